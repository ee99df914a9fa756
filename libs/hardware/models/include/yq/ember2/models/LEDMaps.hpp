#pragma once
// What every LED byte of a model is, and which LED belongs to a control.
//
// Each model namespace holds two free functions over constant data, shared by
// the model's service-client and direct classes:
//   describeLEDIndex(record)  reads `index`; for an LED the model describes,
//                             fills type, component and group fields, true;
//                             otherwise false with the record untouched;
//   lookupControlLED(kind, number, record)
//                             for a control of the model's map sets `index`
//                             to the control's LED and describes it, true;
//                             otherwise false with the record untouched.
// Five models walk their groups by rules of their own (nextLEDInGroup,
// nextLEDInRange below). All of it reads constants only: any thread, no lock,
// no allocation, constant time.
#include <array>
#include <cstdint>

#include "yq/ember2/ControllerBase.hpp"

namespace YQ::Ember2 {

// The control kinds of lookupLED. 2 and 8 to 255 name no control.
namespace LEDControlKind {
inline constexpr std::uint8_t Button = 0;
inline constexpr std::uint8_t Analog = 1;
inline constexpr std::uint8_t Encoder = 3;
inline constexpr std::uint8_t Pad = 4;
inline constexpr std::uint8_t Jogwheel = 5;
inline constexpr std::uint8_t Touchstrip = 6;
inline constexpr std::uint8_t Key = 7;
}  // namespace LEDControlKind

// One answer of a map: a described LED, or none.
struct LEDMapEntry {
  bool valid = false;
  Interfaces::LEDDescription d{};
};

inline constexpr std::uint8_t kLEDControlKinds = 8;

// A model's lookup table: per control kind a slice of `answers`, slot
// `number` of kind k at offset[k] + number for the numbers below span[k].
struct LEDLookupTable {
  std::array<std::uint16_t, kLEDControlKinds> offset, span;
  const LEDMapEntry* answers;
};

// The answer of `table` for (kind, number): the record filled and true, or
// false with the record untouched.
inline bool lookupInTable(const LEDLookupTable& table, std::uint8_t kind, std::uint32_t number,
                          Interfaces::LEDDescription& led) {
  if (kind >= kLEDControlKinds || number >= table.span[kind]) return false;
  const LEDMapEntry& e = table.answers[table.offset[kind] + number];
  if (!e.valid) return false;
  led = e.d;
  return true;
}

#define YQ_EMBER2_LED_MAP(count)                                                                           \
  inline constexpr std::uint32_t ledMapCount = count; /* LEDs the map describes */                         \
  bool describeLEDIndex(Interfaces::LEDDescription& led);                                                  \
  extern const LEDLookupTable lookupTable;                                                                 \
  inline bool lookupControlLED(std::uint8_t kind, std::uint32_t number, Interfaces::LEDDescription& led) { \
    return lookupInTable(lookupTable, kind, number, led);                                                  \
  }

namespace Veltra {
namespace DuctorR60MK1 {
YQ_EMBER2_LED_MAP(192);
// Each five-LED bar ends apart: 139 goes on at 158, 143 at 159.
bool nextLEDInGroup(Interfaces::LEDDescription& led);
}  // namespace DuctorR60MK1
namespace DuctorR60MK2 {
YQ_EMBER2_LED_MAP(174);
}
namespace DuctorR60MK3 {
YQ_EMBER2_LED_MAP(180);
}
namespace DuctorR69 {
YQ_EMBER2_LED_MAP(281);
}
namespace DuctorR90 {
YQ_EMBER2_LED_MAP(309);
}
namespace DuctorR16MK1 {
YQ_EMBER2_LED_MAP(61);
// Pairs four apart, bars with a fifth LED apart; from the index alone.
bool nextLEDInGroup(Interfaces::LEDDescription& led);
}  // namespace DuctorR16MK1
namespace DuctorR16MK2 {
YQ_EMBER2_LED_MAP(69);
}
namespace DuctorR16MK3 {
YQ_EMBER2_LED_MAP(61);
}
namespace DuctorR19 {
YQ_EMBER2_LED_MAP(160);
}
namespace DuctorN6MK1 {
YQ_EMBER2_LED_MAP(31);
}
namespace DuctorN6MK2 {
YQ_EMBER2_LED_MAP(141);
// The two-row strip 99 to 140 keeps its rows interleaved (odd, even).
bool nextLEDInGroup(Interfaces::LEDDescription& led);
bool nextLEDInRange(Interfaces::LEDDescription& led);
}  // namespace DuctorN6MK2
namespace DuctorN6MK3 {
YQ_EMBER2_LED_MAP(49);
}
namespace DuctorW9 {
YQ_EMBER2_LED_MAP(21);
}
namespace DuctorW9MK2 {
YQ_EMBER2_LED_MAP(46);
}
namespace DuctorW6 {
YQ_EMBER2_LED_MAP(134);
}
namespace DuctorL5 {
YQ_EMBER2_LED_MAP(122);
}
namespace DuctorG3 {
YQ_EMBER2_LED_MAP(80);
}
namespace HB6 {
YQ_EMBER2_LED_MAP(105);
}
namespace HB9 {
YQ_EMBER2_LED_MAP(190);
}
}  // namespace Veltra

namespace Ostra {
namespace DuctorU {
YQ_EMBER2_LED_MAP(21);
}
namespace DuctorHV {
YQ_EMBER2_LED_MAP(21);
}
namespace DuctorTQ5 {
YQ_EMBER2_LED_MAP(289);
}
namespace DuctorTQ6 {
YQ_EMBER2_LED_MAP(157);
}
}  // namespace Ostra

namespace PulsaJam {
YQ_EMBER2_LED_MAP(221);
}
namespace PulsaMK2 {
YQ_EMBER2_LED_MAP(135);
}
namespace PulsaMK3 {
YQ_EMBER2_LED_MAP(103);
}
namespace PulsaPlus {
YQ_EMBER2_LED_MAP(103);
}
namespace PulsaMintaMK1 {
YQ_EMBER2_LED_MAP(60);
// The second LED of each cluster 44 to 51 lies in 28 to 35.
bool nextLEDInGroup(Interfaces::LEDDescription& led);
}  // namespace PulsaMintaMK1
namespace PulsaMintaMK2 {
YQ_EMBER2_LED_MAP(78);
}
namespace PulsaMintaMK3 {
YQ_EMBER2_LED_MAP(80);
}
namespace PulsaStudio {
YQ_EMBER2_LED_MAP(213);
// From any byte of a row RGB LED to its single-colour partner.
bool nextLEDInRange(Interfaces::LEDDescription& led);
}  // namespace PulsaStudio
namespace SmartFusion2Eval {
YQ_EMBER2_LED_MAP(20);
}

#undef YQ_EMBER2_LED_MAP

// PulsaMK1 keeps the plain description of its 57 LEDs (every one a single
// Mono LED) and has a lookup map only.
namespace PulsaMK1 {
inline constexpr std::uint32_t ledMapCount = 57;
extern const LEDLookupTable lookupTable;
inline bool lookupControlLED(std::uint8_t kind, std::uint32_t number, Interfaces::LEDDescription& led) {
  return lookupInTable(lookupTable, kind, number, led);
}
}  // namespace PulsaMK1

}  // namespace YQ::Ember2
