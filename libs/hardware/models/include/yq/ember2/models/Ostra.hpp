#pragma once
// The Ostra keyboards: Ductor U, HV, TQ5 and TQ6.
//
// Per model: its constant record `kTraits`, its `InterfaceImpl<Base>` over
// Controller or ControllerDevice, and its classes: `Controller`, the
// client of the hardware service, and `Device`, which drives the HID
// interface itself.
#include <array>
#include <cstddef>
#include <cstdint>

#include <functional>
#include <span>
#include <string>

#include "yq/ember2/models/InputMaps.hpp"
#include "yq/ember2/models/ModelParts.hpp"
#include "yq/ember2/models/Settings.hpp"
#include "yq/ember2/models/ModelRequests.hpp"
#include "yq/ember2/models/OpenHooks.hpp"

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

 protected:
  // Opening: the key count from the product id, the displays, then the
  // device's own steps.
  void onOpened() override;

 public:
  // Reads the current input state right after opening.
  void afterOpen() override;
  // Report 0xA0 for 'APP ' and 'MIDI'; nothing for other modes.
  void setMode(std::uint32_t mode) override;

  using FlagHandler = Models::StatusFlagHandler;
  // The status its input reports keep (pedal flags, root key, ...).
  const Models::InputFlags& inputFlags() const { return inputFlags_; }

  // ---- Settings: the user data and the properties by code.
  bool getUnsignedValue(std::uint32_t code, std::uint32_t& out) override;
  bool setUnsignedValue(std::uint32_t code, std::uint32_t value) override;
  void readUserData() override;
  void writeUserData() override;
  void resetHandlers() override;
  Models::ModelSettings& settings() { return settings_; }

 private:
  Models::InputFlags inputFlags_;
  Models::ModelSettings settings_{Models::SettingsModel::DuctorU};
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

 protected:
  // Opening: the displays, then the device's own steps.
  void onOpened() override;

 public:
  // Reads the current input state right after opening.
  void afterOpen() override;
  // Report 0xA0 for 'APP ' and 'MIDI'; nothing for other modes.
  void setMode(std::uint32_t mode) override;

  using FlagHandler = Models::StatusFlagHandler;
  // The status its input reports keep (pedal flags, root key, ...).
  const Models::InputFlags& inputFlags() const { return inputFlags_; }

  // ---- Settings: the user data and the properties by code.
  bool getUnsignedValue(std::uint32_t code, std::uint32_t& out) override;
  bool setUnsignedValue(std::uint32_t code, std::uint32_t value) override;
  void readUserData() override;
  void writeUserData() override;
  void resetHandlers() override;
  Models::ModelSettings& settings() { return settings_; }

 private:
  Models::InputFlags inputFlags_;
  Models::ModelSettings settings_{Models::SettingsModel::DuctorHV};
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

 protected:
  // Opening: the key count from the product id, the displays, then the
  // device's own steps.
  void onOpened() override;

 public:
  // Reads the current input state right after opening.
  void afterOpen() override;
  // Report 0xA0 for 'APP ' and 'MIDI'; nothing for other modes. Any mode
  // marks the LED shadow cache, so the next flush writes every report.
  void setMode(std::uint32_t mode) override;
  // The factory data's hardware-revision byte, and true.
  bool getCgRWord(std::uint32_t& out) override;
  // Report 0xF4 with the command byte (kind 1, 3, 21, 22 give 0x11, 0x13,
  // 0x15, 0x16) and value AND 0x0F; false, nothing sent, for another kind,
  // a value above 1 or a mode other than 3.
  bool sendCommand(std::uint8_t kind, std::uint8_t value, std::uint8_t mode) override;
  // A cleared 432-byte frame to the segment panel (the first display).
  bool clearSegmentPanel();

  using FlagHandler = Models::StatusFlagHandler;
  // The status its input reports keep (pedal flags, root key, ...).
  const Models::InputFlags& inputFlags() const { return inputFlags_; }
  // Report 0x0F carries the ERP page ('CPag'), without brackets; report
  // 0x20 is dropped; the others take the input path.
  void processInputReport(const HIDReport& report) override;

  // ---- Settings: the user data and the properties by code.
  bool getUnsignedValue(std::uint32_t code, std::uint32_t& out) override;
  bool setUnsignedValue(std::uint32_t code, std::uint32_t value) override;
  void readUserData() override;
  void writeUserData() override;
  void resetHandlers() override;
  // The device id of the user data (0 to 3 or 255), and true.
  bool getDeviceID(std::uint8_t& out) override;
  // Stores an id of 0 to 3 or 255 that differs from the stored one, logs
  // the change and writes the user data; ignores the others.
  void setDeviceID(std::uint8_t id) override;
  Models::ModelSettings& settings() { return settings_; }

 private:
  Models::InputFlags inputFlags_;
  Models::ModelSettings settings_{Models::SettingsModel::DuctorTQ5};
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

 protected:
  // Opening: the key count from the product id, the displays, then the
  // device's own steps.
  void onOpened() override;

 public:
  // Reads the current input state right after opening.
  void afterOpen() override;
  // Report 0xA0 for 'APP ' and 'MIDI'; nothing for other modes.
  void setMode(std::uint32_t mode) override;
  // Closes the displays' bulk pipes.
  void beforeClose() override;
  // Report 0xA0 with these two bytes.
  void sendModeReport(std::span<const std::uint8_t, 2> bytes);
  // Reads report 0xAA (50 bytes) and, when read, hands it to the input
  // processing.
  void pollReportAA();
  // Bytes 0 to 24 of feature report 0xD9 (32 bytes), zeros kept; empty
  // when the read fails.
  std::string readFeatureD9String();
  // Report 0xF4 of 32 bytes: 0x01, 0x40, then 0x01 or 0x02, the rest zero.
  bool sendF4Command1();
  bool sendF4Command2();
  // Raw output reports: exactly 203, 44, 72, 128 or 2 bytes behind the id,
  // taken from `bytes`; nothing is written when fewer are given.
  void sendReportA1(std::span<const std::uint8_t> bytes);
  void sendReportA2(std::span<const std::uint8_t> bytes);
  void sendReportA3(std::span<const std::uint8_t> bytes);
  void sendReportA4(std::span<const std::uint8_t> bytes);
  void sendReportAF(std::span<const std::uint8_t> bytes);
  // The word array the host fills (kWordCount words, 0 at start).
  static constexpr std::size_t kWordCount = 64;
  // Copies `words` into the array from `index`; nothing when index + count
  // lies beyond it.
  bool copyWords(std::size_t index, std::span<const std::uint32_t> words);
  const std::array<std::uint32_t, kWordCount>& words() const { return words_; }

  using FlagHandler = Models::StatusFlagHandler;
  // The status its input reports keep (pedal flags, root key, ...).
  const Models::InputFlags& inputFlags() const { return inputFlags_; }
  // Receives the payload of every vendor report 0xAA of 50 bytes or more.
  // Set from inside the forward, the change applies from the next report.
  void setVendorReportForward(std::function<void(std::span<const std::uint8_t>)> forward);
  // Report 0x0F carries the ERP page ('CPag'), without brackets; report
  // 0xAA goes to the vendor-report forward only; the others take the input
  // path.
  void processInputReport(const HIDReport& report) override;

  // ---- Settings: the user data and the properties by code.
  bool getUnsignedValue(std::uint32_t code, std::uint32_t& out) override;
  bool setUnsignedValue(std::uint32_t code, std::uint32_t value) override;
  void readUserData() override;
  void writeUserData() override;
  void resetHandlers() override;
  // The reset of every open: the LED shadow cache back to all 0xFF.
  void resetLEDCaches() { resetShadowCache(); }
  // The device id of the user data (0 to 3 or 255), and true.
  bool getDeviceID(std::uint8_t& out) override;
  // Stores an id of 0 to 3 or 255 that differs from the stored one, logs
  // the change and writes the user data; ignores the others.
  void setDeviceID(std::uint8_t id) override;
  Models::ModelSettings& settings() { return settings_; }

 private:
  Models::InputFlags inputFlags_;
  // Replaced from inside its own call only after that call.
  Models::ReplaceableCallback<void(std::span<const std::uint8_t>)> vendorReportForward_;
  std::array<std::uint32_t, kWordCount> words_{};
  Models::ModelSettings settings_{Models::SettingsModel::DuctorTQ6};
};

}  // namespace DuctorTQ6
}  // namespace Ostra

extern template class Models::ModelImpl<Controller, Ostra::DuctorTQ6::kTraits>;
extern template class Models::ModelImpl<ControllerDevice, Ostra::DuctorTQ6::kTraits>;

}  // namespace YQ::Ember2
