// The generic simulated USB device answers the driver's requests with their
// exact byte layouts, as the device core reads them.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "platform/testing/bus.hpp"
#include "platform/sim/usb_device.hpp"
#include "platform/usb_requests.hpp"

using bus_test::BusScope;
using platform::DescriptorRequest;
using platform::GenericUsbDevice;
using platform::UsbDeviceConfig;
using platform::VendorRequestHeader;
namespace ioctl = platform::driver_ioctl;
namespace win_error = platform::win_error;

namespace {

// These tests act as the driver's client: SetUp plugs one configured GenericUsbDevice into the
// process's device bus and opens it by path, and the tests then send control codes through the
// handle and check the returned error, the byte count and the raw bytes. Tests needing another
// configuration close the handle and unplug the path before calling plug again, since the path is
// reused. The layout tests at the end need no device and check encoding and decoding alone.
struct GenericDeviceTest : ::testing::Test {
  // Members are destroyed in reverse order, so the scope outlives the handle and the device; keep
  // it declared first.
  BusScope scope;
  std::u16string path = bus_test::test_path(u"g1");
  std::shared_ptr<GenericUsbDevice> device;
  platform::DeviceHandle handle;

  // A failed ASSERT returns only from this helper. Called from SetUp, that still keeps the test
  // body from running; called from a test body, the lines after the call go on.
  void plug(UsbDeviceConfig config) {
    device = std::make_shared<GenericUsbDevice>(std::move(config));
    ASSERT_EQ(platform::device_bus().plug(platform::usb_device_interface_class, path, device), win_error::success);
    handle = platform::open_device(path);
    ASSERT_TRUE(handle.valid());
  }
  void SetUp() override {
    UsbDeviceConfig c;
    c.product_id = 0x2110;
    c.bcd_device = 0x0213;
    c.manufacturer = u"Korvane";
    c.product = u"Ostra Ductor TQ7-61";
    c.serial_number = u"A1B2C3";
    c.log_requests = true;
    plug(std::move(c));
  }

  // The size of out is the buffer size the driver sees, so callers choose it before the call. It
  // is not shrunk afterwards: n tells how many bytes count, and bytes beyond it may be left from
  // an earlier call.
  platform::WinError descriptor(std::uint32_t recipient, std::uint8_t type, std::uint8_t index, std::uint16_t lang,
                                std::vector<std::uint8_t>& out, std::uint32_t& n) {
    const auto in = DescriptorRequest{recipient, type, index, lang}.encode();
    return platform::device_io_control(handle, ioctl::get_descriptor, in.data(), 8, out.data(),
                                       static_cast<std::uint32_t>(out.size()), &n);
  }
  static std::u16string text_of(const std::vector<std::uint8_t>& d) {
    std::u16string s;
    // d[0] is the descriptor's length in bytes, including the two header bytes. For "A1B2C3" it is
    // 14, so i runs from 2 to 12 and yields six characters. Going by d[0] and not d.size() ignores
    // the rest of a larger or reused buffer.
    for (std::size_t i = 2; i + 1 < d[0]; i += 2) s.push_back(static_cast<char16_t>(d[i] | (d[i + 1] << 8)));
    return s;
  }
};

}  // namespace

TEST_F(GenericDeviceTest, DeviceDescriptorCarriesIdsAndStringIndicesAtTheirOffsets) {
  std::vector<std::uint8_t> d(18);
  std::uint32_t n = 0;
  ASSERT_EQ(descriptor(0, 1, 0, 0, d, n), win_error::success);
  EXPECT_EQ(n, 18u);
  EXPECT_EQ(d[0], 18);
  EXPECT_EQ(d[1], 1);
  // SetUp sets no vendor id, so this value comes from a default. The fields are little-endian: the
  // 0x2110 below is read from the bytes 0x10, 0x21.
  EXPECT_EQ(d[8] | (d[9] << 8), 0x2E5C);
  EXPECT_EQ(d[10] | (d[11] << 8), 0x2110);
  EXPECT_EQ(d[12] | (d[13] << 8), 0x0213);
  EXPECT_EQ(d[14], 1);  // iManufacturer
  EXPECT_EQ(d[15], 2);  // iProduct
  EXPECT_EQ(d[16], 3);  // iSerialNumber
}

