// The HID device on a simulated HID interface: opening (identity,
// preparsed data), output reports padded to the output report length,
// reports on request, the input thread (order, time stamps, no callback,
// stop with a read pending, an interface without input reports), writes
// pending at close or removal, and a stress of start, stop, close and
// removal while the device sends.
#include <yq/ember2/HIDDevice.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "HIDDeviceOSImpl.hpp"
#include "platform/sim/hid_device.hpp"
#include "platform/sim/keyboard.hpp"
#include "support/streaming_test_support.hpp"
#include "support/usb_test_support.hpp"
#include "yq/thread_utils.hpp"

using namespace YQ::Ember2;
using usb_test::BusScope;
using Bytes = std::vector<std::uint8_t>;
namespace we = platform::win_error;

namespace {

// Input report 1 of 64 bytes, output report 5 of 65 bytes, feature 7 of 4
// bytes.
Bytes padDescriptor() {
  return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x85, 0x01, 0x95, 63,   0x81,
          0x02, 0x85, 0x05, 0x95, 64,   0x91, 0x02, 0x85, 0x07, 0x95, 3,    0xB1, 0x02, 0xC0};
}
// Output report 5 of 65 bytes and nothing else.
Bytes outputOnlyDescriptor() {
  return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x85, 0x05, 0x95, 64, 0x91, 0x02, 0xC0};
}

// Exposes the platform part to the tests.
class TestHIDDevice : public HIDDevice {
 public:
  using HIDDevice::hidImpl;
};

struct Received {
  Bytes bytes;
  std::int64_t ns;
};

struct HIDDeviceTest : ::testing::Test {
  BusScope scope;
  std::u16string path = u"\\\\?\\hid#vid_2e5c&pid_1340&mi_00#7&2a&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  std::shared_ptr<platform::SimulatedHidDevice> sim;
  TestHIDDevice device;
  usb_test::CallRecord<Received> received;

