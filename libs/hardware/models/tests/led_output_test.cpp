// LED output: the direct models' output reports (slices, shadow caches,
// level conversions) checked against the device-model table's layouts, and
// the service-side 'lu' request of the models with a flush of their own.
#include "yq/ember2/models/LEDOutput.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "support/led_test_support.hpp"
#include "support/model_kit.hpp"
#include "yq/ember2/models/AudioDuctorV5.hpp"
#include "yq/ember2/models/EvalBoards.hpp"
#include "yq/ember2/models/Ostra.hpp"
#include "yq/ember2/models/Pulsa.hpp"
#include "yq/ember2/models/Veltra.hpp"

namespace YQ::Ember2 {
namespace {

using led_test::Bytes;
using led_test::Recorded;
using Models::OutputReport;

using DirectModels =
    std::tuple<Veltra::DuctorN6MK3::Device, Veltra::DuctorW9MK2::Device, Veltra::HB6::Device, Veltra::HB9::Device,
               Ostra::DuctorU::Device, Ostra::DuctorHV::Device, Veltra::DuctorR16MK3::Device, PulsaMintaMK3::Device,
               Ostra::DuctorTQ5::Device, Ostra::DuctorTQ6::Device, Veltra::DuctorR19::Device,
               Veltra::DuctorR60MK3::Device, PulsaMK3::Device, PulsaPlus::Device, PulsaJam::Device>;

// Calls f(type tag) for each direct model class.
template <class F, std::size_t... I>
void eachModel(F&& f, std::index_sequence<I...>) {
  (f(static_cast<std::tuple_element_t<I, DirectModels>*>(nullptr)), ...);
}
template <class F>
void eachModel(F&& f) {
  eachModel(f, std::make_index_sequence<std::tuple_size_v<DirectModels>>{});
}

// The key counts of the keyboards by product id, as their layouts' key
// LED reports size them (TQ5: three bytes a key; TQ6: one).
const std::map<std::uint16_t, std::uint32_t> kKeysByProductId = {{0x1340, 25}, {0x1350, 49}, {0x1360, 61}, {0x1410, 88},
                                                                 {0x1610, 49}, {0x1620, 61}, {0x1630, 88}};

// ---- Layout oracle.

TEST(LEDOutputTest, EveryReportHasItsLayoutsSizeOnEveryVariant) {
  eachModel([](auto* tag) {
    using D = std::remove_pointer_t<decltype(tag)>;
    for (std::uint16_t pid : D::traits.productIds) {
      if (pid == 0) break;
      SCOPED_TRACE(testing::Message() << D::traits.name << " 0x" << std::hex << pid);
      Recorded<D> d;
      if (auto it = kKeysByProductId.find(pid); it != kKeysByProductId.end()) d.setKeyCount(it->second);
      d.flush(true);
      const auto writes = d.take();
      ASSERT_EQ(writes.size(), D::traits.leds->reports.size()) << "every report once";
      for (std::size_t i = 0; i < writes.size(); ++i) {
        const std::uint32_t size = model_kit::reportSize(pid, 'O', writes[i][0]);
        ASSERT_NE(size, 0u) << "output report " << int(writes[i][0]);
        EXPECT_EQ(writes[i].size(), 1 + size) << "report " << int(writes[i][0]);
        if (i > 0) {
          EXPECT_LT(writes[i - 1][0], writes[i][0]) << "report-id order";
        }
      }
    }
  });
}

TEST(LEDOutputTest, SlicesCoverTheLEDsOnceAndKeepRGBTriplesWhole) {
  eachModel([](auto* tag) {
    using D = std::remove_pointer_t<decltype(tag)>;
    SCOPED_TRACE(D::traits.name);
    // The largest variant of the keyboards fills the store.
    Recorded<D> d;
    std::uint32_t keys = Models::kDefaultKeyCount;
    for (std::uint16_t pid : D::traits.productIds)
      if (auto it = kKeysByProductId.find(pid); it != kKeysByProductId.end()) keys = std::max(keys, it->second);
    std::vector<int> covered(D::traits.numLEDs, 0);
    auto& store = static_cast<typename D::Store&>(d);
    for (const OutputReport& r : D::traits.leds->reports) {
      ASSERT_LE(r.first + r.bytes(keys), D::traits.numLEDs);
      for (std::uint32_t i = r.first; i < r.first + r.bytes(keys); ++i) ++covered[i];
      for (std::uint32_t edge : {r.first, r.first + r.bytes(keys) - 1}) {
        Interfaces::LEDAddress a;
        a.index = edge;
        if (store.describeLED(a) && a.type == Interfaces::LEDType::RGB) {
          EXPECT_EQ(a.component, edge == r.first ? 0 : 2) << "LED " << edge << " splits a triple";
        }
      }
    }
    const bool r60mk3 = D::traits.name == Veltra::DuctorR60MK3::kTraits.name;
    for (std::uint32_t i = 0; i < D::traits.numLEDs; ++i)
      EXPECT_EQ(covered[i], r60mk3 && i >= 172 ? 0 : 1) << "LED " << i;
  });
}

// ---- Flushes.

TEST(LEDOutputTest, FirstFlushWritesEveryReportThenOnlyChanges) {
  eachModel([](auto* tag) {
    using D = std::remove_pointer_t<decltype(tag)>;
    SCOPED_TRACE(D::traits.name);
    const bool split = D::traits.leds->shadowCache;
    const std::size_t n = D::traits.leds->reports.size();
    Recorded<D> d;
    ASSERT_TRUE(d.isDirty());
    d.flush(false);
    EXPECT_EQ(d.take().size(), n) << "first flush: every report";
    EXPECT_FALSE(d.isDirty());
    d.flush(false);
    EXPECT_TRUE(d.take().empty()) << "clean, not forced";
    d.flush(true);
    const bool tq6 = D::traits.name == Ostra::DuctorTQ6::kTraits.name;
    EXPECT_EQ(d.take().size(), !split || tq6 ? n : 0) << "forced, unchanged";

    // A change in the last report's slice: split models write that report
    // alone, single-report models their report.
    const OutputReport& last = D::traits.leds->reports.back();
    const std::uint32_t index = last.first + last.bytes(d.keyCount()) - 1;
    ASSERT_TRUE(d.setRaw(index, 0x21));
    d.flush(false);
    auto writes = d.take();
    ASSERT_EQ(writes.size(), split ? 1u : n);
    EXPECT_EQ(writes.back()[0], last.id);

    // A failed write leaves the cache: the next flush writes it again,
    // unchanged as it is, and forced alike.
    ASSERT_TRUE(d.setRaw(index, 0x22));
    d.failing = true;
    d.flush(false);
    EXPECT_EQ(d.take().size(), split ? 1u : n);
    d.failing = false;
    d.flush(true);
    writes = d.take();
    ASSERT_EQ(writes.size(), split && !tq6 ? 1u : n) << "the failed report again";
    EXPECT_EQ(writes.back()[0], last.id);
    d.flush(true);
    EXPECT_EQ(d.take().size(), split && !tq6 ? 0u : n) << "written now";

    // Closed: nothing, the dirty flag kept for the next open.
    ASSERT_TRUE(d.setRaw(index, 0x23));
    d.open = false;
    d.flush(true);
    EXPECT_TRUE(d.take().empty());
    EXPECT_TRUE(d.isDirty());
    d.open = true;
    d.flush(false);
    EXPECT_EQ(d.take().size(), split ? 1u : n);
  });
}

// On the simulated controllers: what the driver built, and what reached
// the device.
TEST(LEDOutputTest, FlushesReachTheSimulatedControllers) {
  eachModel([](auto* tag) {
    using D = std::remove_pointer_t<decltype(tag)>;
    const std::uint16_t pid = D::traits.productIds[0];
    SCOPED_TRACE(testing::Message() << D::traits.name << " 0x" << std::hex << pid);
    const std::size_t n = D::traits.leds->reports.size();
    model_kit::SimulatedController sim(pid);
    model_kit::Recorded<D> d{DeviceEventListener{}};
    d.flush(false);
    EXPECT_TRUE(d.writes.entries().empty()) << "closed";
    EXPECT_TRUE(d.isDirty());
    ASSERT_TRUE(sim.open(d));
    if (auto it = kKeysByProductId.find(pid); it != kKeysByProductId.end()) d.setKeyCount(it->second);
    const std::size_t before = d.writes.entries().size();
    d.flush(false);
    auto built = d.writes.entries();
    ASSERT_EQ(built.size() - before, n);
    const auto reached = sim.outputs();
    ASSERT_EQ(reached.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
      const Bytes& b = built[before + i].bytes;
      EXPECT_EQ(b.size(), 1 + model_kit::reportSize(pid, 'O', b[0]));
      ASSERT_GE(reached[i].size(), b.size());
      EXPECT_TRUE(std::equal(b.begin(), b.end(), reached[i].begin())) << "report " << int(b[0]);
    }
    d.flush(false);
    EXPECT_EQ(d.writes.entries().size(), before + n) << "clean: nothing";

    // Pulled off the bus: the changed report fails, and the next flush
    // tries it again though nothing changed since.
    sim.unplug();
    const OutputReport& last = D::traits.leds->reports.back();
    ASSERT_TRUE(d.setRaw(last.first, 0x31));
    d.flush(false);
    const bool split = D::traits.leds->shadowCache;
    const bool tq6 = D::traits.name == Ostra::DuctorTQ6::kTraits.name;
    const std::size_t failed = before + n + (split ? 1 : n);
    EXPECT_EQ(d.writes.entries().size(), failed);
    d.flush(true);
    built = d.writes.entries();
    EXPECT_EQ(built.size(), failed + (split && !tq6 ? 1 : n));
    EXPECT_EQ(built.back().bytes[0], last.id) << "the failed report again";
    EXPECT_EQ(sim.outputs().size(), n) << "nothing more reached the device";
  });
}

TEST(LEDOutputTest, ReportsCarryTheirSliceInIndexOrder) {
  Recorded<Veltra::DuctorR19::Device> d;
  for (std::uint32_t i = 0; i < 160; ++i) d.setRaw(i, std::uint8_t(i & 0x7F));
  d.flush(false);
  const auto writes = d.take();
  ASSERT_EQ(writes.size(), 2u);
  Bytes first{0x80}, second{0x81};
  for (std::uint32_t i = 0; i < 82; ++i) first.push_back(std::uint8_t(i & 0x7F));
  for (std::uint32_t i = 82; i < 160; ++i) second.push_back(std::uint8_t(i & 0x7F));
  EXPECT_EQ(writes[0], first);
  EXPECT_EQ(writes[1], second);
}

TEST(LEDOutputTest, CacheResetWritesEveryReportAgain) {
  Recorded<PulsaMK3::Device> d;
  d.flush(false);
  ASSERT_EQ(d.take().size(), 2u);
  d.resetShadowCache();
  d.flush(true);
  EXPECT_EQ(d.take().size(), 2u);
}

TEST(LEDOutputTest, TQ5KeyReportFollowsTheKeyCount) {
  for (std::uint32_t keys : {25u, 49u, 88u}) {
    Recorded<Ostra::DuctorTQ5::Device> d;
    d.setKeyCount(keys);
    d.flush(true);
    const auto writes = d.take();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].size(), 1u + 25);
    EXPECT_EQ(writes[1][0], 0x82);
    EXPECT_EQ(writes[1].size(), 1u + 3 * keys);
  }
}

