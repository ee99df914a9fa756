// Scanning for the keyboard and what the logic reports about it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/devices.hpp"
#include "support/logic_test_support.hpp"

namespace logic_test {
namespace {

using platform::KeyboardMode;
using platform::KeyboardSize;
using YQ::DTQ7UpdaterUpgradeLogic;

TEST_F(LogicTest, InstalledVersionAndUpdateOfferComeFromTheReleaseNumber) {
  struct Case {
    std::uint16_t bcd;
    const char* installed;
    bool updateAvailable;
  };
  const Case cases[] = {
      {0x0212, "2.1.2", true},   {0x0213, "2.1.3", false},     {0x0300, "3.0.0", false},
      {0x0A13, "10.1.3", false}, {0x021F, "2.1.15", false},    {0x0200, "2.0.0", true},
      {0x0112, "1.1.2", true},   {0xFFFF, "255.15.15", false}, {0x0000, "0.0.0", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.installed);
    platform::device_bus().unplug_all();
    auto kbd = plug(keyboard(KeyboardSize::keys61, c.bcd, u"TQ7-61-0042"));
    ASSERT_TRUE(logic.scanForDevice());
    const UpdaterDeviceInfo i = info();
    EXPECT_EQ(i.vendorId, 0x2E5C);
    EXPECT_EQ(i.productId, 0x2110);
    EXPECT_EQ(i.bcdDevice, c.bcd);
    EXPECT_EQ(i.manufacturer, "Korvane");
    EXPECT_EQ(i.product, "DUCTOR TQ7");
    EXPECT_EQ(i.serialNumber, "TQ7-61-0042");
    EXPECT_EQ(i.installedVersion, c.installed);
    EXPECT_EQ(i.newestVersion, "2.1.3");
    EXPECT_EQ(i.updateAvailable, c.updateAvailable);
    EXPECT_EQ(i.imagePath, "DTQ7/pictures/device-dtq7-61.png");
    EXPECT_EQ(i.troubleshootingUrl, DTQ7UpdaterUpgradeLogic::kTroubleshootingUrl);
  }
}

TEST_F(LogicTest, PictureFollowsTheProductIdInBothModes) {
  struct Case {
    KeyboardSize size;
    KeyboardMode mode;
    std::uint16_t productId;
    const char* picture;
  };
  const Case cases[] = {
      {KeyboardSize::keys49, KeyboardMode::application, 0x2100, "DTQ7/pictures/device.png"},
      {KeyboardSize::keys49, KeyboardMode::update, 0x2102, "DTQ7/pictures/device.png"},
      {KeyboardSize::keys61, KeyboardMode::application, 0x2110, "DTQ7/pictures/device-dtq7-61.png"},
      {KeyboardSize::keys61, KeyboardMode::update, 0x2112, "DTQ7/pictures/device-dtq7-61.png"},
      {KeyboardSize::keys88, KeyboardMode::application, 0x2120, "DTQ7/pictures/device-dtq7-88.png"},
      {KeyboardSize::keys88, KeyboardMode::update, 0x2122, "DTQ7/pictures/device-dtq7-88.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.productId);
    platform::device_bus().unplug_all();
    auto config = keyboard(c.size);
    config.start_mode = c.mode;
    auto kbd = plug(config);
    ASSERT_TRUE(logic.scanForDevice());
    const UpdaterDeviceInfo i = info();
    EXPECT_EQ(i.productId, c.productId);
    EXPECT_EQ(i.imagePath, c.picture);
  }
  EXPECT_STREQ(DTQ7UpdaterUpgradeLogic::pictureForProductId(0x1234), "DTQ7/pictures/device.png");
}

TEST_F(LogicTest, WithoutADeviceTheRecordStillCarriesTheNewestVersionPictureAndLink) {
  EXPECT_FALSE(logic.scanForDevice());
  UpdaterDeviceInfo i;
  i.vendorId = 7;
  i.serialNumber = "stale";
  i.installedVersion = "9.9.9";
  i.updateAvailable = true;
  logic.getDeviceInfo(i);
  UpdaterDeviceInfo expected;
  expected.newestVersion = "2.1.3";
  expected.imagePath = "DTQ7/pictures/device.png";
  expected.troubleshootingUrl = DTQ7UpdaterUpgradeLogic::kTroubleshootingUrl;
  EXPECT_EQ(i, expected);
  EXPECT_FALSE(expected.troubleshootingUrl.empty());
}

TEST_F(LogicTest, OtherDevicesOfTheFirmwareUpdateClassAreLeftAlone) {
  // Same vendor with another product id, and a target product id of another
  // vendor, both behind the maker's firmware-update interface class.
  const auto loaded = platform::plug_devices_from_spec(
      "usb:vid=2e5c,pid=2130,serial=OTHER1,class={F7402EBF-C310-0DA9-2402-283B7D86195A};"
      "usb:vid=1234,pid=2110,serial=OTHER2,class={F7402EBF-C310-0DA9-2402-283B7D86195A}");
  ASSERT_TRUE(loaded.errors.empty()) << loaded.errors.front();
  ASSERT_EQ(loaded.interfaces_plugged, 2u);
  EXPECT_FALSE(logic.scanForDevice());
  EXPECT_EQ(info().productId, 0);

  // With a keyboard in front of them, the keyboard is kept although they are
  // enumerated after it.
  platform::device_bus().unplug_all();
  auto kbd = plug(keyboard());
  ASSERT_EQ(platform::plug_devices_from_spec(
                "usb:vid=2e5c,pid=2130,serial=OTHER1,class={F7402EBF-C310-0DA9-2402-283B7D86195A}")
                .interfaces_plugged,
            1u);
  ASSERT_TRUE(logic.scanForDevice());
  EXPECT_EQ(info().serialNumber, "TQ7A00017");
  EXPECT_EQ(info().productId, 0x2110);
}

TEST_F(LogicTest, OfSeveralKeyboardsTheLastEnumeratedIsKept) {
  auto first = plug(keyboard(KeyboardSize::keys49, 0x0200, u"FIRST"));
  auto second = plug(keyboard(KeyboardSize::keys88, 0x0212, u"SECOND"));
  ASSERT_TRUE(logic.scanForDevice());
  EXPECT_EQ(info().serialNumber, "SECOND");
  EXPECT_EQ(info().productId, 0x2120);

  // A rescan after the second keyboard left finds the first one.
  second->unplug();
  ASSERT_TRUE(logic.scanForDevice());
  EXPECT_EQ(info().serialNumber, "FIRST");
}

TEST_F(LogicTest, ProductIdsOfTheLine) {
  for (std::uint16_t id : {0x2100, 0x2102, 0x2110, 0x2112, 0x2120, 0x2122})
    EXPECT_TRUE(DTQ7UpdaterUpgradeLogic::isTargetProductId(id)) << std::hex << id;
  for (std::uint16_t id : {0x0000, 0x2101, 0x2104, 0x2130, 0x2132, 0x2000, 0xFFFF})
    EXPECT_FALSE(DTQ7UpdaterUpgradeLogic::isTargetProductId(id)) << std::hex << id;
}

}  // namespace
}  // namespace logic_test
