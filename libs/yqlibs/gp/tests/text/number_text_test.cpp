/*
 * Pins down how the number parsers report: they return where the number ends, or -1 on failure,
 * and hand the value out by reference. Leading blanks and a sign count towards that end, while
 * ASCII text after the number is left unread. parseNumber instead reports through its return
 * value, an optional flag and an end position.
 */
#include "yq/gp/text/NumberText.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace YQ::GP;

TEST(NumberTextTest, Int32EndPositions) {
  struct Case {
    std::string text;
    std::size_t start;
    std::int64_t end;
    std::int32_t value;
  };
  // The end counts from the beginning of the text, not from start: "ab17" read from 2 ends at 4.
  // ASCII letters merely stop the number, but a non-ASCII byte or a NUL after it fails the whole
  // text.
  const Case cases[] = {
      {"42abc", 0, 2, 42},      {" 42", 0, 3, 42},   {"4\xc3\xa9", 0, -1, 0}, {"x", 0, -1, 0},
      {"ab17", 2, 4, 17},       {"-17 ", 0, 3, -17}, {"", 0, -1, 0},          {std::string("1\0", 2), 0, -1, 0},
      {"2147483648", 0, -1, 0}, {"+5", 0, 2, 5},
  };
  for (const Case& c : cases) {
    // 99 shows that a failed parse leaves the output untouched.
    std::int32_t value = 99;
    EXPECT_EQ(parseInt32(c.text, value, c.start), c.end) << c.text;
    EXPECT_EQ(value, c.end < 0 ? 99 : c.value) << c.text;
  }
}

TEST(NumberTextTest, OtherTypes) {
  std::uint32_t u32 = 0;
  EXPECT_EQ(parseUInt32("4294967295>", u32), 10);
  EXPECT_EQ(u32, 4294967295u);
  EXPECT_EQ(parseUInt32("4294967296", u32), -1);
  EXPECT_EQ(parseUInt32("x>", u32), -1);

  std::int64_t i64 = 0;
  EXPECT_EQ(parseInt64("-9223372036854775808", i64), 20);
  EXPECT_EQ(i64, std::numeric_limits<std::int64_t>::min());

  std::uint64_t u64 = 0;
  EXPECT_EQ(parseUInt64("18446744073709551615 ", u64), 20);
  EXPECT_EQ(u64, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parseHexUInt64("ff", u64), 2);
  EXPECT_EQ(u64, 255u);
  EXPECT_EQ(parseHexUInt64("zz", u64), -1);

  double d = 0;
  EXPECT_EQ(parseDouble("2.5e3;", d), 5);
  EXPECT_DOUBLE_EQ(d, 2500.0);
  float f = 0;
  EXPECT_EQ(parseFloat(" 0.25", f), 5);
  EXPECT_FLOAT_EQ(f, 0.25f);
}

TEST(NumberTextTest, ParseNumberReportsThroughFlagAndEnd) {
  bool ok = true;
  std::int64_t end = 7;
  int value = 5;
  EXPECT_EQ(parseNumber<int>("nope", value, &ok, end), 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(end, -1);
  // Unlike the other parsers, parseNumber overwrites the value with 0 on failure.
  EXPECT_EQ(value, 0);
  EXPECT_EQ(parseNumber<int>("1a", value, nullptr, end, 0, true), 26);
  EXPECT_EQ(end, 2);
}

TEST(NumberTextTest, HexInt) {
  struct Case {
    std::string text;
    std::size_t pos;
    std::int64_t consumed;
    int value;
  };
  // Here the result is a count from pos: "x1F;" read from 1 gives 2, not 3. Nine digits are cut to
  // the low 32 bits, so 1ffffffff becomes -1, but seventeen exceed 64 bits and fail.
  const Case cases[] = {
      {"x1F;", 1, 2, 31},
      {"x1F;", 4, -1, 0},
      {"zz", 0, -1, 0},
      {" 0x10", 0, 5, 16},
      {"-1", 0, 2, -1},
      {"1ffffffff", 0, 9, -1},
      {"fffffffffffffffff", 0, -1, 0},
  };
  for (const Case& c : cases) {
    int value = 1234;
    EXPECT_EQ(parseHexInt(c.text, value, c.pos), c.consumed) << c.text;
    EXPECT_EQ(value, c.consumed < 0 ? 1234 : c.value) << c.text;
  }
}

TEST(NumberTextTest, AsciiOnlyCopiesOnlyAsciiTexts) {
  EXPECT_EQ(asciiOnly("abc 12"), "abc 12");
  EXPECT_EQ(asciiOnly(std::string("a\x7f")), "a\x7f");
  EXPECT_EQ(asciiOnly("a\xc3\xa9"), "");
  EXPECT_EQ(asciiOnly(std::string("a\0b", 3)), "");
  EXPECT_EQ(asciiOnly(static_cast<const char*>(nullptr)), "");
}

}  // namespace