// A key count beyond the store (a size the store was not made for) cuts the
// key report at the store's end instead of reading past it.
TEST(LEDOutputTest, KeyReportNeverReadsPastTheStore) {
  Recorded<Ostra::DuctorTQ6::Device> d;
  d.setKeyCount(200);
  d.flush(true);
  const auto writes = d.take();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[1].size(), 1u + 157 - 69);
}

// ---- Level conversions.

TEST(LEDOutputTest, TQ5DefaultsMapAFullLevelTo158) {
  Recorded<Ostra::DuctorTQ5::Device> d;
  EXPECT_EQ(d.brightness(), 127u);
  EXPECT_EQ(d.dimming(), 20u);
  EXPECT_EQ(d.maxRawLevel(), 127);
  d.setRaw(0, 0xE4);   // 100 %
  d.setRaw(1, 0x80);   // 0 %
  d.setRaw(2, 0x50);   // raw
  d.setRaw(30, 0xFF);  // above 228: 100 %
  d.flush(false);
  const auto writes = d.take();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0][1], 158) << "as the constructor's levels give it";
  EXPECT_EQ(writes[0][2], 13) << "127 x 1.243 x 0.08 rounded";
  EXPECT_EQ(writes[0][3], 0x50);
  EXPECT_EQ(writes[1][1 + 30 - 25], 158) << "the key report converted too";
}

