// Level meters: each rule at its boundaries (with and without clip), the
// examples of every model's meters, and the meters' LEDs as rows of the
// model's LED descriptions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "yq/ember2/models/LEDOutput.hpp"
#include "yq/ember2/models/Pulsa.hpp"
#include "yq/ember2/models/Veltra.hpp"

namespace YQ::Ember2 {
namespace {

namespace LEDGroupKind = Interfaces::LEDGroupKind;
using Models::MeterSpec;

// Checks how a level and a clip flag become lit LEDs. A Boundary row gives a level and the
// expected pattern; checkRule() sets the meter and compares what lit() reads back with what
// pattern() builds, both in the order given by meterLEDs(). Two kinds of rule appear: thresholds,
// where an LED lights above its own table value, and bars, where the level is scaled to a number
// of LEDs. Later tests run over meterModels() and compare each model's meters with literal LED
// numbers and with the LED descriptions.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Infinity must act like any level above full scale, and its negative like a level below zero.
constexpr float kInf = std::numeric_limits<float>::infinity();
// The smallest float above zero. It tells the two kinds of rule apart: a threshold of 0 is already
// passed and lights one LED, while a bar rounds it down to none.
constexpr float kTiny = std::numeric_limits<float>::denorm_min();

struct MeterModel {
  std::string name;
  std::function<std::unique_ptr<ControllerBase>()> make;
  // A view of the model's static traits, so it stays valid without the controller.
  std::span<const MeterSpec> meters;
  // The number getNumMeters() returns, which can be smaller than the meter table: R60MK3 reports 4
  // and has 6.
  std::uint32_t reported;
};

// The lambda needs no captures because the class is a template argument; each call makes a new
// controller with its LEDs in their initial state.
template <class C>
MeterModel model(const char* name, std::uint32_t reported) {
  return {name, [] { return std::unique_ptr<ControllerBase>(std::make_unique<C>()); }, C::traits.leds->meters,
          reported};
}

std::vector<MeterModel> meterModels() {
  return {
      model<Veltra::DuctorR60MK1::Controller>("R60MK1", 4), model<Veltra::DuctorR69::Controller>("R69", 8),
      model<Veltra::DuctorR90::Controller>("R90", 8),       model<Veltra::DuctorN6MK2::Controller>("N6MK2", 2),
      model<Veltra::DuctorW9::Controller>("W9", 2),         model<Veltra::DuctorW6::Controller>("W6", 4),
      model<Veltra::DuctorL5::Controller>("L5", 2),         model<Veltra::DuctorR16MK1::Controller>("R16MK1", 2),
      model<Veltra::DuctorR16MK2::Controller>("R16MK2", 2), model<Veltra::DuctorR16MK3::Controller>("R16MK3", 2),
      model<Veltra::DuctorR19::Controller>("R19", 6),       model<Veltra::DuctorR60MK2::Controller>("R60MK2", 4),
      model<Veltra::DuctorR60MK3::Controller>("R60MK3", 4), model<PulsaJam::Controller>("PulsaJam", 2),
      model<PulsaStudio::Controller>("PulsaStudio", 2),
  };
}

// The LEDs a meter drives, in order; the separate top or over LED last.
std::vector<std::uint32_t> meterLEDs(const MeterSpec& m) {
  std::vector<std::uint32_t> out;
  // With a stride of 2 the LEDs of two meters can interleave: N6MK2's first meter uses 99, 101 and
  // so on up to 139.
  for (std::uint32_t k = 0; k < m.count; ++k) out.push_back(m.first + k * m.stride);
  // This top LED can lie anywhere in the store, even below the bar: R16MK1's first meter has its
  // bar at 20 to 23 and its top at 0.
  if (m.rule == Models::MeterRule::ThresholdTopLED) out.push_back(m.top);
  // The over LED follows the bar and isn't part of count. Studio's first meter has 15 bar LEDs
  // from 158, so this gives 158 + 15 = 173. For the other rules, a top LED is already among the
  // count.
  if (m.rule == Models::MeterRule::BarOverLED) out.push_back(m.first + m.count * m.stride);
  return out;
}

// Which of the meter's LEDs are lit (a byte other than 0).
std::vector<bool> lit(Interfaces::LEDs& leds, const MeterSpec& m) {
  std::vector<bool> out;
  // The result follows the meter's order from bottom to top, not the index order, so it can be
  // compared with pattern() position by position.
  for (std::uint32_t i : meterLEDs(m)) out.push_back(leds.raw(i) != 0);
  return out;
}

// The pattern of `on` LEDs from the bottom, and the last LED forced on.
std::vector<bool> pattern(std::size_t size, std::size_t on, bool top) {
  // The count must not exceed the size, as the elements are set without a check, and forcing the
  // top needs at least one LED. If the count already reaches the last LED, the top flag changes
  // nothing.
  std::vector<bool> out(size, false);
  for (std::size_t k = 0; k < on; ++k) out[k] = true;
  if (top) out.back() = true;
  return out;
}

struct Boundary {
  float level;
  bool clip;
  std::size_t on;  // LEDs lit from the bottom
  bool top;        // the last LED lit as well
};

// The index selects both the spec and the meter to set, so the span has to be the whole meter
// table of the same model, not a part of it.
void checkRule(const char* what, Interfaces::LevelMeter& meter, Interfaces::LEDs& leds,
               std::span<const MeterSpec> meters, std::uint32_t index, const std::vector<Boundary>& table) {
  const MeterSpec& m = meters[index];
  for (const Boundary& b : table) {
    SCOPED_TRACE(testing::Message() << what << " level " << b.level << " clip " << b.clip);
    // Brings each row to the same starting state, so the rows of a table can stand in any order.
    leds.allOff();
    // Lit everything first, so that the call has to switch LEDs off too.
    for (std::uint32_t i : meterLEDs(m)) leds.setLevel(i, 2);
    // The return value is not checked: it tells whether something changed, and a full-scale row
    // finds its LEDs lit already.
    meter.setMeter(index, b.level, b.clip);
    EXPECT_EQ(lit(leds, m), pattern(meterLEDs(m).size(), b.on, b.top));
  }
}

TEST(LevelMetersTest, ThresholdRuleAtItsBoundaries) {
  Veltra::DuctorW9::Controller c;
  // An LED lights when the level is strictly above its threshold, so 1.0 lights six of seven and
  // 1.01 all seven. Clip adds the last LED, which makes 1.0 with clip a full bar, written here as
  // seven from the bottom. NaN is above no threshold and so lights nothing but the clip LED.
  const std::vector<Boundary> t7 = {
      {0.0f, false, 0, false},  {0.0f, true, 0, true},         {kTiny, false, 1, false}, {kTiny, true, 1, true},
      {0.25f, false, 1, false}, {0.2500001f, false, 2, false}, {1.0f, false, 6, false},  {1.0f, true, 7, false},
      {1.01f, false, 7, false}, {-0.5f, false, 0, false},      {-0.5f, true, 0, true},   {kNaN, false, 0, false},
      {kNaN, true, 0, true},    {kInf, false, 7, false},       {-kInf, false, 0, false}, {-kInf, true, 0, true},
      {1e30f, false, 7, false},
  };
  checkRule("T7", *c.getLevelMeter(), *c.getLEDs(), Veltra::DuctorW9::kTraits.leds->meters, 0, t7);
}

TEST(LevelMetersTest, ThresholdWithTopLED) {
  Veltra::DuctorR16MK1::Controller c;
  // The four bar LEDs and then the top LED.
  const std::vector<Boundary> table = {
      {0.0f, false, 0, false}, {0.0f, true, 0, true}, {kTiny, false, 1, false}, {0.75f, false, 3, false},
      {1.0f, false, 4, false}, {1.0f, true, 4, true}, {1.01f, false, 4, true},  {-0.5f, false, 0, false},
      {kNaN, false, 0, false}, {kNaN, true, 0, true}, {kInf, false, 4, true},   {-kInf, true, 0, true},
      {1e30f, false, 4, true},
  };
  // Both meters must give the same patterns although their top LEDs are far apart, at 0 and 36.
  for (std::uint32_t meter : {0u, 1u})
    checkRule("R16MK1", *c.getLevelMeter(), *c.getLEDs(), Veltra::DuctorR16MK1::kTraits.leds->meters, meter, table);
}

TEST(LevelMetersTest, BarRuleIgnoresClip) {
  Veltra::DuctorL5::Controller c;
  std::vector<Boundary> table;
  for (bool clip : {false, true}) {
    // The counts match the level times 25, rounded with halves going up and held between 0 and 25:
    // 0.019 gives 0.475 and no LED, 0.02 gives 0.5 and one, 0.979 gives 24.475 and 24, and 0.98
    // gives 24.5 and 25.
    const std::vector<Boundary> part = {
        {0.0f, clip, 0, false},   {kTiny, clip, 0, false},   {0.019f, clip, 0, false}, {0.02f, clip, 1, false},
        {0.5f, clip, 13, false},  {1.0f, clip, 25, false},   {1.01f, clip, 25, false}, {3.0f, clip, 25, false},
        {-0.5f, clip, 0, false},  {kNaN, clip, 0, false},    {kInf, clip, 25, false},  {-kInf, clip, 0, false},
        {1e30f, clip, 25, false}, {0.979f, clip, 24, false}, {0.98f, clip, 25, false},
    };
    table.insert(table.end(), part.begin(), part.end());
  }
  checkRule("L5", *c.getLevelMeter(), *c.getLEDs(), Veltra::DuctorL5::kTraits.leds->meters, 0, table);
}

TEST(LevelMetersTest, BarWithTopLED) {
  Veltra::DuctorR19::Controller c;
  // Meter 4: nine LEDs, eight steps below the top.
  const std::vector<Boundary> table = {
      {0.0f, false, 0, false},  {0.0f, true, 0, true},   {kTiny, false, 0, false}, {0.0625f, false, 1, false},
      {1.0f, false, 8, false},  {1.0f, true, 8, true},   {1.01f, false, 8, true},  {-0.5f, false, 0, false},
      {-0.5f, true, 0, true},   {kNaN, false, 0, false}, {kNaN, true, 0, true},    {kInf, false, 8, true},
      {-kInf, false, 0, false}, {1e30f, false, 8, true},
  };
  checkRule("R19", *c.getLevelMeter(), *c.getLEDs(), Veltra::DuctorR19::kTraits.leds->meters, 4, table);
}

TEST(LevelMetersTest, StudioBarWithOverLED) {
  PulsaStudio::Controller c;
  // The scale is the 15 bar LEDs without the over LED: a level of 1/30 gives 0.5 and lights one,
  // and 1.0 gives 15 with the over LED still off.
  const std::vector<Boundary> table = {
      {0.0f, false, 0, false},  {0.0f, true, 0, true},  {kTiny, false, 0, false}, {1.0f / 30, false, 1, false},
      {1.0f, false, 15, false}, {1.0f, true, 15, true}, {1.01f, false, 15, true}, {-0.5f, true, 0, true},
      {kNaN, false, 0, false},  {kNaN, true, 0, true},  {kInf, false, 15, true},  {-kInf, false, 0, false},
      {1e30f, false, 15, true},
  };
  for (std::uint32_t meter : {0u, 1u})
    checkRule("Studio", *c.getLevelMeter(), *c.getLEDs(), PulsaStudio::kTraits.leds->meters, meter, table);
}

// Every entry of each threshold table, at the entry (strict: its LED stays
// off) and at the next float above it, on every meter of every model that
// uses the table. The tables are written out here, not taken from the
// models' data.
TEST(LevelMetersTest, ThresholdTablesAtEveryEntry) {
  const std::vector<float> t4 = {0.0f, 0.25f, 0.5f, 0.75f};
  const std::vector<float> t5 = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f};
  const std::vector<float> t6 = {0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};
  const std::vector<float> t7 = {0.0f, 0.25f, 0.4f, 0.55f, 0.7f, 0.85f, 1.0f};
  const std::vector<float> t11 = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};
  struct Row {
    const char* model;
    // A reference to one of the vectors above, which must therefore outlive the rows.
    const std::vector<float>& table;
    std::vector<std::uint32_t> meters;
  };
  // R69 and R90 are listed with meters 0 to 3 only; their meters 4 to 7 have 25 LEDs each and
  // don't fit this table.
  const std::vector<Row> rows = {
      {"R16MK1", t4, {0, 1}},       {"R16MK2", t5, {0, 1}},     {"R16MK3", t6, {0, 1}},
      {"W9", t7, {0, 1}},           {"W6", t7, {0, 1, 2, 3}},   {"R60MK1", t7, {0, 1, 2, 3}},
      {"R60MK2", t7, {0, 1, 2, 3}}, {"R69", t11, {0, 1, 2, 3}}, {"R90", t11, {0, 1, 2, 3}},
  };
  const std::vector<MeterModel> models = meterModels();
  for (const Row& row : rows) {
    const auto found =
        std::find_if(models.begin(), models.end(), [&](const MeterModel& m) { return m.name == row.model; });
    ASSERT_NE(found, models.end()) << row.model;
    const MeterModel model = *found;
    std::vector<Boundary> table;
    for (std::size_t i = 0; i < row.table.size(); ++i) {
      // At entry i the level is above the i entries before it and not above its own, so i LEDs are
      // lit. For 0.25 in the table of seven, i is 1: one LED at 0.25 and two at the next float.
      table.push_back({row.table[i], false, i, false});
      table.push_back({std::nextafter(row.table[i], 2.0f), false, i + 1, false});
    }
    auto c = model.make();
    for (std::uint32_t meter : row.meters) {
      ASSERT_LT(meter, model.meters.size()) << row.model;
      // Stops before a table of the wrong length could be checked against the meter. A separate
      // top LED is not in count, so R16MK1 matches with four, and its top stays off even just
      // above 0.75.
      ASSERT_EQ(model.meters[meter].count, row.table.size()) << row.model << " meter " << meter;
      checkRule(row.model, *c->getLevelMeter(), *c->getLEDs(), model.meters, meter, table);
    }
  }
}

