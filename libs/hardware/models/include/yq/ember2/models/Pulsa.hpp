#pragma once
// The Pulsa groove boxes.
//
// Per model: its constant record `kTraits`, its `InterfaceImpl<Base>` over
// Controller or ControllerDevice, and its classes: `Controller`, the
// client of the hardware service, and `Device`, which drives the HID
// interface itself.
#include <cstdint>

#include "yq/ember2/models/InputMaps.hpp"
#include "yq/ember2/models/ModelParts.hpp"
#include "yq/ember2/models/Settings.hpp"
#include "yq/ember2/models/ModelRequests.hpp"

namespace YQ::Ember2 {

namespace PulsaJam {
inline constexpr Models::ModelTraits kTraits{
    .name = "Pulsa Jam",
    .numLEDs = 221,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 127,
    .config = Models::uiConfig(221, 119, 0, 0, 0, 1, 0, 8),
    .productId = 0x1500,
    .productIds = {0x1500},
    .meters = 2,
    .userData = true,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsPulsaJam,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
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
  // Reads the current input state right after opening.
  void afterOpen() override;

  // ---- Settings: the user data and the properties by code.
  void readUserData() override;
  void writeUserData() override;
  void resetHandlers() override;
  // The reset of every open: the LED shadow cache back to all 0xFF and
  // the LED brightness byte to 100.
  void resetLEDCaches() {
    resetShadowCache();
    setLEDBrightness(100);
  }
  // The device id of the user data (0 to 3 or 255), and true.
  bool getDeviceID(std::uint8_t& out) override;
  // Stores an id of 0 to 3 or 255 that differs from the stored one, logs
  // the change and writes the user data; ignores the others.
  void setDeviceID(std::uint8_t id) override;
  Models::ModelSettings& settings() { return settings_; }

 private:
  Models::ModelSettings settings_{Models::SettingsModel::PulsaJam};
};

}  // namespace PulsaJam

extern template class Models::ModelImpl<Controller, PulsaJam::kTraits>;
extern template class Models::ModelImpl<ControllerDevice, PulsaJam::kTraits>;

namespace PulsaMK1 {
inline constexpr Models::ModelTraits kTraits{
    .name = "Pulsa MK1",
    .numLEDs = 57,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 127,
    .config = Models::uiConfig(57, 42, 0, 11, 0, 0, 16, 0),
    .productId = 0x0808,
    .displays = 2,
    .pixelFormat = 0xFF,
    .padControl = true,
    .ledMap = {.lookup = lookupControlLED},
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Interfaces::PadControl {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
  // 'psO' with element 0 and the value.
  bool sendPsO(std::uint8_t value) { return Models::sendPsO(*this, 0, value); }
};

}  // namespace PulsaMK1

extern template class Models::ModelImpl<Controller, PulsaMK1::kTraits>;

namespace PulsaMK2 {
inline constexpr Models::ModelTraits kTraits{
    .name = "Pulsa MK2",
    .numLEDs = 135,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 127,
    .config = Models::uiConfig(135, 48, 0, 8, 0, 1, 16, 0),
    .productId = 0x1140,
    .displays = 2,
    .pixelFormat = 0x01,
    .padControl = true,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsPulsaMK2,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Interfaces::PadControl {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
  // 'psO' with element 0 and the value.
  bool sendPsO(std::uint8_t value) { return Models::sendPsO(*this, 0, value); }
};

}  // namespace PulsaMK2

extern template class Models::ModelImpl<Controller, PulsaMK2::kTraits>;

namespace PulsaMK3 {
inline constexpr Models::ModelTraits kTraits{
    .name = "Pulsa MK3",
    .numLEDs = 103,
    .store = Models::LEDStoreKind::NumLEDs,
    .maxLevel = 127,
    .config = Models::uiConfig(103, 80, 1, 8, 3, 1, 16, 1),
    .productId = 0x1600,
    .productIds = {0x1600},
    .displays = 2,
    .pixelFormat = 0x60,
    .port = Models::ServicePort::Host,
    .directDisplay = Models::DirectDisplay::Bulk,
    .displayWidth = 480,
    .displayHeight = 272,
    .userData = true,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsPulsaMK3,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
  bool sendPsO(std::uint32_t index, std::uint32_t value) { return Models::sendPsO(*this, index, value); }
  // 'pgS' (false when it cannot ask) and 'pgt' (true when it cannot ask).
  bool queryPgS(std::uint32_t index) { return Models::queryPgS(*this, index); }
  bool queryPgt(std::uint32_t index) { return Models::queryPgt(*this, index); }
  // Sent only while connected.
  bool sendPsS(std::uint32_t index, bool on) { return Models::sendPsS(*this, index, on); }
  bool sendPst(std::uint32_t index, bool on) { return Models::sendPst(*this, index, on); }
  // The float property 'PadS'; 0 when the request fails.
  float getPadS() { return Models::getPadS(*this); }
  bool setPadS(float value) { return Models::setPadS(*this, value); }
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
  // Closes the displays' bulk pipes.
  void beforeClose() override;

  using FlagHandler = Models::StatusFlagHandler;
  // The status its input reports keep (pedal flags, root key, ...).
  const Models::InputFlags& inputFlags() const { return inputFlags_; }

  // ---- Settings: the user data and the properties by code.
  bool getUnsignedValue(std::uint32_t code, std::uint32_t& out) override;
  bool setUnsignedValue(std::uint32_t code, std::uint32_t value) override;
  bool getFloatValue(std::uint32_t code, float& out) override;
  bool setFloatValue(std::uint32_t code, float value) override;
  void readUserData() override;
  void writeUserData() override;
  void resetHandlers() override;
  // The reset of every open: the LED shadow cache back to all 0xFF.
  void resetLEDCaches() { resetShadowCache(); }
  Models::ModelSettings& settings() { return settings_; }

 private:
  Models::InputFlags inputFlags_;
  Models::ModelSettings settings_{Models::SettingsModel::PulsaMK3};
};

}  // namespace PulsaMK3

extern template class Models::ModelImpl<Controller, PulsaMK3::kTraits>;
extern template class Models::ModelImpl<ControllerDevice, PulsaMK3::kTraits>;

namespace PulsaMintaMK1 {
inline constexpr Models::ModelTraits kTraits{
    .name = "Pulsa Minta MK1",
    .numLEDs = 60,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 31,
    .config = Models::uiConfig(60, 32, 0, 0, 0, 1, 16, 0),
    .productId = 0x1110,
    .displays = 1,
    .pixelFormat = 0x00,
    .padControl = true,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED, .nextInGroup = nextLEDInGroup},
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Interfaces::PadControl {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
  // 'psO' with element 0 and the value.
  bool sendPsO(std::uint8_t value) { return Models::sendPsO(*this, 0, value); }
};

}  // namespace PulsaMintaMK1

extern template class Models::ModelImpl<Controller, PulsaMintaMK1::kTraits>;

namespace PulsaMintaMK2 {
inline constexpr Models::ModelTraits kTraits{
    .name = "Pulsa Minta MK2",
    .numLEDs = 78,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 127,
    .config = Models::uiConfig(78, 32, 0, 0, 0, 1, 16, 0),
    .productId = 0x1200,
    .displays = 1,
    .pixelFormat = 0x00,
    .padControl = true,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsPulsaMK2,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Interfaces::PadControl {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
  // 'psO' with element 0 and the value.
  bool sendPsO(std::uint8_t value) { return Models::sendPsO(*this, 0, value); }
};

}  // namespace PulsaMintaMK2

extern template class Models::ModelImpl<Controller, PulsaMintaMK2::kTraits>;

namespace PulsaMintaMK3 {
inline constexpr Models::ModelTraits kTraits{
    .name = "Pulsa Minta MK3",
    .numLEDs = 80,
    .store = Models::LEDStoreKind::NumLEDs,
    .maxLevel = 127,
    .config = Models::uiConfig(80, 41, 0, 0, 0, 1, 16, 1),
    .productId = 0x1700,
    .productIds = {0x1700},
    .displays = 1,
    .pixelFormat = 0x00,
    .port = Models::ServicePort::Host,
    .directDisplay = Models::DirectDisplay::HID,
    .displayWidth = 128,
    .displayHeight = 32,
    .userData = true,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsPulsaMintaMK3,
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

 protected:
  // Opening: the displays, then the device's own steps.
  void onOpened() override;

 public:
  // Reads the current input state right after opening.
  void afterOpen() override;
  // ---- Settings: the user data and the properties by code.
  bool getUnsignedValue(std::uint32_t code, std::uint32_t& out) override;
  bool setUnsignedValue(std::uint32_t code, std::uint32_t value) override;
  bool getFloatValue(std::uint32_t code, float& out) override;
  bool setFloatValue(std::uint32_t code, float value) override;
  void readUserData() override;
  void writeUserData() override;
  void resetHandlers() override;
  Models::ModelSettings& settings() { return settings_; }

 private:
  Models::ModelSettings settings_{Models::SettingsModel::PulsaMintaMK3};
};

}  // namespace PulsaMintaMK3

extern template class Models::ModelImpl<Controller, PulsaMintaMK3::kTraits>;
extern template class Models::ModelImpl<ControllerDevice, PulsaMintaMK3::kTraits>;

namespace PulsaPlus {
inline constexpr Models::ModelTraits kTraits{
    .name = "Pulsa Plus",
    .numLEDs = 103,
    .store = Models::LEDStoreKind::NumLEDs,
    .maxLevel = 127,
    .config = Models::uiConfig(103, 80, 1, 8, 3, 1, 16, 1),
    .productId = 0x1820,
    .productIds = {0x1820},
    .displays = 2,
    .pixelFormat = 0x60,
    .port = Models::ServicePort::Host,
    .directDisplay = Models::DirectDisplay::Bulk,
    .displayWidth = 480,
    .displayHeight = 272,
    .userData = true,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsPulsaPlus,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
  bool sendPsO(std::uint32_t index, std::uint8_t value) { return Models::sendPsO(*this, index, value); }
  bool sendPsC(const std::array<std::uint8_t, 24>& record) { return Models::sendPsC(*this, record); }
  bool sendTsC(const std::array<std::uint8_t, 40>& record) { return Models::sendTsC(*this, record); }
  // The float property 'PadS'; 0 when the request fails.
  float getPadS() { return Models::getPadS(*this); }
  bool setPadS(float value) { return Models::setPadS(*this, value); }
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
  // Closes the displays' bulk pipes.
  void beforeClose() override;

  using FlagHandler = Models::StatusFlagHandler;
  // The status its input reports keep (pedal flags, root key, ...).
  const Models::InputFlags& inputFlags() const { return inputFlags_; }

  // ---- Settings: the user data and the properties by code.
  bool getUnsignedValue(std::uint32_t code, std::uint32_t& out) override;
  bool setUnsignedValue(std::uint32_t code, std::uint32_t value) override;
  bool getFloatValue(std::uint32_t code, float& out) override;
  bool setFloatValue(std::uint32_t code, float value) override;
  void readUserData() override;
  void writeUserData() override;
  void resetHandlers() override;
  // The reset of every open: the LED shadow cache back to all 0xFF.
  void resetLEDCaches() { resetShadowCache(); }
  Models::ModelSettings& settings() { return settings_; }

 private:
  Models::InputFlags inputFlags_;
  Models::ModelSettings settings_{Models::SettingsModel::PulsaPlus};
};

}  // namespace PulsaPlus

extern template class Models::ModelImpl<Controller, PulsaPlus::kTraits>;
extern template class Models::ModelImpl<ControllerDevice, PulsaPlus::kTraits>;

namespace PulsaStudio {
inline constexpr Models::ModelTraits kTraits{
    .name = "Pulsa Studio",
    .numLEDs = 213,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 127,
    .config = Models::uiConfig(213, 96, 0, 9, 0, 1, 16, 0),
    .productId = 0x1300,
    .meters = 2,
    .displays = 2,
    .pixelFormat = 0x60,
    .padControl = true,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED, .nextInRange = nextLEDInRange},
    .leds = &Models::kLEDsPulsaStudio,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Interfaces::PadControl {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
  // The standalone mode ('DsM' with 'STA ').
  void setModeSTA() { setMode(kModeStandalone); }
};

}  // namespace PulsaStudio

extern template class Models::ModelImpl<Controller, PulsaStudio::kTraits>;

}  // namespace YQ::Ember2
