#pragma once
// The Veltra DJ controllers and mixers.
//
// Per model: its constant record `kTraits`, its `InterfaceImpl<Base>` over
// Controller or ControllerDevice, and its classes: `Controller`, the
// client of the hardware service, and `Device`, which drives the HID
// interface itself.
#include <atomic>
#include <cstdint>
#include <functional>

#include "yq/ember2/MotorJogwheelControl.hpp"
#include "yq/ember2/models/InputMaps.hpp"
#include "yq/ember2/models/ModelParts.hpp"
#include "yq/ember2/models/Settings.hpp"
#include "yq/ember2/models/ModelRequests.hpp"

namespace YQ::Ember2 {

namespace Veltra {
namespace DuctorR60MK1 {
inline constexpr Models::ModelTraits kTraits{
    .name = "Veltra Ductor R60 MK1",
    .numLEDs = 192,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 31,
    .config = Models::uiConfig(192, 96, 0, 0, 40, 12, 0, 0),
    .productId = 0xBAFF,
    .meters = 4,
    .digits = 4,
    .digitKind = Models::DigitKind::LEDs,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED, .nextInGroup = nextLEDInGroup},
    .leds = &Models::kLEDsR60MK1,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Models::DeviceLFace<Controller, modelRequests> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
};

}  // namespace DuctorR60MK1
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorR60MK1::kTraits>;

namespace Veltra {
namespace DuctorR69 {
inline constexpr Models::ModelTraits kTraits{
    .name = "Veltra Ductor R69",
    .numLEDs = 281,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 127,
    .config = Models::uiConfig(281, 112, 0, 0, 39, 5, 0, 2),
    .productId = 0x1420,
    .meters = 8,
    .displays = 2,
    .pixelFormat = 0x60,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsR69,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Models::DeviceLFace<Controller, modelRequests> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
};

}  // namespace DuctorR69
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorR69::kTraits>;

namespace Veltra {
namespace DuctorR90 {
inline constexpr Models::ModelTraits kTraits{
    .name = "Veltra Ductor R90",
    .numLEDs = 309,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 127,
    .config = Models::uiConfig(309, 176, 0, 8, 46, 5, 0, 2),
    .productId = 0x1370,
    .meters = 8,
    .displays = 2,
    .pixelFormat = 0x60,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsR90,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Models::DeviceLFace<Controller, modelRequests> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
};

}  // namespace DuctorR90
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorR90::kTraits>;

namespace Veltra {
namespace DuctorN6MK1 {
inline constexpr Models::ModelTraits kTraits{
    .name = "Veltra Ductor N6 MK1",
    .numLEDs = 31,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 127,
    .config = Models::uiConfig(31, 40, 0, 0, 8, 4, 0, 0),
    .productId = 0x2305,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Models::DeviceLFace<Controller, modelRequests> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
  // 'Cg#' and 'Cs#'.
  bool getDeviceID(std::uint8_t& out) override { return Models::getDeviceId(*this, out); }
  void setDeviceID(std::uint8_t id) override { Models::setDeviceId(*this, id); }
};

}  // namespace DuctorN6MK1
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorN6MK1::kTraits>;

namespace Veltra {
namespace DuctorN6MK2 {
inline constexpr Models::ModelTraits kTraits{
    .name = "Veltra Ductor N6 MK2",
    .numLEDs = 141,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 127,
    .config = Models::uiConfig(141, 37, 0, 0, 8, 3, 0, 1),
    .productId = 0x1220,
    .meters = 2,
    .digits = 6,
    .digitKind = Models::DigitKind::LEDs,
    .ledMap = {.describe = describeLEDIndex,
               .lookup = lookupControlLED,
               .nextInGroup = nextLEDInGroup,
               .nextInRange = nextLEDInRange},
    .leds = &Models::kLEDsN6MK2,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Models::DeviceLFace<Controller, modelRequests> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
  // 'Cg#' and 'Cs#'.
  bool getDeviceID(std::uint8_t& out) override { return Models::getDeviceId(*this, out); }
  void setDeviceID(std::uint8_t id) override { Models::setDeviceId(*this, id); }
};

}  // namespace DuctorN6MK2
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorN6MK2::kTraits>;

namespace Veltra {
namespace DuctorN6MK3 {
inline constexpr Models::ModelTraits kTraits{
    .name = "Veltra Ductor N6 MK3",
    .numLEDs = 49,
    .store = Models::LEDStoreKind::NumLEDs,
    .maxLevel = 127,
    .config = Models::uiConfig(49, 42, 0, 0, 8, 4, 0, 0),
    .productId = 0x2200,
    .productIds = {0x2200},
    .displays = 5,
    .pixelFormat = 0x00,
    .directDisplay = Models::DirectDisplay::HID,
    .displayWidth = 128,
    .displayHeight = 64,
    .userData = true,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsN6MK3,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Models::DeviceLFace<Controller, modelRequests> {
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
  // Opening: the displays, then the device's own steps.
  void onOpened() override;

 public:
  // Reads the current input state right after opening.
  void afterOpen() override;
  // Report 0xA0 for 'APP ' and 'MIDI'; nothing for other modes.
  void setMode(std::uint32_t mode) override;
  // ---- Settings: the user data and the properties by code.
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
  Models::ModelSettings settings_{Models::SettingsModel::DuctorN6MK3};
};

}  // namespace DuctorN6MK3
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorN6MK3::kTraits>;
extern template class Models::ModelImpl<ControllerDevice, Veltra::DuctorN6MK3::kTraits>;

namespace Veltra {
namespace DuctorW9 {
inline constexpr Models::ModelTraits kTraits{
    .name = "Veltra Ductor W9",
    .numLEDs = 21,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 127,
    .config = Models::uiConfig(21, 5, 0, 0, 14, 0, 0, 0),
    .productId = 0x1210,
    .meters = 2,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsW9,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Models::DeviceLFace<Controller, modelRequests> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
};

}  // namespace DuctorW9
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorW9::kTraits>;

namespace Veltra {
namespace DuctorW6 {
inline constexpr Models::ModelTraits kTraits{
    .name = "Veltra Ductor W6",
    .numLEDs = 134,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 127,
    .config = Models::uiConfig(134, 48, 0, 0, 26, 3, 0, 0),
    .productId = 0x1130,
    .meters = 4,
    .digits = 6,
    .digitKind = Models::DigitKind::LEDs,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsW6,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Models::DeviceLFace<Controller, modelRequests> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
};

}  // namespace DuctorW6
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorW6::kTraits>;

namespace Veltra {
namespace DuctorL5 {
inline constexpr ModelRequests modelRequests{0x1400};
inline constexpr Models::ModelTraits kTraits{
    .name = "Veltra Ductor L5",
    .numLEDs = 122,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 127,
    .config = Models::uiConfig(122, 72, 0, 4, 8, 2, 0, 1),
    .productId = 0x1400,
    .meters = 2,
    .displays = 1,
    .pixelFormat = 0x60,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsL5,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Models::MidiModeFaces<Controller, modelRequests> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
  // 'Cg#' and 'Cs#'.
  bool getDeviceID(std::uint8_t& out) override { return Models::getDeviceId(*this, out); }
  void setDeviceID(std::uint8_t id) override { Models::setDeviceId(*this, id); }
  // The element groups of the fifth set.
  void sendOsOGroup(std::uint32_t group, std::uint32_t value) {
    Models::sendOsOGroup(*this, Models::ElementGroupSet::Fifth, group, value);
  }
};

}  // namespace DuctorL5
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorL5::kTraits>;

namespace Veltra {
namespace DuctorG3 {
inline constexpr ModelRequests modelRequests{0x1120};
inline constexpr Models::ModelTraits kTraits{
    .name = "Veltra Ductor G3",
    .numLEDs = 80,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 127,
    .config = Models::uiConfig(80, 32, 0, 0, 8, 1, 0, 0),
    .productId = 0x1120,
    .digits = 2,
    .digitKind = Models::DigitKind::LEDs,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsG3,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Models::MidiModeFaces<Controller, modelRequests> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
  // 'Cg#' and 'Cs#'.
  bool getDeviceID(std::uint8_t& out) override { return Models::getDeviceId(*this, out); }
  void setDeviceID(std::uint8_t id) override { Models::setDeviceId(*this, id); }
  // The element groups of the sixth set, the value a byte.
  void sendOsOGroup(std::uint32_t group, std::uint8_t value) {
    Models::sendOsOGroup(*this, Models::ElementGroupSet::Sixth, group, value);
  }
};

}  // namespace DuctorG3
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorG3::kTraits>;

namespace Veltra {
namespace DuctorR16MK1 {
inline constexpr ModelRequests modelRequests{0x1100};
inline constexpr Models::ModelTraits kTraits{
    .name = "Veltra Ductor R16 MK1",
    .numLEDs = 61,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 31,
    .config = Models::uiConfig(61, 50, 0, 0, 23, 7, 0, 0),
    .productId = 0x1100,
    .meters = 2,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED, .nextInGroup = nextLEDInGroup},
    .leds = &Models::kLEDsR16MK1,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Models::MidiModeFaces<Controller, modelRequests> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
  // The element groups of the first set.
  void sendOsOGroup(std::uint32_t group, std::uint32_t value) {
    Models::sendOsOGroup(*this, Models::ElementGroupSet::First, group, value);
  }
};

}  // namespace DuctorR16MK1
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorR16MK1::kTraits>;

namespace Veltra {
namespace DuctorR16MK2 {
inline constexpr ModelRequests modelRequests{0x1320};
inline constexpr Models::ModelTraits kTraits{
    .name = "Veltra Ductor R16 MK2",
    .numLEDs = 69,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 127,
    .config = Models::uiConfig(69, 53, 0, 0, 23, 7, 0, 0),
    .productId = 0x1320,
    .meters = 2,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsR16MK2,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Models::MidiModeFaces<Controller, modelRequests> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
  // The element groups of the second set.
  void sendOsOGroup(std::uint32_t group, std::uint32_t value) {
    Models::sendOsOGroup(*this, Models::ElementGroupSet::Second, group, value);
  }
};

}  // namespace DuctorR16MK2
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorR16MK2::kTraits>;

namespace Veltra {
namespace DuctorR16MK3 {
inline constexpr ModelRequests modelRequests{0x1710};
inline constexpr Models::ModelTraits kTraits{
    .name = "Veltra Ductor R16 MK3",
    .numLEDs = 61,
    .store = Models::LEDStoreKind::NumLEDs,
    .maxLevel = 127,
    .config = Models::uiConfig(61, 64, 0, 0, 19, 6, 0, 0),
    .productId = 0x1710,
    .productIds = {0x1710},
    .meters = 2,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsR16MK3,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Models::MidiModeFaces<Controller, modelRequests> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
  // 'osO' with the element index less 4 (all elements unchanged).
  bool sendOsOLess4(std::uint32_t index, std::uint32_t value) { return Models::sendOsOLess4(*this, index, value); }
  bool sendOsOLess4All(std::uint32_t value) { return Models::sendOsOLess4(*this, kAllElements, value); }
};

class Device : public Models::DeviceOf<InterfaceImpl<ControllerDevice>, kTraits> {
  using Direct = Models::DeviceOf<InterfaceImpl<ControllerDevice>, kTraits>;

