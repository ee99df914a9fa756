/*
 * Tests a controller's LED byte store, from the colour setters down to the message that carries
 * the bytes to the hardware service. A plain part keeps one colour-and-level byte per LED; a V1
 * part asks describeLED for an LED's type and place and encodes Mono, Indexed and RGB LEDs
 * differently. Changing a byte marks the part dirty. The client's flush sends when the part is
 * dirty or forced, provided it is connected and holds the claim or the flag from setIstFlag. Byte
 * tests use a flush that does nothing; the last group talks to a simulated service.
 */
#include "yq/ember2/LEDs.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/sim/hardware_service.hpp"
#include "platform/testing/ipc_dir.hpp"
#include "support/controller_test_support.hpp"
#include "yq/ember2/MessageCode.hpp"
#include "yq/uia/ColorConversions.hpp"

namespace YQ::Ember2 {
namespace {

using controller_test::Bytes;
using controller_test::SpyListener;
using controller_test::Wire;
using Interfaces::LEDAddress;
namespace LEDGroupKind = Interfaces::LEDGroupKind;
namespace LEDType = Interfaces::LEDType;
using platform::sim_code;
using platform::SimHardwareService;
using platform::SimRecord;

constexpr std::uint32_t kTrue = 0x74727565;

// ---- Test models: an InterfaceImpl over Controller with an LED part and a
// map of its own.

// A plain part of 8 bytes, every index a single Mono LED.
class PlainImpl : public Controller, public Interfaces::NumLEDs<8> {
 public:
  PlainImpl() : Controller(ControllerUIConfig{8}, 0x1234) {}
  Interfaces::LEDs* getLEDs() override { return this; }
};

// A V1 part of 32 bytes:
//   0      Mono, single
//   1-3    Mono, a Row of 3
//   4-5    Indexed, a Cluster of 2
//   6-29   RGB, a Row of 4 LEDs in 2 rows (component, position, row from
//          the offset)
//   30     type 3 (no colour operations)
//   31     not described
class V1Impl : public Controller, public Interfaces::NumLEDsV1<32> {
 public:
  explicit V1Impl(std::uint8_t maxRaw = 127) : Controller(ControllerUIConfig{32}, 0x1234) { setMaxRawLevel(maxRaw); }
  Interfaces::LEDs* getLEDs() override { return this; }
  Interfaces::LEDsV1* getLEDsV1() override { return this; }
  // Builds the answer in a fresh record and copies it out only for a described index, so any other
  // leaves the caller's record as it was. For index 20 the offset is 14: component 14 % 3 = 2,
  // position 14 / 3 % 4 = 0, row 14 / 12 = 1.
  bool describeLED(LEDAddress& a) override {
    const std::uint32_t i = a.index;
    LEDAddress d;
    d.index = i;
    if (i == 0) {
      d.type = LEDType::Mono;
    } else if (i <= 3) {
      d.type = LEDType::Mono;
      d.groupKind = LEDGroupKind::Row;
      d.groupSize = 3;
      d.position = std::uint8_t(i - 1);
    } else if (i <= 5) {
      d.type = LEDType::Indexed;
      d.groupKind = LEDGroupKind::Cluster;
      d.groupSize = 2;
      d.position = std::uint8_t(i - 4);
    } else if (i <= 29) {
      const std::uint32_t off = i - 6;
      d.type = LEDType::RGB;
      d.component = std::uint8_t(off % 3);
      d.groupKind = LEDGroupKind::Row;
      d.groupSize = 4;
      d.position = std::uint8_t(off / 3 % 4);
      d.groupRows = 2;
      d.row = std::uint8_t(off / 12);
    } else if (i == 30) {
      d.type = 3;
    } else {
      return false;
    }
    a = d;
    return true;
  }
};

// Every part needs a flush to be made; these tests do not send.
template <class T>
class Unsent : public T {
 public:
  using T::T;
  void flush(bool) override {}
};
using Plain = Unsent<PlainImpl>;
using V1 = Unsent<V1Impl>;

Bytes bytesOf(const Interfaces::LEDs& leds) {
  Bytes out(leds.numLEDs());
  leds.copyBytes(out);
  return out;
}

// ---- The plain part

TEST(LEDsTest, FreshPlainPartHolds7CAndIsDirty) {
  Plain p;
  // 0x7C is colour 31 at level 0, as the byte holds colour × 4 + level.
  EXPECT_EQ(bytesOf(p), Bytes(8, 0x7C));
  EXPECT_TRUE(p.isDirty());
  EXPECT_EQ(p.getLEDsV1(), nullptr);
}

TEST(LEDsTest, PlainSettersEncodeColourAndLevel) {
  struct Case {
    const char* name;
    std::uint8_t before;
    std::function<bool(Interfaces::LEDs&)> op;
    std::uint8_t after;
    bool result;
  };
  // The byte is colour × 4 + level, kept to 8 bits, with no check of either range: 5 × 4 + 7 = 27
  // = 0x1B, and 70 × 4 + 1 = 281, of which 25 = 0x19 remains. setLevel masks the old byte with
  // 0x7C before adding, so 0x96 becomes 0x14 + 1, and where no colour bits remain it puts in
  // colour 31: 0x7C + 2 = 0x7E.
  const Case cases[] = {
      {"setColor 5, 2", 0x00, [](auto& l) { return l.setColor(3, 5, 2); }, 0x16, true},
      {"setColorIndex 7 keeps level 2", 0x16, [](auto& l) { return l.setColorIndex(3, 7); }, 0x1E, true},
      {"setLevel 1 keeps colour 7", 0x1E, [](auto& l) { return l.setLevel(3, 1); }, 0x1D, true},
      {"setLevel on 0x00 takes colour 31", 0x00, [](auto& l) { return l.setLevel(3, 2); }, 0x7E, true},
      {"setLevel on 0x03 takes colour 31", 0x03, [](auto& l) { return l.setLevel(3, 1); }, 0x7D, true},
      {"setLevel keeps colour bits 2-6 only", 0x96, [](auto& l) { return l.setLevel(3, 1); }, 0x15, true},
      {"setLevel above 3 by byte arithmetic", 0x14, [](auto& l) { return l.setLevel(3, 6); }, 0x1A, true},
      {"setColor level above 3: colour x 4 + level", 0x00, [](auto& l) { return l.setColor(3, 5, 7); }, 0x1B, true},
      {"setColor keeps the low 8 bits", 0x00, [](auto& l) { return l.setColor(3, 70, 1); }, 0x19, true},
      {"setColorIndex keeps the low 8 bits", 0x02, [](auto& l) { return l.setColorIndex(3, 65); }, 0x06, true},
      {"setColor of the stored value", 0x16, [](auto& l) { return l.setColor(3, 5, 2); }, 0x16, false},
      {"turnOff", 0x16, [](auto& l) { return l.turnOff(3); }, 0x00, true},
      {"setOff is turnOff", 0x16, [](auto& l) { return l.setOff(3); }, 0x00, true},
      {"setRaw", 0x16, [](auto& l) { return l.setRaw(3, 0xAB); }, 0xAB, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Plain p;
    p.setRaw(3, c.before);
    EXPECT_EQ(c.op(p), c.result);
    EXPECT_EQ(p.raw(3), c.after);
    Bytes others = bytesOf(p);
    others.erase(others.begin() + 3);
    EXPECT_EQ(others, Bytes(7, 0x7C)) << "other LEDs untouched";
  }
}

TEST(LEDsTest, DirtyFlagFollowsChangesOnly) {
  struct Cleanable : Plain {
    // takeDirty clears the flag without sending anything, which lets the test watch the flag on a
    // part whose flush does nothing.
    void clean() { takeDirty(); }
  } c;
  c.clean();
  EXPECT_FALSE(c.setRaw(2, 0x7C)) << "the stored value";
  EXPECT_FALSE(c.isDirty());
  EXPECT_TRUE(c.setRaw(2, 0x10));
  EXPECT_TRUE(c.isDirty());
  c.clean();
  // The result of allOff says whether a byte changed, so a second call on a dark part returns
  // false and leaves the part clean.
  EXPECT_TRUE(c.allOff());
  EXPECT_TRUE(c.isDirty()) << "allOff changed bytes";
  EXPECT_EQ(bytesOf(c), Bytes(8, 0));
  c.clean();
  EXPECT_FALSE(c.allOff()) << "all bytes 0 already";
  EXPECT_FALSE(c.isDirty());
}

// Mended: an index at or beyond the byte count writes nothing.
TEST(LEDsTest, IndicesBeyondThePartAreRefused) {
  struct Cleanable : V1 {
    void clean() { takeDirty(); }
  };
  Plain p;
  // 8 is the first index past the part; 0xFFFFFFFF would wrap to 0 in a check written as index +
  // 1.
  for (std::uint32_t i : {8u, 9u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(p.setRaw(i, 1));
    EXPECT_FALSE(p.setColor(i, 5, 2));
    EXPECT_FALSE(p.setColorIndex(i, 5));
    EXPECT_FALSE(p.setLevel(i, 1));
    EXPECT_FALSE(p.turnOff(i));
    // The 9s, like type 7 below, are marks that show whether a refused call leaves the caller's
    // record alone.
    Interfaces::LEDs::ColorByte cb{9, 9};
    EXPECT_FALSE(p.decodeColorByte(i, cb));
    EXPECT_EQ(cb.colour, 9);
    LEDAddress a;
    a.index = i;
    a.type = 7;
    const LEDAddress before = a;
    EXPECT_FALSE(p.describeLED(a));
    EXPECT_EQ(a, before);
  }
  EXPECT_TRUE(p.setRaw(7, 1)) << "the last index";
  EXPECT_EQ(bytesOf(p), (Bytes{0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 0x7C, 1}));

  Cleanable v;
  v.clean();
  EXPECT_FALSE(v.setRawClamped(32, 5));
  EXPECT_FALSE(v.setFraction(32, 0.5f));
  EXPECT_FALSE(v.setPercent(32, 0.5f));
  EXPECT_FALSE(v.setHSVChannels(32, 33, 34, 0, 127, 127));
  EXPECT_FALSE(v.isDirty());
  EXPECT_EQ(bytesOf(v), Bytes(32, 0));
}

TEST(LEDsTest, DecodeColorByte) {
  // 0x1D is 7 × 4 + 1. All eight bits are read back, so the colour reaches 63 at 0xFF.
  const auto cb = Interfaces::LEDs::decodeColorByte(0x1D);
  EXPECT_EQ(cb.colour, 7);
  EXPECT_EQ(cb.level, 1);
  const auto top = Interfaces::LEDs::decodeColorByte(0xFF);
  EXPECT_EQ(top.colour, 63);
  EXPECT_EQ(top.level, 3);
  Plain p;
  p.setRaw(2, 0x16);
  Interfaces::LEDs::ColorByte out{};
  ASSERT_TRUE(p.decodeColorByte(2, out));
  EXPECT_EQ(out.colour, 5);
  EXPECT_EQ(out.level, 2);
}

TEST(LEDsTest, BaseDescriptionAndLookup) {
  Plain p;
  LEDAddress a;
  a.index = 7;
  a.type = 2;
  a.component = 1;
  a.groupKind = 3;
  a.groupSize = 4;
  a.position = 2;
  a.groupRows = 2;
  a.row = 1;
  ASSERT_TRUE(p.describeLED(a));
  // The base description treats an index of the part as a single LED: all fields but the index
  // return to their defaults, whatever the caller had filled in.
  LEDAddress single;
  single.index = 7;
  EXPECT_EQ(a, single);
  LEDAddress untouched;
  untouched.index = 3;
  untouched.type = 9;
  const LEDAddress copy = untouched;
  EXPECT_FALSE(p.lookupLED(1, 3, untouched));
  EXPECT_EQ(untouched, copy);
}

// ---- Walkers

TEST(LEDsTest, WalkersStepThroughGroupsAndRows) {
  V1 v;
  struct Case {
    const char* name;
    std::uint32_t start;
    bool range;  // nextInRange, else nextInGroup
    bool result;
    std::uint32_t index;
    std::uint8_t position, row;
  };
  // A group step goes to the same component of the next LED, one byte on for Mono and Indexed and
  // three for RGB. A range step goes one row on, 4 LEDs × 3 bytes = 12, less the position it
  // starts from: 6 + 12 = 18, and 9 + 11 = 20.
  const Case cases[] = {
      {"mono row: next position", 1, false, true, 2, 1, 0},
      {"mono row: last position", 3, false, false, 3, 2, 0},
      {"single LED", 0, false, false, 0, 0, 0},
      {"cluster", 4, false, true, 5, 1, 0},
      {"RGB group: step 3", 6, false, true, 9, 1, 0},
      {"RGB group: last position of row 0", 15, false, false, 15, 3, 0},
      {"RGB range from position 0: by 12", 6, true, true, 18, 0, 1},
      {"RGB range from position 1: by 12 - 1", 9, true, true, 20, 1, 1},
      {"RGB range: last row", 18, true, false, 18, 0, 1},
      {"range without rows", 1, true, false, 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LEDAddress a;
    a.index = c.start;
    ASSERT_TRUE(v.describeLED(a));
    const LEDAddress before = a;
    EXPECT_EQ(c.range ? v.nextInRange(a) : v.nextInGroup(a), c.result);
    if (!c.result) {
      EXPECT_EQ(a, before) << "unchanged";
      continue;
    }
    EXPECT_EQ(a.index, c.index);
    EXPECT_EQ(a.position, c.position);
    EXPECT_EQ(a.row, c.row);
  }
}

TEST(LEDsTest, WalkersRefuseIndicesBeyondThePart) {
  Plain p;
  // A record claiming a group, at the last index and one past it.
  LEDAddress a;
  a.groupKind = LEDGroupKind::Row;
  a.groupSize = 4;
  a.groupRows = 2;
  a.index = 7;
  LEDAddress b = a;
  EXPECT_TRUE(p.nextInGroup(b));
  // Only the index stepped from is checked against the part, so the result may lie past its end: 7
  // + 1 = 8 and, by a row of four, 7 + 4 = 11. A further step from such an index is refused, and
  // so is a write to it.
  EXPECT_EQ(b.index, 8u);
  b = a;
  EXPECT_TRUE(p.nextInRange(b));
  EXPECT_EQ(b.index, 11u);
  a.index = 8;
  b = a;
  EXPECT_FALSE(p.nextInGroup(b));
  EXPECT_FALSE(p.nextInRange(b));
  EXPECT_EQ(b, a);
  // position + 1 against the group size, row + 1 against the rows.
  a.index = 0;
  a.position = 2;
  b = a;
  EXPECT_TRUE(p.nextInGroup(b));
  a.position = 3;
  b = a;
  EXPECT_FALSE(p.nextInGroup(b));
  a.row = 0;
  b = a;
  EXPECT_TRUE(p.nextInRange(b));
  a.row = 1;
  b = a;
  EXPECT_FALSE(p.nextInRange(b));
}

// ---- The V1 part

TEST(LEDsV1Test, FreshPartHoldsZeroAndDefaults) {
  V1 v;
  EXPECT_EQ(bytesOf(v), Bytes(32, 0));
  EXPECT_TRUE(v.isDirty());
  EXPECT_EQ(v.brightness(), 100u);
  EXPECT_EQ(v.dimming(), 0u);
  EXPECT_EQ(v.maxRawLevel(), 127);
  EXPECT_EQ(v.getLEDsV1(), static_cast<Interfaces::LEDsV1*>(&v));
  EXPECT_EQ(v.colorTable(), &baseLEDPalette);
}

// The bytes an operation leaves in the whole part, from a part whose bytes
// are all `fill` (RGB triples included).
TEST(LEDsV1Test, OperationsByType) {
  struct Case {
    const char* name;
    std::uint8_t fill;
    std::function<bool(Interfaces::LEDsV1&)> op;
    std::vector<std::pair<std::uint32_t, std::uint8_t>> changed;  // index, byte
    bool result;
  };
  // Bytes from 128 up are percentages: Mono levels 0 to 2 store 128, 128 + 30 and 128 + 100, and
  // level 3 stores 255. Indexed LEDs keep colour × 4 + level in one byte, so 63 × 4 + 7 = 259
  // wraps to 3. RGB LEDs take a palette entry, the bright colour for levels 2 and 3 and the dim
  // one for 0, 1 and 4, and setColor writes the whole triple from whichever component is
  // addressed.
  const Case cases[] = {
      // Mono
      {"mono setColor level 0", 0, [](auto& l) { return l.setColor(0, 5, 0); }, {{0, 128}}, true},
      {"mono setColor level 1", 0, [](auto& l) { return l.setColor(0, 5, 1); }, {{0, 158}}, true},
      {"mono setColor level 2", 0, [](auto& l) { return l.setColor(0, 5, 2); }, {{0, 228}}, true},
      {"mono setColor level 3", 0, [](auto& l) { return l.setColor(0, 5, 3); }, {{0, 255}}, true},
      {"mono setColor colour 0 turns off", 9, [](auto& l) { return l.setColor(0, 0, 3); }, {{0, 0}}, true},
      {"mono setColor level 4 turns off", 9, [](auto& l) { return l.setColor(0, 5, 4); }, {{0, 0}}, true},
      {"mono setColor off when off: still true", 0, [](auto& l) { return l.setColor(0, 0, 3); }, {}, true},
      {"mono setLevel 1", 0, [](auto& l) { return l.setLevel(1, 1); }, {{1, 158}}, true},
      {"mono setLevel 4", 9, [](auto& l) { return l.setLevel(1, 4); }, {}, false},
      {"mono setColorIndex", 0, [](auto& l) { return l.setColorIndex(1, 4); }, {}, false},
      {"mono turnOff", 9, [](auto& l) { return l.turnOff(2); }, {{2, 0}}, true},
      // Indexed
      {"indexed setColor", 0, [](auto& l) { return l.setColor(4, 5, 2); }, {{4, 0x16}}, true},
      {"indexed setColor masks colour to 6 bits", 0, [](auto& l) { return l.setColor(4, 0x45, 2); }, {{4, 0x16}}, true},
      {"indexed setColor level above 3", 0, [](auto& l) { return l.setColor(4, 63, 7); }, {{4, 0x03}}, true},
      {"indexed setColorIndex keeps level", 0x16, [](auto& l) { return l.setColorIndex(5, 7); }, {{5, 0x1E}}, true},
      {"indexed setLevel keeps colour", 0x1E, [](auto& l) { return l.setLevel(5, 1); }, {{5, 0x1D}}, true},
      {"indexed setLevel on 0: no colour 31", 0, [](auto& l) { return l.setLevel(5, 1); }, {{5, 0x01}}, true},
      {"indexed turnOff", 0x16, [](auto& l) { return l.turnOff(4); }, {{4, 0}}, true},
      // RGB
      {"rgb setColor 5 level 3",
       0,
       [](auto& l) { return l.setColor(9, 5, 3); },
       {{9, 0x7F}, {10, 0x7F}, {11, 0}},
       true},
      {"rgb setColor 5 level 2", 0, [](auto& l) { return l.setColor(10, 5, 2); }, {{9, 0x7F}, {10, 0x7F}}, true},
      {"rgb setColor 5 level 1", 0, [](auto& l) { return l.setColor(11, 5, 1); }, {{9, 0x19}, {10, 0x19}}, true},
      {"rgb setColor 5 level 0",
       0,
       [](auto& l) { return l.setColor(9, 5, 0); },
       {{9, 0x19}, {10, 0x19}, {11, 0}},
       true},
      {"rgb setColor 5 level 4: dim", 0, [](auto& l) { return l.setColor(9, 5, 4); }, {{9, 0x19}, {10, 0x19}}, true},
      {"rgb setColor 1: red", 0, [](auto& l) { return l.setColor(6, 1, 3); }, {{6, 0x7F}}, true},
      {"rgb setColor 2: orange",
       0,
       [](auto& l) { return l.setColor(6, 2, 3); },
       {{6, 0x7F}, {7, 0x1E}, {8, 0x05}},
       true},
      {"rgb setColor 19: white",
       0,
       [](auto& l) { return l.setColor(6, 19, 3); },
       {{6, 0x7F}, {7, 0x7F}, {8, 0x7F}},
       true},
      {"rgb setColor 20: white",
       0,
       [](auto& l) { return l.setColor(6, 20, 3); },
       {{6, 0x7F}, {7, 0x7F}, {8, 0x7F}},
       true},
      {"rgb setColor 25: white",
       0,
       [](auto& l) { return l.setColor(6, 25, 1); },
       {{6, 0x19}, {7, 0x19}, {8, 0x19}},
       true},
      {"rgb setColor 30: grey",
       0,
       [](auto& l) { return l.setColor(6, 30, 3); },
       {{6, 0x40}, {7, 0x40}, {8, 0x40}},
       true},
      {"rgb setColor 29: white",
       0,
       [](auto& l) { return l.setColor(6, 29, 3); },
       {{6, 0x7F}, {7, 0x7F}, {8, 0x7F}},
       true},
      {"rgb setColor 31: white",
       0,
       [](auto& l) { return l.setColor(6, 31, 3); },
       {{6, 0x7F}, {7, 0x7F}, {8, 0x7F}},
       true},
      {"rgb setColor 17: black", 9, [](auto& l) { return l.setColor(6, 17, 3); }, {{6, 0}, {7, 0}, {8, 0}}, true},
      {"rgb setColor colour byte 256 + 30: grey",
       0,
       [](auto& l) { return l.setColor(6, 286, 3); },
       {{6, 0x40}, {7, 0x40}, {8, 0x40}},
       true},
      {"rgb setColor 0: black", 9, [](auto& l) { return l.setColor(7, 0, 3); }, {{6, 0}, {7, 0}, {8, 0}}, true},
      {"rgb setColor the stored colour", 0, [](auto& l) { return l.setColor(6, 17, 3); }, {}, false},
      {"rgb setLevel", 0, [](auto& l) { return l.setLevel(6, 1); }, {}, false},
      {"rgb setColorIndex", 0, [](auto& l) { return l.setColorIndex(6, 1); }, {}, false},
      {"rgb turnOff on component 0", 9, [](auto& l) { return l.turnOff(18); }, {{18, 0}, {19, 0}, {20, 0}}, true},
      {"rgb turnOff on component 1", 9, [](auto& l) { return l.turnOff(19); }, {}, false},
      {"rgb setRGB from component 2",
       0,
       [](auto& l) { return l.setRGB(29, 1, 2, 3); },
       {{27, 1}, {28, 2}, {29, 3}},
       true},
      {"setRGB keeps percentages",
       0,
       [](auto& l) { return l.setRGB(27, 200, 127, 128); },
       {{27, 200}, {28, 127}, {29, 128}},
       true},
      {"setRGB on a mono LED", 0, [](auto& l) { return l.setRGB(0, 1, 2, 3); }, {}, false},
      // Other types and holes
      {"type 3 setColor", 0, [](auto& l) { return l.setColor(30, 5, 3); }, {}, false},
      {"type 3 turnOff", 9, [](auto& l) { return l.turnOff(30); }, {}, false},
      {"type 3 setLevel", 0, [](auto& l) { return l.setLevel(30, 1); }, {}, false},
      {"hole setColor", 0, [](auto& l) { return l.setColor(31, 5, 3); }, {}, false},
      {"hole turnOff", 9, [](auto& l) { return l.turnOff(31); }, {}, false},
      {"hole setColorIndex", 0, [](auto& l) { return l.setColorIndex(31, 5); }, {}, false},
      {"setRaw at a hole still writes", 0, [](auto& l) { return l.setRaw(31, 5); }, {{31, 5}}, true},
      {"allOff", 9, [](auto& l) { return l.allOff(); }, {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    V1 v;
    // setRaw ignores the description, so the hole at 31 is filled too and the comparison covers
    // the whole part.
    for (std::uint32_t i = 0; i < 32; ++i) v.setRaw(i, c.fill);
    Bytes expected(32, c.fill);
    // This row is found by its name, because its effect on all 32 bytes is not listed as changed
    // ones; renaming the row breaks the expectation.
    if (std::string(c.name) == "allOff") expected.assign(32, 0);
    // Bytes a row does not list are expected to keep the fill, so an RGB component that stays at 0
    // may be left out.
    for (const auto& [i, b] : c.changed) expected[i] = b;
    EXPECT_EQ(c.op(v), c.result);
    EXPECT_EQ(bytesOf(v), expected);
  }
}

TEST(LEDsV1Test, PerModelPaletteWins) {
  struct Retuned : V1 {
    // The table is a member, so the returned pointer is valid as long as the part lives. Colour
    // numbers start at 1: entry 4 of the array is the one setColor reaches with colour 5.
    const Interfaces::LEDPalette* colorTable() const override { return &palette; }
    Interfaces::LEDPalette palette = [] {
      Interfaces::LEDPalette p = baseLEDPalette;
      p[4] = {0xFF102030, 0xFF010203, 0xFFFFFFFF};
      return p;
    }();
  } v;
  EXPECT_TRUE(v.setColor(6, 5, 3));
  EXPECT_EQ(bytesOf(v)[6], 0x10);
  EXPECT_EQ(bytesOf(v)[7], 0x20);
  EXPECT_EQ(bytesOf(v)[8], 0x30);
  EXPECT_TRUE(v.setColor(6, 5, 0));
  EXPECT_EQ((Bytes{bytesOf(v)[6], bytesOf(v)[7], bytesOf(v)[8]}), (Bytes{1, 2, 3}));
}

TEST(LEDsV1Test, SetRawClampedKeepsPercentagesAndLimitsRawValues) {
  struct Case {
    std::uint8_t maxRaw, value, stored;
  };
  // Raw values end at 127, and only these are limited; from 128 on a byte is a percentage and
  // passes. With a maximum of 100, 101 is stored as 100 while 128 stays 128.
  const Case cases[] = {
      {127, 200, 200}, {127, 120, 120}, {127, 127, 127}, {127, 128, 128}, {127, 0, 0},
      {100, 120, 100}, {100, 100, 100}, {100, 101, 100}, {100, 99, 99},   {100, 127, 100},
      {100, 128, 128}, {100, 255, 255}, {0, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "max " << int(c.maxRaw) << " value " << int(c.value));
    Unsent<V1Impl> v(c.maxRaw);
    v.setRawClamped(0, c.value);
    EXPECT_EQ(v.raw(0), c.stored);
  }
}

TEST(LEDsV1Test, FractionAndPercent) {
  struct Case {
    std::uint8_t maxRaw;
    bool percent;
    float x;
    std::uint8_t stored;
  };
  const float nan = std::nanf("");
  // Fractions are cut down, percentages are rounded: 0.5 × 127 = 63.5 is stored as 63, while
  // 0.0051 is 0.51 per cent and becomes 1. NaN has to end at the bottom of either scale; a plain
  // clamp would let it through, since NaN compares false with both bounds.
  const Case cases[] = {
      {127, false, 0.5f, 63},     {127, false, 1.0f, 127},       {127, false, 2.0f, 127},
      {127, false, -1.0f, 0},     {127, false, nan, 0},          {100, false, 0.5f, 50},
      {100, false, 0.999f, 99},   {127, true, 0.5f, 0x80 | 50},  {127, true, 0.0051f, 0x81},
      {127, true, 0.0049f, 0x80}, {127, true, 1.5f, 0x80 | 100}, {127, true, -0.5f, 0x80},
      {127, true, nan, 0x80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.percent ? "percent " : "fraction ") << c.x << " max " << int(c.maxRaw));
    Unsent<V1Impl> v(c.maxRaw);
    // Starting from 7 tells a stored 0 from a call that wrote nothing.
    v.setRaw(0, 7);
    if (c.percent)
      v.setPercent(0, c.x);
    else
      v.setFraction(0, c.x);
    EXPECT_EQ(v.raw(0), c.stored);
  }
}

// ---- Brightness

TEST(LEDsV1Test, LevelBytesMapThroughTheBrightnessFactors) {
  V1 v;
  float offset = -1, scale = -1;
  v.brightnessFactors(offset, scale);
  EXPECT_FLOAT_EQ(offset, 0.0f);
  // At full brightness without dimming this is 1.0 × 1.27, so 100 % maps to 127. The comparison is
  // exact, so reordering the factors here could change the last bit and fail the test.
  EXPECT_EQ(scale, (1.0f - 0.0f) * (100.0f * 0.009f + 0.1f) * 127.0f * 0.01f);
  struct Case {
    std::uint8_t byte;
    std::int32_t drive;
  };
  // Percentage bytes give (byte - 128) × 1.27, rounded, with the percentage capped at 100: 158
  // gives 38.1, so 38, 130 gives 2.54, so 3, and 229 gives the same 127 as 228. Bytes below 128
  // are drive values already and skip the factors.
  const Case cases[] = {
      {158, 38}, {128, 0}, {228, 127}, {255, 127}, {229, 127}, {0, 0}, {100, 100}, {127, 127}, {130, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.byte));
    EXPECT_EQ(v.mapLevel(c.byte, offset, scale), c.drive);
  }
  // The mono level of setColor level 1 gives 30 %: 38.
  ASSERT_TRUE(v.setColor(0, 1, 1));
  EXPECT_EQ(v.mapLevel(v.raw(0), offset, scale), 38);
  // Raw values are limited to the maximum.
  Unsent<V1Impl> low(100);
  EXPECT_EQ(low.mapLevel(120, 0, 1), 100);
  EXPECT_EQ(low.mapLevel(99, 0, 1), 99);
}

TEST(LEDsV1Test, BrightnessFromRaw) {
  struct Case {
    std::uint8_t maxRaw, full, dim;
    std::uint32_t brightness, dimming;
  };
  // Brightness is (full / max - 0.1) × 111.11 and dimming is dim / full × 250, both rounded. For
  // 25 and 10: (0.1969 - 0.1) × 111.11 = 10.8, so 11, and 0.4 × 250 = 100. For 64 and 16: 0.25 ×
  // 250 = 62.5, which rounds up to 63.
  const Case cases[] = {
      {127, 127, 0, 100, 0},
      // Mended: brightness and dimming are limited to 0 to 100 (a small
      // full level gave a dimming far above 100, one below a tenth of the
      // maximum a negative brightness).
      {127, 127, 127, 100, 100},
      {127, 25, 10, 11, 100},
      {127, 25, 11, 11, 100},
      {127, 26, 10, 12, 96},
      {127, 12, 0, 0, 0},
      {127, 14, 0, 1, 0},
      {127, 1, 1, 0, 100},
      {127, 64, 16, lroundf((64.0f / 127.0f - 0.1f) * 111.111115f), 63},
      {100, 100, 10, 100, 25},
      {100, 55, 11, 50, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.full) << "/" << int(c.dim) << " max " << int(c.maxRaw));
    Unsent<V1Impl> v(c.maxRaw);
    v.setBrightnessFromRaw(c.full, c.dim);
    EXPECT_EQ(v.brightness(), c.brightness);
    EXPECT_EQ(v.dimming(), c.dimming);
  }
  // The factors of a changed brightness and dimming.
  Unsent<V1Impl> v;
  v.setBrightnessFromRaw(64, 16);
  float offset = 0, scale = 0;
  v.brightnessFactors(offset, scale);
  // Brightness 45 and dimming 63 give a = 0.505 and d = 0.252. The lowest level then lands on the
  // offset 16.2 and 100 % on 127 × 0.505 = 64.1, so the factors lead back to the raw pair 64 and
  // 16 that was set.
  const float a = float(v.brightness()) * 0.009f + 0.1f, d = float(v.dimming()) * 0.004f;
  EXPECT_EQ(offset, 127.0f * a * d);
  EXPECT_EQ(scale, (1.0f - d) * a * 127.0f * 0.01f);
  EXPECT_EQ(v.mapLevel(228, offset, scale), lroundf(100.0f * scale + offset));
}

// Mended: a zero divisor leaves brightness and dimming as they were.
TEST(LEDsV1Test, BrightnessFromRawRefusesZeroDivisors) {
  Unsent<V1Impl> v;
  // These levels give 76 and 50, unlike the defaults 100 and 0, so a refused call that reset the
  // part would show up.
  v.setBrightnessFromRaw(100, 20);
  const std::uint32_t b = v.brightness(), d = v.dimming();
  v.setBrightnessFromRaw(0, 20);
  EXPECT_EQ(v.brightness(), b);
  EXPECT_EQ(v.dimming(), d);
  // The clamped variant returns the dimming now in force, which after a refusal is the old one.
  EXPECT_EQ(v.setBrightnessFromRawClamped(0, 20, 1.0f), d);
  EXPECT_EQ(v.setBrightnessFromRawClamped(100, 20, 0.0f), d);
  EXPECT_EQ(v.setBrightnessFromRawClamped(100, 20, std::nanf("")), d);
  EXPECT_EQ(v.brightness(), b);
  EXPECT_EQ(v.dimming(), d);
  Unsent<V1Impl> zeroMax(0);
  zeroMax.setBrightnessFromRaw(100, 20);
  EXPECT_EQ(zeroMax.setBrightnessFromRawClamped(100, 20, 1.0f), 0u);
  EXPECT_EQ(zeroMax.brightness(), 100u);
  EXPECT_EQ(zeroMax.dimming(), 0u);
}

TEST(LEDsV1Test, ClampedBrightness) {
  struct Case {
    std::uint8_t full, dim;
    float factor;
    std::uint32_t brightness, dimming;
  };
  // Here brightness is full / 127 × 100, held to 50 to 100, and dimming is dim / full / factor ×
  // 100, held to 25 to 50. For 100, 30 and factor 2: 78.7 rounds to 79, and 0.3 / 2 = 0.15 is
  // raised to 25.
  const Case cases[] = {
      {127, 40, 1.0f, 100, 31},   // 40 / 127 = 0.315
      {127, 0, 1.0f, 100, 25},    // dimming at least 25
      {127, 127, 1.0f, 100, 50},  // at most 50
      {50, 20, 1.0f, 50, 40},     // brightness at least 50
      {64, 20, 0.5f, 50, 50},     // 20 / 64 / 0.5 = 0.625 → 50
      {100, 30, 2.0f, 79, 25},    // 0.15 → 25
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.full) << "/" << int(c.dim) << " factor " << c.factor);
    Unsent<V1Impl> v;
    EXPECT_EQ(v.setBrightnessFromRawClamped(c.full, c.dim, c.factor), c.dimming);
    EXPECT_EQ(v.brightness(), c.brightness);
    EXPECT_EQ(v.dimming(), c.dimming);
  }
  Unsent<V1Impl> v;
  v.setBrightnessFromRawClamped(64, 20, 1.0f);
  float offset = 0, scale = 0;
  EXPECT_EQ(v.brightnessFactorsClamped(offset, scale, 0.8f), 127);
  // 64 and 20 were stored as 50 and 31, so x is 0.8 × 0.31 = 0.248: the factor is applied after
  // the dimming has been clamped and may bring it below 0.25.
  const float b = std::clamp(float(v.brightness()) * 0.01f, 0.5f, 1.0f);
  const float x = 0.8f * std::clamp(float(v.dimming()) * 0.01f, 0.25f, 0.5f);
  EXPECT_EQ(offset, 127.0f * b * x);
  EXPECT_EQ(scale, 127.0f * b * (1.0f - x) * 0.01f);
  // Brightness and dimming outside the clamps.
  Unsent<V1Impl> bright;
  // setBrightnessFromRaw has wider limits and can store a dimming of 0; brightnessFactorsClamped
  // clamps again on its own and uses 0.25, giving offset 31.75 and scale 0.9525.
  bright.setBrightnessFromRaw(127, 0);  // 100, dimming 0
  bright.brightnessFactorsClamped(offset, scale, 1.0f);
  EXPECT_EQ(offset, 127.0f * 1.0f * 0.25f);
  EXPECT_EQ(scale, 127.0f * 1.0f * 0.75f * 0.01f);
}

// ---- Helpers

TEST(LEDColourHelpersTest, ToDrive) {
  struct Case {
    float x;
    std::uint8_t drive;
  };
  // x × 128 is rounded and cut at 127: 0.1 gives 12.8, so 13, 1/256 gives 0.5, so 1, and 0.999
  // gives 127.9, which would round to 128 and stays at 127. NaN and negative values give 0.
  const Case cases[] = {
      {0.5f, 64},         {0.999f, 127}, {1.0f, 127},     {7.0f, 127},  {0.0f, 0},    {-0.0f, 0},        {-1.0f, 0},
      {std::nanf(""), 0}, {0.1f, 13},    {1.0f / 256, 1}, {0.99f, 127}, {0.98f, 125}, {0.9921875f, 127},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(toDrive(c.x), c.drive);
  }
}

TEST(LEDColourHelpersTest, LevelFractionAtEveryRangeBoundary) {
  struct Case {
    std::uint8_t byte;
    float fraction;
  };
  // Up to 96 the byte counts in 128ths, reaching 0.75. From 97 to 126 each step adds 1/124 to
  // 0.75, so 126 gives 30 / 124 + 0.75 = 0.992, and 127 is exactly 1. Percentage bytes are capped
  // at 100 %.
  const Case cases[] = {
      {0, 0.0f},
      {1, 1.0f / 128},
      {96, 96.0f / 128},
      {97, 1.0f / 124.0f + 0.75f},
      {126, 30.0f / 124.0f + 0.75f},
      {127, 1.0f},
      {128, 0.0f},
      {129, 0.01f},
      {228, 100 * 0.01f},
      {229, 100 * 0.01f},
      {255, 100 * 0.01f},
      {178, 50 * 0.01f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.byte));
    // The bits are compared because float equality would accept -0 for 0.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(levelFraction(c.byte)), std::bit_cast<std::uint32_t>(c.fraction));
  }
}

TEST(LEDColourHelpersTest, HueFractionAtEveryRangeBoundary) {
  struct Case {
    std::uint8_t byte;
    float k;  // the range's factor
    float value;
  };
  // These two divide in double and round once to float; 1.0f / 128.4f would round the divisor
  // first and can differ in the last bit.
  const float k128_4 = float(1.0 / 128.4), k99_6 = float(1.0 / 99.6);
  // Each range but the last of a scale ends on a sixth of the circle: 21 / 126 = 1/6, 43 / 129 =
  // 1/3, 64 / 128 = 1/2, 85 / 127.5 = 2/3 and 107 / 128.4 = 5/6. The percentages do the same with
  // 17 / 102, 33 / 99, 50 / 100 and 67 / 100.5.
  const Case cases[] = {
      {0, 1.0f / 126, 0},
      {21, 1.0f / 126, 21},
      {22, 1.0f / 129, 22},
      {43, 1.0f / 129, 43},
      {44, 1.0f / 128, 44},
      {64, 1.0f / 128, 64},
      {65, 1.0f / 127.5f, 65},
      {85, 1.0f / 127.5f, 85},
      {86, k128_4, 86},
      {107, k128_4, 107},
      {108, 1.0f / 128, 108},
      {127, 1.0f / 128, 127},
      // Percentages.
      {128 + 0, 1.0f / 102, 0},
      {128 + 17, 1.0f / 102, 17},
      {128 + 18, 1.0f / 99, 18},
      {128 + 33, 1.0f / 99, 33},
      {128 + 34, 0.01f, 34},
      {128 + 50, 0.01f, 50},
      {128 + 51, 1.0f / 100.5f, 51},
      {128 + 67, 1.0f / 100.5f, 67},
      {128 + 68, k99_6, 68},
      {228, k99_6, 100},
      {229, k99_6, 100},
      {255, k99_6, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.byte));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(hueFraction(c.byte)), std::bit_cast<std::uint32_t>(c.value * c.k));
  }
  // The ranges meet without a fall: the hue grows along both scales.
  for (int b = 1; b < 128; ++b) EXPECT_GE(hueFraction(std::uint8_t(b)), hueFraction(std::uint8_t(b - 1))) << b;
  // The two scales are walked apart, since byte 128 starts the percentages at 0 and the hue falls
  // there from 127 / 128.
  for (int b = 129; b <= 228; ++b) EXPECT_GE(hueFraction(std::uint8_t(b)), hueFraction(std::uint8_t(b - 1))) << b;
}

