// Enumeration: which present interfaces a filter reports, and the arrivals
// and removals heard afterwards through the device notifications.
#include <yq/ember2/DeviceModel.hpp>
#include <yq/ember2/USBDeviceFactory.hpp>

#include <gtest/gtest.h>
#include <yq/gp/notification/DeviceNotification.hpp>

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>

#include "platform/device_notify.hpp"
#include "support/usb_test_support.hpp"

using namespace YQ::Ember2;
namespace we = platform::win_error;
using usb_test::BusScope;

namespace {

// Has to equal the class named by the key of the model table's bulk record for 0x2110, because the
// bulk test plugs under this constant but scans with that record.
constexpr platform::Guid kBulkClass{0x039620DE, 0x7BE8, 0xC949, {0xE2, 0x13, 0x75, 0xDC, 0x62, 0xAE, 0x63, 0xF1}};
// This and the next constant are spelled out again as braced keys in the GUID key test; the two
// forms must stay equal, or the scan looks in a class where nothing is plugged.
constexpr platform::Guid kOa9Class{0x8CBE4E0E, 0x5C61, 0xe39e, {0x55, 0xFE, 0xA0, 0x19, 0x1A, 0xDB, 0x19, 0x3B}};
constexpr platform::Guid kTq5Class{0x2C009A99, 0x0473, 0x25c3, {0x5B, 0x0E, 0xAC, 0xF3, 0xBA, 0x6C, 0xBD, 0x01}};

USBDeviceFilter filterOf(std::int32_t deviceClass, std::uint16_t vid, std::uint16_t pid, std::string_view key) {
  USBDeviceFilter f;
  f.deviceClass = deviceClass;
  f.vendorId = vid;
  f.productId = pid;
  // A key that does not fit ends the test here, so no scan runs with a filter other than the one
  // asked for.
  if (!f.interfaceKey.assign(key)) throw std::invalid_argument("key too long");
  return f;
}

// The general-purpose library's notification window on the test's thread.
struct NotificationScope {
  NotificationScope() { initialized = YQ::GP::initializeDeviceNotifications(); }
  ~NotificationScope() {
    // Messages still queued are delivered before the shutdown, while the notifications can still
    // handle them.
    platform::dispatch_messages();
    YQ::GP::shutdownDeviceNotifications();
  }
  bool initialized = false;
};

// Posts a removal without touching the bus. That lets a test announce the loss of a path that was
// never plugged, repeat a removal, or spell the path differently from the way it was plugged.
void removalBroadcast(const std::u16string& path, const platform::Guid& cls) {
  platform::DeviceInterfaceBroadcast b;
  b.class_guid = cls;
  b.name = path.c_str();
  platform::post_device_change(platform::dbt::device_remove_complete, b.header);
}

// The callbacks only record what they are given, and the records pile up over several scans, so a
// test that scans twice clears them in between unless the repeats are what it checks. The
// notification window is opened on request, since most scans work without it.
struct FactoryTest : ::testing::Test {
  BusScope scope;
  // Declared before the factory: the factory stops listening while the
  // notifications still exist (a removal after shutdown would not count).
  std::optional<NotificationScope> window;
  USBDeviceFactory factory;

  bool openWindow() {
    window.emplace();
    // Empties the queue, so that messages from before the window do not mix with those the test
    // causes.
    platform::dispatch_messages();
    return window->initialized;
  }
  std::vector<std::u16string> arrived, removed;
  std::vector<USBDeviceFilter> filtersSeen;

  void SetUp() override {
    factory.setCallbacks(
        [this](const USBDeviceOSHandle& h, const USBDeviceFilter& f) {
          arrived.push_back(h.path());
          filtersSeen.push_back(f);
        },
        [this](const USBDeviceOSHandle& h, const USBDeviceFilter&) { removed.push_back(h.path()); });
  }

