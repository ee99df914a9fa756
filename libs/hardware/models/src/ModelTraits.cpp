/*
 * Names an LED store kind, with "NumLEDs" for all but NumLEDsV1.
 */
#include "yq/ember2/models/ModelTraits.hpp"

namespace YQ::Ember2::Models {

std::string_view ledStoreKindName(LEDStoreKind kind) {
  return kind == LEDStoreKind::NumLEDsV1 ? "NumLEDsV1" : "NumLEDs";
}

}  // namespace YQ::Ember2::Models