// Which LEDs each meter drives, meter by meter: set alone to full scale
// with clip, a meter lights exactly its own bar (and top LED).
TEST(LevelMetersTest, EachMeterDrivesItsOwnLEDs) {
  auto run = [](std::uint32_t first, std::uint32_t n, std::uint32_t stride = 1) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t k = 0; k < n; ++k) out.push_back(first + k * stride);
    return out;
  };
  // Appends the top LED last, wherever its number lies; the comparison below sorts the list
  // anyway.
  auto with = [](std::vector<std::uint32_t> bar, std::uint32_t top) {
    bar.push_back(top);
    return bar;
  };
  struct Row {
    const char* model;
    std::vector<std::vector<std::uint32_t>> meters;
  };
  // Written out as literal numbers so that a wrong first LED or stride in the traits is caught;
  // meterLEDs() would repeat the mistake. The rows follow the meter numbers, not the LED order:
  // R60MK1's meter 3 starts at 81, below the other three.
  const std::vector<Row> rows = {
      {"R60MK1", {run(97, 7), run(89, 7), run(105, 7), run(81, 7)}},
      {"R69",
       {run(238, 11), run(249, 11), run(227, 11), run(260, 11), run(54, 25), run(79, 25), run(158, 25), run(183, 25)}},
      {"R90",
       {run(247, 11), run(258, 11), run(236, 11), run(269, 11), run(68, 25), run(93, 25), run(186, 25), run(211, 25)}},
      {"N6MK2", {run(99, 21, 2), run(100, 21, 2)}},
      {"W9", {run(0, 7), run(7, 7)}},
      {"W6", {run(95, 7), run(103, 7), run(111, 7), run(119, 7)}},
      {"L5", {run(68, 25), run(93, 25)}},
      {"R16MK1", {with(run(20, 4), 0), with(run(16, 4), 36)}},
      {"R16MK2", {run(0, 5), run(5, 5)}},
      {"R16MK3", {run(27, 6), run(33, 6)}},
      {"R19", {run(97, 15), run(112, 15), run(82, 15), run(127, 15), run(142, 9), run(151, 9)}},
      {"R60MK2", {run(8, 7), run(16, 7), run(0, 7), run(24, 7)}},
      {"R60MK3", {run(94, 15), run(109, 15), run(124, 15), run(139, 15), run(154, 9), run(163, 9)}},
      {"PulsaJam", {run(37, 8), run(45, 8)}},
      {"PulsaStudio", {run(158, 16), run(174, 16)}},
  };
  const std::vector<MeterModel> models = meterModels();
  // Together with the lookup by name, this makes a model added to meterModels() fail here until it
  // has a row of its own.
  ASSERT_EQ(rows.size(), models.size());
  for (const Row& row : rows) {
    const auto found =
        std::find_if(models.begin(), models.end(), [&](const MeterModel& m) { return m.name == row.model; });
    ASSERT_NE(found, models.end()) << row.model;
    auto c = found->make();
    auto& leds = *c->getLEDs();
    EXPECT_EQ(found->meters.size(), row.meters.size()) << row.model;
    for (std::uint32_t meter = 0; meter < row.meters.size(); ++meter) {
      SCOPED_TRACE(testing::Message() << row.model << " meter " << meter);
      leds.allOff();
      EXPECT_TRUE(c->getLevelMeter()->setMeter(meter, 2.0f, true));
      std::vector<std::uint32_t> litLEDs;
      // Scans the whole store, not just the meter's LEDs, so a light outside the bar is found as
      // well.
      for (std::uint32_t i = 0; i < leds.numLEDs(); ++i)
        if (leds.raw(i) != 0) litLEDs.push_back(i);
      std::vector<std::uint32_t> expected = row.meters[meter];
      // The scan collects indices in ascending order, while a list such as 20 to 23 followed by 0
      // does not ascend.
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(litLEDs, expected);
    }
  }
}

