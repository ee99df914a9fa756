/*
 * Instantiates the stateful handler template explicitly for the four state types listed here.
 */
#include "yq/ember2/ControlHandler.hpp"

namespace YQ::Ember2 {

template class ControlHandlerWithState<bool>;
template class ControlHandlerWithState<int>;
template class ControlHandlerWithState<unsigned int>;
template class ControlHandlerWithState<std::pair<std::uint16_t, std::uint16_t>>;

}  // namespace YQ::Ember2
