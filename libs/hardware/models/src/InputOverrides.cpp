// The reports that three direct models read outside their handler tables:
// the ERP page of the two keyboards with pages, the vendor report of the
// Ductor TQ6, and the motor jog-wheel report of the Ductor R60 MK3. Each
// runs inside the device's dispatch scope, so it takes turns with the input
// path and with listener changes exactly as a report of the table does.
#include "yq/ember2/Timestamp.hpp"
#include "yq/ember2/models/InputHandlers.hpp"
#include "yq/ember2/models/Ostra.hpp"
#include "yq/ember2/models/Veltra.hpp"

namespace YQ::Ember2 {

namespace {
constexpr std::uint8_t kErpPageReport = 0x0F;
}  // namespace

// ---- Ostra Ductor TQ5

void Ostra::DuctorTQ5::Device::processInputReport(const HIDReport& report) {
  if (report.size() == 0) return;
  switch (report.reportId()) {
    case kErpPageReport: {
      Dispatch dispatch(*this);
      if (auto event = Models::erpPageChange(report.payload(), inputFlags_, "OstraDuctorTQ5")) emitEvent(*event);
      return;
    }
    case 0x20:
      return;
    default:
      Direct::processInputReport(report);
  }
}

// ---- Ostra Ductor TQ6

void Ostra::DuctorTQ6::Device::setVendorReportForward(std::function<void(std::span<const std::uint8_t>)> forward) {
  Dispatch dispatch(*this);
  vendorReportForward_.set(std::move(forward));
}

void Ostra::DuctorTQ6::Device::processInputReport(const HIDReport& report) {
  if (report.size() == 0) return;
  switch (report.reportId()) {
    case kErpPageReport: {
      Dispatch dispatch(*this);
      if (auto event = Models::erpPageChange(report.payload(), inputFlags_, "OstraDuctorTQ6")) emitEvent(*event);
      return;
    }
    case 0xAA: {
      Dispatch dispatch(*this);
      if (vendorReportForward_ && report.payloadSize() >= 50) vendorReportForward_(report.payload());
      return;
    }
    default:
      Direct::processInputReport(report);
  }
}

// ---- Veltra Ductor R60 MK3

void Veltra::DuctorR60MK3::Device::setEventCallback(DeviceEventListener listener) {
  // Inside the scope the input path's listener change is applied when the
  // scope ends (or, from a listener, when its report ends).
  Dispatch dispatch(*this);
  setJogwheelEventCallback(listener);
  Direct::setEventCallback(std::move(listener));
}

void Veltra::DuctorR60MK3::Device::setJogwheelEventCallback(DeviceEventListener listener) {
  Dispatch dispatch(*this);
  jogListenerChange_.request(std::move(listener));
}

void Veltra::DuctorR60MK3::Device::setReportFilter(std::function<bool(const HIDReport&)> filter) {
  Dispatch dispatch(*this);
  reportFilter_.set(std::move(filter));
}

void Veltra::DuctorR60MK3::Device::processInputReport(const HIDReport& report) {
  constexpr std::uint8_t kJogReport = 0x03;
  constexpr std::size_t kJogPayload = 59;
  if (report.size() == 0) return;
  const std::uint8_t id = report.reportId();
  if (id == 0x04) return;
  if (id != kJogReport) return Direct::processInputReport(report);
  if (report.payloadSize() < kJogPayload) return;

  Dispatch dispatch(*this);
  if (reportFilter_ && reportFilter_(report)) return;
  emitEvent(DeviceEvent(DeviceEvent::ReportBegin, 0u, kJogReport));
  emitEvent(DeviceEvent(DeviceEvent::RawReport, &report));
  {
    DeferredChange<DeviceEventListener>::Call jogCall(jogListenerChange_);
    updateFromReport(report.payload(), Timestamp::now());
  }
  const auto level = static_cast<std::uint32_t>(Models::jogDriveLevel(*this));
  if (level != jogLevel_.load(std::memory_order_relaxed)) {
    jogLevel_.store(level, std::memory_order_relaxed);
    emitEvent(DeviceEvent(DeviceEvent::IntValue, static_cast<std::int32_t>(Models::fourCC("JOGT")),
                          static_cast<std::int32_t>(level)));
  }
  emitEvent(DeviceEvent(DeviceEvent::ReportEnd, 0u, kJogReport));
}

}  // namespace YQ::Ember2