TEST(LEDColourHelpersTest, LevelCurves) {
  struct Case {
    std::uint8_t curve;
    float at0, atHalf, at1;
  };
  // a = 0.5 at the half: 1 - (c/4 + 1 - c)/2 and (c/4 + 1 - c)/2.
  const Case cases[] = {
      {0, 0.0f, 1.0f - (0.9f * 0.25f + 0.1f) * 0.5f, 1.0f},
      {1, 0.0f, 1.0f - (0.6f * 0.25f + 0.4f) * 0.5f, 1.0f},
      {2, 0.0f, 1.0f - (0.3f * 0.25f + 0.7f) * 0.5f, 1.0f},
      {3, 0.0f, 0.5f, 1.0f},
      {4, 0.0f, (0.3f * 0.25f + 0.7f) * 0.5f, 1.0f},
      {5, 0.0f, (0.6f * 0.25f + 0.4f) * 0.5f, 1.0f},
      {6, 0.0f, (0.9f * 0.25f + 0.1f) * 0.5f, 1.0f},
      {7, 1.0f, 1.0f, 1.0f},
      {8, 0.0f, 0.5f, 1.0f},
      {255, 0.0f, 0.5f, 1.0f},
  };
  // At 0.5 curve 0 gives 1 - 0.1625 = 0.8375 and curve 6 the mirror value 0.1625; curves 1 and 5,
  // and 2 and 4, pair up in the same way. Curve 7 is 1 throughout, and the numbers 8 and 255 fall
  // back to the straight line.
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.curve));
    EXPECT_NEAR(levelCurve(0.0f, c.curve), c.at0, 1e-6);
    EXPECT_FLOAT_EQ(levelCurve(0.5f, c.curve), c.atHalf);
    EXPECT_NEAR(levelCurve(1.0f, c.curve), c.at1, 1e-6);
    // Clamped input.
    EXPECT_NEAR(levelCurve(-3.0f, c.curve), c.at0, 1e-6);
    EXPECT_NEAR(levelCurve(3.0f, c.curve), c.at1, 1e-6);
    EXPECT_NEAR(levelCurve(std::nanf(""), c.curve), c.at0, 1e-6);
  }
  // Fast curves lie above the line, slow ones below.
  EXPECT_GT(levelCurve(0.5f, 0), levelCurve(0.5f, 1));
  EXPECT_GT(levelCurve(0.5f, 1), levelCurve(0.5f, 2));
  EXPECT_GT(levelCurve(0.5f, 2), 0.5f);
  EXPECT_LT(levelCurve(0.5f, 4), 0.5f);
  EXPECT_LT(levelCurve(0.5f, 6), levelCurve(0.5f, 5));
}

