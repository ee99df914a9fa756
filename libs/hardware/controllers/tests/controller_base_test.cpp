/*
 * Checks what the controller base does by itself, through a subclass that fills in the pure
 * operations with stubs. Most stubs refuse; the property write is recorded and one getter returns
 * a fixed word, which makes visible where a default forwards its call. The timing tests run on a
 * virtual clock, so the logged milliseconds can be compared exactly.
 */
#include "yq/ember2/ControllerBase.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "yq/ember2/testing/LogCapture.hpp"

namespace YQ::Ember2 {
namespace {

using namespace std::chrono_literals;

// A controller that keeps every default of the base and records the
// property writes the defaults make.
class PlainController : public ControllerBase {
 public:
  using ControllerBase::ControllerBase;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;

  bool getUnsignedValue(std::uint32_t, std::uint32_t&) override { return false; }
  // Accepts every write and keeps them in call order, so a test can tell a forwarding default from
  // one that does nothing.
  bool setUnsignedValue(std::uint32_t id, std::uint32_t value) override {
    writes.emplace_back(id, value);
    return true;
  }
  bool getFloatValue(std::uint32_t, float&) override { return false; }
  bool setFloatValue(std::uint32_t, float) override { return false; }
  bool sendMIDIEvent(const MIDI::Event&, std::uint8_t, std::uint32_t) override { return false; }
  void sendMIDIEvents(const std::vector<std::uint32_t>&, std::uint8_t, std::uint32_t) override {}
  void sendSysEx(const MIDI::SysEx&, std::uint8_t, std::uint32_t) override {}
  bool sendMuWord(std::uint32_t) override { return false; }
  bool getIgtFlag() override { return false; }
  bool setIstFlag(bool) override { return false; }
  bool getServiceVersion(std::uint32_t&) override { return false; }
  bool getCgRWord(std::uint32_t& out) override {
    out = 0x0107;
    return true;
  }
  bool getFirmwareVersion(std::uint32_t&) override { return false; }
  bool getDgDText(std::string&) override { return false; }
  bool getSerialNumber(std::string&) override { return false; }
};

TEST(ControllerBaseTest, DefaultsOfTheBase) {
  const ControllerUIConfig config{103, 20, 2, 4, 8, 1, 16, 2};
  PlainController c(config);
  EXPECT_EQ(c.uiConfig(), config);
  EXPECT_EQ(c.getLEDs(), nullptr);
  EXPECT_EQ(c.getLEDsV1(), nullptr);
  EXPECT_EQ(c.getLCDDisplay(), nullptr);
  EXPECT_EQ(c.getLEDDisplay(), nullptr);
  EXPECT_EQ(c.getLevelMeter(), nullptr);
  EXPECT_EQ(c.debugSelector(), 0u);
  EXPECT_EQ(c.timingThreshold(), 5.0);
  EXPECT_FALSE(c.eventTimingEnabled());

  // Preset to something other than 255 to show that the call writes its output even though it
  // returns false.
  std::uint8_t id = 7;
  EXPECT_FALSE(c.getDeviceID(id));
  EXPECT_EQ(id, 255);

  // The base has no storage of its own for this: the commit becomes a property write of 1 through
  // setUnsignedValue.
  c.commitUserData();
  EXPECT_EQ(c.writes, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x46557372, 1}}));

  std::uint32_t revision = 0;
  EXPECT_TRUE(c.getHardwareRevision(revision));
  EXPECT_EQ(revision, 0x0107u) << "the alias asks getCgRWord";

  c.setMode(0x4D494449);
  c.setDeviceID(2);
  c.requestCurrentValues();
  // The one entry is the commit from above; setMode, setDeviceID and requestCurrentValues added
  // none.
  EXPECT_EQ(c.writes.size(), 1u) << "the other defaults do nothing";
}

TEST(ControllerBaseTest, TimingSelectors) {
  PlainController c(ControllerUIConfig{});
  // The whole word must match: 0x69706300 differs from 0x69706320 in the last byte only and leaves
  // timing off.
  for (auto [selector, on] : std::vector<std::pair<std::uint32_t, bool>>{
           {0x416C6C20, true}, {0x69706320, true}, {0x69706300, false}, {0, false}, {0x49504320, false}}) {
    c.setDebugSelector(selector);
    EXPECT_EQ(c.eventTimingEnabled(), on) << std::hex << selector;
  }
}

// The timing line on virtual time: written from the threshold on, with the
// log level and channel that let it through.
TEST(ControllerBaseTest, EventTimingLog) {
  auto vc = std::make_shared<platform::VirtualClock>();
  // Must be in place before Timestamp::now() below, so that the test and the controller read the
  // same clock. That clock stands still between the calls.
  platform::ScopedClock scoped(vc);
  PlainController c(ControllerUIConfig{});
  const Timestamp now = Timestamp::now();
  const Timestamp sent10 = Timestamp(now.nanoseconds() - 10'000'000);
  const Timestamp arrived = Timestamp(now.nanoseconds() - 2'500'000);
  {
    hardware_test::LogCapture log(1, {"Debug"});
    // Transfer is arrived - sent = 10 - 2.5 = 7.5 ms, processing is now - arrived = 2.5 ms, and
    // the total is their sum. No debug selector was set, so logEventTiming writes without
    // eventTimingEnabled() being true; checking that is left to the caller.
    c.logEventTiming(sent10, arrived);
    EXPECT_EQ(log.take(), "Debug: Event Trans.: 7.50 ms, Proc.: 2.50 ms, Total: 10.00 ms\n");
    c.logEventTiming(Timestamp(now.nanoseconds() - 4'000'000), arrived);
    EXPECT_EQ(log.take(), "") << "below the threshold";
    // The threshold applies to the total: exactly 5 ms is logged, while the 4 ms before it was
    // not.
    c.logEventTiming(Timestamp(now.nanoseconds() - 5'000'000), arrived);
    EXPECT_NE(log.take(), "") << "at the threshold";
    c.setTimingThreshold(12);
    c.logEventTiming(sent10, arrived);
    EXPECT_EQ(log.take(), "");
  }
  // Back to 5, so that the 10 ms total passes the threshold again and only the channel or the
  // level can silence the cases below.
  c.setTimingThreshold(5);
  {
    hardware_test::LogCapture log(1, {"IPC"});
    c.logEventTiming(sent10, arrived);
    EXPECT_EQ(log.text(), "") << "channel Debug off";
  }
  {
    hardware_test::LogCapture log(2, {"Debug"});
    c.logEventTiming(sent10, arrived);
    EXPECT_EQ(log.text(), "") << "level 2";
  }
}

}  // namespace
}  // namespace YQ::Ember2
