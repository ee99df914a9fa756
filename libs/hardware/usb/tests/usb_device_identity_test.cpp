// Opening a device and reading its identity: through the maker's driver,
// through the HID class driver, or from the device path.
#include <yq/ember2/USBDevice.hpp>
#include <yq/ember2/USBDeviceIdentity.hpp>
#include <yq/ember2/USBDeviceOSHandle.hpp>

#include <gtest/gtest.h>

#include "USBDeviceOSImpl.hpp"
#include "support/usb_test_support.hpp"

using namespace YQ::Ember2;
namespace we = platform::win_error;
using usb_test::BusScope;

// --- the path -----------------------------------------------------------------

TEST(ParseIdsFromPath, TakesUpToFourHexDigitsAfterEachTag) {
  // One path and the three ids expected from it. An id that the path does not give is expected as
  // 0.
  struct Case {
    std::u16string path;
    std::uint16_t vid, pid, rev;
  };
  // The tags match in lower case only, while the digits may have either case: "#vid_2E5C&pid_aBcD"
  // gives both ids, but "#VID_2E5C&PID_ABCD" gives none. In "#vid_2e&pid_12" the vendor digits
  // stop at '&' and give 0x2E, and the product id stays 0 because the path ends before four
  // characters follow its tag.
  const Case cases[] = {
      {u"\\\\?\\usb#vid_2e5c&pid_2100&rev_0213#6&1a2b&0&1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", 0x2E5C, 0x2100,
       0x0213},
      {u"\\\\?\\usb#vid_2e5c&pid_2102#serial#{f7402ebf-c310-0da9-2402-283b7d86195a}", 0x2E5C, 0x2102, 0},
      {u"\\\\?\\hid#vid_2e5c&pid_2110&mi_00#7&x&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", 0x2E5C, 0x2110, 0},
      {u"\\\\?\\USB#VID_2E5C&PID_ABCD#X#{A5DCBF10-6530-11D2-901F-00C04FB951ED}", 0, 0, 0},
      {u"\\\\?\\usb#vid_2E5C&pid_aBcD#x", 0x2E5C, 0xABCD, 0},
      {u"#vid_2e5", 0, 0, 0},           // cut short: no fourth digit
      {u"#vid_2e5c", 0x2E5C, 0, 0},     // just long enough
      {u"#vid_2e&pid_12", 0x2E, 0, 0},  // digits end at the first non-digit
      {u"", 0, 0, 0},
      {u"no ids here at all", 0, 0, 0},
  };
  for (const Case& c : cases) {
    USBDeviceInfo info;
    // The parser must touch nothing but the ids, so a text set beforehand has to survive the call.
    info.manufacturer = "kept";
    parseIdsFromPath(c.path, info);
    EXPECT_EQ(info.vendorId, c.vid) << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(info.productId, c.pid) << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(info.bcdDevice, c.rev) << std::string(c.path.begin(), c.path.end());
    EXPECT_EQ(info.manufacturer, "kept") << "only the ids are the path's business";
  }
}

// --- readers --------------------------------------------------------------------