 public:
  explicit Device(DeviceEventListener listener);
  // Closes the device (input stopped, beforeClose run) before its parts go.
  ~Device() override;
  // Reads the current input state right after opening.
  void afterOpen() override;
};

}  // namespace DuctorR16MK3
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorR16MK3::kTraits>;
extern template class Models::ModelImpl<ControllerDevice, Veltra::DuctorR16MK3::kTraits>;

namespace Veltra {
namespace DuctorR19 {
inline constexpr ModelRequests modelRequests{0x1900};
inline constexpr Models::ModelTraits kTraits{
    .name = "Veltra Ductor R19",
    .numLEDs = 160,
    .store = Models::LEDStoreKind::NumLEDs,
    .maxLevel = 127,
    .config = Models::uiConfig(160, 79, 0, 0, 31, 6, 0, 0),
    .productId = 0x1900,
    .productIds = {0x1900},
    .meters = 6,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsR19,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Models::MidiModeFaces<Controller, modelRequests> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
  // The element groups of the fourth set.
  void sendOsOGroup(std::uint32_t group, std::uint32_t value) {
    Models::sendOsOGroup(*this, Models::ElementGroupSet::Fourth, group, value);
  }
};

class Device : public Models::DeviceOf<InterfaceImpl<ControllerDevice>, kTraits> {
  using Direct = Models::DeviceOf<InterfaceImpl<ControllerDevice>, kTraits>;

