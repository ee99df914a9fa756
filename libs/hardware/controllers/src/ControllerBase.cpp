/*
 * Gives a controller its defaults: each optional display or LED part is null unless a subclass
 * overrides the getter, so callers test the pointer first, and setters without hardware behind
 * them do nothing. A commit of user data goes out as an ordinary value write.
 */
#include "yq/ember2/ControllerBase.hpp"

#include "yq/ember2/Log.hpp"

namespace YQ::Ember2 {

ControllerBase::ControllerBase(const ControllerUIConfig& config) : config_(config) {}

ControllerBase::~ControllerBase() = default;

Interfaces::LEDs* ControllerBase::getLEDs() { return nullptr; }
Interfaces::LEDsV1* ControllerBase::getLEDsV1() { return nullptr; }
Interfaces::LCDDisplay* ControllerBase::getLCDDisplay() { return nullptr; }
Interfaces::LEDDisplay* ControllerBase::getLEDDisplay() { return nullptr; }
Interfaces::LevelMeter* ControllerBase::getLevelMeter() { return nullptr; }

void ControllerBase::setMode(std::uint32_t) {}

void ControllerBase::commitUserData() { setUnsignedValue(kValueCommitUserData, 1); }

bool ControllerBase::getDeviceID(std::uint8_t& out) {
  // The id is set even on failure, so a caller that ignores the result reads 255.
  out = 255;
  return false;
}

void ControllerBase::setDeviceID(std::uint8_t) {}

void ControllerBase::requestCurrentValues() {}

bool ControllerBase::eventTimingEnabled() const {
  const std::uint32_t selector = debugSelector();
  return selector == kDebugSelectorAll || selector == kDebugSelectorIPC;
}

void ControllerBase::logEventTiming(const Timestamp& sent, const Timestamp& arrived) const {
  const Timestamp now = Timestamp::now();
  const std::int64_t total = now - sent;
  // A total of 2500000 scales to 2.5, so a threshold of 3 keeps it out of the log.
  if (static_cast<double>(total) * 1e-6 < timingThreshold()) return;
  const std::int64_t transfer = arrived - sent;
  const std::int64_t processing = now - arrived;
  YQ_EMBER_LOG_INFO("%s: Event Trans.: %s, Proc.: %s, Total: %s\n", "Debug", formatDuration(transfer, 0, 2).c_str(),
                    formatDuration(processing, 0, 2).c_str(), formatDuration(total, 0, 2).c_str());
}

}  // namespace YQ::Ember2