TEST_F(GenericDeviceTest, StringsComeFromTheLanguageTableAndTheirIndexInUtf16) {
  std::vector<std::uint8_t> d(258);
  std::uint32_t n = 0;
  // String index 0 holds the language table and no text: two header bytes and one 16-bit language
  // id, hence 4 bytes. The id read here is used for the next request, as a host would do it.
  ASSERT_EQ(descriptor(0, 3, 0, 0, d, n), win_error::success);
  ASSERT_EQ(n, 4u);
  const std::uint16_t lang = static_cast<std::uint16_t>(d[2] | (d[3] << 8));
  EXPECT_EQ(lang, 0x0409);
  ASSERT_EQ(descriptor(0, 3, 2, lang, d, n), win_error::success);
  // The 19 characters of the product name make 2 + 19 * 2 = 40 bytes, and the count returned must
  // agree with the descriptor's own length byte.
  EXPECT_EQ(n, d[0]);
  EXPECT_EQ(text_of(d), u"Ostra Ductor TQ7-61");
  ASSERT_EQ(descriptor(0, 3, 3, 1033, d, n), win_error::success);
  EXPECT_EQ(text_of(d), u"A1B2C3");
  // Unknown index or language: the device stalls.
  EXPECT_EQ(descriptor(0, 3, 7, 1033, d, n), win_error::gen_failure);
  // Index 2 exists, so it is the language alone that makes this request fail.
  EXPECT_EQ(descriptor(0, 3, 2, 0x0407, d, n), win_error::gen_failure);
}

TEST_F(GenericDeviceTest, LongestStringFillsAWholeDescriptor) {
  handle.close();
  platform::device_bus().unplug(path);
  UsbDeviceConfig c;
  // The length byte holds at most 255, and 2 + 126 * 2 = 254 is the largest even length that fits.
  // One more character would need 256.
  c.product = std::u16string(126, u'x');
  // Passing c without std::move leaves it intact for the longer string built from it below.
  plug(c);
  std::vector<std::uint8_t> d(258);
  std::uint32_t n = 0;
  // The product keeps index 2 although this configuration sets no manufacturer: the indices do not
  // close up.
  ASSERT_EQ(descriptor(0, 3, 2, 0x0409, d, n), win_error::success);
  EXPECT_EQ(d[0], 254);
  EXPECT_EQ(n, 254u);
  c.product.push_back(u'y');
  EXPECT_THROW(GenericUsbDevice{c}, std::invalid_argument);
}

TEST_F(GenericDeviceTest, ADescriptorLargerThanTheBufferFailsUntilTheBufferHoldsItAll) {
  // A configuration descriptor of 3000 bytes: 512, 1024 and 2048-byte buffers
  // fail with 122, 4096 bytes succeed with the real length.
  std::vector<std::uint8_t> config(3000, 0);
  config[0] = 9;
  config[1] = 2;
  // The total length is little-endian: 3000 is 0x0BB8, so the bytes are 0xB8 and 0x0B.
  config[2] = 3000 & 0xFF;
  config[3] = 3000 >> 8;
  config[4] = 1;
  config[5] = 1;
  handle.close();
  platform::device_bus().unplug(path);
  UsbDeviceConfig c;
  c.configuration = config;
  plug(c);
  std::vector<std::uint32_t> sizes;
  std::uint32_t size = 512, n = 0;
  platform::WinError r;
  do {
    sizes.push_back(size);
    std::vector<std::uint8_t> buf(size);
    r = descriptor(0, 2, 1, 0, buf, n);
    if (r == win_error::success) {
      // The whole buffer is compared, not just the first 3000 bytes: the 1096 bytes after them in
      // the 4096-byte buffer must still be zero, so the reply writes nothing past its end.
      EXPECT_EQ(buf, [&] {
        auto b = config;
        b.resize(size);
        return b;
      }());
    }
    // The size doubles before the condition is tested, so the limit makes 32768 the largest buffer
    // tried, and a driver that kept failing could not loop forever.
    size *= 2;
  } while (r == win_error::insufficient_buffer && size < 65536);
  EXPECT_EQ(r, win_error::success);
  EXPECT_EQ(n, 3000u);
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{512, 1024, 2048, 4096}));
}

TEST_F(GenericDeviceTest, MalformedDescriptorRequestsAreRefused) {
  std::vector<std::uint8_t> d(64);
  std::uint32_t n = 0;
  struct Case {
    std::uint32_t recipient;
    std::uint8_t type, index;
    platform::WinError expected;
  };
  // The first four requests are well formed but ask for a descriptor this device does not have,
  // which ends as a stall. Recipient 2 is refused as a bad parameter instead. The 64-byte buffer
  // is ample for the 18-byte device descriptor, so its size is not what fails the first case.
  for (const Case& c : {Case{0, 1, 1, win_error::gen_failure}, Case{0, 2, 0, win_error::gen_failure},
                        Case{0, 9, 0, win_error::gen_failure}, Case{1, 0x22, 0, win_error::gen_failure},
                        Case{2, 1, 0, win_error::invalid_parameter}})
    EXPECT_EQ(descriptor(c.recipient, c.type, c.index, 0, d, n), c.expected) << c.recipient << "/" << int(c.type);
  const std::uint8_t short_input[4] = {0, 0, 0, 0};
  EXPECT_EQ(platform::device_io_control(handle, ioctl::get_descriptor, short_input, 4, d.data(), 64, &n),
            win_error::invalid_parameter);
}

