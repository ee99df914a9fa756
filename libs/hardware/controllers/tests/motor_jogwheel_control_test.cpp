/*
 * Drives a MotorJogwheelControl with hand-built jog-wheel payloads and checks what comes out of
 * it: the HID reports it gives to its send hook and the messages it gives to its listener. The
 * fixture stores both, so a test feeds reports, empties the stores where earlier traffic would get
 * in the way, and compares bytes or fields. Two clocks are involved: the device time inside a
 * payload yields the velocity, while the virtual clock gates the indicator reports. Later tests
 * call set-up operations from the hooks and alongside an input thread, and the last one runs the
 * control behind a simulated HID device.
 */
#include "yq/ember2/MotorJogwheelControl.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <bit>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/event.hpp"
#include "platform/guid.hpp"
#include "platform/sim/hid_device.hpp"
#include "platform/usb_bus.hpp"
#include "yq/ember2/HIDDevice.hpp"
#include "yq/ember2/MessageCode.hpp"
#include "yq/ember2/USBDeviceOSHandle.hpp"
#include "yq/ember2/testing/LogCapture.hpp"

namespace {

using namespace YQ::Ember2;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// One deck's block of the jog-wheel report.
struct Deck {
  // Status 1 is ready. Status 0 is ready too but makes the control send the motor set-up first,
  // while 4 or 255 on one deck holds back the output for both.
  int status = 1;
  bool touched = false;
  std::uint32_t time = 0;
  // A full turn is 2880 counts, so tests that keep turning reduce this value modulo 2880.
  std::uint16_t counts = 0;
};

// The payload behind report id 3: both blocks and the report's remaining
// bytes, filled with a pattern where nothing is read.
Bytes payload(const Deck& left, const Deck& right) {
  Bytes p(59, 0xA5);
  for (int i = 0; i < 2; ++i) {
    const Deck& d = i == 0 ? left : right;
    // The blocks are 28 bytes apart, which puts the right deck's status at offset 31 and its
    // counts at 43 and 44.
    std::uint8_t* b = p.data() + 28 * i;
    b[3] = static_cast<std::uint8_t>(d.status);
    // The upper four bits are set whether or not the deck is touched, so a control that tested the
    // whole byte for non-zero would report a touch that is not there.
    b[4] = static_cast<std::uint8_t>(0xF0 | (d.touched ? 1 : 0));
    // Low byte first: a time of 200000 (0x00030D40) is stored as 40 0D 03 00.
    for (int k = 0; k < 4; ++k) b[7 + k] = static_cast<std::uint8_t>(d.time >> (8 * k));
    b[15] = static_cast<std::uint8_t>(d.counts);
    b[16] = static_cast<std::uint8_t>(d.counts >> 8);
  }
  return p;
}

Bytes zeros(std::size_t n) { return Bytes(n, 0); }
// The left operand is taken by value, so the append works on a copy and the caller's vector stays
// as it was.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Builds the expected 41 bytes of an indicator report: six leading bytes and 35 zeros. The
// position goes low byte first, so 320 (0x0140) becomes 40 01.
Bytes platterReport(std::uint8_t deck, std::uint8_t mode, std::uint16_t position, std::uint8_t flag) {
  return Bytes{0x32, deck, mode, std::uint8_t(position), std::uint8_t(position >> 8), flag} + zeros(35);
}

// One report every 2 ms is 500 a second, which matches the 500.0f the control is built with.
constexpr std::uint32_t kTwoMs = 200000;  // device ticks of 10 ns

class MotorJogwheelControlTest : public testing::Test {
 protected:
  // Members are initialised in the order they are declared, not in the order written here. clock_
  // and scoped_ stand before control, so the virtual clock is in place before the control is built
  // and is still there when it is destroyed.
  MotorJogwheelControlTest() : clock_(std::make_shared<platform::VirtualClock>()), scoped_(clock_), control(500.0f) {
    // Set-up calls such as setDeckReportFlag can send from the test's thread while an input thread
    // sends motor reports, so the store needs the lock.
    control.setSendReport([this](const HIDReport& r) {
      std::lock_guard lock(mutex_);
      reports.push_back(r.bytes());
      return true;
    });
    // No lock is taken here because messages come out of the calls that feed reports, and each
    // test makes those from a single thread.
    control.setJogwheelListener([this](MsgJogwheelsChanged& m) { messages.push_back(m); });
  }