// Two formulas of different origin agree: the V1 mapping at brightness 100
// and dimming 20 and the brightness mapping at 100.
TEST(LEDOutputTest, V1MappingAtFullBrightnessEqualsTheBrightnessMapping) {
  struct Full : Recorded<Ostra::DuctorTQ5::Device> {
    Full() { setBrightnessLevels(100, 20); }
  } d;
  float offset = 0, scale = 0;
  d.brightnessFactors(offset, scale);
  for (int b = 0; b < 256; ++b) {
    const auto v1 = std::uint8_t(d.mapLevel(std::uint8_t(b), offset, scale));
    EXPECT_EQ(v1, Models::mapBrightnessByte(std::uint8_t(b), 100)) << "byte " << b;
  }
}

TEST(LEDOutputTest, PulsaJamBrightnessMapping) {
  struct Case {
    std::uint8_t in, out;
  };
  const Case cases[] = {{0xE4, 127}, {0xE5, 127}, {0xFF, 127}, {0x80, 10}, {0x50, 0x50}, {0x7F, 0x7F}, {0x00, 0}};
  for (const Case& c : cases) EXPECT_EQ(Models::mapBrightnessByte(c.in, 100), c.out) << int(c.in);

  Recorded<PulsaJam::Device> d;
  ASSERT_EQ(d.ledBrightness(), 100);
  for (std::uint32_t i : {0u, 52u, 53u, 132u, 133u, 220u}) d.setRaw(i, 0xE4);
  d.setRaw(1, 0x80);
  d.setRaw(2, 0x50);
  d.setRaw(3, 0xF0);
  d.flush(false);
  const auto writes = d.take();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0][1], 127);
  EXPECT_EQ(writes[0][2], 10);
  EXPECT_EQ(writes[0][3], 0x50);
  EXPECT_EQ(writes[0][4], 127);
  EXPECT_EQ(writes[0][53], 127) << "the last byte of report 0x80";
  EXPECT_EQ(writes[1][1], 0xE4) << "0x81 unchanged";
  EXPECT_EQ(writes[1][80], 0xE4);
  EXPECT_EQ(writes[2][1], 0xE4) << "0x82 unchanged";
  EXPECT_EQ(writes[2][88], 0xE4);

  d.setLEDBrightness(0);
  d.setRaw(5, 0x81);
  d.flush(false);
  const auto dark = d.take();
  ASSERT_EQ(dark.size(), 1u) << "only 0x80 changed";
  EXPECT_EQ(dark[0][1], 13) << "100 x 0.11684 + 1.016";

  // The brightest setting saturates a full level rather than wrapping it.
  d.setLEDBrightness(255);
  d.setRaw(5, 0x80);
  d.flush(false);
  const auto bright = d.take();
  ASSERT_EQ(bright.size(), 1u);
  EXPECT_EQ(bright[0][1], 255);
  EXPECT_EQ(bright[0][6], 24) << "0 % at 255: 24.33";
}

