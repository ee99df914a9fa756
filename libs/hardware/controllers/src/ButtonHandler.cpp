/*
 * Turns bit-packed button reports into press and release events, sent only when a button's bit
 * differs from its stored state.
 */
#include "yq/ember2/ControlHandlers.hpp"
#include "yq/ember2/Log.hpp"

namespace YQ::Ember2 {

ButtonHandler::ButtonHandler(unsigned count, DeviceEventListener listener, std::uint32_t firstNumber)
    : ControlHandlerWithState(count, DeviceEvent::Button, false, std::move(listener), firstNumber) {}

void ButtonHandler::parse(std::span<const std::uint8_t> payload, unsigned offset) {
  for (std::size_t i = 0; i < states_.size(); ++i) {
    const std::size_t at = std::size_t{offset} + i / 8;
    if (!fits(payload, at, 1)) continue;
    // Lowest bit first: index 10 is bit 2 of the second byte behind the offset.
    const bool pressed = (payload[at] >> (i % 8)) & 1;
    if (pressed == states_[i]) continue;
    states_[i] = pressed;
    YQ_EMBER_LOG_INFO("%s: %02d changed to %d\n", "Button.Event", numberOf(i), pressed ? 1 : 0);
    send(DeviceEvent(DeviceEvent::Button, numberOf(i), pressed));
  }
}

}  // namespace YQ::Ember2