TEST(LEDColourHelpersTest, NamesBothWays) {
  const char* names[] = {"Red",     "Orange",  "Light Orange", "Warm Yellow", "Yellow", "Lime",   "Green",
                         "Mint",    "Cyan",    "Turquoise",    "Blue",        "Plum",   "Violet", "Purple",
                         "Magenta", "Fuchsia", "Black",        "Grey",        "White"};
  for (int i = 0; i < 19; ++i) {
    EXPECT_EQ(colorName(i), names[i]);
    EXPECT_EQ(colorFromName(names[i]), i);
  }
  EXPECT_EQ(colorName(-1), "<Undefined>");
  EXPECT_EQ(colorName(19), "<Undefined>");
  // An unknown name gives 0, which is also the index of Red, so the result alone cannot tell the
  // two apart.
  EXPECT_EQ(colorFromName("red"), 0) << "case-sensitive: unknown";
  EXPECT_EQ(colorFromName("Pink"), 0);
  EXPECT_EQ(colorFromName(""), 0);
  EXPECT_EQ(colorFromName("White "), 0);
  EXPECT_EQ(colorFromName("<Undefined>"), 0);
  // The palette's entries match their names' hues: black is entry 16.
  EXPECT_EQ(baseLEDPalette[std::size_t(colorFromName("Black"))].bright, 0xFF000000u);
  // Names and palette share an index from 0, while setColor counts colours from 1; white is entry
  // 18 here and colour 19 there.
  EXPECT_EQ(baseLEDPalette[std::size_t(colorFromName("White"))].reference, 0xFFFFFFFFu);
}

