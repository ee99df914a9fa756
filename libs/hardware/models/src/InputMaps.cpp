/*
 * Turns the raw HID input reports of each model into handler objects. Constant tables give, per
 * control group, the report id, byte offset, kind, count, maximum value and first control number,
 * and one row per model joins such a table to a name and, where the model has status bits, to a
 * flag layout. modelHandlers finds the row through modelInput and hands table and layout to
 * buildHandlerMap, which makes one handler per entry and files it under its report id. entryEnd
 * computes from the same entries where a group's bytes stop, so offsets, counts and layouts have
 * to agree with one another.
 */
#include "yq/ember2/models/InputMaps.hpp"

#include <algorithm>
#include <stdexcept>

namespace YQ::Ember2::Models {

namespace {

using K = HandlerKind;

constexpr const char* kDetect = "Detect.Event";
constexpr const char* kSwitch = "Switch.Event";
// Takes a string and then an integer, in that order, as do the formats written out in the flag
// tables below; a new format has to accept the same two.
constexpr const char* kPedalLine = "%s: Pedal detect changed to %d\n";

// ---- Keyboards

constexpr InputEntry kDuctorU[] = {
    {0x01, 0, K::Button, 37, 0, 0},
    {0x01, 5, K::ERP, 8, 0, 0},
    {0x01, 27, K::Encoder, 1, 0, 0},
    {0x01, 28, K::Flag, 1, 0, 0},
};
// Byte 4, bit 2 is bit 34 of the report. It lies in the five bytes that the 37 buttons already
// span, so this status bit needs no byte of its own.
constexpr FlagBit kPedalBit2[] = {{4, 2, fourCC("Pdl "), kPedalLine, kDetect}};
constexpr FlagLayout kDuctorUFlags{kPedalBit2, false, 0xFF, 28};

constexpr InputEntry kDuctorHV[] = {
    {0x01, 0, K::Button, 37, 0, 0},
    {0x01, 4, K::Flag, 1, 0, 0},
    {0x01, 5, K::ERP, 8, 0, 0},
    {0x01, 23, K::Encoder, 1, 0, 0},
};
// Shares its bit table with the DuctorU; only the root key byte differs, 36 here against 28 there.
// A change to kPedalBit2 reaches both keyboards.
constexpr FlagLayout kDuctorHVFlags{kPedalBit2, false, 0xFF, 36};

constexpr InputEntry kDuctorTQ5[] = {
    {0x01, 0, K::Button, 37, 0, 0},
    {0x01, 4, K::Flag, 1, 0, 0},
    {0x01, 5, K::Encoder, 1, 0, 0},
    {0x01, 6, K::ERP, 8, 0, 0},
};
constexpr FlagBit kDuctorTQ5Bits[] = {
    {4, 3, fourCC("FS01"), "%s: Footswitch detect changed to %d\n", kDetect},
    {4, 4, fourCC("Pdl1"), kPedalLine, kDetect},
};
constexpr FlagLayout kDuctorTQ5Flags{kDuctorTQ5Bits, false, 0xFF, 36, true, false, true};

// Entries need not touch: 70 buttons fill 9 bytes, the ERPs run from 9 to 25 at two bytes each,
// and the encoder comes only at 29.
constexpr InputEntry kDuctorTQ6[] = {
    {0x01, 0, K::Button, 70, 0, 0}, {0x01, 9, K::ERP, 8, 0, 0},        {0x01, 29, K::Encoder, 1, 0, 0},
    {0x01, 30, K::Flag, 1, 0, 0},   {0x02, 4, K::Touchstrip, 1, 0, 0},
};
constexpr FlagBit kDuctorTQ6Bits[] = {
    {8, 0, fourCC("PdlA"), "%s: Expression pedal detect changed to %d\n", kDetect},
    {8, 3, fourCC("PdlB"), "%s: Sustain pedal detect changed to %d\n", kDetect},
};
constexpr FlagLayout kDuctorTQ6Flags{kDuctorTQ6Bits, false, 0xFF, 30};

// ---- DJ controllers and mixers

constexpr InputEntry kDuctorN6MK3[] = {
    {0x01, 0, K::Button, 42, 0, 0},
    {0x01, 6, K::Encoder, 4, 0, 0},
    {0x01, 8, K::Poti, 8, 4095, 0},
};

// The 13 potis of two bytes run from 2 to 28, where the faders begin. The faders are numbered from
// 13 because the potis use 0-12; HB6 and HB9 continue their numbers in the same way from 21 and
// 32.
constexpr InputEntry kDuctorW9MK2[] = {
    {0x01, 0, K::Button, 14, 0, 0},
    {0x01, 2, K::Poti, 13, 4095, 0},
    {0x01, 28, K::Fader, 3, 4095, 13},
};

constexpr InputEntry kHB6[] = {
    {0x01, 0, K::Button, 83, 0, 0},    {0x01, 11, K::Encoder, 6, 0, 0},      {0x02, 0, K::Poti, 21, 4095, 0},
    {0x02, 42, K::Fader, 5, 4095, 21}, {0x03, 3, K::MixerJogwheel, 2, 0, 0},
};

constexpr InputEntry kHB9[] = {
    {0x01, 0, K::Button, 96, 0, 0},    {0x01, 12, K::Encoder, 6, 0, 0},      {0x02, 0, K::Poti, 32, 4095, 0},
    {0x02, 64, K::Fader, 7, 4095, 32}, {0x03, 3, K::MixerJogwheel, 2, 0, 0},
};

constexpr InputEntry kDuctorR16MK3[] = {
    {0x01, 0, K::Button, 64, 0, 0},
    {0x01, 8, K::Encoder, 6, 0, 0},
    {0x01, 11, K::Jogwheel, 2, 0, 0},
    {0x02, 0, K::Poti, 19, 4095, 0},
};

constexpr InputEntry kDuctorR19[] = {
    {0x01, 0, K::Button, 79, 0, 0},   {0x01, 9, K::Flag, 1, 0, 0},     {0x01, 10, K::Encoder, 6, 0, 0},
    {0x01, 13, K::Jogwheel, 2, 0, 0}, {0x02, 0, K::Poti, 31, 4095, 0},
};
// Byte 9, bit 6 is bit 78, the last one the 79 buttons cover, which is why the flag entry points
// back at byte 9.
constexpr FlagBit kDuctorR19Bits[] = {{9, 6, fourCC("MicD"), "%s: Mic/Line D changed to %d\n", kSwitch}};
// 0x40 is bit 6 alone, the one bit the table above names; the keyboards' layouts have 0xFF in this
// place.
constexpr FlagLayout kDuctorR19Flags{kDuctorR19Bits, false, 0x40};

// The 136 buttons fill bytes 0-16 exactly, and the flag entry reads byte 16 a second time for its
// six status bits.
constexpr InputEntry kDuctorR60MK3[] = {
    {0x01, 0, K::Button, 136, 0, 0}, {0x01, 16, K::Flag, 1, 0, 0},    {0x01, 17, K::Selector, 1, 0, 0},
    {0x01, 19, K::Encoder, 6, 0, 0}, {0x02, 0, K::Poti, 39, 4095, 0},
};
constexpr FlagBit kDuctorR60MK3Bits[] = {
    {16, 0, fourCC("PhnA"), "%s: Phono/Line A changed to %d\n", kSwitch},
    {16, 1, fourCC("PhnB"), "%s: Phono/Line B changed to %d\n", kSwitch},
    {16, 2, fourCC("PhnC"), "%s: Phono/Line C changed to %d\n", kSwitch},
    {16, 3, fourCC("PhnD"), "%s: Phono/Line D changed to %d\n", kSwitch},
    {16, 6, fourCC("MicR"), "%s: Rear Mic detect changed to %d\n", kDetect},
    {16, 7, fourCC("MicF"), "%s: Front Mic detect changed to %d\n", kDetect},
};
constexpr FlagLayout kDuctorR60MK3Flags{kDuctorR60MK3Bits, false, 0xFF, -1, false, true};

// ---- Groove boxes

constexpr InputEntry kPulsaJam[] = {
    {0x01, 0, K::Encoder, 1, 0, 0},
    {0x01, 1, K::Button, 119, 0, 0},
    {0x02, 0, K::Touchstrip, 8, 0, 0},
};

// Used by both PulsaMK3 and PulsaPlus. In report 1 the groups lie back to back: buttons to 10,
// encoder to 11, ERPs to 27, touchstrip to 33, pedal to 35, potis to 41. The potis start at number
// 8, after the ERPs' 0-7.
constexpr InputEntry kPulsaMK3[] = {
    {0x01, 0, K::Button, 80, 0, 0},     {0x01, 10, K::Encoder, 1, 0, 0},         {0x01, 11, K::ERP, 8, 0, 0},
    {0x01, 27, K::Touchstrip, 1, 0, 0}, {0x01, 33, K::Pedal, 1, 4096, 0},        {0x01, 35, K::Poti, 3, 4096, 8},
    {0x01, 0, K::Flag, 1, 0, 0},        {0x02, 0, K::Pad, kPadEntryLimit, 0, 0},
};
constexpr FlagBit kPulsaBits[] = {
    {0, 1, fourCC("Pdl "), kPedalLine, kDetect},
    {4, 0, fourCC("Mic "), "%s: Mic detect changed to %d\n", kDetect},
    {7, 7, fourCC("DCIn"), "%s: DC IN detect changed to %d\n", kDetect},
};
// Takes only the first two bits of kPulsaBits, so the DC IN bit, which PulsaPlus alone uses, has
// to stay last in that array.
constexpr FlagLayout kPulsaMK3Flags{std::span<const FlagBit>(kPulsaBits, 2), true};
constexpr FlagLayout kPulsaPlusFlags{kPulsaBits, true};

constexpr InputEntry kPulsaMintaMK3[] = {
    {0x01, 0, K::Button, 41, 0, 0},
    {0x01, 6, K::Encoder, 1, 0, 0},
    {0x01, 7, K::Touchstrip, 1, 0, 0},
    {0x02, 0, K::Pad, kPadEntryLimit, 0, 0},
};

// The span and the pointer refer to the constants above and own nothing; flags is null for a model
// whose table has no flag entry.
struct ModelInput {
  const char* name;
  std::span<const InputEntry> entries;
  const FlagLayout* flags;
};

const ModelInput& modelInput(InputModel model) {
  // Indexed by the numeric value of InputModel, so the rows must follow the enumerators' order and
  // a new model needs its row at the matching place. Static storage keeps the returned reference
  // valid after the call.
  static const ModelInput kModels[] = {
      {"DuctorU", kDuctorU, &kDuctorUFlags},
      {"DuctorHV", kDuctorHV, &kDuctorHVFlags},
      {"DuctorTQ5", kDuctorTQ5, &kDuctorTQ5Flags},
      {"DuctorTQ6", kDuctorTQ6, &kDuctorTQ6Flags},
      {"DuctorN6MK3", kDuctorN6MK3, nullptr},
      {"DuctorW9MK2", kDuctorW9MK2, nullptr},
      {"HB6", kHB6, nullptr},
      {"HB9", kHB9, nullptr},
      {"DuctorR16MK3", kDuctorR16MK3, nullptr},
      {"DuctorR19", kDuctorR19, &kDuctorR19Flags},
      {"DuctorR60MK3", kDuctorR60MK3, &kDuctorR60MK3Flags},
      {"PulsaJam", kPulsaJam, nullptr},
      {"PulsaMK3", kPulsaMK3, &kPulsaMK3Flags},
      {"PulsaMintaMK3", kPulsaMintaMK3, nullptr},
      {"PulsaPlus", kPulsaMK3, &kPulsaPlusFlags},
  };
  return kModels[static_cast<std::size_t>(model)];
}

// Bytes per control, for the kinds whose controls take whole bytes. Buttons, encoders, flags and
// the selector would get the default of 1, but entryEnd treats those four itself before it asks
// here.
std::uint32_t controlWidth(HandlerKind kind) {
  switch (kind) {
    case K::ERP:
    case K::Poti:
    case K::Fader:
    case K::Pedal:
      return 2;
    case K::Touchstrip:
      return 6;
    case K::Jogwheel:
      return 4;
    case K::MixerJogwheel:
      return 8;
    case K::Pad:
      return 3;
    default:
      return 1;
  }
}

}  // namespace

std::span<const InputEntry> inputMap(InputModel model) { return modelInput(model).entries; }

const FlagLayout* flagLayout(InputModel model) { return modelInput(model).flags; }

const char* inputModelName(InputModel model) { return modelInput(model).name; }

// Returns the offset one past the entry's last byte. Buttons pack eight to a byte, rounded up: 37
// from offset 0 end at (37 + 7) / 8 = 5. Encoders pack two to a byte: 6 from offset 19 end at 22.
// The remaining kinds multiply count by width.
std::uint32_t entryEnd(InputModel model, const InputEntry& entry) {
  switch (entry.kind) {
    case K::Button:
      return entry.offset + (entry.count + 7) / 8;
    case K::Encoder:
      return entry.offset + (entry.count + 1) / 2;
    case K::Selector:
      // The handler's own constant fixes where the selector is read, so the entry's offset plays
      // no part in its end.
      return CrossfaderSelectorHandler::kFirstByte + 2;
    case K::Flag: {
      const FlagLayout* layout = flagLayout(model);
      // Without a layout no status byte is read, so the entry has length zero.
      if (!layout) return entry.offset;
      // A flag entry's count says nothing about its length; the end is the furthest byte the
      // layout names. For DuctorHV the root key byte 36 gives 37, and the pedal bit in byte 4 does
      // not raise it.
      std::uint32_t end = layout->rootKeyByte >= 0 ? static_cast<std::uint32_t>(layout->rootKeyByte) + 1 : 0;
      for (const FlagBit& bit : layout->bits) {
        end = std::max<std::uint32_t>(end, (layout->perBit ? entry.offset : 0) + bit.byte + 1u);
      }
      return end;
    }
    default:
      return entry.offset + entry.count * controlWidth(entry.kind);
  }
}

// A new HandlerKind needs a case in this switch: without one, handler stays null and is still
// added to the map.
ControllerDevice::HandlerMap buildHandlerMap(std::span<const InputEntry> table, const DeviceEventListener& listener,
                                             InputFlags* state, const FlagLayout* flags) {
  ControllerDevice::HandlerMap map;
  for (const InputEntry& e : table) {
    std::shared_ptr<ControlHandler> handler;
    switch (e.kind) {
      case K::Button:
        handler = std::make_shared<ButtonHandler>(e.count, listener, e.firstNumber);
        break;
      case K::Encoder:
        handler = std::make_shared<EncoderHandler>(e.count, listener, e.firstNumber);
        break;
      case K::ERP:
        handler = std::make_shared<ERPHandler>(e.count, listener, e.firstNumber);
        break;
      case K::Poti:
        handler = std::make_shared<PotiHandler>(e.count, e.maximum, listener, e.firstNumber);
        break;
      case K::Fader:
        handler = std::make_shared<FaderHandler>(e.count, e.maximum, listener, e.firstNumber);
        break;
      case K::Pedal:
        handler = std::make_shared<PedalHandler>(e.count, e.maximum, listener, e.firstNumber);
        break;
      case K::Touchstrip:
        handler = std::make_shared<TouchstripHandler>(e.count, listener, e.firstNumber);
        break;
      case K::Jogwheel:
        handler = std::make_shared<JogwheelHandler>(e.count, listener, e.firstNumber);
        break;
      case K::MixerJogwheel:
        handler = std::make_shared<MixerJogwheelHandler>(e.count, listener, e.firstNumber);
        break;
      case K::Pad:
        // The pad entry's count and first number are not passed on; its count serves entryEnd as
        // an upper limit.
        handler = makePadHandler(listener);
        break;
      case K::Flag:
        // Checked before *flags is dereferenced below. Only tables with a flag or selector entry
        // need the state, so other models may pass null.
        if (!state || !flags) throw std::invalid_argument("a flag handler needs the model's status and layout");
        handler = std::make_shared<StatusFlagHandler>(*flags, state, listener);
        break;
      case K::Selector:
        if (!state) throw std::invalid_argument("a selector handler needs the model's status");
        handler = std::make_shared<CrossfaderSelectorHandler>(state, listener);
        break;
    }
    // Appending keeps the handlers of one report in table order, each beside the offset where its
    // bytes start.
    map[e.reportId].emplace_back(e.offset, std::move(handler));
  }
  return map;
}

// Each table with a flag entry has a layout in its modelInput row, so from here only a null state
// can raise the exception.
ControllerDevice::HandlerMap modelHandlers(InputModel model, const DeviceEventListener& listener, InputFlags* state) {
  return buildHandlerMap(inputMap(model), listener, state, flagLayout(model));
}

}  // namespace YQ::Ember2::Models