  // The instance name serves both as part of the path and as the device's serial number, which the
  // bulk test reads back as "bulk2". The returned path is what tests compare with the recorded
  // arrivals.
  std::u16string plugUsb(const std::u16string& instance, std::uint16_t vid, std::uint16_t pid,
                         const platform::Guid& cls = platform::usb_device_interface_class) {
    const auto path = usb_test::usbPath(instance, vid, pid, cls);
    usb_test::plug(cls, path, std::make_shared<usb_test::TestUsbDevice>(usb_test::usbConfig(vid, pid, instance)));
    return path;
  }
  // The device is present but cannot be opened, so its ids can be learned from its path alone.
  std::u16string plugRefusing(const std::u16string& instance, std::uint16_t vid, std::uint16_t pid,
                              const platform::Guid& cls = platform::usb_device_interface_class) {
    const auto path = usb_test::usbPath(instance, vid, pid, cls);
    auto d = std::make_shared<usb_test::TestUsbDevice>(usb_test::usbConfig(vid, pid));
    d->refuseOpen(we::access_denied);
    usb_test::plug(cls, path, d);
    return path;
  }

  // A set hides order and repeats; tests that care about either compare the vector itself.
  std::set<std::u16string> arrivedSet() const { return {arrived.begin(), arrived.end()}; }
};

}  // namespace

TEST_F(FactoryTest, AVendorFilterReportsEveryDeviceOfThatVendor) {
  const auto a = plugUsb(u"a", 0x2E5C, 0x2100);
  const auto b = plugUsb(u"b", 0x2E5C, 0x1100);
  plugUsb(u"c", 0x1234, 0x0001);
  const auto d = plugRefusing(u"d", 0x2E5C, 0x2110);  // ids from its path
  plugUsb(u"e", 0x2E5C, 0x2120, InterfaceClasses::yqdfu);

  // Product id 0 leaves the product open. Interface c fails on the vendor and e on the interface
  // class, while d is reported although it refuses to open, because the ids in its path satisfy
  // the filter.
  const auto filter = filterOf(DeviceClass::USB, 0x2E5C, 0, "usb-guid-magic");
  ASSERT_TRUE(factory.enumerate(filter, false));
  EXPECT_TRUE(factory.enumerated());
  EXPECT_EQ(arrivedSet(), (std::set<std::u16string>{a, b, d}));
  for (const auto& f : filtersSeen) EXPECT_EQ(f, filter);
}

// With both ids 0 there is nothing to match in a path, so opening is the only test left. That is
// why d is missing here, though the vendor filter of the test before accepts such a device.
TEST_F(FactoryTest, WithoutIdsEveryInterfaceThatOpensIsReported) {
  const auto a = plugUsb(u"a", 0x2E5C, 0x2100);
  const auto c = plugUsb(u"c", 0x1234, 0x0001);
  plugRefusing(u"d", 0x2E5C, 0x2110);
  ASSERT_TRUE(factory.enumerate(filterOf(DeviceClass::USB, 0, 0, "usb-guid-magic"), false));
  EXPECT_EQ(arrived, (std::vector<std::u16string>{a, c})) << "in the order the interfaces are listed";
}

// The exception runs one way: a filter for 0x1100 accepts 0x1101, but one for 0x1101 does not
// accept 0x1100. 0x1102 stays out of all three scans, so this is a pair and not a range.
TEST_F(FactoryTest, ProductIdsMatchExactlyExceptThat1100AlsoTakes1101) {
  const auto p1100 = plugUsb(u"x", 0x2E5C, 0x1100);
  const auto p1101 = plugUsb(u"y", 0x2E5C, 0x1101);
  plugUsb(u"z", 0x2E5C, 0x1102);

  ASSERT_TRUE(factory.enumerate(filterOf(DeviceClass::USB, 0x2E5C, 0x1100, "usb-guid-magic"), false));
  EXPECT_EQ(arrivedSet(), (std::set<std::u16string>{p1100, p1101}));
  factory.stop();
  arrived.clear();
  ASSERT_TRUE(factory.enumerate(filterOf(DeviceClass::USB, 0x2E5C, 0x1101, "usb-guid-magic"), false));
  EXPECT_EQ(arrived, (std::vector<std::u16string>{p1101}));
  factory.stop();
  arrived.clear();
  ASSERT_TRUE(factory.enumerate(filterOf(DeviceClass::USB, 0, 0x1101, "usb-guid-magic"), false));
  EXPECT_EQ(arrived, (std::vector<std::u16string>{p1101})) << "a product id alone also matches by ids";
}

