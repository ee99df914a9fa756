// The USB backend through libusb and the kernel's usbfs ioctls, which a
// umockdev testbed hands to simulated devices.
#include "platform/usb_backend.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "platform/clock.hpp"
#include "platform/device_notify.hpp"
#include "platform/dfu_requests.hpp"
#include "platform/sim/fuzzed_device.hpp"
#include "platform/sim/usb_device.hpp"
#include "platform/sim/usbfs_adapter.hpp"
#include "platform/usb_bus.hpp"
#include "platform/usb_driver.hpp"
#include "platform/usb_requests.hpp"
#include "keyboard_on_testbed.hpp"
#include "platform/sim/keyboard.hpp"
#include "backend_fixture.hpp"
#include "usbfs_testbed.hpp"

namespace platform {
namespace {

using namespace platform::testing;

// A configuration with one firmware-update interface (DFU 1.1, run-time
// protocol): can download, can upload, will detach; detach time-out 1000 ms,
// transfer size 4096.
std::vector<std::uint8_t> dfu_configuration(std::uint8_t protocol = 1, std::uint8_t attributes = 0x0B) {
  // The total length, 27, is the sum of the three nine-byte descriptors, so a descriptor added
  // here must raise it too. Two-byte fields are little-endian: 0xE8, 0x03 is 0x03E8, the 1000 ms,
  // and 0x00, 0x10 is 0x1000, the 4096 bytes.
  return {9, 2,    27,         0,    1,    1,    0,    0x80,     50,     // configuration
          9, 4,    0,          0,    0,    0xFE, 1,    protocol, 0,      // interface 0: DFU
          9, 0x21, attributes, 0xE8, 0x03, 0x00, 0x10, 0x10,     0x01};  // functional descriptor
}

// A device that answers the firmware-update requests by recording them.
class RecordingDfuDevice : public GenericUsbDevice {
 public:
  using GenericUsbDevice::GenericUsbDevice;
  // One request as the device saw it. The input is copied, so that a test can compare it after the
  // request has ended; for the output only the size asked for is kept.
  struct Seen {
    std::uint32_t code;
    std::vector<std::uint8_t> input;
    std::uint32_t output_size;
  };
  // Codes with 0x8086 in their upper 16 bits are recorded and answered here; the rest go to the
  // base class unrecorded. Recording comes before the answer, so a request that is then stalled
  // still shows up in seen().
  void io_control(IoRequest& request) override {
    if ((request.code() >> 16) != 0x8086) return GenericUsbDevice::io_control(request);
    {
      // The lock covers the recording alone and is released before the request is answered.
      std::lock_guard g(m_);
      seen_.push_back({request.code(),
                       {request.input().begin(), request.input().end()},
                       static_cast<std::uint32_t>(request.output().size())});
    }
    switch (request.code()) {
      case driver_ioctl::dfu_get_status: {
        // Laid out as a GETSTATUS answer: status 0, a three-byte little-endian poll time of 10 ms,
        // the state, and a string index of 0.
        const std::uint8_t status[6] = {0, 10, 0, 0, dfu::state::dnbusy, 0};
        return request.reply(status);
      }
      case driver_ioctl::dfu_get_state: {
        const std::uint8_t state[1] = {dfu::state::dfu_idle};
        return request.reply(state);
      }
      case driver_ioctl::dfu_upload: {
        std::vector<std::uint8_t> data(request.output().size());
        // A pattern that depends on the position, so a shifted or empty answer shows: byte 5 must
        // be 5 * 7 = 35. The cast wraps the values from i = 37 on.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
        return request.reply(data);
      }
      case driver_ioctl::dfu_abort:
        return request.fail(win_error::gen_failure);  // a stall
      default:
        return request.complete();
    }
  }
  // Returns a copy made under the lock, so a test can walk the list while requests may still be
  // arriving.
  std::vector<Seen> seen() const {
    std::lock_guard g(m_);
    return seen_;
  }

 private:
  mutable std::mutex m_;
  std::vector<Seen> seen_;
};

// A device that keeps vendor requests pending until told.
class SlowDevice : public GenericUsbDevice {
 public:
  using GenericUsbDevice::GenericUsbDevice;
  void io_control(IoRequest& request) override {
    if (request.code() != driver_ioctl::vendor_request) return GenericUsbDevice::io_control(request);
    // Deferring lets this call return with the request unanswered. Nothing in this class completes
    // it later, so when a test sees it ended, a cancel or a removal has done that.
    PendingIo p = request.defer();
    std::lock_guard g(m_);
    pending_.push_back(p);
  }
  // Tests call this again for each look: first until the count shows that a request has reached
  // the device, then to ask whether a given entry has ended. Entries stay in order of arrival and
  // are not taken out.
  std::vector<PendingIo> pending() const {
    std::lock_guard g(m_);
    return pending_;
  }

