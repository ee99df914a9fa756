#pragma once
// The TESSEL controllers: TESSEL itself and the Tessel 5 and Tessel 8 Ductors, which differ only in product id.
//
// Per model: its constant record `kTraits`, its `InterfaceImpl<Base>` over
// Controller or ControllerDevice, and its classes: `Controller`, the
// client of the hardware service, and `Device`, which drives the HID
// interface itself.
#include <cstdint>

#include "yq/ember2/models/ModelParts.hpp"

namespace YQ::Ember2 {

namespace TESSEL {
inline constexpr Models::ModelTraits kTraits{
    .name = "TESSEL",
    .numLEDs = 32,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 63,
    .config = Models::uiConfig(32, 32, 4, 8, 0, 1, 0, 0),
    .displays = 1,
    .pixelFormat = 0xFF,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits> {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  // LED 30 starts at the maximum level, 63.
  explicit Controller(std::int32_t productId);

  // The MIDI-mode pair of its own product id: true when the service
  // answers "MIDI"; "MIDI" when `on`, else "APP ".
  bool isMIDIMode() { return getModelMidiMode(productId()); }
  bool setMIDIMode(bool on) { return setModelMidiMode(productId(), on); }
};

}  // namespace TESSEL

// The Tessel 5 and Tessel 8 Ductors: TESSEL controllers with their product ids.
class Tessel5Ductor : public TESSEL::Controller {
 public:
  Tessel5Ductor() : TESSEL::Controller(0x4711) {}
};
class Tessel8Ductor : public TESSEL::Controller {
 public:
  Tessel8Ductor() : TESSEL::Controller(0x4712) {}
};

extern template class Models::ModelImpl<Controller, TESSEL::kTraits>;

}  // namespace YQ::Ember2