// setHSV against the picture library's conversion and toDrive, by bit
// pattern of every intermediate.
TEST(LEDsV1Test, HSVThroughTheColourConversion) {
  // The samples sit on both sides of the range boundaries in hueFraction and levelFraction, where
  // a wrong comparison would pick the neighbouring factor.
  const std::uint8_t samples[] = {0,   1,   21,  22,  43,  44,  64,  65,  85,  86,  96,  97,  107, 108,
                                  126, 127, 128, 145, 146, 161, 162, 178, 179, 195, 196, 228, 229, 255};
  for (std::uint8_t h : samples) {
    for (std::uint8_t s : {std::uint8_t(0), std::uint8_t(64), std::uint8_t(127), std::uint8_t(178)}) {
      for (std::uint8_t val : {std::uint8_t(0), std::uint8_t(100), std::uint8_t(127), std::uint8_t(255)}) {
        SCOPED_TRACE(testing::Message() << int(h) << " " << int(s) << " " << int(val));
        float r = 0, g = 0, b = 0;
        UIA::hsvToRgb(hueFraction(h), levelFraction(s), levelFraction(val), r, g, b);
        V1 v;
        // setHSV finds the LED's triple from its description, here bytes 12 to 14, while
        // setHSVChannels takes three separate indices and writes them without regard to the
        // description, even the undescribed 31.
        v.setHSV(12, h, s, val);
        EXPECT_EQ(bytesOf(v)[12], toDrive(r));
        EXPECT_EQ(bytesOf(v)[13], toDrive(g));
        EXPECT_EQ(bytesOf(v)[14], toDrive(b));
        V1 w;
        w.setHSVChannels(0, 3, 31, h, s, val);
        EXPECT_EQ(w.raw(0), toDrive(r));
        EXPECT_EQ(w.raw(3), toDrive(g));
        EXPECT_EQ(w.raw(31), toDrive(b));
      }
    }
  }
  V1 v;
  EXPECT_TRUE(v.setHSV(13, 0, 127, 127)) << "red from the LED's second byte";
  EXPECT_EQ(bytesOf(v)[12], 127);
  EXPECT_EQ(bytesOf(v)[13], 0);
  EXPECT_FALSE(v.setHSV(12, 0, 127, 127)) << "unchanged";
  EXPECT_FALSE(v.setHSV(0, 0, 127, 127)) << "a mono LED";
  EXPECT_FALSE(v.setHSVChannels(0, 1, 2, 0, 0, 0)) << "all zero already";
}

