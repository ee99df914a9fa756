// Scanning for the keyboard and what the logic reports about it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/devices.hpp"
#include "platform/sim/usb_device.hpp"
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

// Plugs a keyboard's interfaces on the process bus behind a stand-in that
// refuses every open with `refusal` while it is not success, as a device
// node the user may not open, or one another program holds, refuses it.
class RefusingPlugTarget : public platform::InterfacePlugTarget {
 public:
  std::atomic<platform::WinError> refusal{platform::win_error::success};

  platform::WinError plug(const platform::Guid& interface_class, std::u16string path,
                          std::shared_ptr<platform::BusDevice> device) override {
    auto gate = std::make_shared<Gate>(*this, std::move(device));
    gates_.push_back(gate);
    return platform::device_bus().plug(interface_class, std::move(path), gate);
  }
  platform::WinError unplug(std::u16string_view path) override { return platform::device_bus().unplug(path); }
  std::size_t unplug_device(const platform::BusDevice& device) override {
    std::size_t n = 0;
    for (const auto& weak : gates_)
      if (const auto g = weak.lock(); g && g->inner.get() == &device) n += platform::device_bus().unplug_device(*g);
    return n;
  }

 private:
  struct Gate : platform::BusDevice {
    Gate(RefusingPlugTarget& t, std::shared_ptr<platform::BusDevice> d) : target(t), inner(std::move(d)) {}
    void io_control(platform::IoRequest& request) override { inner->io_control(request); }
    platform::WinError on_open(const platform::BusInterface& i) override {
      const platform::WinError e = target.refusal.load();
      return e != platform::win_error::success ? e : inner->on_open(i);
    }
    void on_close(const platform::BusInterface& i) override { inner->on_close(i); }
    void on_plugged(const platform::BusInterface& i) override { inner->on_plugged(i); }
    void on_unplugged(const platform::BusInterface& i) override { inner->on_unplugged(i); }
    platform::WinError removed_error() const override { return inner->removed_error(); }

    RefusingPlugTarget& target;
    std::shared_ptr<platform::BusDevice> inner;
  };
  // The bus holds the gates; the keyboard's configuration holds this target,
  // and a gate holds the keyboard's device, so a strong share here would be a
  // cycle that outlives the keyboard.
  std::vector<std::weak_ptr<Gate>> gates_;
};

struct RefusalCase {
  const char* name;
  platform::WinError refusal;
  UpdaterDeviceInfo::OpenFailure failure;  // none: not reported
  const char* errorName;
};

// A keyboard of the line that refuses the open is not found, but the record
// says why; errors of a device that has gone meanwhile are no refusal. Once
// the open is allowed, the next scan finds it and the record is clean.
TEST_F(LogicTest, AKeyboardThatRefusesTheOpenIsReportedWithItsError) {
  using Failure = UpdaterDeviceInfo::OpenFailure;
  namespace we = platform::win_error;
  const RefusalCase cases[] = {
      {"access denied", we::access_denied, Failure::accessDenied, "access denied"},
      {"busy", we::busy, Failure::busy, nullptr},
      {"generic failure", we::gen_failure, Failure::other, "generic failure"},
      {"open failed", we::open_failed, Failure::other, "cannot open device"},
      {"file not found", we::file_not_found, Failure::none, ""},
      {"device does not exist", we::dev_not_exist, Failure::none, ""},
      {"device removed", we::driver_device_removed, Failure::none, ""},
  };
  for (const auto& rc : cases) {
    SCOPED_TRACE(rc.name);
    platform::device_bus().unplug_all();
    auto target = std::make_shared<RefusingPlugTarget>();
    target->refusal = rc.refusal;
    auto c = keyboard(KeyboardSize::keys88, 0x0200, u"REFUSED");
    c.plug_target = target;
    auto kbd = plug(c);

    DTQ7UpdaterUpgradeLogic logic;  // one that has opened nothing yet
    const auto info = [&] {
      UpdaterDeviceInfo i;
      logic.getDeviceInfo(i);
      return i;
    };
    EXPECT_FALSE(logic.scanForDevice());
    UpdaterDeviceInfo i = info();
    EXPECT_EQ(i.openFailure, rc.failure);
    EXPECT_EQ(i.openError, rc.failure == Failure::none ? 0u : rc.refusal);
    if (rc.errorName != nullptr) {
      EXPECT_EQ(i.openErrorName, rc.errorName);
    }
    EXPECT_EQ(i.productId, 0);
    EXPECT_EQ(i.installedVersion, "");
    EXPECT_EQ(i.imagePath, "DTQ7/pictures/device.png");

    target->refusal = we::success;
    ASSERT_TRUE(logic.scanForDevice());
    i = info();
    EXPECT_EQ(i.openFailure, Failure::none);
    EXPECT_EQ(i.openError, 0u);
    EXPECT_EQ(i.openErrorName, "");
    EXPECT_EQ(i.serialNumber, "REFUSED");
    EXPECT_EQ(i.installedVersion, "2.0.0");
    kbd->unplug();
  }
}

