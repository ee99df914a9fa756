// The HID device class through the USB backend under umockdev: found by the
// factory, opened, its identity read, input reports through its input
// thread, output reports written and features set and read, all from a
// strict simulated HID interface behind libusb and usbfs.
#include <yq/ember2/DeviceClass.hpp>
#include <yq/ember2/HIDDevice.hpp>
#include <yq/ember2/USBDeviceFactory.hpp>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "backend_fixture.hpp"
#include "platform/sim/hid_device.hpp"
#include "platform/sim/usb_device.hpp"
#include "platform/sim/usbfs_adapter.hpp"

namespace {

using namespace YQ::Ember2;
using namespace platform::testing;
using Bytes = std::vector<std::uint8_t>;

// Input report 1 of 64 bytes, output report 5 of 65 bytes, feature 7 of 4
// bytes.
Bytes reportDescriptor() {
  return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x85, 0x01, 0x95, 63,   0x81,
          0x02, 0x85, 0x05, 0x95, 64,   0x91, 0x02, 0x85, 0x07, 0x95, 3,    0xB1, 0x02, 0xC0};
}

// Interface 0 vendor-specific, interface 1 HID with interrupt IN 0x81 and
// OUT 0x02.
Bytes configuration(std::size_t reportDescriptorSize) {
  Bytes c{9,    2,    0, 0,    2, 1,    0,
          0x80, 50,   9, 4,    0, 0,    0,
          0xFF, 0,    0, 0,    9, 4,    1,
          0,    2,    3, 0,    0, 0,    9,
          0x21, 0x11, 1, 0,    1, 0x22, static_cast<std::uint8_t>(reportDescriptorSize),
          0,    7,    5, 0x81, 3, 64,   0,
          1,    7,    5, 0x02, 3, 64,   0,
          1};
  c[2] = static_cast<std::uint8_t>(c.size());
  return c;
}

class HidDeviceOverBackendTest : public UsbBackendTest {};

TEST_F(HidDeviceOverBackendTest, FoundOpenedAndDrivenThroughTheBackend) {
  platform::HidDeviceConfig h;
  h.product_id = 0x1340;
  h.version_number = 0x0213;
  h.manufacturer = u"Korvane";
  h.product = u"Ostra Pad";
  h.serial_number = u"P0001";
  h.report_descriptor = reportDescriptor();
  auto sim = std::make_shared<platform::SimulatedHidDevice>(h);
  platform::UsbDeviceConfig u;
  u.product_id = 0x1340;
  u.bcd_device = 0x0213;
  u.manufacturer = h.manufacturer;
  u.product = h.product;
  u.serial_number = h.serial_number;
  u.configuration = configuration(h.report_descriptor.size());
  auto usb = std::make_shared<platform::GenericUsbDevice>(u);
  platform::UsbfsAdapter::Interface device;
  device.device = usb;
  device.bus = platform::BusInterface{device_side_class, u"\\\\?\\sim#device-side"};
  platform::UsbfsAdapter::Interface hid;
  hid.device = sim;
  hid.bus = platform::BusInterface{device_side_class, u"\\\\?\\sim#hid-side"};
  hid.number = 1;
  hid.translator = platform::make_hid_translator();
  hid.endpoints = {0x81, 0x02};
  testbed_.add(5, 6, descriptors_of(*usb),
               std::make_shared<platform::UsbfsAdapter>(std::vector<platform::UsbfsAdapter::Interface>{device, hid}),
               false);
  start();

  // The factory finds the HID interface by its class and ids.
  USBDeviceFactory factory;
  std::vector<USBDeviceOSHandle> found;
  factory.setCallbacks([&](const USBDeviceOSHandle& handle, const USBDeviceFilter&) { found.push_back(handle); }, {});
  USBDeviceFilter filter;
  filter.deviceClass = DeviceClass::HID;
  filter.vendorId = 0x2E5C;
  filter.productId = 0x1340;
  ASSERT_TRUE(filter.interfaceKey.assign("hid-guid-magic"));
  ASSERT_TRUE(factory.enumerate(filter, false));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NE(found[0].path().find(u"&mi_01#lx&1&5#"), std::u16string::npos);

  HIDDevice hidDevice;
  ASSERT_TRUE(hidDevice.open(found[0]));
  EXPECT_EQ(hidDevice.info().vendorId, 0x2E5C);
  EXPECT_EQ(hidDevice.info().productId, 0x1340);
  EXPECT_EQ(hidDevice.info().bcdDevice, 0x0213);
  EXPECT_EQ(hidDevice.info().manufacturer, "Korvane");
  EXPECT_EQ(hidDevice.info().product, "Ostra Pad");
  EXPECT_EQ(hidDevice.info().serialNumber, "P0001");

  // Input reports pushed by the device reach the callback of the input thread, in order.
  std::mutex m;
  std::vector<Bytes> received;
  hidDevice.setInputReportCallback([&](const HIDReport& r, const Timestamp&) {
    std::lock_guard g(m);
    received.push_back(r.bytes());
  });
  hidDevice.startReading();
  const auto inputReport = [](std::uint8_t first) {
    Bytes r(64);
    r[0] = 1;
    for (std::size_t i = 1; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(first + i);
    return r;
  };
  sim->push_input_report(inputReport(0x10));
  sim->push_input_report(inputReport(0x20));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard g(m);
    return received.size() == 2;
  }));
  {
    std::lock_guard g(m);
    EXPECT_EQ(received[0], inputReport(0x10));
    EXPECT_EQ(received[1], inputReport(0x20));
  }

  // An output report goes out padded to the output report length.
  ASSERT_TRUE(hidDevice.writeOutputReport(HIDReport(5, Bytes{1, 2, 3})));
  ASSERT_EQ(sim->output_reports().size(), 1u);
  Bytes expected(65, 0);
  expected[0] = 5;
  expected[1] = 1;
  expected[2] = 2;
  expected[3] = 3;
  EXPECT_EQ(sim->output_reports()[0], expected);

  // A feature set and read back; an input report on request.
  HIDReport set(7, Bytes{0xA, 0xB, 0xC});
  ASSERT_TRUE(hidDevice.setFeature(set));
  HIDReport feature(3, 7);
  ASSERT_TRUE(hidDevice.getFeature(feature));
  EXPECT_EQ(feature.bytes(), (Bytes{7, 0xA, 0xB, 0xC}));
  HIDReport unknown(3, 9);
  EXPECT_FALSE(hidDevice.getFeature(unknown));
  sim->set_input_report(inputReport(0x30));
  HIDReport in(63, 1);
  ASSERT_TRUE(hidDevice.getInputReport(in));
  EXPECT_EQ(in.bytes(), inputReport(0x30));

  hidDevice.stopReading();
  hidDevice.close();
  EXPECT_TRUE(eventually([&] { return sim->pending_reads() == 0; }));  // the backend stopped reading
}

}  // namespace