TEST_F(GenericDeviceTest, HidReportDescriptorsAreReadByInterfaceNumber) {
  handle.close();
  platform::device_bus().unplug(path);
  UsbDeviceConfig c;
  // The map key is the interface number, and the request below passes the same 2 in its index
  // field with recipient 1.
  c.report_descriptors[2] = {0x05, 0x01, 0x09, 0x06, 0xC0};
  plug(c);
  std::vector<std::uint8_t> d(64);
  std::uint32_t n = 0;
  ASSERT_EQ(descriptor(1, 0x22, 2, 0, d, n), win_error::success);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(d[4], 0xC0);
}

TEST_F(GenericDeviceTest, VendorRequestsCarryTheSixteenByteHeaderAndTheirData) {
  // Host-to-device with 10 data bytes: 26 input bytes.
  const auto out_header = VendorRequestHeader::from_setup(0x41, 28, 0, 0, 10).encode();
  EXPECT_EQ(out_header[0], 0);   // direction
  EXPECT_EQ(out_header[1], 2);   // type vendor
  EXPECT_EQ(out_header[5], 1);   // recipient interface
  EXPECT_EQ(out_header[9], 28);  // bRequest
  EXPECT_EQ(out_header[14], 10);
  std::vector<std::uint8_t> input(out_header.begin(), out_header.end());
  for (std::uint8_t i = 0; i < 10; ++i) input.push_back(static_cast<std::uint8_t>(0xA0 + i));
  std::uint32_t n = 0;
  ASSERT_EQ(platform::device_io_control(handle, ioctl::vendor_request, input.data(), 26, nullptr, 0, &n), 0u);

  // Device-to-host with the same setup returns the data.
  const auto in_header = VendorRequestHeader::from_setup(0xC1, 28, 0, 0, 16).encode();
  std::uint8_t data[16] = {};
  ASSERT_EQ(platform::device_io_control(handle, ioctl::vendor_request, in_header.data(), 16, data, 16, &n), 0u);
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(data[9], 0xA9);

  // Logging was turned on in SetUp. Opening the device adds no entry, so the log holds just the
  // two vendor requests.
  auto log = device->logged_requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].input.size(), 26u);
  EXPECT_EQ(log[1].input.size(), 16u);
  // The log keeps the size of the caller's buffer, not the 10 bytes that were returned.
  EXPECT_EQ(log[1].output_size, 16u);
}

TEST_F(GenericDeviceTest, VendorRequestsWhoseSizesDisagreeWithTheHeaderAreRefused) {
  std::uint32_t n = 0;
  std::uint8_t buf[64] = {};
  const auto out10 = VendorRequestHeader::from_setup(0x40, 0x62, 0x5249, 0, 10).encode();
  // The header promises 10 data bytes, so 26 input bytes are needed and 16 are given.
  EXPECT_EQ(platform::device_io_control(handle, ioctl::vendor_request, out10.data(), 16, nullptr, 0, &n),
            win_error::invalid_parameter);  // data missing
  const auto in8 = VendorRequestHeader::from_setup(0xC0, 0x62, 0x5249, 0, 8).encode();
  EXPECT_EQ(platform::device_io_control(handle, ioctl::vendor_request, in8.data(), 16, buf, 4, &n),
            win_error::insufficient_buffer);
  // All sizes agree now, so the request reaches the stored data. The refused write above used the
  // same request and value, and this failure shows that it stored nothing.
  EXPECT_EQ(platform::device_io_control(handle, ioctl::vendor_request, in8.data(), 16, buf, 8, &n),
            win_error::gen_failure);  // nothing stored: stall
  EXPECT_EQ(platform::device_io_control(handle, ioctl::vendor_request, in8.data(), 10, buf, 8, &n),
            win_error::invalid_parameter);  // header cut short
  // Changing a copy of a valid header makes the direction byte the only thing wrong.
  auto bad = in8;
  bad[0] = 7;  // direction must be 0 or 1
  EXPECT_EQ(platform::device_io_control(handle, ioctl::vendor_request, bad.data(), 16, buf, 8, &n),
            win_error::invalid_parameter);
  // With a length of 0 the header alone is the complete input.
  const auto none = VendorRequestHeader::from_setup(0x40, 1, 0, 0, 0).encode();
  EXPECT_EQ(platform::device_io_control(handle, ioctl::vendor_request, none.data(), 16, nullptr, 0, &n), 0u);
}

