// The FX2 and microcontroller device classes through the USB backend under
// umockdev: each finds its simulated device on the testbed, opens it and
// drives it through libusb, usbfs and the streaming wire.
#include <yq/ember2/FX2Device.hpp>
#include <yq/ember2/Timestamp.hpp>
#include <yq/ember2/USBDeviceFactory.hpp>
#include <yq/ember2/USBDeviceFilter.hpp>
#include <yq/ember2/YQUCDevice.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "backend_fixture.hpp"
#include "platform/performance_counter.hpp"
#include "platform/sim/fx2_device.hpp"
#include "platform/sim/usbfs_adapter.hpp"
#include "platform/sim/yquc_device.hpp"

namespace {

using namespace YQ::Ember2;
using namespace platform::testing;
using Bytes = std::vector<std::uint8_t>;

// One vendor-specific interface: interrupt IN 0x81 for messages, bulk OUT
// 0x02 for pipe writes.
Bytes streaming_configuration() {
  // The total length in bytes 2 and 3 is 32: 9 for the configuration, 9 for the interface and 7
  // for each endpoint. Packet sizes have the low byte first, so 0x40, 0x00 is 64 and 0x00, 0x02 is
  // 512.
  return {9, 2, 32, 0, 1,    1, 0,    0x80, 50, 9, 4, 0,    0, 2,    0xFF, 0,
          0, 0, 7,  5, 0x81, 3, 0x40, 0x00, 1,  7, 5, 0x02, 2, 0x00, 0x02, 0};
}

platform::UsbDeviceConfig usb_config(std::uint16_t product_id, std::u16string product) {
  // No vendor id is set here, while `find` looks for 0x2E5C, so the tests rely on that being the
  // default.
  platform::UsbDeviceConfig c;
  c.product_id = product_id;
  c.manufacturer = u"Korvane";
  c.product = std::move(product);
  c.serial_number = u"SD-0042";
  c.configuration = streaming_configuration();
  return c;
}

// What a callback was called with, from any thread, in order.
template <typename Entry>
class Record {
 public:
  void add(Entry e) {
    std::lock_guard g(m_);
    entries_.push_back(std::move(e));
  }
  // Returns a copy made under the lock, so a test can look through it while callbacks go on adding
  // entries.
  std::vector<Entry> entries() const {
    std::lock_guard g(m_);
    return entries_;
  }

 private:
  mutable std::mutex m_;
  std::vector<Entry> entries_;
};

class StreamingDevicesTest : public UsbBackendTest {
 protected:
  // `sim` on the testbed at `port`, its interface driven as `role` under the
  // class that `key` names.
  void plug(const std::shared_ptr<platform::GenericUsbDevice>& sim,
            std::shared_ptr<platform::UsbfsTranslator> translator, platform::UsbInterfaceRole role,
            const platform::Guid& interface_class, int port) {
    platform::UsbfsAdapter::Interface i;
    i.device = sim;
    i.bus = platform::BusInterface{device_side_class, u"\\\\?\\sim#device-side"};
    i.number = 0;
    i.translator = std::move(translator);
    // Must name the same two endpoints as streaming_configuration.
    i.endpoints = {0x81, 0x02};
    auto adapter = std::make_shared<platform::UsbfsAdapter>(std::vector<platform::UsbfsAdapter::Interface>{i});
    testbed_.add(port, port + 20, descriptors_of(*sim), adapter, false);
    platform::UsbBackendOptions options;
    // The descriptor's class 0xFF is vendor-specific and does not tell what the interface does, so
    // this rule gives the backend the role and the interface class.
    options.interfaces.push_back(platform::UsbInterfaceRule{0, -1, role, interface_class});
    // A fatal failure here only leaves `plug`. Callers wrap the call in the same macro so that the
    // test stops too.
    ASSERT_NO_FATAL_FAILURE(start(options));
  }