 private:
  mutable std::mutex m_;
  std::vector<PendingIo> pending_;
};

// The product id is what sets the tests' devices apart, since the expected interface path is built
// from it. A test of a firmware-update interface also passes a configuration; the others leave it
// empty.
UsbDeviceConfig config_of(std::uint16_t product_id, std::vector<std::uint8_t> configuration = {}) {
  UsbDeviceConfig c;
  c.product_id = product_id;
  c.bcd_device = 0x0200;
  c.manufacturer = u"Korvane";
  c.product = u"Ostra Ductor TQ7-61";
  c.serial_number = u"TQ761-000042";
  c.configuration = std::move(configuration);
  return c;
}

// Wraps one device as interface 0 of a usbfs adapter. Pass dfu as true when the descriptors given
// to the testbed describe a firmware-update interface, as each such test here does.
std::shared_ptr<UsbfsAdapter> adapter_for(std::shared_ptr<BusDevice> device, bool dfu = false) {
  UsbfsAdapter::Interface i;
  i.device = std::move(device);
  i.bus = BusInterface{device_side_class, u"\\\\?\\sim#device-side"};
  i.number = 0;
  i.dfu = dfu;
  return std::make_shared<UsbfsAdapter>(std::vector<UsbfsAdapter::Interface>{i});
}

// --- The DFU functional descriptor ------------------------------------------

TEST(DfuInfoFromDescriptors, FindsTheFunctionalDescriptorByWalkingLengthsAndStopsAtBadOnes) {
  // The extra bytes are what follows the interface descriptor; an empty expected value means that
  // no usable functional descriptor may be found in them.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> extra;
    std::uint8_t protocol;
    std::optional<dfu::DriverInfo> expected;
  };
  const auto info = [](std::uint8_t mode, std::uint8_t attributes, std::uint16_t detach, std::uint16_t transfer) {
    dfu::DriverInfo i;
    i.mode = mode;
    i.attributes = attributes;
    i.detach_timeout = detach;
    i.transfer_size = transfer;
    return std::optional<dfu::DriverInfo>(i);
  };
  // In the third case the first length, 5, leads to the descriptor at offset 5: attributes 1,
  // detach 2, transfer size 0 + (1 << 8) = 256. Seven bytes hold all the fields read, so the
  // version may be absent. The zero-length and one-byte cases hide a well-formed descriptor behind
  // the bad length: a walk that went on would find it, and one that added zero would not end.
  const std::vector<Case> cases{
      {"run-time", {9, 0x21, 0x0B, 0xE8, 0x03, 0x00, 0x10, 0x10, 0x01}, 1, info(dfu::mode::runtime, 0x0B, 1000, 4096)},
      {"update mode", {9, 0x21, 0x07, 0xFF, 0x00, 0x00, 0x08, 0x1A, 0x01}, 2, info(dfu::mode::dfu, 0x07, 255, 2048)},
      {"after another descriptor",
       {5, 0x24, 0, 1, 0x10, 7, 0x21, 1, 2, 0, 0, 1},
       1,
       info(dfu::mode::runtime, 1, 2, 256)},
      {"seven bytes are enough", {7, 0x21, 1, 2, 0, 0, 1}, 1, info(dfu::mode::runtime, 1, 2, 256)},
      {"six are not", {6, 0x21, 1, 2, 0, 0}, 1, std::nullopt},
      {"length past the end", {9, 0x21, 1, 2, 0, 0, 1}, 1, std::nullopt},
      {"zero length ends the walk", {0, 0x21, 9, 0x21, 1, 2, 0, 0, 1, 0, 0}, 1, std::nullopt},
      {"one-byte length ends the walk", {1, 9, 0x21, 1, 2, 0, 0, 1, 0, 0}, 1, std::nullopt},
      {"none", {}, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = dfu_info_from_descriptors(c.extra, c.protocol);
    // Fatal, because the comparisons below dereference both optionals; once the two agree, testing
    // one of them is enough.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->mode, c.expected->mode) << c.name;
    EXPECT_EQ(got->attributes, c.expected->attributes) << c.name;
    EXPECT_EQ(got->detach_timeout, c.expected->detach_timeout) << c.name;
    EXPECT_EQ(got->transfer_size, c.expected->transfer_size) << c.name;
  }
}

// --- Enumeration and the control road ---------------------------------------

TEST_F(UsbBackendTest, PresentDeviceIsPluggedWholeAndAnswersDescriptorsVendorRequestsAndDriverVersion) {
  auto device = std::make_shared<GenericUsbDevice>(config_of(0x2110));
  auto adapter = adapter_for(device);
  // The device is in the testbed before start(), so the backend has to find it by enumeration. The
  // last argument is false for devices added this way and true for the one added while the backend
  // runs.
  testbed_.add(3, 7, testing::descriptors_of(*device), adapter, false);
  start();
  ASSERT_EQ(backend_->devices(), 1u);
  const auto path = backend_path(0x2110, usb_device_interface_class, std::nullopt, 3);
  // Exactly one path may be listed, which rules out a second interface for the same device as well
  // as a wrong name.
  EXPECT_THAT(device_bus().enumerate(usb_device_interface_class), ::testing::ElementsAre(path));

  WinError e = win_error::gen_failure;
  DeviceHandle h = open_device(path, &e);
  ASSERT_TRUE(h) << e;

  // Descriptors come whole, from the device, or not at all.
  std::vector<std::uint8_t> out(256);
  // The buffer is larger than the descriptor on purpose. io() cuts it to the bytes returned, which
  // is why the comparison with the 18-byte descriptor can be exact and why the buffer is sized
  // anew before the next call.
  ASSERT_EQ(io(h, driver_ioctl::get_descriptor, descriptor_request(0, usb_descriptor::device, 0), out),
            win_error::success);
  EXPECT_THAT(out, ::testing::ElementsAreArray(device->device_descriptor()));
  out.assign(256, 0);
  ASSERT_EQ(io(h, driver_ioctl::get_descriptor, descriptor_request(0, usb_descriptor::string, 2, 0x0409), out),
            win_error::success);
  EXPECT_EQ(out, *device->string_descriptor(2));
  // The size is taken from the device so that both sides of the limit are tried: a buffer of
  // exactly this size succeeds, and one byte less fails instead of giving a truncated descriptor.
  const std::size_t config_size = device->configuration_descriptor().size();
  out.assign(config_size, 0);
  ASSERT_EQ(io(h, driver_ioctl::get_descriptor, descriptor_request(0, usb_descriptor::configuration, 1), out),
            win_error::success);
  EXPECT_EQ(out, device->configuration_descriptor());
  out.assign(config_size - 1, 0);  // one byte short of whole
  EXPECT_EQ(io(h, driver_ioctl::get_descriptor, descriptor_request(0, usb_descriptor::configuration, 1), out),
            win_error::insufficient_buffer);
  out.assign(256, 0);
  EXPECT_EQ(io(h, driver_ioctl::get_descriptor, descriptor_request(0, usb_descriptor::string, 9, 0x0409), out),
            win_error::gen_failure);  // no such string: a stall

  // Vendor requests in both directions.
  VendorRequestHeader put;
  // Direction stays at its default, host to device. Type 2 with recipient 0 then makes the
  // request-type byte 2 << 5 = 0x40, the first key under which the device is asked for the data
  // below.
  put.type = 2;
  put.recipient = 0;
  put.request = 0x31;
  put.value = 0x1234;
  put.index = 0x0002;
  put.length = 5;
  auto put_bytes = put.encode();
  // For a host-to-device request the input is the encoded header followed directly by the data,
  // here 5 bytes to match the length field.
  std::vector<std::uint8_t> in(put_bytes.begin(), put_bytes.end());
  const std::vector<std::uint8_t> payload{1, 2, 3, 4, 5};
  in.insert(in.end(), payload.begin(), payload.end());
  out.clear();
  ASSERT_EQ(io(h, driver_ioctl::vendor_request, in, out), win_error::success);
  EXPECT_EQ(device->vendor_data(0x40, 0x31, 0x1234, 0x0002), payload);

  // Copying the header keeps request, value and index the same, so the device finds the data
  // stored by the request before and returns those five bytes.
  VendorRequestHeader get = put;
  get.direction = 1;
  auto get_bytes = get.encode();
  out.assign(5, 0);
  ASSERT_EQ(io(h, driver_ioctl::vendor_request, {get_bytes.begin(), get_bytes.end()}, out), win_error::success);
  EXPECT_EQ(out, payload);
  out.assign(4, 0);  // shorter than wLength
  EXPECT_EQ(io(h, driver_ioctl::vendor_request, {get_bytes.begin(), get_bytes.end()}, out),
            win_error::insufficient_buffer);
  get.value = 0x9999;  // nothing kept there: a stall
  // The encoded bytes are a snapshot of the header, so a changed field takes effect only after
  // encoding again.
  get_bytes = get.encode();
  out.assign(5, 0);
  EXPECT_EQ(io(h, driver_ioctl::vendor_request, {get_bytes.begin(), get_bytes.end()}, out), win_error::gen_failure);
  // Host-to-device data must be exactly wLength bytes.
  in.pop_back();
  // The header in the input still says 5 while 4 data bytes follow it. That mismatch is an invalid
  // parameter, unlike the stall above, which comes from the device.
  out.clear();
  EXPECT_EQ(io(h, driver_ioctl::vendor_request, in, out), win_error::invalid_parameter);

  // The driver version is the backend's own; unknown codes are refused.
  out.assign(driver_version_reply_size, 0);
  ASSERT_EQ(io(h, driver_ioctl::driver_version, {}, out), win_error::success);
  // A span of fixed extent must be built with exactly that many elements, so the 12 has to stay
  // equal to driver_version_reply_size.
  EXPECT_EQ(decode_driver_version(std::span<const std::uint8_t, driver_version_reply_size>(out.data(), 12)),
            UsbBackend::driver_version);
  out.assign(16, 0);
  // This interface is not a firmware-update one, so the code is refused although the backend knows
  // it for other interfaces.
  EXPECT_EQ(io(h, driver_ioctl::dfu_get_status, {}, out), win_error::driver_invalid_ioctl);
  // A lower bound, not an exact count: it shows that the answers above came through the simulated
  // usbfs and leaves room for transfers made by libusb itself.
  EXPECT_GT(adapter->urbs_submitted(), 5u);
}

TEST_F(UsbBackendTest, FirmwareUpdateInterfaceCarriesEveryDfuRequestAsItsClassRequest) {
  // Protocol 2 marks the update mode, which the driver information below must report as its mode;
  // attributes 0x07 differ from the helper's default, so a fixed answer would be noticed.
  auto device = std::make_shared<RecordingDfuDevice>(config_of(0x2112, dfu_configuration(2, 0x07)));
  auto adapter = adapter_for(device, true);
  testbed_.add(2, 4, testing::descriptors_of(*device), adapter, false);
  start();
  // One interface: no &mi_; no whole-device interface beside it.
  const auto path = backend_path(0x2112, usb_backend_dfu_interface_class, std::nullopt, 2);
  EXPECT_THAT(device_bus().enumerate(usb_backend_dfu_interface_class), ::testing::ElementsAre(path));
  EXPECT_TRUE(device_bus().enumerate(usb_device_interface_class).empty());
  DeviceHandle h = open_device(path);
  ASSERT_TRUE(h);

  // The driver information comes from the functional descriptor.
  std::vector<std::uint8_t> out(dfu::driver_info_size);
  ASSERT_EQ(io(h, driver_ioctl::dfu_driver_info, {}, out), win_error::success);
  const auto info = dfu::DriverInfo::decode(out);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->mode, dfu::mode::dfu);
  EXPECT_EQ(info->attributes, 0x07);
  EXPECT_EQ(info->detach_timeout, 1000);
  EXPECT_EQ(info->transfer_size, 4096);
  // One byte less than the whole structure must be refused, not filled in part.
  out.assign(dfu::driver_info_size - 1, 0);
  EXPECT_EQ(io(h, driver_ioctl::dfu_driver_info, {}, out), win_error::insufficient_buffer);

