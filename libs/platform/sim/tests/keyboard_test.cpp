// The simulated TQ7 keyboard, driven through the raw driver calls
// (open_device + device_io_control) as the device classes drive it.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <functional>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/bus.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "platform/sim/keyboard.hpp"
#include "platform/usb_requests.hpp"

using bus_test::BusScope;
using platform::DeviceHandle;
using platform::KeyboardConfig;
using platform::KeyboardMode;
using platform::KeyboardRequestFault;
using platform::KeyboardSize;
using platform::SimulatedKeyboard;
using platform::WinError;
namespace ioctl = platform::driver_ioctl;
namespace win_error = platform::win_error;
namespace state = platform::dfu::state;
namespace dfu_status = platform::dfu::status;
using namespace std::chrono_literals;

namespace {

// The defaults are what a failed or short request leaves behind: 0xFF is no state or status these
// tests expect, so a missing reply cannot pass for a good one.
struct Status {
  WinError error = 0;
  std::uint32_t bytes = 0;
  std::uint8_t status = 0xFF;
  std::uint32_t poll_ms = 0;
  std::uint8_t state = 0xFF;
};

// Asking for the status is not a neutral read: it moves the device from dfuDNLOAD-SYNC to
// dfuDNBUSY, and on to idle after the poll time. Each call therefore counts as a step in a test.
Status get_status(const DeviceHandle& h) {
  std::array<std::uint8_t, 6> b{};
  Status s;
  s.error = platform::device_io_control(h, ioctl::dfu_get_status, nullptr, 0, b.data(), 6, &s.bytes);
  // A reply is decoded only when it is whole; a short one keeps its byte count but leaves the
  // other defaults.
  if (s.error == win_error::success && s.bytes == 6) {
    s.status = b[0];
    // The poll time is 24 bits wide, lowest byte first: 2C 01 00 is 300 ms.
    s.poll_ms = b[1] | (b[2] << 8) | (b[3] << 16);
    s.state = b[4];
  }
  return s;
}

// The state, or 0xFF when the request fails.
std::uint8_t get_state(const DeviceHandle& h, WinError* error = nullptr) {
  // Unlike GETSTATUS, this request leaves dfuDNLOAD-SYNC as it is, so a test can look at the state
  // between two steps. Asked too early in dfuDNBUSY it still stalls.
  std::uint8_t s = 0xFF;
  std::uint32_t n = 0;
  const WinError e = platform::device_io_control(h, ioctl::dfu_get_state, nullptr, 0, &s, 1, &n);
  if (error) *error = e;
  return e == win_error::success && n == 1 ? s : 0xFF;
}

// For requests that carry no data in either direction; the result code is all they give.
WinError request(const DeviceHandle& h, std::uint32_t code) {
  return platform::device_io_control(h, code, nullptr, 0, nullptr, 0, nullptr);
}

// One DFU_DNLOAD with a whole 8196-byte TransferBlock.
WinError dnload(const DeviceHandle& h, std::uint16_t number, std::span<const std::uint8_t> data,
                std::optional<std::uint16_t> length_field = {}) {
  // The block is always sent at its full size and padded with zeros, whatever the data length.
  // `data` may hold at most 8192 bytes, since four bytes of header come first.
  std::vector<std::uint8_t> block(platform::dfu::transfer_block_size);
  // An explicit length field lets a test claim a length that differs from the data, such as 8193
  // for a 64-byte block.
  const std::uint16_t length = length_field.value_or(static_cast<std::uint16_t>(data.size()));
  block[0] = static_cast<std::uint8_t>(number);
  block[1] = static_cast<std::uint8_t>(number >> 8);
  block[2] = static_cast<std::uint8_t>(length);
  block[3] = static_cast<std::uint8_t>(length >> 8);
  std::copy(data.begin(), data.end(), block.begin() + 4);
  return platform::device_io_control(h, ioctl::dfu_download, block.data(), static_cast<std::uint32_t>(block.size()),
                                     nullptr, 0, nullptr);
}

// The seven bytes are the mode, the attributes, the detach time-out and the transfer size, both
// lowest byte first, and a last byte that is 0 in these tests. A transfer size of 4096 shows as 00
// 10 at positions 4 and 5.
std::array<std::uint8_t, 7> driver_info(const DeviceHandle& h) {
  std::array<std::uint8_t, 7> b{};
  std::uint32_t n = 0;
  EXPECT_EQ(platform::device_io_control(h, ioctl::dfu_driver_info, nullptr, 0, b.data(), 7, &n), win_error::success);
  EXPECT_EQ(n, 7u);
  return b;
}

struct Identity {
  std::uint16_t vid = 0, pid = 0, bcd = 0;
  std::u16string manufacturer, product, serial;
};

std::u16string string_descriptor(const DeviceHandle& h, std::uint8_t index) {
  // In a USB descriptor a string index of 0 means that there is no such string, so nothing is
  // requested.
  if (index == 0) return {};
  std::vector<std::uint8_t> d(258);
  std::uint32_t n = 0;
  // 0x0409 is the USB language identifier for US English.
  const auto in = platform::DescriptorRequest{0, platform::usb_descriptor::string, index, 0x0409}.encode();
  // A failure comes back as a text no device has, so the comparison in the test fails and shows
  // why.
  if (platform::device_io_control(h, ioctl::get_descriptor, in.data(), 8, d.data(), 258, &n) != win_error::success)
    return u"<failed>";
  std::u16string s;
  // Two header bytes precede the UTF-16 text. The bound takes whole pairs only, so a stray last
  // byte is left out.
  for (std::size_t i = 2; i + 1 < n; i += 2) s.push_back(static_cast<char16_t>(d[i] | (d[i + 1] << 8)));
  return s;
}

Identity identity(const DeviceHandle& h) {
  std::vector<std::uint8_t> d(18);
  std::uint32_t n = 0;
  const auto in = platform::DescriptorRequest{0, platform::usb_descriptor::device, 0, 0}.encode();
  Identity id;
  // An incomplete descriptor is reported as a failure without stopping the test, and the caller
  // gets an empty identity.
  if (platform::device_io_control(h, ioctl::get_descriptor, in.data(), 8, d.data(), 18, &n) != win_error::success ||
      n != 18) {
    ADD_FAILURE() << "no device descriptor";
    return id;
  }
  // Offsets follow the USB device descriptor: vendor at 8, product at 10, device version at 12,
  // then one-byte indexes of the three strings, each read with a request of its own.
  id.vid = static_cast<std::uint16_t>(d[8] | (d[9] << 8));
  id.pid = static_cast<std::uint16_t>(d[10] | (d[11] << 8));
  id.bcd = static_cast<std::uint16_t>(d[12] | (d[13] << 8));
  id.manufacturer = string_descriptor(h, d[14]);
  id.product = string_descriptor(h, d[15]);
  id.serial = string_descriptor(h, d[16]);
  return id;
}

std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> v(n);
  // i * 31 repeats every 256 bytes, so the higher part of the index is added to tell the repeats
  // apart. With seed 1, byte 0 is 1 and byte 256 is 2.
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 31 + seed + (i >> 8)) & 0xFF);
  return v;
}