  // The handles a scan of the filter finds.
  static std::vector<USBDeviceOSHandle> find(std::int32_t device_class, const char* key) {
    // The product id is left unset, so only vendor, class and key narrow the scan; the tests check
    // that one handle comes back.
    USBDeviceFilter filter;
    filter.deviceClass = device_class;
    filter.vendorId = 0x2E5C;
    filter.interfaceKey.assign(key);
    std::vector<USBDeviceOSHandle> found;
    USBDeviceFactory factory;
    factory.setCallbacks([&](const USBDeviceOSHandle& h, const USBDeviceFilter&) { found.push_back(h); }, nullptr);
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(factory.enumerate(filter, false));
    return found;
  }
};

TEST_F(StreamingDevicesTest, FX2DeviceReadsItsFirmwareStreamsWithTimeStampsAndSends) {
  platform::Fx2DeviceConfig c;
  c.usb = usb_config(0x1700, u"Ostra Mixer");
  c.firmware.firmware = 0x37;
  c.firmware.byte6 = 0x66;
  c.firmware.byte7 = 0x77;
  c.firmware.values = {0x1234, 0xABCD, 0x0102};
  auto sim = std::make_shared<platform::SimulatedFx2Device>(c);
  ASSERT_NO_FATAL_FAILURE(
      plug(sim, platform::make_fx2_translator(), platform::UsbInterfaceRole::fx2, InterfaceClasses::yqiap, 3));
  const auto found = find(1, "yqiap-guid-magic");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path(), backend_path(0x1700, InterfaceClasses::yqiap, std::nullopt, 3));

  FX2Device device;
  ASSERT_TRUE(device.open(found[0]));
  EXPECT_EQ(device.info().productId, 0x1700);
  const FX2FirmwareInfo& info = device.firmwareInfo();
  EXPECT_EQ(info.firmware, 0x37);
  EXPECT_TRUE(info.settingAAvailable);
  EXPECT_TRUE(info.settingBAvailable);
  EXPECT_EQ(info.extra[0], 0x66);
  EXPECT_EQ(info.extra[1], 0x77);
  // The two bytes of each value differ, so a swapped byte order would show: 0x1234 would read as
  // 0x3412.
  EXPECT_EQ(info.values[0], 0x1234);
  EXPECT_EQ(info.values[1], 0xABCD);
  EXPECT_EQ(info.values[2], 0x0102);

  struct Input {
    Bytes payload;
    std::int64_t ns;
  };
  // Declared after `device` and so destroyed before it. Reading has to stop before the test ends,
  // or the callback could write to a record that is gone.
  Record<Input> inputs;
  device.setInputDataCallbackWithLength([&](const unsigned char* p, std::uint32_t n, const Timestamp& t) {
    inputs.add({Bytes(p, p + n), t.nanoseconds()});
  });
  device.setSettingA(7);
  device.setSettingB(3);
  ASSERT_TRUE(device.startReading());
  EXPECT_TRUE(sim->streaming());
  // Both settings were made before the start and reach the device as one pair, B first and A
  // second.
  EXPECT_EQ(sim->settings(), (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{3, 7}}));

  // Messages reach the callback with the time the driver took them in.
  ASSERT_TRUE(eventually([&] { return sim->pending_reads() == 1; }));
  // Moves time on while the read is already waiting, so a stamp taken when the read was issued
  // would be 1234 ms too early.
  clock_->advance(std::chrono::milliseconds(1234));
  // Taken just before the push. The exact comparison below relies on the counter standing still
  // between the two.
  const std::int64_t stamp = platform::query_performance_counter();
  // The leading 4 is not part of the payload: the callback gets the three bytes after it. It is no
  // length either, as the two-byte message below starts with 4 as well.
  sim->push_message({4, 0x10, 0x20, 0x30});
  ASSERT_TRUE(eventually([&] { return inputs.entries().size() == 1; }));
  EXPECT_EQ(inputs.entries()[0].payload, (Bytes{0x10, 0x20, 0x30}));
  EXPECT_EQ(inputs.entries()[0].ns, Timestamp::fromPerformanceCounter(static_cast<std::uint64_t>(stamp)).nanoseconds());
  clock_->advance(std::chrono::milliseconds(5));
  const std::int64_t later = platform::query_performance_counter();
  sim->push_message({4, 0x40});
  ASSERT_TRUE(eventually([&] { return inputs.entries().size() == 2; }));
  EXPECT_EQ(inputs.entries()[1].payload, (Bytes{0x40}));
  EXPECT_EQ(inputs.entries()[1].ns, Timestamp::fromPerformanceCounter(static_cast<std::uint64_t>(later)).nanoseconds());

  EXPECT_TRUE(device.sendChannelValue(2, -3.7f));
  // The fraction is cut off towards zero: -3.7 becomes -3, where rounding would give -4.
  EXPECT_EQ(sim->channel_values(), (std::vector<std::pair<std::uint8_t, std::int32_t>>{{2, -3}}));
  const Bytes control{0xA1, 0xB2, 0xC3};
  EXPECT_TRUE(device.sendControlData(control.data(), static_cast<std::uint32_t>(control.size())));
  EXPECT_EQ(sim->control_data(), std::vector<Bytes>{control});
  device.stopReading();
  device.close();
}

