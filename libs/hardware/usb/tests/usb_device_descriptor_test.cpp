// Descriptors, strings and the driver version read through an open device.
#include <yq/ember2/USBDevice.hpp>
#include <yq/ember2/USBDeviceIdentity.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/usb_requests.hpp"
#include "support/usb_test_support.hpp"

using namespace std::chrono_literals;
using namespace YQ::Ember2;
using platform::IoFault;
namespace ioctl = platform::driver_ioctl;
namespace we = platform::win_error;
using usb_test::BusScope;

namespace {

// The bus and the fixture share the simulated device, so a test can change its answers while usb
// holds it open. Members are destroyed in reverse order, so usb goes before the scope it was
// opened in.
struct DescriptorTest : ::testing::Test {
  BusScope scope;
  std::u16string path = usb_test::usbPath(u"desc", 0x2E5C, 0x2110);
  std::shared_ptr<usb_test::TestUsbDevice> device;
  USBDevice usb;

  // SetUp has already plugged a default device and opened usb. A test that needs another
  // configuration first unplugs everything, then calls this again without closing usb, so open has
  // to take over from the earlier handle.
  void plugWith(platform::UsbDeviceConfig config) {
    config.log_requests = true;
    device =
        usb_test::plug(platform::usb_device_interface_class, path, std::make_shared<usb_test::TestUsbDevice>(config));
    ASSERT_TRUE(usb.open(USBDeviceOSHandle(path)));
    // Requests sent while opening would spoil the exact counts in the tests, so the log starts
    // empty after the open.
    device->clear_logged_requests();
  }
  void SetUp() override { plugWith(usb_test::usbConfig(0x2E5C, 0x2110, u"SER-1", 0x0213)); }

  // The descriptor requests the device has seen since the last clear.
  std::vector<platform::DescriptorRequest> descriptorRequests(std::vector<std::uint32_t>* outputSizes = nullptr) const {
    std::vector<platform::DescriptorRequest> r;
    for (const auto& l : device->logged_requests()) {
      if (l.code != ioctl::get_descriptor) continue;
      r.push_back(*platform::DescriptorRequest::decode(l.input));
      // Sizes are appended in step with the returned requests; the vector is not cleared here, so
      // callers pass an empty one.
      if (outputSizes) outputSizes->push_back(l.output_size);
    }
    return r;
  }
};

// Bytes 2 and 3 carry the total length, low byte first: 3000 is 0x0BB8, stored as 0xB8, 0x0B. The
// size must be at least 6, as the header bytes are written without a check. From byte 9 on a
// running pattern makes a copy that is shifted by a byte show up in a comparison.
std::vector<std::uint8_t> configurationOf(std::size_t size) {
  std::vector<std::uint8_t> c(size);
  c[0] = 9;
  c[1] = platform::usb_descriptor::configuration;
  c[2] = static_cast<std::uint8_t>(size);
  c[3] = static_cast<std::uint8_t>(size >> 8);
  c[4] = 1;
  c[5] = 1;  // configuration value
  for (std::size_t i = 9; i < size; ++i) c[i] = static_cast<std::uint8_t>(i * 7);
  return c;
}

// The length byte and the real number of bytes are set apart, so a reply can claim more or less
// than it holds. rawString(254, 6) claims 254 bytes but carries two units; in rawString(7, 7) the
// last byte has no partner and stays 0.
std::vector<std::uint8_t> rawString(std::uint8_t bLength, std::size_t bytes, char16_t fill = u'x') {
  std::vector<std::uint8_t> r(bytes, 0);
  if (bytes > 0) r[0] = bLength;
  if (bytes > 1) r[1] = platform::usb_descriptor::string;
  for (std::size_t i = 2; i + 1 < bytes; i += 2) {
    r[i] = static_cast<std::uint8_t>(fill);
    r[i + 1] = static_cast<std::uint8_t>(fill >> 8);
  }
  return r;
}

}  // namespace

TEST_F(DescriptorTest, TheDeviceDescriptorIsReadAnewOnEveryCall) {
  std::uint32_t length = 0;
  const std::uint8_t* d = usb.getDeviceDescriptor(length);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(length, 18u);
  EXPECT_EQ(0, std::memcmp(d, device->device_descriptor().data(), 18));
  usb.getDeviceDescriptor(length);
  EXPECT_EQ(descriptorRequests().size(), 2u);

  // Two good reads came before this refusal, so null and length 0 show that a failed read does not
  // fall back on the earlier descriptor.
  device->refuseDescriptors(we::gen_failure);
  EXPECT_EQ(usb.getDeviceDescriptor(length), nullptr);
  EXPECT_EQ(length, 0u);
}

