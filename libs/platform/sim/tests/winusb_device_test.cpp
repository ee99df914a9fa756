// The simulated WinUSB device through the platform's WinUSB calls: what it
// refuses, how IN transfers end, time-outs on the clock, aborts, and the
// bus's cancel and fault injection reaching pipe transfers.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/sim/winusb_device.hpp"
#include "platform/testing/bus.hpp"
#include "platform/winusb.hpp"

using namespace std::chrono_literals;
using bus_test::BusScope;
namespace we = platform::win_error;

namespace {

// One interface: bulk OUT 0x01, bulk IN 0x81 (512-byte packets), interrupt
// IN 0x82; a second alternate setting without endpoints.
std::vector<std::uint8_t> configuration() {
  std::vector<std::uint8_t> c = {9, 2, 0,    0, 1,    1,    0, 0x80, 50,  //
                                 9, 4, 0,    0, 3,    0xFF, 0, 0,    0,   //
                                 7, 5, 0x01, 2, 0x00, 0x02, 0,            //
                                 7, 5, 0x81, 2, 0x00, 0x02, 0,            //
                                 7, 5, 0x82, 3, 0x40, 0x00, 1,            //
                                 9, 4, 0,    1, 0,    0xFF, 0, 0,    0};
  // Index 2 starts as 0 and takes the array's length here: 9 + 9 + 7 + 7 + 7 + 9 = 48. Index 3
  // stays 0, so the bytes may grow to 255 before one byte no longer holds the total.
  c[2] = static_cast<std::uint8_t>(c.size());
  return c;
}

// Each test starts with a fresh device plugged in, opened and initialized. The test keeps its own
// share of the device so that it can play the far end (send, hold_out) and look at what arrived.
// Members are destroyed in reverse order, so winusb and handle go before the device and the bus
// scope they were opened under.
struct WinUsbDeviceTest : ::testing::Test {
  BusScope scope;
  std::u16string path = bus_test::test_path(u"wu1", 0x2130);
  std::shared_ptr<platform::SimulatedWinUsbDevice> device;
  platform::DeviceHandle handle;
  platform::WinUsbInterface winusb;