  // Sends one report with both decks ready, moving the device time 2 ms.
  void step(std::uint16_t leftCounts, std::uint16_t rightCounts, bool leftTouched = false, int status = 1) {
    // The time moves on before the payload is built, so the first step carries 200000 and two
    // steps in a row never have the same device time.
    time_ += kTwoMs;
    // A failed ASSERT leaves step but not the test that called it, so the checks after the call
    // still run.
    ASSERT_TRUE(
        control.updateFromReport(payload({status, leftTouched, time_, leftCounts}, {status, false, time_, rightCounts}),
                                 Timestamp(1000 + time_)));
  }
  // The exchange leaves the store empty, so each call returns just what was sent since the one
  // before.
  std::vector<Bytes> takeReports() { return std::exchange(reports, {}); }
  // Reports with other ids are dropped as well, because the whole store is taken first. Two ids
  // from the same batch can't be fetched with two calls.
  std::vector<Bytes> takeReports(std::uint8_t id) {
    std::vector<Bytes> out;
    for (auto& r : takeReports())
      if (r[0] == id) out.push_back(r);
    return out;
  }

  std::shared_ptr<platform::VirtualClock> clock_;
  platform::ScopedClock scoped_;
  std::mutex mutex_;
  MotorJogwheelControl control;
  std::vector<Bytes> reports;
  std::vector<MsgJogwheelsChanged> messages;
  std::uint32_t time_ = 0;
};

// With status 0 the order counts: each deck's set-up is followed by its cleared indicator state,
// then come both indicators at the wheels' own counts (7 and 9), and the motor report is last.
TEST_F(MotorJogwheelControlTest, StatusZeroSetsTheMotorsUpAndReadyDecksGetForcesMessageAndIndicator) {
  ASSERT_TRUE(control.updateFromReport(payload({0, false, 100, 7}, {0, false, 100, 9}), Timestamp(5)));
  const Bytes setup0 = Bytes{0x30, 0, 1, 3} + zeros(24);
  const Bytes setup1 = Bytes{0x30, 1, 1, 3} + zeros(24);
  // E0 FE is the 16-bit value -288, low byte first. It is the direction sent with zero force, and
  // the 1 before it enables the motor.
  const Bytes idle = {0x31, 1, 0xE0, 0xFE, 0, 0, 1, 0xE0, 0xFE, 0, 0};
  EXPECT_EQ(takeReports(), (std::vector<Bytes>{setup0, platterReport(0, 0, 0, 0), setup1, platterReport(1, 0, 0, 0),
                                               platterReport(0, 0, 7, 0), platterReport(1, 0, 9, 0), idle}));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_TRUE(control.isDeckReady(0));
  EXPECT_TRUE(control.isDeckReady(1));
}

TEST_F(MotorJogwheelControlTest, ADeckNotReadyKeepsTheMotorsIdle) {
  // One deck that isn't ready stops the messages and motor reports for both, although deck 0 has
  // status 1 here.
  for (int status : {4, 255}) {
    ASSERT_TRUE(control.updateFromReport(payload({1, false, 100, 7}, {status, true, 100, 9}), Timestamp(5)));
    EXPECT_TRUE(takeReports().empty());
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(control.isDeckReady(1));
    // The input is still stored for such a deck, so its state can be read while the motors are
    // held idle.
    const auto s = control.deckState(1);
    EXPECT_EQ(s.status, status);
    EXPECT_EQ(s.input.counts, 9);
    EXPECT_TRUE(s.input.touched);
  }
  // Status 3 counts as ready again, and a single such report is enough to bring back the message
  // and the motor report.
  ASSERT_TRUE(control.updateFromReport(payload({1, false, 300, 7}, {3, false, 300, 9}), Timestamp(5)));
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_FALSE(takeReports(0x31).empty());
}

TEST_F(MotorJogwheelControlTest, ShortPayloadIsRefused) {
  const Bytes p = payload({0, true, 100, 7}, {0, true, 100, 9});
  // Two blocks of 28 bytes need 56, so 55 is one too short and 56, further down, is just enough.
  EXPECT_FALSE(control.updateFromReport(std::span(p.data(), 55), Timestamp(5)));
  EXPECT_FALSE(control.updateInputsOnly(std::span(p.data(), 10), Timestamp(5)));
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(messages.empty());
  // A status is one byte in the report, so 256 can't have come from a device. Finding it here
  // shows that the refused payloads changed nothing.
  EXPECT_EQ(control.deckState(0).status, 256);
  EXPECT_TRUE(control.updateFromReport(std::span(p.data(), 56), Timestamp(5)));
}

TEST_F(MotorJogwheelControlTest, EqualDeviceTimesKeepTheVelocity) {
  hardware_test::LogCapture log(1, {"Debug"});
  step(0, 0);
  step(10, 10);
  const float v = control.deckState(0).input.velocity;
  // Ten counts are 10 / 2880 of a turn, and over 2 ms that makes about 1.736 turns a second.
  EXPECT_NEAR(v, 10.0f / 2880.0f / 0.002f, 1e-4f);
  log.take();
  // The counts go on from 10 to 20 but the device time stands still, so a velocity worked out from
  // this pair would divide by zero.
  ASSERT_TRUE(control.updateFromReport(payload({1, false, time_, 20}, {1, false, time_, 20}), Timestamp(9)));
  const std::string line = "Debug: Erroneous time delta detected when processing Jogwheel haptics: 0.000000\n";
  // Each deck logs its own line, hence the same text twice.
  EXPECT_EQ(log.take(), line + line);
  const auto s = control.deckState(0);
  EXPECT_EQ(s.input.velocity, v);
  EXPECT_EQ(s.input.acceleration, 0.0f);
}

TEST_F(MotorJogwheelControlTest, MovementWrapsAtHalfATurn) {
  struct Case {
    std::uint16_t from, to;
    std::int32_t moved;
  };
  // The difference is brought into the range -1440 to 1439. From 2879 to 1 the raw -2878 plus 2880
  // gives 2, from 2000 to 10 the raw -1990 gives 890, and exactly half a turn counts as backward.
  for (const Case& c :
       {Case{2879, 1, 2}, Case{10, 2870, -20}, Case{0, 1439, 1439}, Case{0, 1440, -1440}, Case{2000, 10, 890}}) {
    SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
    // The first step just places the wheel. Its own movement depends on the previous case, so its
    // message is thrown away.
    step(c.from, 0);
    messages.clear();
    step(c.to, 0);
    ASSERT_EQ(messages.size(), 1u);
    // The right wheel stays at 0, so the message holds an item for the left deck alone.
    ASSERT_EQ(messages[0].count(), 1u);
    const auto item = messages[0].item(0);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->moved, c.moved);
    EXPECT_NEAR(control.deckState(0).input.velocity, float(c.moved) / 2880.0f / 0.002f, 1e-3f);
  }
}

