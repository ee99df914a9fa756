// The USB backend's HID interfaces through libusb and usbfs under umockdev:
// the HID class driver's requests answered by a strict simulated HID
// interface behind the wire (GET_REPORT, SET_REPORT, the interrupt
// endpoints, the report descriptor and the string descriptors).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <mutex>

#include "backend_fixture.hpp"
#include "platform/event.hpp"
#include "platform/hid_requests.hpp"
#include "platform/sim/hid_device.hpp"
#include "platform/sim/usb_device.hpp"
#include "platform/sim/usbfs_adapter.hpp"

namespace platform {
namespace {

using namespace platform::testing;
using Bytes = std::vector<std::uint8_t>;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Input reports 1 (8 bytes with the id) and 2 (4 bytes), output report 5
// (65 bytes), feature 7 (4 bytes).
Bytes descriptor_with_ids() {
  // The count items (0x95) leave out the id byte: 7 eight-bit fields make input report 1 eight
  // bytes long on the wire, and 64 make output report 5 65 bytes. Each 0x85 item opens a new id.
  // The whole descriptor is 34 bytes, a length the tests compare with what the backend asks for.
  return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x85, 0x01, 0x95, 7,    0x81, 0x02, 0x85, 0x02,
          0x95, 3,    0x81, 0x02, 0x85, 0x05, 0x95, 64,   0x91, 0x02, 0x85, 0x07, 0x95, 3,    0xB1, 0x02, 0xC0};
}
// No report ids: input 6 bytes, output 8 bytes, feature 2 bytes (each one
// more with the driver's id 0).
Bytes descriptor_without_ids() {
  // Without an 0x85 item there are no ids on the wire, and the driver puts a zero in front: 6
  // input bytes become 7 in a read buffer, 8 output bytes 9 and 2 feature bytes 3.
  return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x95, 6,
          0x81, 0x02, 0x95, 8,    0x91, 0x02, 0x95, 2,    0xB1, 0x02, 0xC0};
}

// The configuration: interface 0 vendor-specific (the device's own), then
// interface 1, HID, with its HID descriptor, interrupt IN 0x81 and, when
// asked, interrupt OUT 0x02.
Bytes hid_configuration(std::size_t report_descriptor_size, bool out_endpoint) {
  // Every descriptor begins with its own length, which is how a reader walks from one to the next.
  // The endpoint count of interface 1 has to agree with the endpoints that follow, and the two
  // length bytes in the HID descriptor tell the backend how much report descriptor to read.
  Bytes c{9,
          2,
          0,
          0,
          2,
          1,
          0,
          0x80,
          50,  // configuration
          9,
          4,
          0,
          0,
          0,
          0xFF,
          0,
          0,
          0,  // interface 0
          9,
          4,
          1,
          0,
          static_cast<std::uint8_t>(out_endpoint ? 2 : 1),
          3,
          0,
          0,
          0,  // interface 1: HID
          9,
          0x21,
          0x11,
          0x01,
          0,
          1,
          0x22,
          static_cast<std::uint8_t>(report_descriptor_size),
          static_cast<std::uint8_t>(report_descriptor_size >> 8),  // HID descriptor
          7,
          5,
          0x81,
          3,
          64,
          0,
          1};                                                      // interrupt IN
  // Added at the end so that it still belongs to interface 1. The total length is 9 + 9 + 9 + 9 +
  // 7 = 43 bytes, or 50 with this endpoint, so filling in the low byte of the total is enough.
  if (out_endpoint) c.insert(c.end(), {7, 5, 0x02, 3, 64, 0, 1});  // interrupt OUT
  c[2] = static_cast<std::uint8_t>(c.size());
  return c;
}

// The HID translator, recording the wire requests it is handed.
class RecordingTranslator : public UsbfsTranslator {
 public:
  // One request as it came over the wire. For a control request setup is filled and endpoint stays
  // 0; for an interrupt transfer it is the other way round. data_out is a copy, because the span
  // handed in need not outlive the call.
  struct Wire {
    bool control = false;
    UsbSetup setup;             // control
    std::uint8_t endpoint = 0;  // interrupt
    Bytes data_out;
  };
  std::optional<UsbfsCall> control(const UsbfsInterface& interface, const UsbSetup& setup,
                                   std::span<const std::uint8_t> data_out) override {
    // Recorded before the inner translator sees it, so requests it refuses are in the list too.
    record({true, setup, 0, {data_out.begin(), data_out.end()}});
    return inner_->control(interface, setup, data_out);
  }
  UsbfsCall transfer(const UsbfsInterface& interface, std::uint8_t type, std::uint8_t endpoint,
                     std::span<const std::uint8_t> data_out, std::size_t in_length) override {
    record({false, {}, endpoint, {data_out.begin(), data_out.end()}});
    return inner_->transfer(interface, type, endpoint, data_out, in_length);
  }
  std::vector<Wire> seen() const {
    // Returns a copy under the lock, as URBs may be recorded on another thread while a test looks.
    std::lock_guard g(m_);
    return seen_;
  }
  // The control requests seen with this bRequest.
  std::vector<Wire> requests(std::uint8_t request) const {
    std::vector<Wire> out;
    for (const auto& w : seen())
      if (w.control && w.setup.request == request) out.push_back(w);
    return out;
  }

 private:
  void record(Wire w) {
    std::lock_guard g(m_);
    seen_.push_back(std::move(w));
  }
  const std::shared_ptr<UsbfsTranslator> inner_ = make_hid_translator();
  mutable std::mutex m_;
  std::vector<Wire> seen_;
};