TEST_F(GenericDeviceTest, DriverVersionReplyDecodesToTheConfiguredVersion) {
  std::array<std::uint8_t, 12> reply{};
  std::uint32_t n = 0;
  ASSERT_EQ(platform::device_io_control(handle, ioctl::driver_version, nullptr, 0, reply.data(), 12, &n), 0u);
  EXPECT_EQ(n, 12u);
  const std::uint32_t low = std::uint32_t(reply[4]) | (std::uint32_t(reply[5]) << 8) | (std::uint32_t(reply[6]) << 16) |
                            (std::uint32_t(reply[7]) << 24);
  // Bytes 2 and 3 give the two high parts, and the little-endian word at byte 4 is shifted up by
  // 8. With 4, 2 and a word of 1 this is 0x04000000 + 0x00020000, or 0x100, giving 0x04020100.
  // Working it out by hand checks the layout independently of decode_driver_version.
  const std::uint32_t version = ((std::uint32_t(reply[2]) << 24) + (std::uint32_t(reply[3]) << 16)) | (low << 8);
  EXPECT_EQ(version, 0x04020100u);
  EXPECT_EQ(platform::decode_driver_version(reply), 0x04020100u);
  std::uint8_t small[11];
  EXPECT_EQ(platform::device_io_control(handle, ioctl::driver_version, nullptr, 0, small, 11, &n),
            win_error::insufficient_buffer);
}

TEST_F(GenericDeviceTest, DriverCommandsAnswerByTheirLongestKnownPrefix) {
  // The one-byte prefix is registered first and also matches the input 01 00, so the 15-byte
  // answer below shows that length decides and not order. 01 05 matches only the shorter prefix
  // and gets its single byte.
  device->set_driver_command_reply({0x01}, {0xAA});
  device->set_driver_command_reply({0x01, 0x00}, std::vector<std::uint8_t>(15, 0x42));
  std::uint8_t reply[512];
  std::uint32_t n = 0;
  const std::uint8_t info[2] = {0x01, 0x00};
  ASSERT_EQ(platform::device_io_control(handle, ioctl::driver_request, info, 2, reply, 512, &n), 0u);
  EXPECT_EQ(n, 15u);
  const std::uint8_t other[2] = {0x01, 0x05};
  ASSERT_EQ(platform::device_io_control(handle, ioctl::driver_request, other, 2, reply, 512, &n), 0u);
  EXPECT_EQ(n, 1u);
  const std::uint8_t unknown[1] = {0x14};
  EXPECT_EQ(platform::device_io_control(handle, ioctl::driver_request, unknown, 1, reply, 512, &n),
            win_error::gen_failure);
  EXPECT_EQ(platform::device_io_control(handle, ioctl::driver_request, nullptr, 0, reply, 512, &n),
            win_error::invalid_parameter);
}

TEST_F(GenericDeviceTest, CodesTheDriverDoesNotKnowFailWithItsInvalidIoctlCode) {
  std::uint32_t n = 0;
  std::uint8_t buf[8];
  // The first two codes have names in the same namespace, yet this device must refuse them just
  // like a made-up number.
  for (std::uint32_t code : {ioctl::dfu_get_status, ioctl::audio_driver_values, 0x12345678u})
    EXPECT_EQ(platform::device_io_control(handle, code, nullptr, 0, buf, 8, &n), win_error::driver_invalid_ioctl);
}

TEST(RequestLayouts, DescriptorRequestIsEightLittleEndianBytes) {
  const auto b = DescriptorRequest{1, 0x22, 3, 0x0409}.encode();
  EXPECT_EQ(b, (std::array<std::uint8_t, 8>{1, 0, 0, 0, 0x22, 3, 0x09, 0x04}));
  auto back = DescriptorRequest::decode(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->language, 0x0409);
  // One byte short of the eight yields an empty result, not a partly filled request.
  EXPECT_FALSE(DescriptorRequest::decode(std::span<const std::uint8_t>(b.data(), 7)));
}

TEST(RequestLayouts, VendorHeaderRoundTripsBmRequestType) {
  // The values cover both directions, type 2 (0x40, 0xC1) and type 1 (0x21, 0xA1), and recipients
  // 0 and 1, so a mix-up of the three split fields would show.
  for (std::uint8_t bm : {0x40, 0x41, 0xC0, 0xC1, 0x21, 0xA1}) {
    const auto h = VendorRequestHeader::from_setup(bm, 1, 2, 3, 4);
    EXPECT_EQ(h.bm_request_type(), bm);
    auto back = VendorRequestHeader::decode(h.encode());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bm_request_type(), bm);
    EXPECT_EQ(back->length, 4);
  }
}
