#pragma once
// UTF-8 and UTF-16 conversions at the Windows boundary: UTF-16 text is
// char16_t, narrow text UTF-8.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::utf {

// What a conversion from UTF-16 does with a surrogate that has no partner.
enum class Unpaired { drop, replace };

// Appends the UTF-8 form of one code point.
void append_utf8(std::string& out, char32_t cp);
// Appends the UTF-16 form of one code point (a surrogate pair above U+FFFF).
void append_utf16(std::u16string& out, char32_t cp);

// Reads one UTF-8 sequence at s[i]. On success stores the code point, moves
// i past the sequence and gives true; a malformed, overlong, surrogate or
// out-of-range sequence moves i by one byte and gives false.
bool decode_utf8(std::string_view s, std::size_t& i, char32_t& cp);
// Reads one code point at s[i], joining a surrogate pair. An unpaired
// surrogate moves i by one unit and gives false (cp holds the surrogate).
bool decode_utf16(std::u16string_view s, std::size_t& i, char32_t& cp);

bool valid_utf8(std::string_view s);

std::string utf16_to_utf8(std::u16string_view s, Unpaired unpaired = Unpaired::replace);
// Malformed sequences are skipped.
std::u16string utf8_to_utf16(std::string_view s);
// No value when the text is not valid UTF-8.
std::optional<std::u16string> utf8_to_utf16_strict(std::string_view s);

}  // namespace platform::utf
