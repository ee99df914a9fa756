// The LED maps of every model: descriptions, lookups and group walks, checked
// by their properties, by the entry counts of every (model, kind), through
// the free functions and through both flavours of each model's classes.
#include "yq/ember2/models/LEDMaps.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "yq/ember2/models/AudioDuctorV5.hpp"
#include "yq/ember2/models/EvalBoards.hpp"
#include "yq/ember2/models/Fretline.hpp"
#include "yq/ember2/models/Ostra.hpp"
#include "yq/ember2/models/Pulsa.hpp"
#include "yq/ember2/models/Tessel.hpp"
#include "yq/ember2/models/Veltra.hpp"

namespace YQ::Ember2 {
namespace {

using Interfaces::LEDDescription;
namespace K = LEDControlKind;
namespace T = Interfaces::LEDType;
namespace G = Interfaces::LEDGroupKind;

using DescribeFn = bool (*)(LEDDescription&);
using LookupFn = bool (*)(std::uint8_t, std::uint32_t, LEDDescription&);

// An object of a model class, held through its LED store.
struct Object {
  // The factories hand objects out as Object pointers, so deleting through the base must reach the
  // model object that ObjectOf owns.
  virtual ~Object() = default;
  virtual Interfaces::LEDs& leds() = 0;
};

// Wraps either flavour of a model, the service client or the direct device, so that the tests can
// treat both alike through leds().
template <class C>
struct ObjectOf : Object {
  // A Device is built with an empty listener and a Controller with no arguments. The choice has to
  // be made at compile time, since the call with a listener would not compile for a class without
  // such a constructor.
  std::unique_ptr<C> object = [] {
    if constexpr (std::is_constructible_v<C, DeviceEventListener>) {
      return std::make_unique<C>(DeviceEventListener{});
    } else {
      return std::make_unique<C>();
    }
  }();
  // The cast goes by way of the class's own Store type, so the interface returned is the one of
  // the LED store the model class names.
  Interfaces::LEDs& leds() override { return *static_cast<typename C::Store*>(object.get()); }
};

using Factory = std::function<std::unique_ptr<Object>()>;
// Returns a factory instead of an object: building the table of models then creates no controller,
// and each test gets a new one with an untouched store.
template <class C>
Factory make() {
  return [] { return std::make_unique<ObjectOf<C>>(); };
}

// EntriesPerKindMatchTheCountTable reads it as a count of 0.
constexpr int X = -1;  // the kind gives false on the model

// Kinds in the order of the count table: Button, Analog, Encoder, Pad,
// Jogwheel, Touchstrip, Key.
constexpr std::array<std::uint8_t, 7> kTableKinds = {K::Button,   K::Analog,     K::Encoder, K::Pad,
                                                     K::Jogwheel, K::Touchstrip, K::Key};

// One model's row in the table: its map as free functions, the counts expected of it, and the
// factories of its classes. The tests run the same checks over the rows and single out by name the
// models that differ.
struct Model {
  std::string name;
  const Models::ModelTraits* traits;
  // The map's own LED count, which must agree with the number of LEDs in the traits.
  std::uint32_t count;
  DescribeFn describe;  // null: the plain description
  LookupFn lookup;
  // How many control numbers of each kind have an LED, in the order of kTableKinds.
  std::array<int, 7> entries;
  // How many indexes below the count the description refuses because no LED is there.
  std::uint32_t holes;
  // HB6, HB9 and DuctorW9MK2 have a Device alone, so the group walks, which take the first
  // flavour, run on that one for them.
  std::vector<Factory> flavours;  // the service client first
};

// Builds a row from a model's namespace. The name is the namespace as written, which the tests
// compare with texts such as "DuctorG3", so it must be passed bare, without Veltra:: or Ostra::
// before it. The last arguments are the one or two factories.
#define LED_MODEL(ns, describe, entries, holes, ...)                                                    \
  Model {                                                                                               \
#ns, &ns::kTraits, ns::ledMapCount, describe, ns::lookupControlLED, entries, holes, { __VA_ARGS__ } \
  }
// Keeps the seven counts together as one argument of LED_MODEL. Written out as a braced array
// there, their commas would split them into separate arguments.
#define E(...) \
  std::array<int, 7> { __VA_ARGS__ }

// The table is built on the first call and shared by the tests, which only read it. The using
// directives let the rows name the namespaces bare, as LED_MODEL needs.
const std::vector<Model>& models() {
  using namespace Veltra;
  using namespace Ostra;
  static const std::vector<Model> all = {
      LED_MODEL(DuctorR60MK1, DuctorR60MK1::describeLEDIndex, E(66, 4, X, X, X, X, X), 18,
                make<DuctorR60MK1::Controller>()),
      LED_MODEL(DuctorR60MK2, DuctorR60MK2::describeLEDIndex, E(66, 4, X, X, X, X, X), 0,
                make<DuctorR60MK2::Controller>()),
      LED_MODEL(DuctorR60MK3, DuctorR60MK3::describeLEDIndex, E(92, X, X, X, X, X, X), 0,
                make<DuctorR60MK3::Controller>(), make<DuctorR60MK3::Device>()),
      LED_MODEL(DuctorR69, DuctorR69::describeLEDIndex, E(79, X, X, X, X, 2, X), 0, make<DuctorR69::Controller>()),
      LED_MODEL(DuctorR90, DuctorR90::describeLEDIndex, E(100, 4, 2, X, X, 2, X), 1, make<DuctorR90::Controller>()),
      LED_MODEL(DuctorR16MK1, DuctorR16MK1::describeLEDIndex, E(40, 2, X, X, X, X, X), 0,
                make<DuctorR16MK1::Controller>()),
      LED_MODEL(DuctorR16MK2, DuctorR16MK2::describeLEDIndex, E(40, 2, X, X, X, X, X), 0,
                make<DuctorR16MK2::Controller>()),
      LED_MODEL(DuctorR16MK3, DuctorR16MK3::describeLEDIndex, E(48, X, X, X, X, X, X), 0,
                make<DuctorR16MK3::Controller>(), make<DuctorR16MK3::Device>()),
      LED_MODEL(DuctorR19, DuctorR19::describeLEDIndex, E(64, X, X, X, 2, X, X), 0, make<DuctorR19::Controller>(),
                make<DuctorR19::Device>()),
      LED_MODEL(DuctorN6MK1, DuctorN6MK1::describeLEDIndex, E(30, X, X, X, X, X, X), 0,
                make<DuctorN6MK1::Controller>()),
      LED_MODEL(DuctorN6MK2, DuctorN6MK2::describeLEDIndex, E(31, X, X, X, X, 1, X), 0,
                make<DuctorN6MK2::Controller>()),
      LED_MODEL(DuctorN6MK3, DuctorN6MK3::describeLEDIndex, E(34, X, X, X, X, X, X), 0, make<DuctorN6MK3::Controller>(),
                make<DuctorN6MK3::Device>()),
      LED_MODEL(DuctorW9, DuctorW9::describeLEDIndex, E(5, 2, X, X, X, X, X), 0, make<DuctorW9::Controller>()),
      LED_MODEL(DuctorW9MK2, DuctorW9MK2::describeLEDIndex, E(14, X, X, X, X, X, X), 0, make<DuctorW9MK2::Device>()),
      LED_MODEL(DuctorW6, DuctorW6::describeLEDIndex, E(35, X, X, X, X, X, X), 0, make<DuctorW6::Controller>()),
      LED_MODEL(DuctorL5, DuctorL5::describeLEDIndex, E(42, X, 1, X, X, 1, X), 0, make<DuctorL5::Controller>()),
      LED_MODEL(DuctorG3, DuctorG3::describeLEDIndex, E(28, X, X, X, X, X, X), 0, make<DuctorG3::Controller>()),
      LED_MODEL(HB6, HB6::describeLEDIndex, E(74, X, X, X, X, X, X), 0, make<HB6::Device>()),
      LED_MODEL(HB9, HB9::describeLEDIndex, E(86, X, X, X, X, X, X), 0, make<HB9::Device>()),
      LED_MODEL(DuctorU, DuctorU::describeLEDIndex, E(21, X, X, X, X, X, X), 0, make<DuctorU::Controller>(),
                make<DuctorU::Device>()),
      LED_MODEL(DuctorHV, DuctorHV::describeLEDIndex, E(21, X, X, X, X, X, X), 0, make<DuctorHV::Controller>(),
                make<DuctorHV::Device>()),
      LED_MODEL(DuctorTQ5, DuctorTQ5::describeLEDIndex, E(23, X, X, X, X, X, 88), 0, make<DuctorTQ5::Controller>(),
                make<DuctorTQ5::Device>()),
      LED_MODEL(DuctorTQ6, DuctorTQ6::describeLEDIndex, E(40, X, 1, X, X, 1, 88), 0, make<DuctorTQ6::Controller>(),
                make<DuctorTQ6::Device>()),
      LED_MODEL(PulsaJam, PulsaJam::describeLEDIndex, E(115, X, X, X, X, 8, X), 0, make<PulsaJam::Controller>(),
                make<PulsaJam::Device>()),
      LED_MODEL(PulsaMK1, nullptr, E(42, X, X, 16, X, X, X), 0, make<PulsaMK1::Controller>()),
      LED_MODEL(PulsaMK2, PulsaMK2::describeLEDIndex, E(48, X, X, 16, X, X, X), 0, make<PulsaMK2::Controller>()),
      LED_MODEL(PulsaMK3, PulsaMK3::describeLEDIndex, E(62, X, 1, 16, X, 1, X), 0, make<PulsaMK3::Controller>(),
                make<PulsaMK3::Device>()),
      LED_MODEL(PulsaPlus, PulsaPlus::describeLEDIndex, E(62, X, 1, 16, X, 1, X), 0, make<PulsaPlus::Controller>(),
                make<PulsaPlus::Device>()),
      LED_MODEL(PulsaMintaMK1, PulsaMintaMK1::describeLEDIndex, E(28, X, X, 16, X, X, X), 0,
                make<PulsaMintaMK1::Controller>()),
      LED_MODEL(PulsaMintaMK2, PulsaMintaMK2::describeLEDIndex, E(28, X, X, 16, X, X, X), 0,
                make<PulsaMintaMK2::Controller>()),
      LED_MODEL(PulsaMintaMK3, PulsaMintaMK3::describeLEDIndex, E(39, X, X, 16, X, 1, X), 0,
                make<PulsaMintaMK3::Controller>(), make<PulsaMintaMK3::Device>()),
      LED_MODEL(PulsaStudio, PulsaStudio::describeLEDIndex, E(66, X, 1, 16, X, X, X), 1,
                make<PulsaStudio::Controller>()),
      LED_MODEL(SmartFusion2Eval, SmartFusion2Eval::describeLEDIndex, E(4, X, X, 16, X, X, X), 0,
                make<SmartFusion2Eval::Controller>()),
  };
  return all;
}

#undef LED_MODEL
#undef E

// A record no description writes.
LEDDescription sentinel(std::uint32_t index) {
  // The index stays as given because a description reads it as its input. The other fields get a
  // filler byte, so that comparing with a fresh sentinel shows whether a refused call wrote even
  // one field.
  LEDDescription d;
  d.index = index;
  d.type = 0xEE;
  d.component = 0xEE;
  d.groupKind = 0xEE;
  d.groupSize = 0xEE;
  d.position = 0xEE;
  d.groupRows = 0xEE;
  d.row = 0xEE;
  return d;
}

// Answers as the model's description does, and for a model without one, PulsaMK1, gives the plain
// record the base store gives.
bool describe(const Model& m, LEDDescription& d) {
  if (m.describe) return m.describe(d);
  if (d.index >= m.count) return false;
  // Building the record anew from the index sets the other fields to their defaults, so a
  // sentinel's filler does not survive a successful answer.
  d = LEDDescription{d.index};
  return true;
}

std::string where(const Model& m, std::uint32_t index) { return m.name + " LED " + std::to_string(index); }

// ---- Descriptions

TEST(LEDDescriptions, EveryIndexBelowTheCountAnswersButTheHoles) {
  // The tests loop over this table, so a row that dropped out would leave them passing with less
  // checked. The count makes such a loss visible.
  ASSERT_EQ(models().size(), 33u);
  for (const Model& m : models()) {
    if (!m.describe) continue;
    EXPECT_EQ(m.count, m.traits->numLEDs) << m.name;
    std::uint32_t refused = 0;
    // Goes eight indexes past the end to check that the description stops at the count.
    for (std::uint32_t i = 0; i < m.count + 8; ++i) {
      LEDDescription d = sentinel(i);
      const bool ok = m.describe(d);
      if (i >= m.count) {
        EXPECT_FALSE(ok) << where(m, i);
      }
      if (!ok) {
        // Callers may keep using their record after a refusal, so it has to come back unchanged,
        // not half filled.
        EXPECT_EQ(d, sentinel(i)) << where(m, i);
        // Indexes past the end are refused too, but only those below the count are holes. R60MK1
        // has 18, R90 and PulsaStudio one each, and the other models none.
        if (i < m.count) ++refused;
      } else {
        EXPECT_EQ(d.index, i) << where(m, i);
      }
    }
    EXPECT_EQ(refused, m.holes) << m.name;
  }
  // A number of holes alone would also match if the wrong indexes were refused, so these calls pin
  // some of them down by index.
  LEDDescription d = sentinel(308);
  EXPECT_FALSE(Veltra::DuctorR90::describeLEDIndex(d));
  d = sentinel(190);
  EXPECT_FALSE(PulsaStudio::describeLEDIndex(d));
  for (std::uint32_t hole : {8u, 9u, 40u, 43u, 80u, 88u, 96u, 104u, 128u, 134u, 135u, 152u, 176u, 179u}) {
    d = sentinel(hole);
    EXPECT_FALSE(Veltra::DuctorR60MK1::describeLEDIndex(d)) << hole;
  }
}

// Checks the rules between the fields of one record, which the walks rely on to know where a group
// starts and ends.
TEST(LEDDescriptions, GroupFieldsStayWithinTheirGroup) {
  for (const Model& m : models()) {
    if (!m.describe) continue;
    for (std::uint32_t i = 0; i < m.count; ++i) {
      LEDDescription d{i};
      if (!m.describe(d)) continue;
      EXPECT_LE(d.type, T::Indexed) << where(m, i);
      EXPECT_LE(d.groupKind, G::Digits) << where(m, i);
      // Group kind 0 means the LED stands alone, and then the other group fields have to be 0 as
      // well.
      if (d.groupKind == 0) {
        EXPECT_EQ(d.groupSize, 0) << where(m, i);
        EXPECT_EQ(d.position, 0) << where(m, i);
        EXPECT_EQ(d.groupRows, 0) << where(m, i);
        EXPECT_EQ(d.row, 0) << where(m, i);
      } else {
        EXPECT_LT(d.position, d.groupSize) << where(m, i);
        // Rows of 0 mean the group has no second dimension. With rows, the row counts from 0: two
        // rows allow 0 and 1.
        if (d.groupRows == 0)
          EXPECT_EQ(d.row, 0) << where(m, i);
        else
          EXPECT_LT(d.row, d.groupRows) << where(m, i);
      }
      // Only RGB LEDs take more than one byte, so for the other types the component says nothing
      // and stays 0.
      if (d.type != T::RGB) {
        EXPECT_EQ(d.component, 0) << where(m, i);
      }
    }
  }
}

// Finds each triple by its first byte, not by dividing the index by three, because a triple can
// start anywhere: DuctorTQ5's first key is at 25 and DuctorR90's button 88 at 124.
TEST(LEDDescriptions, RGBBytesComeInTriples) {
  for (const Model& m : models()) {
    if (!m.describe) continue;
    const bool brg = m.name == "DuctorG3";
    // The component each byte of a triple holds, in index order. On G3 byte 24 is blue (2), byte
    // 25 red (0) and byte 26 green (1).
    const std::array<std::uint8_t, 3> order =
        brg ? std::array<std::uint8_t, 3>{2, 0, 1} : std::array<std::uint8_t, 3>{0, 1, 2};
    for (std::uint32_t i = 0; i < m.count; ++i) {
      LEDDescription d{i};
      if (!m.describe(d) || d.type != T::RGB) continue;
      // The scan is at the start of a triple here. If a byte were missing or extra before it, the
      // components would be out of step and the test stops.
      ASSERT_EQ(d.component, order[0]) << where(m, i);
      // The three bytes are one LED, so apart from the component they must share their place in
      // the group.
      for (std::uint32_t k = 1; k < 3; ++k) {
        LEDDescription e{i + k};
        ASSERT_TRUE(m.describe(e)) << where(m, i + k);
        EXPECT_EQ(e.type, T::RGB) << where(m, i + k);
        EXPECT_EQ(e.component, order[k]) << where(m, i + k);
        EXPECT_EQ(e.groupKind, d.groupKind) << where(m, i + k);
        EXPECT_EQ(e.position, d.position) << where(m, i + k);
        EXPECT_EQ(e.row, d.row) << where(m, i + k);
      }
      // With the loop's own step this moves on by three, from byte 24 to byte 27.
      i += 2;
    }
  }
}

// Part of the numeric displays: the segment LEDs of the digits of the three
// controllers whose digits are LEDs.
TEST(LEDDescriptions, NumericDisplaySegmentsAreDigits) {
  struct Digits {
    DescribeFn describe;
    std::vector<std::uint32_t> leds;
  };
  // The index lists are spelled out from the digits' bases here and not taken from the maps, so
  // the maps are checked against something independent of them.
  std::vector<Digits> cases(3);
  cases[0].describe = Veltra::DuctorR60MK1::describeLEDIndex;
  for (std::uint32_t base : {48u, 56u, 168u, 160u})
    for (std::uint32_t bit = 0; bit < 8; ++bit) cases[0].leds.push_back(base + bit);
  // Six digits of eight LEDs, 51 to 98.
  cases[1].describe = Veltra::DuctorN6MK2::describeLEDIndex;
  for (std::uint32_t k = 0; k < 6; ++k)
    for (std::uint32_t bit = 0; bit < 8; ++bit) cases[1].leds.push_back(51 + 8 * k + bit);
  // Bit 0, the point, has no LED, so the bits start at 1 and each digit takes seven LEDs: 52 to 93
  // in all.
  cases[2].describe = Veltra::DuctorW6::describeLEDIndex;
  for (std::uint32_t k = 0; k < 6; ++k)
    for (std::uint32_t bit = 1; bit < 8; ++bit) cases[2].leds.push_back(52 + 7 * k + bit - 1);
  for (const Digits& c : cases)
    for (std::uint32_t i : c.leds) {
      LEDDescription d{i};
      ASSERT_TRUE(c.describe(d)) << i;
      EXPECT_EQ(d.groupKind, G::Digits) << i;
      EXPECT_EQ(d.type, T::Mono) << i;
    }
}

// ---- Walks, through the model classes (the store's walks are the models'
// own where they have them, the base rules otherwise).

TEST(LEDGroupWalks, FromEveryFirstLEDAWalkVisitsTheWholeGroup) {
  // Starts at the first LED of each group and steps with nextInGroup until it gives false. The
  // walk must stay within the group and meet each position.
  for (const Model& m : models()) {
    if (!m.describe) continue;
    // The first call picks the factory, the second runs it.
    auto object = m.flavours.front()();
    Interfaces::LEDs& leds = object->leds();
    for (std::uint32_t i = 0; i < m.count; ++i) {
      LEDDescription first{i};
      // The row is not tested, so in a group with rows the first LED of each row starts a walk of
      // its own. Asking for component 0 gives one start per RGB LED instead of three.
      if (!leds.describeLED(first) || first.groupKind == 0 || first.position != 0 || first.component != 0) continue;
      // PulsaStudio's RGB clusters pair with their Mono LED through nextInRange.
      if (m.name == "PulsaStudio" && first.groupKind == G::Cluster) continue;
      std::set<int> positions{0};
      LEDDescription walk = first;
      std::uint32_t visited = 1;
      // The limit ends a walk that runs in a circle, yet lets it go one step too far: for a group
      // of 5 a faulty walk reaches 6 visits and fails the comparison below.
      while (leds.nextInGroup(walk) && visited <= first.groupSize) {
        ++visited;
        // The walk's record may keep fields from before the step, so what is compared is a new
        // description of the index it reached.
        LEDDescription fresh{walk.index};
        ASSERT_TRUE(leds.describeLED(fresh)) << where(m, walk.index);
        EXPECT_EQ(fresh.groupKind, first.groupKind) << where(m, walk.index);
        EXPECT_EQ(fresh.groupSize, first.groupSize) << where(m, walk.index);
        EXPECT_EQ(fresh.type, first.type) << where(m, walk.index);
        // A walk over RGB LEDs must move from red byte to red byte and not on to the green byte
        // beside it.
        EXPECT_EQ(fresh.component, first.component) << where(m, walk.index);
        positions.insert(fresh.position);
      }
      EXPECT_EQ(visited, first.groupSize) << where(m, i);
      // With as many distinct positions as the group's size and the highest one below it, each
      // position was met exactly once: for a size of 5 that is 0 to 4.
      EXPECT_EQ(positions.size(), first.groupSize) << where(m, i);
      EXPECT_EQ(*positions.rbegin(), first.groupSize - 1) << where(m, i);
    }
  }
}

// The second dimension of a walk: nextInRange goes from the first LED of row 0 to the first LED of
// row 1 and on, where nextInGroup stays inside its row.
TEST(LEDGroupWalks, FromARowsFirstLEDTheRangeReachesEveryFurtherRowOnce) {
  for (const Model& m : models()) {
    if (!m.describe) continue;
    auto object = m.flavours.front()();
    Interfaces::LEDs& leds = object->leds();
    for (std::uint32_t i = 0; i < m.count; ++i) {
      LEDDescription first{i};
      if (!leds.describeLED(first) || first.groupRows == 0 || first.position != 0 || first.row != 0) continue;
      // R60MK2's digit rows are the halves of each digit, not digits one
      // after another: its digits are walked by position only.
      if (m.name == "DuctorR60MK2" && first.groupKind == G::Digits) continue;
      // Holds the start as well, so a step that leads back to it counts as a repeat.
      std::set<std::uint32_t> reached{i};
      LEDDescription walk = first;
      std::uint32_t rows = 1;
      // W6's LED 52 is in a group of three rows, so two steps must succeed and the third must
      // fail. As in the walk above, the limit lets a runaway walk go one row too far and then
      // stops it.
      while (leds.nextInRange(walk) && rows <= first.groupRows) {
        ++rows;
        EXPECT_TRUE(reached.insert(walk.index).second) << where(m, walk.index);
        LEDDescription fresh{walk.index};
        ASSERT_TRUE(leds.describeLED(fresh)) << where(m, walk.index);
        EXPECT_EQ(fresh.groupKind, first.groupKind) << where(m, walk.index);
        EXPECT_EQ(fresh.position, 0) << where(m, walk.index);
        // The rows have to come in order: after the first step the count is 2 and the row reached
        // must be 1.
        EXPECT_EQ(fresh.row, rows - 1) << where(m, walk.index);
      }
      EXPECT_EQ(rows, first.groupRows) << where(m, i);
    }
  }
}

TEST(LEDGroupWalks, StudioRowLEDsPairWithTheirMonoPartners) {
  PulsaStudio::Controller studio;
  Interfaces::LEDs& leds = *studio.getLEDs();
  std::set<std::uint32_t> partners;
  // Three stretches of 24 bytes, which are eight RGB LEDs each.
  for (std::uint32_t first : {0u, 62u, 106u})
    for (std::uint32_t i = first; i < first + 24; ++i) {
      LEDDescription d{i};
      ASSERT_TRUE(leds.describeLED(d));
      // The step has to work from any byte of the RGB LED, not only from the red one, and it fills
      // in the partner's type, kind and position.
      ASSERT_TRUE(leds.nextInRange(d)) << i;
      EXPECT_EQ(d.type, T::Mono) << i;
      EXPECT_EQ(d.groupKind, G::Cluster) << i;
      EXPECT_EQ(d.position, 1) << i;
      // One byte per RGB LED is enough to collect the partners. Adding all three would count the
      // same LED again.
      if ((i - first) % 3 == 0) {
        EXPECT_TRUE(partners.insert(d.index).second) << i;
      }
    }
  // Three stretches of eight RGB LEDs, each LED with a Mono partner of its own.
  EXPECT_EQ(partners.size(), 24u);
}

// ---- Lookups

TEST(LEDLookups, EntriesPerKindMatchTheCountTable) {
  for (const Model& m : models()) {
    for (std::size_t k = 0; k < kTableKinds.size(); ++k) {
      int found = 0;
      // Goes well past the 88 keys, the largest number of keys in the table, so an entry at too
      // high a number is counted too.
      for (std::uint32_t n = 0; n <= 300; ++n) {
        // A lookup fills in the index itself, so the index is part of what a refusal must leave
        // alone. That is why the sentinel carries one of its own.
        LEDDescription d = sentinel(7777);
        if (m.lookup(kTableKinds[k], n, d))
          ++found;
        else
          EXPECT_EQ(d, sentinel(7777)) << m.name << " kind " << int(kTableKinds[k]) << " number " << n;
      }
      // The comparison is exact, so a control that gains or loses its LED in a map also needs its
      // count changed in the table.
      EXPECT_EQ(found, m.entries[k] == X ? 0 : m.entries[k]) << m.name << " kind " << int(kTableKinds[k]);
    }
    // Kinds outside kTableKinds, up to the largest value a byte holds, must find nothing on any
    // model.
    for (std::uint32_t kind : {2u, 8u, 9u, 100u, 255u})
      for (std::uint32_t n = 0; n <= 300; ++n) {
        LEDDescription d = sentinel(7777);
        EXPECT_FALSE(m.lookup(std::uint8_t(kind), n, d)) << m.name;
        EXPECT_EQ(d, sentinel(7777));
      }
    LEDDescription d = sentinel(7777);
    // Cut to 16 bits, 0x10000 + 5 would be 5, and 0xFFFFFFFF would be -1 as a signed number. The
    // lookup has to compare the full unsigned number.
    EXPECT_FALSE(m.lookup(K::Key, 0x10000 + 5, d)) << m.name;
    EXPECT_FALSE(m.lookup(K::Button, 0xFFFFFFFF, d)) << m.name;
  }
}

// The configuration count a number of each kind stays below (none for jog
// wheels and keys).
std::uint32_t configCount(const Models::ModelTraits& t, std::uint8_t kind) {
  switch (kind) {
    case K::Button:
      return t.config.numButtons;
    case K::Analog:
      return t.config.numAnalogControls;
    case K::Encoder:
      return t.config.numEncoders;
    case K::Pad:
      return t.config.numPads;
    case K::Touchstrip:
      return t.config.numTouchStrips;
    default:
      // Jog wheels and keys end up here. The numbers tried stop at 300, so the test for being
      // below this count does not limit them.
      return 0xFFFFFFFF;
  }
}

// The answers that are not a group's first LED, as the maps state them.
bool namesAnotherPosition(const Model& m, std::uint8_t kind, std::uint32_t number) {
  // DuctorTQ6's encoder 0 answers with LED 11, which is position 1 in its cluster of four.
  if (m.name == "DuctorTQ6" && kind == K::Encoder) return true;
  // Four buttons share one cluster here: button 2 has position 0 at LED 58, button 5 position 1 at
  // LED 59, button 3 position 2 at LED 60 and button 4 position 3 at LED 61. Button 2 therefore
  // stays under the normal check.
  if ((m.name == "PulsaMK3" || m.name == "PulsaPlus") && kind == K::Button && number >= 3 && number <= 5) return true;
  return false;
}

// Ties the lookups to the descriptions and the configuration: a control that finds an LED must
// exist on the model, and the record it gets must equal the description of that LED.
TEST(LEDLookups, EveryEntryNamesADescribedFirstLEDOnce) {
  for (const Model& m : models()) {
    for (std::uint8_t kind : kTableKinds) {
      // Started anew for each kind, because two kinds may name the same LED: on PulsaMK3 button 2
      // and encoder 0 both give LED 58.
      std::set<std::uint32_t> named;
      for (std::uint32_t n = 0; n <= 300; ++n) {
        LEDDescription d;
        if (!m.lookup(kind, n, d)) continue;
        const std::string at = m.name + " kind " + std::to_string(kind) + " number " + std::to_string(n);
        EXPECT_LT(d.index, m.count) << at;
        EXPECT_LT(n, configCount(*m.traits, kind)) << at;
        LEDDescription fresh{d.index};
        ASSERT_TRUE(describe(m, fresh)) << at;
        // Compares all the fields, so a lookup that fills in its record by itself cannot drift
        // away from the map's description.
        EXPECT_EQ(d, fresh) << at;
        if (!namesAnotherPosition(m, kind, n)) {
          EXPECT_EQ(d.position, 0) << at;
          EXPECT_EQ(d.row, 0) << at;
          // Both conditions belong to the choice: 2 for an RGB LED of G3, whose triples start with
          // blue, and 0 in the other cases.
          EXPECT_EQ(d.component, m.name == "DuctorG3" && d.type == T::RGB ? 2 : 0) << at;
        }
        // Buttons that share an LED on purpose. Both of a pair are kept out of the set: on
        // PulsaMK1 buttons 8 and 11 both give LED 24.
        const bool shared = (m.name == "PulsaMK1" && kind == K::Button && (n == 8 || n == 11)) ||
                            (m.name == "PulsaMK2" && kind == K::Button && (n == 8 || n == 23));
        if (!shared) {
          EXPECT_TRUE(named.insert(d.index).second) << at << " names LED " << d.index << " twice";
        }
        switch (kind) {
          case K::Analog:
            EXPECT_EQ(d.groupKind, G::Row) << at;
            // The lengths of the level rows beside analog controls: R60MK1 has rows of 7, for
            // example, and R90 rows of 11.
            EXPECT_TRUE(d.groupSize == 5 || d.groupSize == 7 || d.groupSize == 11) << at;
            break;
          case K::Jogwheel:
            EXPECT_EQ(d.groupKind, G::Block) << at;
            EXPECT_EQ(d.groupSize, 8) << at;
            break;
          case K::Touchstrip:
            EXPECT_EQ(d.groupKind, G::Row) << at;
            break;
          case K::Key:
            // Only DuctorTQ5 and DuctorTQ6 have keys with LEDs. The first lights them with three
            // bytes per key, the second with one colour number.
            EXPECT_EQ(d.type, m.name == "DuctorTQ5" ? T::RGB : T::Indexed) << at;
            break;
          default:
            break;
        }
      }
    }
  }
}

// ---- Both flavours

TEST(LEDMapFlavours, BothFlavoursAnswerAsTheMap) {
  // The classes reach the map through their store's virtual calls. This compares those answers
  // with the free functions, so a class that lacks an override or uses another model's map is
  // found.
  for (const Model& m : models()) {
    for (const Factory& make : m.flavours) {
      auto object = make();
      Interfaces::LEDs& leds = object->leds();
      for (std::uint32_t i = 0; i < m.count + 8; ++i) {
        // Both records start out alike, so comparing them afterwards also covers refusals, where
        // each has to be left as it was.
        LEDDescription a = sentinel(i), b = sentinel(i);
        const bool okA = leds.describeLED(a);
        // Goes through the helper, not m.describe, since that pointer is null for PulsaMK1.
        const bool okB = describe(m, b);
        EXPECT_EQ(okA, okB) << where(m, i);
        EXPECT_EQ(a, b) << where(m, i);
      }
      // Includes the kinds that no map answers, for which both sides must refuse.
      for (std::uint32_t kind = 0; kind <= 9; ++kind)
        for (std::uint32_t n = 0; n <= 300; ++n) {
          LEDDescription a = sentinel(7777), b = sentinel(7777);
          const bool okA = leds.lookupLED(std::uint8_t(kind), n, a);
          EXPECT_EQ(okA, m.lookup(std::uint8_t(kind), n, b)) << m.name << " " << kind << " " << n;
          EXPECT_EQ(a, b) << m.name << " " << kind << " " << n;
        }
    }
  }
}

TEST(LEDMapFlavours, ModelsWithoutAMapKeepTheBase) {
  std::vector<std::pair<std::string, std::function<std::unique_ptr<Interfaces::LEDs, void (*)(Interfaces::LEDs*)>()>>>
      none;
  // Takes over a new object and keeps it as its LED interface only. The deleter casts back along
  // the same path to the object's own type before deleting it, so it does not depend on the
  // interface's destructor.
  auto hold = [](auto* object) {
    using C = std::remove_pointer_t<decltype(object)>;
    // The deleter captures nothing and so converts to a plain function pointer. That gives objects
    // of unrelated classes one common pointer type, and one vector can own them all.
    return std::unique_ptr<Interfaces::LEDs, void (*)(Interfaces::LEDs*)>(
        static_cast<typename C::Store*>(object),
        [](Interfaces::LEDs* l) { delete static_cast<C*>(static_cast<typename C::Store*>(l)); });
  };
  std::vector<std::unique_ptr<Interfaces::LEDs, void (*)(Interfaces::LEDs*)>> objects;
  objects.push_back(hold(new DisplayEvalBoard::Controller()));
  objects.push_back(hold(new AudioDuctorV5()));
  objects.push_back(hold(new TESSEL::Controller(0x4711)));
  objects.push_back(hold(new Tessel5Ductor()));
  objects.push_back(hold(new Tessel8Ductor()));
  objects.push_back(hold(new Fretline::Controller(0x1234, 5)));
  for (auto& leds : objects) {
    for (std::uint32_t kind = 0; kind <= 9; ++kind)
      for (std::uint32_t n = 0; n <= 300; ++n) {
        LEDDescription d = sentinel(7777);
        EXPECT_FALSE(leds->lookupLED(std::uint8_t(kind), n, d));
        EXPECT_EQ(d, sentinel(7777));
      }
    for (std::uint32_t i = 0; i < leds->numLEDs() + 4; ++i) {
      LEDDescription d = sentinel(i);
      // The base description accepts an index below the number of LEDs and refuses it from there
      // on.
      EXPECT_EQ(leds->describeLED(d), i < leds->numLEDs());
      if (i < leds->numLEDs()) {
        // The base knows nothing about the LED, so only the index is set and the other fields have
        // their default values.
        EXPECT_EQ(d, LEDDescription{i});
      }
    }
  }
}

// The writes of the later LED store ask the model's description.
TEST(LEDMapFlavours, WritesFollowTheDescription) {
  Veltra::DuctorW6::Controller w6;
  Interfaces::LEDsV1& leds = *w6.getLEDsV1();
  // The description says LED 28 is RGB, so a single call writes the three bytes 28 to 30, here as
  // yellow: red and green at 0x7F and blue at 0.
  EXPECT_TRUE(leds.setColor(28, 5, 3));  // an RGB LED: three bytes
  EXPECT_EQ(leds.raw(28), 0x7F);
  EXPECT_EQ(leds.raw(29), 0x7F);
  EXPECT_EQ(leds.raw(30), 0x00);
  EXPECT_FALSE(leds.setColorIndex(0, 3));  // a Mono LED takes no colour number

  Veltra::DuctorN6MK3::Device n6(DeviceEventListener{});
  Interfaces::LEDsV1* v1 = n6.getLEDsV1();
  // The later store is optional on a controller, so the writes are tried only if this model offers
  // it.
  if (v1 != nullptr) {
    // The same call gives both answers on one model, so it is the LED's type that decides and not
    // the model.
    EXPECT_TRUE(v1->setColorIndex(3, 5));  // Indexed
    EXPECT_FALSE(v1->setColorIndex(1, 5));
  }
}

// ---- The stated edge cases

struct Look {
  // A lookup to try, with the answer it must give.
  LookupFn lookup;
  std::uint8_t kind;
  std::uint32_t number;
  bool found;
  LEDDescription expected;  // when found
};

// Takes the fields in the order LEDDescription declares them. With the defaults an LED outside a
// group needs only its index and type, while rec(186, T::Mono, 0, G::Row, 25, 0, 2) is position 0
// in row 0 of a group with 25 positions and two rows.
LEDDescription rec(std::uint32_t index, std::uint8_t type, std::uint8_t component = 0, std::uint8_t kind = 0,
                   std::uint8_t size = 0, std::uint8_t position = 0, std::uint8_t rows = 0, std::uint8_t row = 0) {
  return {index, type, component, kind, size, position, rows, row};
}

TEST(LEDLookups, StatedCases) {
  using namespace Veltra;
  using namespace Ostra;
  // Exact answers at places where a rule could be off by one or turned round. DuctorTQ5's keys lie
  // three bytes apart, so key 87 is 25 + 3 * 87 = 286 and 88 is already refused. PulsaMK1's pads
  // run backwards, from pad 0 at LED 15 to pad 15 at LED 0.
  const std::vector<Look> cases = {
      {DuctorR90::lookupControlLED, K::Button, 24, true, rec(6, T::RGB)},
      {DuctorR90::lookupControlLED, K::Button, 88, true, rec(124, T::RGB)},
      {DuctorR90::lookupControlLED, K::Button, 64, true, rec(149, T::Mono)},
      {DuctorR90::lookupControlLED, K::Button, 111, true, rec(173, T::Mono)},
      {DuctorR90::lookupControlLED, K::Button, 34, true, rec(53, T::Mono, 0, G::Cluster, 2)},
      {DuctorR90::lookupControlLED, K::Button, 98, true, rec(171, T::Mono, 0, G::Cluster, 2)},
      {DuctorR90::lookupControlLED, K::Button, 36, true, rec(52, T::Mono)},
      {DuctorR90::lookupControlLED, K::Button, 144, true, rec(300, T::Mono, 0, G::Cluster, 2)},
      {DuctorR90::lookupControlLED, K::Button, 1, false, {}},
      {DuctorR90::lookupControlLED, K::Button, 112, false, {}},
      {DuctorR90::lookupControlLED, K::Analog, 18, true, rec(236, T::Mono, 0, G::Row, 11)},
      {DuctorR90::lookupControlLED, K::Encoder, 2, true, rec(178, T::Mono, 0, G::Block, 4, 0, 2)},
      {DuctorR90::lookupControlLED, K::Encoder, 1, false, {}},
      {DuctorR90::lookupControlLED, K::Touchstrip, 1, true, rec(186, T::Mono, 0, G::Row, 25, 0, 2)},
      {DuctorTQ5::lookupControlLED, K::Key, 0, true, rec(25, T::RGB)},
      {DuctorTQ5::lookupControlLED, K::Key, 87, true, rec(286, T::RGB)},
      {DuctorTQ5::lookupControlLED, K::Key, 88, false, {}},
      {DuctorTQ5::lookupControlLED, K::Button, 0, false, {}},
      {DuctorTQ5::lookupControlLED, K::Button, 1, true, rec(12, T::Mono)},
      {DuctorTQ6::lookupControlLED, K::Key, 0, true, rec(69, T::Indexed)},
      {DuctorTQ6::lookupControlLED, K::Encoder, 0, true, rec(11, T::Indexed, 0, G::Cluster, 4, 1)},
      {PulsaMK1::lookupControlLED, K::Pad, 0, true, rec(15, T::Mono)},
      {PulsaMK1::lookupControlLED, K::Pad, 15, true, rec(0, T::Mono)},
      {PulsaMK1::lookupControlLED, K::Button, 8, true, rec(24, T::Mono)},
      {PulsaMK1::lookupControlLED, K::Button, 11, true, rec(24, T::Mono)},
      {PulsaMK3::lookupControlLED, K::Button, 2, true, rec(58, T::Indexed, 0, G::Cluster, 4, 0)},
      {PulsaMK3::lookupControlLED, K::Button, 5, true, rec(59, T::Indexed, 0, G::Cluster, 4, 1)},
      {PulsaPlus::lookupControlLED, K::Button, 3, true, rec(60, T::Indexed, 0, G::Cluster, 4, 2)},
      {PulsaPlus::lookupControlLED, K::Button, 4, true, rec(61, T::Indexed, 0, G::Cluster, 4, 3)},
      {PulsaMK3::lookupControlLED, K::Encoder, 0, true, rec(58, T::Indexed, 0, G::Cluster, 4, 0)},
      {DuctorG3::lookupControlLED, K::Button, 0, true, rec(45, T::RGB, 2)},
      {DuctorG3::lookupControlLED, K::Button, 7, true, rec(24, T::RGB, 2)},
      {DuctorN6MK3::lookupControlLED, K::Button, 0, true, rec(0, T::Mono)},
      {DuctorN6MK3::lookupControlLED, K::Button, 1, true, rec(3, T::Indexed)},
      {PulsaJam::lookupControlLED, K::Touchstrip, 7, true, rec(210, T::Indexed, 0, G::Row, 11)},
      {DuctorR69::lookupControlLED, K::Button, 52, true, rec(0, T::RGB)},
      {DuctorR69::lookupControlLED, K::Button, 24, true, rec(36, T::Mono, 0, G::Cluster, 2)},
      {DuctorR69::lookupControlLED, K::Touchstrip, 1, true, rec(158, T::Mono, 0, G::Row, 25, 0, 2)},
      {DuctorR60MK1::lookupControlLED, K::Button, 0, true, rec(22, T::Mono, 0, G::Cluster, 2)},
      {DuctorR60MK1::lookupControlLED, K::Analog, 3, true, rec(105, T::Mono, 0, G::Row, 7)},
      {DuctorR60MK3::lookupControlLED, K::Button, 119, true, rec(41, T::Indexed)},
      {DuctorR60MK3::lookupControlLED, K::Button, 77, true, rec(74, T::Mono)},
      {DuctorL5::lookupControlLED, K::Button, 43, true, rec(0, T::RGB)},
      {DuctorN6MK2::lookupControlLED, K::Touchstrip, 0, true, rec(99, T::Mono, 0, G::Row, 21, 0, 2)},
      {PulsaStudio::lookupControlLED, K::Pad, 0, true, rec(74, T::RGB, 0, G::Cluster, 2)},
  };
  for (const Look& c : cases) {
    LEDDescription d = sentinel(7777);
    const std::string at = "kind " + std::to_string(c.kind) + " number " + std::to_string(c.number);
    // Stops at the first wrong answer, because comparing the record below would then tell nothing
    // new.
    ASSERT_EQ(c.lookup(c.kind, c.number, d), c.found) << at;
    // After a refusal the record must still be the sentinel, index included.
    EXPECT_EQ(d, c.found ? c.expected : sentinel(7777)) << at;
  }
  // No control names N6MK3's LEDs 1 and 2, nor R60MK3's 11 and 34.
  for (std::uint32_t n = 0; n <= 300; ++n) {
    LEDDescription d;
    if (Veltra::DuctorN6MK3::lookupControlLED(K::Button, n, d)) {
      EXPECT_TRUE(d.index != 1 && d.index != 2);
    }
    if (Veltra::DuctorR60MK3::lookupControlLED(K::Button, n, d)) {
      EXPECT_TRUE(d.index != 11 && d.index != 34);
    }
  }
}

TEST(LEDDescriptions, StatedCases) {
  using namespace Veltra;
  struct Case {
    DescribeFn describe;
    LEDDescription expected;
  };
  // The positions follow from the index. On W6, 72 - 52 = 20 is 2 * 7 + 6: third digit, position
  // 6, row 2. LED 73 starts the next digit and its rows begin at 0 again. On N6MK2 the two rows of
  // the strip alternate, so 140 - 99 = 41 is 2 * 20 + 1: position 20, row 1.
  const std::vector<Case> cases = {
      {DuctorW6::describeLEDIndex, rec(28, T::RGB, 0)},
      {DuctorW6::describeLEDIndex, rec(30, T::RGB, 2)},
      {DuctorW6::describeLEDIndex, rec(52, T::Mono, 0, G::Digits, 7, 0, 3, 0)},
      {DuctorW6::describeLEDIndex, rec(72, T::Mono, 0, G::Digits, 7, 6, 3, 2)},
      {DuctorW6::describeLEDIndex, rec(73, T::Mono, 0, G::Digits, 7, 0, 3, 0)},
      {DuctorW6::describeLEDIndex, rec(17, T::Mono, 0, G::Cluster, 2, 0)},
      {DuctorW6::describeLEDIndex, rec(26, T::Mono, 0, G::Cluster, 2, 1)},
      {DuctorW6::describeLEDIndex, rec(101, T::Mono, 0, G::Row, 7, 6)},
      {DuctorW6::describeLEDIndex, rec(102, T::Mono)},
      {DuctorW6::describeLEDIndex, rec(133, T::Mono)},
      {DuctorG3::describeLEDIndex, rec(24, T::RGB, 2)},
      {DuctorG3::describeLEDIndex, rec(25, T::RGB, 0)},
      {DuctorG3::describeLEDIndex, rec(71, T::RGB, 1)},
      {DuctorR69::describeLEDIndex, rec(79, T::Mono, 0, G::Row, 25, 0, 2, 1)},
      {DuctorR69::describeLEDIndex, rec(227, T::Mono, 0, G::Row, 11, 0)},
      {DuctorR69::describeLEDIndex, rec(238, T::Mono, 0, G::Row, 11, 0)},
      {DuctorR60MK1::describeLEDIndex, rec(158, T::Mono, 0, G::Row, 5, 4)},
      {DuctorR60MK1::describeLEDIndex, rec(63, T::Mono, 0, G::Digits, 8, 7, 2, 1)},
      {DuctorR60MK2::describeLEDIndex, rec(144, T::Mono, 0, G::Digits, 8, 4, 2, 1)},
      {DuctorR60MK2::describeLEDIndex, rec(148, T::Mono, 0, G::Digits, 8, 0, 2, 0)},
      {DuctorN6MK2::describeLEDIndex, rec(100, T::Mono, 0, G::Row, 21, 0, 2, 1)},
      {DuctorN6MK2::describeLEDIndex, rec(140, T::Mono, 0, G::Row, 21, 20, 2, 1)},
      {DuctorR16MK1::describeLEDIndex, rec(12, T::Mono, 0, G::Cluster, 2, 1)},
      {DuctorR16MK1::describeLEDIndex, rec(0, T::Mono, 0, G::Row, 5, 4)},
      {PulsaMintaMK1::describeLEDIndex, rec(44, T::Mono, 0, G::Cluster, 2, 0)},
      {PulsaMintaMK1::describeLEDIndex, rec(28, T::Mono, 0, G::Cluster, 2, 1)},
      {PulsaStudio::describeLEDIndex, rec(5, T::RGB, 2, G::Cluster, 2, 0)},
      {PulsaStudio::describeLEDIndex, rec(31, T::Mono, 0, G::Cluster, 2, 1)},
  };
  for (const Case& c : cases) {
    // Only the index is handed in, so the other fields compared below come from the description or
    // are defaults.
    LEDDescription d{c.expected.index};
    ASSERT_TRUE(c.describe(d)) << c.expected.index;
    EXPECT_EQ(d, c.expected) << c.expected.index;
  }
}

TEST(LEDGroupWalks, StatedCases) {
  // R60MK1: 136 .. 139 then 158 with positions 0 to 4, then the end; 140 ends at 159.
  Veltra::DuctorR60MK1::Controller r60;
  Interfaces::LEDs& r60leds = *r60.getLEDs();
  LEDDescription d{136};
  ASSERT_TRUE(r60leds.describeLED(d));
  std::vector<std::pair<std::uint32_t, int>> walk;
  // Records the starting LED before the first step, so the list holds the whole row.
  do walk.emplace_back(d.index, d.position);
  while (r60leds.nextInGroup(d));
  // The fifth LED lies away from the other four. A walk that simply added 1 to the index would go
  // from 139 to 140, the start of the next row checked below.
  EXPECT_EQ(walk, (std::vector<std::pair<std::uint32_t, int>>{{136, 0}, {137, 1}, {138, 2}, {139, 3}, {158, 4}}));
  d = LEDDescription{140};
  ASSERT_TRUE(r60leds.describeLED(d));
  // The step itself does the work. A refused step leaves the record on the last LED reached, which
  // is what is compared afterwards.
  while (r60leds.nextInGroup(d)) {
  }
  EXPECT_EQ(d.index, 159u);
  // Filled in by hand: position 0 in a row of 5 would allow a step, so the refusal has to come
  // from the index.
  d = LEDDescription{192};
  d.groupKind = G::Row;
  d.groupSize = 5;
  EXPECT_FALSE(r60leds.nextInGroup(d));

  // N6MK2: 137 to 139, then the end; 99 to 100 across the rows, 100 no further.
  Veltra::DuctorN6MK2::Controller n6;
  Interfaces::LEDs& n6leds = *n6.getLEDs();
  d = LEDDescription{137};
  ASSERT_TRUE(n6leds.describeLED(d));
  ASSERT_TRUE(n6leds.nextInGroup(d));
  // The two rows alternate, so a step within a row adds 2 to the index: 137 is position 19 and 139
  // is position 20, the last of 21.
  EXPECT_EQ(d.index, 139u);
  EXPECT_FALSE(n6leds.nextInGroup(d));
  d = LEDDescription{99};
  ASSERT_TRUE(n6leds.describeLED(d));
  ASSERT_TRUE(n6leds.nextInRange(d));
  EXPECT_EQ(d.index, 100u);
  EXPECT_EQ(d.row, 0);  // the walk leaves the row as it was
  // The record still says row 0 of two, which would allow another step. The walk has to see from
  // index 100 that it is in the last row already.
  EXPECT_FALSE(n6leds.nextInRange(d));

  // R16MK1 from the index alone.
  Veltra::DuctorR16MK1::Controller r16;
  Interfaces::LEDs& r16leds = *r16.getLEDs();
  for (auto [from, to] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{11, 15}, {19, 36}, {23, 0}}) {
    // The record is not described first. The walk must work out the group from the index and hand
    // back a complete record, not just a new index.
    d = LEDDescription{from};
    ASSERT_TRUE(r16leds.nextInGroup(d)) << from;
    LEDDescription fresh{to};
    ASSERT_TRUE(r16leds.describeLED(fresh));
    EXPECT_EQ(d, fresh) << from;
  }
  // LED 12 is the second of a cluster of two, so there is nowhere to go, and the filler in the
  // record must survive.
  d = sentinel(12);
  EXPECT_FALSE(r16leds.nextInGroup(d));
  EXPECT_EQ(d, sentinel(12));