// ---- Examples.

TEST(LevelMetersTest, L5HalfLevelLightsThirteenLEDs) {
  Veltra::DuctorL5::Controller c;
  auto& leds = *c.getLEDs();
  auto& meter = *c.getLevelMeter();
  EXPECT_TRUE(meter.setMeter(0, 0.5f, false));
  // 0.5 x 25 = 12.5 rounds up to 13 LEDs, which are 68 to 80.
  for (std::uint32_t i = 68; i <= 92; ++i) EXPECT_EQ(leds.raw(i) != 0, i <= 80) << "LED " << i;
  EXPECT_EQ(leds.raw(93), 0) << "meter 1 untouched";
  EXPECT_FALSE(meter.setMeter(0, 0.5f, true)) << "unchanged; clip ignored";
  // 0.475 of an LED rounds to none, so this call has to switch all 13 off again and reports a
  // change.
  EXPECT_TRUE(meter.setMeter(0, 0.019f, false));
  for (std::uint32_t i = 68; i <= 92; ++i) EXPECT_EQ(leds.raw(i), 0);
  meter.setMeter(0, 3.0f, false);
  for (std::uint32_t i = 68; i <= 92; ++i) EXPECT_NE(leds.raw(i), 0);
  EXPECT_EQ(leds.raw(68), 228) << "level 2 of a Mono LED";
}