// Above a brightness of 212 the top levels round past 255 (256.16 at 213,
// 304.16 at 255 for 100 %): the byte stops at 255; lower levels keep the
// formula's value at any brightness.
TEST(LEDOutputTest, PulsaJamBrightnessMappingSaturatesAtTheTop) {
  struct Case {
    std::uint8_t brightness, in, out;
  };
  const Case cases[] = {
      {212, 0xE4, 255},                   // 255.016
      {213, 0xE3, 254},                   // 253.80
      {213, 0xE4, 255},                   // 256.16
      {255, 0xC0, 203},                   // 203.43
      {255, 0xE4, 255},                   // 304.16
      {255, 0xFF, 255}, {255, 0x80, 24},  // 24.33
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Models::mapBrightnessByte(c.in, c.brightness), c.out)
        << "brightness " << int(c.brightness) << " byte " << int(c.in);
  }
}

// ---- The service-side flushes of their own.

TEST(LEDOutputTest, DisplayEvalBoardSendsEightBytesWhenClaimed) {
  led_test::ServiceSession s;
  DisplayEvalBoard::Controller c;
  for (std::uint32_t i = 0; i < 80; ++i) c.setRaw(i, std::uint8_t(i + 1));
  // Not connected: nothing, the dirty flag kept.
  c.flush(true);
  EXPECT_TRUE(c.isDirty());
  s.connect(c);
  // Connected, 'CN' false (the 'Ist' flag does not open this gate).
  ASSERT_TRUE(c.setIstFlag(true));
  c.flush(true);
  s.claim(false);
  c.flush(false);
  EXPECT_TRUE(s.received(c, "lu").empty());
  EXPECT_TRUE(c.isDirty());
  s.claim(true);
  c.flush(false);
  auto sent = s.received(c, "lu");
  ASSERT_EQ(sent.size(), 1u);
  Bytes expected = {0x00, 0x75, 0x6C, 0x03, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(sent[0].wire, expected);
  EXPECT_EQ(sent[0].word(16), 8u) << "count";
  EXPECT_FALSE(c.isDirty());
  c.flush(false);
  EXPECT_TRUE(s.received(c, "lu").empty());
  c.flush(true);
  EXPECT_EQ(s.received(c, "lu").size(), 1u);
  c.disconnect();
}

TEST(LEDOutputTest, AudioDuctorV5SendsItsFourBytes) {
  led_test::ServiceSession s;
  AudioDuctorV5 c;
  s.connect(c);
  c.flush(true);
  EXPECT_TRUE(s.received(c, "lu").empty()) << "not claimed";
  s.claim(true);
  c.setRaw(3, 0x40);
  c.flush(false);
  auto sent = s.received(c, "lu");
  ASSERT_EQ(sent.size(), 1u);
  const Bytes expected = {0x00, 0x75, 0x6C, 0x03, 4, 0, 0, 0, 0, 0, 0, 0x40};
  EXPECT_EQ(sent[0].wire, expected);
  c.disconnect();
}

}  // namespace
}  // namespace YQ::Ember2