TEST(IdentityReaders, TheDriverGivesIdsAndStringsOfTheDescriptor) {
  BusScope scope;
  const auto path = usb_test::usbPath(u"id1", 0x2E5C, 0x2100);
  auto config = usb_test::usbConfig(0x2E5C, 0x2100, u"SN0042", 0x0213);
  // With no manufacturer text the device has no string to offer for it, which is a successful read
  // with an empty result and not an error.
  config.manufacturer = u"";
  auto device =
      usb_test::plug(platform::usb_device_interface_class, path, std::make_shared<usb_test::TestUsbDevice>(config));
  platform::DeviceHandle handle = platform::open_device(path);

  USBDeviceInfo info;
  // A stale text is planted so that the empty manufacturer below proves the field was cleared and
  // not merely left alone.
  info.manufacturer = "stale maker";
  ASSERT_TRUE(readInfoFromDriver(handle, info, true));
  EXPECT_EQ(info.vendorId, 0x2E5C);
  EXPECT_EQ(info.productId, 0x2100);
  EXPECT_EQ(info.bcdDevice, 0x0213);
  EXPECT_EQ(info.product, "Test Device");
  EXPECT_EQ(info.serialNumber, "SN0042");
  EXPECT_EQ(info.manufacturer, "") << "index 0: no string";

  // A string that cannot be read stays empty; the read still succeeds.
  device->setRawString(3, {1, 3, 0, 0});
  // The string at index 3 is now malformed, and only the serial number suffers: the ids and the
  // product name are still delivered.
  ASSERT_TRUE(readInfoFromDriver(handle, info, true));
  EXPECT_EQ(info.serialNumber, "");
  EXPECT_EQ(info.product, "Test Device");

  // Without strings the texts are emptied too. The product name filled by the call before must not
  // remain, or a caller reusing the record would take it for a fresh answer.
  ASSERT_TRUE(readInfoFromDriver(handle, info, false));
  EXPECT_EQ(info.product, "");

  // Without the device descriptor there are no ids, so the whole read fails and the record goes
  // back to its default state, including the serial number planted on the next line.
  device->refuseDescriptors(we::gen_failure);
  info.serialNumber = "previous device";
  EXPECT_FALSE(readInfoFromDriver(handle, info, true));
  EXPECT_EQ(info, USBDeviceInfo{}) << "a failed read leaves nothing of an earlier device";

  // A default-constructed handle refers to no device. Both readers report failure for it, and the
  // string reader also empties the caller's text, so "x" cannot be mistaken for a result.
  platform::DeviceHandle none;
  EXPECT_FALSE(readInfoFromDriver(none, info, true));
  std::string text = "x";
  EXPECT_FALSE(readStringFromDriver(none, 1, text));
  EXPECT_EQ(text, "");
}

TEST(IdentityReaders, AShortDeviceDescriptorFailsTheRead) {
  BusScope scope;
  const auto path = usb_test::usbPath(u"short", 0x2E5C, 0x2100);
  usb_test::plug(platform::usb_device_interface_class, path,
                 std::make_shared<platform::GenericUsbDevice>(usb_test::usbConfig(0x2E5C, 0x2100)));
  // A device descriptor has 18 bytes, so a reply of 17 is one byte short. The result 0 is asserted
  // first because without the fault in place the read below would be testing an ordinary reply.
  ASSERT_EQ(platform::device_bus().inject_fault(
                path, platform::IoFault::short_reply_of(17, platform::driver_ioctl::get_descriptor)),
            0u);
  platform::DeviceHandle handle = platform::open_device(path);
  USBDeviceInfo info;
  EXPECT_FALSE(readInfoFromDriver(handle, info, false));
}

TEST(IdentityReaders, TheHidClassDriverGivesAttributesAndStrings) {
  BusScope scope;
  const auto path = usb_test::usbPath(u"hid1", 0x2E5C, 0x2110, platform::hid_interface_class);
  // The last argument is an empty serial number. It lets the test tell "the device has none" from
  // a failed read, since the call must still succeed and must replace the text "previous".
  auto device = usb_test::plug(
      platform::hid_interface_class, path,
      std::make_shared<usb_test::HidTestDevice>(0x2E5C, 0x2110, 0x0213, u"Korvane", u"Ostra Ductor TQ7-61", u""));
  platform::DeviceHandle handle = platform::open_device(path);
  USBDeviceInfo info;
  info.serialNumber = "previous";
  ASSERT_TRUE(readHidInfo(handle, info, true));
  EXPECT_EQ(info.vendorId, 0x2E5C);
  EXPECT_EQ(info.productId, 0x2110);
  EXPECT_EQ(info.bcdDevice, 0x0213);
  EXPECT_EQ(info.manufacturer, "Korvane");
  EXPECT_EQ(info.product, "Ostra Ductor TQ7-61");
  EXPECT_EQ(info.serialNumber, "") << "the device has none";

  // The same rule as for the other reader: when no strings are asked for, the product name from
  // the previous read is removed.
  ASSERT_TRUE(readHidInfo(handle, info, false));
  EXPECT_EQ(info.product, "");

  // The ids come from the attributes, so their failure fails the read, even though the device
  // could still answer for its strings.
  device->failAttributes(true);
  EXPECT_FALSE(readHidInfo(handle, info, true));
  platform::DeviceHandle none;
  EXPECT_FALSE(readHidInfo(none, info, true));
}

// --- open and close ---------------------------------------------------------