TEST(LevelMetersTest, R60MK3DrivesTwoMetersBeyondItsCount) {
  // The Controller and the Device class are separate types for the same model, and both must
  // accept the two extra meters.
  for (bool direct : {false, true}) {
    std::unique_ptr<ControllerBase> c;
    if (direct)
      c = std::make_unique<Veltra::DuctorR60MK3::Device>(DeviceEventListener{});
    else
      c = std::make_unique<Veltra::DuctorR60MK3::Controller>();
    auto& meter = *c->getLevelMeter();
    auto& leds = *c->getLEDs();
    EXPECT_EQ(meter.getNumMeters(), 4u);
    leds.allOff();
    EXPECT_TRUE(meter.setMeter(4, 1.01f, false));
    EXPECT_TRUE(meter.setMeter(5, 1.01f, false));
    // Meter 4 has LEDs 154 to 162 and meter 5 has 163 to 171. A level of 1.01 is enough to light
    // both bars with their top LEDs, without clip.
    for (std::uint32_t i = 154; i <= 171; ++i) EXPECT_NE(leds.raw(i), 0) << "LED " << i;
    // Six is the first index past the table; the largest 32-bit value checks that the range test
    // holds at the far end too.
    EXPECT_FALSE(meter.setMeter(6, 1.0f, true));
    EXPECT_FALSE(meter.setMeter(0xFFFFFFFF, 1.0f, true));
  }
}

