#pragma once
// Measures for the cropper's tests and fuzz target: every character (code
// point) is one unit wide.
#include <cstdint>
#include <cstring>

namespace YQ::GP::testing {

inline bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The number of characters of a NUL-terminated text.
inline std::int32_t characterCount(const char* text) {
  std::int32_t n = 0;
  for (const char* p = text; *p != '\0'; ++p)
    if (!isContinuationByte(*p)) ++n;
  return n;
}

// The byte length of the longest prefix with at most `width` characters.
inline std::int32_t characterPrefix(const char* text, std::int32_t width) {
  std::int32_t n = 0, bytes = 0;
  const auto length = static_cast<std::int32_t>(std::strlen(text));
  while (bytes < length && n < width) {
    ++bytes;
    while (bytes < length && isContinuationByte(text[bytes])) ++bytes;
    ++n;
  }
  return bytes;
}

}  // namespace YQ::GP::testing
