// Base64 text from outside: decodes or throws std::logic_error, and what
// decodes encodes back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "yq/gp/text/Encoders.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const std::vector<std::uint8_t> bytes = YQ::GP::base64Decode(text);
    const std::string back(bytes.begin(), bytes.end());
    if (YQ::GP::base64Encode(back) != text) std::abort();
  } catch (const std::logic_error&) {
  }
  return 0;
}
