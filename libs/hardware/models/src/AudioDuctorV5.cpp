/*
 * Binds the ADV5 traits to the shared model code: their product id goes to Client, and ModelImpl
 * is instantiated for them here.
 */
#include "yq/ember2/models/AudioDuctorV5.hpp"

namespace YQ::Ember2 {

AudioDuctorV5::AudioDuctorV5() : Client(std::uint32_t(ADV5::kTraits.productId)) {}

template class Models::ModelImpl<Controller, ADV5::kTraits>;

}  // namespace YQ::Ember2