TEST_F(StreamingDevicesTest, YQUCDeviceReportsItsInterfaceVersionHandsFramesToCallbacksAndWritesItsPipe) {
  platform::YqucDeviceConfig c;
  c.usb = usb_config(0x1800, u"Ostra Panel");
  auto sim = std::make_shared<platform::SimulatedYqucDevice>(c);
  ASSERT_NO_FATAL_FAILURE(plug(sim, platform::make_microcontroller_translator(),
                               platform::UsbInterfaceRole::microcontroller, InterfaceClasses::yqbd, 4));
  const auto found = find(3, "yqbd-guid-magic");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(queryDriverInterfaceVersion(found[0].path()), platform::UsbBackend::interface_version);

  YQUCDevice device;
  ASSERT_TRUE(device.open(found[0]));
  EXPECT_EQ(device.driverInterfaceVersion(), 3u);
  EXPECT_TRUE(device.isMessageTypeSupported(0x10));

  // `sequence` has a real value only for frames from the general callback. The 0xBD callback sees
  // no header, so its entries carry 0.
  struct Frame {
    std::uint8_t type;
    std::uint32_t sequence;
    Bytes payload;
  };
  Record<Frame> frames;
  device.setGeneralCallback([&](const std::uint8_t* h) {
    const std::uint32_t n = h[10] | (h[11] << 8);
    // The sequence number is in bytes 0 to 3, low byte first, so 2, 0, 0, 0 reads as 2.
    frames.add({h[8], static_cast<std::uint32_t>(h[0] | (h[1] << 8) | (h[2] << 16) | (h[3] << 24)),
                Bytes(h + 12, h + 12 + n)});
  });
  // Comes after setGeneralCallback because this call starts streaming, and the 0x21 and 0x22
  // frames need their receiver in place.
  ASSERT_TRUE(device.setCallback(YQUCDevice::kTypeBDCallback, [&](const std::uint8_t* p, std::uint32_t n) {
    frames.add({0xBD, 0, Bytes(p, p + n)});
  }));
  ASSERT_TRUE(eventually([&] { return sim->pending_reads() == 1; }));
  sim->push_message(0xBD, {1, 2, 3});
  sim->push_message(0x21, {});
  // 100 bytes do not fit in one 64-byte packet of the IN endpoint, so this message also checks
  // that a longer one arrives whole.
  sim->push_message(0x22, Bytes(100, 0x5E));
  ASSERT_TRUE(eventually([&] { return frames.entries().size() == 3; }));
  const auto got = frames.entries();
  EXPECT_EQ(got[0].type, 0xBD);
  EXPECT_EQ(got[0].payload, (Bytes{1, 2, 3}));
  EXPECT_EQ(got[1].type, 0x21);
  // The first frame with a visible number already has 2, because the 0xBD message before it was
  // counted as well.
  EXPECT_EQ(got[1].sequence, 2u);
  EXPECT_TRUE(got[1].payload.empty());
  EXPECT_EQ(got[2].type, 0x22);
  EXPECT_EQ(got[2].sequence, 3u);
  EXPECT_EQ(got[2].payload, Bytes(100, 0x5E));

  // Longer than one 512-byte bulk packet, by 188 bytes, and still expected as a single write at
  // the device.
  Bytes data(700);
  // Neighbouring bytes differ, so shifted data would show. Values wrap at 256: byte 52 is 260 -
  // 256 = 4.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 5);
  EXPECT_TRUE(device.writePipe(2, data.data(), static_cast<std::uint32_t>(data.size())));
  EXPECT_FALSE(device.writePipe(1, data.data(), 1));
  // Still one entry, so the refused write to pipe 1 sent nothing.
  EXPECT_EQ(sim->pipe_writes(), std::vector<Bytes>{data});

  // Clearing the callbacks stops the input thread, and streaming with it.
  device.clearCallbacks();
  // Polled rather than checked at once, as the stop has to travel through the backend to the
  // simulated device.
  EXPECT_TRUE(eventually([&] { return !sim->streaming(); }));
  device.close();
}

}  // namespace