// The first device has ids unlike the filter's and is still reported; the second has the right ids
// but refuses to open and is not. The third has the right ids in another class and is never looked
// at.
TEST_F(FactoryTest, AGuidKeyScansItsOwnClassAndMatchesIdsOnlyWhereItMust) {
  const auto oa9 = plugUsb(u"oa9", 0x1234, 0x9999, kOa9Class);
  plugRefusing(u"oa9b", 0x2E5C, 0x1001, kOa9Class);
  plugUsb(u"other", 0x2E5C, 0x1001);

  // Class 3 with a plain GUID key: whatever opens, whatever its ids.
  ASSERT_TRUE(
      factory.enumerate(filterOf(DeviceClass::YQUC, 0x2E5C, 0x1001, "{8CBE4E0E-5C61-e39e-55FE-A0191ADB193B}"), false));
  EXPECT_EQ(arrived, (std::vector<std::u16string>{oa9}));

  // The two shared keyboard-line classes match ids.
  factory.stop();
  arrived.clear();
  // Both devices open and sit in the scanned class, so only the product id can keep 0x1350 out.
  const auto tq5a = plugUsb(u"k25", 0x2E5C, 0x1340, kTq5Class);
  plugUsb(u"k49", 0x2E5C, 0x1350, kTq5Class);
  ASSERT_TRUE(
      factory.enumerate(filterOf(DeviceClass::YQUC, 0x2E5C, 0x1340, "{2C009A99-0473-25c3-5B0E-ACF3BA6CBD01}"), false));
  EXPECT_EQ(arrived, (std::vector<std::u16string>{tq5a}));
}

// The first device opens but answers no descriptor request, so its ids have to come from its path.
// The second answers and is turned away by its product id. Class and key come from the model
// table's record, which ties this test to that table.
TEST_F(FactoryTest, ABulkGuidKeyMatchesIdsFallingBackToThePath) {
  const auto path = usb_test::usbPath(u"bulk", 0x2E5C, 0x2110, kBulkClass);
  auto bulk = std::make_shared<usb_test::TestUsbDevice>(usb_test::usbConfig(0x2E5C, 0x2110));
  bulk->refuseDescriptors(we::driver_invalid_ioctl);  // WinUSB does not answer the maker's requests
  usb_test::plug(kBulkClass, path, bulk);
  const auto other = plugUsb(u"bulk2", 0x2E5C, 0x2120, kBulkClass);

  const USBDeviceFilter* record = findModelInterface(0x2E5C, 0x2110, DeviceClass::Bulk);
  ASSERT_NE(record, nullptr);
  ASSERT_TRUE(factory.enumerate(*record, false));
  EXPECT_EQ(arrived, (std::vector<std::u16string>{path}));

  USBDeviceInfo info;
  // The last argument asks for strings. Ids can be taken from the path, so the call without
  // strings succeeds; strings have no such substitute, so asking for them makes the same device
  // fail.
  EXPECT_TRUE(factory.getInfo(USBDeviceOSHandle(path), info, false));
  EXPECT_EQ(info.productId, 0x2110);
  EXPECT_FALSE(factory.getInfo(USBDeviceOSHandle(path), info, true)) << "no strings without the driver";
  EXPECT_TRUE(factory.getInfo(USBDeviceOSHandle(other), info, true));
  EXPECT_EQ(info.serialNumber, "bulk2");
}

// All five interfaces have the same vendor and the filters name no product, so the key alone
// decides what is found. The USB and HID interfaces even share product 0x2100, and each must show
// up only under its own key.
TEST_F(FactoryTest, MagicKeysScanTheirInterfaceClasses) {
  const auto usb = plugUsb(u"m-usb", 0x2E5C, 0x2100);
  const auto dfu = plugUsb(u"m-dfu", 0x2E5C, 0x2102, InterfaceClasses::yqdfu);
  const auto iap = plugUsb(u"m-iap", 0x2E5C, 0x2104, InterfaceClasses::yqiap);
  const auto bd = plugUsb(u"m-bd", 0x2E5C, 0x1820, InterfaceClasses::yqbd);
  const auto hid = usb_test::usbPath(u"m-hid", 0x2E5C, 0x2100, platform::hid_interface_class);
  usb_test::plug(platform::hid_interface_class, hid,
                 std::make_shared<usb_test::HidTestDevice>(0x2E5C, 0x2100, 0x0100, u"K", u"P", u"S"));

  struct Case {
    std::int32_t deviceClass;
    std::string_view key;
    std::u16string expected;
  };
  const Case cases[] = {
      {DeviceClass::USB, InterfaceKeys::usb, usb},    {DeviceClass::YQUC, InterfaceKeys::yqdfu, dfu},
      {DeviceClass::YQUC, InterfaceKeys::yqiap, iap}, {DeviceClass::YQUC, InterfaceKeys::yqbd, bd},
      {DeviceClass::HID, InterfaceKeys::hid, hid},
  };
  for (const Case& c : cases) {
    arrived.clear();
    ASSERT_TRUE(factory.enumerate(filterOf(c.deviceClass, 0x2E5C, 0, c.key), false)) << c.key;
    EXPECT_EQ(arrived, (std::vector<std::u16string>{c.expected})) << c.key;
    // Each row scans afresh with the same factory, so the scan of the row before is ended first.
    factory.stop();
  }
}

