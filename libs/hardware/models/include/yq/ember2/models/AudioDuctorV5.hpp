#pragma once
// The LED part of the Audio Ductor V5.
//
// Per model: its constant record `kTraits`, its `InterfaceImpl<Base>` over
// Controller or ControllerDevice, and its classes: `Controller`, the
// client of the hardware service, and `Device`, which drives the HID
// interface itself.
#include <cstdint>

#include "yq/ember2/models/ModelParts.hpp"

namespace YQ::Ember2 {

namespace ADV5 {
inline constexpr Models::ModelTraits kTraits{
    .name = "Audio Ductor V5",
    .numLEDs = 4,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 127,
    .config = Models::uiConfig(4, 4, 0, 1, 0, 0, 0, 0),
    .productId = 0x0815,
    .clientLEDs = 9,
    .leds = &Models::kLEDsAudioDuctorV5,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

}  // namespace ADV5

// The service-side LED flush sends 9 bytes over the 4-byte store; it never
// reads past the store, so it sends nothing until the model's own flush.
class AudioDuctorV5 : public Models::ClientOf<ADV5::InterfaceImpl<Controller>, ADV5::kTraits> {
  using Client = Models::ClientOf<ADV5::InterfaceImpl<Controller>, ADV5::kTraits>;

 public:
  AudioDuctorV5();
};

extern template class Models::ModelImpl<Controller, ADV5::kTraits>;

}  // namespace YQ::Ember2