TEST_F(MotorJogwheelControlTest, MotorForceReport) {
  struct Case {
    float left;
    bool enableLeft;
    float right;
    bool enableRight;
    Bytes bytes;
  };
  // Force is scaled to 60000 and limited there: 0.5 gives 0x7530 (30000), -0.25 gives 0x3A98
  // (15000), and -1.5 gives 0xEA60 (60000). The direction is 288 for values above zero and -288
  // for the rest, with 0 and NaN among them. A disabled motor still gets its direction and force,
  // and just its enable byte is 0.
  const Case cases[] = {
      {0.5f, true, -1.5f, true, {0x31, 1, 0x20, 0x01, 0x30, 0x75, 1, 0xE0, 0xFE, 0x60, 0xEA}},
      {0.0f, true, 0.0f, false, {0x31, 1, 0xE0, 0xFE, 0, 0, 0, 0xE0, 0xFE, 0, 0}},
      {2.0f, false, -0.25f, true, {0x31, 0, 0x20, 0x01, 0x60, 0xEA, 1, 0xE0, 0xFE, 0x98, 0x3A}},
      {std::nanf(""), true, 1e-9f, true, {0x31, 1, 0xE0, 0xFE, 0, 0, 1, 0x20, 0x01, 0, 0}},
  };
  for (const Case& c : cases) {
    control.sendMotorForces(c.left, c.enableLeft, c.right, c.enableRight);
    EXPECT_EQ(takeReports(), std::vector<Bytes>{c.bytes});
  }
}

