// UTF conversions: decoding never reads past the text, valid text round-trips
// exactly, and strict conversion refuses exactly what is not valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/utf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool valid = platform::utf::valid_utf8(text);
  const std::u16string wide = platform::utf::utf8_to_utf16(text);
  const auto strict = platform::utf::utf8_to_utf16_strict(text);
  if (strict.has_value() != valid) std::abort();
  if (valid && (*strict != wide || platform::utf::utf16_to_utf8(wide) != text)) std::abort();

  // The same bytes read as UTF-16 code units (unpaired surrogates included).
  std::u16string units(size / 2, u'\0');
  for (std::size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  const std::string narrow = platform::utf::utf16_to_utf8(units);
  if (!platform::utf::valid_utf8(narrow)) std::abort();
  for (std::size_t i = 0; i < units.size();) {
    char32_t cp = 0;
    const std::size_t before = i;
    platform::utf::decode_utf16(units, i, cp);
    if (i <= before || i > units.size()) std::abort();
  }
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t before = i;
    platform::utf::decode_utf8(text, i, cp);
    if (i <= before || i > text.size()) std::abort();
  }
  return 0;
}
