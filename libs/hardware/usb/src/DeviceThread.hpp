#pragma once

// What the device classes' own threads do first, and how they pause.

#include <yq/ember2/USBDevice.hpp>

#include <cstdint>
#include <string>

namespace platform {
class Event;
}

namespace YQ::Ember2 {

/// Names the calling thread and raises it to THREAD_PRIORITY_HIGHEST.  A
/// name or a priority the system refuses leaves the thread as it is.
void enterDeviceThread(const std::string& name);

/// "YQ::Ember (" + the device's product string + ")": the name of a
/// device's input thread.
std::string inputThreadName(const USBDevice& device);

/// The pause of an input thread after a read that failed: `ms` on the
/// process clock, cut short when `stop` is set.
void pauseInputThread(platform::Event& stop, std::uint32_t ms);

/// The driver request that starts streaming (0x80892008 with the value 10),
/// sent by the FX2 and microcontroller devices before their input thread
/// starts.  True when the driver accepted it.
bool startStreaming(USBDevice& device);

/// The pause after a failed read, in milliseconds.
inline constexpr std::uint32_t kReadRetryPauseMs = 500;

}  // namespace YQ::Ember2
