/*
 * Drives a four-digit seven-segment display, keeping the last pattern of each digit in digits_.
 * That array runs backwards, with digit 0 in digits_[3], and all four bytes are sent together
 * through segments_.
 */
#include "yq/ember2/models/Fretline.hpp"

#include "yq/ember2/models/ModelRequests.hpp"

namespace YQ::Ember2 {

Fretline::Controller::Controller(std::int32_t productId, std::int32_t second)
    : Client(std::uint32_t(productId)), second_(second) {}

bool Fretline::Controller::showNumber(std::int32_t number) {
  if (!isConnected()) return false;
  // Four digits hold 0 to 9999; a number outside is refused before digits_ changes.
  if (number < 0 || number > 9999) return false;
  // A connected client without a device reports success, and the number is neither stored nor
  // sent.
  if (!deviceAvailable()) return true;
  const std::uint32_t word = encodeSevenSegment(std::uint32_t(number), second_ != 0 ? 2 : 3);
  // The lowest byte of the word is digit 3, so it goes to digits_[0].
  for (std::size_t i = 0; i < 4; ++i) digits_[i] = std::uint8_t(word >> (8 * i));
  return segments_.setAllDigits(*this, digits_[3], digits_[2], digits_[1], digits_[0]);
}

bool Fretline::Controller::setSegments(std::uint32_t digit, std::uint8_t segments) {
  if (digit > 3) return false;
  std::uint8_t& stored = digits_[3 - digit];
  // False also means that the pattern was already stored, in which case nothing is sent.
  if (stored == segments) return false;
  stored = segments;
  // digits_ holds digit 3 first; the message word carries digit 0 in its
  // top byte, so digit 3 travels first on the wire.
  segments_.setAllDigits(*this, digits_[3], digits_[2], digits_[1], digits_[0]);
  return true;
}

// Only updates digits_ and sends nothing itself.
bool Fretline::Controller::setDigit(std::uint32_t digit, std::uint32_t value, std::uint32_t) {
  if (digit > 3 || value > 9) return false;
  const auto byte = std::uint8_t(encodeSevenSegment(value, 1) & 0xFF);
  std::uint8_t& stored = digits_[3 - digit];
  if (stored == byte) return false;
  stored = byte;
  return true;
}

template class Models::ModelImpl<Controller, Fretline::kTraits>;

}  // namespace YQ::Ember2
