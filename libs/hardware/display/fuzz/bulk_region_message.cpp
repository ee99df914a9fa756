// Fuzz target: display-region messages of the hardware service handed to the
// bulk displays of an open controller with an open pipe. The input is the
// message's wire bytes. Every message is answered "true"; a pipe write
// carries exactly the data the message holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <vector>

#include "platform/sim/hid_device.hpp"
#include "platform/sim/yquc_device.hpp"
#include "platform/usb_bus.hpp"
#include "yq/ember2/BulkDisplay.hpp"

namespace {

using namespace YQ::Ember2;

void check(bool ok) {
  // Aborts in every build type, unlike assert, so the fuzzer sees a broken expectation as a crash.
  if (!ok) std::abort();
}

class FuzzDevice : public ControllerDevice {
 public:
  FuzzDevice() : ControllerDevice(ControllerUIConfig{}, {}, {}) {}
  // Stops the reading before the base class destructor begins.
  ~FuzzDevice() override { stopReading(); }
};

// Members are destroyed in reverse order, so displays goes before the device it holds a pointer
// to.
struct Rig {
  std::shared_ptr<platform::SimulatedHidDevice> hid;
  std::shared_ptr<platform::SimulatedYqucDevice> pipe;
  FuzzDevice device;
  std::unique_ptr<BulkDisplayImplementation> displays;

  Rig() {
    platform::HidDeviceConfig c;
    c.product_id = 0x1820;
    c.serial_number = u"F0001";
    c.report_descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x85, 0x01, 0x95, 0x04, 0x81, 0x02};
    // The passes use 0xF8 and 0xE0, then 0xF9 and 0xE1. The descriptor must be complete before the
    // simulated device is created from the configuration, and 0xF8 + i recurs as the first byte of
    // the feature reports set below.
    for (int i = 0; i < 2; ++i) {
      c.report_descriptor.insert(c.report_descriptor.end(), {0x85, std::uint8_t(0xF8 + i), 0x95, 0x0A, 0xB1, 0x02});
      c.report_descriptor.insert(c.report_descriptor.end(),
                                 {0x85, std::uint8_t(0xE0 + i), 0x96, 0x08, 0x01, 0x91, 0x02});
    }
    c.report_descriptor.push_back(0xC0);
    hid = std::make_shared<platform::SimulatedHidDevice>(c);
    for (int i = 0; i < 2; ++i) hid->set_feature_report({std::uint8_t(0xF8 + i), 32, 0, 16, 0, 16, 96, 0, 80, 50, 0});
    const std::u16string hidPath = u"\\\\?\\hid#vid_2e5c&pid_1820&mi_00#fuzz#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    platform::device_bus().plug(platform::hid_interface_class, hidPath, hid);
    platform::YqucDeviceConfig y;
    // Product ID and serial number repeat those of the HID device; keep the two in step.
    y.usb.product_id = 0x1820;
    y.usb.serial_number = u"F0001";
    pipe = std::make_shared<platform::SimulatedYqucDevice>(y);
    platform::DeviceInterfacePath p;
    p.vendor_id = 0x2E5C;
    p.product_id = 0x1820;
    p.instance = u"5&fuzz&0&1";
    p.interface_class = InterfaceClasses::yqbd;
    platform::device_bus().plug(InterfaceClasses::yqbd, platform::make_device_interface_path(p), pipe);
    // Both interfaces are plugged in by now. A failed setup aborts here, since without an open
    // pipe the write checks for each input could pass with nothing written.
    check(device.open(USBDeviceOSHandle(hidPath)));
    displays = std::make_unique<BulkDisplayImplementation>(32, 16, 96, 2, &device);
    displays->openDisplays();
    check(displays->isBulkPipeOpen());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built on the first input and kept for all later ones, so the pipe's list of writes keeps
  // growing; `before` marks where this input's writes start.
  static Rig rig;
  const std::size_t before = rig.pipe->pipe_writes().size();
  Message m = Message::fromWire(std::span<const std::uint8_t>(data, size), 32);
  // Read before the handler runs, because the handler puts its answer into the same message.
  const std::size_t received = m.receivedEnd();
  rig.displays->handleRegionMessage(m);
  check(m.word(16) == kTrueWord);
  const auto writes = rig.pipe->pipe_writes();
  check(writes.size() <= before + 1);
  // An upper bound on the data: a message received up to byte 40 allows a write of at most 8
  // bytes. Adding 32 on the left avoids the unsigned wrap that received - 32 would have for
  // shorter messages, where any write fails the check.
  for (std::size_t i = before; i < writes.size(); ++i) check(32 + writes[i].size() <= received);
  return 0;
}
