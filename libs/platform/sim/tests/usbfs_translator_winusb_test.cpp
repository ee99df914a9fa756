// The usbfs side of a simulated WinUSB device: bulk and interrupt URBs as
// the kernel takes or refuses them, ended by the device's pipes.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "platform/sim/usb_device.hpp"
#include "platform/sim/usbfs_adapter.hpp"
#include "platform/sim/winusb_device.hpp"
#include "platform/testing/bus.hpp"

namespace {

using platform::UsbfsAdapter;
constexpr std::uint8_t bulk = UsbfsAdapter::urb_type_bulk, interrupt = UsbfsAdapter::urb_type_interrupt;

// Bulk OUT 0x01 and IN 0x81 (512), interrupt IN 0x82 (64); alternate
// setting 1 has bulk IN 0x84.
std::vector<std::uint8_t> configuration() {
  // The total length 55 is 9 for the configuration, 9 + 3 * 7 for setting 0 and 9 + 7 for setting
  // 1. Adding or removing an endpoint means changing it and the endpoint count in that interface's
  // fifth byte.
  return {9, 2, 55,   0, 1,    1,    0, 0x80, 50,  //
          9, 4, 0,    0, 3,    0xFF, 0, 0,    0,   //
          7, 5, 0x01, 2, 0x00, 0x02, 0,            //
          7, 5, 0x81, 2, 0x00, 0x02, 0,            //
          7, 5, 0x82, 3, 0x40, 0x00, 1,            //
          9, 4, 0,    1, 1,    0xFF, 0, 0,    0,   //
          7, 5, 0x84, 2, 0x00, 0x02, 0};
}

// The adapter is built directly on two devices made from one configuration: a generic one for the
// device as a whole and a WinUSB one for interface 0. Tests submit URBs to the adapter, play the
// device's side through device, and reap the results.
struct WinUsbTranslatorTest : ::testing::Test {
  bus_test::BusScope scope;
  std::shared_ptr<platform::SimulatedWinUsbDevice> device;
  std::unique_ptr<UsbfsAdapter> adapter;
  std::uint64_t next_id = 1;

  void SetUp() override {
    platform::UsbDeviceConfig c;
    c.product_id = 0x2130;
    c.configuration = configuration();
    device = std::make_shared<platform::SimulatedWinUsbDevice>(c, 0);
    UsbfsAdapter::Interface whole;
    whole.device = std::make_shared<platform::GenericUsbDevice>(c);
    whole.number = 0xFF;
    UsbfsAdapter::Interface winusb;
    winusb.device = device;
    winusb.number = 0;
    winusb.translator = platform::make_winusb_translator();
    // 0x84 is listed although only alternate setting 1 describes it. Nothing here selects that
    // setting, which the refusal test relies on.
    winusb.endpoints = {0x01, 0x81, 0x82, 0x84};
    adapter = std::make_unique<UsbfsAdapter>(std::vector<UsbfsAdapter::Interface>{whole, winusb});
  }

  struct Reaped {
    std::uint64_t id = 0;
    int status = 1;  // 1: nothing to reap
    int actual_length = 0;
  };
  Reaped reap() {
    Reaped r;
    // Copying into a plain struct lets tests look at the status without testing an optional first.
    // The URB statuses expected here are 0 or a negative errno, so 1 cannot be mistaken for one.
    if (auto d = adapter->reap()) r = Reaped{d->id, d->status, d->actual_length};
    return r;
  }

