#pragma once
// The control handlers that only the direct models use: the status flags of
// eight models (pedal, footswitch, microphone, power and input switches, the
// keyboards' root key), the crossfader switches of the DJ controller with
// motor decks, and the 32-bit jog wheels of the two mixers. Also the pieces
// of the reports that three models read outside their handler tables: the
// ERP page of two keyboards and the motor jog wheels' change messages.
//
// Every status change is a DeviceEvent of kind IntValue whose number is a
// four-character code; it is logged at level 1 on "Detect.Event",
// "Key.Event" or "Switch.Event" and sent whether or not the line is written.
//
// The status values live in an InputFlags record of the model object, as
// relaxed atomics: the input thread writes them while property reads on
// other threads read them.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "yq/ember2/ControlHandler.hpp"
#include "yq/ember2/ControlHandlers.hpp"
#include "yq/ember2/DeferredChange.hpp"
#include "yq/ember2/DeviceEvent.hpp"
#include "yq/ember2/MotorJogwheelControl.hpp"

namespace YQ::Ember2::Models {

// A four-character code: the first character is the most significant byte.
constexpr std::uint32_t fourCC(const char (&code)[5]) {
  return std::uint32_t(std::uint8_t(code[0])) << 24 | std::uint32_t(std::uint8_t(code[1])) << 16 |
         std::uint32_t(std::uint8_t(code[2])) << 8 | std::uint32_t(std::uint8_t(code[3]));
}

// The root key a keyboard starts with and returns to on reset.
inline constexpr std::int32_t kDefaultRootKey = 48;

// The status members of a direct model that its flag and selector handlers
// write (and its ERP page, written by its report override).
struct InputFlags {
  // The watched status byte as last read (masked where the model says).
  std::atomic<std::uint8_t> flags{0};
  // Models that keep one byte per watched bit: 0 or 1 each, in the order of
  // their FlagLayout's bits.
  std::array<std::atomic<std::uint8_t>, 3> present{};
  std::atomic<std::int32_t> rootKey{kDefaultRootKey};
  std::atomic<std::uint32_t> keyCount{49};
  // The crossfader switches as one little-endian word.
  std::atomic<std::uint16_t> selector{0};
  // Filled from the factory data after the reset on open.
  std::atomic<std::uint8_t> hardwareRevision{0};
  std::atomic<std::uint8_t> erpPage{0};
};

// One watched bit: payload byte and bit, the event code, the log line (its
// first field the tag, its second the new value) and the log tag.
struct FlagBit {
  std::uint8_t byte;
  std::uint8_t bit;
  std::uint32_t code;
  const char* format;
  const char* tag;
};

// How a model's flag handler reads and keeps its bits.
struct FlagLayout {
  std::span<const FlagBit> bits;
  // true: one stored byte per bit (InputFlags::present), bytes counted from
  // the entry's offset. false: every bit lies in one byte, read at its fixed
  // place and stored whole (masked by `mask`) in InputFlags::flags.
  bool perBit = false;
  std::uint8_t mask = 0xFF;
  // The payload byte of the signed root key, or -1.
  int rootKeyByte = -1;
  // Below 88 keys, only root keys that are multiples of 12 are valid.
  bool rootKeyTwelveSteps = false;
  // What a reset clears besides the bits (and the root key, when read).
  bool resetsSelector = false;
  bool resetsHardwareRevision = false;
};

// The status flags of one model. No brackets of its own.
class StatusFlagHandler : public ControlHandler {
 public:
  StatusFlagHandler(const FlagLayout& layout, InputFlags* state, DeviceEventListener listener);
  // Clears the bits and the ERP page (and what the layout says) and puts the
  // root key back to 48; no events.
  void reset() override;
  void reportBegins() override {}
  void parse(std::span<const std::uint8_t> payload, unsigned offset) override;
  void reportEnds() override {}

 private:
  void emitChange(const FlagBit& bit, int value) const;
  void parseRootKey(std::span<const std::uint8_t> payload);

