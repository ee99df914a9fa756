#include "yq/ember2/models/Fretline.hpp"

#include "yq/ember2/models/ModelRequests.hpp"

namespace YQ::Ember2 {

Fretline::Controller::Controller(std::int32_t productId, std::int32_t second)
    : Client(std::uint32_t(productId)), second_(second) {}

bool Fretline::Controller::showNumber(std::int32_t number) {
  if (!isConnected()) return false;
  if (number < 0 || number > 9999) return false;
  if (!deviceAvailable()) return true;
  const std::uint32_t word = encodeSevenSegment(std::uint32_t(number), second_ != 0 ? 2 : 3);
  for (std::size_t i = 0; i < 4; ++i) digits_[i] = std::uint8_t(word >> (8 * i));
  return Models::sendNumericDisplay(*this, word);
}

template class Models::ModelImpl<Controller, Fretline::kTraits>;

}  // namespace YQ::Ember2