  // Submits a URB; its id, or the refusal.
  int submit(std::uint8_t type, std::uint8_t endpoint, std::vector<std::uint8_t> buffer, std::uint64_t* id = nullptr) {
    // A number is used up even when the submit is refused, so no two URBs of a test share an id.
    const std::uint64_t i = next_id++;
    if (id) *id = i;
    return adapter->submit(i, type, endpoint, buffer);
  }
};

TEST_F(WinUsbTranslatorTest, OutUrbsAreWritesOfThePipeZeroLengthOnesIncluded) {
  ASSERT_EQ(submit(bulk, 0x01, {1, 2, 3}), 0);
  // The empty write must arrive as a transfer of its own; the device's record below ends with an
  // empty vector for it.
  ASSERT_EQ(submit(bulk, 0x01, {}), 0);
  Reaped done = reap();
  ASSERT_NE(done.status, 1);
  EXPECT_EQ(done.status, 0);
  EXPECT_EQ(done.actual_length, 3);
  done = reap();
  ASSERT_NE(done.status, 1);
  EXPECT_EQ(done.actual_length, 0);
  EXPECT_EQ(device->received(0x01), (std::vector<std::vector<std::uint8_t>>{{1, 2, 3}, {}}));
}

TEST_F(WinUsbTranslatorTest, InUrbsPendUntilTheDeviceEndsThemAndAreOverrunAsOnTheWire) {
  struct Case {
    const char* name;
    std::size_t urb;
    std::size_t sent;
    int status;
    int actual;
    std::size_t unread;
  };
  // Packets are 512 bytes. A 600-byte URB has 88 left after the first: of 550 bytes the last 38
  // fit, but of 700 the remaining 188 do not, so the URB fails with 600 bytes taken and the other
  // 100 are lost. A 512-byte URB is full exactly at a packet's end, so there the 188 bytes stay
  // unread for the next URB.
  const Case cases[] = {
      {"short packet", 512, 100, 0, 100, 0},
      {"full URB", 1024, 1024, 0, 1024, 0},
      {"full URB, more to come", 512, 700, 0, 512, 188},
      {"fits a packet's tail", 600, 550, 0, 550, 0},
      {"a packet overruns the URB", 600, 700, -EOVERFLOW, 600, 0},
      {"a whole packet overruns the URB", 600, 1024, -EOVERFLOW, 600, 0},
  };
  for (const auto& c : cases) {
    std::uint64_t id = 0;
    ASSERT_EQ(submit(bulk, 0x81, std::vector<std::uint8_t>(c.urb), &id), 0) << c.name;
    // The read is submitted before the device has sent anything, so it must still be pending here.
    EXPECT_FALSE(adapter->reapable()) << c.name;
    device->send(0x81, std::vector<std::uint8_t>(c.sent, 0x5A));
    const Reaped done = reap();
    ASSERT_NE(done.status, 1) << c.name;
    EXPECT_EQ(done.id, id) << c.name;
    EXPECT_EQ(done.status, c.status) << c.name;
    EXPECT_EQ(done.actual_length, c.actual) << c.name;
    EXPECT_EQ(device->unread(0x81), c.unread) << c.name;
    // Empty the pipe for the next case.
    while (device->unread(0x81) != 0) {
      ASSERT_EQ(submit(bulk, 0x81, std::vector<std::uint8_t>(512)), 0);
      ASSERT_EQ(reap().status, 0);
    }
  }
}

TEST_F(WinUsbTranslatorTest, UrbsTheKernelRefusesOrConverts) {
  // An interrupt URB on a bulk endpoint; an endpoint of another setting.
  EXPECT_EQ(submit(interrupt, 0x81, std::vector<std::uint8_t>(64)), -EINVAL);
  // 0x84 exists in the configuration but not in the current setting, while 0x85 exists nowhere;
  // both give the same error.
  EXPECT_EQ(submit(bulk, 0x84, std::vector<std::uint8_t>(64)), -ENOENT);
  EXPECT_EQ(submit(bulk, 0x85, std::vector<std::uint8_t>(64)), -ENOENT);
  // Refused URBs are not counted as submitted.
  EXPECT_EQ(adapter->urbs_submitted(), 0u);
  // A bulk URB on an interrupt endpoint is carried as an interrupt one.
  ASSERT_EQ(submit(bulk, 0x82, std::vector<std::uint8_t>(64)), 0);
  ASSERT_EQ(submit(interrupt, 0x82, std::vector<std::uint8_t>(64)), 0);
  // Two reads are waiting, and each short packet ends one of them. The different lengths show that
  // they end in the order they were submitted.
  device->send(0x82, std::vector<std::uint8_t>(10, 1));
  device->send(0x82, std::vector<std::uint8_t>(20, 2));
  Reaped done = reap();
  ASSERT_NE(done.status, 1);
  EXPECT_EQ(done.actual_length, 10);
  done = reap();
  ASSERT_NE(done.status, 1);
  EXPECT_EQ(done.actual_length, 20);
}

TEST_F(WinUsbTranslatorTest, DiscardAndRemovalEndPendingUrbs) {
  std::uint64_t read = 0;
  ASSERT_EQ(submit(bulk, 0x81, std::vector<std::uint8_t>(512), &read), 0);
  EXPECT_EQ(device->pending(0x81), 1u);
  ASSERT_EQ(adapter->discard(read), 0);
  Reaped done = reap();
  ASSERT_NE(done.status, 1);
  EXPECT_EQ(done.status, -ENOENT);
  // The discard must also withdraw the read from the device's pipe, or later data would go to a
  // URB that has already ended.
  EXPECT_EQ(device->pending(0x81), 0u);

  // An OUT URB otherwise completes at once, as the first test shows. Holding the pipe keeps this
  // write pending, so the removal meets one URB in each direction.
  device->hold_out(0x01, true);
  ASSERT_EQ(submit(bulk, 0x01, {1, 2}), 0);
  ASSERT_EQ(submit(bulk, 0x81, std::vector<std::uint8_t>(512)), 0);
  adapter->gone();
  for (int i = 0; i < 2; ++i) {
    done = reap();
    ASSERT_NE(done.status, 1);
    EXPECT_EQ(done.status, -ENODEV);
  }
  // The held write ended with the removal and never reached the device.
  EXPECT_TRUE(device->received(0x01).empty());
}

}  // namespace