namespace {

// A device class whose identity must come from its driver.
class DriverOnlyDevice : public USBDevice {
 public:
  // The class YQUC is passed to the base because it has no fallback to the path ids. When the
  // driver gives no identity, open has to fail for this type.
  DriverOnlyDevice() : USBDevice(std::make_unique<USBDevice::OSImpl>(), DeviceClass::YQUC) {}
  void onOpened() override {
    // The count is raised before close is called, so a test can see that the callback ran even
    // when it closed the device itself.
    ++opened;
    if (closeOnOpen) close();
  }
  int opened = 0;
  bool closeOnOpen = false;
};

// Uses the default constructor of USBDevice, which gives the class USB. For that class open may
// take the ids from the path when the driver cannot supply them, in contrast to DriverOnlyDevice.
class CountingDevice : public USBDevice {
 public:
  void onOpened() override { ++opened; }
  int opened = 0;
};

// Puts two devices on the bus that differ in product id, revision, serial number and last
// configuration byte. Whatever one open leaves behind for the next therefore shows up as a wrong
// value.
struct OpenTest : ::testing::Test {
  BusScope scope;
  // The revision is part of the path as well as of the device's configuration. A fallback to the
  // path can thus be checked for all three ids.
  std::u16string pathA = usb_test::usbPath(u"a", 0x2E5C, 0x2100, platform::usb_device_interface_class, 0x0213);
  std::u16string pathB = usb_test::usbPath(u"b", 0x2E5C, 0x2110, platform::usb_device_interface_class, 0x0105);
  std::shared_ptr<usb_test::TestUsbDevice> deviceA, deviceB;

  void SetUp() override {
    auto configA = usb_test::usbConfig(0x2E5C, 0x2100, u"AAAA", 0x0213);
    // The last byte, at index 17, is 0xA1 here and 0xB2 for device B, so config[17] tells whose
    // descriptor was served.
    configA.configuration = {9, 2, 18, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 0xFF, 0, 0, 0xA1};
    auto configB = usb_test::usbConfig(0x2E5C, 0x2110, u"BBBB", 0x0105);
    configB.configuration = {9, 2, 18, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 0, 0xFF, 0, 0, 0xB2};
    deviceA =
        usb_test::plug(platform::usb_device_interface_class, pathA, std::make_shared<usb_test::TestUsbDevice>(configA));
    deviceB =
        usb_test::plug(platform::usb_device_interface_class, pathB, std::make_shared<usb_test::TestUsbDevice>(configB));
  }
  // Asks the bus and not the USBDevice object, so a handle that the object has forgotten but never
  // closed is still counted.
  static std::size_t handlesOn(const std::u16string& path) { return platform::device_bus().open_handles(path); }
};

}  // namespace

TEST_F(OpenTest, OpenReadsTheIdentityAndCloseKeepsIt) {
  CountingDevice usb;
  EXPECT_FALSE(usb.isOpen());
  EXPECT_EQ(usb.deviceClass(), DeviceClass::USB);
  ASSERT_TRUE(usb.open(USBDeviceOSHandle(pathA)));
  EXPECT_TRUE(usb.isOpen());
  EXPECT_EQ(usb.opened, 1);
  EXPECT_EQ(usb.path(), pathA);
  EXPECT_EQ(usb.info().vendorId, 0x2E5C);
  EXPECT_EQ(usb.info().productId, 0x2100);
  EXPECT_EQ(usb.info().bcdDevice, 0x0213);
  EXPECT_EQ(usb.info().manufacturer, "Korvane");
  EXPECT_EQ(usb.info().product, "Test Device");
  EXPECT_EQ(usb.info().serialNumber, "AAAA");
  EXPECT_EQ(handlesOn(pathA), 1u);

  // Closing ends the handle and clears the path but leaves the identity readable, so callers must
  // use isOpen and not info to learn whether a device is there.
  usb.close();
  EXPECT_FALSE(usb.isOpen());
  EXPECT_EQ(usb.path(), u"");
  EXPECT_EQ(usb.info().serialNumber, "AAAA") << "close keeps the identity";
  EXPECT_EQ(handlesOn(pathA), 0u);
}