// A device is plugged in, so the empty arrivals come from the bad keys and not from an empty bus.
// Among the keys are a GUID with an X for a hex digit, one without braces, and a magic key in
// capitals: magic keys are case-sensitive.
TEST_F(FactoryTest, AKeyThatNamesNoClassFailsTheScan) {
  plugUsb(u"a", 0x2E5C, 0x2100);
  for (std::string_view key : {"not-a-key", "", "{A5DCBF10-6530-11D2-901F-00C04FB951EX}",
                               "A5DCBF10-6530-11D2-901F-00C04FB951ED", "USB-GUID-MAGIC"}) {
    EXPECT_FALSE(factory.enumerate(filterOf(DeviceClass::USB, 0, 0, key), false)) << key;
    EXPECT_FALSE(factory.enumerated());
  }
  EXPECT_TRUE(arrived.empty());

  platform::Guid guid{};
  // A key that cannot be resolved must not touch the output, so a caller may keep its own default
  // there. Hex digits may be in either case, unlike magic keys, but the closing brace is required.
  EXPECT_FALSE(filterOf(0, 0, 0, "not-a-key").interfaceGuid(guid));
  EXPECT_TRUE(guid.is_null()) << "left unchanged";
  EXPECT_TRUE(filterOf(0, 0, 0, "{a5dcbf10-6530-11d2-901f-00c04fb951ed}").interfaceGuid(guid));
  EXPECT_EQ(guid, platform::usb_device_interface_class);
  EXPECT_EQ(guidFromString("{F7402EBF-C310-0DA9-2402-283B7D86195A}"), InterfaceClasses::yqdfu);
  EXPECT_FALSE(guidFromString("{F7402EBF-C310-0DA9-2402-283B7D86195A").has_value());
}

// There is no stop between the scans, and the same interface is still reported twice. The factory
// does not filter out what it reported before, so callers have to cope with repeats.
TEST_F(FactoryTest, EveryScanReportsWhatIsPresentAgain) {
  const auto a = plugUsb(u"a", 0x2E5C, 0x2100);
  const auto filter = filterOf(DeviceClass::USB, 0x2E5C, 0, "usb-guid-magic");
  ASSERT_TRUE(factory.enumerate(filter, false));
  ASSERT_TRUE(factory.enumerate(filter, false));
  EXPECT_EQ(arrived, (std::vector<std::u16string>{a, a}));
}

// The arrival callback runs inside enumerate, so what it throws reaches enumerate's caller. The
// removal callback is left empty, which is allowed.
TEST_F(FactoryTest, ExceptionsOfACallbackPassOutOfTheScan) {
  plugUsb(u"a", 0x2E5C, 0x2100);
  factory.setCallbacks([](const USBDeviceOSHandle&, const USBDeviceFilter&) { throw std::runtime_error("cb"); }, {});
  EXPECT_THROW(factory.enumerate(filterOf(DeviceClass::USB, 0, 0, "usb-guid-magic"), false), std::runtime_error);
}

