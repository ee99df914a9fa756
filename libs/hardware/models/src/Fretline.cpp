#include "yq/ember2/models/Fretline.hpp"

namespace YQ::Ember2 {

Fretline::Controller::Controller(std::int32_t productId, std::int32_t second)
    : Client(std::uint32_t(productId)), second_(second) {}

template class Models::ModelImpl<Controller, Fretline::kTraits>;

}  // namespace YQ::Ember2