TEST_F(MotorJogwheelControlTest, JogwheelMessageBytes) {
  step(100, 200);
  messages.clear();
  time_ += kTwoMs;
  // step can't be used here because the message must carry a timestamp with different digits in
  // its bytes, so that their order shows.
  ASSERT_TRUE(
      control.updateFromReport(payload({1, true, time_, 102}, {1, false, time_, 200}), Timestamp(0x0000000123456789)));
  ASSERT_EQ(messages.size(), 1u);
  const MsgJogwheelsChanged& m = messages[0];
  // The count stands at offset 16 and the timestamp at 20, low byte first. In the item that
  // follows, the movement of 2 is at 36, the source 'M' (0x4D) at 40 and the touch flag at 41.
  const Bytes expected = {0x20, 0,    0, 0, 0x10, 0,    0,    0,    0,    0, 0,    0, 0x00, 0x4E, 0x6A,
                          0x03, 0x01, 0, 0, 0,    0x89, 0x67, 0x45, 0x23, 1, 0,    0, 0,    0,    0,
                          0,    0,    0, 0, 0,    0,    2,    0,    0,    0, 0x4D, 1, 0,    0};
  // The buffer may be longer than the part compared, but it must not be shorter, or the next line
  // would read past its end.
  ASSERT_GE(m.size(), expected.size());
  EXPECT_EQ(Bytes(m.data(), m.data() + expected.size()), expected);
  EXPECT_EQ(m.code(), MessageCode::jN);
  // A message takes 16 bytes plus 16 for each item, so one item makes 32.
  EXPECT_EQ(m.wire().size(), 32u);
  EXPECT_EQ(m.time(), Timestamp(0x0000000123456789));

  // In jog mode the value is the deck's filtered speed.
  control.setDriveMode(1, 1);
  messages.clear();
  // The left wheel keeps both its counts and its touch, so the one item belongs to deck 1, which
  // moves from 200 to 230.
  step(102, 230, true);
  ASSERT_EQ(messages[0].count(), 1u);
  const auto item = messages[0].item(0);
  EXPECT_EQ(item->deck, 1u);
  EXPECT_EQ(item->moved, 30);
  EXPECT_EQ(item->touched, 0);
  EXPECT_EQ(item->source, 'M');
  EXPECT_EQ(item->value, control.currentValue(1));
  EXPECT_GT(item->value, 0.0f);
}

TEST_F(MotorJogwheelControlTest, NoMovementGivesAnEmptyMessage) {
  step(100, 200);
  messages.clear();
  step(100, 200);
  // The listener is called for a ready report even when no deck changed. The message then has no
  // items and keeps its 16 fixed bytes.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].count(), 0u);
  EXPECT_EQ(messages[0].length(), 16u);
  EXPECT_EQ(messages[0].wire().size(), 16u);
  EXPECT_FALSE(messages[0].item(0));
  // A change of touch alone is reported.
  messages.clear();
  step(100, 200, true);
  ASSERT_EQ(messages[0].count(), 1u);
  EXPECT_EQ(messages[0].item(0)->moved, 0);
  EXPECT_EQ(messages[0].item(0)->touched, 1);
  // Without a listener the message goes nowhere.
  control.setJogwheelListener(nullptr);
  messages.clear();
  step(150, 250, true);
  EXPECT_TRUE(messages.empty());
}

TEST_F(MotorJogwheelControlTest, InputsOnlyReadAndReport) {
  // This path stores the inputs and calls the listener but sends nothing to the device, neither
  // motor forces nor indicators.
  ASSERT_TRUE(control.updateInputsOnly(payload({1, false, 100, 7}, {1, false, 100, 9}), Timestamp(5)));
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(control.deckState(1).input.counts, 9);
}

