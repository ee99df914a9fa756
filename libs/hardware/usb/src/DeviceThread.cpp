#include "DeviceThread.hpp"

#include <chrono>
#include <exception>

#include "platform/event.hpp"
#include "platform/thread.hpp"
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

void pauseInputThread(platform::Event& stop, std::uint32_t ms) { stop.wait_for(std::chrono::milliseconds(ms)); }

}  // namespace YQ::Ember2
