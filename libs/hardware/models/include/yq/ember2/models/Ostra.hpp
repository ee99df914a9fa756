#pragma once
// The Ostra keyboards: Ductor U, HV, TQ5 and TQ6.
//
// Per model: its constant record `kTraits`, its `InterfaceImpl<Base>` over
// Controller or ControllerDevice, and its classes: `Controller`, the
// client of the hardware service, and `Device`, which drives the HID
// interface itself.
#include <cstdint>

#include <functional>
#include <span>

#include "yq/ember2/models/InputMaps.hpp"
#include "yq/ember2/models/ModelParts.hpp"
#include "yq/ember2/models/ModelRequests.hpp"

namespace YQ::Ember2 {

namespace Ostra {
namespace DuctorU {
inline constexpr Models::ModelTraits kTraits{
    .name = "Ostra Ductor U",
    .numLEDs = 21,
    .store = Models::LEDStoreKind::NumLEDs,
    .maxLevel = 127,
    .config = Models::uiConfig(21, 37, 1, 8, 2, 1, 0, 0),
    .productId = 0x1730,
    .productIds = {0x1730, 0x1740, 0x1750},
    .displays = 1,
    .pixelFormat = 0x00,
    .port = Models::ServicePort::Host,
    .directDisplay = Models::DirectDisplay::HID,
    .displayWidth = 128,
    .displayHeight = 32,
    .userData = true,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Models::KeyboardFaces<Controller> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
};

class Device : public Models::DeviceOf<InterfaceImpl<ControllerDevice>, kTraits> {
  using Direct = Models::DeviceOf<InterfaceImpl<ControllerDevice>, kTraits>;

 public:
  explicit Device(DeviceEventListener listener);
  // Closes the device (input stopped, beforeClose run) before its parts go.
  ~Device() override;

  using FlagHandler = Models::StatusFlagHandler;
  // The status its input reports keep (pedal flags, root key, ...).
  const Models::InputFlags& inputFlags() const { return inputFlags_; }

 private:
  Models::InputFlags inputFlags_;
};

}  // namespace DuctorU
}  // namespace Ostra

extern template class Models::ModelImpl<Controller, Ostra::DuctorU::kTraits>;
extern template class Models::ModelImpl<ControllerDevice, Ostra::DuctorU::kTraits>;

namespace Ostra {
namespace DuctorHV {
inline constexpr Models::ModelTraits kTraits{
    .name = "Ostra Ductor HV",
    .numLEDs = 21,
    .store = Models::LEDStoreKind::NumLEDs,
    .maxLevel = 127,
    .config = Models::uiConfig(21, 37, 1, 8, 0, 1, 0, 2),
    .productId = 0x1860,
    .productIds = {0x1860},
    .displays = 1,
    .pixelFormat = 0x00,
    .port = Models::ServicePort::Host,
    .directDisplay = Models::DirectDisplay::HID,
    .displayWidth = 128,
    .displayHeight = 32,
    .userData = true,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Models::KeyboardFaces<Controller> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
};

class Device : public Models::DeviceOf<InterfaceImpl<ControllerDevice>, kTraits> {
  using Direct = Models::DeviceOf<InterfaceImpl<ControllerDevice>, kTraits>;

 public:
  explicit Device(DeviceEventListener listener);
  // Closes the device (input stopped, beforeClose run) before its parts go.
  ~Device() override;

  using FlagHandler = Models::StatusFlagHandler;
  // The status its input reports keep (pedal flags, root key, ...).
  const Models::InputFlags& inputFlags() const { return inputFlags_; }