  void plugDevice(Bytes descriptor = padDescriptor()) {
    platform::HidDeviceConfig c;
    c.product_id = 0x1340;
    c.version_number = 0x0213;
    c.manufacturer = u"Korvane";
    c.product = u"Ostra Pad";
    c.serial_number = u"P0001";
    c.report_descriptor = std::move(descriptor);
    sim = usb_test::plug(platform::hid_interface_class, path, std::make_shared<platform::SimulatedHidDevice>(c));
  }
  void SetUp() override { plugDevice(); }
  bool open() { return device.open(USBDeviceOSHandle(path)); }
  void record() {
    device.setInputReportCallback([this](const HIDReport& r, const Timestamp& t) {
      received.add({r.bytes(), t.nanoseconds()});
    });
  }
  Bytes inputReport(std::uint8_t first) {
    Bytes r(64);
    r[0] = 1;
    for (std::size_t i = 1; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(first + i);
    return r;
  }
};

TEST_F(HIDDeviceTest, OpensWithTheHidIdentityAndTheOutputReportLength) {
  EXPECT_EQ(device.deviceClass(), DeviceClass::HID);
  ASSERT_TRUE(open());
  EXPECT_EQ(device.info().productId, 0x1340);
  EXPECT_EQ(device.info().bcdDevice, 0x0213);
  EXPECT_EQ(device.info().product, "Ostra Pad");
  EXPECT_EQ(device.info().serialNumber, "P0001");
  EXPECT_EQ(device.hidImpl().outputReportLength(), 65u);
  std::uint32_t version = 0;
  EXPECT_FALSE(device.readDriverVersion(version));
  device.close();
  EXPECT_FALSE(device.hidImpl().preparsedData());
}

TEST_F(HIDDeviceTest, AFailingPreparsedDataReadFailsOpen) {
  platform::device_bus().inject_fault(
      path, platform::IoFault::failing(we::gen_failure, platform::hid_ioctl::get_collection_descriptor));
  EXPECT_FALSE(open());
  EXPECT_FALSE(device.isOpen());
  EXPECT_EQ(platform::device_bus().open_handles(path), 0u);
  ASSERT_TRUE(open());  // the fault was for one request
}

TEST_F(HIDDeviceTest, OutputReportsShorterThanTheOutputLengthArePadded) {
  ASSERT_TRUE(open());
  struct Case {
    std::size_t size;
    std::size_t written;
  } cases[] = {{9, 65}, {65, 65}, {70, 70}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Bytes bytes(c.size);
    bytes[0] = 5;
    for (std::size_t i = 1; i < c.size; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(device.writeOutputReport(HIDReport(std::move(bytes))));
    const Bytes sent = sim->output_reports().back();
    ASSERT_EQ(sent.size(), c.written);
    for (std::size_t i = 1; i < c.written; ++i) EXPECT_EQ(sent[i], i < c.size ? i : 0) << i;
  }
}

TEST_F(HIDDeviceTest, ReportsOnRequest) {
  HIDReport feature(3, 7);
  EXPECT_FALSE(device.getFeature(feature));  // closed
  ASSERT_TRUE(open());
  sim->set_input_report(inputReport(0x10));
  HIDReport in(63, 1);
  ASSERT_TRUE(device.getInputReport(in));
  EXPECT_EQ(in.bytes(), inputReport(0x10));

  HIDReport set(7, Bytes{0xA, 0xB, 0xC});
  ASSERT_TRUE(device.setFeature(set));
  ASSERT_TRUE(device.getFeature(feature));
  EXPECT_EQ(feature.bytes(), (Bytes{7, 0xA, 0xB, 0xC}));
  HIDReport unknown(3, 9);
  EXPECT_FALSE(device.getFeature(unknown));
  device.close();
  EXPECT_FALSE(device.writeOutputReport(HIDReport(64, 5)));
}

TEST_F(HIDDeviceTest, InputReportsReachTheCallbackInOrderWithTheirIdAndTime) {
  ASSERT_TRUE(open());
  record();
  device.startReading();
  std::vector<std::int64_t> pushedAt;
  for (int i = 0; i < 50; ++i) {
    pushedAt.push_back(Timestamp::now().nanoseconds());
    sim->push_input_report(inputReport(static_cast<std::uint8_t>(i)));
    if (i % 10 == 0) platform::clock()->sleep_for(std::chrono::milliseconds(3));
  }
  const auto got = received.waitFor(50);
  const std::int64_t end = Timestamp::now().nanoseconds();
  device.stopReading();
  ASSERT_EQ(got.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(got[i].bytes, inputReport(static_cast<std::uint8_t>(i))) << i;  // 64 bytes, id first
    EXPECT_GE(got[i].ns, pushedAt[i]);
    EXPECT_LE(got[i].ns, end);
  }
}

TEST_F(HIDDeviceTest, TheInputThreadIsNamedAfterTheProduct) {
  ASSERT_TRUE(open());
  usb_test::CallRecord<std::string> names;
  device.setInputReportCallback([&](const HIDReport&, const Timestamp&) { names.add(yq::get_current_thread_name()); });
  device.startReading();
  sim->push_input_report(inputReport(1));
  EXPECT_EQ(names.waitFor(1).at(0), "YQ::Ember (Ostra Pad)");
  device.stopReading();
}

TEST_F(HIDDeviceTest, WithoutCallbackReportsAreReadAndDropped) {
  ASSERT_TRUE(open());
  device.startReading();
  for (int i = 0; i < 3; ++i) sim->push_input_report(inputReport(static_cast<std::uint8_t>(i)));
  usb_test::waitUntil([&] { return sim->queued_input_reports() == 0 && sim->pending_reads() == 1; });
  device.stopReading();
  record();
  device.startReading();
  sim->push_input_report(inputReport(0x40));
  EXPECT_EQ(received.waitFor(1).at(0).bytes, inputReport(0x40));
  device.stopReading();
  EXPECT_EQ(received.entries().size(), 1u);
}

TEST_F(HIDDeviceTest, StopReadingCancelsAPendingRead) {
  ASSERT_TRUE(open());
  record();
  device.startReading();
  usb_test::waitUntil([&] { return sim->pending_reads() == 1; });
  device.stopReading();
  EXPECT_EQ(sim->pending_reads(), 0u);
  EXPECT_FALSE(device.hidImpl().readerThread().joinable());
  EXPECT_FALSE(device.hidImpl().stopEvent().is_set());
  EXPECT_FALSE(device.hidImpl().stopFlag().load());
  // A report sent afterwards waits for the next reader.
  sim->push_input_report(inputReport(1));
  EXPECT_EQ(sim->queued_input_reports(), 1u);
  EXPECT_TRUE(received.entries().empty());
}

TEST_F(HIDDeviceTest, AnInterfaceWithoutInputReportsEndsTheThreadAtOnce) {
  platform::device_bus().unplug_all();
  plugDevice(outputOnlyDescriptor());
  ASSERT_TRUE(open());
  device.startReading();
  device.stopReading();
  device.startReading();  // a thread that ended by itself does not stand in the way
  device.stopReading();
  for (auto code : sim->requests()) EXPECT_NE(code, platform::hid_ioctl::read_report);
}

// A callback that closes its own device, or drops the last reference to it:
// the thread is never joined from itself; it ends when the callback returns,
// and no report reaches a callback afterwards.
TEST_F(HIDDeviceTest, ACallbackMayCloseOrReleaseItsOwnDevice) {
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "released" : "closed");
    auto holder = std::make_shared<HIDDevice>();
    ASSERT_TRUE(holder->open(USBDeviceOSHandle(path)));
    const std::weak_ptr<HIDDevice> watch = holder;
    std::atomic<int> calls{0};
    holder->setInputReportCallback([&](const HIDReport&, const Timestamp&) {
      ++calls;
      if (release)
        holder.reset();
      else
        holder->close();
    });
    sim->push_input_report(inputReport(1));
    sim->push_input_report(inputReport(2));
    holder->startReading();
    usb_test::waitUntil([&] { return calls.load() == 1 && !usb_test::threadNamed("YQ::Ember (Ostr"); });
    EXPECT_EQ(watch.expired(), release);
    EXPECT_EQ(sim->pending_reads(), 0u);
    EXPECT_EQ(sim->queued_input_reports(), 1u);
    sim->push_input_report(inputReport(3));
    EXPECT_EQ(calls.load(), 1);
    if (!release) {
      // The device closed from its callback opens and reads again.
      ASSERT_TRUE(holder->open(USBDeviceOSHandle(path)));
      holder->setInputReportCallback([&](const HIDReport&, const Timestamp&) { ++calls; });
      holder->startReading();
      usb_test::waitUntil([&] { return calls.load() == 3; });
      holder->stopReading();
    }
    holder.reset();
  }
}