TEST_F(LogicTest, ARefusalIsReportedOnlyForAKeyboardOfTheLineAndOnlyWhenNoneOpened) {
  using Failure = UpdaterDeviceInfo::OpenFailure;
  auto refusing = std::make_shared<RefusingPlugTarget>();
  refusing->refusal = platform::win_error::access_denied;

  // Another vendor's device with a product id of the line: not ours.
  auto c = keyboard(KeyboardSize::keys61, 0x0200, u"STRANGER");
  c.vendor_id = 0x1234;
  c.plug_target = refusing;
  auto stranger = plug(c);
  EXPECT_FALSE(logic.scanForDevice());
  EXPECT_EQ(info().openFailure, Failure::none);

  // A keyboard that is refused, then gone: the record is clean again.
  auto refusedKeyboard = keyboard(KeyboardSize::keys49, 0x0200, u"REFUSED");
  refusedKeyboard.plug_target = refusing;
  auto refused = plug(refusedKeyboard);
  EXPECT_FALSE(logic.scanForDevice());
  EXPECT_EQ(info().openFailure, Failure::accessDenied);
  refused->unplug();
  EXPECT_FALSE(logic.scanForDevice());
  EXPECT_EQ(info().openFailure, Failure::none);

  // A keyboard that opens beside one that is refused: it is shown, and
  // nothing is said of the other, whichever comes first.
  refused = plug(refusedKeyboard);
  auto usable = plug(keyboard(KeyboardSize::keys88, 0x0212, u"USABLE"));
  ASSERT_TRUE(logic.scanForDevice());
  EXPECT_EQ(info().serialNumber, "USABLE");
  EXPECT_EQ(info().openFailure, Failure::none);
  refused->unplug();
  refused = plug(refusedKeyboard);  // now enumerated after the usable one
  ASSERT_TRUE(logic.scanForDevice());
  EXPECT_EQ(info().serialNumber, "USABLE");
  EXPECT_EQ(info().openFailure, Failure::none);
  refused->unplug();
  usable->unplug();
  stranger->unplug();
}

// A device of the maker behind its firmware-update interface class that
// refuses the open is reported only when its product id is of the line:
// the refusal's ids come from its path, and the same product check as for
// an opened keyboard applies to them.
TEST_F(LogicTest, ARefusedDeviceOfTheMakerIsReportedOnlyWhenItsProductIdIsOfTheLine) {
  using Failure = UpdaterDeviceInfo::OpenFailure;
  const struct {
    std::uint16_t productId;
    Failure failure;
  } cases[] = {
      {0x2110, Failure::accessDenied}, {0x2122, Failure::accessDenied}, {0x2130, Failure::none},
      {0x2101, Failure::none},         {0x2104, Failure::none},         {0x0000, Failure::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.productId);
    platform::device_bus().unplug_all();
    auto refusing = std::make_shared<RefusingPlugTarget>();
    refusing->refusal = platform::win_error::access_denied;
    platform::UsbDeviceConfig config;
    config.vendor_id = platform::korvane_vendor_id;
    config.product_id = c.productId;
    config.serial_number = u"MAKER";
    platform::DeviceInterfacePath path;
    path.vendor_id = config.vendor_id;
    path.product_id = c.productId;
    path.instance = u"MAKER";
    path.interface_class = platform::yq_dfu_interface_class;
    ASSERT_EQ(refusing->plug(platform::yq_dfu_interface_class, platform::make_device_interface_path(path),
                             std::make_shared<platform::GenericUsbDevice>(config)),
              platform::win_error::success);

    DTQ7UpdaterUpgradeLogic fresh;  // one that has opened nothing yet
    EXPECT_FALSE(fresh.scanForDevice());
    UpdaterDeviceInfo i;
    fresh.getDeviceInfo(i);
    EXPECT_EQ(i.openFailure, c.failure);
    EXPECT_EQ(i.openError, c.failure == Failure::none ? 0u : platform::win_error::access_denied);
    EXPECT_EQ(i.productId, 0);
  }
}

TEST_F(LogicTest, ProductIdsOfTheLine) {
  for (std::uint16_t id : {0x2100, 0x2102, 0x2110, 0x2112, 0x2120, 0x2122})
    EXPECT_TRUE(DTQ7UpdaterUpgradeLogic::isTargetProductId(id)) << std::hex << id;
  for (std::uint16_t id : {0x0000, 0x2101, 0x2104, 0x2130, 0x2132, 0x2000, 0xFFFF})
    EXPECT_FALSE(DTQ7UpdaterUpgradeLogic::isTargetProductId(id)) << std::hex << id;
}

}  // namespace
}  // namespace logic_test
