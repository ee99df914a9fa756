// Base64 text from outside: decodes or throws std::logic_error, and what
// decodes survives a round trip through the encoder (the text itself need not:
// unused low bits of the last character are not checked).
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
    if (YQ::GP::base64Decode(YQ::GP::base64Encode(back)) != bytes) std::abort();
    if (bytes.size() != text.size() / 4 * 3 - (text.size() - text.find_last_not_of('=') - 1)) std::abort();
  } catch (const std::logic_error&) {
  }
  return 0;
}