// ---- The service-side flush

// The V1 model with the service flush, sending every byte.
using V1Client = Interfaces::LEDsImplClient<V1Impl, 32>;

// Runs a client against a simulated hardware service. connect opens the session, claim sends the
// service's notification and waits until the listener has been called, and flushes reads back what
// the service received. Protocol violations noticed by the service become test failures at the
// end, also in tests that never look for them.
class LEDsFlushTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.start()); }
  void TearDown() override {
    c_.disconnect();
    sim_.stop();
    for (const auto& v : sim_.violations()) ADD_FAILURE() << "service saw: " << v;
  }
  void connect(Controller& c) { ASSERT_TRUE(c.connect("LED test", 0x20, 0, &spy_)); }
  void claim(std::size_t calls = 1) {
    ASSERT_EQ(sim_.notify(1, Wire("CN").word(kTrue).bytes), platform::IpcResult::ok);
    ASSERT_TRUE(spy_.waitFor(calls));
  }
  std::string requestPort() const { return sim_.session_base(1) + "Request"; }

  // The 'lu' records the service received since the last call, up to a
  // marker request sent behind them.
  std::vector<SimRecord> flushes(Controller& c) {
    // The marker is a new number on every call, so an earlier marker record cannot satisfy the
    // wait.
    const std::uint32_t marker = ++markers_;
    Message mark(24);
    initRequest(mark, MessageCode::ksV, {marker});
    // Called with its class name, this bypasses a test's override of send, so the marker does not
    // set off that override's side effects.
    EXPECT_TRUE(c.Controller::send(mark));
    auto marked = [&](const SimHardwareService& s) {
      auto r = s.records_on(requestPort());
      return !r.empty() && r.back().letters() == sim_code("ksV") && r.back().word(16) == marker;
    };
    EXPECT_TRUE(sim_.wait_until(marked));
    std::vector<SimRecord> out;
    const auto all = sim_.records_on(requestPort());
    for (std::size_t i = seen_; i < all.size(); ++i)
      if (all[i].letters() == sim_code("lu")) out.push_back(all[i]);
    seen_ = all.size();
    return out;
  }
  static Bytes luWire(const Bytes& leds) {
    Wire w("lu");
    w.word(std::uint32_t(leds.size()));
    w.bytes.insert(w.bytes.end(), leds.begin(), leds.end());
    return w.bytes;
  }

  std::uint32_t markers_ = 0;
  std::size_t seen_ = 0;
  // Members are destroyed in reverse order, so the client goes first, then the listener it was
  // given, then the service, and the directory last.
  platform::testing::ScopedIpcDir dir_;
  SimHardwareService sim_;
  SpyListener spy_;
  V1Client c_;
};

