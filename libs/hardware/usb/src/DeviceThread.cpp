/*
 * Shared steps for a device's input thread: it names itself and raises its priority on entry, and
 * after a failed read it waits on the stop event, so a stop request ends the pause early.
 */
#include "DeviceThread.hpp"

#include <chrono>
#include <exception>

#include "platform/event.hpp"
#include "platform/thread.hpp"
#include "platform/usb_driver.hpp"
#include "platform/win_error.hpp"
#include "yq/thread_utils.hpp"

namespace YQ::Ember2 {

void enterDeviceThread(const std::string& name) {
  try {
    yq::set_current_thread_name(name);
  } catch (const std::exception&) {
    // The thread works the same without its name.
  }
  (void)platform::set_thread_priority(platform::ThreadHandle::current(), platform::ThreadPriority::highest);
}

std::string inputThreadName(const USBDevice& device) { return "YQ::Ember (" + device.info().product + ")"; }

bool startStreaming(USBDevice& device) {
  // Spelled out low byte first, 10 + 0 * 256 and so on, so the buffer does not depend on the
  // host's byte order.
  constexpr std::uint8_t kStart[4] = {10, 0, 0, 0};  // uint32 10
  return device.deviceIoControl(platform::driver_ioctl::start_streaming, kStart, sizeof kStart, nullptr, 0, nullptr) ==
         platform::win_error::success;
}

void pauseInputThread(platform::Event& stop, std::uint32_t ms) { stop.wait_for(std::chrono::milliseconds(ms)); }

}  // namespace YQ::Ember2