TEST_F(HIDDeviceTest, AWritePendingAtCloseOrRemovalReturnsFalse) {
  for (bool removal : {false, true}) {
    SCOPED_TRACE(removal ? "removal" : "close");
    ASSERT_TRUE(open());
    sim->hold_output_reports(true);
    std::atomic<int> result{-1};
    std::thread writer([&] { result = device.writeOutputReport(HIDReport(64, 5)) ? 1 : 0; });
    usb_test::waitUntil([&] { return sim->pending_writes() == 1; });
    if (removal)
      platform::device_bus().unplug(path);
    else
      device.close();
    writer.join();
    EXPECT_EQ(result.load(), 0);
    device.close();
    if (removal) plugDevice();
  }
}

TEST_F(HIDDeviceTest, UnknownReadErrorsPauseInsteadOfSpinning) {
  platform::device_bus().unplug_all();
  platform::HidDeviceConfig c;
  c.report_descriptor = padDescriptor();
  auto failing = usb_test::plug(
      platform::hid_interface_class, path,
      std::make_shared<usb_test::FailingReads<platform::SimulatedHidDevice>>(platform::hid_ioctl::read_report, c));
  ASSERT_TRUE(open());
  record();
  const auto elapsed = usb_test::timeOfFourReads(failing->reads, [&] { device.startReading(); });
  device.stopReading();
  EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
}

TEST_F(HIDDeviceTest, StressStartStopCloseAndRemovalWhileTheDeviceSends) {
  ASSERT_TRUE(open());
  std::atomic<bool> reading{false};
  std::atomic<int> late{0};
  std::atomic<int> calls{0};
  device.setInputReportCallback([&](const HIDReport& r, const Timestamp&) {
    if (!reading.load()) ++late;
    if (r.size() != 64 || r.reportId() != 1) ++late;
    ++calls;
  });
  std::atomic<bool> done{false};
  std::thread sender([&] {
    std::uint8_t i = 0;
    while (!done.load()) {
      try {
        sim->push_input_report(inputReport(i++));
      } catch (...) {
      }
      if (sim->queued_input_reports() > 200) platform::clock()->sleep_for(std::chrono::milliseconds(1));
    }
  });
  usb_test::StartStopRounds{[&] { device.startReading(); },
                            [&](int round) { return sim->pending_reads() > 0 || calls.load() > round; },
                            [&] { device.stopReading(); },
                            [&] {
                              device.close();  // stops the thread with its read pending
                              ASSERT_TRUE(open());
                            },
                            [&] { return calls.load() > 0; }}
      .run(reading);
  // Removal with a read pending: the thread waits until it is stopped.
  reading = true;
  device.startReading();
  usb_test::waitUntil([&] { return sim->pending_reads() > 0; });
  platform::device_bus().unplug(path);
  device.stopReading();
  reading = false;
  done = true;
  sender.join();
  device.close();
  EXPECT_EQ(late.load(), 0);
  EXPECT_GT(calls.load(), 0);
}

TEST(HIDDeviceKeyboardTest, TheKeyboardsHidInterfaceAnswersTheHidDevice) {
  BusScope scope;
  platform::KeyboardConfig config;
  config.size = platform::KeyboardSize::keys61;
  auto keyboard = std::make_shared<platform::SimulatedKeyboard>(config, 4096);  // never downloaded to
  ASSERT_EQ(keyboard->plug(), we::success);
  const auto path = keyboard->interface_path(DeviceClass::HID);
  ASSERT_TRUE(path);
  HIDDevice device;
  ASSERT_TRUE(device.open(USBDeviceOSHandle(*path)));
  EXPECT_EQ(device.info().productId, 0x2110);
  usb_test::CallRecord<Bytes> got;
  device.setInputReportCallback([&](const HIDReport& r, const Timestamp&) { got.add(r.bytes()); });
  device.startReading();
  keyboard->hid()->push_input_report({1, 0x3C, 0x7F});
  EXPECT_EQ(got.waitFor(1).at(0), (Bytes{1, 0x3C, 0x7F, 0, 0, 0}));
  device.stopReading();
  HIDReport leds(1, 0x82);  // one byte only: padded to the 62-byte output report
  ASSERT_TRUE(device.writeOutputReport(leds));
  ASSERT_EQ(keyboard->hid()->output_reports().size(), 1u);
  EXPECT_EQ(keyboard->hid()->output_reports()[0].size(), 62u);
  device.close();
  keyboard->unplug();
}

}  // namespace