// A simulated HID interface that can fail its report descriptor, or hold
// its reads and then stall them.
class FlakyHidDevice : public SimulatedHidDevice {
 public:
  using SimulatedHidDevice::SimulatedHidDevice;
  std::atomic<bool> fail_descriptor{false};
  std::atomic<bool> hold_reads{false};
  void io_control(IoRequest& request) override {
    // The two faults are looked at before the base class, which never learns of a request that is
    // failed or held here. pending_reads() therefore does not count held reads; tests wait on
    // held() for them.
    if (request.code() == hid_ioctl::get_collection_descriptor && fail_descriptor)
      return request.fail(win_error::gen_failure);
    if (request.code() == hid_ioctl::read_report && hold_reads) {
      std::lock_guard g(m_);
      held_.push_back(request.defer());
      return;
    }
    SimulatedHidDevice::io_control(request);
  }
  std::size_t held() const {
    std::lock_guard g(m_);
    return held_.size();
  }
  // The held reads fail: a stall on the wire.
  void stall_held() {
    // The list is emptied under the lock but the requests fail outside it, since a completion can
    // bring the next read into io_control, which needs m_.
    std::vector<PendingIo> held;
    {
      std::lock_guard g(m_);
      held.swap(held_);
    }
    for (auto& r : held) r.fail(win_error::gen_failure);
  }

 private:
  mutable std::mutex m_;
  std::vector<PendingIo> held_;
};

// The path of interface 1 of a device at `port`: \\?\hid#vid_2e5c&pid_1340&mi_01#lx&1&<port>#{class}.
std::u16string hid_path(int port) {
  // Product id and interface number repeat what plug gives the device and hid_configuration the
  // interface. A change in one place has to be made in the others, or the tests wait for a path
  // that never appears.
  DeviceInterfacePath p;
  p.bus = u"hid";
  p.vendor_id = 0x2E5C;
  p.product_id = 0x1340;
  p.interface_number = 1;
  const std::string instance = "lx&1&" + std::to_string(port);
  p.instance = std::u16string(instance.begin(), instance.end());
  p.interface_class = hid_interface_class;
  return make_device_interface_path(p);
}

// What a test needs to watch one device from both ends: sim and usb are the simulated interfaces 1
// and 0, wire records the requests handed to interface 1, added is what the testbed needs to
// remove the device, and path is the name it is expected under on the bus.
struct PluggedHid {
  std::shared_ptr<FlakyHidDevice> sim;
  std::shared_ptr<GenericUsbDevice> usb;
  std::shared_ptr<RecordingTranslator> wire;
  UsbfsTestbed::Device added;
  std::u16string path;
};

class UsbBackendHidTest : public UsbBackendTest {
 protected:
  // A HID device at `port` (address port + 1) with the given report
  // descriptor; strings as given (empty: the device has none).
  PluggedHid plug(int port, Bytes report_descriptor, bool out_endpoint = true, std::u16string serial = u"HID-0042") {
    PluggedHid p;
    HidDeviceConfig h;
    h.product_id = 0x1340;
    h.version_number = 0x0213;
    h.manufacturer = u"Korvane";
    h.product = u"Ostra Pad";
    h.serial_number = serial;
    h.report_descriptor = report_descriptor;
    p.sim = std::make_shared<FlakyHidDevice>(h);
    UsbDeviceConfig u;
    u.product_id = 0x1340;
    u.bcd_device = 0x0213;
    u.manufacturer = h.manufacturer;
    u.product = h.product;
    u.serial_number = serial;
    u.configuration = hid_configuration(report_descriptor.size(), out_endpoint);
    p.usb = std::make_shared<GenericUsbDevice>(u);
    p.wire = std::make_shared<RecordingTranslator>();
    UsbfsAdapter::Interface device;
    device.device = p.usb;
    device.bus = BusInterface{device_side_class, u"\\\\?\\sim#device-side"};
    device.number = 0;
    UsbfsAdapter::Interface hid;
    hid.device = p.sim;
    hid.bus = BusInterface{device_side_class, u"\\\\?\\sim#hid-side"};
    hid.number = 1;
    hid.translator = p.wire;
    hid.endpoints = {0x81};
    if (out_endpoint) hid.endpoints.push_back(0x02);
    auto adapter = std::make_shared<UsbfsAdapter>(std::vector<UsbfsAdapter::Interface>{device, hid});
    p.added = testbed_.add(port, port + 1, descriptors_of(*p.usb), adapter, backend_ != nullptr);
    p.path = hid_path(port);
    return p;
  }

  DeviceHandle open(const PluggedHid& p) {
    // The backend plugs the path from another thread, so its presence is waited for first. A
    // function that returns a handle cannot use ASSERT; it records the failure and callers check
    // the handle before they go on.
    EXPECT_TRUE(eventually([&] { return device_bus().present(p.path); }));
    WinError e = win_error::gen_failure;
    DeviceHandle h = open_device(p.path, &e);
    EXPECT_TRUE(h) << e;
    return h;
  }

  // Waits until the backend reads the interrupt IN endpoint with nothing
  // left in the device.
  static bool reading(const PluggedHid& p) {
    // Pushed reports are known to have left the device once its queue is empty and a new read is
    // pending. Tests call this after a push to be sure the report is waiting in the driver, where
    // the next read finds it at once.
    return eventually([&] { return p.sim->pending_reads() == 1 && p.sim->queued_input_reports() == 0; });
  }
};