TEST(LevelMetersTest, StudioClipAtZeroLightsTheSixteenthLEDOnly) {
  PulsaStudio::Controller c;
  auto& leds = *c.getLEDs();
  leds.allOff();
  c.getLevelMeter()->setMeter(0, 0.0f, true);
  c.getLevelMeter()->setMeter(1, 0.0f, true);
  // 173 is 158 + 15 and 189 is 174 + 15, the sixteenth LED of each meter; the 30 bar LEDs must
  // stay dark.
  for (std::uint32_t i = 158; i < 190; ++i) EXPECT_EQ(leds.raw(i) != 0, i == 173 || i == 189) << "LED " << i;
}

TEST(LevelMetersTest, N6MK2MetersInterleave) {
  Veltra::DuctorN6MK2::Controller c;
  auto& leds = *c.getLEDs();
  leds.allOff();
  c.getLevelMeter()->setMeter(0, 1.0f, false);
  // An even distance from 99 belongs to meter 0. Comparing both ways also proves that the LEDs of
  // meter 1 between them stay off.
  for (std::uint32_t i = 99; i <= 140; ++i) EXPECT_EQ(leds.raw(i) != 0, (i - 99) % 2 == 0) << "LED " << i;
  c.getLevelMeter()->setMeter(1, 0.5f, false);
  // 0.5 x 21 = 10.5 rounds up to 11 LEDs at every second index from 100.
  for (std::uint32_t k = 0; k < 21; ++k) EXPECT_EQ(leds.raw(100 + 2 * k) != 0, k < 11) << "position " << k;
}