TEST_F(MotorJogwheelControlTest, ActiveDeckTurnsBothKnobs) {
  control.setActiveDeck(1, true);
  EXPECT_TRUE(control.knobMode(1));
  // At most one deck is active, so choosing deck 0 takes the knob mode away from deck 1.
  control.setActiveDeck(0, true);
  EXPECT_FALSE(control.knobMode(1));
  EXPECT_TRUE(control.knobMode(0));
  EXPECT_EQ(control.selectedDeck(), 0);
  control.setBothDecks(0.2f);
  EXPECT_EQ(control.deckPosition(), 0.2f);

  // Turning the left wheel forward raises the right deck's value with it.
  float last = control.deckPosition();
  // Six counts per step make 1200 in all, well under a turn, so the wheel turns forward throughout
  // and the value must not drop at any step.
  for (int i = 1; i <= 200; ++i) {
    step(std::uint16_t(6 * i % 2880), 0);
    ASSERT_GE(control.deckPosition(), last);
    last = control.deckPosition();
  }
  EXPECT_GT(last, 0.35f);

  control.setActiveDeck(0, false);
  EXPECT_EQ(control.selectedDeck(), -1);
  EXPECT_FALSE(control.knobMode(0));
  // The wheel jumps back by 1200 counts here, which would lower the value if a deck were still
  // selected.
  step(0, 0);
  EXPECT_EQ(control.deckPosition(), last);  // no deck follows any more
  // The value is limited to the range -0.09 to 1.1, a little beyond 0 and 1 at either end.
  control.setBothDecks(5.0f);
  EXPECT_EQ(control.deckPosition(), 1.1f);
  control.setBothDecks(-5.0f);
  EXPECT_EQ(control.deckPosition(), -0.09f);
}

TEST_F(MotorJogwheelControlTest, ReportModeAndFlagResendTheIndicatorState) {
  control.setDeckReportMode(0, 1);  // no deck ready yet: nothing goes out
  EXPECT_TRUE(reports.empty());
  step(0, 0);
  takeReports();
  struct Case {
    int kind, mode;
  };
  // Kinds 1 and 2 go out as modes 2 and 3, and an unknown kind such as 5 goes out as 0. The last
  // case repeats mode 0 and is still sent, so a call is not dropped for lack of change.
  for (const Case& c : {Case{1, 2}, Case{2, 3}, Case{5, 0}, Case{0, 0}}) {
    control.setDeckReportMode(1, c.kind);
    EXPECT_EQ(takeReports(), std::vector<Bytes>{platterReport(1, std::uint8_t(c.mode), 0, 0)});
  }
  control.setDeckReportMode(0, 2);
  takeReports();
  // Changing the flag resends the whole state, so the mode byte 3 from the call before has to be
  // in it.
  control.setDeckReportFlag(0, 7);
  EXPECT_EQ(takeReports(), std::vector<Bytes>{platterReport(0, 3, 0, 7)});
}

