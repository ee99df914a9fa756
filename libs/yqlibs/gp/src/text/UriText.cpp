/*
 * Classifies, encodes and decodes URI text one byte at a time, with no knowledge of the character
 * encoding. uriEncode and uriDecode treat whole strings, while escapeHighBytes is the lighter pass
 * for text that already has URL form: it leaves existing percent escapes alone. escapeFileUrl and
 * toUrlText build on that pass.
 */
#include "yq/gp/text/UriText.hpp"

#include <cstring>

#include "yq/gp/diagnostics/DebugTrace.hpp"

namespace YQ::GP {
namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

bool isHexDigit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Expects a character that isHexDigit accepts; anything else falls into the lower-case branch and
// gives a meaningless number.
int hexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return c - 'a' + 10;
}

}  // namespace

bool isUriUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool isUriReserved(unsigned char c) {
  return c != 0 && std::memchr(DETAIL::reservedUriCharacters, c, sizeof DETAIL::reservedUriCharacters - 1) != nullptr;
}

bool isPercentEscape(const char* p, const char* end) {
  return p != nullptr && end - p > 2 && p[0] == '%' && isHexDigit(static_cast<unsigned char>(p[1])) &&
         isHexDigit(static_cast<unsigned char>(p[2]));
}

bool isValidUri(const std::string& text) {
  // The end lies one past the terminating null, so the loop visits that null as well, which is why
  // zero is accepted below. A cut-off "%4" is still refused, since the null is not a hex digit.
  const char* const end = text.data() + text.size() + 1;
  for (const char* p = text.data(); p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (!isUriUnreserved(c) && !isUriReserved(c) && c != 0 && !isPercentEscape(p, end)) return false;
  }
  return true;
}

std::string uriEncode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Reserved characters stay as they are, so this suits a whole URI and not a single component.
    // A space, 0x20, becomes "%20".
    if (isUriUnreserved(c) || isUriReserved(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(HexDigits[c >> 4]);
      out.push_back(HexDigits[c & 0x0F]);
    }
  }
  return out;
}

// One malformed escape discards the whole result, so an empty return means either empty input or a
// failure.
std::string uriDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '+') {
      out.push_back(' ');
    } else if (ch == '%') {
      // Both digits must exist: "%4" has size 2 and is refused at i = 0, while "%41" gives 4 * 16
      // + 1 = 65, the letter A.
      if (i + 2 >= text.size() || !isHexDigit(static_cast<unsigned char>(text[i + 1])) ||
          !isHexDigit(static_cast<unsigned char>(text[i + 2]))) {
        printTrace("decodeURI", "Warning: could not decode URI " + text);
        return {};
      }
      out.push_back(static_cast<char>(hexValue(static_cast<unsigned char>(text[i + 1])) * 16 +
                                      hexValue(static_cast<unsigned char>(text[i + 2]))));
      i += 2;
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

// Byte 0xE9 becomes "%E9" and a backslash becomes a slash; other ASCII, including "%", passes
// unchanged.
void escapeHighBytes(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x80) {
      out.push_back('%');
      out.push_back(HexDigits[c >> 4]);
      out.push_back(HexDigits[c & 0x0F]);
    } else {
      out.push_back(ch == '\\' ? '/' : ch);
    }
  }
  text.swap(out);
}

bool escapeFileUrl(std::string& text) {
  escapeHighBytes(text);
  if (text.compare(0, 8, "file:///") == 0) text.insert(7, "localhost");
  return true;
}

bool isPlainAscii(const std::string& text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0 || c >= 0x80) return false;
  }
  return true;
}

bool toUrlText(std::string& out, CharSequence<char> text) {
  out.assign(text.view());
  escapeHighBytes(out);
  // No byte of 0x80 or more is left after the escaping, so this fails only for text with an
  // embedded null.
  return isPlainAscii(out);
}

}  // namespace YQ::GP
