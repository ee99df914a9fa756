/*
 * Pins down the exact bytes that the appending helpers put at the end of a std::string. The tests
 * start from a short prefix, an empty string or the output of earlier calls, so a helper that
 * overwrote existing text instead of adding to it would be caught. Inputs with nothing to append
 * must leave the string as it was. The number tests collect results through small lambdas or a
 * case table, and compare them with fixed texts or with std::to_string.
 */
#include "yq/gp/text/TextAppending.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace YQ::GP {
namespace {

TEST(TextAppending, CharactersAndText) {
  std::string out = ">";
  appendText(out, "hello", 3);
  appendText(out, nullptr, 3);
  appendText(out, "xy", 0);
  // The count is an upper limit: with 100 allowed, copying still ends at the terminator after two
  // characters.
  appendText(out, "xy", 100);
  EXPECT_EQ(out, ">helxy");
  out.clear();
  // None of these five adds a byte: a zero character, half of a surrogate pair and a non-ASCII
  // byte given to the ASCII form are dropped, not replaced.
  appendChar(out, '\0');
  appendChar(out, char16_t{0});
  appendChar(out, char16_t{0xD800});
  appendAsciiChar(out, '\xE9');
  appendAsciiChar(out, '\0');
  EXPECT_EQ(out, "");
  appendChar(out, 'a');
  appendChar(out, char16_t{0xE9});
  appendAsciiChar(out, 'z');
  appendChars(out, '-', 3);
  appendChars(out, '\0', 3);
  EXPECT_EQ(out, "a\xC3\xA9z---");
}

TEST(TextAppending, Repeating) {
  std::string out = "ab";
  // The count is the number of extra copies, not the total, so 2 turns "ab" into three copies and
  // 0 leaves the text alone.
  repeatText(out, 2);
  EXPECT_EQ(out, "ababab");
  out = "ab";
  repeatText(out, 0);
  EXPECT_EQ(out, "ab");
  repeatText(out, 1);
  EXPECT_EQ(out, "abab");
  out.clear();
  repeatText(out, 5);
  EXPECT_EQ(out, "");
  out = "<";
  appendRepeated(out, "xy", 3);
  appendRepeated(out, "", 3);
  EXPECT_EQ(out, "<xyxyxy");
}

TEST(TextAppending, Decoded) {
  std::string out = "v=";
  appendDecoded(out, "caf\xE9", 4, TextEncoding::Windows1252);
  appendDecoded(out, "%41", 3, TextEncoding::PercentEncodedUtf8);
  // Exactly the given bytes: the NUL-free tail beyond the count is not read.
  const char buffer[] = {'x', 'y', '\xE9', 'z'};
  appendDecoded(out, buffer, 2, TextEncoding::SystemAnsi);
  EXPECT_EQ(out,
            "v=caf\xC3\xA9"
            "Axy");
}

TEST(TextAppending, Integers) {
  struct Case {
    std::string out, expected;
  };
  // The type of the argument picks the overload, which is why the cases below spell out the
  // integer width with braces.
  auto num = [](auto v, std::uint64_t m) {
    std::string s;
    appendNumber(s, v, m);
    return s;
  };
  auto hex = [](auto v, std::uint64_t m) {
    std::string s;
    appendHex(s, v, m);
    return s;
  };
  // The minimum counts digits without the sign, so -42 with 4 becomes "-0042", and it never cuts a
  // longer number. Zero prints one digit even for a minimum of 0. The smallest signed values
  // matter because their magnitude does not fit the signed type.
  const Case cases[] = {
      {num(std::uint64_t{7}, 3), "007"},
      {num(std::uint64_t{1234}, 2), "1234"},
      {num(std::int32_t{-42}, 4), "-0042"},
      {num(std::uint32_t{0}, 0), "0"},
      {num(std::uint32_t{1000000000}, 0), "1000000000"},
      {num(std::uint32_t{999999999}, 10), "0999999999"},
      {num(std::uint32_t{4294967295u}, 0), "4294967295"},
      {num(std::uint64_t{10000000000000000000ull}, 0), "10000000000000000000"},
      {num(std::uint64_t{9999999999999999999ull}, 0), "9999999999999999999"},
      {num(std::numeric_limits<std::uint64_t>::max(), 0), "18446744073709551615"},
      {num(std::numeric_limits<std::int64_t>::min(), 0), "-9223372036854775808"},
      {num(std::numeric_limits<std::int32_t>::min(), 12), "-002147483648"},
      {num(std::int64_t{0}, 2), "00"},
      {hex(std::uint32_t{0xAB}, 4), "00AB"},
      {hex(std::uint32_t{0}, 0), "0"},
      {hex(std::uint64_t{0xFEDCBA9876543210ull}, 0), "FEDCBA9876543210"},
      {hex(std::uint64_t{0x10}, 1), "10"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, c.expected);
  // Powers of ten and one less, in every width.
  std::uint64_t p = 1;
  // 10^19 is the last power of ten that fits 64 bits, so a further round would wrap p. The 32-bit
  // checks run up to 10^9.
  for (int n = 1; n <= 19; ++n) {
    p *= 10;
    EXPECT_EQ(num(p, 0), std::to_string(p));
    EXPECT_EQ(num(p - 1, 0), std::to_string(p - 1));
    if (p <= 4294967295u) {
      EXPECT_EQ(num(static_cast<std::uint32_t>(p), 0), std::to_string(p));
      EXPECT_EQ(num(static_cast<std::uint32_t>(p - 1), 0), std::to_string(p - 1));
    }
  }
}

TEST(TextAppending, FloatingPoint) {
  struct Case {
    double value;
    std::uint64_t minDigits;
    std::uint32_t precision;
    const char* expected;
  };
  // The minimum pads only the integer part, and the precision counts significant digits of the
  // fraction: 0.000123456 with 3 keeps "000123", as leading zeros do not count. A negative value
  // keeps its sign even when its integer part is 0, but -0.0 prints none. Infinity is not padded.
  const Case cases[] = {
      {12.25, 4, 0, "0012.25"},
      {5.0, 0, 0, "5.0"},
      {5.9999999, 0, 6, "5.0"},  // the fraction never carries into the integer part
      {-0.5, 1, 2, "-0.5"},
      {-0.0, 0, 0, "0.0"},
      {0.0, 3, 0, "000.0"},
      {-12.5, 3, 0, "-012.5"},
      {3.14159265, 0, 3, "3.142"},  // the fraction alone has the significant digits
      {0.125, 0, 2, "0.12"},
      {5.00001, 0, 0, "5.00001"},  // not "5.-05" from an exponent text
      {0.000123456, 0, 3, "0.000123"},
      {4294967296.5, 0, 0, "4294967296.5"},  // integer parts of 2^32 and more whole
      {1e20, 0, 0, "100000000000000000000.0"},
      {-1e10, 12, 0, "-010000000000.0"},
      {std::nan(""), 0, 0, "nan"},
      {std::numeric_limits<double>::infinity(), 0, 0, "inf"},
      {-std::numeric_limits<double>::infinity(), 5, 0, "-inf"},
  };
  for (const Case& c : cases) {
    std::string out = "";
    appendNumber(out, c.value, c.minDigits, c.precision);
    EXPECT_EQ(out, c.expected) << c.value;
  }
  std::string out = "f=";
  appendNumber(out, 2.5f, 2, 0);
  EXPECT_EQ(out, "f=02.5");
  out.clear();
  // Only both ends are checked: plain decimal notation starts with zeros, and a last digit of 1
  // rules out an exponent text or trailing noise.
  appendNumber(out, 1e-300, 0, 0);
  EXPECT_EQ(out.substr(0, 5), "0.000");
  EXPECT_EQ(out.back(), '1');
}

}  // namespace
}  // namespace YQ::GP
