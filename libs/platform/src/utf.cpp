/*
 * Converts text between UTF-8 and UTF-16 one code point at a time. The decoders read at index i,
 * move it forward even on failure, and report whether cp is usable; the appenders write a code
 * point without checking it. The whole-string functions loop over these and differ only in how
 * they treat malformed input.
 */
#include "platform/utf.hpp"

namespace platform::utf {

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Code points above the 16-bit range become a surrogate pair: U+1F600 less 0x10000 is 0xF600,
// giving 0xD83D and 0xDE00.
void append_utf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// Needs i < s.size(). A failure skips just one byte, so the caller's loop always advances and can
// pick up again at the next valid lead byte; cp is then meaningless.
bool decode_utf8(std::string_view s, std::size_t& i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    ++i;
    return true;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return false;
  }
  // A sequence cut off by the end of the string must fail before the loop reads past it.
  if (i + len > s.size()) {
    ++i;
    return false;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return false;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Rejects overlong forms, values beyond Unicode and surrogates. C0 80 decodes to 0, below the
  // two-byte minimum of 0x80.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return false;
  }
  i += len;
  return true;
}

// An unpaired surrogate returns false after one unit, leaving it in cp.
bool decode_utf16(std::u16string_view s, std::size_t& i, char32_t& cp) {
  cp = s[i++];
  if (cp >= 0xD800 && cp <= 0xDBFF && i < s.size() && s[i] >= 0xDC00 && s[i] <= 0xDFFF) {
    cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<char32_t>(s[i]) - 0xDC00);
    ++i;
    return true;
  }
  return cp < 0xD800 || cp > 0xDFFF;
}

bool valid_utf8(std::string_view s) {
  char32_t cp;
  for (std::size_t i = 0; i < s.size();)
    if (!decode_utf8(s, i, cp)) return false;
  return true;
}

std::string utf16_to_utf8(std::u16string_view s, Unpaired unpaired) {
  std::string out;
  out.reserve(s.size());
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    // Without Unpaired::replace, a lone surrogate is dropped.
    if (decode_utf16(s, i, cp))
      append_utf8(out, cp);
    else if (unpaired == Unpaired::replace)
      append_utf8(out, U'\uFFFD');
  }
  return out;
}

// Malformed bytes are skipped silently. The reserve suffices, as no sequence yields more units
// than it has bytes.
std::u16string utf8_to_utf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  char32_t cp;
  for (std::size_t i = 0; i < s.size();)
    if (decode_utf8(s, i, cp)) append_utf16(out, cp);
  return out;
}

// The first malformed byte discards the whole result; empty input gives an empty string, not
// nullopt.
std::optional<std::u16string> utf8_to_utf16_strict(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  char32_t cp;
  for (std::size_t i = 0; i < s.size();) {
    if (!decode_utf8(s, i, cp)) return std::nullopt;
    append_utf16(out, cp);
  }
  return out;
}

}  // namespace platform::utf
