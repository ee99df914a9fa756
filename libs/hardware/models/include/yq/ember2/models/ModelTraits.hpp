#pragma once
// The constant record of one controller model, shared by both flavours of
// its classes: the LED store, the eight control counts, the product id, the
// interface parts the model has and, for the direct flavour, its display
// implementation and caches. Every model class takes its data from its
// record; the per-model templates (ModelParts.hpp) are instantiated over it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "yq/ember2/ControllerBase.hpp"
#include "yq/ember2/PixelFormat.hpp"
#include "yq/ember2/models/LEDOutput.hpp"

namespace YQ::Ember2::Models {

// The kind of LED store: NumLEDs (bytes start at 0x7C) or NumLEDsV1 (bytes
// start at 0, with a maximum level byte).
enum class LEDStoreKind : std::uint8_t { NumLEDs, NumLEDsV1 };

// The service port a service-client class talks to: the connection's
// default, or the host-integration port.
enum class ServicePort : std::uint8_t { Default, Host };

// Where a model's numeric digits live: none, LEDs of the LED store (the
// LEDDisplay part inside InterfaceImpl), or a separate display driven by
// message (the LEDDisplay part on the model class itself).
enum class DigitKind : std::uint8_t { None, LEDs, Message };

// The display implementation of a direct model.
enum class DirectDisplay : std::uint8_t { None, HID, Bulk };

// A model's LED map (LEDMaps.hpp): its description, its lookup and the walks
// of its own; a null entry keeps the LED store's base operation.
struct LEDMapFunctions {
  bool (*describe)(Interfaces::LEDAddress&) = nullptr;
  bool (*lookup)(std::uint8_t, std::uint32_t, Interfaces::LEDAddress&) = nullptr;
  bool (*nextInGroup)(Interfaces::LEDAddress&) = nullptr;
  bool (*nextInRange)(Interfaces::LEDAddress&) = nullptr;
};

struct ModelTraits {
  std::string_view name;
  std::size_t numLEDs = 0;
  LEDStoreKind store = LEDStoreKind::NumLEDs;
  // The maximum level byte of a NumLEDsV1 store (127 unless lowered).
  std::uint8_t maxLevel = 127;
  // The eight counts; numLEDs first.
  ControllerUIConfig config;
  // The product id of the service-client class (0 where the constructor
  // takes it), or of the direct model.
  std::int32_t productId = 0;
  // The device-model table's product ids of the model's direct flavour,
  // one per size variant (0 after the last).
  std::array<std::uint16_t, 4> productIds{};
  std::uint32_t meters = 0;
  std::uint32_t digits = 0;
  DigitKind digitKind = DigitKind::None;
  // Display count and pixel-format code of the model's screens.
  std::uint32_t displays = 0;
  PixelFormat pixelFormat = 0;
  ServicePort port = ServicePort::Default;
  // The service client's groove-box pads base (Interfaces::PadControl).
  bool padControl = false;
  // The LED bytes the service-side flush sends (the store's count unless
  // set).
  std::size_t clientLEDs = 0;

  // ---- Direct flavour.
  DirectDisplay directDisplay = DirectDisplay::None;
  std::int32_t displayWidth = 0;
  std::int32_t displayHeight = 0;
  // Models keeping a user-data cache (32 bytes, 0xFF until read) and
  // factory data.
  bool userData = false;
  bool factoryData = false;

  // The LED map shared by both flavours.
  LEDMapFunctions ledMap{};
  // The palette, meters, LED digits and LED output (LEDOutput.hpp).
  const LEDModelData* leds = &kNoLEDData;

  constexpr bool isV1() const { return store == LEDStoreKind::NumLEDsV1; }
  constexpr std::size_t flushLEDs() const { return clientLEDs != 0 ? clientLEDs : numLEDs; }
};

// "NumLEDs" or "NumLEDsV1".
std::string_view ledStoreKindName(LEDStoreKind kind);

// The eight counts in field order.
constexpr ControllerUIConfig uiConfig(std::uint32_t leds, std::uint32_t buttons, std::uint32_t pedals,
                                      std::uint32_t endlessKnobs, std::uint32_t analogControls, std::uint32_t encoders,
                                      std::uint32_t pads, std::uint32_t touchStrips) {
  return {leds, buttons, pedals, endlessKnobs, analogControls, encoders, pads, touchStrips};
}

}  // namespace YQ::Ember2::Models