// getInfo has no filter argument; how it reads an interface depends on the last scan. The same
// path gives bcdDevice 0 before the HID scan, when only the path's ids are known, and 0x0100 after
// it, when the device is read as HID.
TEST_F(FactoryTest, GetInfoUsesTheCurrentScansFilter) {
  const auto hid = usb_test::usbPath(u"gi-hid", 0x2E5C, 0x2100, platform::hid_interface_class);
  usb_test::plug(platform::hid_interface_class, hid,
                 std::make_shared<usb_test::HidTestDevice>(0x2E5C, 0x2100, 0x0100, u"K", u"P", u"S"));
  USBDeviceInfo info;
  // Before any scan: device class 0, so the HID interface is read as USB,
  // which fails and leaves the path's ids.
  EXPECT_TRUE(factory.getInfo(USBDeviceOSHandle(hid), info, false));
  EXPECT_EQ(info.bcdDevice, 0);
  ASSERT_TRUE(factory.enumerate(filterOf(DeviceClass::HID, 0x2E5C, 0, "hid-guid-magic"), false));
  EXPECT_TRUE(factory.getInfo(USBDeviceOSHandle(hid), info, true));
  EXPECT_EQ(info.bcdDevice, 0x0100);
  EXPECT_EQ(info.serialNumber, "S");
}

// --- notifications ----------------------------------------------------------

TEST_F(FactoryTest, ArrivalsAndRemovalsOfAcceptedInterfacesAreReported) {
  ASSERT_TRUE(openWindow());
  const auto present = plugUsb(u"present", 0x2E5C, 0x2100);
  platform::dispatch_messages();  // its arrival went by before the scan
  const auto filter = filterOf(DeviceClass::USB, 0x2E5C, 0, "usb-guid-magic");
  ASSERT_TRUE(factory.enumerate(filter, true));
  EXPECT_EQ(arrived, (std::vector<std::u16string>{present}));

  const auto later = plugUsb(u"later", 0x2E5C, 0x2110);
  plugUsb(u"foreign", 0x1234, 0x2110);
  plugUsb(u"otherclass", 0x2E5C, 0x2110, InterfaceClasses::yqdfu);
  platform::dispatch_messages();
  EXPECT_EQ(arrived, (std::vector<std::u16string>{present, later}));

  platform::device_bus().unplug(later);
  platform::device_bus().unplug(usb_test::usbPath(u"foreign", 0x1234, 0x2110));
  platform::dispatch_messages();
  EXPECT_EQ(removed, (std::vector<std::u16string>{later})) << "only accepted interfaces are reported gone";

  // The removal forgot the path: a second one calls nothing, nor does one
  // of a path never seen.
  removalBroadcast(later, platform::usb_device_interface_class);
  // The path carries the filter's vendor id, so it is not the ids that keep it silent: a removal
  // is reported only for a path the factory has accepted.
  removalBroadcast(u"\\\\?\\usb#vid_2e5c&pid_7777#never#{a5dcbf10-6530-11d2-901f-00c04fb951ed}",
                   platform::usb_device_interface_class);
  platform::dispatch_messages();
  EXPECT_EQ(removed.size(), 1u);

  // After stop nothing more is heard.
  factory.stop();
  EXPECT_FALSE(factory.enumerated());
  plugUsb(u"afterstop", 0x2E5C, 0x2120);
  // This interface was accepted by the scan, so its removal would be reported if the factory were
  // still listening.
  platform::device_bus().unplug(present);
  platform::dispatch_messages();
  EXPECT_EQ(arrived.size(), 2u);
  EXPECT_EQ(removed.size(), 1u);
}

// The filter has no ids and the device refuses to open, so the scan turns it away. Its removal
// would pass the class check, and stays silent only because the path was never accepted.
TEST_F(FactoryTest, ARejectedInterfaceIsNotReportedGone) {
  ASSERT_TRUE(openWindow());
  const auto refusing = plugRefusing(u"refusing", 0x2E5C, 0x2100);
  platform::dispatch_messages();
  ASSERT_TRUE(factory.enumerate(filterOf(DeviceClass::USB, 0, 0, "usb-guid-magic"), true));
  EXPECT_TRUE(arrived.empty());
  platform::device_bus().unplug(refusing);
  platform::dispatch_messages();
  EXPECT_TRUE(removed.empty());
}