TEST_F(MotorJogwheelControlTest, PlatterIndicatorSpinsAndIsThrottled) {
  for (int d : {0, 1}) {
    control.setDriveMode(d, 1);
    control.setMotorOn(d, true);
  }
  control.setNominalSpeed(1, 45.0f);
  // Both settings are made before a deck is ready. They are kept, and the first ready report sends
  // them as mode 2 and flag 9.
  control.setDeckReportMode(0, 1);
  control.setDeckReportFlag(0, 9);
  // Every report advances the indicator by 2880 x (rpm / 60) / 500 steps,
  // the fraction carried to the next report.
  step(0, 0);
  // After one report the positions are 3.2 and 4.32. The whole part is sent, giving 3 and 4, while
  // the fraction stays in the control.
  EXPECT_EQ(takeReports(0x32), (std::vector<Bytes>{platterReport(0, 2, 3, 9), platterReport(1, 0, 4, 0)}));
  for (int i = 1; i < 100; ++i) step(0, 0);
  EXPECT_NEAR(control.deckState(0).platterPosition, 320, 1);  // 3.2 per report at 33 1/3
  EXPECT_NEAR(control.deckState(1).platterPosition, 432, 1);  // 4.32 at 45
  EXPECT_TRUE(takeReports(0x32).empty());                     // no virtual time has passed

  // The indicators go out again once 20 ms of virtual time have passed, so 19 ms is not enough.
  // The positions still advance with each report in between.
  clock_->advance(19ms);
  step(0, 0);
  EXPECT_TRUE(takeReports(0x32).empty());
  clock_->advance(1ms);
  step(0, 0);
  const auto s0 = control.deckState(0), s1 = control.deckState(1);
  EXPECT_EQ(takeReports(0x32), (std::vector<Bytes>{platterReport(0, 2, s0.platterPosition, 9),
                                                   platterReport(1, 0, s1.platterPosition, 0)}));
  // It wraps at a whole turn.
  for (int i = 0; i < 1000; ++i) step(0, 0);
  EXPECT_LT(control.deckState(1).platterPosition, 2880);
  // 1102 reports of 4.32 steps make 4760.64, which is 1880.64 after one whole turn is taken off.
  EXPECT_NEAR(control.deckState(1).platterPosition, std::fmod(1102 * 4.32, 2880.0), 1.0);  // 1102 reports

  // Touched, the indicator follows the wheel.
  const std::uint16_t before = control.deckState(0).platterPosition;
  // The first touched step leaves the counts at 0 and adds nothing, so the nominal rotation has
  // stopped. The second adds exactly the 10 counts the wheel moved.
  step(0, 0, true);
  step(10, 0, true);
  EXPECT_EQ(control.deckState(0).platterPosition, (before + 10) % 2880);
}

TEST_F(MotorJogwheelControlTest, NoNominalSpeedReportsZero) {
  control.setDriveMode(0, 2);
  control.setMotorOn(0, true);
  // With a nominal speed of 0 there is nothing to relate the wheel's speed to. The value has to be
  // 0 and not the infinity or NaN that a division would give.
  control.setNominalSpeed(0, 0.0f);
  control.setMarkers(0, {{0, 0, 0.0f}, {0, 0, 0.01f}});
  for (int i = 1; i <= 300; ++i) {
    messages.clear();
    step(std::uint16_t(3 * i % 2880), 0);
    ASSERT_EQ(messages.at(0).count(), 1u);
    ASSERT_EQ(messages[0].item(0)->value, 0.0f);
  }
  const auto forces = takeReports(0x31);
  ASSERT_FALSE(forces.empty());
  // Bytes 4 and 5 hold the left motor's force, low byte first. 60000 is full force, so a larger
  // number means the limit was missed.
  for (const Bytes& f : forces) ASSERT_LE(f[4] | (f[5] << 8), 60000);
  EXPECT_TRUE(std::isfinite(control.currentValue(0)));
}

// The hooks run inside the report and may call the set-up operations.
TEST_F(MotorJogwheelControlTest, HooksMayCallSetUp) {
  // A control that held a non-recursive lock while calling its hooks would hang in this call,
  // because setBothDecks needs the control again.
  control.setJogwheelListener([this](MsgJogwheelsChanged&) { control.setBothDecks(0.5f); });
  // This replaces the fixture's hook, so nothing is stored in reports during this test.
  control.setSendReport([this](const HIDReport& r) {
    if (r.reportId() == 0x31) control.setTickCount(0, 16);
    return true;
  });
  step(10, 10);
  EXPECT_EQ(control.deckPosition(), 0.5f);
}

