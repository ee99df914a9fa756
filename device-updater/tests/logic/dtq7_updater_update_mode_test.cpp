// Bringing the keyboard into its firmware-update (DFU) mode.
#include <gtest/gtest.h>

#include <string>

#include "support/logic_test_support.hpp"

namespace logic_test {
namespace {

using platform::KeyboardMode;
namespace ioctl = platform::driver_ioctl;

TEST_F(LogicTest, EnterUpdateModeDetachesAndFindsTheSameKeyboardAgain) {
  auto kbd = plug(keyboard());
  ASSERT_TRUE(logic.scanForDevice());
  const TimePoint t0 = clock->now();
  ASSERT_TRUE(logic.enterUpdateMode());
  // Five seconds after the detach, five more after closing, then the first
  // one-second round finds it (it is back 1.2 s after the detach).
  EXPECT_EQ(since(t0), Duration(11s));
  EXPECT_EQ(kbd->detaches(), 1);
  EXPECT_EQ(kbd->mode(), KeyboardMode::update);
  const UpdaterDeviceInfo i = info();
  EXPECT_EQ(i.productId, 0x2112);
  EXPECT_EQ(i.serialNumber, "TQ7A00017");
  EXPECT_EQ(logic.device().driverInfo().transferSize, 4096);
  EXPECT_TRUE(logic.isInUpdateMode());
}

TEST_F(LogicTest, EnterUpdateModeInUpdateModeAlreadyDoesNothing) {
  auto config = keyboard();
  config.start_mode = KeyboardMode::update;
  auto kbd = plug(config);
  ASSERT_TRUE(logic.scanForDevice());
  const TimePoint t0 = clock->now();
  EXPECT_TRUE(logic.enterUpdateMode());
  EXPECT_EQ(since(t0), Duration::zero());
  EXPECT_EQ(kbd->requests(ioctl::dfu_detach), 0u);
}

TEST_F(LogicTest, EnterUpdateModeWithoutADeviceFails) {
  const TimePoint t0 = clock->now();
  EXPECT_FALSE(logic.enterUpdateMode());
  EXPECT_EQ(since(t0), Duration::zero());
}

TEST_F(LogicTest, EnterUpdateModeFailures) {
  struct Case {
    const char* what;
    std::function<void(platform::KeyboardFaultPlan&)> fault;
    Duration elapsed;
    bool stillOpen;
  };
  const Case cases[] = {
      {"the detach request fails",
       [](platform::KeyboardFaultPlan& f) {
         platform::KeyboardRequestFault r;
         r.code = ioctl::dfu_detach;
         r.kind = platform::KeyboardRequestFault::Kind::fail;
         f.requests.push_back(r);
       },
       Duration::zero(), true},
      // 5 s after the detach, 5 s after closing, 15 rounds of one second.
      {"the keyboard never comes back", [](platform::KeyboardFaultPlan& f) { f.stay_away_after_detach = true; },
       Duration(25s), false},
      {"it comes back with another serial number",
       [](platform::KeyboardFaultPlan& f) { f.serial_after_detach = u"SOMEONE-ELSE"; }, Duration(25s), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::device_bus().unplug_all();
    auto config = keyboard();
    c.fault(config.faults);
    auto kbd = plug(config);
    ASSERT_TRUE(logic.scanForDevice());
    const TimePoint t0 = clock->now();
    EXPECT_FALSE(logic.enterUpdateMode());
    EXPECT_EQ(since(t0), c.elapsed);
    EXPECT_EQ(logic.device().isOpen(), c.stillOpen);
    EXPECT_EQ(info().productId, c.stillOpen ? 0x2110 : 0);
  }
}

TEST_F(LogicTest, IsInUpdateModeLooksForTheKeyboardInDfuMode) {
  // Open in DFU mode: yes, at once.
  auto config = keyboard();
  config.start_mode = KeyboardMode::update;
  auto kbd = plug(config);
  ASSERT_TRUE(logic.scanForDevice());
  TimePoint t0 = clock->now();
  EXPECT_TRUE(logic.isInUpdateMode());
  EXPECT_EQ(since(t0), Duration::zero());

  // Open in runtime mode and never detached: it is closed and looked for in
  // vain for 20 seconds.
  platform::device_bus().unplug_all();
  auto runtime = plug(keyboard());
  ASSERT_TRUE(logic.scanForDevice());
  t0 = clock->now();
  EXPECT_FALSE(logic.isInUpdateMode());
  EXPECT_EQ(since(t0), Duration(20s));
  EXPECT_FALSE(logic.device().isOpen());
  EXPECT_EQ(runtime->mode(), KeyboardMode::application);

  // Nothing known: no.
  platform::device_bus().unplug_all();
  YQ::DTQ7UpdaterUpgradeLogic fresh;
  t0 = clock->now();
  EXPECT_FALSE(fresh.isInUpdateMode());
  EXPECT_EQ(since(t0), Duration::zero());
}

TEST_F(LogicTest, IsInUpdateModeFindsAKeyboardThatWasDetachedElsewhere) {
  // The logic holds the keyboard open in runtime mode while another opener
  // detaches it: the logic finds it again under its DFU id.
  auto kbd = plug(keyboard());
  ASSERT_TRUE(logic.scanForDevice());
  ASSERT_EQ(info().productId, 0x2110);
  YQ::Ember2::DFUDevice other;
  ASSERT_TRUE(other.open(YQ::Ember2::USBDeviceOSHandle(platform::lower_case_path(*kbd->interface_path(3)))));
  ASSERT_TRUE(other.detach());
  other.close();

  EXPECT_TRUE(logic.isInUpdateMode());
  EXPECT_EQ(info().productId, 0x2112);
  EXPECT_EQ(info().serialNumber, "TQ7A00017");
}

}  // namespace
}  // namespace logic_test
