#pragma once
// Percent-encoding of URI components with the character classes of RFC 3986,
// a URI validity check, and the escaping of bytes from 0x80 on in URL texts.
#include <string>

#include "yq/gp/text/CharSequence.hpp"

namespace YQ::GP {

// An ASCII letter or digit, or one of "-._~".
bool isUriUnreserved(unsigned char c);
// One of the 18 reserved characters "!*'();:@&=+$,/?#[]".
bool isUriReserved(unsigned char c);
// Whether `p` starts "%" and two hexadecimal digits before `end` (one past
// the text's terminating NUL).
bool isPercentEscape(const char* p, const char* end);
// Whether every byte is unreserved, reserved, NUL or starts a percent escape.
bool isValidUri(const std::string& text);

// Unreserved and reserved bytes copied, every other byte as "%XX" (upper case).
std::string uriEncode(const std::string& text);
// "+" becomes a space and "%XX" its byte. A "%" without two hexadecimal digits
// after it gives an empty text, with a trace line under the tag "decodeURI".
std::string uriDecode(const std::string& text);

// In place: every byte 0x80-0xFF becomes "%XX" (upper case), then every "\"
// becomes "/".
void escapeHighBytes(std::string& text);
// escapeHighBytes, then a text beginning "file:///" gets "localhost" as its
// host. Returns true.
bool escapeFileUrl(std::string& text);
// Whether every byte is 1-127 (an empty text is plain).
bool isPlainAscii(const std::string& text);
// The text with escapeHighBytes applied; false only when it holds a NUL byte.
bool toUrlText(std::string& out, CharSequence<char> text);

namespace DETAIL {
// The reserved URI characters, a start-up object (system/StartupGlobals.cpp).
extern const char reservedUriCharacters[19];
}  // namespace DETAIL

}  // namespace YQ::GP
