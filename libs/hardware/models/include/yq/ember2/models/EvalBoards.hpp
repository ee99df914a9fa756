#pragma once
// The evaluation boards: the display evaluation board and the SmartFusion2 board.
//
// Per model: its constant record `kTraits`, its `InterfaceImpl<Base>` over
// Controller or ControllerDevice, and its classes: `Controller`, the
// client of the hardware service, and `Device`, which drives the HID
// interface itself.
#include <cstdint>

#include "yq/ember2/models/ModelParts.hpp"

namespace YQ::Ember2 {

namespace DisplayEvalBoard {
inline constexpr Models::ModelTraits kTraits{
    .name = "Display Eval Board",
    .numLEDs = 80,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 127,
    .config = Models::uiConfig(80, 16, 0, 0, 0, 8, 0, 0),
    .productId = 0xBABE,
    .displays = 1,
    .pixelFormat = 0x18,
    .leds = &Models::kLEDsDisplayEvalBoard,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
};

}  // namespace DisplayEvalBoard

extern template class Models::ModelImpl<Controller, DisplayEvalBoard::kTraits>;

namespace SmartFusion2Eval {
inline constexpr Models::ModelTraits kTraits{
    .name = "SmartFusion2 Eval",
    .numLEDs = 20,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 127,
    .config = Models::uiConfig(20, 4, 0, 0, 0, 0, 16, 0),
    .productId = 0x1530,
    .displays = 2,
    .pixelFormat = 0x60,
    .ledMap = {.describe = describeLEDIndex, .lookup = lookupControlLED},
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  Controller();
};

}  // namespace SmartFusion2Eval

extern template class Models::ModelImpl<Controller, SmartFusion2Eval::kTraits>;

}  // namespace YQ::Ember2