Bytes report(std::uint8_t id, std::size_t length, std::uint8_t first) {
  // The first data byte is first + 1: report(1, 8, 0x10) gives 01 11 12 13 14 15 16 17. length
  // includes the id and must be at least 1.
  Bytes r(length);
  r[0] = id;
  for (std::size_t i = 1; i < length; ++i) r[i] = static_cast<std::uint8_t>(first + i);
  return r;
}

Bytes utf16(std::u16string_view s, bool terminated) {
  Bytes b;
  for (char16_t c : s) b.insert(b.end(), {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c >> 8)});
  if (terminated) b.insert(b.end(), {0, 0});
  return b;
}

// --- The HID descriptor -------------------------------------------------------

TEST(HidReportDescriptorLength, FoundInTheHidDescriptorByWalkingLengthsWithinItsEntries) {
  struct Case {
    const char* name;
    Bytes extra;
    std::optional<std::uint16_t> expected;
  };
  // In the second case the walk skips 5 bytes, enters the 12-byte HID descriptor, passes the 0x23
  // entry and reads 0x40 0x01 as 0x0140. In the third the HID descriptor says 9 bytes, so the
  // entry behind them does not count although two are announced. With three announced and one
  // held, that one is still found.
  const std::vector<Case> cases{
      {"one entry", {9, 0x21, 0x11, 0x01, 0, 1, 0x22, 0x22, 0x00}, 0x22},
      {"after another descriptor, second entry",
       {5, 0x24, 0, 1, 0x10, 12, 0x21, 0x11, 0x01, 0, 2, 0x23, 0x10, 0, 0x22, 0x40, 0x01},
       0x0140},
      {"an entry past the HID descriptor's length",
       {9, 0x21, 0x11, 0x01, 0, 2, 0x23, 0x10, 0, 0x22, 0x40, 0x01},
       std::nullopt},
      {"more entries counted than it holds", {9, 0x21, 0x11, 0x01, 0, 3, 0x22, 0x22, 0x00}, 0x22},
      {"no report descriptor entry", {9, 0x21, 0x11, 0x01, 0, 1, 0x23, 0x22, 0x00}, std::nullopt},
      {"eight bytes are too few", {8, 0x21, 0x11, 0x01, 0, 1, 0x22, 0x22}, std::nullopt},
      {"length past the end", {9, 0x21, 0x11, 0x01, 0, 1, 0x22, 0x22}, std::nullopt},
      {"zero length ends the walk", {0, 0x21, 9, 0x21, 0x11, 0x01, 0, 1, 0x22, 0x22, 0x00}, std::nullopt},
      {"none", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(hid_report_descriptor_length(c.extra), c.expected) << c.name;
}

// --- The HID wire of the simulation ---------------------------------------------

// What the usbfs side makes of each HID URB: the simulated interface's
// requests, and refusals as usbfs and a strict device give them.
TEST(HidTranslator, CarriesTheHidRequestsAndRefusesWhatTheWireCannotCarry) {
  HidDeviceConfig h;
  h.product_id = 0x1340;
  h.report_descriptor = descriptor_with_ids();
  auto sim = std::make_shared<SimulatedHidDevice>(h);
  sim->set_feature_report({7, 1, 2, 3});
  UsbfsAdapter::Interface device;
  device.device = std::make_shared<GenericUsbDevice>(UsbDeviceConfig{});
  device.bus = BusInterface{device_side_class, u"\\\\?\\sim#device-side"};
  UsbfsAdapter::Interface hid;
  hid.device = sim;
  hid.bus = BusInterface{device_side_class, u"\\\\?\\sim#hid-side"};
  hid.number = 1;
  hid.translator = make_hid_translator();
  hid.endpoints = {0x81, 0x02};
  UsbfsAdapter adapter({device, hid});

  struct Case {
    const char* name;
    std::uint8_t type;
    std::uint8_t endpoint;
    Bytes buffer;  // control: setup, then data
    int submitted;
    int status;
    Bytes in;  // IN data that came back
  };
  // Builds a control URB's buffer: eight setup bytes with 16-bit values low byte first, the index
  // fixed at interface 1, then the data. For device-to-host requests (bit 0x80) the data is length
  // zeros, the room the answer is written to.
  const auto setup = [](std::uint8_t bm, std::uint8_t request, std::uint16_t value, std::uint16_t length,
                        Bytes data = {}) {
    Bytes b{bm, request, static_cast<std::uint8_t>(value),  static_cast<std::uint8_t>(value >> 8),
            1,  0,       static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)};
    if (bm & 0x80) data.assign(length, 0);
    b.insert(b.end(), data.begin(), data.end());
    return b;
  };
  constexpr std::uint8_t control = UsbfsAdapter::urb_type_control;
  // The high byte of wValue is the report type (1 input, 2 output, 3 feature) and the low byte the
  // id, so 0x0307 is feature 7. A wrong URB type is refused at submit with -EINVAL; a request the
  // device refuses is accepted and comes back as -EPIPE, a stall.
  const std::vector<Case> cases{
      {"GET_REPORT feature", control, 0, setup(0xA1, 0x01, 0x0307, 4), 0, 0, {7, 1, 2, 3}},
      {"GET_REPORT cut to wLength", control, 0, setup(0xA1, 0x01, 0x0307, 2), 0, 0, {7, 1}},
      {"GET_REPORT of an undeclared id", control, 0, setup(0xA1, 0x01, 0x0309, 4), 0, -EPIPE, {}},
      {"GET_REPORT of an output report", control, 0, setup(0xA1, 0x01, 0x0205, 65), 0, -EPIPE, {}},
      {"GET_REPORT host to device", control, 0, setup(0x21, 0x01, 0x0307, 0), 0, -EPIPE, {}},
      {"SET_REPORT feature", control, 0, setup(0x21, 0x09, 0x0307, 4, {7, 4, 5, 6}), 0, 0, {}},
      {"SET_REPORT input", control, 0, setup(0x21, 0x09, 0x0101, 8, Bytes(8, 1)), 0, -EPIPE, {}},
      {"SET_IDLE", control, 0, setup(0x21, 0x0A, 0, 0), 0, 0, {}},
      {"GET_IDLE", control, 0, setup(0xA1, 0x02, 0, 1), 0, -EPIPE, {}},
      {"SET_PROTOCOL", control, 0, setup(0x21, 0x0B, 0, 0), 0, -EPIPE, {}},
      {"report descriptor", control, 0, setup(0x81, 0x06, 0x2200, 5), 0, 0, {0x06, 0x00, 0xFF, 0x09, 0x01}},
      {"HID descriptor", control, 0, setup(0x81, 0x06, 0x2100, 9), 0, -EPIPE, {}},
      {"bulk URB on the interrupt endpoint", UsbfsAdapter::urb_type_bulk, 0x81, Bytes(64), -EINVAL, 0, {}},
      {"interrupt OUT of an undeclared id", UsbfsAdapter::urb_type_interrupt, 0x02, report(4, 65, 0), 0, -EPIPE, {}},
      {"interrupt OUT", UsbfsAdapter::urb_type_interrupt, 0x02, report(5, 65, 0), 0, 0, {}},
  };
  std::uint64_t id = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(adapter.submit(id, c.type, c.endpoint, c.buffer), c.submitted);
    // A refused submit leaves nothing to reap, and its id is free for the next case.
    if (c.submitted != 0) continue;
    const auto done = adapter.reap();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->id, id);
    EXPECT_EQ(done->status, c.status);
    if (!c.in.empty()) {
      ASSERT_EQ(done->actual_length, static_cast<int>(c.in.size()));
      // The buffer of a control URB still begins with the eight setup bytes; actual_length counts
      // only the data behind them.
      EXPECT_EQ(Bytes(done->buffer.begin() + 8, done->buffer.begin() + 8 + done->actual_length), c.in);
    }
    ++id;
  }
  EXPECT_THAT(sim->features_set(), ElementsAre(Bytes{7, 4, 5, 6}));
  EXPECT_THAT(sim->output_reports(), ElementsAre(report(5, 65, 0)));
}