// Cuts each unit to one byte, which is enough for the ASCII names and paths in these messages.
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Searching backwards from position 0 can match only at the very start.
bool starts_with(const std::u16string& s, const std::u16string& prefix) { return s.rfind(prefix, 0) == 0; }
bool ends_with(const std::u16string& s, const std::u16string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The scope supplies the bus and the virtual clock, and is declared first so that it outlives the
// keyboard. Time moves only when a test advances the clock or sleeps on it, so the timing checks
// are exact to the millisecond.
struct KeyboardTest : ::testing::Test {
  BusScope scope;
  std::shared_ptr<SimulatedKeyboard> kbd;

  // Many tests count on these values: a detach takes 100 ms to leave the bus and 900 ms to return,
  // 1 s together, a block is busy for 25 ms and manifestation takes 300 ms.
  static KeyboardConfig base_config() {
    KeyboardConfig c;
    c.serial_number = u"TQ7A00017";
    c.bcd_device = 0x0200;
    c.transfer_size = 64;
    c.block_poll_time = 25ms;
    c.manifest_poll_time = 300ms;
    c.detach_delay = 100ms;
    c.reenumeration_delay = 900ms;
    return c;
  }
  // Larger than anything these tests send: for keyboards whose downloads
  // are never meant to complete.
  static constexpr std::uint64_t kLongImage = std::uint64_t(1) << 20;

  // Replacing `kbd` does not take the earlier keyboard off the bus, so tests that make a second
  // one call unplug_all first.
  void make(KeyboardConfig c, std::uint64_t image_size) {
    kbd = std::make_shared<SimulatedKeyboard>(std::move(c), image_size);
    ASSERT_EQ(kbd->plug(), win_error::success);
  }
  void make_in_update_mode(KeyboardConfig c, std::uint64_t image_size) {
    c.start_mode = KeyboardMode::update;
    make(std::move(c), image_size);
  }
  // Class 2 is the HID interface, 3 the firmware-update one and 4 the bulk one. A class the
  // keyboard does not currently show gives an invalid handle.
  DeviceHandle open_class(std::int32_t device_class) {
    auto path = kbd->interface_path(device_class);
    if (!path) return {};
    return platform::open_device(*path);
  }
  // Class 3 is there in both modes, so this opens the keyboard before and after it switches; a
  // handle opened before the switch does not carry over.
  DeviceHandle open_dfu() { return open_class(3); }
  void advance(platform::Clock::duration d) { scope.clock->advance(d); }

  // One data block the way the download road sends it: DNLOAD, then
  // GETSTATUS until the device is idle again, sleeping the poll time.
  ::testing::AssertionResult send_block(const DeviceHandle& h, std::uint16_t number,
                                        std::span<const std::uint8_t> data) {
    if (auto e = dnload(h, number, data); e != win_error::success)
      return ::testing::AssertionFailure() << "DNLOAD " << number << " failed with " << e;
    // Ten polls are a bound against a keyboard that never finishes. With base_config two are
    // needed: one answers busy, the next idle.
    for (int polls = 0; polls < 10; ++polls) {
      const Status s = get_status(h);
      if (s.error != win_error::success || s.status != dfu_status::ok)
        return ::testing::AssertionFailure()
               << "GETSTATUS after block " << number << ": error " << s.error << " status " << int(s.status);
      if (s.state == state::dnload_idle) return ::testing::AssertionSuccess();
      if (s.state != state::dnbusy)
        return ::testing::AssertionFailure() << "unexpected state " << int(s.state) << " after block " << number;
      // Sleeps at most one second at a time. A 5 s block is thus polled early several times, which
      // works only when strict_poll_timing is off.
      platform::clock()->sleep_for(std::chrono::milliseconds(std::min<std::uint32_t>(s.poll_ms, 1000)));
    }
    return ::testing::AssertionFailure() << "block " << number << " never finished";
  }
  // `polls` GETSTATUS requests, a poll time apart, each answered dfuDNBUSY
  // with the 25 ms poll time of base_config.
  static ::testing::AssertionResult stays_busy(const DeviceHandle& h, int polls) {
    // The sleep after each answer meets the announced poll time, so a strict keyboard does not
    // stall the next request.
    for (int i = 0; i < polls; ++i) {
      const Status s = get_status(h);
      if (s.error != win_error::success || s.state != state::dnbusy || s.poll_ms != 25u)
        return ::testing::AssertionFailure() << "GETSTATUS " << i << ": error " << s.error << " state " << int(s.state)
                                             << " poll time " << s.poll_ms << " ms";
      platform::clock()->sleep_for(25ms);
    }
    return ::testing::AssertionSuccess();
  }
  // All data blocks of an image with the maker's numbering; returns the
  // number the zero-length block gets.
  std::uint16_t send_image(const DeviceHandle& h, const std::vector<std::uint8_t>& image, std::size_t transfer) {
    // Only full blocks raise the number, so the closing zero-length block shares the number of a
    // short last block. For 64 * 5 + 33 bytes, blocks 0 to 4 are full, the 33 bytes go as 5 and 5
    // is returned; for 64 * 4 bytes the result is 4.
    std::uint16_t number = 0;
    std::size_t offset = 0;
    for (; offset + transfer <= image.size(); offset += transfer, ++number) {
      EXPECT_TRUE(send_block(h, number, std::span(image).subspan(offset, transfer)));
    }
    // Skipped when the image is a multiple of the transfer size, because a block without data
    // would end the download.
    if (offset < image.size()) {
      EXPECT_TRUE(send_block(h, number, std::span(image).subspan(offset)));
    }
    return number;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Identity and interfaces.

TEST_F(KeyboardTest, ApplicationModeShowsTheTableInterfacesOfEachSize) {
  const struct {
    KeyboardSize size;
    std::u16string pid;
    std::uint16_t product_id;
    std::u16string model;
  } cases[] = {{KeyboardSize::keys49, u"2100", 0x2100, u"Ostra Ductor TQ7-49"},
               {KeyboardSize::keys61, u"2110", 0x2110, u"Ostra Ductor TQ7-61"},
               {KeyboardSize::keys88, u"2120", 0x2120, u"Ostra Ductor TQ7-88"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(narrow(c.model));
    // Clears the previous size's keyboard, so that the enumeration below finds a single
    // firmware-update interface.
    platform::device_bus().unplug_all();
    auto config = base_config();
    config.size = c.size;
    make(config, kLongImage);

    const auto ifs = kbd->interfaces();
    ASSERT_EQ(ifs.size(), 3u);
    // The order matters: it matches the mi_00, mi_01 and mi_02 parts of the paths checked next.
    EXPECT_EQ(ifs[0].interface_class, platform::hid_interface_class);
    EXPECT_EQ(ifs[1].interface_class, platform::yq_dfu_interface_class);
    EXPECT_EQ(ifs[2].interface_class, platform::tq7_bulk_interface_class);
    EXPECT_TRUE(starts_with(ifs[0].path, u"\\\\?\\hid#vid_2e5c&pid_" + c.pid + u"&mi_00#")) << narrow(ifs[0].path);
    EXPECT_TRUE(starts_with(ifs[1].path, u"\\\\?\\usb#vid_2e5c&pid_" + c.pid + u"&mi_01#")) << narrow(ifs[1].path);
    EXPECT_TRUE(starts_with(ifs[2].path, u"\\\\?\\usb#vid_2e5c&pid_" + c.pid + u"&mi_02#")) << narrow(ifs[2].path);
    EXPECT_TRUE(ends_with(ifs[0].path, u"#{4d1e55b2-f16f-11cf-88cb-001111000030}"));
    EXPECT_TRUE(ends_with(ifs[1].path, u"#{f7402ebf-c310-0da9-2402-283b7d86195a}"));
    EXPECT_TRUE(ends_with(ifs[2].path, u"#{039620de-7be8-c949-e213-75dc62ae63f1}"));
    // Enumerated by class, as SetupAPI lists them.
    EXPECT_EQ(platform::device_bus().enumerate(platform::yq_dfu_interface_class),
              std::vector<std::u16string>{ifs[1].path});

    // Each of the three interfaces must give the same descriptors, as they belong to one device.
    for (const auto& i : ifs) {
      auto h = platform::open_device(i.path);
      ASSERT_TRUE(h.valid());
      const Identity id = identity(h);
      EXPECT_EQ(id.vid, 0x2E5C);
      EXPECT_EQ(id.pid, c.product_id);
      EXPECT_EQ(id.bcd, 0x0200);
      EXPECT_EQ(id.manufacturer, u"Korvane");
      EXPECT_EQ(id.product, c.model);
      EXPECT_EQ(id.serial, u"TQ7A00017");
    }
  }
}

TEST_F(KeyboardTest, InterfaceRecordsAreThoseOfTheModelTable) {
  for (auto size : {KeyboardSize::keys49, KeyboardSize::keys61, KeyboardSize::keys88}) {
    const auto recs = platform::keyboard_application_interfaces(size);
    ASSERT_EQ(recs.size(), 3u);
    const std::uint16_t pid = platform::keyboard_product_id(size);
    const struct {
      int cls;
      const char* key;
      const char* os;
    } want[] = {{2, "hid-guid-magic", "IOHIDDevice"},
                {3, "yqdfu-guid-magic", "IOUSBDevice"},
                {4, "{039620DE-7BE8-C949-E213-75DC62AE63F1}", "IOUSBDevice"}};
    // The records come in the order of their device classes, 2, 3 and 4.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(recs[i].device_class, want[i].cls);
      EXPECT_EQ(recs[i].vendor_id, 0x2E5C);
      EXPECT_EQ(recs[i].product_id, pid);
      EXPECT_EQ(recs[i].interface_key, want[i].key);
      EXPECT_EQ(recs[i].os_class_name, want[i].os);
    }
    // The bulk interface's key is itself a GUID in text form, unlike the other two, and must parse
    // to the class the bus uses.
    EXPECT_EQ(platform::parse_guid(std::string_view(recs[2].interface_key)), platform::tq7_bulk_interface_class);
    EXPECT_EQ(platform::keyboard_update_interface(size).device_class, 3);
    // Update mode has a product id of its own, two above the application's: 0x2110 becomes 0x2112.
    EXPECT_EQ(platform::keyboard_update_product_id(pid), pid + 2);
  }
}

TEST_F(KeyboardTest, DriverInformationReportsModeAttributesAndSizes) {
  auto c = base_config();
  c.detach_timeout = 30;
  c.transfer_size = 4096;
  c.manifestation_tolerant = true;
  c.can_upload = true;
  c.will_detach = false;
  make(c, kLongImage);
  auto h = open_dfu();
  // The attributes 0x07 are the DFU bits for download (1), upload (2) and manifestation tolerance
  // (4). The size bytes 00 10 are 0x1000, or 4096.
  EXPECT_EQ(driver_info(h), (std::array<std::uint8_t, 7>{1, 0x07, 30, 0, 0x00, 0x10, 0}));

  // The same configuration is reused with the three optional attributes reversed, so a bit stuck
  // at its earlier value would show.
  platform::device_bus().unplug_all();
  c.start_mode = KeyboardMode::update;
  c.manifestation_tolerant = false;
  c.can_upload = false;
  c.will_detach = true;
  c.transfer_size = 8192;
  make(c, kLongImage);
  h = open_dfu();
  // Mode 2 is update mode. 0x09 is download (1) with will-detach (8), and 00 20 is 8192.
  EXPECT_EQ(driver_info(h), (std::array<std::uint8_t, 7>{2, 0x09, 30, 0, 0x00, 0x20, 0}));
  // The configuration descriptor carries the same DFU functional descriptor.
  std::vector<std::uint8_t> config(512);
  std::uint32_t n = 0;
  const auto in = platform::DescriptorRequest{0, platform::usb_descriptor::configuration, 1, 0}.encode();
  ASSERT_EQ(platform::device_io_control(h, ioctl::get_descriptor, in.data(), 8, config.data(), 512, &n),
            win_error::success);
  ASSERT_EQ(n, 27u);  // configuration, one DFU-mode interface, the functional descriptor
  // Skips the nine bytes of the configuration descriptor; the interface and the functional
  // descriptor take nine each, which makes 27. The last two bytes are the DFU version, 0x0110.
  EXPECT_EQ(std::vector<std::uint8_t>(config.begin() + 9, config.begin() + 27),
            (std::vector<std::uint8_t>{9, 4, 0, 0, 0, 0xFE, 1, 2, 0, 9, 0x21, 0x09, 30, 0, 0x00, 0x20, 0x10, 0x01}));
  // The reply needs seven bytes.
  std::array<std::uint8_t, 6> small{};
  EXPECT_EQ(platform::device_io_control(h, ioctl::dfu_driver_info, nullptr, 0, small.data(), 6, nullptr),
            win_error::insufficient_buffer);
}

TEST_F(KeyboardTest, OnlyTheFirmwareUpdateInterfaceTakesDfuRequests) {
  make(base_config(), kLongImage);
  // Only class 3 speaks DFU; the HID and bulk interfaces must refuse the same requests as unknown.
  for (int cls : {2, 4}) {
    auto h = open_class(cls);
    ASSERT_TRUE(h.valid());
    std::array<std::uint8_t, 7> b{};
    EXPECT_EQ(platform::device_io_control(h, ioctl::dfu_driver_info, nullptr, 0, b.data(), 7, nullptr),
              win_error::driver_invalid_ioctl);
    EXPECT_EQ(request(h, ioctl::dfu_detach), win_error::driver_invalid_ioctl);
  }
  EXPECT_EQ(kbd->detaches(), 0);
  // The refused requests are counted, one per interface, although neither started a detach.
  EXPECT_EQ(kbd->requests(ioctl::dfu_detach), 2u);
}

// ---------------------------------------------------------------------------
// Detach.

TEST_F(KeyboardTest, DetachLeavesTheBusAndReturnsInUpdateModeWithTheSameSerial) {
  make(base_config(), kLongImage);
  auto app = open_dfu();
  // Kept so that the paths can be compared after a full trip to update mode and back.
  const auto app_paths = kbd->interfaces();
  EXPECT_EQ(get_state(app), state::app_idle);
  const Status idle = get_status(app);
  EXPECT_EQ(idle.error, win_error::success);
  EXPECT_EQ(idle.state, state::app_idle);

  ASSERT_EQ(request(app, ioctl::dfu_detach), win_error::success);
  EXPECT_EQ(get_state(app), state::app_detach);
  // The detach delay of 100 ms is tested at its edge: at 99 ms the keyboard is still there, one
  // millisecond later it is gone.
  advance(99ms);
  EXPECT_TRUE(kbd->present());
  advance(1ms);
  EXPECT_FALSE(kbd->present());
  EXPECT_TRUE(platform::device_bus().interfaces().empty());
  EXPECT_EQ(get_state(app), 0xFF);
  WinError e = 0;
  // The old handle is still open, but its requests now fail because the device behind it has left.
  get_state(app, &e);
  EXPECT_EQ(e, win_error::driver_device_removed);

  // The same edge test for the return: 899 ms of the 900 are not enough.
  advance(899ms);
  EXPECT_FALSE(kbd->present());
  advance(1ms);
  ASSERT_TRUE(kbd->present());
  EXPECT_EQ(kbd->mode(), KeyboardMode::update);
  EXPECT_EQ(kbd->reenumerations(), 1);

  const auto paths = platform::device_bus().enumerate(platform::yq_dfu_interface_class);
  ASSERT_EQ(paths.size(), 1u);
  // In update mode there is one interface, so the path has no mi_ part. It carries the update
  // product id and the serial in lower case.
  EXPECT_EQ(paths[0], u"\\\\?\\usb#vid_2e5c&pid_2112#tq7a00017#{f7402ebf-c310-0da9-2402-283b7d86195a}");
  EXPECT_TRUE(platform::device_bus().enumerate(platform::hid_interface_class).empty());
  EXPECT_TRUE(platform::device_bus().enumerate(platform::tq7_bulk_interface_class).empty());

  auto dfu = platform::open_device(paths[0]);
  const Identity id = identity(dfu);
  EXPECT_EQ(id.pid, 0x2112);
  EXPECT_EQ(id.serial, u"TQ7A00017");
  EXPECT_EQ(id.bcd, 0x0200);
  EXPECT_EQ(driver_info(dfu)[0], platform::dfu::mode::dfu);
  EXPECT_EQ(get_state(dfu), state::dfu_idle);

  // Back in application mode, the interfaces get their old paths again.
  ASSERT_EQ(request(dfu, ioctl::dfu_return_to_runtime), win_error::success);
  // Covers the 100 ms delay and the 900 ms of re-enumeration exactly.
  advance(1s);
  ASSERT_EQ(kbd->mode(), KeyboardMode::application);
  EXPECT_EQ(kbd->interfaces().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(kbd->interfaces()[i].path, app_paths[i].path);
  // One for going into update mode and one for coming back.
  EXPECT_EQ(kbd->reenumerations(), 2);
  EXPECT_EQ(kbd->bcd_device(), 0x0200);  // nothing was downloaded
}

// ---------------------------------------------------------------------------
// Download.

// A request the run-time firmware does not take in appDETACH stalls, returns
// it to appIDLE and calls the detach off.
TEST_F(KeyboardTest, AnIllegalRequestInAppDetachCancelsTheDetach) {
  const auto block = pattern(64);
  const struct {
    const char* what;
    std::function<WinError(const DeviceHandle&)> act;
  } cases[] = {
      {"DETACH again", [&](auto& h) { return request(h, ioctl::dfu_detach); }},
      {"DNLOAD", [&](auto& h) { return dnload(h, 0, block); }},
      {"ABORT", [&](auto& h) { return request(h, ioctl::dfu_abort); }},
      {"CLRSTATUS", [&](auto& h) { return request(h, ioctl::dfu_clear_status); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a fresh keyboard, as the one before has left the bus by its end.
    platform::device_bus().unplug_all();
    make(base_config(), kLongImage);
    auto app = open_dfu();
    ASSERT_EQ(request(app, ioctl::dfu_detach), win_error::success);
    ASSERT_EQ(get_state(app), state::app_detach);
    EXPECT_EQ(c.act(app), win_error::gen_failure);
    EXPECT_EQ(get_state(app), state::app_idle);
    // Five seconds are well past the 1 s a detach and return would take, so a detach still pending
    // would show here.
    advance(5s);
    EXPECT_TRUE(kbd->present()) << "the detach went ahead";
    EXPECT_EQ(kbd->mode(), KeyboardMode::application);
    EXPECT_EQ(kbd->detaches(), 0);
    // A new DETACH is taken again.
    EXPECT_EQ(request(app, ioctl::dfu_detach), win_error::success);
    // The full delay counts from the new DETACH; nothing is left over from the cancelled one.
    advance(100ms);
    EXPECT_FALSE(kbd->present());
  }
}

TEST_F(KeyboardTest, DownloadWalksSyncBusyAndIdleWithThePollTime) {
  auto c = base_config();
  make_in_update_mode(c, kLongImage);
  auto h = open_dfu();
  // 202 bytes make three full blocks and a last one of 10, so the walk is checked for a short
  // block too.
  const auto image = pattern(64 * 3 + 10);

  for (std::uint16_t n = 0; n < 4; ++n) {
    const auto data = std::span(image).subspan(n * 64, n < 3 ? 64 : 10);
    ASSERT_EQ(dnload(h, n, data), win_error::success);
    // The data has been taken, but the device stays in sync until its status is asked; that
    // request starts the busy time.
    EXPECT_EQ(get_state(h), state::dnload_sync);
    const Status busy = get_status(h);
    ASSERT_EQ(busy.error, win_error::success);
    EXPECT_EQ(busy.status, dfu_status::ok);
    EXPECT_EQ(busy.state, state::dnbusy);
    EXPECT_EQ(busy.poll_ms, 25u);
    platform::clock()->sleep_for(25ms);
    // Once the poll time is over the device waits in sync again, and the next GETSTATUS takes it
    // to idle.
    EXPECT_EQ(get_state(h), state::dnload_sync);
    const Status idle = get_status(h);
    EXPECT_EQ(idle.state, state::dnload_idle);
    EXPECT_EQ(idle.poll_ms, 0u);
  }
  EXPECT_EQ(kbd->bytes_received(), image.size());
  EXPECT_EQ(kbd->digest(), SimulatedKeyboard::digest_of(image));
  EXPECT_EQ(kbd->blocks(), (std::vector<platform::DfuBlockRecord>{{0, 64}, {1, 64}, {2, 64}, {3, 10}}));
  EXPECT_EQ(kbd->requests(ioctl::dfu_download), 4u);
  // Two for each of the four blocks; the GETSTATE requests are counted under their own code.
  EXPECT_EQ(kbd->requests(ioctl::dfu_get_status), 8u);
}

TEST_F(KeyboardTest, StatusAskedBeforeThePollTimeStallsUnlessTimingIsLenient) {
  auto c = base_config();
  c.block_poll_time = 5000ms;
  make_in_update_mode(c, kLongImage);
  auto h = open_dfu();
  const auto block = pattern(64);
  ASSERT_EQ(dnload(h, 0, block), win_error::success);
  ASSERT_EQ(get_status(h).poll_ms, 5000u);
  // Only one of the five announced seconds passes, so the next request comes too early.
  platform::clock()->sleep_for(1000ms);
  EXPECT_EQ(get_status(h).error, win_error::gen_failure);
  EXPECT_EQ(kbd->state(), state::error);
  EXPECT_EQ(kbd->status(), dfu_status::err_stalledpkt);
  // In dfuERROR the status can be read without a stall and without clearing the error; CLRSTATUS
  // has to do that.
  const Status err = get_status(h);
  EXPECT_EQ(err.state, state::error);
  EXPECT_EQ(err.status, dfu_status::err_stalledpkt);
  EXPECT_EQ(request(h, ioctl::dfu_clear_status), win_error::success);
  EXPECT_EQ(get_state(h), state::dfu_idle);

  platform::device_bus().unplug_all();
  // Without strict timing an early request is answered with the time that is left.
  c.strict_poll_timing = false;
  make_in_update_mode(c, kLongImage);
  h = open_dfu();
  ASSERT_EQ(dnload(h, 0, block), win_error::success);
  ASSERT_EQ(get_status(h).state, state::dnbusy);
  std::vector<std::uint32_t> polls;
  // The first poll follows at once and reads 5000 again; each later one comes a second after the
  // last, down to 1000.
  for (Status s = get_status(h); s.state == state::dnbusy; s = get_status(h)) {
    polls.push_back(s.poll_ms);
    platform::clock()->sleep_for(std::chrono::milliseconds(std::min<std::uint32_t>(s.poll_ms, 1000)));
  }
  EXPECT_EQ(polls, (std::vector<std::uint32_t>{5000, 4000, 3000, 2000, 1000}));
  EXPECT_EQ(get_state(h), state::dnload_idle);
}

// Each row: a setup (requests that bring the device into a state), the
// request under test, what it gives, and the state and status afterwards.
TEST_F(KeyboardTest, RequestsTheDeviceRefuses) {
  using Setup = std::function<void(KeyboardTest&, const DeviceHandle&)>;
  const auto block = pattern(64);
  const auto short_block = pattern(10);
  // An ASSERT inside a setup leaves only that lambda, so the row's checks still run after a failed
  // setup.
  const Setup none = [](KeyboardTest&, const DeviceHandle&) {};
  const Setup one_block = [&](KeyboardTest& t, const DeviceHandle& h) { ASSERT_TRUE(t.send_block(h, 0, block)); };
  // Leaves the device idle after a full and a short block. After that only the zero-length block
  // numbered 1 is in order.
  const Setup short_last = [&](KeyboardTest& t, const DeviceHandle& h) {
    ASSERT_TRUE(t.send_block(h, 0, block));
    ASSERT_TRUE(t.send_block(h, 1, short_block));
  };
  const Setup one_block_busy = [&](KeyboardTest&, const DeviceHandle& h) {
    ASSERT_EQ(dnload(h, 0, block), win_error::success);
    ASSERT_EQ(get_status(h).state, state::dnbusy);
  };
  // Sends a complete 10-byte image and its zero-length block, then asks the status once to start
  // manifestation.
  const Setup manifesting = [&](KeyboardTest& t, const DeviceHandle& h) {
    ASSERT_TRUE(t.send_block(h, 0, short_block));
    ASSERT_EQ(dnload(h, 0, {}), win_error::success);
    ASSERT_EQ(get_status(h).state, state::manifest);
  };
  struct Case {
    const char* what;
    Setup setup;
    std::function<WinError(const DeviceHandle&)> act;
    WinError result;
    std::uint8_t state;
    std::uint8_t status;
    // Only the dfuMANIFEST row sets its own size, 10, so that its single short block is a complete
    // image; against the default the zero-length block would end in err_notdone.
    std::uint64_t image_size = kLongImage;  // what the keyboard expects
  } cases[] = {
      {"first block not numbered 0", none, [&](auto& h) { return dnload(h, 1, block); }, win_error::success,
       state::error, dfu_status::err_address},
      {"block out of order", one_block, [&](auto& h) { return dnload(h, 2, block); }, win_error::success, state::error,
       dfu_status::err_address},
      {"block number repeated", one_block, [&](auto& h) { return dnload(h, 0, block); }, win_error::success,
       state::error, dfu_status::err_address},
      {"data after a short block", short_last, [&](auto& h) { return dnload(h, 2, block); }, win_error::success,
       state::error, dfu_status::err_address},
      {"block longer than wTransferSize", none, [&](auto& h) { return dnload(h, 0, pattern(65)); },
       win_error::gen_failure, state::error, dfu_status::err_stalledpkt},
      {"length beyond the TransferBlock", none, [&](auto& h) { return dnload(h, 0, block, 8193); },
       win_error::invalid_parameter, state::dfu_idle, dfu_status::ok},
      {"TransferBlock not sent whole", none,
       [&](auto& h) {
         // The header claims 64 bytes and they are all there, but the call passes 68 bytes and not
         // the whole TransferBlock. It is refused before it reaches the keyboard, whose state
         // stays idle.
         std::vector<std::uint8_t> in(4 + 64);
         in[2] = 64;
         return platform::device_io_control(h, ioctl::dfu_download, in.data(), 68, nullptr, 0, nullptr);
       },
       win_error::invalid_parameter, state::dfu_idle, dfu_status::ok},
      {"next block without GETSTATUS", none,
       [&](auto& h) {
         // The first block leaves the device in dfuDNLOAD-SYNC, where only its status or state may
         // be asked.
         EXPECT_EQ(dnload(h, 0, block), win_error::success);
         return dnload(h, 1, block);
       },
       win_error::gen_failure, state::error, dfu_status::err_stalledpkt},
      {"zero-length block in dfuIDLE", none, [&](auto& h) { return dnload(h, 0, {}); }, win_error::gen_failure,
       state::error, dfu_status::err_stalledpkt},
      {"zero-length block numbered past the short block", short_last, [&](auto& h) { return dnload(h, 2, {}); },
       win_error::success, state::error, dfu_status::err_address},
      {"zero-length block numbered like the last full block", one_block, [&](auto& h) { return dnload(h, 0, {}); },
       win_error::success, state::error, dfu_status::err_address},
      {"CLRSTATUS without an error", none, [&](auto& h) { return request(h, ioctl::dfu_clear_status); },
       win_error::gen_failure, state::error, dfu_status::err_stalledpkt},
      {"ABORT in dfuDNLOAD-SYNC", none,
       [&](auto& h) {
         EXPECT_EQ(dnload(h, 0, block), win_error::success);
         return request(h, ioctl::dfu_abort);
       },
       win_error::gen_failure, state::error, dfu_status::err_stalledpkt},
      {"DETACH in update mode", none, [&](auto& h) { return request(h, ioctl::dfu_detach); }, win_error::gen_failure,
       state::error, dfu_status::err_stalledpkt},
      {"UPLOAD without the upload attribute", none,
       [&](auto& h) {
         std::array<std::uint8_t, 2> n{};
         std::array<std::uint8_t, 64> out{};
         return platform::device_io_control(h, ioctl::dfu_upload, n.data(), 2, out.data(), 64, nullptr);
       },
       win_error::gen_failure, state::error, dfu_status::err_stalledpkt},
      {"GETSTATUS into five bytes", none,
       [&](auto& h) {
         std::array<std::uint8_t, 5> out{};
         return platform::device_io_control(h, ioctl::dfu_get_status, nullptr, 0, out.data(), 5, nullptr);
       },
       win_error::insufficient_buffer, state::dfu_idle, dfu_status::ok},
      {"GETSTATE in dfuDNBUSY before the poll time-out", one_block_busy,
       [&](auto& h) {
         std::uint8_t state = 0;
         return platform::device_io_control(h, ioctl::dfu_get_state, nullptr, 0, &state, 1, nullptr);
       },
       win_error::gen_failure, state::error, dfu_status::err_stalledpkt},
      {"GETSTATE in dfuMANIFEST before the poll time-out", manifesting,
       [&](auto& h) {
         std::uint8_t state = 0;
         return platform::device_io_control(h, ioctl::dfu_get_state, nullptr, 0, &state, 1, nullptr);
       },
       win_error::gen_failure, state::error, dfu_status::err_stalledpkt, 10},
      {"unknown firmware-update request", none, [&](auto& h) { return request(h, 0x8086242C); },
       win_error::driver_invalid_ioctl, state::dfu_idle, dfu_status::ok},
  };
  // Three kinds of refusal show in the table. A wrong block number is accepted as a transfer and
  // shows up as err_address; a request not allowed in the state stalls and sets err_stalledpkt; a
  // malformed or unknown call fails without touching the state.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::device_bus().unplug_all();
    make_in_update_mode(base_config(), c.image_size);
    auto h = open_dfu();
    c.setup(*this, h);
    EXPECT_EQ(c.act(h), c.result);
    // Read from the object before GETSTATUS is sent, as that request may itself move the state.
    // The same values must then arrive through the driver.
    EXPECT_EQ(kbd->state(), c.state);
    EXPECT_EQ(kbd->status(), c.status);
    const Status s = get_status(h);
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.status, c.status);
  }
}

TEST_F(KeyboardTest, RuntimeFirmwareStallsUpdateRequestsAndStaysIdle) {
  make(base_config(), kLongImage);
  auto h = open_dfu();
  const auto block = pattern(64);
  EXPECT_EQ(dnload(h, 0, block), win_error::gen_failure);
  // In application mode these stall without an error state, so no CLRSTATUS is needed afterwards.
  for (auto code : {ioctl::dfu_clear_status, ioctl::dfu_abort, ioctl::dfu_return_to_runtime})
    EXPECT_EQ(request(h, code), win_error::gen_failure) << std::hex << code;
  EXPECT_EQ(get_state(h), state::app_idle);
  EXPECT_EQ(kbd->bytes_received(), 0u);
  // Gives a mode switch time to happen if one of the refused requests had started it.
  advance(5s);
  EXPECT_EQ(kbd->mode(), KeyboardMode::application);
  EXPECT_EQ(kbd->reenumerations(), 0);
}

// The expected size ends the download: one byte short is not done, one byte
// past it is refused at the block that runs past, exactly the size is
// manifested.
TEST_F(KeyboardTest, ImageSizeChecksTheEndOfTheDownload) {
  struct Case {
    const char* what;
    std::size_t last;  // the second block's length after 64 bytes
    std::uint8_t status;
    std::uint8_t state;
  };
  const Case cases[] = {
      {"one byte short", 35, dfu_status::err_notdone, state::error},
      {"exactly the size", 36, dfu_status::ok, state::manifest_sync},
      {"one byte past", 37, dfu_status::err_address, state::error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::device_bus().unplug_all();
    // The image is 100 bytes: after the first 64, a last block of 35, 36 or 37 gives 99, 100 or
    // 101.
    make_in_update_mode(base_config(), 100);
    auto h = open_dfu();
    ASSERT_TRUE(send_block(h, 0, pattern(64)));
    // The block that runs past the end puts the device in dfuERROR at once, so send_block would
    // report a failure and no zero-length block can follow.
    if (c.last > 36) {
      EXPECT_EQ(dnload(h, 1, pattern(c.last)), win_error::success);
    } else {
      ASSERT_TRUE(send_block(h, 1, pattern(c.last)));
      // The transfer is accepted even when the image is a byte short; the missing byte shows in
      // the status read below.
      EXPECT_EQ(dnload(h, 1, {}), win_error::success);
    }
    EXPECT_EQ(kbd->state(), c.state);
    EXPECT_EQ(kbd->status(), c.status);
  }
}

TEST_F(KeyboardTest, BlockNumbersWrapAfter65535) {
  auto c = base_config();
  // One byte per block reaches block number 65535 with a small image. Poll times of zero let the
  // loop run without moving the clock.
  c.transfer_size = 1;
  c.block_poll_time = 0ms;
  c.manifestation_tolerant = true;
  c.manifest_poll_time = 0ms;
  make_in_update_mode(c, 65536 + 3);
  auto h = open_dfu();
  const std::uint32_t total = 65536 + 3;
  std::uint32_t crc = SimulatedKeyboard::digest_of({});
  for (std::uint32_t i = 0; i < total; ++i) {
    const std::uint8_t byte = static_cast<std::uint8_t>(i * 7);
    // The cast wraps the number as the device must: block 65536 is sent as 0.
    ASSERT_EQ(dnload(h, static_cast<std::uint16_t>(i), std::span(&byte, 1)), win_error::success) << i;
    // Even with a poll time of zero, dfuDNBUSY shows once before the device is idle.
    ASSERT_EQ(get_status(h).state, state::dnbusy) << i;
    ASSERT_EQ(get_status(h).state, state::dnload_idle) << i;
    // Feeding the last digest back in continues it, so the value ends up equal to one taken over
    // the whole image.
    crc = SimulatedKeyboard::digest_of(std::span(&byte, 1), crc);
  }
  // Number 65539 wraps to 3.
  ASSERT_EQ(dnload(h, 3, {}), win_error::success);
  EXPECT_EQ(get_status(h).state, state::manifest);
  EXPECT_EQ(get_status(h).state, state::dfu_idle);
  const auto blocks = kbd->blocks();
  // The zero-length block is recorded too, hence one more than the number of bytes.
  ASSERT_EQ(blocks.size(), total + 1);
  EXPECT_EQ(blocks[65535].number, 65535);
  EXPECT_EQ(blocks[65536].number, 0);
  EXPECT_EQ(kbd->installed_image()->size, total);
  EXPECT_EQ(kbd->installed_image()->digest, crc);
}

// ---------------------------------------------------------------------------
// Manifestation and the way back.

TEST_F(KeyboardTest, TolerantManifestationEndsInDfuIdleAndReturnToRuntimeBringsTheNewVersion) {
  auto c = base_config();
  c.manifestation_tolerant = true;
  c.updated_bcd_device = 0x0213;
  make_in_update_mode(c, 64 * 5 + 33);
  auto h = open_dfu();
  const auto image = pattern(64 * 5 + 33, 9);
  const std::uint16_t last = send_image(h, image, 64);
  // Five full blocks use the numbers 0 to 4, so the short one and the zero-length one are both 5.
  EXPECT_EQ(last, 5);
  ASSERT_EQ(dnload(h, last, {}), win_error::success);
  EXPECT_EQ(get_state(h), state::manifest_sync);
  const Status m = get_status(h);
  EXPECT_EQ(m.state, state::manifest);
  EXPECT_EQ(m.poll_ms, 300u);
  // Entering dfuMANIFEST does not install anything yet; the image appears only once the poll time
  // has passed.
  EXPECT_FALSE(kbd->installed_image());
  platform::clock()->sleep_for(1s);
  EXPECT_EQ(get_status(h).state, state::dfu_idle);
  // Asked a second time, the state must stay: a tolerant device can take another download.
  EXPECT_EQ(get_status(h).state, state::dfu_idle);
  ASSERT_TRUE(kbd->installed_image());
  EXPECT_EQ(kbd->installed_image()->size, image.size());
  EXPECT_EQ(kbd->installed_image()->digest, SimulatedKeyboard::digest_of(image));
  EXPECT_EQ(kbd->manifestations(), 1);
  EXPECT_EQ(kbd->mode(), KeyboardMode::update);
  // The new version is not shown until the keyboard has come back in application mode.
  EXPECT_EQ(kbd->bcd_device(), 0x0200);

  ASSERT_EQ(request(h, ioctl::dfu_return_to_runtime), win_error::success);
  // Returning to run time follows the same timing as a detach: 100 ms until it leaves, 900 ms
  // until it is back.
  advance(100ms);
  EXPECT_FALSE(kbd->present());
  advance(900ms);
  ASSERT_TRUE(kbd->present());
  auto app = open_dfu();
  const Identity id = identity(app);
  EXPECT_EQ(id.pid, 0x2110);
  EXPECT_EQ(id.bcd, 0x0213);
  EXPECT_EQ(id.serial, u"TQ7A00017");
  EXPECT_EQ(driver_info(app)[0], platform::dfu::mode::runtime);
}

TEST_F(KeyboardTest, NonTolerantManifestationWaitsForResetAndReEnumeratesInApplicationMode) {
  auto c = base_config();
  c.updated_bcd_device = 0x0213;
  make_in_update_mode(c, 64 * 4);
  auto h = open_dfu();
  const auto image = pattern(64 * 4, 3);
  const std::uint16_t last = send_image(h, image, 64);
  // The image is a multiple of 64, so there is no short block and the zero-length one takes the
  // next number, 4.
  EXPECT_EQ(last, 4);
  // The zero-length block goes without status polling; GETSTATE comes next.
  ASSERT_EQ(dnload(h, last, {}), win_error::success);
  EXPECT_EQ(get_state(h), state::manifest_sync);
  const Status m = get_status(h);
  EXPECT_EQ(m.state, state::manifest);
  EXPECT_EQ(m.poll_ms, 300u);
  // The manifestation time passes on the clock alone; no status request is needed to reach
  // dfuMANIFEST-WAIT-RESET.
  advance(300ms);
  EXPECT_EQ(get_state(h), state::manifest_wait_reset);
  // It only waits for its reset.
  EXPECT_EQ(get_status(h).error, win_error::gen_failure);
  EXPECT_EQ(request(h, ioctl::dfu_abort), win_error::gen_failure);
  // The stalled requests must not move it to dfuERROR, or it would never be seen waiting for its
  // reset.
  EXPECT_EQ(get_state(h), state::manifest_wait_reset);
  // The reset comes by itself after the 100 ms delay, with no request from the host.
  advance(100ms);
  EXPECT_FALSE(kbd->present());
  advance(900ms);
  ASSERT_TRUE(kbd->present());
  EXPECT_EQ(kbd->mode(), KeyboardMode::application);
  auto app = open_dfu();
  const Identity id = identity(app);
  EXPECT_EQ(id.pid, 0x2110);
  EXPECT_EQ(id.bcd, 0x0213);
  EXPECT_EQ(id.serial, u"TQ7A00017");
  EXPECT_EQ(kbd->installed_image()->digest, SimulatedKeyboard::digest_of(image));
  EXPECT_EQ(kbd->installed_image()->size, image.size());
  // Only the way back counts, since the keyboard was plugged in update mode to begin with.
  EXPECT_EQ(kbd->reenumerations(), 1);
}

TEST_F(KeyboardTest, TheNewVersionComesFromADfuSuffixWhenNoneIsConfigured) {
  // The last 16 bytes of the image form a DFU suffix: device version, product, vendor, DFU
  // version, "UFD" and the length 16. The big-endian row swaps the bytes within each field. A
  // suffix for another vendor, here 0x1234, or none at all leaves the version at 0x0200.
  const struct {
    const char* what;
    std::vector<std::uint8_t> suffix;
    std::uint16_t bcd;
  } cases[] = {
      {"little-endian suffix", {0x13, 0x02, 0x10, 0x21, 0x5C, 0x2E, 0x10, 0x01, 'U', 'F', 'D', 16, 1, 2, 3, 4}, 0x0213},
      {"big-endian suffix", {0x02, 0x14, 0x21, 0x10, 0x2E, 0x5C, 0x01, 0x10, 'U', 'F', 'D', 16, 1, 2, 3, 4}, 0x0214},
      {"foreign vendor", {0x13, 0x02, 0x10, 0x21, 0x34, 0x12, 0x10, 0x01, 'U', 'F', 'D', 16, 1, 2, 3, 4}, 0x0200},
      {"no suffix", std::vector<std::uint8_t>(16, 0xAB), 0x0200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::device_bus().unplug_all();
    auto config = base_config();
    config.manifestation_tolerant = true;
    // The expected size includes the suffix, which is sent as part of the image: blocks of 64 and
    // 52 bytes.
    make_in_update_mode(config, 100 + 16);
    auto h = open_dfu();
    auto image = pattern(100);
    image.insert(image.end(), c.suffix.begin(), c.suffix.end());
    const std::uint16_t last = send_image(h, image, 64);
    ASSERT_EQ(dnload(h, last, {}), win_error::success);
    // Called for its effect: it starts the manifestation that the sleep then completes.
    get_status(h);
    platform::clock()->sleep_for(300ms);
    ASSERT_EQ(get_status(h).state, state::dfu_idle);
    ASSERT_EQ(request(h, ioctl::dfu_return_to_runtime), win_error::success);
    advance(1s);
    EXPECT_EQ(kbd->mode(), KeyboardMode::application);
    EXPECT_EQ(kbd->bcd_device(), c.bcd);
  }
}

TEST_F(KeyboardTest, AnUnfinishedDownloadKeepsTheOldVersion) {
  auto c = base_config();
  c.updated_bcd_device = 0x0213;
  c.manifestation_tolerant = true;
  make_in_update_mode(c, kLongImage);
  auto h = open_dfu();
  ASSERT_TRUE(send_block(h, 0, pattern(64)));
  // ABORT is legal in dfuDNLOAD-IDLE and brings the device back to dfuIDLE without an error.
  EXPECT_EQ(request(h, ioctl::dfu_abort), win_error::success);
  EXPECT_EQ(get_state(h), state::dfu_idle);
  ASSERT_EQ(request(h, ioctl::dfu_return_to_runtime), win_error::success);
  advance(1s);
  EXPECT_EQ(kbd->mode(), KeyboardMode::application);
  EXPECT_EQ(kbd->bcd_device(), 0x0200);
  EXPECT_FALSE(kbd->installed_image());
  // The count of received bytes survives the abort and the mode switch, though nothing was
  // installed.
  EXPECT_EQ(kbd->bytes_received(), 64u);
}

TEST_F(KeyboardTest, WholeUpdateFromApplicationModeRunsOnVirtualTime) {
  auto c = base_config();
  c.updated_bcd_device = 0x0213;
  c.transfer_size = 4096;
  make(c, 4096 * 20 + 1234);
  const auto started = platform::clock()->now();
  {
    // The inner block closes the application-mode handle before the keyboard leaves the bus.
    auto app = open_dfu();
    ASSERT_EQ(request(app, ioctl::dfu_detach), win_error::success);
  }
  // The sleep runs on the virtual clock and is longer than the 1 s the keyboard needs to return.
  platform::clock()->sleep_for(5s);
  std::u16string dfu_path;
  // Looks once a second, for at most 15 rounds. The device is known by update product id and
  // serial together, because its path has changed.
  for (int round = 0; round < 15 && dfu_path.empty(); ++round) {
    platform::clock()->sleep_for(1s);
    for (const auto& p : platform::device_bus().enumerate(platform::yq_dfu_interface_class)) {
      auto h = platform::open_device(p);
      const Identity id = identity(h);
      if (id.pid == 0x2112 && id.serial == u"TQ7A00017") dfu_path = p;
    }
  }
  ASSERT_FALSE(dfu_path.empty());
  auto h = platform::open_device(dfu_path);
  const auto info = driver_info(h);
  // The block size is taken from the driver information, as the transfer size is a property of the
  // device.
  const std::size_t transfer = info[4] | (info[5] << 8);
  ASSERT_EQ(transfer, 4096u);
  const auto image = pattern(4096 * 20 + 1234, 5);
  const std::uint16_t last = send_image(h, image, transfer);
  ASSERT_EQ(dnload(h, last, {}), win_error::success);
  ASSERT_EQ(get_state(h), state::manifest_sync);
  ASSERT_EQ(get_status(h).state, state::manifest);
  // Ten seconds cover the 300 ms of manifestation, the 100 ms before the reset and the 900 ms of
  // re-enumeration.
  platform::clock()->sleep_for(10s);
  h.close();
  ASSERT_TRUE(kbd->present());
  auto back = open_dfu();
  const Identity id = identity(back);
  EXPECT_EQ(id.pid, 0x2110);
  EXPECT_EQ(id.bcd, 0x0213);
  EXPECT_EQ(kbd->digest(), SimulatedKeyboard::digest_of(image));
  EXPECT_EQ(kbd->installed_image()->digest, SimulatedKeyboard::digest_of(image));
  EXPECT_EQ(kbd->reenumerations(), 2);
  // The three long sleeps alone add up to 5 + 1 + 10 = 16 s; the poll times of the blocks come on
  // top.
  EXPECT_GE(platform::clock()->now() - started, 16s);
}

// ---------------------------------------------------------------------------
// Upload.

TEST_F(KeyboardTest, UploadReadsTheImageBackBlockByBlock) {
  auto c = base_config();
  c.can_upload = true;
  // 148 bytes come back as blocks of 64, 64 and 20.
  c.upload_image = pattern(64 * 2 + 20, 7);
  make_in_update_mode(c, kLongImage);
  auto h = open_dfu();
  std::vector<std::uint8_t> got;
  for (std::uint16_t n = 0;; ++n) {
    std::array<std::uint8_t, 2> in{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
    std::array<std::uint8_t, 64> out{};
    std::uint32_t bytes = 0;
    ASSERT_EQ(platform::device_io_control(h, ioctl::dfu_upload, in.data(), 2, out.data(), 64, &bytes),
              win_error::success);
    got.insert(got.end(), out.begin(), out.begin() + bytes);
    // A block shorter than asked for marks the end of the image, and with it the device goes back
    // to dfuIDLE.
    if (bytes < 64) break;
    EXPECT_EQ(get_state(h), state::upload_idle);
  }
  EXPECT_EQ(got, c.upload_image);
  EXPECT_EQ(get_state(h), state::dfu_idle);

  // Out of order, and longer than wTransferSize.
  std::array<std::uint8_t, 2> one{1, 0};
  // One byte more than the transfer size, for the second refusal; the first call uses only 64 of
  // them.
  std::array<std::uint8_t, 65> out{};
  EXPECT_EQ(platform::device_io_control(h, ioctl::dfu_upload, one.data(), 2, out.data(), 64, nullptr),
            win_error::gen_failure);
  EXPECT_EQ(get_status(h).status, dfu_status::err_address);
  // The error has to be cleared first, or the next upload would fail for the old reason.
  ASSERT_EQ(request(h, ioctl::dfu_clear_status), win_error::success);
  std::array<std::uint8_t, 2> zero{0, 0};
  // Block 0 is the right number here, so the length of 65 is the only cause of the refusal.
  EXPECT_EQ(platform::device_io_control(h, ioctl::dfu_upload, zero.data(), 2, out.data(), 65, nullptr),
            win_error::gen_failure);
  EXPECT_EQ(get_status(h).status, dfu_status::err_stalledpkt);
}

// ---------------------------------------------------------------------------
// Faults.

TEST_F(KeyboardTest, ErrorStatusAtBlockNShowsAfterItsBusyTime) {
  auto c = base_config();
  c.faults.error_at_block = 2;
  c.faults.error_status = dfu_status::err_verify;
  make_in_update_mode(c, kLongImage);
  auto h = open_dfu();
  ASSERT_TRUE(send_block(h, 0, pattern(64)));
  ASSERT_TRUE(send_block(h, 1, pattern(64)));
  // The transfer itself succeeds; the injected error waits until the block's busy time is over.
  ASSERT_EQ(dnload(h, 2, pattern(64)), win_error::success);
  EXPECT_EQ(get_status(h).state, state::dnbusy);
  platform::clock()->sleep_for(25ms);
  const Status s = get_status(h);
  EXPECT_EQ(s.state, state::error);
  EXPECT_EQ(s.status, dfu_status::err_verify);
  // A further block in dfuERROR stalls, but must not replace the status with err_stalledpkt.
  EXPECT_EQ(dnload(h, 3, pattern(64)), win_error::gen_failure);
  EXPECT_EQ(get_status(h).status, dfu_status::err_verify);  // the first error stays
}

// A held block keeps the keyboard busy, poll after poll, for as long as its
// file exists; the download goes on once the file is gone.
TEST_F(KeyboardTest, AHeldBlockIsBusyUntilItsFileIsGone) {
  platform::testing::ScratchDir scratch;
  // The file has to exist before the block is sent, because its presence is what holds the block.
  const std::filesystem::path hold = scratch.file("hold", "");
  auto c = base_config();
  c.faults.hold_at_block = 1;
  c.faults.hold_file = hold.string();
  make_in_update_mode(c, 64 * 3);
  auto h = open_dfu();
  ASSERT_TRUE(send_block(h, 0, pattern(64)));  // block 0 is not held
  ASSERT_EQ(dnload(h, 1, pattern(64)), win_error::success);
  // Fifty polls of 25 ms are 1.25 s of virtual time, far beyond the normal busy time of one block.
  ASSERT_TRUE(stays_busy(h, 50));
  std::filesystem::remove(hold);
  // No time has to pass after the removal: the next status request finds the block done.
  EXPECT_EQ(get_status(h).state, state::dnload_idle);
  ASSERT_TRUE(send_block(h, 2, pattern(64)));
  EXPECT_EQ(kbd->bytes_received(), 64u * 3);
}

TEST_F(KeyboardTest, BusyStatesThatNeverEnd) {
  {
    auto c = base_config();
    c.faults.busy_forever_at_block = 1;
    make_in_update_mode(c, kLongImage);
    auto h = open_dfu();
    // Block 0 must go through normally, which shows that the fault strikes only at the block it
    // names.
    ASSERT_TRUE(send_block(h, 0, pattern(64)));
    ASSERT_EQ(dnload(h, 1, pattern(64)), win_error::success);
    ASSERT_TRUE(stays_busy(h, 50));
  }
  for (const bool tolerant : {true, false}) {
    SCOPED_TRACE(tolerant ? "tolerant" : "not tolerant");
    platform::device_bus().unplug_all();
    auto c = base_config();
    c.manifestation_tolerant = tolerant;
    c.faults.manifest_forever = true;
    // The image is exactly one block, so the zero-length block numbered 1 starts manifestation.
    make_in_update_mode(c, 64);
    auto h = open_dfu();
    ASSERT_TRUE(send_block(h, 0, pattern(64)));
    ASSERT_EQ(dnload(h, 1, {}), win_error::success);
    EXPECT_EQ(get_status(h).state, state::manifest);
    // Ten seconds against a poll time of 300 ms: neither the clock nor the requests may end the
    // state.
    for (int i = 0; i < 10; ++i) {
      platform::clock()->sleep_for(1s);
      EXPECT_EQ(get_state(h), state::manifest);
      if (tolerant) {
        EXPECT_EQ(get_status(h).state, state::manifest);
      }
    }
    EXPECT_TRUE(kbd->present());
    EXPECT_EQ(kbd->mode(), KeyboardMode::update);
    // A manifestation that never ends installs nothing, and the keyboard stays in update mode.
    EXPECT_FALSE(kbd->installed_image());
  }
}

TEST_F(KeyboardTest, RequestFaultsFailShortenDelayOrSwallowReplies) {
  using Kind = KeyboardRequestFault::Kind;
  struct Case {
    const char* what;
    KeyboardRequestFault fault;
    std::uint32_t code;
    WinError result;
    std::uint32_t bytes;
    bool device_acted;  // the keyboard moved on to dfuDNBUSY
  };
  KeyboardRequestFault fail_status{ioctl::dfu_get_status, Kind::fail};
  fail_status.error = win_error::sem_timeout;
  KeyboardRequestFault short_status{ioctl::dfu_get_status, Kind::short_reply};
  short_status.bytes = 3;
  KeyboardRequestFault slow_status{ioctl::dfu_get_status, Kind::slow_reply};
  // 600 ms is longer than the 500 ms after which a request times out; the 400 ms below stay within
  // it.
  slow_status.delay = 600ms;
  KeyboardRequestFault quick_status{ioctl::dfu_get_status, Kind::slow_reply};
  quick_status.delay = 400ms;
  KeyboardRequestFault lost_status{ioctl::dfu_get_status, Kind::no_reply};
  KeyboardRequestFault fail_state{ioctl::dfu_get_state, Kind::fail};
  KeyboardRequestFault short_state{ioctl::dfu_get_state, Kind::short_reply};
  short_state.bytes = 0;
  // A late answer means that the keyboard has acted although the caller saw a time-out, while a
  // failed or lost request never took effect. The GETSTATE rows stay in sync because that request
  // moves nothing.
  const Case cases[] = {
      {"failed GETSTATUS", fail_status, ioctl::dfu_get_status, win_error::sem_timeout, 0, false},
      {"short GETSTATUS", short_status, ioctl::dfu_get_status, win_error::success, 3, true},
      {"GETSTATUS slower than the time-out", slow_status, ioctl::dfu_get_status, win_error::wait_timeout, 0, true},
      {"GETSTATUS slow within the time-out", quick_status, ioctl::dfu_get_status, win_error::success, 6, true},
      {"GETSTATUS never answered", lost_status, ioctl::dfu_get_status, win_error::wait_timeout, 0, false},
      {"failed GETSTATE", fail_state, ioctl::dfu_get_state, win_error::gen_failure, 0, false},
      {"empty GETSTATE", short_state, ioctl::dfu_get_state, win_error::success, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    platform::device_bus().unplug_all();
    auto config = base_config();
    config.block_poll_time = 5s;  // still busy when a slow answer arrives
    config.strict_poll_timing = false;
    // A copy, since the table is const and the fault still has to be armed.
    auto fault = c.fault;
    fault.after_blocks = 2;  // armed once the second block is in
    config.faults.requests = {fault};
    make_in_update_mode(config, kLongImage);
    auto h = open_dfu();
    // Its status requests come while only one block is in, so they do not use up the fault.
    ASSERT_TRUE(send_block(h, 0, pattern(64)));
    ASSERT_EQ(dnload(h, 1, pattern(64)), win_error::success);
    std::array<std::uint8_t, 6> out{};
    // 99 is no expected count, so even a result of 0 must have been written by the call.
    std::uint32_t bytes = 99;
    const auto size = c.code == ioctl::dfu_get_status ? 6u : 1u;
    const auto before = platform::clock()->now();
    EXPECT_EQ(platform::device_io_control(h, c.code, nullptr, 0, out.data(), size, &bytes), c.result);
    EXPECT_EQ(bytes, c.bytes);
    if (c.result == win_error::wait_timeout) {
      // A time-out takes exactly 500 ms of virtual time, both for a slow answer and for none.
      EXPECT_EQ(platform::clock()->now() - before, 500ms);
    }
    // The fault took one request; the next is answered in full.
    EXPECT_EQ(get_state(h), c.device_acted ? state::dnbusy : state::dnload_sync);
  }
}

TEST_F(KeyboardTest, RequestFaultSkipAndCountPickWhichRequests) {
  auto c = base_config();
  KeyboardRequestFault f{ioctl::dfu_get_status, KeyboardRequestFault::Kind::fail};
  // The first three requests pass, the next two fail and the rest pass again. A plain failure
  // gives 31, the value of gen_failure.
  f.skip = 3;
  f.count = 2;
  c.faults.requests = {f};
  make_in_update_mode(c, kLongImage);
  auto h = open_dfu();
  std::vector<WinError> results;
  for (int i = 0; i < 7; ++i) results.push_back(get_status(h).error);
  EXPECT_EQ(results, (std::vector<WinError>{0, 0, 0, 31, 31, 0, 0}));
  // Requests that a fault fails are counted like the others.
  EXPECT_EQ(kbd->requests(ioctl::dfu_get_status), 7u);
}

TEST_F(KeyboardTest, NeverComingBackAfterDetachOrUpdate) {
  auto c = base_config();
  c.faults.stay_away_after_detach = true;
  make(c, 64);
  // The handle is a temporary and is closed again at the end of this statement.
  ASSERT_EQ(request(open_dfu(), ioctl::dfu_detach), win_error::success);
  // A minute is far more than the 1 s a normal return takes.
  advance(60s);
  EXPECT_FALSE(kbd->present());
  EXPECT_TRUE(platform::device_bus().interfaces().empty());
  EXPECT_EQ(kbd->reenumerations(), 0);

  platform::device_bus().unplug_all();
  c = base_config();
  c.faults.stay_away_after_update = true;
  make_in_update_mode(c, 64);
  auto h = open_dfu();
  ASSERT_TRUE(send_block(h, 0, pattern(64)));
  ASSERT_EQ(dnload(h, 1, {}), win_error::success);
  ASSERT_EQ(get_status(h).state, state::manifest);
  // The status request above started manifestation; the clock alone completes it and takes the
  // keyboard off the bus.
  advance(60s);
  EXPECT_FALSE(kbd->present());
  EXPECT_EQ(kbd->manifestations(), 1);
  // Plugged in by hand, it runs the new firmware.
  ASSERT_EQ(kbd->plug(), win_error::success);
  // The configuration says update mode, but after the finished update the keyboard starts in
  // application mode.
  EXPECT_EQ(kbd->mode(), KeyboardMode::application);
}

TEST_F(KeyboardTest, ComingBackWithAnotherSerial) {
  auto c = base_config();
  c.faults.serial_after_detach = u"OTHER1";
  c.faults.serial_after_update = u"OTHER2";
  make(c, kLongImage);
  ASSERT_EQ(request(open_dfu(), ioctl::dfu_detach), win_error::success);
  // The detach delay and the re-enumeration together, after which it is back with the other
  // serial.
  advance(1s);
  auto h = open_dfu();
  ASSERT_TRUE(h.valid());
  EXPECT_EQ(identity(h).serial, u"OTHER1");
  EXPECT_EQ(identity(h).pid, 0x2112);
  // The path follows the changed serial, in lower case, so a path remembered from before would not
  // find the device.
  EXPECT_EQ(*kbd->interface_path(3), u"\\\\?\\usb#vid_2e5c&pid_2112#other1#{f7402ebf-c310-0da9-2402-283b7d86195a}");
  // No image is sent: the second serial applies to the return to application mode as such.
  ASSERT_EQ(request(h, ioctl::dfu_return_to_runtime), win_error::success);
  advance(1s);
  h = open_dfu();
  EXPECT_EQ(identity(h).serial, u"OTHER2");
  EXPECT_EQ(identity(h).pid, 0x2110);
}

TEST_F(KeyboardTest, RemovalDuringTheDownloadFailsTheBlockAndLosesPower) {
  auto c = base_config();
  c.faults.remove_at_block = 2;
  c.updated_bcd_device = 0x0213;
  make_in_update_mode(c, kLongImage);
  auto h = open_dfu();
  ASSERT_TRUE(send_block(h, 0, pattern(64)));
  ASSERT_TRUE(send_block(h, 1, pattern(64)));
  // Blocks 0 and 1 arrive; the keyboard goes while block 2 is being sent, so that block is not
  // recorded.
  EXPECT_EQ(dnload(h, 2, pattern(64)), win_error::driver_device_removed);
  EXPECT_FALSE(kbd->present());
  EXPECT_EQ(kbd->power_losses(), 1);
  EXPECT_EQ(get_status(h).error, win_error::driver_device_removed);
  EXPECT_EQ(kbd->blocks().size(), 2u);
  // Unlike a detach, a removal schedules no return, however long one waits.
  advance(60s);
  EXPECT_FALSE(kbd->present());
  // Plugged in again it starts its old firmware.
  ASSERT_EQ(kbd->plug(), win_error::success);
  // Power loss ends update mode: it starts as an application although it was configured to start
  // in update mode, and still has version 0x0200.
  EXPECT_EQ(kbd->mode(), KeyboardMode::application);
  EXPECT_EQ(identity(open_dfu()).bcd, 0x0200);
}

TEST_F(KeyboardTest, PullingTheCableCancelsTheWayBack) {
  make(base_config(), kLongImage);
  ASSERT_EQ(request(open_dfu(), ioctl::dfu_detach), win_error::success);
  // 50 ms into the 900 ms of re-enumeration, so the return is already scheduled when the cable is
  // pulled.
  advance(150ms);  // off the bus, on its way back in update mode
  EXPECT_FALSE(kbd->present());
  kbd->unplug();
  advance(60s);
  EXPECT_FALSE(kbd->present());
  EXPECT_EQ(kbd->reenumerations(), 0);

  // A test that empties the bus is a power loss too.
  ASSERT_EQ(kbd->plug(), win_error::success);
  EXPECT_EQ(kbd->mode(), KeyboardMode::application);
  ASSERT_EQ(request(open_dfu(), ioctl::dfu_detach), win_error::success);
  // Here the keyboard is still on the bus with its detach pending, and emptying the bus must
  // cancel that too.
  platform::device_bus().unplug_all();
  advance(60s);
  EXPECT_FALSE(kbd->present());
  // One for the unplug call and one for unplug_all.
  EXPECT_EQ(kbd->power_losses(), 2);
}

TEST_F(KeyboardTest, TwoKeyboardsAreTwoDevices) {
  auto c = base_config();
  make(c, kLongImage);
  // Keeps a second reference to the first keyboard under its own name.
  auto first = kbd;
  c.serial_number = u"TQ7B00042";
  auto second = std::make_shared<SimulatedKeyboard>(c, kLongImage);
  ASSERT_EQ(second->plug(), win_error::success);
  EXPECT_EQ(platform::device_bus().enumerate(platform::yq_dfu_interface_class).size(), 2u);
  ASSERT_EQ(request(platform::open_device(*second->interface_path(3)), ioctl::dfu_detach), win_error::success);
  advance(1s);
  // Only the keyboard that got the request changes mode; the other keeps its three interfaces.
  EXPECT_EQ(second->mode(), KeyboardMode::update);
  EXPECT_EQ(first->mode(), KeyboardMode::application);
  EXPECT_EQ(first->interfaces().size(), 3u);

  // The same serial twice: the second update-mode interface gets a path of its own.
  auto twin = std::make_shared<SimulatedKeyboard>(c, kLongImage);
  ASSERT_EQ(twin->plug(), win_error::success);
  // `second` is already in update mode with this serial, so the twin's plain path would be the
  // same as its path.
  ASSERT_EQ(request(platform::open_device(*twin->interface_path(3)), ioctl::dfu_detach), win_error::success);
  advance(1s);
  ASSERT_TRUE(twin->present());
  EXPECT_NE(*twin->interface_path(3), *second->interface_path(3));
  // Only the path is made distinct; the serial the twin reports is unchanged.
  EXPECT_EQ(identity(platform::open_device(*twin->interface_path(3))).serial, u"TQ7B00042");
}

// ---------------------------------------------------------------------------
// YQ_SIMULATED_DEVICES.

TEST(SimulatedKeyboardKind, PlugsAKeyboardFromItsEntry) {
  BusScope scope;
  ASSERT_TRUE(platform::register_simulated_keyboard_kind(4096 * 3));
  // Registering the kind twice must succeed, so callers need not know whether it has been done.
  ASSERT_TRUE(platform::register_simulated_keyboard_kind(4096 * 3));
  auto r = platform::plug_devices_from_spec(
      "dtq7:keys=88,version=2.0.1,new-version=2.1.3,serial=K88A,tolerant=yes,transfer=1024,poll=5,manifest=50,"
      "detach-delay=10,reenumerate=20,detach-timeout=30");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0];
  EXPECT_EQ(r.interfaces_plugged, 3u);
  const auto paths = platform::device_bus().enumerate(platform::yq_dfu_interface_class);
  ASSERT_EQ(paths.size(), 1u);
  // The bus hands out the general device type, so the cast is needed to read the keyboard's
  // configuration.
  auto kbd = std::dynamic_pointer_cast<SimulatedKeyboard>(platform::device_bus().device(paths[0]));
  ASSERT_TRUE(kbd);
  const auto& c = kbd->config();
  EXPECT_EQ(c.size, KeyboardSize::keys88);
  // Each part of the version becomes digits of the device version: 2.0.1 is 0x0201 and 2.1.3 is
  // 0x0213.
  EXPECT_EQ(c.bcd_device, 0x0201);
  EXPECT_EQ(c.updated_bcd_device, 0x0213);
  EXPECT_TRUE(c.manifestation_tolerant);
  EXPECT_EQ(c.transfer_size, 1024);
  EXPECT_EQ(c.block_poll_time, 5ms);
  EXPECT_EQ(c.manifest_poll_time, 50ms);
  EXPECT_EQ(c.detach_timeout, 30);
  auto h = platform::open_device(paths[0]);
  EXPECT_EQ(identity(h).pid, 0x2120);
  EXPECT_EQ(identity(h).serial, u"K88A");

  // Only the bus holds it; it still comes back after DETACH.
  kbd.reset();
  ASSERT_EQ(request(h, ioctl::dfu_detach), win_error::success);
  h.close();
  // The entry's own times, 10 ms for the delay and 20 ms for re-enumeration.
  scope.clock->advance(30ms);
  const auto back = platform::device_bus().enumerate(platform::yq_dfu_interface_class);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0], u"\\\\?\\usb#vid_2e5c&pid_2122#k88a#{f7402ebf-c310-0da9-2402-283b7d86195a}");
}

TEST(SimulatedKeyboardKind, DefaultsAndFaultKeys) {
  BusScope scope;
  ASSERT_TRUE(platform::register_simulated_keyboard_kind());
  platform::DeviceSpec spec("dtq7", {});
  const auto d = platform::keyboard_config_from_spec(spec);
  EXPECT_EQ(d.size, KeyboardSize::keys61);
  EXPECT_EQ(d.bcd_device, 0x0200);
  // Without a serial in the entry one is made up that starts with the model.
  EXPECT_EQ(narrow(d.serial_number).rfind("TQ761-", 0), 0u) << narrow(d.serial_number);

  // A path with a space in it is taken whole.
  const platform::testing::ScratchDir scratch;
  const std::string holdFile = (scratch / "a hold").string();
  platform::DeviceSpec faults("dtq7", {{"mode", "dfu"},
                                       {"rev", "0213"},
                                       {"error-at-block", "7"},
                                       {"error-status", "6"},
                                       {"busy-at-block", "3"},
                                       {"hold-at-block", "5"},
                                       {"hold-file", holdFile},
                                       {"manifest-forever", "yes"},
                                       {"remove-at-block", "9"},
                                       {"stay-away", "both"},
                                       {"serial-after-detach", "X1"},
                                       {"serial-after-update", "X2"},
                                       {"strict", "no"},
                                       {"image-size", "395571200"},
                                       {"driver", "4.3.2"},
                                       {"refuse-open", "busy"}});
  const auto f = platform::keyboard_config_from_spec(faults);
  // Read before the check for unused keys, because the image size is taken by this function and
  // not by the one for the configuration.
  const std::uint64_t imageSize = platform::keyboard_image_size_from_spec(faults);
  EXPECT_TRUE(faults.unused_keys().empty());
  EXPECT_EQ(f.start_mode, KeyboardMode::update);
  EXPECT_EQ(f.bcd_device, 0x0213);
  EXPECT_EQ(f.faults.error_at_block, 7u);
  EXPECT_EQ(f.faults.error_status, 6);
  EXPECT_EQ(f.faults.busy_forever_at_block, 3u);
  EXPECT_EQ(f.faults.hold_at_block, 5u);
  EXPECT_EQ(f.faults.hold_file, holdFile);
  EXPECT_TRUE(f.faults.manifest_forever);
  EXPECT_EQ(f.faults.remove_at_block, 9u);
  // The single value "both" sets the two stay-away faults.
  EXPECT_TRUE(f.faults.stay_away_after_detach);
  EXPECT_TRUE(f.faults.stay_away_after_update);
  EXPECT_EQ(f.faults.serial_after_detach, u"X1");
  EXPECT_EQ(f.faults.serial_after_update, u"X2");
  EXPECT_FALSE(f.strict_poll_timing);
  EXPECT_EQ(imageSize, 395571200u);
  // Each part of the driver version takes one byte from the top, and the missing fourth part is 0.
  EXPECT_EQ(f.driver_version, 0x04030200u);
  EXPECT_EQ(f.faults.refuse_open, platform::win_error::busy);
}

// A keyboard that refuses its opens is present on the bus all the same; the
// open fails with the entry's error.
TEST(SimulatedKeyboardKind, RefuseOpenFailsEveryOpenWithItsError) {
  BusScope scope;
  ASSERT_TRUE(platform::register_simulated_keyboard_kind(4096 * 3));
  for (const auto& [value, error] :
       {std::pair{"access-denied", platform::win_error::access_denied}, std::pair{"busy", platform::win_error::busy}}) {
    // Each value needs a keyboard of its own, as the refusal comes from the entry it was plugged
    // with.
    platform::device_bus().unplug_all();
    const auto r = platform::plug_devices_from_spec(std::string("dtq7:keys=61,refuse-open=") + value);
    ASSERT_TRUE(r.errors.empty()) << value;
    // Without this check an empty bus would skip the loop and the test would pass without opening
    // anything.
    ASSERT_FALSE(platform::device_bus().interfaces().empty());
    for (const auto& i : platform::device_bus().interfaces()) {
      platform::WinError e = platform::win_error::success;
      EXPECT_FALSE(platform::open_device(i.path, &e)) << value;
      EXPECT_EQ(e, error) << value;
    }
  }
  platform::device_bus().unplug_all();
  ASSERT_TRUE(platform::plug_devices_from_spec("dtq7:keys=61").errors.empty());
  // The same entry without the key opens on each interface, so the failures above come from
  // refuse-open.
  for (const auto& i : platform::device_bus().interfaces()) EXPECT_TRUE(platform::open_device(i.path));
}

// A new fault plan changes the refusal of the opens after it, also while
// another thread opens the keyboard (the thread sanitizer sees a plan read
// outside the keyboard's lock).
TEST(SimulatedKeyboardKind, SetFaultsChangesTheRefusalOfLaterOpens) {
  BusScope scope;
  ASSERT_TRUE(platform::register_simulated_keyboard_kind(4096 * 3));
  ASSERT_TRUE(platform::plug_devices_from_spec("dtq7:keys=61").errors.empty());
  const auto paths = platform::device_bus().enumerate(platform::yq_dfu_interface_class);
  ASSERT_EQ(paths.size(), 1u);
  auto kbd = std::dynamic_pointer_cast<SimulatedKeyboard>(platform::device_bus().device(paths[0]));
  ASSERT_TRUE(kbd);
  platform::KeyboardFaultPlan refusing;
  refusing.refuse_open = win_error::busy;

  kbd->set_faults(refusing);
  WinError e = win_error::success;
  EXPECT_FALSE(platform::open_device(paths[0], &e));
  EXPECT_EQ(e, win_error::busy);
  // An empty plan lifts the refusal for later opens.
  kbd->set_faults({});
  EXPECT_TRUE(platform::open_device(paths[0]));

  constexpr int rounds = 200;
  std::thread setter([&] {
    // Switches between refusing and not refusing while the main thread keeps opening the same
    // path.
    for (int i = 0; i < rounds; ++i) kbd->set_faults(i % 2 == 0 ? refusing : platform::KeyboardFaultPlan{});
  });
  for (int i = 0; i < rounds; ++i) {
    WinError error = win_error::success;
    // Which plan an open meets is left to chance, so both outcomes are right, but a refusal must
    // carry exactly the plan's error.
    if (!platform::open_device(paths[0], &error)) {
      EXPECT_EQ(error, win_error::busy);
    }
  }
  // Must come before the keyboard and the scope are destroyed, since the thread uses them by
  // reference.
  setter.join();
}

TEST(SimulatedKeyboardKind, KeyboardsExpectTheCarriedImageSizeUnlessTheEntrySaysOtherwise) {
  BusScope scope;
  ASSERT_TRUE(platform::register_simulated_keyboard_kind(4096 * 3 + 7));
  platform::DeviceSpec plain("dtq7", {});
  EXPECT_EQ(platform::keyboard_image_size_from_spec(plain), 4096u * 3 + 7);
  platform::DeviceSpec sized("dtq7", {{"image-size", "100"}});
  // The entry's own size goes before the registered one.
  EXPECT_EQ(platform::keyboard_image_size_from_spec(sized), 100u);
  auto r = platform::plug_devices_from_spec("dtq7:serial=S1");
  ASSERT_TRUE(r.errors.empty()) << r.errors[0];
  const auto paths = platform::device_bus().enumerate(platform::yq_dfu_interface_class);
  ASSERT_EQ(paths.size(), 1u);
  auto kbd = std::dynamic_pointer_cast<SimulatedKeyboard>(platform::device_bus().device(paths[0]));
  ASSERT_TRUE(kbd);
  EXPECT_EQ(kbd->image_size(), 4096u * 3 + 7);
  // Without a program's size an entry must name one: a keyboard always
  // knows what a complete image is.
  ASSERT_TRUE(platform::register_simulated_keyboard_kind());
  // Registering again without a size has dropped the earlier one, so this entry no longer has
  // anything to fall back on.
  platform::DeviceSpec none("dtq7", {});
  EXPECT_THROW(platform::keyboard_image_size_from_spec(none), platform::SpecError);
  r = platform::plug_devices_from_spec("dtq7:serial=S2");
  // Through the bus text the same lack becomes a reported error, not an exception, and nothing is
  // plugged.
  EXPECT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.entries_plugged, 0u);
  r = platform::plug_devices_from_spec("dtq7:serial=S3,image-size=64");
  EXPECT_TRUE(r.errors.empty());
}

// A transfer size of 0 would be taken and then fail the switch into update
// mode; it is refused with its reason, as every other bad value. 1 and 65535
// are the smallest and largest sizes.
TEST(SimulatedKeyboardKind, TransferSizeIsOneTo65535) {
  ASSERT_TRUE(platform::register_simulated_keyboard_kind());
  struct Case {
    const char* value;
    std::optional<std::uint16_t> size;  // none: refused
  };
  // The size is a 16-bit value: 65535 is the largest that fits and 65536 the first that does not.
  const Case cases[] = {{"0", std::nullopt}, {"1", 1}, {"65535", 65535}, {"65536", std::nullopt}};
  for (const Case& c : cases) {
    platform::DeviceSpec spec("dtq7", {{"transfer", c.value}});
    if (c.size) {
      EXPECT_EQ(platform::keyboard_config_from_spec(spec).transfer_size, *c.size) << c.value;
      continue;
    }
    try {
      platform::keyboard_config_from_spec(spec);
      // Reached only when no exception was thrown, which is the failure here.
      ADD_FAILURE() << "transfer=" << c.value << " was taken";
    } catch (const platform::SpecError& e) {
      const std::string what = e.what();
      // The message must begin with the key it is about and stay on one line.
      EXPECT_EQ(what.rfind("transfer: ", 0), 0u) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
  }
  BusScope scope;
  const auto r = platform::plug_devices_from_spec("dtq7:transfer=0");
  ASSERT_EQ(r.errors.size(), 1u);
  // The same refusal seen through a whole entry: the reason must reach the error list.
  EXPECT_NE(r.errors[0].find("0 is no transfer size"), std::string::npos) << r.errors[0];
  EXPECT_EQ(r.entries_plugged, 0u);
}

TEST(SimulatedKeyboardKind, BadEntriesAreReportedAndPlugNothing) {
  BusScope scope;
  ASSERT_TRUE(platform::register_simulated_keyboard_kind(4096 * 3));
  // Among these, 2.16.0 has a part too large for its four-bit digit, version and rev set the same
  // value twice, and hold-at-block and hold-file are each given without the other.
  const char* bad[] = {
      "dtq7:keys=50",         "dtq7:version=2.16.0",  "dtq7:version=2.0",    "dtq7:version=2.0.0,rev=0200",
      "dtq7:mode=boot",       "dtq7:transfer=70000",  "dtq7:poll=-1",        "dtq7:stay-away=never",
      "dtq7:error-status=0",  "dtq7:colour=red",      "dtq7:tolerant=maybe", "dtq7:transfer=0",
      "dtq7:refuse-open=yes", "dtq7:hold-at-block=3", "dtq7:hold-file=/x"};
  for (const char* text : bad) {
    auto r = platform::plug_devices_from_spec(text);
    // One error per entry, and no part of a bad entry may reach the bus.
    EXPECT_EQ(r.errors.size(), 1u) << text;
    EXPECT_EQ(r.entries_plugged, 0u) << text;
  }
  EXPECT_TRUE(platform::device_bus().interfaces().empty());
  // Two keyboards in one text.
  auto r = platform::plug_devices_from_spec("dtq7:keys=49,serial=A1;dtq7:keys=61,serial=A2");
  EXPECT_TRUE(r.errors.empty());
  // Three interfaces for each of the two keyboards.
  EXPECT_EQ(r.interfaces_plugged, 6u);
}