// The path is plugged in capitals, reported in lower case, and then removed under the lower-case
// spelling. If paths were compared as they stand, the removal would not find the arrival it
// belongs to.
TEST_F(FactoryTest, PathsAreComparedWithoutRegardToCase) {
  ASSERT_TRUE(openWindow());
  ASSERT_TRUE(factory.enumerate(filterOf(DeviceClass::USB, 0x2E5C, 0, "usb-guid-magic"), true));

  std::u16string upper = usb_test::usbPath(u"CASE", 0x2E5C, 0x2100);
  // Only a to z are shifted, by 32, as in 'a' 97 to 'A' 65; digits and separators stay as they
  // are.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; });
  usb_test::plug(platform::usb_device_interface_class, upper,
                 std::make_shared<usb_test::TestUsbDevice>(usb_test::usbConfig(0x2E5C, 0x2100)));
  platform::dispatch_messages();
  const std::u16string lower = platform::lower_case_path(upper);
  ASSERT_EQ(arrived, (std::vector<std::u16string>{lower})) << "handed on in lower case";

  removalBroadcast(lower, platform::usb_device_interface_class);
  platform::dispatch_messages();
  EXPECT_EQ(removed, (std::vector<std::u16string>{lower}));
}

// Asking to listen without a window does not fail the scan: enumerate still returns true and
// reports what is present, and the later arrival simply goes unheard.
TEST_F(FactoryTest, WithoutTheNotificationWindowOnlyPresentInterfacesAreSeen) {
  const auto present = plugUsb(u"present", 0x2E5C, 0x2100);
  ASSERT_TRUE(factory.enumerate(filterOf(DeviceClass::USB, 0x2E5C, 0, "usb-guid-magic"), true));
  plugUsb(u"later", 0x2E5C, 0x2110);
  platform::dispatch_messages();
  EXPECT_EQ(arrived, (std::vector<std::u16string>{present}));
}

// The bus is empty during the scan, so any call counted would come from the notification sent
// after the factory is gone. The counter lives outside the inner block because the callbacks hold
// a reference to it.
TEST_F(FactoryTest, AFactoryDestroyedWhileListeningLeavesNoListenerBehind) {
  ASSERT_TRUE(openWindow());
  int calls = 0;
  {
    USBDeviceFactory local;
    local.setCallbacks([&calls](const USBDeviceOSHandle&, const USBDeviceFilter&) { ++calls; },
                       [&calls](const USBDeviceOSHandle&, const USBDeviceFilter&) { ++calls; });
    ASSERT_TRUE(local.enumerate(filterOf(DeviceClass::USB, 0, 0, "usb-guid-magic"), true));
  }
  plugUsb(u"late", 0x2E5C, 0x2100);
  platform::dispatch_messages();
  EXPECT_EQ(calls, 0);
}

// The factory is stopped from inside its own removal callback, so it must survive losing its
// listener while it is still delivering to it.
TEST_F(FactoryTest, ACallbackMayStopTheScanThatCalledIt) {
  ASSERT_TRUE(openWindow());
  const auto a = plugUsb(u"a", 0x2E5C, 0x2100);
  platform::dispatch_messages();
  // The arrival callback is empty although an interface is present, so the scan has to pass over
  // an unset callback.
  factory.setCallbacks({}, [this](const USBDeviceOSHandle& h, const USBDeviceFilter&) {
    removed.push_back(h.path());
    factory.stop();
  });
  ASSERT_TRUE(factory.enumerate(filterOf(DeviceClass::USB, 0x2E5C, 0, "usb-guid-magic"), true));
  // Both changes are made before the one dispatch, so the arrival of the second device is
  // delivered after the callback has stopped the factory.
  platform::device_bus().unplug(a);
  plugUsb(u"b", 0x2E5C, 0x2110);
  platform::dispatch_messages();
  EXPECT_EQ(removed, (std::vector<std::u16string>{a}));
}

// Each magic key is checked against the braced GUID of the same class. The written-out GUID names
// that class too but does not count as magic, so hasMagicKey tells how a key is spelled and not
// which class it leads to.
TEST(InterfaceKeys, MagicKeysNameTheirInterfaceClasses) {
  struct Case {
    std::string_view key;
    const char* guid;
  };
  const Case cases[] = {
      {InterfaceKeys::usb, "{A5DCBF10-6530-11D2-901F-00C04FB951ED}"},
      {InterfaceKeys::hid, "{4D1E55B2-F16F-11CF-88CB-001111000030}"},
      {InterfaceKeys::yqdfu, "{F7402EBF-C310-0DA9-2402-283B7D86195A}"},
      {InterfaceKeys::yqiap, "{A591D914-DC5E-E8A7-E3AA-D1DCCEDBBC51}"},
      {InterfaceKeys::yqbd, "{52A7E7EA-647A-6B37-17EC-EF6B44CDA77E}"},
  };
  for (const Case& c : cases) {
    const auto filter = filterOf(0, 0, 0, c.key);
    EXPECT_TRUE(filter.hasMagicKey()) << c.key;
    platform::Guid guid;
    ASSERT_TRUE(filter.interfaceGuid(guid)) << c.key;
    EXPECT_EQ(guid, *guidFromString(c.guid)) << c.key;
    EXPECT_FALSE(filterOf(0, 0, 0, c.guid).hasMagicKey());
  }
  // The addresses are compared, not the values: both calls must return a reference to one stored
  // object.
  EXPECT_EQ(&hidInterfaceGuid(), &hidInterfaceGuid()) << "asked once and kept";
}

