/*
 * Decodes one six-byte record per strip from a report payload and sends an event when the strip's
 * pair of readings differs from the stored one.
 */
#include "yq/ember2/ControlHandlers.hpp"
#include "yq/ember2/Log.hpp"

namespace YQ::Ember2 {

TouchstripHandler::TouchstripHandler(unsigned count, DeviceEventListener listener, std::uint32_t firstNumber)
    : ControlHandlerWithState(count, DeviceEvent::Touchstrip, {0, 0}, std::move(listener), firstNumber) {}

void TouchstripHandler::parse(std::span<const std::uint8_t> payload, unsigned offset) {
  for (std::size_t i = 0; i < states_.size(); ++i) {
    // With offset 3, strip 1 starts at byte 3 + 6 = 9.
    const std::size_t at = std::size_t{offset} + 6 * i;
    if (!fits(payload, at, 6)) continue;
    const std::uint16_t word = readLE16(payload, at);
    const std::pair<std::uint16_t, std::uint16_t> reading{readLE16(payload, at + 2), readLE16(payload, at + 4)};
    // The leading word is not compared: a change in it alone sends nothing.
    if (reading == states_[i]) continue;
    states_[i] = reading;
    YQ_EMBER_LOG_INFO("%s: %02d changed to (%04x, %04x)\n", "Touch.Event", numberOf(i), reading.first, reading.second);
    DeviceEvent event(DeviceEvent::Touchstrip, numberOf(i));
    event.setReadings(reading.first, reading.second);
    event.setSecondWord(word);
    send(event);
  }
}

}  // namespace YQ::Ember2
