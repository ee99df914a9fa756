#pragma once
// The Ostra keyboards: Ductor U, HV, TQ5 and TQ6.
//
// Per model: its constant record `kTraits`, its `InterfaceImpl<Base>` over
// Controller or ControllerDevice, and its classes: `Controller`, the
// client of the hardware service, and `Device`, which drives the HID
// interface itself.
#include <cstdint>

#include "yq/ember2/models/ModelParts.hpp"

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
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsDuctorU,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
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
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsDuctorHV,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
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
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsTQ5,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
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
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsTQ6,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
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
};

}  // namespace DuctorTQ6
}  // namespace Ostra

extern template class Models::ModelImpl<Controller, Ostra::DuctorTQ6::kTraits>;
extern template class Models::ModelImpl<ControllerDevice, Ostra::DuctorTQ6::kTraits>;

}  // namespace YQ::Ember2