 private:
  Models::InputFlags inputFlags_;
};

}  // namespace DuctorHV
}  // namespace Ostra

extern template class Models::ModelImpl<Controller, Ostra::DuctorHV::kTraits>;
extern template class Models::ModelImpl<ControllerDevice, Ostra::DuctorHV::kTraits>;

namespace Ostra {
namespace DuctorTQ5 {
inline constexpr Models::ModelTraits kTraits{
    .name = "Ostra Ductor TQ5",
    .numLEDs = 289,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 127,
    .config = Models::uiConfig(289, 37, 1, 8, 0, 1, 0, 2),
    .productId = 0x1350,
    .productIds = {0x1340, 0x1350, 0x1360, 0x1410},
    .displays = 1,
    .pixelFormat = 0x09,
    .port = Models::ServicePort::Host,
    .directDisplay = Models::DirectDisplay::HID,
    .displayWidth = 72,
    .displayHeight = 3,
    .userData = true,
    .factoryData = true,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Models::KeyboardFaces<Controller> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
  // 'Cg#' and 'Cs#'.
  bool getDeviceID(std::uint8_t& out) override { return Models::getDeviceId(*this, out); }
  void setDeviceID(std::uint8_t id) override { Models::setDeviceId(*this, id); }
};

class Device : public Models::DeviceOf<InterfaceImpl<ControllerDevice>, kTraits> {
  using Direct = Models::DeviceOf<InterfaceImpl<ControllerDevice>, kTraits>;

 public:
  explicit Device(DeviceEventListener listener);
  // Closes the device (input stopped, beforeClose run) before its parts go.
  ~Device() override;

  using FlagHandler = Models::StatusFlagHandler;
  // The status its input reports keep (pedal flags, root key, ...).
  const Models::InputFlags& inputFlags() const { return inputFlags_; }
  // Report 0x0F carries the ERP page ('CPag'), without brackets; report
  // 0x20 is dropped; the others take the input path.
  void processInputReport(const HIDReport& report) override;

 private:
  Models::InputFlags inputFlags_;
};

}  // namespace DuctorTQ5
}  // namespace Ostra

extern template class Models::ModelImpl<Controller, Ostra::DuctorTQ5::kTraits>;
extern template class Models::ModelImpl<ControllerDevice, Ostra::DuctorTQ5::kTraits>;

namespace Ostra {
namespace DuctorTQ6 {
inline constexpr Models::ModelTraits kTraits{
    .name = "Ostra Ductor TQ6",
    .numLEDs = 157,
    .store = Models::LEDStoreKind::NumLEDs,
    .maxLevel = 127,
    .config = Models::uiConfig(157, 70, 2, 8, 2, 1, 0, 1),
    .productId = 0x1610,
    .productIds = {0x1610, 0x1620, 0x1630},
    .displays = 2,
    .pixelFormat = 0x60,
    .port = Models::ServicePort::Host,
    .directDisplay = Models::DirectDisplay::Bulk,
    .displayWidth = 480,
    .displayHeight = 272,
    .userData = true,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Models::KeyboardFaces<Controller> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
  // 'Cg#' and 'Cs#'.
  bool getDeviceID(std::uint8_t& out) override { return Models::getDeviceId(*this, out); }
  void setDeviceID(std::uint8_t id) override { Models::setDeviceId(*this, id); }
  bool sendKsV(std::uint32_t value) { return Models::sendKsV(*this, value); }
};

class Device : public Models::DeviceOf<InterfaceImpl<ControllerDevice>, kTraits> {
  using Direct = Models::DeviceOf<InterfaceImpl<ControllerDevice>, kTraits>;

 public:
  explicit Device(DeviceEventListener listener);
  // Closes the device (input stopped, beforeClose run) before its parts go.
  ~Device() override;

  using FlagHandler = Models::StatusFlagHandler;
  // The status its input reports keep (pedal flags, root key, ...).
  const Models::InputFlags& inputFlags() const { return inputFlags_; }
  // Receives the payload of every vendor report 0xAA of 50 bytes or more.
  void setVendorReportForward(std::function<void(std::span<const std::uint8_t>)> forward);
  // Report 0x0F carries the ERP page ('CPag'), without brackets; report
  // 0xAA goes to the vendor-report forward only; the others take the input
  // path.
  void processInputReport(const HIDReport& report) override;

 private:
  Models::InputFlags inputFlags_;
  std::function<void(std::span<const std::uint8_t>)> vendorReportForward_;
};

}  // namespace DuctorTQ6
}  // namespace Ostra

extern template class Models::ModelImpl<Controller, Ostra::DuctorTQ6::kTraits>;
extern template class Models::ModelImpl<ControllerDevice, Ostra::DuctorTQ6::kTraits>;

}  // namespace YQ::Ember2