TEST_F(LEDsFlushTest, GateOfConnectionFlagsAndDirt) {
  // Not connected: nothing, the part stays dirty.
  c_.flush(true);
  EXPECT_TRUE(c_.isDirty());
  connect(c_);
  // Neither the claim nor the 'Ist' flag.
  c_.flush(true);
  c_.flush(false);
  EXPECT_TRUE(flushes(c_).empty());
  EXPECT_TRUE(c_.isDirty()) << "nothing dropped";
  // Claim only: the dirty part goes out without force.
  claim();
  ASSERT_TRUE(c_.deviceAvailable());
  ASSERT_FALSE(c_.istFlag());
  c_.flush(false);
  auto sent = flushes(c_);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].wire, luWire(Bytes(32, 0)));
  EXPECT_EQ(sent[0].word(16), 32u) << "count";
  EXPECT_EQ(sent[0].version(), 3);
  EXPECT_FALSE(c_.isDirty());
  // Clean without force: nothing; forced: every byte.
  c_.flush(false);
  EXPECT_TRUE(flushes(c_).empty());
  c_.setColor(6, 5, 3);
  c_.setColor(0, 1, 1);
  Bytes expected(32, 0);
  expected[6] = 0x7F;
  expected[7] = 0x7F;
  expected[0] = 158;
  // Three calls, two messages: the first sends and cleans, the second finds nothing changed, and
  // the third is forced and repeats the same bytes.
  c_.flush(false);
  c_.flush(false);
  c_.flush(true);
  sent = flushes(c_);
  ASSERT_EQ(sent.size(), 2u) << "dirty once, then forced";
  EXPECT_EQ(sent[0].wire, luWire(expected));
  EXPECT_EQ(sent[1].wire, luWire(expected));
}