  // DNLOAD: block 7 of 4096 bytes, then the zero-length block.
  std::vector<std::uint8_t> block(dfu::transfer_block_size, 0);
  // A block starts with a four-byte header: the number in bytes 0 and 1, the length in bytes 2 and
  // 3, both little-endian. The data begins at offset 4. Here 0x00, 0x10 gives 0x1000 = 4096.
  block[0] = 7;
  block[2] = 0x00;
  block[3] = 0x10;
  for (int i = 0; i < 4096; ++i) block[4 + i] = static_cast<std::uint8_t>(i ^ 0x5A);
  out.clear();
  ASSERT_EQ(io(h, driver_ioctl::dfu_download, block, out), win_error::success);
  // The buffer keeps its full size even for the zero-length block; it is the length field, left at
  // 0, that says there is no data.
  std::vector<std::uint8_t> last(dfu::transfer_block_size, 0);
  last[0] = 8;
  ASSERT_EQ(io(h, driver_ioctl::dfu_download, last, out), win_error::success);
  // What the driver refuses never reaches the device.
  std::vector<std::uint8_t> too_long = block;
  too_long[2] = 0x01;
  too_long[3] = 0x20;  // 8193 bytes
  EXPECT_EQ(io(h, driver_ioctl::dfu_download, too_long, out), win_error::invalid_parameter);
  // The length field is valid again here, but the buffer is one byte short of transfer_block_size,
  // and that alone must be refused.
  block.pop_back();
  EXPECT_EQ(io(h, driver_ioctl::dfu_download, block, out), win_error::invalid_parameter);

  out.assign(6, 0);
  ASSERT_EQ(io(h, driver_ioctl::dfu_get_status, {}, out), win_error::success);
  EXPECT_THAT(out, ::testing::ElementsAre(0, 10, 0, 0, dfu::state::dnbusy, 0));
  out.assign(5, 0);
  EXPECT_EQ(io(h, driver_ioctl::dfu_get_status, {}, out), win_error::insufficient_buffer);
  out.assign(1, 0);
  ASSERT_EQ(io(h, driver_ioctl::dfu_get_state, {}, out), win_error::success);
  EXPECT_THAT(out, ::testing::ElementsAre(dfu::state::dfu_idle));
  // The input for an upload is just the two-byte block number. How much to read is given by the
  // size of the output buffer, so the device must see 64.
  const std::vector<std::uint8_t> number{3, 0};
  out.assign(64, 0);
  ASSERT_EQ(io(h, driver_ioctl::dfu_upload, number, out), win_error::success);
  ASSERT_EQ(out.size(), 64u);
  EXPECT_EQ(out[5], 35);
  out.clear();
  ASSERT_EQ(io(h, driver_ioctl::dfu_clear_status, {}, out), win_error::success);
  EXPECT_EQ(io(h, driver_ioctl::dfu_abort, {}, out), win_error::gen_failure);  // the device stalled it
  ASSERT_EQ(io(h, driver_ioctl::dfu_detach, {}, out), win_error::success);

