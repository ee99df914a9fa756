// Fuzz target: display-region messages of the hardware service handed to the
// HID displays of an open controller. The first input byte picks the screens'
// format (MONO-C, MONO-R or RGB-565); the rest is the message's wire bytes.
// Every message is answered "true"; every data report written is a whole
// report of the display it names, its header inside the report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/sim/hid_device.hpp"
#include "platform/usb_bus.hpp"
#include "yq/ember2/HIDDisplay.hpp"

namespace {

using namespace YQ::Ember2;

void check(bool ok) {
  if (!ok) std::abort();
}

class FuzzDevice : public ControllerDevice {
 public:
  FuzzDevice() : ControllerDevice(ControllerUIConfig{}, {}, {}) {}
  ~FuzzDevice() override { stopReading(); }
};

struct Rig {
  std::shared_ptr<platform::SimulatedHidDevice> sim;
  FuzzDevice device;
  std::unique_ptr<HIDDisplayImplementation> displays[3];

  Rig() {
    platform::HidDeviceConfig c;
    c.product_id = 0x1200;
    c.report_descriptor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0x85, 0x01, 0x95, 0x04, 0x81, 0x02};
    for (int i = 0; i < 2; ++i) {
      c.report_descriptor.insert(c.report_descriptor.end(), {0x85, std::uint8_t(0xF8 + i), 0x95, 0x0A, 0xB1, 0x02});
      c.report_descriptor.insert(c.report_descriptor.end(),
                                 {0x85, std::uint8_t(0xE0 + i), 0x96, 0x08, 0x01, 0x91, 0x02});
    }
    c.report_descriptor.push_back(0xC0);
    sim = std::make_shared<platform::SimulatedHidDevice>(c);
    const std::u16string path = u"\\\\?\\hid#vid_2e5c&pid_1200&mi_00#fuzz#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    platform::device_bus().plug(platform::hid_interface_class, path, sim);
    check(device.open(USBDeviceOSHandle(path)));
    const PixelFormat formats[3] = {0, 1, 32};
    for (int f = 0; f < 3; ++f) {
      displays[f] = std::make_unique<HIDDisplayImplementation>(128, 64, formats[f], 2, &device);
      displays[f]->openDisplays();
      for (std::uint32_t d = 0; d < 2; ++d) displays[f]->display(d)->setPixelFormat(formats[f]);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig rig;
  if (size == 0) return 0;
  HIDDisplayImplementation& d = *rig.displays[data[0] % 3];
  const std::size_t before = rig.sim->output_reports().size();
  Message m = Message::fromWire(std::span<const std::uint8_t>(data + 1, size - 1), 32);
  d.handleRegionMessage(m);
  check(m.word(16) == kTrueWord);
  const auto reports = rig.sim->output_reports();
  for (std::size_t i = before; i < reports.size(); ++i) {
    check(reports[i].size() == 265);
    check(reports[i][0] == 0xE0 || reports[i][0] == 0xE1);
  }
  return 0;
}