 public:
  explicit Device(DeviceEventListener listener);
  // Closes the device (input stopped, beforeClose run) before its parts go.
  ~Device() override;
  // Reads the current input state right after opening.
  void afterOpen() override;

  using FlagHandler = Models::StatusFlagHandler;
  // The status its input reports keep (pedal flags, root key, ...).
  const Models::InputFlags& inputFlags() const { return inputFlags_; }

  // ---- Settings: the user data and the properties by code.
  bool getUnsignedValue(std::uint32_t code, std::uint32_t& out) override;
  bool setUnsignedValue(std::uint32_t code, std::uint32_t value) override;
  Models::ModelSettings& settings() { return settings_; }

 private:
  Models::InputFlags inputFlags_;
  Models::ModelSettings settings_{Models::SettingsModel::DuctorR19};
};

}  // namespace DuctorR19
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorR19::kTraits>;
extern template class Models::ModelImpl<ControllerDevice, Veltra::DuctorR19::kTraits>;

namespace Veltra {
namespace DuctorR60MK2 {
inline constexpr ModelRequests modelRequests{0x1310};
inline constexpr Models::ModelTraits kTraits{
    .name = "Veltra Ductor R60 MK2",
    .numLEDs = 174,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 127,
    .config = Models::uiConfig(174, 85, 0, 0, 36, 9, 0, 0),
    .productId = 0x1310,
    .meters = 4,
    .digits = 4,
    .digitKind = Models::DigitKind::LEDs,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsR60MK2,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Models::MidiModeFaces<Controller, modelRequests> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
  // The element groups of the third set.
  void sendOsOGroup(std::uint32_t group, std::uint32_t value) {
    Models::sendOsOGroup(*this, Models::ElementGroupSet::Third, group, value);
  }
};

}  // namespace DuctorR60MK2
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorR60MK2::kTraits>;

namespace Veltra {
namespace DuctorR60MK3 {
inline constexpr ModelRequests modelRequests{0x1720};
inline constexpr Models::ModelTraits kTraits{
    .name = "Veltra Ductor R60 MK3",
    .numLEDs = 180,
    .store = Models::LEDStoreKind::NumLEDs,
    .maxLevel = 127,
    .config = Models::uiConfig(180, 136, 0, 0, 39, 6, 0, 0),
    .productId = 0x1720,
    .productIds = {0x1720},
    .meters = 4,
    .displays = 2,
    .pixelFormat = 0x21,
    .directDisplay = Models::DirectDisplay::Bulk,
    .displayWidth = 320,
    .displayHeight = 240,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsR60MK3,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Models::MidiModeFaces<Controller, modelRequests> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
  // The motor jog wheels: one request per letter, then the records.
  bool sendJogA(std::uint32_t index, bool on) { return jogTruth(MessageCode::jsA, index, on); }
  bool sendJogs(std::uint32_t index, float value) { return jogFloat(MessageCode::jss, index, value); }
  bool sendJogx(std::uint32_t index, std::uint32_t value) { return jogWord(MessageCode::jsx, index, value); }
  // 4 x `first` + `second`.
  bool sendJogC(std::uint32_t index, std::uint8_t first, std::uint8_t second) {
    return jogWord(MessageCode::jsC, index, 4u * first + second);
  }
  bool sendJogL(std::uint32_t index, std::uint32_t value) { return jogWord(MessageCode::jsL, index, value); }
  bool sendJogM(std::uint32_t index, std::uint32_t value) { return jogWord(MessageCode::jsM, index, value); }
  bool sendJogm(std::uint32_t index, bool on) { return jogTruth(MessageCode::jsm, index, on); }
  bool sendJogS(std::uint32_t index, float value) { return jogFloat(MessageCode::jsS, index, value); }
  bool sendJogT(std::uint32_t index, bool on) { return jogTruth(MessageCode::jsT, index, on); }
  bool sendJogr(std::uint32_t index, bool on) { return jogTruth(MessageCode::jsr, index, on); }
  bool sendJogp(std::uint32_t index, float value) { return jogFloat(MessageCode::jsp, index, value); }
  bool sendJogt(std::uint32_t index, float value) { return jogFloat(MessageCode::jst, index, value); }
  // 'jse': at most the first 16 records.
  bool sendJogRecords(std::uint32_t index, std::span<const Models::JogRecord> records) {
    return Models::sendJogRecords(*this, index, records);
  }
  bool sendJX(std::uint32_t value) { return Models::sendJX(*this, value); }
  // The element state ('jgO'): `out` is 255 unless the service answers.
  bool queryJgO(std::int32_t index, std::uint32_t& out) { return getJgOWord(std::uint32_t(index), out); }

 private:
  bool jogWord(std::uint32_t code, std::uint32_t index, std::uint32_t value) {
    return Models::sendJogWord(*this, code, index, value);
  }
  bool jogTruth(std::uint32_t code, std::uint32_t index, bool on) { return jogWord(code, index, on ? kTrueWord : 0); }
  bool jogFloat(std::uint32_t code, std::uint32_t index, float value) {
    return jogWord(code, index, std::bit_cast<std::uint32_t>(value));
  }
};

class Device : public Models::DeviceOf<InterfaceImpl<ControllerDevice>, kTraits>, public MotorJogwheelControl {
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
  using SelectorHandler = Models::CrossfaderSelectorHandler;

