/*
 * Two evaluation boards, one pattern: each constructor hands its own traits' product id to Client,
 * and ModelImpl is instantiated once for each board's traits.
 */
#include "yq/ember2/models/EvalBoards.hpp"

namespace YQ::Ember2 {

DisplayEvalBoard::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

template class Models::ModelImpl<Controller, DisplayEvalBoard::kTraits>;

SmartFusion2Eval::Controller::Controller() : Client(std::uint32_t(kTraits.productId)) {}

template class Models::ModelImpl<Controller, SmartFusion2Eval::kTraits>;

}  // namespace YQ::Ember2