// --- Identity, strings and the report descriptor --------------------------

TEST_F(UsbBackendHidTest, IdentityStringsAndReportDescriptorComeFromTheDevice) {
  start();
  const auto p = plug(3, descriptor_with_ids());
  // The second device has an empty serial number and its own port, so both are on the bus at once.
  // It is used further down to ask for a string the device lacks.
  const auto lacking = plug(4, descriptor_without_ids(), true, u"");
  ASSERT_TRUE(eventually([&] { return device_bus().present(p.path) && device_bus().present(lacking.path); }));
  ASSERT_THAT(device_bus().enumerate(hid_interface_class), ::testing::UnorderedElementsAre(p.path, lacking.path));
  DeviceHandle h = open(p);
  ASSERT_TRUE(h);

  Bytes out(HidCollectionInformation::size);
  ASSERT_EQ(io(h, hid_ioctl::get_collection_information, {}, out), win_error::success);
  const auto info = HidCollectionInformation::decode(out);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->descriptor_size, descriptor_with_ids().size());
  EXPECT_EQ(info->vendor_id, 0x2E5C);
  EXPECT_EQ(info->product_id, 0x1340);
  EXPECT_EQ(info->version_number, 0x0213);
  EXPECT_FALSE(info->polled);
  out.assign(HidCollectionInformation::size - 1, 0);
  EXPECT_EQ(io(h, hid_ioctl::get_collection_information, {}, out), win_error::insufficient_buffer);

  // The report descriptor, read from the device with its HID descriptor's length.
  out.assign(256, 0);
  ASSERT_EQ(io(h, hid_ioctl::get_collection_descriptor, {}, out), win_error::success);
  EXPECT_EQ(out, descriptor_with_ids());
  out.assign(descriptor_with_ids().size() - 1, 0);
  EXPECT_EQ(io(h, hid_ioctl::get_collection_descriptor, {}, out), win_error::insufficient_buffer);
  // The descriptor was asked for twice above, once with a buffer that was too small, yet the wire
  // shows a single GET_DESCRIPTOR: the handle's requests are answered from the copy read at the
  // open. wValue 0x2200 is the report descriptor type with index 0.
  const auto asked = p.wire->requests(6);
  ASSERT_EQ(asked.size(), 1u);  // once, at the open
  EXPECT_EQ(asked[0].setup.request_type, 0x81);
  EXPECT_EQ(asked[0].setup.value, 0x2200);
  EXPECT_EQ(asked[0].setup.index, 1);
  EXPECT_EQ(asked[0].setup.length, descriptor_with_ids().size());

  // Strings: UTF-16 units, the terminating zero when there is room for it;
  // whole or not at all.
  struct StringCase {
    std::uint32_t code;
    std::u16string text;
  };
  for (const auto& c : {StringCase{hid_ioctl::get_manufacturer_string, u"Korvane"},
                        StringCase{hid_ioctl::get_product_string, u"Ostra Pad"},
                        StringCase{hid_ioctl::get_serial_number_string, u"HID-0042"}}) {
    SCOPED_TRACE(c.code);
    // For "Korvane", 7 units or 14 bytes: a 252-byte buffer gets 16 bytes with the zero, 15 bytes
    // get the 14 without it, and 13 are refused. The 0xEE filling shows up in the comparison if a
    // byte is counted but not written.
    out.assign(252, 0xEE);
    ASSERT_EQ(io(h, c.code, {}, out), win_error::success);
    EXPECT_EQ(out, utf16(c.text, true));
    out.assign(2 * c.text.size() + 1, 0xEE);  // no room for the zero
    ASSERT_EQ(io(h, c.code, {}, out), win_error::success);
    EXPECT_EQ(out, utf16(c.text, false));
    out.assign(2 * c.text.size() - 1, 0xEE);
    EXPECT_EQ(io(h, c.code, {}, out), win_error::insufficient_buffer);
  }

  // A device without a serial number.
  DeviceHandle h2 = open(lacking);
  ASSERT_TRUE(h2);
  out.assign(252, 0);
  // An absent string is invalid_parameter, not an empty answer, and another string of the same
  // device still works.
  EXPECT_EQ(io(h2, hid_ioctl::get_serial_number_string, {}, out), win_error::invalid_parameter);
  out.assign(252, 0);
  ASSERT_EQ(io(h2, hid_ioctl::get_product_string, {}, out), win_error::success);
  EXPECT_EQ(out, utf16(u"Ostra Pad", true));

  // Codes the HID class driver does not know, as the simulation answers them.
  for (const std::uint32_t code : {driver_ioctl::get_descriptor, driver_ioctl::vendor_request,
                                   driver_ioctl::driver_version, std::uint32_t{0x000B0FFF}}) {
    out.assign(64, 0);
    EXPECT_EQ(io(h, code, {}, out), win_error::invalid_function) << code;
  }
}

