// GUID texts, narrow and wide: what parses prints back to a text that parses
// to the same GUID.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/guid.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto g = platform::parse_guid(text)) {
    const auto again = platform::parse_guid(platform::to_string(*g));
    if (!again || !(*again == *g)) std::abort();
  }
  std::u16string wide;
  for (unsigned char c : text) wide.push_back(static_cast<char16_t>(c < 0x80 ? c : 0x100 + c));
  (void)platform::parse_guid(wide);
  return 0;
}
