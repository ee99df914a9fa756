/*
 * Builds a controller for a product id chosen by the caller, starting at maxLevel.
 */
#include "yq/ember2/models/Tessel.hpp"

namespace YQ::Ember2 {

TESSEL::Controller::Controller(std::int32_t productId) : Client(std::uint32_t(productId)) {
  setRaw(30, kTraits.maxLevel);
}

template class Models::ModelImpl<Controller, TESSEL::kTraits>;

}  // namespace YQ::Ember2
