// USBBulkDevice on a WinUSB interface of the USB backend: libusb and the
// kernel's usbfs ioctls under umockdev, answered by a strict simulated
// WinUSB device.
#include <yq/ember2/ErrorCodes.hpp>
#include <yq/ember2/USBBulkDevice.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "backend_fixture.hpp"
#include "platform/sim/keyboard.hpp"
#include "platform/sim/usb_device.hpp"
#include "platform/sim/usbfs_adapter.hpp"
#include "platform/sim/winusb_device.hpp"
#include "platform/usb_backend.hpp"
#include "platform/usb_bus.hpp"
#include "usbfs_testbed.hpp"

namespace {

using namespace std::chrono_literals;
using namespace YQ::Ember2;
using namespace platform::testing;
namespace we = platform::win_error;

// The simulated device, the backend's interface rule and the expected path all use this id, so it
// must stay the same in all three.
constexpr std::uint16_t kProductId = 0x2130;
// Bit 7 of an endpoint address gives the direction: 0x01 is endpoint 1 OUT, 0x81 endpoint 1 IN and
// 0x82 endpoint 2 IN.
constexpr std::uint8_t kOut = 0x01, kIn = 0x81, kInterrupt = 0x82;

// One vendor-specific interface: bulk OUT and IN of 512 bytes, interrupt IN.
std::vector<std::uint8_t> bulkConfiguration() {
  // The total length 39 is 9 + 9 + 3 * 7, and the interface declares 3 endpoints; both change when
  // a descriptor is added. Packet sizes are little-endian, so 0x00, 0x02 is 512.
  return {9, 2, 39,         0, 1,    1,    0,    0x80, 50,  // configuration
          9, 4, 0,          0, 3,    0xFF, 0xBD, 0,    0,   // interface 0
          7, 5, kOut,       2, 0x00, 0x02, 0,               // bulk OUT
          7, 5, kIn,        2, 0x00, 0x02, 0,               // bulk IN
          7, 5, kInterrupt, 3, 64,   0,    1};              // interrupt IN
}

platform::UsbDeviceConfig bulkConfig() {
  platform::UsbDeviceConfig c;
  c.product_id = kProductId;
  c.bcd_device = 0x0105;
  c.manufacturer = u"Korvane";
  c.product = u"Ostra Ductor TQ7 Display";
  c.serial_number = u"BD0001";
  c.configuration = bulkConfiguration();
  return c;
}

// Values wrap at 256: with seed 1, index 255 holds 0. Different seeds keep one transfer's bytes
// distinguishable from another's.
std::vector<std::byte> bytesOf(std::size_t n, std::uint8_t seed) {
  std::vector<std::byte> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::byte>(seed + i);
  return v;
}

std::vector<std::uint8_t> plain(std::span<const std::byte> data) {
  return {reinterpret_cast<const std::uint8_t*>(data.data()),
          reinterpret_cast<const std::uint8_t*>(data.data()) + data.size()};
}

// Completions from the device's I/O thread, waited for in real time.
struct Completions {
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  std::error_code error;
  std::uint64_t bytes = 0;
  std::vector<std::uint8_t> data;

  // Each call overwrites the last result but adds to the count, so a completion that arrives twice
  // shows up. The data is copied because the tests reuse their read buffers.
  void note(std::error_code e, std::uint64_t n, std::span<const std::byte> d = {}) {
    std::lock_guard g(m);
    ++count;
    error = e;
    bytes = n;
    data = plain(d);
    cv.notify_all();
  }
  // `n` is the total since construction, not the number still to come. The thread steps off the
  // clock first, since a participant blocked here would hold virtual time still and a time-out
  // could never fall due.
  void waitFor(int n) {
    platform::OffClock off;
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return count >= n; });
  }
  int value() {
    std::lock_guard g(m);
    return count;
  }
};

