#pragma once
// Numbers read from text, with the position where the number ended.
//
// The text must be ASCII: one byte of 0x80 or above, or a NUL byte, makes the
// whole text unreadable. The number follows the standard stream syntax of its
// type (leading white space skipped).
#include <cstddef>
#include <cstdint>
#include <string>

#include "yq/gp/text/CharSequence.hpp"

namespace YQ::GP {

// A copy of the text, or an empty text when any byte is NUL or 0x80-0xFF.
std::string asciiOnly(CharSequence<char> text);
inline std::string asciiOnly(const std::string& text) { return asciiOnly(CharSequence<char>(text)); }
inline std::string asciiOnly(const char* text) { return asciiOnly(CharSequence<char>(text)); }

// Reads a number from `text` starting at `start` (hexadecimal digits with
// `hex`). Returns the value read (0 on failure); `ok`, when given, tells
// whether a number was read; `end` is the position after the number, the
// text's length when the number ran to its end, or -1 on failure.
// Instantiated for int, unsigned int, float, double, int64_t and uint64_t.
template <typename T>
T parseNumber(const std::string& text, T& value, bool* ok, std::int64_t& end, std::size_t start = 0, bool hex = false);

// The end position after the number, or -1; the value is stored only when a
// number was read.
std::int64_t parseInt32(const std::string& text, std::int32_t& value, std::size_t start = 0);
std::int64_t parseUInt32(const std::string& text, std::uint32_t& value, std::size_t start = 0);
std::int64_t parseFloat(const std::string& text, float& value, std::size_t start = 0);
std::int64_t parseDouble(const std::string& text, double& value, std::size_t start = 0);
std::int64_t parseInt64(const std::string& text, std::int64_t& value, std::size_t start = 0);
std::int64_t parseUInt64(const std::string& text, std::uint64_t& value, std::size_t start = 0);
// Hexadecimal digits.
std::int64_t parseHexUInt64(const std::string& text, std::uint64_t& value, std::size_t start = 0);

// Reads a hexadecimal number at `pos` the way strtoll does (white space, a
// sign and a 0x prefix accepted). Returns the number of characters consumed,
// or -1; the value, cut to its low 32 bits, is stored only on success.
std::int64_t parseHexInt(const std::string& text, int& value, std::size_t pos);

}  // namespace YQ::GP