TEST_F(UsbBackendHidTest, UnreadableReportDescriptorFailsTheOpen) {
  start();
  const auto p = plug(3, descriptor_with_ids());
  ASSERT_TRUE(eventually([&] { return device_bus().present(p.path); }));
  // Set after the device is on the bus and before the open, since the report descriptor is read at
  // the open. The error of that read is what open_device reports, no handle stays counted, and the
  // same device opens once the descriptor can be read again.
  p.sim->fail_descriptor = true;
  WinError e = win_error::success;
  EXPECT_FALSE(open_device(p.path, &e));
  EXPECT_EQ(e, win_error::gen_failure);
  EXPECT_EQ(device_bus().open_handles(p.path), 0u);
  p.sim->fail_descriptor = false;
  DeviceHandle h = open_device(p.path, &e);
  EXPECT_TRUE(h) << e;
}

// --- Reports on request and written ------------------------------------------

TEST_F(UsbBackendHidTest, ReportsOnRequestAndWrittenWithAndWithoutReportIds) {
  struct Case {
    const char* name;
    Bytes descriptor;
    bool out_endpoint;
    std::uint8_t input_id, feature_id, output_id, unknown_id;
    std::size_t input_length, feature_length, output_length;
  };
  // The three lengths are those of the caller's buffers, with the driver's id byte: the descriptor
  // without ids has 6, 2 and 8 bytes, here 7, 3 and 9. Unknown ids are 3, which the first
  // descriptor does not declare, and 1, as only 0 is valid without ids.
  const std::vector<Case> cases{
      {"ids, interrupt OUT", descriptor_with_ids(), true, 1, 7, 5, 3, 8, 4, 65},
      {"ids, SET_REPORT", descriptor_with_ids(), false, 1, 7, 5, 3, 8, 4, 65},
      {"no ids, interrupt OUT", descriptor_without_ids(), true, 0, 0, 0, 1, 7, 3, 9},
      {"no ids, SET_REPORT", descriptor_without_ids(), false, 0, 0, 0, 1, 7, 3, 9},
  };
  start();
  int port = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool ids = c.input_id != 0;
    // A new port for each case gives a new device and recorder, so the counts of wire requests
    // below start from nothing.
    const auto p = plug(port++, c.descriptor, c.out_endpoint);
    DeviceHandle h = open(p);
    ASSERT_TRUE(h);

    // An input report on request: GET_REPORT type 1, the id byte on the wire only with ids.
    p.sim->set_input_report(report(c.input_id, c.input_length, 0x30));
    const Bytes id{c.input_id};
    Bytes out(c.input_length + 3, 0xEE);
    ASSERT_EQ(io(h, hid_ioctl::get_input_report, id, out), win_error::success);
    EXPECT_EQ(out, report(c.input_id, c.input_length, 0x30));
    auto get = p.wire->requests(0x01);
    ASSERT_EQ(get.size(), 1u);
    EXPECT_EQ(get[0].setup.request_type, 0xA1);
    EXPECT_EQ(get[0].setup.value, 0x0100 | c.input_id);
    EXPECT_EQ(get[0].setup.index, 1);
    // With ids the device is asked for 8 bytes; without them for 6, as the seventh is the zero the
    // driver adds itself.
    EXPECT_EQ(get[0].setup.length, c.input_length - (ids ? 0 : 1));

    // A feature: zeros until set, then what the host set, exact bytes.
    const Bytes feature_id{c.feature_id};
    out.assign(c.feature_length, 0xEE);
    ASSERT_EQ(io(h, hid_ioctl::get_feature, feature_id, out), win_error::success);
    Bytes zeros(c.feature_length, 0);
    zeros[0] = c.feature_id;
    EXPECT_EQ(out, zeros);
    const Bytes feature = report(c.feature_id, c.feature_length, 0x70);
    out.clear();
    ASSERT_EQ(io(h, hid_ioctl::set_feature, feature, out), win_error::success);
    EXPECT_THAT(p.sim->features_set(), ElementsAre(feature));
    out.assign(c.feature_length, 0);
    ASSERT_EQ(io(h, hid_ioctl::get_feature, feature_id, out), win_error::success);
    EXPECT_EQ(out, feature);
    const auto set = p.wire->requests(0x09);
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].setup.request_type, 0x21);
    EXPECT_EQ(set[0].setup.value, 0x0300 | c.feature_id);
    // Without ids the leading zero stays in the driver: the caller's 00 71 72 goes out as 71 72.
    EXPECT_EQ(set[0].data_out, Bytes(feature.begin() + (ids ? 0 : 1), feature.end()));

    // An output report: through the interrupt OUT endpoint when there is
    // one, else SET_REPORT type 2; the device gets it exactly.
    const Bytes output = report(c.output_id, c.output_length, 0x50);
    out.clear();
    ASSERT_EQ(io(h, hid_ioctl::write_report, output, out), win_error::success);
    EXPECT_THAT(p.sim->output_reports(), ElementsAre(output));
    const Bytes wire(output.begin() + (ids ? 0 : 1), output.end());
    // The feature set earlier is already in this list, so one entry means the output report took
    // the interrupt endpoint and two that it went by SET_REPORT.
    const auto sets = p.wire->requests(0x09);
    if (c.out_endpoint) {
      EXPECT_EQ(sets.size(), 1u);
      bool through_out = false;
      for (const auto& w : p.wire->seen()) through_out |= !w.control && w.endpoint == 0x02 && w.data_out == wire;
      EXPECT_TRUE(through_out);
    } else {
      ASSERT_EQ(sets.size(), 2u);
      EXPECT_EQ(sets[1].setup.value, 0x0200 | c.output_id);
      EXPECT_EQ(sets[1].data_out, wire);
    }

    // What the driver refuses never reaches the device: buffers shorter
    // than the report, ids the descriptor does not declare for that kind.
    const auto wire_before = p.wire->seen().size();
    out.assign(c.input_length - 1, 0);
    EXPECT_EQ(io(h, hid_ioctl::get_input_report, id, out), win_error::invalid_user_buffer);
    out.assign(c.feature_length - 1, 0);
    EXPECT_EQ(io(h, hid_ioctl::get_feature, feature_id, out), win_error::invalid_user_buffer);
    out.clear();
    EXPECT_EQ(io(h, hid_ioctl::set_feature, Bytes(feature.begin(), feature.end() - 1), out),
              win_error::invalid_user_buffer);
    EXPECT_EQ(io(h, hid_ioctl::write_report, Bytes(output.begin(), output.end() - 1), out),
              win_error::invalid_user_buffer);
    const Bytes unknown{c.unknown_id};
    out.assign(80, 0);
    EXPECT_EQ(io(h, hid_ioctl::get_input_report, unknown, out), win_error::invalid_parameter);
    out.assign(80, 0);
    EXPECT_EQ(io(h, hid_ioctl::get_feature, unknown, out), win_error::invalid_parameter);
    out.assign(80, 0);
    // With ids, 1 is an input report and no feature, so it is refused. Without ids both kinds use
    // 0 and the request succeeds; that is the one extra wire request allowed for at the end.
    EXPECT_EQ(io(h, hid_ioctl::get_feature, id, out), ids ? win_error::invalid_parameter : win_error::success)
        << "an input id is no feature id";
    out.clear();
    Bytes unknown_output = output;
    unknown_output[0] = c.unknown_id;
    EXPECT_EQ(io(h, hid_ioctl::write_report, unknown_output, out), win_error::invalid_parameter);
    Bytes unknown_feature = feature;
    unknown_feature[0] = c.unknown_id;
    EXPECT_EQ(io(h, hid_ioctl::set_feature, unknown_feature, out), win_error::invalid_parameter);
    EXPECT_EQ(io(h, hid_ioctl::set_feature, {}, out), win_error::invalid_parameter);
    out.assign(80, 0);
    EXPECT_EQ(io(h, hid_ioctl::get_input_report, Bytes{c.input_id, 0}, out), win_error::invalid_parameter);
    EXPECT_EQ(p.wire->seen().size(), wire_before + (ids ? 0 : 1));  // the feature of id 0 without ids
  }
}