  const FlagLayout& layout_;
  InputFlags* state_;
};

// The crossfader curve and channel assignments of the DJ controller with
// motor decks: payload bytes 17 and 18 as one little-endian word; fields
// 'XFCV' (bits 8-9), 'XFAA' (4-5), 'XFAB' (2-3), 'XFAC' (6-7), 'XFAD' (0-1)
// in this order. The flag handler's reset clears the word; this one's does
// nothing.
class CrossfaderSelectorHandler : public ControlHandler {
 public:
  static constexpr unsigned kFirstByte = 17;
  CrossfaderSelectorHandler(InputFlags* state, DeviceEventListener listener);
  void reset() override {}
  void reportBegins() override {}
  void parse(std::span<const std::uint8_t> payload, unsigned offset) override;
  void reportEnds() override {}

 private:
  InputFlags* state_;
};

// The jog wheels of the two mixers: eight bytes per wheel at offset + 8i, a
// 32-bit sample time and a 32-bit position, both little-endian. A wheel
// moves by the position change brought into half a turn of 960 steps either
// way; events: Jogwheel with the movement, the time as second word, source
// and flag 0.
class MixerJogwheelHandler : public ControlHandlerWithState<int> {
 public:
  static constexpr int kNoValue = -999;
  static constexpr std::int32_t kResolution = 960;
  MixerJogwheelHandler(unsigned count, DeviceEventListener listener, std::uint32_t firstNumber);
  void parse(std::span<const std::uint8_t> payload, unsigned offset) override;

  // The movement from `previous` to `position`, computed in 64 bits and
  // brought into -480..480: differences of a whole turn or more are first
  // reduced to less than a turn, then one half-turn adjustment follows.
  static std::int32_t movement(std::int64_t previous, std::int64_t position);
};

// The pad handler of the three pad models, with its limit of 21 entries.
inline constexpr std::uint32_t kPadEntryLimit = 21;
std::shared_ptr<PadHandler> makePadHandler(DeviceEventListener listener);

// Report 0x0F of the keyboards with ERP pages: payload byte 0 is the page.
// A changed page is stored, logged on `tag` and returned as its 'CPag'
// event; a repeated page or an empty payload gives nothing.
std::optional<DeviceEvent> erpPageChange(std::span<const std::uint8_t> payload, InputFlags& state, const char* tag);

// A callable of a model that may replace or remove itself from inside its
// own call (a one-shot report filter, a forward that switches itself off).
// A change made while a call runs waits until the outermost call has
// returned (also by an exception), so the running closure and its captures
// stay alive to its end; the next call sees the change. Not locked: the
// owner guards every use with its dispatch scope.
template <typename Signature>
class ReplaceableCallback;

template <typename R, typename... Args>
class ReplaceableCallback<R(Args...)> {
 public:
  using Function = std::function<R(Args...)>;

  void set(Function f) { change_.request(std::move(f)); }
  explicit operator bool() const { return static_cast<bool>(current_); }

  // Calls the current callable, which must not be empty.
  R operator()(Args... args) {
    typename DeferredChange<Function>::Call call(change_);
    return current_(std::forward<Args>(args)...);
  }

 private:
  Function current_;
  DeferredChange<Function> change_{[this](Function f) { current_ = std::move(f); }};
};

// Maps x linearly from [inLow, inHigh] onto [outLow, outHigh], without
// clamping.
float mapRange(float x, float inLow, float inHigh, float outLow, float outHigh);

// The motor decks' drive value (the right deck's) mapped from [-0.09, 1.1]
// onto 0..255, truncated toward zero: the 'JOGT' level.
std::int32_t jogDriveLevel(const MotorJogwheelControl& motor);

// The converter of the motor jog wheels' change messages into events: per
// message a bracket pair (number 0, value Jogwheel) around one Jogwheel
// event per record from a motor wheel ('M'): number the deck, value the
// steps moved, second word the bits of the deck's value, source 'M', flag 1
// when the wheel is touched. An empty listener gives an empty converter,
// which delivers nothing.
MotorJogwheelControl::JogwheelListener makeJogwheelConverter(DeviceEventListener listener);

}  // namespace YQ::Ember2::Models

// The two mixers' wheel handlers (one behaviour).
namespace YQ::Ember2::Veltra::HB6::detail {
using JogwheelHandler = Models::MixerJogwheelHandler;
}
namespace YQ::Ember2::Veltra::HB9::detail {
using JogwheelHandler = Models::MixerJogwheelHandler;
}
