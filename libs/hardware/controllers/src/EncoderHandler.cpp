/*
 * Decodes 4-bit encoder counters, packed two to a byte, and sends the listener the signed steps
 * since the last reading kept for that control.
 */
#include "yq/ember2/ControlHandlers.hpp"
#include "yq/ember2/Log.hpp"

namespace YQ::Ember2 {

EncoderHandler::EncoderHandler(unsigned count, DeviceEventListener listener, std::uint32_t firstNumber)
    : ControlHandlerWithState(count, DeviceEvent::Encoder, kNoValue, std::move(listener), firstNumber) {}

void EncoderHandler::parse(std::span<const std::uint8_t> payload, unsigned offset) {
  for (std::size_t i = 0; i < states_.size(); ++i) {
    const std::size_t at = std::size_t{offset} + i / 2;
    if (!fits(payload, at, 1)) continue;
    // Even controls sit in the low nibble, odd ones in the high nibble.
    const int reading = (i % 2 == 0) ? (payload[at] & 0x0F) : (payload[at] >> 4);
    int& state = states_[i];
    if (state == kNoValue) {
      state = reading;
      continue;
    }
    if (reading == state) continue;
    int step = reading - state;
    state = reading;
    // The counter wraps at 16: going from 15 to 1 gives -14, corrected to 2.
    if (step > 7) step -= 16;
    if (step < -7) step += 16;
    YQ_EMBER_LOG_INFO("%s: %02d changed by %d\n", "Encoder.Event", numberOf(i), step);
    send(DeviceEvent(DeviceEvent::Encoder, numberOf(i), std::int32_t{step}));
  }
}

}  // namespace YQ::Ember2
