/*
 * Turns absolute readings, one 16-bit little-endian value per control, into relative turn events.
 * The last reading of each control is kept, and the difference goes to the listener as a fraction
 * of a turn.
 */
#include "yq/ember2/ControlHandlers.hpp"
#include "yq/ember2/Log.hpp"

namespace YQ::Ember2 {

ERPHandler::ERPHandler(unsigned count, DeviceEventListener listener, std::uint32_t firstNumber)
    : ControlHandlerWithState(count, DeviceEvent::ERP, kNoValue, std::move(listener), firstNumber) {}

void ERPHandler::parse(std::span<const std::uint8_t> payload, unsigned offset) {
  for (std::size_t i = 0; i < states_.size(); ++i) {
    const std::size_t at = std::size_t{offset} + 2 * i;
    if (!fits(payload, at, 2)) continue;
    const int reading = readLE16(payload, at);
    int& state = states_[i];
    // The first reading has nothing to be compared with, so it only sets the state.
    if (state == kNoValue) {
      state = reading;
      YQ_EMBER_LOG_INFO("%s: %02d: initializing to %03d\n", "ERP.Data", numberOf(i), reading);
      continue;
    }
    if (reading == state) continue;
    YQ_EMBER_LOG_INFO("%s: %02d:      changed to %03d\n", "ERP.Data", numberOf(i), reading);
    // One turn is 1000 steps.
    int step = reading - state;
    // A step over half a turn is taken as crossing zero: 990 to 10 gives -980, corrected to 20 and
    // sent as 0.02.
    if (step > 500)
      step -= 1000;
    else if (step < -500)
      step += 1000;
    state = reading;
    const float turn = static_cast<float>(step * 0.001);
    YQ_EMBER_LOG_INFO("%s: %02d changed by %f\n", "ERP.Event", numberOf(i), static_cast<double>(turn));
    send(DeviceEvent(DeviceEvent::ERP, numberOf(i), turn));
  }
}

}  // namespace YQ::Ember2