class UsbBulkDeviceThroughBackendTest : public UsbBackendTest {
 protected:
  void SetUp() override {
    UsbBackendTest::SetUp();
    const auto config = bulkConfig();
    // Both objects are built from one configuration, so the descriptors given to the testbed agree
    // with the interface that `sim_` answers for.
    whole_ = std::make_shared<platform::GenericUsbDevice>(config);
    sim_ = std::make_shared<platform::SimulatedWinUsbDevice>(config, 0);
    platform::UsbfsAdapter::Interface device;
    device.device = whole_;
    device.bus = platform::BusInterface{device_side_class, u"\\\\?\\sim#bulk"};
    // 0xFF matches no interface in the configuration, whose only interface is number 0; that one
    // belongs to the `winusb` entry below.
    device.number = 0xFF;
    platform::UsbfsAdapter::Interface winusb;
    winusb.device = sim_;
    winusb.bus = platform::BusInterface{device_side_class, u"\\\\?\\sim#bulk&mi_00"};
    winusb.number = 0;
    winusb.translator = platform::make_winusb_translator();
    winusb.endpoints = {kOut, kIn, kInterrupt};
    testbed_.add(
        3, 6, descriptors_of(*whole_),
        std::make_shared<platform::UsbfsAdapter>(std::vector<platform::UsbfsAdapter::Interface>{device, winusb}),
        false);
    platform::UsbBackendOptions options;
    options.interfaces.push_back(platform::UsbInterfaceRule{kProductId, -1, platform::UsbInterfaceRole::winusb,
                                                            platform::tq7_bulk_interface_class});
    // A fatal assertion inside start() only leaves start(); the macro makes SetUp() stop as well,
    // and the test body is then skipped.
    ASSERT_NO_FATAL_FAILURE(start(options));
  }

  // Zero-length packets appear as 0. The list is not reset between steps, so expectations build on
  // all earlier writes.
  std::vector<std::size_t> receivedSizes() {
    std::vector<std::size_t> sizes;
    for (const auto& t : sim_->received(kOut)) sizes.push_back(t.size());
    return sizes;
  }

  std::shared_ptr<platform::GenericUsbDevice> whole_;
  std::shared_ptr<platform::SimulatedWinUsbDevice> sim_;
};