TEST_F(OpenTest, AnAbsentOrRefusingDeviceDoesNotOpen) {
  CountingDevice usb;
  // Nothing is plugged in at this path, so the open fails although the path contains well-formed
  // ids. The path fallback serves a device that opened but cannot be read, not one that is absent.
  EXPECT_FALSE(
      usb.open(USBDeviceOSHandle(u"\\\\?\\usb#vid_2e5c&pid_9999#none#{a5dcbf10-6530-11d2-901f-00c04fb951ed}")));
  deviceA->refuseOpen(we::access_denied);
  EXPECT_FALSE(usb.open(USBDeviceOSHandle(pathA)));
  EXPECT_FALSE(usb.isOpen());
  EXPECT_EQ(usb.opened, 0);
}

TEST_F(OpenTest, ADeviceWhoseIdentityCannotBeReadIsClosedAgainWithoutOnOpened) {
  DriverOnlyDevice usb;
  EXPECT_EQ(usb.deviceClass(), DeviceClass::YQUC);
  // The first open succeeds on purpose: it fills the identity with device A's data, which the
  // failed open of device B must then remove.
  ASSERT_TRUE(usb.open(USBDeviceOSHandle(pathA)));
  usb.close();

  // Device B can still be opened and only its descriptors are refused. Open therefore gets a
  // handle first and has to give it back when the identity read fails, which the handle count of 0
  // confirms.
  deviceB->refuseDescriptors(we::gen_failure);
  EXPECT_FALSE(usb.open(USBDeviceOSHandle(pathB)));
  EXPECT_FALSE(usb.isOpen());
  EXPECT_EQ(usb.path(), u"");
  EXPECT_EQ(usb.opened, 1) << "only the first open reached onOpened";
  EXPECT_EQ(handlesOn(pathB), 0u);
  EXPECT_EQ(usb.info(), USBDeviceInfo{}) << "nothing of device A is left in the identity";
}

TEST_F(OpenTest, APlainUSBDeviceFallsBackToThePathIdsWithoutAnyEarlierStrings) {
  CountingDevice usb;
  ASSERT_TRUE(usb.open(USBDeviceOSHandle(pathA)));
  usb.close();

  deviceB->refuseDescriptors(we::gen_failure);
  // The refusal is the same as in the test before, but the class USB accepts the ids from the
  // path: 0x2E5C, 0x2110 and revision 0x0105. A path holds no texts, so all three strings must be
  // empty.
  ASSERT_TRUE(usb.open(USBDeviceOSHandle(pathB)));
  EXPECT_EQ(usb.info().vendorId, 0x2E5C);
  EXPECT_EQ(usb.info().productId, 0x2110);
  EXPECT_EQ(usb.info().bcdDevice, 0x0105);
  EXPECT_EQ(usb.info().serialNumber, "") << "device A's serial number must not pass for B's";
  EXPECT_EQ(usb.info().product, "");
  EXPECT_EQ(usb.info().manufacturer, "");
  EXPECT_EQ(usb.opened, 2);
}

TEST_F(OpenTest, AnOnOpenedThatClosesMakesOpenFail) {
  DriverOnlyDevice usb;
  usb.closeOnOpen = true;
  // The handle and identity were obtained, yet the callback closed the device before open
  // returned. Open must look at the state after onOpened and report false, or the caller would go
  // on with a closed device.
  EXPECT_FALSE(usb.open(USBDeviceOSHandle(pathA)));
  EXPECT_EQ(usb.opened, 1);
  EXPECT_EQ(handlesOn(pathA), 0u);
}

TEST_F(OpenTest, EachOpenHoldsOneDeviceAndForgetsThePreviousOne) {
  CountingDevice usb;
  ASSERT_TRUE(usb.open(USBDeviceOSHandle(pathA)));
  std::uint32_t length = 0;
  const std::uint8_t* config = usb.getConfigurationDescriptor(length);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config[17], 0xA1);

  // There is no close between the two opens, so open itself must release device A and drop what it
  // remembered about it.
  ASSERT_TRUE(usb.open(USBDeviceOSHandle(pathB)));
  EXPECT_EQ(handlesOn(pathA), 0u) << "the first device was closed";
  EXPECT_EQ(handlesOn(pathB), 1u);
  config = usb.getConfigurationDescriptor(length);
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config[17], 0xB2) << "no descriptor of the first device is served for the second";
  EXPECT_EQ(usb.info().serialNumber, "BBBB");

  // Two objects on one interface are two opens.
  CountingDevice other;
  // Opening through a second object neither shares nor ends the first object's handle, so the
  // count on the path rises from 1 to 2.
  ASSERT_TRUE(other.open(USBDeviceOSHandle(pathB)));
  EXPECT_EQ(handlesOn(pathB), 2u);
}