// Interfaces that refuse to open are left out of the arrivals; the refused
// callback hears of those that pass the filter by the ids in their paths,
// with the open's error, and of none that opened.
TEST_F(FactoryTest, ARefusedInterfaceReachesTheRefusedCallbackWithItsError) {
  std::vector<std::pair<std::u16string, ErrorCode>> refused;
  factory.setRefusedCallback([&](const USBDeviceOSHandle& h, const USBDeviceFilter& f, ErrorCode e) {
    EXPECT_EQ(f.deviceClass, DeviceClass::YQUC);
    refused.emplace_back(h.path(), e);
  });
  const auto plugDfu = [&](const std::u16string& instance, std::uint16_t vid, std::uint16_t pid, platform::WinError e) {
    const auto path = usb_test::usbPath(instance, vid, pid, InterfaceClasses::yqdfu);
    auto d = std::make_shared<usb_test::TestUsbDevice>(usb_test::usbConfig(vid, pid, instance));
    // Success leaves the device openable, so one helper makes both kinds. The path is returned in
    // lower case, the form in which the callbacks receive it.
    if (e != we::success) d->refuseOpen(e);
    usb_test::plug(InterfaceClasses::yqdfu, path, d);
    return platform::lower_case_path(path);
  };
  const auto opens = plugDfu(u"a", 0x2E5C, 0x2110, we::success);
  const auto denied = plugDfu(u"b", 0x2E5C, 0x2120, we::access_denied);
  const auto busy = plugDfu(u"c", 0x2E5C, 0x2100, we::busy);
  plugDfu(u"d", 0x1234, 0x2110, we::access_denied);  // another vendor
  plugDfu(u"e", 0x2E5C, 0x2130, we::access_denied);  // another product

  ASSERT_TRUE(factory.enumerate(filterOf(DeviceClass::YQUC, 0x2E5C, 0, "yqdfu-guid-magic"), false));
  EXPECT_EQ(arrived, (std::vector<std::u16string>{opens}));
  // The device with vendor 0x1234 is missing because its path fails the filter. The one with
  // product 0x2130 is listed, since this filter names only a vendor; the next scan, which names
  // product 0x2120, drops it.
  EXPECT_EQ(refused, (std::vector<std::pair<std::u16string, ErrorCode>>{
                         {denied, we::access_denied},
                         {busy, we::busy},
                         {platform::lower_case_path(usb_test::usbPath(u"e", 0x2E5C, 0x2130, InterfaceClasses::yqdfu)),
                          we::access_denied}}))
      << "in the order the interfaces are listed";
  factory.stop();
  arrived.clear();
  refused.clear();

  // A product filter also holds for the refused ones.
  ASSERT_TRUE(factory.enumerate(filterOf(DeviceClass::YQUC, 0x2E5C, 0x2120, "yqdfu-guid-magic"), false));
  // The only interface with this product refuses to open, so nothing arrives, yet enumerate
  // returns true: a refusal is not a failed scan.
  EXPECT_TRUE(arrived.empty());
  EXPECT_EQ(refused, (std::vector<std::pair<std::u16string, ErrorCode>>{{denied, we::access_denied}}));
  factory.stop();
  refused.clear();

  // Without ids every interface that refuses to open is heard of.
  ASSERT_TRUE(factory.enumerate(filterOf(DeviceClass::YQUC, 0, 0, "yqdfu-guid-magic"), false));
  EXPECT_EQ(arrived, (std::vector<std::u16string>{opens}));
  // These are the four devices plugged with an error, now including the one from the other vendor,
  // as there are no ids to hold its path against.
  EXPECT_EQ(refused.size(), 4u);
}
