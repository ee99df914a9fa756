/*
 * Turns product ids into report layouts, sizes and HID descriptors, and uses them to put simulated
 * controllers on the device bus. layoutOf is the shared source: reportSize and the descriptor
 * builders read its cache, and the SimulatedController constructor goes through them before it
 * plugs the device. The service half drives a simulated hardware service and reads back what its
 * first session sent, with sync as the barrier to call before checking the records.
 */
#include "support/model_kit.hpp"

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/usb_bus.hpp"
#include "yq/ember2/DeviceModel.hpp"
#include "yq/ember2/MessageCode.hpp"
#include "yq/ember2/USBDeviceOSHandle.hpp"

namespace model_kit {

using namespace YQ::Ember2;

// The lock covers lookup and parsing, so concurrent callers parse an id once. The returned pointer
// outlives the lock because entries are never erased or replaced.
const Layouts* layoutOf(std::uint16_t productId) {
  static std::mutex m;
  static std::map<std::uint16_t, std::unique_ptr<Layouts>> parsed;
  std::lock_guard lock(m);
  auto it = parsed.find(productId);
  if (it == parsed.end()) {
    std::unique_ptr<Layouts> layouts;
    // Id 0 skips the model table and ends up cached as null.
    const DeviceModel* model = productId != 0 ? findModelByProductId(productId) : nullptr;
    if (model != nullptr && model->reportLayout != nullptr) {
      layouts = std::make_unique<Layouts>();
      // A failed parse drops the partly filled layout; the null is cached too, so the id is not
      // tried again.
      if (!parseReportLayout(*layouts, model->reportLayout)) layouts.reset();
    }
    it = parsed.emplace(productId, std::move(layouts)).first;
  }
  return it->second.get();
}

// The layout wins; the extra table is consulted only when the layout has no such report. If 0x1900
// lacks output 0xF4 in its layout, the answer is 32 from that table.
std::uint32_t reportSize(std::uint16_t productId, char type, std::uint8_t id) {
  if (const Layouts* layouts = layoutOf(productId)) {
    if (const ReportLayout* r = findReport(*layouts, type, id)) return reportByteSize(*r);
  }
  for (const auto& u : kUnlaidReports) {
    if (u.productId == productId && u.type == type && u.id == id) return u.size;
  }
  return 0;
}

std::uint32_t longestReport(const Layouts& layouts, char type) {
  std::uint32_t longest = 0;
  for (const auto& r : layouts) {
    if (r.type == type) longest = std::max(longest, reportByteSize(r));
  }
  return longest;
}

namespace {

// Writes HID short items: Report ID, Report Count in one or two bytes, then the main item. Size 32
// gives 95 20; size 0x0123 gives 96 23 01, low byte first.
void appendReport(Bytes& d, char type, std::uint8_t id, std::uint32_t size) {
  if (size == 0) return;
  d.insert(d.end(), {0x85, id});
  if (size <= 0xFF) {
    d.insert(d.end(), {0x95, std::uint8_t(size)});
  } else {
    d.insert(d.end(), {0x96, std::uint8_t(size), std::uint8_t(size >> 8)});
  }
  // Any type other than 'I' or 'O' becomes a Feature item.
  const std::uint8_t item = type == 'I' ? 0x81 : type == 'O' ? 0x91 : 0xB1;
  d.insert(d.end(), {item, 0x02});
}

Bytes descriptorFor(const Layouts& layouts, std::uint16_t productId) {
  // Opens an application collection on a vendor usage page. Report Size 8 is a global item that
  // stays in force, so each later Report Count is a number of bytes.
  Bytes d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08};
  for (const auto& r : layouts) appendReport(d, r.type, r.id, reportByteSize(r));
  for (const auto& u : kUnlaidReports) {
    if (u.productId == productId) appendReport(d, u.type, u.id, u.size);
  }
  d.push_back(0xC0);
  return d;
}

}  // namespace

// Id 0 matches no row of kUnlaidReports, so only the layout's reports appear.
Bytes descriptorFor(const Layouts& layouts) { return descriptorFor(layouts, 0); }

