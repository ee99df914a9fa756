#pragma once
// Code-point operations on UTF-8 std::string text: case mapping, searches
// without case, prefix matching, small edits and natural-order comparison.
// Everything that decodes here walks strictly (Utf8Iterator.hpp) and raises
// std::out_of_range on malformed text it reaches, except hasCase.
//
// Case follows Unicode's simple one-to-one mappings below U+10000 (utf8proc);
// 'ß' has no single upper-case character and stays; code points from
// U+10000 on are left as they are.
#include <cstddef>
#include <string>

namespace YQ::GP {

using CodePointMapping = char32_t (*)(char32_t);

char32_t lowerCodePoint(char32_t c) noexcept;
char32_t upperCodePoint(char32_t c) noexcept;

// Replaces every code point of the byte range [position, position +
// min(count, size - position)) by its mapping. Mapped values of the same
// UTF-8 length overwrite in place; from the first one of another length on,
// the rest is rebuilt into a new string that replaces the old one at the
// end. A mapped value above U+10FFFF raises std::out_of_range ("Invalid
// UTF-32 code point U+0x110000 encountered while trying to encode UTF-16
// sequence"). A position at or past the end changes nothing.
void transformCodePoints(std::string& text, std::size_t position, std::size_t count, CodePointMapping mapping);
void toLowerInPlace(std::string& text);
void toUpperInPlace(std::string& text);
void toUpperInPlace(std::string& text, std::size_t position, std::size_t count);

// Whether the character at a byte offset has distinct upper and lower forms.
// The sequence is decoded without validation; an offset at or past the end,
// or a sequence the end cuts, gives false.
bool hasCase(const std::string& text, std::size_t offset) noexcept;

// The byte offset of the first match at or after a byte position, comparing
// code points after upperCodePoint; std::string::npos when there is none or
// the position is past the end. An empty needle matches at the position.
std::size_t findCaseInsensitive(const std::string& text, const std::string& needle, std::size_t position);
// The same with an ASCII needle compared through toupper; text code points
// outside 1-127 never match.
std::size_t findAsciiCaseInsensitive(const std::string& text, const char* needle, std::size_t position);

// The number of text bytes from a position that match the prefix code point
// by code point (both upper-cased when not case-sensitive); 0 when the
// position is at or past the end.
std::size_t commonPrefixLength(const std::string& text, const std::string& prefix, std::size_t position,
                               bool caseSensitive);
inline std::size_t matchingPrefixLength(const std::string& text, const std::string& prefix, std::size_t position,
                                        bool caseSensitive) {
  return commonPrefixLength(text, prefix, position, caseSensitive);
}

// When the position is inside the text: erases min(count, size - position)
// bytes there and inserts the replacement. Otherwise nothing.
void replaceAt(std::string& text, std::size_t position, std::size_t count, const std::string& replacement);
// When the position is inside the text: erases everything from it and
// appends count copies of the character. Otherwise nothing.
void fillFrom(std::string& text, char c, std::size_t position, std::size_t count);

// Natural order: runs of decimal digits compare as numbers, everything else
// code point by code point without case. Malformed UTF-8 is dropped first.
bool naturalLess(const std::string& a, const std::string& b);

}  // namespace YQ::GP
