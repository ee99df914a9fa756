/*
 * Turns the payloads of input reports into DeviceEvents. The handlers compare each field with the
 * value kept from the report before, in the shared InputFlags or in their own states, and send an
 * event only where the two differ. Fields that lie beyond the end of a short payload are skipped
 * and keep their old value. InputFlags is read and written with relaxed atomics, so each value is
 * consistent by itself but not with the others. The free functions at the end handle a page
 * change, a drive level and the messages of motor jog wheels.
 */
#include "yq/ember2/models/InputHandlers.hpp"

#include <bit>
#include <cmath>

#include "yq/ember2/Log.hpp"

namespace YQ::Ember2::Models {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

DeviceEvent statusEvent(std::uint32_t code, std::int32_t value) {
  return DeviceEvent(DeviceEvent::IntValue, static_cast<std::int32_t>(code), value);
}

// Needs four readable bytes, which the caller checks. Building the value bytewise makes it
// independent of host byte order and alignment: 78 56 34 12 gives 0x12345678.
std::uint32_t readLE32(const std::uint8_t* b) {
  return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

}  // namespace

// ---- Status flags

StatusFlagHandler::StatusFlagHandler(const FlagLayout& layout, InputFlags* state, DeviceEventListener listener)
    : ControlHandler(std::move(listener)), layout_(layout), state_(state) {}

// Clears the remembered values without sending events, so the next report announces each flag that
// is set as a change from 0. The root key, selector and hardware revision are touched only if the
// layout asks for it.
void StatusFlagHandler::reset() {
  state_->flags.store(0, kRelaxed);
  for (auto& p : state_->present) p.store(0, kRelaxed);
  state_->erpPage.store(0, kRelaxed);
  if (layout_.rootKeyByte >= 0) state_->rootKey.store(kDefaultRootKey, kRelaxed);
  if (layout_.resetsSelector) state_->selector.store(0, kRelaxed);
  if (layout_.resetsHardwareRevision) state_->hardwareRevision.store(0, kRelaxed);
}

void StatusFlagHandler::emitChange(const FlagBit& bit, int value) const {
  YQ_EMBER_LOG_INFO(bit.format, bit.tag, value);
  send(statusEvent(bit.code, value));
}

// A layout works in one of two ways: with perBit, each flag names its own byte and has its own
// slot in present; otherwise all flags share the byte of the first one and are kept together in
// flags.
void StatusFlagHandler::parse(std::span<const std::uint8_t> payload, unsigned offset) {
  if (layout_.perBit) {
    // The second bound stops at the slots of present, since a flag beyond them has nowhere to keep
    // its last value.
    for (std::size_t i = 0; i < layout_.bits.size() && i < state_->present.size(); ++i) {
      const FlagBit& bit = layout_.bits[i];
      const std::size_t at = std::size_t{offset} + bit.byte;
      if (!fits(payload, at, 1)) continue;
      const std::uint8_t value = (payload[at] >> bit.bit) & 1;
      if (value == state_->present[i].load(kRelaxed)) continue;
      state_->present[i].store(value, kRelaxed);
      emitChange(bit, value);
    }
  } else if (!layout_.bits.empty() && fits(payload, layout_.bits.front().byte, 1)) {
    const std::uint8_t now = payload[layout_.bits.front().byte] & layout_.mask;
    // The exchange stores the new byte and yields the old one in a single step. With 0001 before
    // and 0101 now, only the flag at bit 2 is sent, with value 1.
    const std::uint8_t before = state_->flags.exchange(now, kRelaxed);
    for (const FlagBit& bit : layout_.bits) {
      const int value = (now >> bit.bit) & 1;
      if (value != ((before >> bit.bit) & 1)) emitChange(bit, value);
    }
  }
  if (layout_.rootKeyByte >= 0) parseRootKey(payload);
}

void StatusFlagHandler::parseRootKey(std::span<const std::uint8_t> payload) {
  // The cast relies on the caller having checked that rootKeyByte is not negative.
  const auto at = static_cast<std::size_t>(layout_.rootKeyByte);
  if (!fits(payload, at, 1)) return;
  // The byte is signed: 0xFD is -3 and accepted, 0xFC is -4 and rejected.
  const int key = static_cast<std::int8_t>(payload[at]);
  bool valid = key >= -3;
  // With the twelve-step rule, fewer than 88 keys allow only multiples of 12: 24 and 36 pass, 30
  // does not. A rejected key leaves the stored one in place.
  if (valid && layout_.rootKeyTwelveSteps) valid = state_->keyCount.load(kRelaxed) >= 88 || key % 12 == 0;
  if (!valid) {
    YQ_EMBER_LOG_INFO("%s: Invalid root key %d\n", "Key.Event", key);
    return;
  }
  if (key == state_->rootKey.load(kRelaxed)) return;
  state_->rootKey.store(key, kRelaxed);
  YQ_EMBER_LOG_INFO("%s: Root key changed to %d\n", "Key.Event", key);
  send(statusEvent(fourCC("RKey"), key));
}

// ---- Crossfader switches

namespace {

struct SelectorField {
  unsigned shift;
  std::uint32_t code;
  const char* format;
};

// Five two-bit fields fill bits 0 to 9 of the selector word. The order of the table is the order
// of the events when several fields change at once.
constexpr SelectorField kSelectorFields[] = {
    {8, fourCC("XFCV"), "%s: XFader Curve changed to %d\n"},
    {4, fourCC("XFAA"), "%s: XFader A assigment changed to %d\n"},
    {2, fourCC("XFAB"), "%s: XFader B assigment changed to %d\n"},
    {6, fourCC("XFAC"), "%s: XFader C assigment changed to %d\n"},
    {0, fourCC("XFAD"), "%s: XFader D assigment changed to %d\n"},
};

}  // namespace

CrossfaderSelectorHandler::CrossfaderSelectorHandler(InputFlags* state, DeviceEventListener listener)
    : ControlHandler(std::move(listener)), state_(state) {}

void CrossfaderSelectorHandler::parse(std::span<const std::uint8_t> payload, unsigned) {
  if (!fits(payload, kFirstByte, 2)) return;
  const std::uint16_t now = readLE16(payload, kFirstByte);
  const std::uint16_t before = state_->selector.exchange(now, kRelaxed);
  for (const SelectorField& field : kSelectorFields) {
    // From 0x0100 to 0x0110 the curve stays 1 and only the A assignment is sent, changing from 0
    // to 1.
    const int value = (now >> field.shift) & 3;
    if (value == ((before >> field.shift) & 3)) continue;
    YQ_EMBER_LOG_INFO(field.format, "Switch.Event", value);
    send(statusEvent(field.code, value));
  }
}

// ---- Mixer jog wheels

MixerJogwheelHandler::MixerJogwheelHandler(unsigned count, DeviceEventListener listener, std::uint32_t firstNumber)
    : ControlHandlerWithState(count, DeviceEvent::Jogwheel, kNoValue, std::move(listener), firstNumber) {}

// Takes the shorter way round the wheel. With R for kResolution, going from R - 10 to 5 gives 15 -
// R, which is below -R/2, so R is added and the result is 15. The 64-bit parameters keep the
// difference of two 32-bit positions from overflowing.
std::int32_t MixerJogwheelHandler::movement(std::int64_t previous, std::int64_t position) {
  std::int64_t d = position - previous;
  // A whole turn or more cannot be told from less; keep the part below it.
  if (d >= kResolution || d <= -kResolution) d %= kResolution;
  const std::int64_t half = kResolution / 2;
  if (d > half) d -= kResolution;
  if (d < -half) d += kResolution;
  return static_cast<std::int32_t>(d);
}

void MixerJogwheelHandler::parse(std::span<const std::uint8_t> payload, unsigned offset) {
  for (std::size_t i = 0; i < states_.size(); ++i) {
    // Each wheel takes 8 bytes, first the time and then the position, both little-endian.
    const std::size_t at = std::size_t{offset} + 8 * i;
    if (!fits(payload, at, 8)) continue;
    const std::uint32_t time = readLE32(payload.data() + at);
    const auto position = static_cast<std::int32_t>(readLE32(payload.data() + at + 4));
    int& state = states_[i];
    // The first report of a wheel only sets the starting point; without it the absolute position
    // would count as movement.
    if (state == kNoValue) {
      state = position;
      continue;
    }
    if (position == state) continue;
    const std::int32_t d = movement(state, position);
    // Stored before the test for 0, because a jump of exactly one turn gives no movement but still
    // moves the reference.
    state = position;
    if (d == 0) continue;
    YQ_EMBER_LOG_INFO("%s: %d (%03X) changed by %d @%d\n", "Jogwheel.Event", numberOf(i), position, d,
                      static_cast<int>(time));
    DeviceEvent event(DeviceEvent::Jogwheel, numberOf(i), d);
    event.setSecondWord(time);
    send(event);
  }
}

// ---- Pads

std::shared_ptr<PadHandler> makePadHandler(DeviceEventListener listener) {
  return std::make_shared<PadHandler>(std::move(listener), kPadEntryLimit);
}

// ---- Reports outside the tables

std::optional<DeviceEvent> erpPageChange(std::span<const std::uint8_t> payload, InputFlags& state, const char* tag) {
  if (payload.empty()) return std::nullopt;
  const std::uint8_t page = payload[0];
  // The exchange returns the previous page, so it compares and stores at once. The event is
  // returned for the caller to send.
  if (state.erpPage.exchange(page, kRelaxed) == page) return std::nullopt;
  YQ_EMBER_LOG_INFO("%s: ERP page changed to %d\n", tag, int{page});
  return statusEvent(fourCC("CPag"), page);
}

// Linear and without clamping: x outside the input range gives a result outside the output range.
// inLow and inHigh must differ, as their difference is the divisor.
float mapRange(float x, float inLow, float inHigh, float outLow, float outHigh) {
  return (x - inLow) / (inHigh - inLow) * (outHigh - outLow) + outLow;
}

std::int32_t jogDriveLevel(const MotorJogwheelControl& motor) {
  // Position -0.09 maps to 0 and 1.1 to 255; 0.505 lies halfway, at about 127.5, and is cut to
  // 127.
  return static_cast<std::int32_t>(std::trunc(mapRange(motor.deckPosition(), -0.09f, 1.1f, 0.0f, 255.0f)));
}

MotorJogwheelControl::JogwheelListener makeJogwheelConverter(DeviceEventListener listener) {
  // An empty listener gives an empty converter, so the returned function has to be tested before
  // it is called.
  if (!listener) return {};
  return [listener = std::move(listener)](MsgJogwheelsChanged& message) {
    // Begin and end are sent for each message, even if no item in between comes from a motor
    // wheel.
    listener(DeviceEvent(DeviceEvent::ReportBegin, std::uint32_t{DeviceEvent::Jogwheel}, std::uint8_t{0}));
    for (std::size_t i = 0; i < MsgJogwheelsChanged::kMaxItems; ++i) {
      const std::optional<JogwheelItem> item = message.item(i);
      // The first empty item ends the list, while an item from another source is only passed over.
      if (!item) break;
      if (item->source != MsgJogwheelsChanged::kSourceMotor) continue;
      DeviceEvent event(DeviceEvent::Jogwheel, static_cast<std::int32_t>(item->deck), item->moved);
      // Carries the bits of value unchanged in the 32-bit word; a receiver has to cast them back
      // rather than read them as a number.
      event.setSecondWord(std::bit_cast<std::uint32_t>(item->value));
      event.source = item->source;
      event.flag = item->touched != 0 ? 1 : 0;
      listener(event);
    }
    listener(DeviceEvent(DeviceEvent::ReportEnd, std::uint32_t{DeviceEvent::Jogwheel}, std::uint8_t{0}));
  };
}

}  // namespace YQ::Ember2::Models
