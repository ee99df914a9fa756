#pragma once
// Single-byte code pages and UTF-7, the way the Windows converters read and
// write them: Windows-1252 and Mac Roman from the library's own tables (the
// five bytes Windows-1252 leaves undefined map to the C1 controls of the same
// value, as Windows does); UTF-7 and other "CP<n>" code pages through the C
// library's iconv.
#include <cstdint>
#include <string>
#include <string_view>

namespace YQ::GP::DETAIL {

// The code point of a byte of 0x80 or above.
char32_t windows1252Upper(unsigned char byte) noexcept;
char32_t macRomanUpper(unsigned char byte) noexcept;

// Appends the UTF-8 form of the bytes in the code page; bytes the code page
// does not define are dropped. False when the code page is not known here.
bool decodeCodePage(std::uint32_t codePage, std::string_view bytes, std::string& out);
// Appends the valid UTF-8 text in the code page; a character the code page
// lacks becomes '?' and sets `substituted`. False when the code page is not
// known here.
bool encodeCodePage(std::uint32_t codePage, std::string_view utf8, std::string& out, bool& substituted);

// UTF-8 as the Windows UTF-8 converter reads it: each maximal ill-formed
// subsequence becomes U+FFFD.
void appendUtf8Replacing(std::string& out, std::string_view bytes);

}  // namespace YQ::GP::DETAIL