  namespace d = driver_ioctl;
  const auto seen = device->seen();
  std::vector<std::uint32_t> codes;
  for (const auto& s : seen) codes.push_back(s.code);
  // The list is exact, so it also shows what stayed in the backend: the driver information, the
  // two refused downloads and the status request with the 5-byte buffer are missing from it. The
  // abort is there, because the device records a request before it stalls it.
  EXPECT_THAT(codes, ::testing::ElementsAre(d::dfu_download, d::dfu_download, d::dfu_get_status, d::dfu_get_state,
                                            d::dfu_upload, d::dfu_clear_status, d::dfu_abort, d::dfu_detach));
  // The block reached the device as it was sent: number, length and data.
  ASSERT_EQ(seen[0].input.size(), dfu::transfer_block_size);
  // Only the first 4100 bytes are compared, the header and the 4096 data bytes, since block lost
  // its last byte in the check above.
  EXPECT_TRUE(std::equal(seen[0].input.begin(), seen[0].input.begin() + 4 + 4096,
                         std::vector<std::uint8_t>(block.begin(), block.begin() + 4 + 4096).begin()));
  EXPECT_EQ(seen[1].input[0], 8);
  EXPECT_EQ(seen[1].input[2] | (seen[1].input[3] << 8), 0);
  EXPECT_THAT(seen[4].input, ::testing::ElementsAre(3, 0));
  EXPECT_EQ(seen[4].output_size, 64u);
}

// --- Hotplug ------------------------------------------------------------------

TEST_F(UsbBackendTest, ArrivalAndRemovalReachTheBusAndItsNotifications) {
  // The backend starts with no device, so what appears later can only have come in as an arrival.
  start();
  EXPECT_EQ(backend_->devices(), 0u);

  // A window that hears device-interface broadcasts of every class.
  std::vector<std::pair<std::uintptr_t, std::u16string>> heard;
  // The window procedure writes to heard, a local of this test, by reference. The class must
  // therefore be unregistered before the test returns, as the last lines do.
  ASSERT_NE(register_window_class(
                u"usb-backend-test",
                [&](WindowHandle, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) -> std::intptr_t {
                  if (message == wm_devicechange &&
                      (wparam == dbt::device_arrival || wparam == dbt::device_remove_complete)) {
                    auto* b = reinterpret_cast<const DeviceInterfaceBroadcast*>(lparam);
                    // The name is stored as a string of its own, so the entry does not depend on
                    // the broadcast structure once the message has been handled.
                    heard.emplace_back(wparam, b->name);
                  }
                  return 1;
                }),
            0);
  const WindowHandle window = create_window(u"usb-backend-test", u"listener");
  DeviceInterfaceBroadcast filter;
  const DeviceNotifyHandle registration =
      register_device_notification(window, filter, device_notify_all_interface_classes);
  ASSERT_NE(registration, 0u);

  auto device = std::make_shared<GenericUsbDevice>(config_of(0x2110));
  auto adapter = adapter_for(device);
  const auto added = testbed_.add(5, 9, testing::descriptors_of(*device), adapter, true);
  const auto path = backend_path(0x2110, usb_device_interface_class, std::nullopt, 5);
  // The arrival is handled on its own time, not inside add(), so the bus is polled until the path
  // shows up; the count is read only after that.
  ASSERT_TRUE(eventually([&] { return device_bus().present(path); }));
  EXPECT_EQ(backend_->devices(), 1u);

  // A handle open at the removal fails every later request.
  DeviceHandle h = open_device(path);
  // The handle is opened while the device is still present; its request further down is sent only
  // after the path has gone from the bus.
  ASSERT_TRUE(h);

  testbed_.remove(added);
  ASSERT_TRUE(eventually([&] { return !device_bus().present(path); }));
  EXPECT_EQ(backend_->devices(), 0u);
  std::vector<std::uint8_t> out(18);
  EXPECT_EQ(io(h, driver_ioctl::get_descriptor, descriptor_request(0, usb_descriptor::device, 0), out),
            win_error::driver_device_removed);

  // The window procedure runs when this thread dispatches its messages, so heard is compared only
  // now. One arrival and one removal, in that order and with the same path, must be there and
  // nothing else.
  dispatch_messages();
  EXPECT_THAT(heard, ::testing::ElementsAre(std::make_pair(std::uintptr_t{dbt::device_arrival}, path),
                                            std::make_pair(std::uintptr_t{dbt::device_remove_complete}, path)));
  // Taken down in the reverse order of creation: the registration names the window, and the window
  // belongs to the class.
  unregister_device_notification(registration);
  destroy_window(window);
  unregister_window_class(u"usb-backend-test");
}

// --- Pending requests: cancel, time-out, close and removal -----------------

TEST_F(UsbBackendTest, PendingRequestEndsByTimeOutCloseAndRemovalAsTheBusSays) {
  // This device leaves vendor requests unanswered, so each of the three requests below stays
  // pending until the test ends it in its own way.
  auto device = std::make_shared<SlowDevice>(config_of(0x2110));
  auto adapter = adapter_for(device);
  const auto added = testbed_.add(6, 11, testing::descriptors_of(*device), adapter, false);
  start();
  const auto path = backend_path(0x2110, usb_device_interface_class, std::nullopt, 6);
  DeviceHandle h = open_device(path);
  ASSERT_TRUE(h);
  VendorRequestHeader get;
  get.direction = 1;
  get.type = 2;
  get.request = 1;
  get.length = 4;
  const auto header = get.encode();
  const std::vector<std::uint8_t> in(header.begin(), header.end());

  // The caller's time-out, on virtual time: 2 s pass in no real time.
  const auto before = clock_->now();
  std::vector<std::uint8_t> out(4);
  EXPECT_EQ(io(h, driver_ioctl::vendor_request, in, out, 2000), win_error::wait_timeout);
  // Equality is possible because the wait runs on the fixture's virtual clock; on real time only a
  // lower bound would hold.
  EXPECT_EQ(clock_->now() - before, std::chrono::milliseconds(2000));
  // The transfer was cancelled: the device's request ended without it.
  ASSERT_EQ(device->pending().size(), 1u);
  EXPECT_TRUE(device->pending()[0].ended());

  // A request pending when the handle closes ends with operation_aborted.
  Event event(Event::Reset::manual);
  // Completion is reported through this structure, the event and the buffer, so they must outlive
  // the request. They are declared outside the handle's own life and stay valid past the close.
  Overlapped overlapped(&event);
  std::uint32_t got = 0;
  std::vector<std::uint8_t> buffer(4);
  ASSERT_EQ(h.io_control(driver_ioctl::vendor_request, in.data(), static_cast<std::uint32_t>(in.size()), buffer.data(),
                         4, &got, &overlapped),
            win_error::io_pending);
  // Closing before the request has reached the device would test something else, and pending()[1]
  // would not exist yet. The count is 2 because the timed-out request is still in the list.
  ASSERT_TRUE(eventually([&] { return device->pending().size() == 2; }));
  h.close();
  // Checked without waiting: by the time close() returns, the caller's request must have ended.
  // The device's side gets a little time below, as the cancel still has to travel there.
  EXPECT_TRUE(overlapped.completed());
  ASSERT_TRUE(eventually([&] { return device->pending()[1].ended(); }));

  // A request pending when the device leaves ends with the removal's error.
  DeviceHandle h2 = open_device(path);
  ASSERT_TRUE(h2);
  Overlapped overlapped2(&event);
  // The event is a manual-reset one and is shared with the first request, so a signal left from
  // that one would make the wait for the second look finished at once.
  event.reset();
  ASSERT_EQ(h2.io_control(driver_ioctl::vendor_request, in.data(), static_cast<std::uint32_t>(in.size()), buffer.data(),
                          4, &got, &overlapped2),
            win_error::io_pending);
  ASSERT_TRUE(eventually([&] { return device->pending().size() == 3; }));
  testbed_.remove(added);
  // The last argument makes the call wait for the completion, so no polling is needed between the
  // removal and this check.
  EXPECT_EQ(h2.overlapped_result(overlapped2, &got, true), win_error::driver_device_removed);
}

// --- Opening: busy and refused ------------------------------------------------

// The backend stops while a handle is open and a request pending on it: the
// request ends with the removal's error, its transfer is cancelled, and the
// handle, closed after the backend has gone, closes the device cleanly.
TEST_F(UsbBackendTest, AHandleOpenWhenTheBackendStopsEndsItsRequestAndClosesAfterIt) {
  auto device = std::make_shared<SlowDevice>(config_of(0x2110));
  auto adapter = adapter_for(device);
  testbed_.add(6, 12, testing::descriptors_of(*device), adapter, false);
  start();
  DeviceHandle h = open_device(backend_path(0x2110, usb_device_interface_class, std::nullopt, 6));
  ASSERT_TRUE(h);
  VendorRequestHeader get;
  get.direction = 1;
  get.type = 2;
  get.request = 1;
  get.length = 4;
  const auto header = get.encode();
  Event event(Event::Reset::manual);
  Overlapped overlapped(&event);
  std::uint32_t got = 0;
  std::vector<std::uint8_t> buffer(4);
  ASSERT_EQ(h.io_control(driver_ioctl::vendor_request, header.data(), static_cast<std::uint32_t>(header.size()),
                         buffer.data(), 4, &got, &overlapped),
            win_error::io_pending);
  // The stop must meet a transfer that is already at the device; otherwise there would be nothing
  // to cancel and the check on pending()[0] would read past the list.
  ASSERT_TRUE(eventually([&] { return device->pending().size() == 1; }));
  // Destroys the backend while h and its request are still alive. From here on the handle has to
  // work without it, for the result, for a new request and for the close.
  backend_.reset();
  EXPECT_EQ(h.overlapped_result(overlapped, &got, true), win_error::driver_device_removed);
  EXPECT_TRUE(device->pending()[0].ended()) << "the transfer was not cancelled";
  std::vector<std::uint8_t> out(4);
  // A request made after the stop gets the same error at once, as with a device that was
  // unplugged.
  EXPECT_EQ(io(h, driver_ioctl::vendor_request, header, out), win_error::driver_device_removed);
  h.close();
}

TEST_F(UsbBackendTest, InterfaceClaimedElsewhereFailsTheOpenWithBusy) {
  auto device = std::make_shared<RecordingDfuDevice>(config_of(0x2110, dfu_configuration()));
  auto adapter = adapter_for(device, true);
  const auto added = testbed_.add(4, 6, testing::descriptors_of(*device), adapter, false);
  // Interface 0, the device's only one, counts as claimed by someone else from before the backend
  // starts.
  testbed_.set_busy_interfaces(added, {0});
  start();
  const auto path = backend_path(0x2110, usb_backend_dfu_interface_class, std::nullopt, 4);
  // Starts as success, so the check on it shows that the failed open really stored an error.
  WinError e = win_error::success;
  EXPECT_FALSE(open_device(path, &e));
  EXPECT_EQ(e, win_error::busy);
  EXPECT_TRUE(device_bus().present(path));  // present, failing to open
  // With the claim lifted the same path opens without replugging or restarting, so the earlier
  // failure must not have been remembered.
  testbed_.set_busy_interfaces(added, {});
  DeviceHandle h = open_device(path, &e);
  EXPECT_TRUE(h) << e;
}

// A device node the user may not open (no udev rule): root is refused too
// once its thread has no capability to override file permissions. The
// device stays present; with its mode back it opens.
TEST_F(UsbBackendTest, DeviceNodeWithoutPermissionFailsTheOpenWithAccessDenied) {
  auto device = std::make_shared<GenericUsbDevice>(config_of(0x2110));
  auto adapter = adapter_for(device);
  const auto added = testbed_.add(8, 12, testing::descriptors_of(*device), adapter, false);
  const std::string node = testing::testbed_node_path(added.devnode);
  // The mode is kept from before the change, so that the node can get back exactly the permissions
  // it had.
  struct stat before {};
  ASSERT_EQ(::stat(node.c_str(), &before), 0);
  ASSERT_EQ(::chmod(node.c_str(), 0), 0);
  start();
  const auto path = backend_path(0x2110, usb_device_interface_class, std::nullopt, 8);
  WinError e = win_error::success;
  {
    testing::WithoutFileAccessOverride unprivileged;
    // Mode 0 does not stop a thread that still has the capability: the open would succeed and the
    // test fail for a reason unrelated to the backend. This assertion names that cause instead.
    ASSERT_TRUE(unprivileged.dropped() || geteuid() != 0) << "cannot drop CAP_DAC_OVERRIDE";
    EXPECT_FALSE(open_device(path, &e));
    EXPECT_EQ(e, win_error::access_denied);
    EXPECT_TRUE(device_bus().present(path));  // present, failing to open
    // The mask keeps the permission bits and drops the file type that st_mode also holds. Changing
    // a mode depends on owning the file, not on the capability dropped above, so it works inside
    // this block.
    ASSERT_EQ(::chmod(node.c_str(), before.st_mode & 07777), 0);
    DeviceHandle h = open_device(path, &e);
    EXPECT_TRUE(h) << e;
  }
}

// --- The strict simulated keyboard through the backend ---------------------

// Waits on the (virtual) clock until `condition` holds, at most `limit`.
bool within(Clock::duration limit, const std::function<bool()>& condition) {
  // The condition is tested before the limit, so one that already holds costs no time, and it gets
  // a last look once the limit is reached. With 5 s and steps of 50 ms that makes at most 100
  // sleeps.
  const auto end = clock()->now() + limit;
  while (!condition()) {
    if (clock()->now() >= end) return false;
    clock()->sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// The outcome of a GETSTATUS. The other fields mean something only when error is success; after a
// failure they keep their zeros.
struct Status {
  WinError error = win_error::gen_failure;
  std::uint8_t status = 0;
  std::uint32_t poll_ms = 0;
  std::uint8_t state = 0;
};

Status get_status(const DeviceHandle& h) {
  std::vector<std::uint8_t> out(dfu::status_size);
  Status s;
  s.error = io(h, driver_ioctl::dfu_get_status, {}, out);
  // The fields are decoded only from a complete answer, so a short one cannot lead to a read past
  // the buffer.
  if (s.error == win_error::success && out.size() == dfu::status_size) {
    s.status = out[0];
    // The poll time is 24 bits, little-endian: 10, 0, 0 gives 10 ms, and 0xE8, 0x03, 0 would give
    // 1000.
    s.poll_ms = out[1] | (out[2] << 8) | (out[3] << 16);
    s.state = out[4];
  }
  return s;
}

// Runs the simulated keyboard through the real path: keyboard, plug target, testbed, libusb,
// backend, handle. Each test calls plug_keyboard() first, since the keyboard, its target and the
// image do not exist before it; tests of the update mode then call detach() and open the second
// path.
class KeyboardThroughBackendTest : public UsbBackendTest {
 protected:
  // 12388 bytes: three whole blocks and a short one of 100, so that a download has to deal with
  // both kinds.
  static constexpr std::size_t image_size = 3 * 4096 + 100;

  // An assertion that fails in here leaves only this function, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well. The backend is started before the keyboard
  // is plugged, which makes the keyboard reach it by hotplug.
  void plug_keyboard(KeyboardFaultPlan faults = {}) {
    target_ = std::make_shared<testing::KeyboardOnTestbed>(testbed_, 2);
    KeyboardConfig c;
    c.size = KeyboardSize::keys61;
    c.bcd_device = 0x0200;
    c.updated_bcd_device = 0x0213;
    c.faults = std::move(faults);
    c.plug_target = target_;
    keyboard_ = std::make_shared<SimulatedKeyboard>(c, image_size);
    start();
    ASSERT_EQ(keyboard_->plug(), win_error::success);
    image_.resize(image_size);
    for (std::size_t i = 0; i < image_size; ++i) image_[i] = static_cast<std::uint8_t>(i * 31 + 7);
  }

  // DNLOAD of block `number` with `length` bytes from `offset`, then
  // GETSTATUS until the device is idle again (waiting out each poll time).
  Status download(const DeviceHandle& h, std::uint16_t number, std::size_t offset, std::size_t length) {
    std::vector<std::uint8_t> block(dfu::transfer_block_size, 0);
    block[0] = static_cast<std::uint8_t>(number);
    block[1] = static_cast<std::uint8_t>(number >> 8);
    block[2] = static_cast<std::uint8_t>(length);
    block[3] = static_cast<std::uint8_t>(length >> 8);
    // The caller keeps offset + length within the image and length within the block behind its
    // four-byte header; nothing is checked here.
    std::copy_n(image_.begin() + static_cast<std::ptrdiff_t>(offset), length, block.begin() + 4);
    std::vector<std::uint8_t> out;
    Status s;
    s.error = io(h, driver_ioctl::dfu_download, block, out);
    // A refused or stalled DNLOAD returns at once, with state still 0 and no GETSTATUS sent, so a
    // caller can tell it from an error that the device reports through its status.
    if (s.error != win_error::success) return s;
    // The first GETSTATUS goes out at once; each busy answer then names the time to sleep before
    // the next, and asking earlier makes the keyboard stall. The loop ends at the first state
    // other than dnbusy, which may be an error state, so callers check it.
    for (;;) {
      s = get_status(h);
      if (s.error != win_error::success || s.state != dfu::state::dnbusy) return s;
      clock()->sleep_for(std::chrono::milliseconds(s.poll_ms));
    }
  }

  // The two modes differ in product id and in shape: the application mode has the update interface
  // as number 1 among several, the update mode has it alone and so without a number in its path.
  std::u16string app_path() const { return backend_path(0x2110, usb_backend_dfu_interface_class, std::uint8_t{1}, 2); }
  std::u16string update_path() const { return backend_path(0x2112, usb_backend_dfu_interface_class, std::nullopt, 2); }

  // Returns 0 for a failed open or request. No version used in these tests is 0, so a failure
  // shows up as a mismatch in the caller's comparison.
  std::uint16_t bcd_device_of(const std::u16string& path) {
    DeviceHandle h = open_device(path);
    std::vector<std::uint8_t> out(18);
    if (!h || io(h, driver_ioctl::get_descriptor, descriptor_request(0, usb_descriptor::device, 0), out) !=
                  win_error::success)
      return 0;
    // bcdDevice sits in bytes 12 and 13 of the device descriptor, low byte first: 0x13, 0x02 reads
    // as 0x0213.
    return static_cast<std::uint16_t>(out[12] | (out[13] << 8));
  }

  // DETACH in the application mode; true when the keyboard came back in its update mode.
  bool detach() {
    DeviceHandle h = open_device(app_path());
    if (!h) return false;
    std::vector<std::uint8_t> out(dfu::driver_info_size);
    if (io(h, driver_ioctl::dfu_driver_info, {}, out) != win_error::success) return false;
    EXPECT_EQ(dfu::DriverInfo::decode(out)->mode, dfu::mode::runtime);
    out.clear();
    if (io(h, driver_ioctl::dfu_detach, {}, out) != win_error::success) return false;
    h.close();
    // Five virtual seconds leave ample room for the detach and re-enumeration delays, 200 ms and
    // 1000 ms in the update test. When the time runs out the result is false, the same as for a
    // failed open or request.
    return within(std::chrono::seconds(5), [&] { return device_bus().present(update_path()); });
  }

  void TearDown() override {
    // The keyboard and its plug target hold each other until it leaves.
    if (keyboard_) keyboard_->unplug();
    // The base comes last because unplugging works through the plug target, which was built on the
    // fixture's testbed_.
    UsbBackendTest::TearDown();
  }

  std::shared_ptr<testing::KeyboardOnTestbed> target_;
  std::shared_ptr<SimulatedKeyboard> keyboard_;
  std::vector<std::uint8_t> image_;
};

TEST_F(KeyboardThroughBackendTest, WholeUpdateRoadDetachDownloadManifestationAndTheNewVersion) {
  ASSERT_NO_FATAL_FAILURE(plug_keyboard());
  ASSERT_TRUE(device_bus().present(app_path()));
  EXPECT_EQ(bcd_device_of(app_path()), 0x0200);
  // Taken after the first plug, so the bound at the end covers just the update: 200 + 1000 + 4 *
  // 10 + 500 + 200 + 1000 = 2940 ms.
  const auto start_time = clock()->now();

  // Detach: it leaves and comes back under its update-mode id.
  ASSERT_TRUE(detach());
  EXPECT_FALSE(device_bus().present(app_path()));
  EXPECT_EQ(keyboard_->mode(), KeyboardMode::update);
  DeviceHandle h = open_device(update_path());
  ASSERT_TRUE(h);
  std::vector<std::uint8_t> info(dfu::driver_info_size);
  ASSERT_EQ(io(h, driver_ioctl::dfu_driver_info, {}, info), win_error::success);
  EXPECT_EQ(dfu::DriverInfo::decode(info)->mode, dfu::mode::dfu);
  EXPECT_EQ(dfu::DriverInfo::decode(info)->transfer_size, 4096);

  // Download: three whole blocks, the short last one, the zero-length one.
  std::uint16_t number = 0;
  // The offsets are 0, 4096, 8192 and 12288, with lengths 4096, 4096, 4096 and 12388 - 12288 =
  // 100. Afterwards number is 4.
  for (std::size_t offset = 0; offset < image_size; offset += 4096, ++number) {
    const Status s = download(h, number, offset, std::min<std::size_t>(4096, image_size - offset));
    ASSERT_EQ(s.error, win_error::success) << "block " << number;
    ASSERT_EQ(s.state, dfu::state::dnload_idle) << "block " << number;
  }
  std::vector<std::uint8_t> last(dfu::transfer_block_size, 0);
  last[0] = static_cast<std::uint8_t>(number - 1);  // the short block's number
  std::vector<std::uint8_t> none;
  // Sent directly, not through download(), because the state that follows is the manifestation and
  // the test wants to look at its first status itself.
  ASSERT_EQ(io(h, driver_ioctl::dfu_download, last, none), win_error::success);
  // Manifestation: it reports its poll time, then resets by itself.
  const Status m = get_status(h);
  ASSERT_EQ(m.error, win_error::success);
  EXPECT_EQ(m.state, dfu::state::manifest);
  clock()->sleep_for(std::chrono::milliseconds(m.poll_ms));
  // Equal to the image size exactly: the four-byte headers, the padding of the short block and the
  // zero-length block must not be counted as data.
  EXPECT_EQ(keyboard_->bytes_received(), image_size);
  EXPECT_EQ(keyboard_->digest(), SimulatedKeyboard::digest_of(image_));

  // Back in the application mode with the new version.
  ASSERT_TRUE(within(std::chrono::seconds(5), [&] { return device_bus().present(app_path()); }));
  EXPECT_FALSE(device_bus().present(update_path()));
  // The handle belongs to the update-mode device, which has left. It fails for good, even though
  // the same keyboard is present again under its other path.
  EXPECT_EQ(h.io_control(driver_ioctl::dfu_get_state, nullptr, 0, nullptr, 0, nullptr),
            win_error::driver_device_removed);
  EXPECT_EQ(bcd_device_of(app_path()), 0x0213);
  EXPECT_EQ(keyboard_->manifestations(), 1);
  // One arrival for the plug, one in the update mode after the detach, and one back in the
  // application mode.
  EXPECT_EQ(target_->arrivals(), 3);
  // All of it on the keyboard's own times: detach and re-enumeration delays,
  // the poll times and the manifestation, in virtual seconds.
  EXPECT_GE(clock()->now() - start_time, std::chrono::milliseconds(200 + 1000 + 4 * 10 + 500 + 200 + 1000));
}

TEST_F(KeyboardThroughBackendTest, ErrorAtABlockIsReportedByItsStatus) {
  KeyboardFaultPlan faults;
  faults.error_at_block = 1;
  ASSERT_NO_FATAL_FAILURE(plug_keyboard(faults));
  ASSERT_TRUE(detach());
  DeviceHandle h = open_device(update_path());
  ASSERT_TRUE(h);
  EXPECT_EQ(download(h, 0, 0, 4096).state, dfu::state::dnload_idle);
  // The download request itself goes through; the write error appears only in the status that
  // follows, so error is success while state and status carry the fault.
  const Status s = download(h, 1, 4096, 4096);
  ASSERT_EQ(s.error, win_error::success);
  EXPECT_EQ(s.state, dfu::state::error);
  EXPECT_EQ(s.status, dfu::status::err_write);
  // The next block stalls in dfuERROR; CLRSTATUS takes it back to dfuIDLE.
  std::vector<std::uint8_t> none;
  // Here the DNLOAD is what fails, so download() returns before it asks for a status and the stall
  // is seen in error.
  EXPECT_EQ(download(h, 2, 8192, 4096).error, win_error::gen_failure);
  ASSERT_EQ(io(h, driver_ioctl::dfu_clear_status, {}, none), win_error::success);
  EXPECT_EQ(get_status(h).state, dfu::state::dfu_idle);
}

TEST_F(KeyboardThroughBackendTest, KeyboardPulledMidDownloadFailsThatBlockWithTheRemoval) {
  KeyboardFaultPlan faults;
  faults.remove_at_block = 1;
  ASSERT_NO_FATAL_FAILURE(plug_keyboard(faults));
  ASSERT_TRUE(detach());
  DeviceHandle h = open_device(update_path());
  ASSERT_TRUE(h);
  EXPECT_EQ(download(h, 0, 0, 4096).state, dfu::state::dnload_idle);
  // Whether the removal meets the DNLOAD or the GETSTATUS after it, download() returns the error
  // of that request, so the check holds for both.
  EXPECT_EQ(download(h, 1, 4096, 4096).error, win_error::driver_device_removed);
  EXPECT_TRUE(eventually([&] { return !device_bus().present(update_path()); }));
  EXPECT_EQ(backend_->devices(), 0u);
  EXPECT_EQ(keyboard_->power_losses(), 1);
  // Plugged in again, it is back in its application mode.
  ASSERT_EQ(keyboard_->plug(), win_error::success);
  EXPECT_TRUE(device_bus().present(app_path()));
  // Still the old version: the image was cut off at block 1, so nothing was manifested.
  EXPECT_EQ(bcd_device_of(app_path()), 0x0200);
}

TEST_F(KeyboardThroughBackendTest, KeyboardThatStaysAwayAfterDetachNeverComesBack) {
  KeyboardFaultPlan faults;
  faults.stay_away_after_detach = true;
  ASSERT_NO_FATAL_FAILURE(plug_keyboard(faults));
  // The detach request is accepted, but the wait for the update path runs out. The checks below
  // tell this from a detach that failed earlier: the application path is gone, and the plug
  // remains the one arrival.
  EXPECT_FALSE(detach());
  EXPECT_FALSE(device_bus().present(app_path()));
  EXPECT_EQ(backend_->devices(), 0u);
  EXPECT_EQ(target_->arrivals(), 1);
}

TEST_F(KeyboardThroughBackendTest, StrictKeyboardStallsAGetStatusBeforeItsPollTime) {
  ASSERT_NO_FATAL_FAILURE(plug_keyboard());
  ASSERT_TRUE(detach());
  DeviceHandle h = open_device(update_path());
  ASSERT_TRUE(h);
  std::vector<std::uint8_t> block(dfu::transfer_block_size, 0);
  // Makes the length 0x1000 = 4096 with block number 0 and zeros as data, enough to bring the
  // keyboard into its busy state.
  block[3] = 0x10;
  std::vector<std::uint8_t> none;
  // download() would sleep through the poll time by itself, so the request and its first status
  // are sent by hand here.
  ASSERT_EQ(io(h, driver_ioctl::dfu_download, block, none), win_error::success);
  const Status busy = get_status(h);
  ASSERT_EQ(busy.state, dfu::state::dnbusy);
  ASSERT_EQ(busy.poll_ms, 10u);
  // One virtual millisecond short of the poll time: a stall, and dfuERROR.
  clock()->sleep_for(std::chrono::milliseconds(9));
  EXPECT_EQ(get_status(h).error, win_error::gen_failure);
  // Read from the keyboard itself, so the check needs no further request that could change the
  // state.
  EXPECT_EQ(keyboard_->state(), dfu::state::error);
}

// --- A device answering garbage -------------------------------------------------

TEST_F(UsbBackendTest, GarbageAnswersNeverCrashTheBackend) {
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(54);
  std::vector<std::uint8_t> answers(1 << 14);
  for (auto& b : answers) b = static_cast<std::uint8_t>(random());
  auto fuzzed = std::make_shared<FuzzedDevice>(answers);
  // The descriptors libusb reads from sysfs are a DFU device's; every URB is
  // answered from the stream.
  GenericUsbDevice shape(config_of(0x2112, dfu_configuration(2)));
  auto adapter = adapter_for(fuzzed, true);
  testbed_.add(7, 13, testing::descriptors_of(shape), adapter, false);
  start();
  DeviceHandle h = open_device(backend_path(0x2112, usb_backend_dfu_interface_class, std::nullopt, 7));
  ASSERT_TRUE(h);
  // The rounds go through these eight codes in turn, so 200 rounds give each of them up to 25
  // tries.
  const std::vector<std::uint32_t> codes{driver_ioctl::get_descriptor,   driver_ioctl::vendor_request,
                                         driver_ioctl::dfu_get_status,   driver_ioctl::dfu_get_state,
                                         driver_ioctl::dfu_upload,       driver_ioctl::dfu_download,
                                         driver_ioctl::dfu_clear_status, driver_ioctl::dfu_detach};
  VendorRequestHeader get;
  get.direction = 1;
  get.type = 2;
  get.length = 64;
  const auto header = get.encode();
  std::vector<std::uint8_t> block(dfu::transfer_block_size, 0xAB);
  // The length is set to a valid 4096, because with 0xAB in both bytes the backend would refuse
  // the block before the device could answer it.
  block[2] = 0;
  block[3] = 0x10;
  int answered = 0;
  // Ends early once the stream is used up, since the rounds after that would no longer be answered
  // with random bytes.
  for (int round = 0; round < 200 && fuzzed->left() > 0; ++round) {
    const std::uint32_t code = codes[round % codes.size()];
    std::vector<std::uint8_t> in;
    // The type cycles through 1, 2 and 3. This code comes up every eighth round, and as 8 is not a
    // multiple of 3 it still meets all of them: round 0 asks for type 1, round 8 for 3, round 16
    // for 2.
    if (code == driver_ioctl::get_descriptor) in = descriptor_request(0, static_cast<std::uint8_t>(1 + round % 3), 0);
    if (code == driver_ioctl::vendor_request) in.assign(header.begin(), header.end());
    if (code == driver_ioctl::dfu_upload) in = {static_cast<std::uint8_t>(round), 0};
    if (code == driver_ioctl::dfu_download) in = block;
    std::vector<std::uint8_t> out(code == driver_ioctl::dfu_get_state ? 1 : 256);
    const WinError e = io(h, code, in, out);
    // Success and failure are both acceptable for a random answer. What must hold in each round is
    // that the call returns and that the output does not outgrow the largest buffer passed in.
    if (e == win_error::success) ++answered;
    EXPECT_LE(out.size(), 256u);
  }
  // These two checks keep the test from passing emptily: some requests must have succeeded, and
  // more than 20 must have reached the device instead of being refused on the way.
  EXPECT_GT(answered, 0);
  EXPECT_GT(fuzzed->requests(), 20u);
}

}  // namespace
}  // namespace platform