TEST_F(LEDsFlushTest, IstFlagAloneOpensTheGate) {
  connect(c_);
  ASSERT_TRUE(c_.setIstFlag(true));
  ASSERT_FALSE(c_.deviceAvailable());
  c_.setRaw(31, 9);
  c_.flush(false);
  auto sent = flushes(c_);
  ASSERT_EQ(sent.size(), 1u);
  Bytes expected(32, 0);
  expected[31] = 9;
  EXPECT_EQ(sent[0].wire, luWire(expected));
  ASSERT_TRUE(c_.setIstFlag(false));
  // Forcing overrides only the dirty check: with neither the claim nor the flag, nothing goes out.
  c_.flush(true);
  EXPECT_TRUE(flushes(c_).empty());
}

// A change made while a flush is being built goes out with the next flush.
TEST_F(LEDsFlushTest, ChangeDuringAFlushGoesOutNext) {
  struct Racing : V1Client {
    bool send(Message& m, std::size_t* replyBytes = nullptr) override {
      // By the time send runs, the message has been filled and the dirty flag cleared, so this
      // write misses the message but marks the part dirty again. Were the flag cleared after
      // sending, the change would stay unsent until another one came.
      if (MessageCode::letters(m.code()) == MessageCode::letters(MessageCode::lu) && !changed) {
        changed = true;
        setRaw(2, 0x55);
      }
      return V1Client::send(m, replyBytes);
    }
    bool changed = false;
  } r;
  connect(r);
  claim();
  r.flush(false);
  EXPECT_TRUE(r.isDirty()) << "the change after the flag was cleared";
  r.flush(false);
  r.flush(false);
  const auto sent = flushes(r);
  // The fixture disconnects only c_, so a client local to the test disconnects itself before it is
  // destroyed, while the service is still running.
  r.disconnect();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].wire, luWire(Bytes(32, 0)));
  Bytes next(32, 0);
  next[2] = 0x55;
  EXPECT_EQ(sent[1].wire, luWire(next));
}