// The steps share one open device and one record of received transfers, so their order matters:
// inserting a write shifts the sizes and indexes checked later.
TEST_F(UsbBulkDeviceThroughBackendTest, OpensItsPathAndDrivesTheBulkPipesThroughTheBackend) {
  // Found under its interface class, and opened by that path.
  const auto paths = platform::device_bus().enumerate(platform::tq7_bulk_interface_class);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0], backend_path(kProductId, platform::tq7_bulk_interface_class, std::nullopt, 3));
  USBBulkDevice device;
  ASSERT_TRUE(device.open(USBDeviceOSHandle(paths[0])));
  EXPECT_EQ(device.info().vendorId, 0x2E5C);
  EXPECT_EQ(device.info().productId, kProductId);
  EXPECT_EQ(device.info().bcdDevice, 0x0105);
  EXPECT_EQ(device.info().product, "Ostra Ductor TQ7 Display");
  EXPECT_EQ(device.info().serialNumber, "BD0001");

  EXPECT_FALSE(device.openBulkPipe(kInterrupt));  // not a bulk pipe
  EXPECT_FALSE(device.openBulkPipe(0x84));        // no such pipe
  ASSERT_TRUE(device.openBulkPipe(kOut));
  ASSERT_TRUE(device.openBulkPipe(kIn));

  // Synchronous writes: whole 512-byte packets are followed by a zero-length one.
  const auto whole = bytesOf(1024, 1);
  // 1024 is exactly two packets, so only a zero-length one can mark the end. The 1000 bytes below
  // are 512 + 488, whose short last packet already does. The extra packet is not counted in
  // bytesWritten.
  auto written = device.writeToBulkPipe(kOut, 100ms, whole);
  EXPECT_FALSE(written.error) << written.error.message();
  EXPECT_EQ(written.bytesWritten, 1024u);
  written = device.writeToBulkPipe(kOut, 100ms, bytesOf(1000, 2));
  EXPECT_FALSE(written.error);
  EXPECT_EQ(written.bytesWritten, 1000u);
  EXPECT_EQ(receivedSizes(), (std::vector<std::size_t>{1024, 0, 1000}));
  EXPECT_EQ(sim_->received(kOut).front(), plain(whole));

  // An asynchronous write completes once, after its zero-length packet.
  Completions writes;
  // Filled inside the callback, because a look at the wire after waitFor() could not show that the
  // zero-length packet came before the completion. It is set before note(), whose lock makes it
  // visible to this thread.
  std::vector<std::size_t> wireAtCompletion;
  const auto packet = bytesOf(512, 3);
  ASSERT_TRUE(device.writeToBulkPipeAsync(kOut, 1000ms, packet, [&](std::error_code e, std::uint64_t n) {
    wireAtCompletion = receivedSizes();
    writes.note(e, n);
  }));
  writes.waitFor(1);
  EXPECT_FALSE(writes.error);
  EXPECT_EQ(writes.bytes, 512u);
  EXPECT_EQ(wireAtCompletion, (std::vector<std::size_t>{1024, 0, 1000, 512, 0}));
  // Index 3 follows the three earlier transfers of 1024, 0 and 1000 bytes.
  EXPECT_EQ(sim_->received(kOut)[3], plain(packet));

  // A synchronous read ends at the short packet.
  sim_->send(kIn, std::vector<std::uint8_t>(700, 0x5A));
  // The 700 bytes arrive as 512 + 188, so the read ends with 324 bytes of the buffer unused.
  std::vector<std::byte> buffer(1024);
  auto read = device.readFromBulkPipe(kIn, 100ms, buffer);
  ASSERT_TRUE(std::holds_alternative<std::uint64_t>(read));
  EXPECT_EQ(std::get<std::uint64_t>(read), 700u);
  // Nothing comes: the pipe's time-out, on virtual time.
  const auto start = clock_->now();
  read = device.readFromBulkPipe(kIn, 50ms, buffer);
  ASSERT_TRUE(std::holds_alternative<std::error_code>(read));
  EXPECT_EQ(std::get<std::error_code>(read), std::errc::timed_out);
  // Exact equality is possible because virtual time jumps straight to the deadline, however long
  // the test really takes.
  EXPECT_EQ(clock_->now() - start, 50ms);

  // An asynchronous read pends until the device sends.
  Completions reads;
  // Both asynchronous reads fill this buffer and report to `reads` by reference, so both objects
  // must outlive any pending read.
  std::vector<std::byte> small(64);
  ASSERT_TRUE(device.readFromBulkPipeAsync(
      kIn, 5000ms, small, [&](std::error_code e, std::span<const std::byte> d) { reads.note(e, d.size(), d); }));
  // Waiting until the device holds the transfer makes the zero count below meaningful: the read is
  // pending, not merely unsubmitted.
  ASSERT_TRUE(eventually([&] { return sim_->pending(kIn) == 1; }));
  EXPECT_EQ(reads.value(), 0);
  sim_->send(kIn, {1, 2, 3});
  reads.waitFor(1);
  EXPECT_FALSE(reads.error);
  EXPECT_EQ(reads.data, (std::vector<std::uint8_t>{1, 2, 3}));

  // Closing the pipe with a read pending ends it once, aborted, before the
  // close returns; the device's transfer is gone too.
  ASSERT_TRUE(device.readFromBulkPipeAsync(
      kIn, 5000ms, small, [&](std::error_code e, std::span<const std::byte> d) { reads.note(e, d.size(), d); }));
  // The transfer must have reached the device, or the close would have nothing there to cancel.
  ASSERT_TRUE(eventually([&] { return sim_->pending(kIn) == 1; }));
  EXPECT_TRUE(device.closeBulkPipe(kIn));
  // The count includes the first read. There is no waitFor() here, so an abort delivered after
  // closeBulkPipe() returned would fail the check.
  EXPECT_EQ(reads.value(), 2);
  EXPECT_EQ(reads.error, makeErrorCode(we::operation_aborted));
  EXPECT_TRUE(reads.data.empty());
  EXPECT_EQ(sim_->pending(kIn), 0u);
  EXPECT_FALSE(device.closeBulkPipe(kIn));

  device.close();
  EXPECT_FALSE(device.isOpen());
  // Still 2: closing the device does not report the aborted read again.
  EXPECT_EQ(reads.value(), 2);
}

}  // namespace
