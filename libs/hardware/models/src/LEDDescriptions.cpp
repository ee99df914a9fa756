// describeLEDIndex of every model with a map, and the group walks of the
// models whose groups do not lie in byte order.
#include "LEDDescriptionTables.hpp"

namespace YQ::Ember2 {

using Interfaces::LEDDescription;
namespace L = LEDMapTables;

// Defines one model's describeLEDIndex. The first argument is the class with its scope, the second
// a table name without the L:: that the macro adds.
#define YQ_EMBER2_DESCRIBE(ns, table) \
  bool ns::describeLEDIndex(LEDDescription& led) { return L::describeFrom(L::table, led); }

YQ_EMBER2_DESCRIBE(Veltra::DuctorR60MK1, kR60MK1)
YQ_EMBER2_DESCRIBE(Veltra::DuctorR60MK2, kR60MK2)
YQ_EMBER2_DESCRIBE(Veltra::DuctorR60MK3, kR60MK3)
YQ_EMBER2_DESCRIBE(Veltra::DuctorR69, kR69)
YQ_EMBER2_DESCRIBE(Veltra::DuctorR90, kR90)
YQ_EMBER2_DESCRIBE(Veltra::DuctorR16MK1, kR16MK1)
YQ_EMBER2_DESCRIBE(Veltra::DuctorR16MK2, kR16MK2)
YQ_EMBER2_DESCRIBE(Veltra::DuctorR16MK3, kR16MK3)
YQ_EMBER2_DESCRIBE(Veltra::DuctorR19, kR19)
YQ_EMBER2_DESCRIBE(Veltra::DuctorN6MK1, kN6MK1)
YQ_EMBER2_DESCRIBE(Veltra::DuctorN6MK2, kN6MK2)
YQ_EMBER2_DESCRIBE(Veltra::DuctorN6MK3, kN6MK3)
YQ_EMBER2_DESCRIBE(Veltra::DuctorW9, kW9)
YQ_EMBER2_DESCRIBE(Veltra::DuctorW9MK2, kW9MK2)
YQ_EMBER2_DESCRIBE(Veltra::DuctorW6, kW6)
YQ_EMBER2_DESCRIBE(Veltra::DuctorL5, kL5)
YQ_EMBER2_DESCRIBE(Veltra::DuctorG3, kG3)
YQ_EMBER2_DESCRIBE(Veltra::HB6, kHB6)
YQ_EMBER2_DESCRIBE(Veltra::HB9, kHB9)
YQ_EMBER2_DESCRIBE(Ostra::DuctorU, kDuctorU)
YQ_EMBER2_DESCRIBE(Ostra::DuctorHV, kDuctorHV)
YQ_EMBER2_DESCRIBE(Ostra::DuctorTQ5, kTQ5)
YQ_EMBER2_DESCRIBE(Ostra::DuctorTQ6, kTQ6)
YQ_EMBER2_DESCRIBE(PulsaJam, kPulsaJam)
YQ_EMBER2_DESCRIBE(PulsaMK2, kPulsaMK2)
YQ_EMBER2_DESCRIBE(PulsaMK3, kPulsaMK3)
YQ_EMBER2_DESCRIBE(PulsaPlus, kPulsaPlus)
YQ_EMBER2_DESCRIBE(PulsaMintaMK1, kMintaMK1)
YQ_EMBER2_DESCRIBE(PulsaMintaMK2, kMintaMK2)
YQ_EMBER2_DESCRIBE(PulsaMintaMK3, kMintaMK3)
YQ_EMBER2_DESCRIBE(PulsaStudio, kStudio)
YQ_EMBER2_DESCRIBE(SmartFusion2Eval, kSmartFusion2Eval)

#undef YQ_EMBER2_DESCRIBE

namespace {

// The record of `index` described afresh by `describe`; the caller's record
// is replaced only when the index is described.
bool moveTo(LEDDescription& led, std::uint32_t index, bool (*describe)(LEDDescription&)) {
  // Works on a new record, so that no group, row or position of the old LED can linger in the
  // result. Only the index is set; describe supplies the rest.
  LEDDescription next;
  next.index = index;
  if (!describe(next)) return false;
  led = next;
  return true;
}

// One position on along the group, one byte apart.
bool stepByOne(LEDDescription& led) {
  // Stops at the group's last position. The step suits only one-byte LEDs whose group lies in
  // index order; type and group stay as they were.
  if (led.groupKind == 0 || led.position + 1 >= led.groupSize) return false;
  led.index += 1;
  led.position += 1;
  return true;
}

// The plain walks over `count` LEDs.
bool plainNextInGroup(LEDDescription& led, std::uint32_t count) {
  // An RGB LED takes three indices, so the walk steps by 3: in PulsaMK2's first pair, 48 goes on
  // to 51 and then the group of two ends.
  if (led.index >= count || led.groupKind == 0 || led.position + 1 >= led.groupSize) return false;
  led.index += led.type == Interfaces::LEDType::RGB ? 3 : 1;
  led.position += 1;
  return true;
}

// Needs a group with rows. From the first LED of DuctorN6MK2's digits, 51 goes to 59 in row 1 and
// 67 in row 2; there row + 1 equals the three rows and the walk ends.
bool plainNextInRange(LEDDescription& led, std::uint32_t count) {
  if (led.index >= count || led.groupRows == 0 || led.row + 1 >= led.groupRows) return false;
  const std::uint32_t step = led.type == Interfaces::LEDType::RGB ? 3 : 1;
  led.index = led.index + step * led.groupSize - led.position;
  led.row += 1;
  return true;
}

}  // namespace

// 139 and 143 are the fourth LEDs of rows of five whose fifth lies at 158 or 159. They are tested
// before stepByOne, which would otherwise lead from 139 to 140, the start of the other row.
bool Veltra::DuctorR60MK1::nextLEDInGroup(LEDDescription& led) {
  if (led.index > 191 || led.groupKind == 0) return false;
  if (led.index == 139) return moveTo(led, 158, describeLEDIndex);
  if (led.index == 143) return moveTo(led, 159, describeLEDIndex);
  return stepByOne(led);
}

// The strip keeps its first row at the odd indices 99 .. 139 and its second
// at the even indices 100 .. 140; the model's other groups (its digits) take
// the plain walks.
bool Veltra::DuctorN6MK2::nextLEDInGroup(LEDDescription& led) {
  if (led.index >= 99 && led.index <= 140) {
    // 139 and 140 are the last LEDs of the two rows; a step of 2 would leave the strip.
    if (led.index >= 139) return false;
    led.index += 2;
    return true;
  }
  return plainNextInGroup(led, ledMapCount);
}

// In the strip an odd index belongs to the first row and its partner in the second is one higher:
// 99 goes to 100. An even index is already in the last row.
bool Veltra::DuctorN6MK2::nextLEDInRange(LEDDescription& led) {
  if (led.index >= 99 && led.index <= 140) {
    if (led.index % 2 == 0) return false;
    led.index += 1;
    return true;
  }
  return plainNextInRange(led, ledMapCount);
}

// Decides by index alone. The pairs lie four apart, 8 with 12 and 43 with 47; the bars run 16-19
// and then 36, and 20-23 and then 0. Any other index, among them 0 and 36, ends its group.
bool Veltra::DuctorR16MK1::nextLEDInGroup(LEDDescription& led) {
  const std::uint32_t i = led.index;
  std::uint32_t next;
  if ((i >= 8 && i <= 11) || (i >= 40 && i <= 43))
    next = i + 4;
  else if ((i >= 16 && i <= 18) || (i >= 20 && i <= 22))
    next = i + 1;
  else if (i == 19)
    next = 36;
  else if (i == 23)
    next = 0;
  else
    return false;
  // Describing the target afresh takes its position from the table, where 0 and 36 are fixed at
  // position 4.
  return moveTo(led, next, describeLEDIndex);
}

bool PulsaMintaMK1::nextLEDInGroup(LEDDescription& led) {
  if (led.groupKind != Interfaces::LEDGroupKind::Cluster) return false;
  if (led.index >= 44 && led.index <= 51) {
    // Entry i is the second LED of the cluster that starts at 44 + i, so 46 leads to 35. The order
    // follows no formula, but each of 28-35 appears exactly once.
    static constexpr std::uint8_t kSecond[8] = {29, 31, 35, 34, 28, 30, 32, 33};
    const std::uint32_t index = kSecond[led.index - 44];
    // Clears the whole record before filling it as position 1 of a pair, the last one, so a
    // further call ends in stepByOne.
    led = LEDDescription{};
    led.index = index;
    led.type = Interfaces::LEDType::Mono;
    led.groupKind = Interfaces::LEDGroupKind::Cluster;
    led.groupSize = 2;
    led.position = 1;
    return true;
  }
  return stepByOne(led);
}

// Leads from an RGB LED to the Mono LED paired with it. The division by 3 gives all three indices
// of an RGB LED the same partner: 0, 1 and 2 go to 24, and 74 goes to 86 + 12 / 3 = 90.
bool PulsaStudio::nextLEDInRange(LEDDescription& led) {
  const std::uint32_t i = led.index;
  if (i <= 23) return moveTo(led, 24 + i / 3, describeLEDIndex);
  if (i >= 62 && i <= 85) return moveTo(led, 86 + (i - 62) / 3, describeLEDIndex);
  if (i >= 106 && i <= 129) return moveTo(led, 130 + (i - 106) / 3, describeLEDIndex);
  return plainNextInRange(led, ledMapCount);
}

}  // namespace YQ::Ember2
