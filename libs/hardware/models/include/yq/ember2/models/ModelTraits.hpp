#pragma once
// The constant record of one controller model, shared by both flavours of
// its classes: the LED store, the eight control counts, the product id and
// the interface parts the model has. Every model class takes its data from
// its record; the per-model templates are instantiated over it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "yq/ember2/ControllerBase.hpp"
#include "yq/ember2/PixelFormat.hpp"

namespace YQ::Ember2::Models {

// The kind of LED store: NumLEDs (bytes start at 0x7C) or NumLEDsV1 (bytes
// start at 0, with a maximum level byte).
enum class LEDStoreKind : std::uint8_t { NumLEDs, NumLEDsV1 };

// The service port a service-client class talks to.
enum class ServicePort : std::uint8_t { Default, Host };

struct ModelTraits {
  std::string_view name;
  std::size_t numLEDs = 0;
  LEDStoreKind store = LEDStoreKind::NumLEDs;
  // The maximum level byte of a NumLEDsV1 store (127 unless lowered).
  std::uint8_t maxLevel = 127;
  // The eight counts; numLEDs first.
  ControllerUIConfig config;
  std::int32_t productId = 0;
  std::uint32_t meters = 0;
  std::uint32_t digits = 0;
  // Display count and pixel-format code of the model's screens.
  std::uint32_t displays = 0;
  PixelFormat pixelFormat = 0;
  ServicePort port = ServicePort::Default;
};

// "NumLEDs" or "NumLEDsV1".
std::string_view ledStoreKindName(LEDStoreKind kind);

}  // namespace YQ::Ember2::Models
