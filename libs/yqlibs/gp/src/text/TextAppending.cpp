/*
 * Appends characters, repeated text, decoded bytes and formatted numbers to the end of a string.
 * Whole numbers of both signs and bases meet in appendUnsigned, which builds the digits, and
 * appendPadded, which puts zeros in front. Floating-point values are split in two: the integer
 * part goes through the same padding, and fractionDigits supplies the decimals. Text in other
 * encodings is handed to decodeText or appendUtf8 first, so that UTF-8 is what gets appended.
 */
#include "yq/gp/text/TextAppending.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace YQ::GP {
namespace {

void appendPadded(std::string& out, const char* digits, std::size_t count, std::uint64_t minDigits) {
  if (minDigits > count) out.append(static_cast<std::size_t>(minDigits - count), '0');
  out.append(digits, count);
}

// Digits are written backwards from the end of the buffer: 42 puts '2' at index 19 and '4' at 18.
// The largest 64-bit value has 20 decimal digits, so the buffer just fits base 10 and upwards, and
// a smaller base would overrun it. The do loop makes 0 produce one digit.
void appendUnsigned(std::string& out, std::uint64_t value, std::uint64_t minDigits, unsigned base) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char buffer[20];
  std::size_t n = 0;
  do {
    buffer[sizeof buffer - 1 - n++] = kDigits[value % base];
    value /= base;
  } while (value != 0);
  appendPadded(out, buffer + sizeof buffer - n, n, minDigits);
}

std::uint64_t magnitude(std::int64_t v) {
  // Negating in unsigned arithmetic covers the lowest int64 too, whose magnitude
  // 9223372036854775808 does not fit the signed type.
  return v < 0 ? ~static_cast<std::uint64_t>(v) + 1 : static_cast<std::uint64_t>(v);
}

// The fraction 0 < f < 1 at `precision` significant digits in fixed
// notation, without the leading "0." and trailing zeros; "" when it rounds
// to 0 or 1.
std::string fractionDigits(double f, int precision) {
  const int exponent = static_cast<int>(std::floor(std::log10(f)));  // -1 for 0.25, -5 for 0.00001
  // For 0.25 at precision 6 the exponent is -1, so places is 6, the text "0.250000" and the result
  // "25". Very small fractions need hundreds of places, hence a buffer sized from places.
  const int places = precision - 1 - exponent;
  std::vector<char> buffer(static_cast<std::size_t>(places) + 8);
  std::snprintf(buffer.data(), buffer.size(), "%.*f", places, f);
  std::string text(buffer.data());
  while (!text.empty() && text.back() == '0') text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  if (text.size() < 3) return std::string();  // "0" or "1"
  return text.substr(2);
}

}  // namespace

void appendText(std::string& out, const char* text, std::size_t maximum) {
  if (text == nullptr || maximum == 0) return;
  // strnlen stops at maximum, so text needs no terminator if it has at least that many bytes.
  out.append(text, strnlen(text, maximum));
}

void appendChar(std::string& out, char c) {
  if (c != '\0') out += c;
}

void appendChar(std::string& out, char16_t c) {
  // A single unit cannot hold a surrogate pair, so half of one is dropped by the sanitising
  // conversion.
  if (c != 0) appendUtf8(out, &c, 1);
}

void appendAsciiChar(std::string& out, char c) {
  const auto b = static_cast<unsigned char>(c);
  if (b >= 1 && b <= 127) out += c;
}

void appendChars(std::string& out, char c, std::size_t count) {
  if (c != '\0') out.append(count, c);
}

// text must not be out itself, or it would grow with each pass. repeatText handles that case.
void appendRepeated(std::string& out, const std::string& text, std::size_t count) {
  if (text.empty()) return;
  out.reserve(out.size() + count * text.size());
  for (std::size_t i = 0; i < count; ++i) out += text;
}

// count is the number of extra copies: "ab" with 2 becomes "ababab". The copy is needed because
// out changes while it is being repeated.
void repeatText(std::string& out, std::size_t count) {
  if (count == 0 || out.empty()) return;
  if (count == 1) {
    out.append(out);
    return;
  }
  const std::string copy = out;
  out.reserve((count + 1) * copy.size());
  for (std::size_t i = 0; i < count; ++i) out += copy;
}

void appendDecoded(std::string& out, const char* bytes, std::size_t count, TextEncoding encoding) {
  out += decodeText(CharSequence<char>(bytes, count), encoding);
}

void appendNumber(std::string& out, std::uint64_t value, std::uint64_t minDigits) {
  appendUnsigned(out, value, minDigits, 10);
}
void appendNumber(std::string& out, std::uint32_t value, std::uint64_t minDigits) {
  appendUnsigned(out, value, minDigits, 10);
}
void appendNumber(std::string& out, std::int64_t value, std::uint64_t minDigits) {
  // The sign does not count towards minDigits: -5 with 3 gives "-005".
  if (value < 0) out += '-';
  appendUnsigned(out, magnitude(value), minDigits, 10);
}
void appendNumber(std::string& out, std::int32_t value, std::uint64_t minDigits) {
  appendNumber(out, static_cast<std::int64_t>(value), minDigits);
}
void appendHex(std::string& out, std::uint64_t value, std::uint64_t minDigits) {
  appendUnsigned(out, value, minDigits, 16);
}
void appendHex(std::string& out, std::uint32_t value, std::uint64_t minDigits) {
  appendUnsigned(out, value, minDigits, 16);
}

// precision counts significant digits of the fraction alone, so 1234.5678 at 2 gives "1234.57". At
// least one decimal is written, as in "3.0", and minDigits has no effect on nan and inf.
void appendNumber(std::string& out, double value, std::uint64_t minDigits, std::uint32_t precision) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  double integral;
  const double fraction = std::fabs(std::modf(value, &integral));
  // Tests value and not integral, since -0.5 has an integer part of zero and still needs its sign.
  // Negative zero passes the comparison and gets none.
  if (!(value >= 0)) out += '-';
  // The integer part whole: "%.0f" of an integral double is exact.
  char digits[320];
  const int n = std::snprintf(digits, sizeof digits, "%.0f", std::fabs(integral));
  appendPadded(out, digits, static_cast<std::size_t>(n), minDigits);
  out += '.';
  const int p = precision == 0 ? 6 : static_cast<int>(std::min<std::uint32_t>(precision, 64));
  const std::string decimals = fraction > 0 ? fractionDigits(fraction, p) : std::string();
  out += decimals.empty() ? "0" : decimals;
}

void appendNumber(std::string& out, float value, std::uint64_t minDigits, std::uint32_t precision) {
  appendNumber(out, static_cast<double>(value), minDigits, precision);
}

}  // namespace YQ::GP