  // The listener also receives the motor jog wheels' events; an empty one
  // receives nothing.
  void setEventCallback(DeviceEventListener listener) override;
  // The motor jog wheels' events alone; an empty listener removes them.
  // Set while report 0x03 runs, it takes over when the report's outermost
  // run has returned.
  void setJogwheelEventCallback(DeviceEventListener listener);
  // Sees every jog-wheel report first; true keeps it from the listener.
  // Set from inside the filter, the change applies from the next report.
  void setReportFilter(std::function<bool(const HIDReport&)> filter);
  // The drive level ('JOGT') last reported.
  std::uint32_t jogLevel() const { return jogLevel_.load(std::memory_order_relaxed); }

  // Report 0x03 (59 bytes or more) drives the motor jog wheels, between
  // brackets, with a 'JOGT' event when the drive level changed; shorter
  // ones and report 0x04 are dropped; the others take the input path.
  void processInputReport(const HIDReport& report) override;

  // ---- Settings: the user data and the properties by code.
  bool getUnsignedValue(std::uint32_t code, std::uint32_t& out) override;
  bool setUnsignedValue(std::uint32_t code, std::uint32_t value) override;
  Models::ModelSettings& settings() { return settings_; }

 private:
  Models::InputFlags inputFlags_;
  std::atomic<std::uint32_t> jogLevel_{0};
  // Replaced from inside its own call only after that call.
  Models::ReplaceableCallback<bool(const HIDReport&)> reportFilter_;
  // The jog wheels' listener: each run of report 0x03 through the motor
  // control is a call, so the running converter is not replaced from within
  // itself.
  DeferredChange<DeviceEventListener> jogListenerChange_{[this](DeviceEventListener listener) {
    setJogwheelListener(Models::makeJogwheelConverter(std::move(listener)));
  }};
  Models::ModelSettings settings_{Models::SettingsModel::DuctorR60MK3};
};

}  // namespace DuctorR60MK3
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorR60MK3::kTraits>;
extern template class Models::ModelImpl<ControllerDevice, Veltra::DuctorR60MK3::kTraits>;

namespace Veltra {
namespace DuctorW9MK2 {
inline constexpr Models::ModelTraits kTraits{
    .name = "Veltra Ductor W9 MK2",
    .numLEDs = 46,
    .store = Models::LEDStoreKind::NumLEDs,
    .maxLevel = 127,
    .config = Models::uiConfig(46, 14, 0, 0, 16, 0, 0, 0),
    .productId = 0x2400,
    .productIds = {0x2400},
    .displays = 3,
    .pixelFormat = 0x00,
    .directDisplay = Models::DirectDisplay::HID,
    .displayWidth = 128,
    .displayHeight = 64,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsW9MK2,
};

class Device : public Models::DeviceOf<Models::BareDevice<kTraits>, kTraits> {
  using Direct = Models::DeviceOf<Models::BareDevice<kTraits>, kTraits>;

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
  // Paints every display black, then every LED off with a forced flush.
  void beforeClose() override;
};

}  // namespace DuctorW9MK2
}  // namespace Veltra

namespace Veltra {
namespace HB6 {
inline constexpr Models::ModelTraits kTraits{
    .name = "Veltra HB6",
    .numLEDs = 105,
    .store = Models::LEDStoreKind::NumLEDs,
    .maxLevel = 127,
    .config = Models::uiConfig(105, 83, 0, 0, 26, 6, 0, 0),
    .productId = 0x2420,
    .productIds = {0x2420},
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsHB6,
};

class Device : public Models::DeviceOf<Models::BareDevice<kTraits>, kTraits> {
  using Direct = Models::DeviceOf<Models::BareDevice<kTraits>, kTraits>;