// Two requests are expected: index 0 with language 0 fetches the language table, then index 3 is
// asked for in its first entry, 0x0407, not in 0x0409. The text comes back as UTF-8, so U+00E9
// becomes C3 A9 and U+20AC becomes E2 82 AC.
TEST_F(DescriptorTest, AStringDescriptorIsReadInTheFirstLanguageOfTheTable) {
  auto config = usb_test::usbConfig(0x2E5C, 0x2110, u"S\u00e9r\u20ac");
  config.languages = {0x0407, 0x0409};
  platform::device_bus().unplug_all();
  plugWith(config);

  std::string text;
  EXPECT_TRUE(usb.getStringDescriptor(3, text));
  EXPECT_EQ(text, "S\xc3\xa9r\xe2\x82\xac");
  const auto requests = descriptorRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].index, 0);
  EXPECT_EQ(requests[0].language, 0);
  EXPECT_EQ(requests[1].type, platform::usb_descriptor::string);
  EXPECT_EQ(requests[1].index, 3);
  EXPECT_EQ(requests[1].language, 0x0407);

  // A failed read also empties the output, which still held the text of the read before.
  EXPECT_FALSE(usb.getStringDescriptor(9, text)) << "a string the device lacks";
  EXPECT_EQ(text, "");
}

// The expected units are the smaller of bLength and the reply size, less the two header bytes,
// halved and rounded down: 255 gives 253 / 2 = 126, and 254 with 6 bytes gives 4 / 2 = 2. A
// bLength of 0 or 1 is below the header, where an unsigned subtraction would wrap, so it must
// fail.
TEST_F(DescriptorTest, StringDescriptorLengthBytesAreNeverTrustedBeyondTheReply) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> reply;
    bool ok;
    std::size_t units;
  };
  const Case cases[] = {
      {"bLength 2: no text", rawString(2, 2), true, 0},
      {"bLength 255: 126 units", rawString(255, 255), true, 126},
      {"bLength 0: no text, not a huge one", rawString(0, 4), false, 0},
      {"bLength 1: no text, not a huge one", rawString(1, 4), false, 0},
      {"bLength above the bytes returned", rawString(254, 6), true, 2},
      {"odd bLength", rawString(7, 7), true, 2},
  };
  for (const Case& c : cases) {
    device->setRawString(5, c.reply);
    std::string viaDevice;
    EXPECT_EQ(usb.getStringDescriptor(5, viaDevice), c.ok) << c.what;
    EXPECT_EQ(viaDevice, std::string(c.units, 'x')) << c.what;

    platform::DeviceHandle handle = platform::open_device(path);
    std::string viaDriver = "stale";
    // This route also wants at least 4 reply bytes: the 2-byte reply succeeds through the device
    // but fails here. In every row the old "stale" text must be gone, even when the call fails.
    EXPECT_EQ(readStringFromDriver(handle, 5, viaDriver), c.ok && c.reply.size() >= 4) << c.what;
    EXPECT_EQ(viaDriver, c.reply.size() >= 4 ? std::string(c.units, 'x') : std::string()) << c.what;
  }
}

// After the header come 'A', the pair D83D DE00 and a lone DC00. stringDescriptorText keeps all
// four units; only utf16ToUtf8 drops the lone one and joins the pair into F0 9F 98 80. A reply
// shorter than the header and a null reply both give false.
TEST(StringDescriptorText, DropsUnpairedSurrogatesAndKeepsPairs) {
  const std::uint8_t reply[] = {10, 3, 'A', 0, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0xDC};
  std::u16string units;
  ASSERT_TRUE(stringDescriptorText(reply, sizeof reply, units));
  EXPECT_EQ(units.size(), 4u);
  EXPECT_EQ(utf16ToUtf8(units), "A\xf0\x9f\x98\x80");
  EXPECT_FALSE(stringDescriptorText(reply, 1, units));
  EXPECT_FALSE(stringDescriptorText(nullptr, 10, units));
}