TEST_F(OpenTest, RemovingTheDeviceMakesLaterRequestsFailUntilItIsClosed) {
  CountingDevice usb;
  ASSERT_TRUE(usb.open(USBDeviceOSHandle(pathA)));
  // Removal does not change the object's own state: requests return null, but isOpen stays true
  // until the owner calls close. Code that waits for isOpen to turn false would not notice the
  // removal.
  platform::device_bus().unplug(pathA);
  std::uint32_t length = 0;
  EXPECT_EQ(usb.getDeviceDescriptor(length), nullptr);
  EXPECT_TRUE(usb.isOpen());
  usb.close();
  EXPECT_FALSE(usb.isOpen());
}

// --- the handle's identity --------------------------------------------------

TEST(HandleInfo, TheMethodFollowsTheFiltersDeviceClass) {
  BusScope scope;
  const auto usbPath = usb_test::usbPath(u"h-usb", 0x2E5C, 0x2100, platform::usb_device_interface_class, 0x0213);
  const auto hidPath = usb_test::usbPath(u"h-hid", 0x2E5C, 0x2110, platform::hid_interface_class);
  const auto absent = usb_test::usbPath(u"h-none", 0x2E5C, 0x2120, platform::usb_device_interface_class, 0x0300);
  auto usbDevice =
      usb_test::plug(platform::usb_device_interface_class, usbPath,
                     std::make_shared<usb_test::TestUsbDevice>(usb_test::usbConfig(0x2E5C, 0x2100, u"U1", 0x0213)));
  usb_test::plug(platform::hid_interface_class, hidPath,
                 std::make_shared<usb_test::HidTestDevice>(0x2E5C, 0x2110, 0x0101, u"K", u"HID", u"H1"));

  // Only the device class is set and the other fields keep their defaults, so differences between
  // the rows come from the class, the path and the wish for strings.
  auto filterOf = [](std::int32_t deviceClass) {
    USBDeviceFilter f;
    f.deviceClass = deviceClass;
    return f;
  };
  struct Case {
    const char* what;
    std::int32_t deviceClass;
    std::u16string path;
    bool withStrings;
    bool ok;
    std::uint16_t pid;
    std::string serial;
  };
  // The expected ids count for failed rows too. With strings asked for and the path unopenable,
  // class USB returns false but still delivers 0x2120 from the path, whereas YQUC and HID leave 0.
  // Class HID on a USB interface also fails, with no fallback.
  const Case cases[] = {
      {"USB through the driver", DeviceClass::USB, usbPath, true, true, 0x2100, "U1"},
      {"YQUC through the driver", DeviceClass::YQUC, usbPath, true, true, 0x2100, "U1"},
      {"FX2 through the driver", DeviceClass::FX2, usbPath, false, true, 0x2100, ""},
      {"bulk through the driver", DeviceClass::Bulk, usbPath, true, true, 0x2100, "U1"},
      {"HID through the HID class driver", DeviceClass::HID, hidPath, true, true, 0x2110, "H1"},
      {"USB, unopenable, ids from the path", DeviceClass::USB, absent, false, true, 0x2120, ""},
      {"USB, unopenable, strings asked for", DeviceClass::USB, absent, true, false, 0x2120, ""},
      {"bulk, unopenable, ids from the path", DeviceClass::Bulk, absent, false, true, 0x2120, ""},
      {"YQUC, unopenable", DeviceClass::YQUC, absent, false, false, 0, ""},
      {"HID, unopenable", DeviceClass::HID, absent, false, false, 0, ""},
      {"HID class on a USB interface", DeviceClass::HID, usbPath, false, false, 0, ""},
      {"unknown class", 7, usbPath, false, false, 0, ""},
  };
  for (const Case& c : cases) {
    USBDeviceInfo info;
    // Each row starts with a wrong serial number, and no row expects it back, so the read must
    // clear the record on success and on failure alike.
    info.serialNumber = "stale";
    EXPECT_EQ(USBDeviceOSHandle(c.path).getInfo(filterOf(c.deviceClass), info, c.withStrings), c.ok) << c.what;
    EXPECT_EQ(info.productId, c.pid) << c.what;
    EXPECT_EQ(info.serialNumber, c.serial) << c.what;
    // The free function takes the filter first but must give the same result and the same record.
    // It starts from an untouched record, so equality also shows that the "stale" text had no
    // influence.
    USBDeviceInfo viaFree;
    EXPECT_EQ(getInfo(filterOf(c.deviceClass), USBDeviceOSHandle(c.path), viaFree, c.withStrings), c.ok) << c.what;
    EXPECT_EQ(viaFree, info) << c.what;
  }
  EXPECT_EQ(platform::device_bus().open_handles(usbPath), 0u) << "every read closes what it opened";

  // When the driver cannot be asked, classes 0 and 4 still learn the ids.
  usbDevice->refuseDescriptors(we::gen_failure);
  USBDeviceInfo info;
  // The path opens here and only the descriptor request fails. Class Bulk then takes revision
  // 0x0213 from the path, while YQUC fails on the same device.
  EXPECT_TRUE(USBDeviceOSHandle(usbPath).getInfo(filterOf(DeviceClass::Bulk), info, false));
  EXPECT_EQ(info.bcdDevice, 0x0213);
  EXPECT_FALSE(USBDeviceOSHandle(usbPath).getInfo(filterOf(DeviceClass::YQUC), info, false));
}