 public:
  explicit Device(DeviceEventListener listener);
  // Closes the device (input stopped, beforeClose run) before its parts go.
  ~Device() override;
  // Reads the current input state right after opening.
  void afterOpen() override;
  // Report 0xA0 for 'APP ' and 'MIDI'; nothing for other modes.
  void setMode(std::uint32_t mode) override;
  // Every LED off with a forced flush.
  void beforeClose() override;
};

}  // namespace HB6
}  // namespace Veltra

namespace Veltra {
namespace HB9 {
inline constexpr Models::ModelTraits kTraits{
    .name = "Veltra HB9",
    .numLEDs = 190,
    .store = Models::LEDStoreKind::NumLEDs,
    .maxLevel = 127,
    .config = Models::uiConfig(190, 96, 0, 0, 39, 6, 0, 0),
    .productId = 0x2430,
    .productIds = {0x2430},
    .displays = 8,
    .pixelFormat = 0x00,
    .directDisplay = Models::DirectDisplay::HID,
    .displayWidth = 128,
    .displayHeight = 64,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
    .leds = &Models::kLEDsHB9,
};

class Device : public Models::DeviceOf<Models::BareDevice<kTraits>, kTraits> {
  using Direct = Models::DeviceOf<Models::BareDevice<kTraits>, kTraits>;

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
  // Paints every display black, then every LED off with a forced flush.
  void beforeClose() override;
};

}  // namespace HB9
}  // namespace Veltra

}  // namespace YQ::Ember2