// --- Input reports: the interrupt IN endpoint and the ring -------------------

TEST_F(UsbBackendHidTest, InputReportsArriveIdFirstPaddedAndPendingReadsWaitForThem) {
  struct Case {
    const char* name;
    Bytes descriptor;
    Bytes pushed;    // as the device sends it, id first
    Bytes expected;  // what a read returns
  };
  // Reads give the length of the longest input report, 8 bytes with these ids, so the 4 bytes of
  // report 2 are followed by four zeros. The caller has to tell from the id how many bytes count.
  const std::vector<Case> cases{
      {"ids, longest", descriptor_with_ids(), report(1, 8, 0x10), report(1, 8, 0x10)},
      {"ids, shorter report padded", descriptor_with_ids(), Bytes{2, 0xA, 0xB, 0xC},
       Bytes{2, 0xA, 0xB, 0xC, 0, 0, 0, 0}},
      {"no ids", descriptor_without_ids(), report(0, 7, 0x20), report(0, 7, 0x20)},
  };
  start();
  int port = 2;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = plug(port++, c.descriptor);
    DeviceHandle h = open(p);
    ASSERT_TRUE(h);
    ASSERT_TRUE(reading(p));  // the backend reads while the interface is open
    const std::size_t length = c.expected.size();

    // Read while a report waits in the driver.
    p.sim->push_input_report(c.pushed);
    // Waits until the report has moved from the device into the driver, so the read below takes
    // the path of a report already there and does not pend.
    ASSERT_TRUE(reading(p));
    Bytes out(length + 5, 0xEE);
    ASSERT_EQ(io(h, hid_ioctl::read_report, {}, out), win_error::success);
    EXPECT_EQ(out, c.expected);

    // A read that pends until the report comes.
    Event event(Event::Reset::manual);
    Overlapped overlapped(&event);
    std::uint32_t got = 0;
    Bytes buffer(length, 0xEE);
    // buffer and overlapped are written when the report comes, so both have to live until
    // overlapped_result returns. Pending here shows that the earlier read took the only report.
    ASSERT_EQ(h.io_control(hid_ioctl::read_report, nullptr, 0, buffer.data(), static_cast<std::uint32_t>(length), &got,
                           &overlapped),
              win_error::io_pending);
    p.sim->push_input_report(c.pushed);
    ASSERT_EQ(h.overlapped_result(overlapped, &got, true), win_error::success);
    EXPECT_EQ(got, length);
    EXPECT_EQ(buffer, c.expected);

    // No report is waiting now, so a buffer one byte short is refused at once instead of pending.
    out.assign(length - 1, 0);
    EXPECT_EQ(io(h, hid_ioctl::read_report, {}, out), win_error::invalid_user_buffer);
    // Reads come from the interrupt IN endpoint, never by GET_REPORT.
    EXPECT_TRUE(p.wire->requests(0x01).empty());
  }
}