  // MintaMK1: 44 to 29 at position 1, then the end.
  PulsaMintaMK1::Controller minta;
  Interfaces::LEDs& mintaLeds = *minta.getLEDs();
  d = LEDDescription{44};
  ASSERT_TRUE(mintaLeds.describeLED(d));
  ASSERT_TRUE(mintaLeds.nextInGroup(d));
  // Compares the full record: the step must move the position along with the index.
  EXPECT_EQ(d, rec(29, T::Mono, 0, G::Cluster, 2, 1));
  EXPECT_FALSE(mintaLeds.nextInGroup(d));

  // PulsaStudio: 13 to 28, 85 to 93, 130 by the base rule (no rows: false).
  PulsaStudio::Controller studio;
  Interfaces::LEDs& studioLeds = *studio.getLEDs();
  // 13 is the middle byte of its RGB LED and 85 the last byte of its own, so the pairing is tried
  // here from bytes other than the first.
  for (auto [from, to] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{{13, 28}, {85, 93}}) {
    d = LEDDescription{from};
    ASSERT_TRUE(studioLeds.describeLED(d));
    ASSERT_TRUE(studioLeds.nextInRange(d)) << from;
    EXPECT_EQ(d.index, to);
  }
  d = LEDDescription{130};
  ASSERT_TRUE(studioLeds.describeLED(d));
  LEDDescription before = d;
  EXPECT_FALSE(studioLeds.nextInRange(d));
  EXPECT_EQ(d, before);
  // Goes back to the start of the row and on by one row's length: 130 - 1 + 4 = 133. The real LED
  // 130 has no rows, so the record is made up to reach this rule.
  d = rec(130, T::Mono, 0, G::Row, 4, 1, 2, 0);  // the base rule on a record with rows
  ASSERT_TRUE(studioLeds.nextInRange(d));
  EXPECT_EQ(d.index, 133u);
  EXPECT_EQ(d.row, 1);
}

}  // namespace
}  // namespace YQ::Ember2