// The driver's API changes the decks while the input thread renders.
TEST_F(MotorJogwheelControlTest, SetUpWhileReportsArrive) {
  std::atomic<bool> done{false};
  // This is the one thread that feeds reports. The left wheel turns forward by 7 counts a report
  // with its touch changing every 50 reports, while the right wheel runs backward.
  std::thread input([&] {
    std::uint32_t time = 0;
    for (int i = 0; i < 3000; ++i) {
      time += kTwoMs;
      const auto counts = std::uint16_t(7 * i % 2880);
      control.updateFromReport(
          payload({1, (i / 50) % 2 == 0, time, counts}, {1, false, time, std::uint16_t(2879 - counts)}),
          Timestamp(time));
    }
    done = true;
  });
  int round = 0;
  while (!done) {
    const int d = round % 2;
    // Lists of 0 to 16 markers are handed over, so the input thread may find the list emptied or
    // shortened between two reports.
    std::vector<TimelineMarker> markers(std::size_t(round % 17));
    for (std::size_t k = 0; k < markers.size(); ++k) markers[k].time = 0.01f * float(k);
    control.setMarkers(d, markers);
    control.setNominalSpeed(d, float(round % 4) * 15.0f);  // 0 included
    control.setMotorSpeed(d, 33.0f);
    control.setDriveMode(d, round % 4);
    control.setMotorOn(d, round % 3 != 0);
    control.setTickCount(d, unsigned(round % 20));
    control.setTimelineHaptics(d, round % 2 == 0);
    control.syncPosition(d, float(round % 10));
    control.setTimelineScale(d, 1.0f + float(round % 3));
    if (round % 7 == 0) control.startFlywheel(d);
    // Runs through -1, 0 and 1, so selecting no deck is mixed in with selecting either one.
    control.setActiveDeck(round % 3 - 1, round % 5 != 0);
    control.setBothDecks(float(round % 11) / 10.0f);
    // This call can send an indicator report from the test's thread while the input thread sends
    // its own.
    control.setDeckReportFlag(d, std::uint8_t(round));
    ++round;
  }
  // messages and reports are read without the lock below, which is sound once the other thread has
  // ended.
  input.join();
  EXPECT_EQ(messages.size(), 3000u);
  for (const auto& m : messages) {
    ASSERT_LE(m.count(), 2u);
    for (std::uint32_t k = 0; k < m.count(); ++k) ASSERT_TRUE(std::isfinite(m.item(k)->value));
  }
  std::size_t forces = 0;
  for (const Bytes& r : reports) {
    if (r[0] != 0x31) continue;
    ++forces;
    ASSERT_EQ(r.size(), 11u);
    // Each motor takes five bytes: enable, two of direction and two of force. The halves therefore
    // start at 1 and 6.
    for (int at : {1, 6}) {
      // The cast to 16 bits signed brings back the sign: E0 FE is 65248 unsigned and -288 signed.
      const int direction = std::int16_t(r[at + 1] | (r[at + 2] << 8));
      ASSERT_TRUE(direction == 288 || direction == -288);
      ASSERT_LE(r[at + 3] | (r[at + 4] << 8), 60000);
    }
  }
  // One motor report for each input report shows that no set-up call dropped or doubled one.
  EXPECT_EQ(forces, 3000u);
}

// The control wired to a HID device the way its driver wires it: the
// device's input thread hands every jog-wheel report (id 3, at least 60
// bytes) to updateFromReport, and the control writes its reports as output
// reports of the same device.

// Input report 3 of 60 bytes; output reports 0x30 (28), 0x31 (11) and 0x32
// (41 bytes, the output report length).
Bytes jogDescriptor() {
  // The counts 59, 27, 10 and 40 leave out the id byte that goes in front, which is why each is
  // one below the size named above.
  return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x85, 0x03, 0x95, 59,   0x81, 0x02, 0x85, 0x30,
          0x95, 27,   0x91, 0x02, 0x85, 0x31, 0x95, 10,   0x91, 0x02, 0x85, 0x32, 0x95, 40,   0x91, 0x02, 0xC0};
}

Bytes jogReport(int status, std::uint32_t time, std::uint16_t leftCounts) {
  // Same layout as payload, but with the id byte in front, so the blocks start at 1 and 29. The
  // filler is zero, which leaves both decks untouched.
  Bytes r(60, 0);
  r[0] = 3;
  for (int deck = 0; deck < 2; ++deck) {
    std::uint8_t* b = r.data() + 1 + 28 * deck;
    b[3] = static_cast<std::uint8_t>(status);
    for (int k = 0; k < 4; ++k) b[7 + k] = static_cast<std::uint8_t>(time >> (8 * k));
    const std::uint16_t counts = deck == 0 ? leftCounts : 0;
    b[15] = static_cast<std::uint8_t>(counts);
    b[16] = static_cast<std::uint8_t>(counts >> 8);
  }
  return r;
}