// Without a layout the descriptor still carries the id's unlaid reports, or is an empty
// collection.
Bytes descriptorFor(std::uint16_t productId) {
  const Layouts* layouts = layoutOf(productId);
  return descriptorFor(layouts != nullptr ? *layouts : Layouts{}, productId);
}

// The path varies with the product id alone, not with the serial.
SimulatedController::SimulatedController(std::uint16_t productId, std::u16string serial, std::uint16_t bcdDevice) {
  char text[128];
  std::snprintf(text, sizeof text,
                "\\\\?\\hid#vid_2e5c&pid_%04x&mi_00#7&kit&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}", productId);
  for (const char* p = text; *p != 0; ++p) path_.push_back(char16_t(*p));
  platform::HidDeviceConfig c;
  c.vendor_id = yqVendorId;
  c.product_id = productId;
  c.version_number = bcdDevice;
  c.manufacturer = u"Korvane";
  c.product = u"Kit controller";
  c.serial_number = std::move(serial);
  c.report_descriptor = descriptorFor(productId);
  device_ = std::make_shared<platform::SimulatedHidDevice>(std::move(c));
  platform::device_bus().plug(platform::hid_interface_class, path_, device_);
}

SimulatedController::~SimulatedController() { platform::device_bus().unplug(path_); }

// device_ keeps the device alive, so its recorded reports can still be read afterwards.
void SimulatedController::unplug() { platform::device_bus().unplug(path_); }

bool SimulatedController::open(ControllerDevice& driver) const { return driver.open(USBDeviceOSHandle(path_)); }

// dir_ is declared before sim_, so the private folder exists before the service is built and goes
// after it.
SimulatedService::SimulatedService(const char* port)
    : sim_([&] {
        platform::SimHardwareService::Options o;
        if (port != nullptr) o.main_port = port;
        return o;
      }()) {
  sim_.start();
}

SimulatedService::~SimulatedService() { sim_.stop(); }

bool SimulatedService::connect(Controller& controller, ControllerListener& listener) {
  return controller.connect("Model kit", 0x20, 0, &listener);
}

bool SimulatedService::notifyClaim(bool claimed) {
  Bytes wire = {0, 'N', 'C', 3};
  const std::uint32_t word = claimed ? kTrueWord : 0;
  // Appends the word low byte first: 0x01020304 would go out as 04 03 02 01.
  for (int i = 0; i < 4; ++i) wire.push_back(std::uint8_t(word >> (8 * i)));
  return sim_.notify(1, wire) == platform::IpcResult::ok;
}

void SimulatedService::setReply(const char* code, platform::SimReply reply) {
  sim_.set_reply(platform::sim_code(code), std::move(reply));
}

std::vector<platform::SimRecord> SimulatedService::records() const {
  return sim_.records_on(sim_.session_base(1) + "Request");
}

// Moving out of the loop is fine because records() returned a fresh copy.
std::vector<platform::SimRecord> SimulatedService::records(const char* code) const {
  std::vector<platform::SimRecord> out;
  for (auto& r : records()) {
    if (r.letters() == platform::sim_code(code)) out.push_back(std::move(r));
  }
  return out;
}

// Each call uses a new marker (0x6B697401 first), so an earlier sync's record cannot satisfy a
// later one. The marker must be the newest record, so nothing else should send on the session
// meanwhile.
bool SimulatedService::sync(Controller& controller) {
  const std::uint32_t marker = 0x6B697400 + ++markers_;
  Message mark(24);
  initRequest(mark, MessageCode::ksV, {marker});
  // The qualified call bypasses virtual dispatch and uses Controller's own send.
  if (!controller.Controller::send(mark)) return false;
  const std::string port = sim_.session_base(1) + "Request";
  return sim_.wait_until([&](const platform::SimHardwareService& s) {
    const auto r = s.records_on(port);
    return !r.empty() && r.back().letters() == platform::sim_code("ksV") && r.back().word(16) == marker;
  });
}

}  // namespace model_kit
