#pragma once
// Building UTF-8 texts piece by piece: characters, repeated text, decoded
// bytes and numbers with a minimum digit count m (0: no padding), padded
// with '0' after the sign. Every function only appends to its output.
#include <cstddef>
#include <cstdint>
#include <string>

#include "yq/gp/text/TextConversions.hpp"

namespace YQ::GP {

// The first min(length, maximum) bytes of a NUL-terminated text (null:
// nothing).
void appendText(std::string& out, const char* text, std::size_t maximum);
// A byte, unless it is 0.
void appendChar(std::string& out, char c);
// The UTF-8 form of a UTF-16 unit, unless it is 0 (a lone surrogate appends
// nothing).
void appendChar(std::string& out, char16_t c);
// A byte of 1 to 127.
void appendAsciiChar(std::string& out, char c);
// count copies of a byte, unless it is 0.
void appendChars(std::string& out, char c, std::size_t count);
void appendRepeated(std::string& out, const std::string& text, std::size_t count);
// Makes the output count + 1 copies of itself.
void repeatText(std::string& out, std::size_t count);
// decodeText of the bytes in the encoding.
void appendDecoded(std::string& out, const char* bytes, std::size_t count, TextEncoding encoding);

// Decimal.
void appendNumber(std::string& out, std::uint64_t value, std::uint64_t minDigits = 0);
void appendNumber(std::string& out, std::uint32_t value, std::uint64_t minDigits = 0);
void appendNumber(std::string& out, std::int64_t value, std::uint64_t minDigits = 0);
void appendNumber(std::string& out, std::int32_t value, std::uint64_t minDigits = 0);
// Upper-case hexadecimal without prefix.
void appendHex(std::string& out, std::uint64_t value, std::uint64_t minDigits = 0);
void appendHex(std::string& out, std::uint32_t value, std::uint64_t minDigits = 0);

// A floating-point value as its integer part (whole, padded to minDigits
// digits, '-' before a negative value) and '.', then the digits of its
// fraction at `precision` significant digits (6 when 0, at most 64) without exponent
// and without trailing zeros, or "0" for none. The fraction never carries
// into the integer part: 5.9999999 at 6 digits is "5.0". NaN is written
// "nan", the infinities "inf" and "-inf".
void appendNumber(std::string& out, double value, std::uint64_t minDigits, std::uint32_t precision);
void appendNumber(std::string& out, float value, std::uint64_t minDigits, std::uint32_t precision);

}  // namespace YQ::GP