TEST(MotorJogwheelControlOnHid, ReportsInOnTheInputThreadAndMotorReportsOut) {
  auto clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scopedClock(clock);
  // The device bus is shared by the whole process, so it is emptied before and after to keep this
  // test apart from others.
  platform::device_bus().unplug_all();
  const std::u16string path = u"\\\\?\\hid#vid_2e5c&pid_1320&mi_00#7&2b&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  platform::HidDeviceConfig config;
  config.product_id = 0x1320;
  config.product = u"Jog Deck";
  config.report_descriptor = jogDescriptor();
  auto sim = std::make_shared<platform::SimulatedHidDevice>(config);
  ASSERT_EQ(platform::device_bus().plug(platform::hid_interface_class, path, sim), platform::win_error::success);

  {
    // device is declared before control because the send hook refers to it, so it is destroyed
    // after the control.
    HIDDevice device;
    ASSERT_TRUE(device.open(USBDeviceOSHandle(path)));
    MotorJogwheelControl control(500.0f);
    control.setSendReport([&device](const HIDReport& r) { return device.writeOutputReport(r); });
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::uint32_t> counts;
    control.setJogwheelListener([&](MsgJogwheelsChanged& message) {
      std::lock_guard lock(m);
      counts.push_back(message.count());
      cv.notify_all();
    });
    device.setInputReportCallback([&control](const HIDReport& r, const Timestamp& t) {
      // A 60-byte report leaves 59 bytes behind the id, above the 56 that updateFromReport needs.
      if (r.reportId() == 3 && r.size() >= 60) control.updateFromReport(r.payload(), t);
    });
    device.startReading();
    sim->push_input_report(jogReport(0, 200000, 10));
    sim->push_input_report(jogReport(1, 400000, 16));
    {
      std::unique_lock lock(m);
      // The condition is tested on the stored counts, so messages that came in before this thread
      // began to wait are seen too.
      platform::clock_wait(lock, cv, platform::infinite_wait, [&] { return counts.size() >= 2; });
    }
    // Reading has to stop inside this scope: the callbacks use control, m, cv and counts, and all
    // of these are destroyed before device.
    device.stopReading();
    // The left wheel goes to 10 and then to 16 while the right one stays at 0, so both messages
    // have one item.
    EXPECT_EQ(counts, (std::vector<std::uint32_t>{1, 1}));

    const auto out = sim->output_reports();
    std::vector<std::uint8_t> ids;
    for (const Bytes& r : out) {
      ASSERT_EQ(r.size(), 41u);  // padded to the output report length
      ids.push_back(r[0]);
    }
    // First report: set-up of both decks, their indicator states, both
    // indicators, the motors. Second: the motors, and the indicators when
    // the device's waits moved the clock 20 ms on.
    ASSERT_GE(ids.size(), 8u);
    EXPECT_EQ(std::vector<std::uint8_t>(ids.begin(), ids.begin() + 7),
              (std::vector<std::uint8_t>{0x30, 0x32, 0x30, 0x32, 0x32, 0x32, 0x31}));
    std::vector<std::uint8_t> second;
    for (std::size_t i = 7; i < ids.size(); ++i)
      if (ids[i] != 0x32) second.push_back(ids[i]);
    EXPECT_EQ(second, std::vector<std::uint8_t>{0x31});
    // Even when indicators are sent with the second report, the motor forces come after them.
    EXPECT_EQ(ids.back(), 0x31);
    EXPECT_EQ(Bytes(out[0].begin(), out[0].begin() + 4), (Bytes{0x30, 0, 1, 3}));
    // The fifth report is deck 0's indicator, and its position is the wheel's count of 10.
    EXPECT_EQ(Bytes(out[4].begin(), out[4].begin() + 6), (Bytes{0x32, 0, 0, 10, 0, 0}));
    device.close();
  }
  platform::device_bus().unplug_all();
}

}  // namespace
