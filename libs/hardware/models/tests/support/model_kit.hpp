#pragma once
// The model test kit: the layout oracle (each product id's report layout
// parsed once, report sizes by type and id, the reports the drivers send
// that their layouts lack), report descriptors generated from the layouts,
// simulated direct controllers on the device bus with a recording wrapper
// over a model's report operations, and the simulated hardware service for
// the service-client flavour.
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/hardware_service.hpp"
#include "platform/sim/hid_device.hpp"
#include "platform/testing/ipc_dir.hpp"
#include "yq/ember2/Controller.hpp"
#include "yq/ember2/ControllerDevice.hpp"
#include "yq/ember2/ControllerListener.hpp"
#include "yq/ember2/HIDReport.hpp"
#include "yq/ember2/HIDReportLayout.hpp"
#include "yq/ember2/testing/CallRecord.hpp"

namespace model_kit {

using Bytes = std::vector<std::uint8_t>;
using Layouts = std::vector<YQ::Ember2::ReportLayout>;

// ---- The layout oracle.

// A report a driver sends that its model's layout lacks.
struct UnlaidReport {
  std::uint16_t productId;
  char type;
  std::uint8_t id;
  std::uint32_t size;  // bytes behind the report id
};
inline constexpr UnlaidReport kUnlaidReports[] = {
    {0x2400, 'O', 0xA0, 2},   // Veltra Ductor W9 MK2
    {0x2420, 'O', 0xA0, 2},   // Veltra HB6
    {0x2430, 'O', 0xA0, 2},   // Veltra HB9
    {0x1900, 'O', 0xF4, 32},  // Veltra Ductor R19
};

// The product id's layout from the device-model table, parsed once; null
// for a product id without layout (or without row).
const Layouts* layoutOf(std::uint16_t productId);
// Bytes behind the report id of the report of this type and id, from the
// layout or the unlaid reports; 0 when the model has none.
std::uint32_t reportSize(std::uint16_t productId, char type, std::uint8_t id);
// The longest report of a type in the layout (0 without one).
std::uint32_t longestReport(const Layouts& layouts, char type);

// A vendor-page report descriptor: per report one Report ID, 8-bit fields
// for its whole bytes and one Input, Output or Feature item.
Bytes descriptorFor(const Layouts& layouts);
// The layout of the product id with its unlaid reports.
Bytes descriptorFor(std::uint16_t productId);

// ---- Simulated direct controllers.

// A controller of the range on the device bus, with the generated
// descriptor of its product id. Unplugged when it goes.
class SimulatedController {
 public:
  explicit SimulatedController(std::uint16_t productId, std::u16string serial = u"KIT0001",
                               std::uint16_t bcdDevice = 0x0100);
  ~SimulatedController();
  SimulatedController(const SimulatedController&) = delete;
  SimulatedController& operator=(const SimulatedController&) = delete;

  platform::SimulatedHidDevice& device() { return *device_; }
  const std::u16string& path() const { return path_; }
  bool open(YQ::Ember2::ControllerDevice& driver) const;

  // Pulls the controller off the bus: its requests fail from now on.
  void unplug();

  // The device sends an input report; what reached the device, in order.
  void push(Bytes report) { device_->push_input_report(std::move(report)); }
  std::vector<Bytes> outputs() const { return device_->output_reports(); }
  std::vector<Bytes> featuresSet() const { return device_->features_set(); }

 private:
  std::u16string path_;
  std::shared_ptr<platform::SimulatedHidDevice> device_;
};

// One report operation of a driver as it built the report.
struct Written {
  char kind;  // 'O' output, 'F' feature set, 'G' feature get, 'I' input get
  Bytes bytes;
  friend bool operator==(const Written&, const Written&) = default;
};

// A model's direct class with its report operations recorded before the HID
// layer pads them. Closes the device before the record goes.
template <class Device>
class Recorded : public Device {
 public:
  using Device::Device;
  ~Recorded() override { this->close(); }

  bool writeOutputReport(const YQ::Ember2::HIDReport& report) override {
    writes.add({'O', report.bytes()});
    return Device::writeOutputReport(report);
  }
  bool setFeature(YQ::Ember2::HIDReport& report) override {
    writes.add({'F', report.bytes()});
    return Device::setFeature(report);
  }
  bool getFeature(YQ::Ember2::HIDReport& report) override {
    writes.add({'G', report.bytes()});
    return Device::getFeature(report);
  }
  bool getInputReport(YQ::Ember2::HIDReport& report) override {
    writes.add({'I', report.bytes()});
    return Device::getInputReport(report);
  }

  hardware_test::CallRecord<Written> writes;
};

// ---- The service-client flavour.

// The simulated hardware service on `port` (null: the default port), in a
// private IPC folder.
class SimulatedService {
 public:
  explicit SimulatedService(const char* port = nullptr);
  ~SimulatedService();

  platform::SimHardwareService& sim() { return sim_; }
  // Connects the model's controller (its own port must be this service's).
  bool connect(YQ::Ember2::Controller& controller, YQ::Ember2::ControllerListener& listener);
  // 'CN' with true or false to the first session.
  bool notifyClaim(bool claimed);
  void setReply(const char* code, platform::SimReply reply);
  // The messages the first session sent, in order.
  std::vector<platform::SimRecord> records() const;
  // The records with these letters ("lu", ...).
  std::vector<platform::SimRecord> records(const char* code) const;
  // Sends a marker request through the controller and waits until the
  // service recorded it: every request sent before has arrived.
  bool sync(YQ::Ember2::Controller& controller);

 private:
  std::uint32_t markers_ = 0;
  platform::testing::ScopedIpcDir dir_;
  platform::SimHardwareService sim_;
};

// A listener that records the claim changes ('CN').
class ClaimRecorder : public YQ::Ember2::ControllerListener {
 public:
  void onClaimed(bool claimed) override { claims.add(claimed); }
  hardware_test::CallRecord<bool> claims;
};

}  // namespace model_kit
