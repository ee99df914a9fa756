// UUID texts: exactly 32 hex digits among any other characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "yq/uuid.hpp"

// Counts the hex digits independently of the parser and aborts when the two disagree: exactly 32
// must parse and survive a round trip through text, any other count must throw
// std::invalid_argument.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t digits = 0;
  for (char c : text) digits += (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  try {
    const yq::uuid u = yq::uuid_from_string(text);
    if (digits != 32) std::abort();
    if (yq::uuid_from_string(yq::to_string(u)) != u) std::abort();
  } catch (const std::invalid_argument&) {
    if (digits == 32) std::abort();
  }
  return 0;
}