TEST(LevelMetersTest, UnknownMetersWriteNothing) {
  for (const MeterModel& m : meterModels()) {
    auto c = m.make();
    auto& leds = *c->getLEDs();
    ASSERT_NE(c->getLevelMeter(), nullptr) << m.name;
    EXPECT_EQ(c->getLevelMeter()->getNumMeters(), m.reported) << m.name;
    leds.allOff();
    // The first unknown index is the size of the meter table, not the reported count: with
    // R60MK3's count of 4 this would set a real meter.
    EXPECT_FALSE(c->getLevelMeter()->setMeter(std::uint32_t(m.meters.size()), 2.0f, true)) << m.name;
    for (std::uint32_t i = 0; i < leds.numLEDs(); ++i) ASSERT_EQ(leds.raw(i), 0) << m.name << " LED " << i;
  }
}

// ---- The meters' LEDs in the descriptions.

TEST(LevelMetersTest, MeterLEDsArePositionsOfOneRow) {
  for (const MeterModel& m : meterModels()) {
    auto c = m.make();
    auto& leds = *c->getLEDs();
    for (std::size_t meter = 0; meter < m.meters.size(); ++meter) {
      // A separate top or over LED comes last here, so the descriptions must count it as the
      // highest position of the same row: LED 0 of R16MK1 is position 4 in a group of 5.
      const auto indices = meterLEDs(m.meters[meter]);
      SCOPED_TRACE(testing::Message() << m.name << " meter " << meter);
      for (std::size_t k = 0; k < indices.size(); ++k) {
        Interfaces::LEDAddress a;
        a.index = indices[k];
        ASSERT_TRUE(leds.describeLED(a)) << "LED " << indices[k];
        EXPECT_EQ(a.groupKind, LEDGroupKind::Row) << "LED " << indices[k];
        EXPECT_EQ(a.position, k) << "LED " << indices[k];
        EXPECT_EQ(a.groupSize, indices.size()) << "LED " << indices[k];
      }
    }
  }
}

// Every meter lights its LEDs at level 2 and leaves the rest of the store.
TEST(LevelMetersTest, FullScaleLightsOnlyTheMetersLEDs) {
  for (const MeterModel& m : meterModels()) {
    auto c = m.make();
    auto& leds = *c->getLEDs();
    leds.allOff();
    std::vector<bool> expected(leds.numLEDs(), false);
    for (std::uint32_t meter = 0; meter < m.meters.size(); ++meter) {
      // The store is not cleared between meters, so the lights add up. A meter that switched off
      // LEDs of an earlier one would show in the comparison after the loop.
      EXPECT_TRUE(c->getLevelMeter()->setMeter(meter, 2.0f, true)) << m.name;
      for (std::uint32_t i : meterLEDs(m.meters[meter])) expected[i] = true;
    }
    for (std::uint32_t i = 0; i < leds.numLEDs(); ++i) EXPECT_EQ(leds.raw(i) != 0, expected[i]) << m.name << " " << i;
  }
}

}  // namespace
}  // namespace YQ::Ember2