  void SetUp() override {
    platform::UsbDeviceConfig c;
    c.product_id = 0x2130;
    c.manufacturer = u"Korvane";
    c.configuration = configuration();
    device = std::make_shared<platform::SimulatedWinUsbDevice>(c);
    // The device has to be on the bus before open_device can find it by its path. An ASSERT
    // failing here in SetUp also keeps the test body from running.
    ASSERT_EQ(platform::device_bus().plug(platform::usb_device_interface_class, path, device), we::success);
    handle = platform::open_device(path);
    platform::WinError e = 0;
    winusb = platform::winusb_initialize(handle, &e);
    ASSERT_EQ(e, we::success);
  }
};

TEST_F(WinUsbDeviceTest, SettingsAndPipesComeFromTheConfiguration) {
  platform::UsbInterfaceDescriptor d;
  ASSERT_EQ(platform::winusb_query_interface_settings(winusb, 0, d), we::success);
  EXPECT_EQ(d.num_endpoints, 3);
  ASSERT_EQ(platform::winusb_query_interface_settings(winusb, 1, d), we::success);
  EXPECT_EQ(d.alternate_setting, 1);
  // Settings are asked for by index, 0 and 1 here; the first index past the end gives
  // no_more_items, which is how a caller knows to stop.
  EXPECT_EQ(platform::winusb_query_interface_settings(winusb, 2, d), we::no_more_items);

  platform::PipeInformation p;
  // Pipe indexes count from 0 in the order of the endpoint descriptors, so index 2 is the third
  // one, 0x82. Its size bytes 0x40, 0x00 are low byte first: 64.
  ASSERT_EQ(platform::winusb_query_pipe(winusb, 0, 2, p), we::success);
  EXPECT_EQ(p.pipe_id, 0x82);
  EXPECT_EQ(p.pipe_type, platform::UsbPipeType::interrupt);
  EXPECT_EQ(p.maximum_packet_size, 64);
  EXPECT_EQ(platform::winusb_query_pipe(winusb, 0, 3, p), we::no_more_items);
  // The second setting has no endpoints, so even index 0 is already past its end.
  EXPECT_EQ(platform::winusb_query_pipe(winusb, 1, 0, p), we::no_more_items);
}

TEST_F(WinUsbDeviceTest, RefusesUnknownPipesWrongDirectionsAndTheDriversRequests) {
  std::uint8_t buffer[8];
  std::uint32_t n = 0;
  // The top bit of a pipe id gives the direction: 0x01 is OUT and cannot be read, 0x81 is IN and
  // cannot be written. 0x85 and 0x05 are not in the configuration at all. All four give the same
  // error.
  EXPECT_EQ(platform::winusb_read_pipe(winusb, 0x01, buffer, &n), we::invalid_parameter);
  EXPECT_EQ(platform::winusb_write_pipe(winusb, 0x81, buffer, &n), we::invalid_parameter);
  EXPECT_EQ(platform::winusb_read_pipe(winusb, 0x85, buffer, &n), we::invalid_parameter);
  EXPECT_EQ(platform::winusb_set_pipe_timeout(winusb, 0x05, 100), we::invalid_parameter);
  EXPECT_EQ(handle.io_control(platform::driver_ioctl::get_descriptor, buffer, 8, buffer, 8, &n), we::invalid_function);

  // A device behind the maker's driver does not speak WinUSB.
  const auto other = bus_test::test_path(u"plain", 0x2100);
  platform::UsbDeviceConfig c;
  c.product_id = 0x2100;
  platform::device_bus().plug(platform::usb_device_interface_class, other,
                              std::make_shared<platform::GenericUsbDevice>(c));
  auto otherHandle = platform::open_device(other);
  platform::WinError e = 0;
  // Both signs of failure are checked: the returned interface tests false and the error says why.
  EXPECT_FALSE(platform::winusb_initialize(otherHandle, &e));
  EXPECT_EQ(e, we::invalid_function);
}

TEST_F(WinUsbDeviceTest, InTransfersEndAtAShortPacketOrAFullBufferAndTimeOutOnTheClock) {
  platform::Event event(platform::Event::Reset::manual);
  platform::WinUsbOverlapped ov(&event);
  // Larger than the 612 bytes sent below, so the buffer never fills and only the short packet can
  // end the transfer.
  std::vector<std::uint8_t> buffer(2000);
  std::uint32_t n = 0;
  ASSERT_EQ(platform::winusb_read_pipe(winusb, 0x81, buffer, &n, &ov), we::io_pending);
  device->send(0x81, std::vector<std::uint8_t>(512, 1));  // a whole packet: not the end
  EXPECT_FALSE(ov.completed());
  device->send(0x81, std::vector<std::uint8_t>(100, 2));  // a short one ends it
  ASSERT_TRUE(ov.completed());
  EXPECT_EQ(platform::winusb_overlapped_result(winusb, ov, &n, false), we::success);
  EXPECT_EQ(n, 612u);
  // The two packets were filled with 1 and 2, so these neighbouring bytes show that the second was
  // placed straight after the first 512 bytes.
  EXPECT_EQ(buffer[511], 1);
  EXPECT_EQ(buffer[512], 2);

  // Time-out 0 waits for ever; 50 ms fails with 121 after 50 ms.
  ASSERT_EQ(platform::winusb_set_pipe_timeout(winusb, 0x81, 50), we::success);
  const auto t0 = scope.clock->now();
  // No overlapped is passed, so the call itself waits, and nothing is sent to end it. The elapsed
  // time is compared for equality, which needs a clock that moves by the time-out and not by the
  // real running time of the test.
  EXPECT_EQ(platform::winusb_read_pipe(winusb, 0x81, buffer, &n), we::sem_timeout);
  EXPECT_EQ(scope.clock->now() - t0, 50ms);
  EXPECT_EQ(device->timeout_history(0x81), (std::vector<std::uint32_t>{50}));
}

TEST_F(WinUsbDeviceTest, OutTransfersAreRecordedAndAbortEndsPendingOnesWith995) {
  std::uint32_t n = 0;
  const std::uint8_t data[3] = {1, 2, 3};
  ASSERT_EQ(platform::winusb_write_pipe(winusb, 0x01, data, &n), we::success);
  EXPECT_EQ(n, 3u);
  // An empty write is a transfer of its own: it shows up below as an empty entry after {1, 2, 3}.
  ASSERT_EQ(platform::winusb_write_pipe(winusb, 0x01, {}, &n), we::success);
  EXPECT_EQ(device->received(0x01), (std::vector<std::vector<std::uint8_t>>{{1, 2, 3}, {}}));

  // While the pipe is held, a write stays pending instead of completing at once, which gives the
  // abort something to end.
  device->hold_out(0x01, true);
  platform::Event event(platform::Event::Reset::manual);
  platform::WinUsbOverlapped ov(&event);
  ASSERT_EQ(platform::winusb_write_pipe(winusb, 0x01, data, &n, &ov), we::io_pending);
  EXPECT_EQ(device->pending(0x01), 1u);
  ASSERT_EQ(platform::winusb_abort_pipe(winusb, 0x01), we::success);
  EXPECT_TRUE(event.is_set());
  EXPECT_EQ(platform::winusb_overlapped_result(winusb, ov, &n, false), we::operation_aborted);
  // Still the two earlier transfers: the aborted write was not recorded.
  EXPECT_EQ(device->received(0x01).size(), 2u);

  // Cancelling a pending read through the handle leaves nothing behind.
  platform::WinUsbOverlapped read(&event);
  std::uint8_t buffer[8];
  ASSERT_EQ(platform::winusb_read_pipe(winusb, 0x81, buffer, &n, &read), we::io_pending);
  EXPECT_EQ(platform::winusb_cancel(winusb, read), we::success);
  EXPECT_EQ(device->pending(0x81), 0u);
}

TEST_F(WinUsbDeviceTest, TheBusFaultsReachPipeTransfers) {
  platform::device_bus().inject_fault(path,
                                      platform::IoFault::failing(we::gen_failure, platform::winusb_ioctl::read_pipe));
  std::uint8_t buffer[8];
  std::uint32_t n = 0;
  // Nothing has been sent to the pipe, so the result comes from the injected fault and not from
  // data.
  EXPECT_EQ(platform::winusb_read_pipe(winusb, 0x81, buffer, &n), we::gen_failure);

  platform::device_bus().inject_fault(path, platform::IoFault::delayed(30ms, platform::winusb_ioctl::read_pipe));
  // Sent before any read is pending, so the device has to keep it. With the data already there,
  // the 30 ms measured below can only come from the delay fault. Two bytes are a short packet and
  // end the read in the 8-byte buffer.
  device->send(0x81, {5, 6});
  const auto t0 = scope.clock->now();
  ASSERT_EQ(platform::winusb_read_pipe(winusb, 0x81, buffer, &n), we::success);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(buffer[1], 6);
  EXPECT_EQ(scope.clock->now() - t0, 30ms);
}

}  // namespace
