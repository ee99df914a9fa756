#pragma once
// The Veltra DJ controllers and mixers.
//
// Per model: its constant record `kTraits`, its `InterfaceImpl<Base>` over
// Controller or ControllerDevice, and its classes: `Controller`, the
// client of the hardware service, and `Device`, which drives the HID
// interface itself.
#include <cstdint>

#include "yq/ember2/MotorJogwheelControl.hpp"
#include "yq/ember2/models/ModelParts.hpp"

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

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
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

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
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

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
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

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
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

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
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

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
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

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
};

}  // namespace DuctorW6
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorW6::kTraits>;

namespace Veltra {
namespace DuctorL5 {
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

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
};

}  // namespace DuctorL5
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorL5::kTraits>;

namespace Veltra {
namespace DuctorG3 {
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

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
};

}  // namespace DuctorG3
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorG3::kTraits>;

namespace Veltra {
namespace DuctorR16MK1 {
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

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
};

}  // namespace DuctorR16MK1
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorR16MK1::kTraits>;

namespace Veltra {
namespace DuctorR16MK2 {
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

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
};

}  // namespace DuctorR16MK2
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorR16MK2::kTraits>;

namespace Veltra {
namespace DuctorR16MK3 {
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

}  // namespace DuctorR16MK3
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorR16MK3::kTraits>;
extern template class Models::ModelImpl<ControllerDevice, Veltra::DuctorR16MK3::kTraits>;

namespace Veltra {
namespace DuctorR19 {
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

}  // namespace DuctorR19
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorR19::kTraits>;
extern template class Models::ModelImpl<ControllerDevice, Veltra::DuctorR19::kTraits>;

namespace Veltra {
namespace DuctorR60MK2 {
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

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
};

}  // namespace DuctorR60MK2
}  // namespace Veltra

extern template class Models::ModelImpl<Controller, Veltra::DuctorR60MK2::kTraits>;

namespace Veltra {
namespace DuctorR60MK3 {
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

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
};

class Device : public Models::DeviceOf<InterfaceImpl<ControllerDevice>, kTraits>, public MotorJogwheelControl {
  using Direct = Models::DeviceOf<InterfaceImpl<ControllerDevice>, kTraits>;

 public:
  explicit Device(DeviceEventListener listener);
  // Closes the device (input stopped, beforeClose run) before its parts go.
  ~Device() override;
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
};

}  // namespace HB9
}  // namespace Veltra

}  // namespace YQ::Ember2