TEST_F(DescriptorTest, TheConfigurationBufferDoublesUntilTheDescriptorFitsAndIsCached) {
  platform::device_bus().unplug_all();
  auto config = usb_test::usbConfig(0x2E5C, 0x2110);
  config.configuration = configurationOf(3000);
  plugWith(config);

  std::uint32_t length = 0;
  const std::uint8_t* c = usb.getConfigurationDescriptor(length);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(length, 3000u);
  EXPECT_TRUE(std::equal(c, c + 3000, config.configuration.begin()));
  std::vector<std::uint32_t> sizes;
  const auto requests = descriptorRequests(&sizes);
  // 3000 bytes do not fit in 2048, so the fourth request, with 4096, is the first that can hold
  // them.
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{512, 1024, 2048, 4096}));
  for (const auto& r : requests) {
    EXPECT_EQ(r.type, platform::usb_descriptor::configuration);
    EXPECT_EQ(r.index, 1);
  }

  device->clear_logged_requests();
  std::uint32_t again = 0;
  // The same pointer comes back, not just equal bytes: the caller is looking at the device's own
  // buffer, which is not to be used after close.
  EXPECT_EQ(usb.getConfigurationDescriptor(again), c);
  EXPECT_EQ(again, 3000u);
  EXPECT_TRUE(descriptorRequests().empty()) << "served from the cache";

  // Closing drops the cache; the next open reads it again.
  usb.close();
  ASSERT_TRUE(usb.open(USBDeviceOSHandle(path)));
  device->clear_logged_requests();
  ASSERT_NE(usb.getConfigurationDescriptor(again), nullptr);
  // Four requests again: the size that fitted before the close is not remembered.
  EXPECT_EQ(descriptorRequests().size(), 4u);
}

// 40000 bytes exceed even the largest buffer, so the seventh request is the last and no 65536 is
// tried. The length starts at 7 to show that failure sets it to 0.
TEST_F(DescriptorTest, ConfigurationReadsStopAt32768BytesAndOnOtherErrors) {
  platform::device_bus().unplug_all();
  auto config = usb_test::usbConfig(0x2E5C, 0x2110);
  config.configuration = configurationOf(40000);
  plugWith(config);
  std::uint32_t length = 7;
  EXPECT_EQ(usb.getConfigurationDescriptor(length), nullptr);
  EXPECT_EQ(length, 0u);
  std::vector<std::uint32_t> sizes;
  descriptorRequests(&sizes);
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{512, 1024, 2048, 4096, 8192, 16384, 32768}));

  device->clear_logged_requests();
  device->refuseDescriptors(we::gen_failure);
  EXPECT_EQ(usb.getConfigurationDescriptor(length), nullptr);
  EXPECT_EQ(descriptorRequests().size(), 1u) << "a stall is not a short buffer";
}

// The top three bytes become the numbers and the low byte is left out: 0x04, 0x0A, 0x03 give
// "4.10.3". Both calls together cost one request, so the string is made from the version already
// read.
TEST_F(DescriptorTest, TheDriverVersionIsReadOnceAndFormattedAsThreeNumbers) {
  platform::device_bus().unplug_all();
  auto config = usb_test::usbConfig(0x2E5C, 0x2110);
  config.driver_version = 0x040A0300;
  plugWith(config);

  std::uint32_t version = 0;
  EXPECT_TRUE(usb.readDriverVersion(version));
  EXPECT_EQ(version, 0x040A0300u);
  std::string text;
  EXPECT_TRUE(usb.driverVersionString(text));
  EXPECT_EQ(text, "4.10.3");
  std::size_t versionRequests = 0;
  for (const auto& l : device->logged_requests()) versionRequests += l.code == ioctl::driver_version;
  EXPECT_EQ(versionRequests, 1u);
}

// Each injected fault serves one request, so the order of calls decides which read meets which
// fault. Failures are not cached: the third read asks the device again and succeeds. Unlike
// getStringDescriptor, driverVersionString leaves its output as it was on failure.
TEST(DriverVersion, AFailedOrShortReplyGivesFalse) {
  BusScope scope;
  const auto path = usb_test::usbPath(u"ver", 0x2E5C, 0x2110);
  auto device = usb_test::plug(platform::usb_device_interface_class, path,
                               std::make_shared<platform::GenericUsbDevice>(usb_test::usbConfig(0x2E5C, 0x2110)));
  USBDevice usb;
  ASSERT_TRUE(usb.open(USBDeviceOSHandle(path)));
  ASSERT_EQ(platform::device_bus().inject_fault(path, IoFault::short_reply_of(8, ioctl::driver_version)), 0u);
  std::uint32_t version = 0;
  EXPECT_FALSE(usb.readDriverVersion(version));
  ASSERT_EQ(
      platform::device_bus().inject_fault(path, IoFault::failing(we::driver_invalid_ioctl, ioctl::driver_version)), 0u);
  std::string text = "old";
  EXPECT_FALSE(usb.driverVersionString(text));
  EXPECT_EQ(text, "old");
  EXPECT_TRUE(usb.readDriverVersion(version)) << "the fault is used up";
  EXPECT_EQ(version, 0x04020100u);
}