// The count that travels is the client's N: fewer bytes than the part holds
// send the first N.
TEST_F(LEDsFlushTest, FewerBytesThanThePartSendTheFirst) {
  Interfaces::LEDsImplClient<PlainImpl, 5> fewer;
  connect(fewer);
  claim();
  fewer.setRaw(4, 1);
  // Index 5 exists in the part of 8 bytes but lies past the client's 5, so the 2 stored here must
  // not appear in the message.
  fewer.setRaw(5, 2);
  fewer.flush(false);
  const auto sent = flushes(fewer);
  fewer.disconnect();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].wire, luWire({0x7C, 0x7C, 0x7C, 0x7C, 1}));
  EXPECT_EQ(sent[0].word(16), 5u) << "count";
}

// Mended: more bytes than the part holds send nothing (the flush never reads
// past the part).
TEST_F(LEDsFlushTest, MoreBytesThanThePartSendNothing) {
  Interfaces::LEDsImplClient<PlainImpl, 9> more;
  connect(more);
  claim();
  ASSERT_TRUE(more.deviceAvailable());
  // Even a forced flush is refused, and the flag is left set, so the refusal does not pass for a
  // completed send.
  more.flush(true);
  more.flush(false);
  const auto sent = flushes(more);
  more.disconnect();
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(more.isDirty());
}

}  // namespace
}  // namespace YQ::Ember2