// The open's refusal reaches the caller that asks for it, for every class
// that opens the path; an interface that opened (or is absent) reports none
// beyond its own error.
TEST(HandleInfo, TheOpensRefusalIsReportedToTheCaller) {
  BusScope scope;
  const auto path = usb_test::usbPath(u"h-ref", 0x2E5C, 0x2110, platform::usb_device_interface_class);
  auto device = usb_test::plug(platform::usb_device_interface_class, path,
                               std::make_shared<usb_test::TestUsbDevice>(usb_test::usbConfig(0x2E5C, 0x2110, u"R1")));
  const auto absent = usb_test::usbPath(u"h-none", 0x2E5C, 0x2120, platform::usb_device_interface_class);
  USBDeviceFilter f;
  for (std::int32_t deviceClass :
       {DeviceClass::USB, DeviceClass::FX2, DeviceClass::HID, DeviceClass::YQUC, DeviceClass::Bulk}) {
    f.deviceClass = deviceClass;
    USBDeviceInfo info;
    // The value 77 is none of the expected codes, so any other value afterwards proves that the
    // call wrote the error.
    ErrorCode error = 77;
    // Lifts the refusal that the previous pass of the loop left on the device, which would
    // otherwise still answer busy.
    device->refuseOpen(we::success);
    // The return value is ignored because class HID cannot read this interface. Its open did
    // succeed, though, and the reported error concerns the open alone.
    USBDeviceOSHandle(path).getInfo(f, info, false, &error);
    EXPECT_EQ(error, we::success) << deviceClass;
    for (const platform::WinError refusal : {we::access_denied, we::busy}) {
      device->refuseOpen(refusal);
      error = 77;
      // A true result does not mean that the open worked: for USB and Bulk the call returns true
      // with path ids and reports the refusal at the same time.
      const bool read = USBDeviceOSHandle(path).getInfo(f, info, false, &error);
      EXPECT_EQ(error, refusal) << deviceClass;
      // Classes 0 and 4 still take the ids from the path.
      EXPECT_EQ(read, deviceClass == DeviceClass::USB || deviceClass == DeviceClass::Bulk) << deviceClass;
    }
    error = 77;
    USBDeviceOSHandle(absent).getInfo(f, info, false, &error);
    EXPECT_EQ(error, we::file_not_found) << deviceClass;
  }
  // The device still refuses with busy from the last pass of the loop. The success reported for
  // class 7 therefore shows that the path was not opened, and the false result comes from the
  // unknown class.
  f.deviceClass = 7;  // opens nothing
  ErrorCode error = 77;
  USBDeviceInfo info;
  EXPECT_FALSE(USBDeviceOSHandle(path).getInfo(f, info, false, &error));
  EXPECT_EQ(error, we::success);
}