TEST_F(UsbBackendHidTest, RingKeepsTheLast32InputReportsBetweenReads) {
  start();
  const auto p = plug(3, descriptor_with_ids());
  DeviceHandle h = open(p);
  ASSERT_TRUE(h);
  ASSERT_TRUE(reading(p));
  // 33 reports while nobody reads: the first is dropped.
  for (int i = 1; i <= 33; ++i) p.sim->push_input_report(report(1, 8, static_cast<std::uint8_t>(i)));
  // All 33 have to be in the ring before the first read; a read in between would make room and the
  // first report would not be dropped.
  ASSERT_TRUE(reading(p));
  for (int i = 2; i <= 33; ++i) {
    Bytes out(8);
    ASSERT_EQ(io(h, hid_ioctl::read_report, {}, out), win_error::success) << i;
    EXPECT_EQ(out, report(1, 8, static_cast<std::uint8_t>(i)));
  }
  // The ring is empty: the next read pends and takes the next report.
  Event event(Event::Reset::manual);
  Overlapped overlapped(&event);
  std::uint32_t got = 0;
  Bytes buffer(8);
  ASSERT_EQ(h.io_control(hid_ioctl::read_report, nullptr, 0, buffer.data(), 8, &got, &overlapped),
            win_error::io_pending);
  p.sim->push_input_report(report(1, 8, 34));
  ASSERT_EQ(h.overlapped_result(overlapped, &got, true), win_error::success);
  EXPECT_EQ(buffer, report(1, 8, 34));

  // 32 keep all of them; the ring goes with the last handle.
  for (int i = 1; i <= 32; ++i) p.sim->push_input_report(report(1, 8, static_cast<std::uint8_t>(40 + i)));
  ASSERT_TRUE(reading(p));
  Bytes out(8);
  ASSERT_EQ(io(h, hid_ioctl::read_report, {}, out), win_error::success);
  // Report 41 is the first of the 32 (40 + 1), so none was dropped. The other 31 are still in the
  // ring when the only handle closes; the read after reopening pends, where a kept ring would have
  // given report 42.
  EXPECT_EQ(out, report(1, 8, 41));
  h.close();
  DeviceHandle again = open(p);
  ASSERT_TRUE(again);
  ASSERT_TRUE(reading(p));
  ASSERT_EQ(again.io_control(hid_ioctl::read_report, nullptr, 0, buffer.data(), 8, &got, &overlapped),
            win_error::io_pending);
  again.cancel_io();
  EXPECT_EQ(again.overlapped_result(overlapped, &got, true), win_error::operation_aborted);
}

