/*
 * Decodes jog wheel reports of four bytes per wheel, holding a 10-bit position and a 22-bit time.
 * The last position of each wheel is kept, and the step from it, taken the short way round the
 * range, is sent with the time and source.
 */
#include "yq/ember2/ControlHandlers.hpp"
#include "yq/ember2/Log.hpp"

namespace YQ::Ember2 {

JogwheelHandler::JogwheelHandler(unsigned count, std::uint8_t source, std::uint32_t range, DeviceEventListener listener,
                                 std::uint32_t firstNumber)
    : ControlHandlerWithState(count, DeviceEvent::Jogwheel, kNoValue, std::move(listener), firstNumber),
      source_(source),
      range_(range) {}

JogwheelHandler::JogwheelHandler(unsigned count, std::uint8_t source, DeviceEventListener listener,
                                 std::uint32_t firstNumber)
    : JogwheelHandler(count, source, kDefaultRange, std::move(listener), firstNumber) {}

JogwheelHandler::JogwheelHandler(unsigned count, DeviceEventListener listener, std::uint32_t firstNumber)
    : JogwheelHandler(count, 0, kDefaultRange, std::move(listener), firstNumber) {}

void JogwheelHandler::parse(std::span<const std::uint8_t> payload, unsigned offset) {
  // Signed 64-bit values hold the whole unsigned range as well as negative steps.
  const std::int64_t range = range_;
  const std::int64_t half = range_ >> 1;
  for (std::size_t i = 0; i < states_.size(); ++i) {
    const std::size_t at = std::size_t{offset} + 4 * i;
    if (!fits(payload, at, 4)) continue;
    const std::uint8_t* b = payload.data() + at;
    const int position = (b[1] & 3) * 256 + b[0];
    int& state = states_[i];
    if (state == kNoValue) {
      state = position;
      continue;
    }
    if (position == state) continue;
    std::int64_t step = position - state;
    state = position;
    // With a range of 1024, going from 1020 to 4 gives -1016, corrected to 8.
    if (step > half) step -= range;
    if (step < -half) step += range;
    // A move by exactly one range folds to 0 and is no event.
    if (step == 0) continue;
    // The upper six bits of b[1] are the lowest bits of the time: b[1] = 7 and b[2] = 1 with b[3]
    // = 0 give 64 + 1 = 65.
    const int time = ((b[3] * 256 + b[2]) << 6) | (b[1] >> 2);
    YQ_EMBER_LOG_INFO("%s: %d (%03X) changed by %d @%d\n", "Jogwheel.Event", numberOf(i), position,
                      static_cast<int>(step), time);
    DeviceEvent event(DeviceEvent::Jogwheel, numberOf(i), static_cast<std::int32_t>(step));
    event.setSecondWord(static_cast<std::uint32_t>(time));
    event.source = source_;
    send(event);
  }
}

}  // namespace YQ::Ember2
