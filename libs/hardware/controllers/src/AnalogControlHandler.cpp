/*
 * Turns the 16-bit readings of an input report into device events with values scaled to 0 to 1.
 * parse() keeps the last reading of each control and sends an event when it changes; the first
 * reading only fills the state, so a starting position reaches the listener through
 * emitCurrentValues(). The three concrete handlers differ in the event kind, which also selects
 * the log tags.
 */
#include <stdexcept>

#include "yq/ember2/ControlHandlers.hpp"
#include "yq/ember2/Log.hpp"

namespace YQ::Ember2 {

namespace {

// Runs in the initialiser list, so a limit of 0 or 1 makes construction fail before any reading
// can be scaled.
std::uint32_t checkedMaxValue(std::uint32_t maxValue) {
  // The scale divides by maxValue - 1.
  if (maxValue < 2) throw std::invalid_argument("analog control handler: maxValue must be at least 2");
  return maxValue;
}

std::pair<const char*, const char*> tagsOf(std::uint32_t kind) {
  switch (kind) {
    case DeviceEvent::Poti:
      return {"Poti.Data", "Poti.Event"};
    case DeviceEvent::Fader:
      return {"Fader.Data", "Fader.Event"};
    case DeviceEvent::Pedal:
      return {"Pedal.Data", "Pedal.Event"};
    default:
      return {"", ""};
  }
}

}  // namespace

AnalogControlHandler::AnalogControlHandler(unsigned count, std::uint32_t maxValue, std::uint32_t kind,
                                           DeviceEventListener listener, std::uint32_t firstNumber)
    : ControlHandlerWithState(count, kind, kNoValue, std::move(listener), firstNumber),
      maxValue_(checkedMaxValue(maxValue)),
      dataTag_(tagsOf(kind).first),
      eventTag_(tagsOf(kind).second) {}

// The top reading maps to exactly 1: with maxValue 4096, 4095 gives 1.0 and 0 gives 0.0.
float AnalogControlHandler::scaled(unsigned int reading) const {
  return static_cast<float>(reading) / static_cast<float>(maxValue_ - 1);
}

void AnalogControlHandler::parse(std::span<const std::uint8_t> payload, unsigned offset) {
  for (std::size_t i = 0; i < states_.size(); ++i) {
    const std::size_t at = std::size_t{offset} + 2 * i;
    // A short report leaves the controls it does not reach at their last state.
    if (!fits(payload, at, 2)) continue;
    unsigned int reading = readLE16(payload, at);
    // Limited before the comparison, so readings that wander above the range count as the same top
    // value and cause no events.
    if (reading >= maxValue_) reading = maxValue_ - 1;
    unsigned int& state = states_[i];
    if (state == kNoValue) {
      state = reading;
      YQ_EMBER_LOG_INFO("%s: %02d: initializing to %03d\n", dataTag_, numberOf(i), static_cast<int>(reading));
      continue;
    }
    if (reading == state) continue;
    YQ_EMBER_LOG_INFO("%s: %02d:      changed to %03d\n", dataTag_, numberOf(i), static_cast<int>(reading));
    state = reading;
    const float value = scaled(reading);
    YQ_EMBER_LOG_INFO("%s: %02d changed to %f\n", eventTag_, numberOf(i), static_cast<double>(value));
    send(DeviceEvent(eventKind_, numberOf(i), value));
  }
}

// Resends every known value whether or not it changed; controls still waiting for their first
// reading are skipped.
void AnalogControlHandler::emitCurrentValues() {
  reportBegins();
  for (std::size_t i = 0; i < states_.size(); ++i) {
    if (states_[i] != kNoValue) send(DeviceEvent(eventKind_, numberOf(i), scaled(states_[i])));
  }
  reportEnds();
}

PotiHandler::PotiHandler(unsigned count, std::uint32_t maxValue, DeviceEventListener listener,
                         std::uint32_t firstNumber)
    : AnalogControlHandler(count, maxValue, DeviceEvent::Poti, std::move(listener), firstNumber) {}

FaderHandler::FaderHandler(unsigned count, std::uint32_t maxValue, DeviceEventListener listener,
                           std::uint32_t firstNumber)
    : AnalogControlHandler(count, maxValue, DeviceEvent::Fader, std::move(listener), firstNumber) {}

PedalHandler::PedalHandler(unsigned count, std::uint32_t maxValue, DeviceEventListener listener,
                           std::uint32_t firstNumber)
    : AnalogControlHandler(count, maxValue, DeviceEvent::Pedal, std::move(listener), firstNumber) {}

}  // namespace YQ::Ember2