// Three ways for a pending read to end, tried in turn on one device: cancelled, its handle closed,
// the device removed. The later stages depend on the earlier ones, as h stays open into the second
// and the hold on output reports lasts into the third.
TEST_F(UsbBackendHidTest, PendingReadEndsByCancelCloseAndRemovalAndNoReportIsLost) {
  start();
  const auto p = plug(3, descriptor_with_ids());
  DeviceHandle h = open(p);
  ASSERT_TRUE(h);
  ASSERT_TRUE(reading(p));
  Event event(Event::Reset::manual);
  std::uint32_t got = 0;
  Bytes buffer(8);

  // Cancelled: the report that comes next waits for the next read.
  Overlapped cancelled(&event);
  ASSERT_EQ(h.io_control(hid_ioctl::read_report, nullptr, 0, buffer.data(), 8, &got, &cancelled),
            win_error::io_pending);
  h.cancel_io();
  EXPECT_EQ(h.overlapped_result(cancelled, &got, true), win_error::operation_aborted);
  // Nobody waits at this point, so the report goes to the ring; had the cancelled read still been
  // in line, it would have taken the report and the read below would not find it.
  p.sim->push_input_report(report(1, 8, 1));
  ASSERT_TRUE(reading(p));
  Bytes out(8);
  ASSERT_EQ(io(h, hid_ioctl::read_report, {}, out), win_error::success);
  EXPECT_EQ(out, report(1, 8, 1));

  // Closed with a read and a write pending: both end, the device stops being read.
  DeviceHandle other = open(p);
  ASSERT_TRUE(other);
  event.reset();
  Overlapped read(&event);
  ASSERT_EQ(other.io_control(hid_ioctl::read_report, nullptr, 0, buffer.data(), 8, &got, &read), win_error::io_pending);
  // Holding output reports in the device keeps the write pending; without it the write could
  // complete before the handle is closed.
  p.sim->hold_output_reports(true);
  Event write_event(Event::Reset::manual);
  Overlapped write(&write_event);
  const Bytes output = report(5, 65, 0);
  ASSERT_EQ(other.io_control(hid_ioctl::write_report, output.data(), 65, nullptr, 0, &got, &write),
            win_error::io_pending);
  // Only when the device has the write does the later count of 0 show that the transfer was
  // cancelled, not that it never arrived.
  ASSERT_TRUE(eventually([&] { return p.sim->pending_writes() == 1; }));
  other.close();
  // Checked without waiting: close() returns with both requests ended. h is still open here, so
  // the end comes from closing this one handle.
  EXPECT_TRUE(read.completed());
  EXPECT_TRUE(write.completed());
  ASSERT_TRUE(eventually([&] { return p.sim->pending_writes() == 0; }));  // the transfer was cancelled
  h.close();
  // The interrupt IN endpoint is read as long as a handle is open, so the pending read in the
  // device goes away only with this last close.
  ASSERT_TRUE(eventually([&] { return p.sim->pending_reads() == 0; }));

  // Removed with a read and a write pending: device_not_connected, for later requests too.
  DeviceHandle last = open(p);
  ASSERT_TRUE(last);
  ASSERT_TRUE(reading(p));
  event.reset();
  Overlapped removed_read(&event);
  ASSERT_EQ(last.io_control(hid_ioctl::read_report, nullptr, 0, buffer.data(), 8, &got, &removed_read),
            win_error::io_pending);
  write_event.reset();
  Overlapped removed_write(&write_event);
  ASSERT_EQ(last.io_control(hid_ioctl::write_report, output.data(), 65, nullptr, 0, &got, &removed_write),
            win_error::io_pending);
  ASSERT_TRUE(eventually([&] { return p.sim->pending_writes() == 1; }));
  testbed_.remove(p.added);
  EXPECT_EQ(last.overlapped_result(removed_read, &got, true), win_error::device_not_connected);
  EXPECT_EQ(last.overlapped_result(removed_write, &got, true), win_error::device_not_connected);
  ASSERT_TRUE(eventually([&] { return !device_bus().present(p.path); }));
  out.assign(HidCollectionInformation::size, 0);
  EXPECT_EQ(io(last, hid_ioctl::get_collection_information, {}, out), win_error::device_not_connected);
}

TEST_F(UsbBackendHidTest, FailingInterruptEndpointFailsTheWaitingReadAndTheNextReadResumes) {
  start();
  const auto p = plug(3, descriptor_without_ids());
  // Set before the open, because the backend begins to read as soon as the interface is open. A
  // held read is not in pending_reads(), so the wait below asks held() and not reading().
  p.sim->hold_reads = true;
  DeviceHandle h = open(p);
  ASSERT_TRUE(h);
  ASSERT_TRUE(eventually([&] { return p.sim->held() == 1; }));
  Event event(Event::Reset::manual);
  Overlapped failed(&event);
  std::uint32_t got = 0;
  Bytes buffer(7);
  ASSERT_EQ(h.io_control(hid_ioctl::read_report, nullptr, 0, buffer.data(), 7, &got, &failed), win_error::io_pending);
  // The interrupt IN transfer stalls: the read waiting fails with it.
  p.sim->hold_reads = false;
  // hold_reads has to be off by now, or a read that follows the stall would be held as well.
  p.sim->stall_held();
  EXPECT_EQ(h.overlapped_result(failed, &got, true), win_error::gen_failure);
  // The next read reads the endpoint again.
  event.reset();
  Overlapped overlapped(&event);
  ASSERT_EQ(h.io_control(hid_ioctl::read_report, nullptr, 0, buffer.data(), 7, &got, &overlapped),
            win_error::io_pending);
  // The new read is issued first and the endpoint checked after it: it is this read that starts
  // the transfers again after the stall.
  ASSERT_TRUE(reading(p));
  p.sim->push_input_report(report(0, 7, 9));
  ASSERT_EQ(h.overlapped_result(overlapped, &got, true), win_error::success);
  EXPECT_EQ(buffer, report(0, 7, 9));
}

}  // namespace
}  // namespace platform
