/*
 * Checks case mapping, case-insensitive search, prefix comparison, small edits and natural
 * ordering on UTF-8 strings. Positions and lengths are counted in bytes, while letters are mapped
 * and compared as whole characters, so a mapping may change the length of the string. Malformed
 * UTF-8 raises std::out_of_range when it is reached and goes unnoticed outside the range worked
 * on. Several literals are split after a hex escape, because a following letter from a to f would
 * be read as part of the escape.
 */
#include "yq/gp/text/CaseMapping.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "yq/gp/text/Utf8Iterator.hpp"

namespace YQ::GP {
namespace {

// Returns the message of a std::out_of_range, or an empty text if nothing was thrown. Exceptions
// of other types pass through and fail the test.
template <class F>
std::string errorOf(F f) {
  try {
    f();
  } catch (const std::out_of_range& e) {
    return e.what();
  }
  return "";
}

TEST(CaseMapping, UpperAndLowerInPlace) {
  struct Case {
    std::string in, upper, lower;
  };
  const Case cases[] = {
      {"stra\xC3\x9F"
       "e",
       "STRA\xC3\x9F"
       "E",
       "stra\xC3\x9F"
       "e"},                                 // 'ß' stays
      {"\xC7\x86", "\xC7\x84", "\xC7\x86"},  // U+01C6 -> U+01C4, same length
      {"\xC3\xA4\xC3\xB6", "\xC3\x84\xC3\x96", "\xC3\xA4\xC3\xB6"},
      {"\xC9\x90x", "\xE2\xB1\xAFX", "\xC9\x90x"},                   // U+0250 -> U+2C6F: two bytes become three
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\xA8", "\xF0\x90\x90\xA8"},  // beyond the BMP: unchanged
      {"", "", ""},
  };
  for (const Case& c : cases) {
    std::string u = c.in;
    toUpperInPlace(u);
    EXPECT_EQ(u, c.upper) << c.in;
    // Starts from the upper form, not from the input, so the row for U+0250 also covers a string
    // that shrinks from three bytes back to two.
    std::string l = c.upper;
    toLowerInPlace(l);
    EXPECT_EQ(l, c.lower) << c.in;
  }
}

TEST(CaseMapping, Ranges) {
  std::string s = "abcdef";
  // The third argument is a byte count, cut down to what remains: from position 3 only "def" is
  // left. A start past the end, as in the next call, changes nothing.
  toUpperInPlace(s, 3, 100);
  EXPECT_EQ(s, "abcDEF");
  s = "abcdef";
  toUpperInPlace(s, 9, 1);
  EXPECT_EQ(s, "abcdef");
  s = "ab\xC9\x90"
      "cd";
  // Bytes 1 to 3 are "b" and the two bytes of U+0250. The result is one byte longer, so "cd" has
  // to move along.
  toUpperInPlace(s, 1, 3);  // rebuilt from the growing character; bytes after the range stay
  EXPECT_EQ(s,
            "aB\xE2\xB1\xAF"
            "cd");
  s = "a\xC3\xA4z";
  toUpperInPlace(s, 1, 1);  // a range ending inside a character maps it whole
  EXPECT_EQ(s, "a\xC3\x84z");
}

TEST(CaseMapping, MalformedAndInvalidMappings) {
  std::string s = std::string("a\xC0\x80", 3);
  // C0 80 is an overlong form of NUL, which UTF-8 forbids, so it is rejected although its bit
  // pattern looks like a two-byte sequence.
  EXPECT_EQ(errorOf([&] { toLowerInPlace(s); }), invalidUtf8Message);
  std::string t = "ab";
  // 0x110000 is one above the largest code point, 0x10FFFF. Here the text is well formed, and the
  // error comes from the value that the callback returns.
  EXPECT_EQ(
      errorOf([&] { transformCodePoints(t, 0, 2, [](char32_t c) -> char32_t { return c == 'b' ? 0x110000 : c; }); }),
      "Invalid UTF-32 code point U+0x110000 encountered while trying to encode UTF-16 sequence");
  // Not reached: malformed bytes after the range do not raise.
  std::string u = "ab\xFF";
  toUpperInPlace(u, 0, 2);
  EXPECT_EQ(u, "AB\xFF");
}

TEST(CaseMapping, HasCase) {
  const std::string s = "1a";
  EXPECT_FALSE(hasCase(s, 0));
  EXPECT_TRUE(hasCase(s, 1));
  // Index 2 is the end of the string, which has no character and so no case.
  EXPECT_FALSE(hasCase(s, 2));
  EXPECT_TRUE(hasCase("\xC3\xA9", 0));
  // A sequence cut by the end is not read past it.
  const std::string cut = "x\xC3";
  EXPECT_FALSE(hasCase(cut, 1));
  EXPECT_FALSE(hasCase(std::string("\xF0\x90"), 0));
}

TEST(CaseMapping, Searches) {
  const std::string text = "xx\xC3\xA4";
  const std::string needle = "\xC3\x84";
  EXPECT_EQ(findCaseInsensitive(text, needle, 0), 2u);
  EXPECT_EQ(findCaseInsensitive(text, needle, 4), std::string::npos);
  EXPECT_EQ(findCaseInsensitive(text, needle, 9), std::string::npos);
  // Byte 3 is the second byte of the two-byte letter. A start inside a character counts as
  // malformed, unlike a start at or past the end, which finds nothing.
  EXPECT_EQ(errorOf([&] { findCaseInsensitive(text, needle, 3); }), invalidUtf8Message);
  // An empty needle is found at the start position itself.
  EXPECT_EQ(findCaseInsensitive(text, "", 1), 1u);
  EXPECT_EQ(findCaseInsensitive("Hello World", "WORLD", 0), 6u);
  EXPECT_EQ(findCaseInsensitive("abc", "abcd", 0), std::string::npos);
  EXPECT_EQ(findAsciiCaseInsensitive("xabc", "ABC", 0), 1u);
  EXPECT_EQ(findAsciiCaseInsensitive("\xC3\xA4", "a", 0), std::string::npos);
  // The ASCII form does not match a byte outside ASCII even with itself, so a needle with such
  // bytes is not found.
  EXPECT_EQ(findAsciiCaseInsensitive("\xC3\xA4", "\xC3\xA4", 0), std::string::npos);
  EXPECT_EQ(findAsciiCaseInsensitive("aXb", "xB", 0), 1u);
}

TEST(CaseMapping, CommonPrefixLength) {
  EXPECT_EQ(commonPrefixLength("SOFTWARE\\X", "Software\\", 0, false), 9u);
  // With case respected only the "S" agrees, and the count stops at the first difference.
  EXPECT_EQ(commonPrefixLength("SOFTWARE\\X", "Software\\", 0, true), 1u);
  EXPECT_EQ(commonPrefixLength("Soft", "Software\\", 0, false), 4u);
  EXPECT_EQ(commonPrefixLength("Soft", "S", 4, false), 0u);
  // Counted in bytes from the start position: two letters of two bytes each make 4, although they
  // differ in case.
  EXPECT_EQ(commonPrefixLength("x\xC3\xA4\xC3\xB6", "\xC3\x84\xC3\x96", 1, false), 4u);
  EXPECT_EQ(matchingPrefixLength("software\\Foo", "Software\\", 0, false), 9u);
  // The registry's use: turn a "Software\" path into a "Software\Wow6432Node\" one.
  std::string key = "SOFTWARE\\Vendor";
  // 9 is the full length of "Software\\" with its backslash. A key that only begins alike, such as
  // "Software2", would stop at 8 and be left alone.
  if (commonPrefixLength(key, "Software\\", 0, false) == 9) replaceAt(key, 0, 9, "Software\\Wow6432Node\\");
  EXPECT_EQ(key, "Software\\Wow6432Node\\Vendor");
}

TEST(CaseMapping, ReplaceAtAndFillFrom) {
  std::string s = "abc";
  // A position at the end replaces nothing and does not append. In the next call the count of 10
  // is cut to the two bytes that remain.
  replaceAt(s, 3, 1, "x");
  EXPECT_EQ(s, "abc");
  replaceAt(s, 1, 10, "x");
  EXPECT_EQ(s, "ax");
  s = "abcd";
  // Everything from position 2 is replaced by three fill characters, so the string may grow, here
  // from 4 to 5. At a position equal to the length nothing is added.
  fillFrom(s, '-', 2, 3);
  EXPECT_EQ(s, "ab---");
  s = "abcd";
  fillFrom(s, '-', 4, 3);
  EXPECT_EQ(s, "abcd");
}

TEST(CaseMapping, NaturalOrder) {
  struct Case {
    std::string a, b;
    bool less;
  };
  // Runs of digits compare by value: 2 is below 10, and 01 is below 2 in spite of its leading
  // zero. In "x9y" the 9 against 10 decides before the "y" is seen. Letters compare without case,
  // so "file1" and "FILE1" are equal and neither is less.
  const Case cases[] = {
      {"file2", "file10", true},
      {"file10", "file2", false},
      {"", "", false},
      {"", "a", true},
      {"a", "", false},
      {"File1", "file2", true},
      {"file1", "FILE1", false},
      {"a01", "a2", true},
      {"x9y", "x10", true},
      {"abc", "abd", true},
      {"abc", "ab", false},
      {"\xC3\xA4",
       "\xC3\x84"
       "b",
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(naturalLess(c.a, c.b), c.less) << c.a << " < " << c.b;
  std::vector<std::string> names = {"img12", "img10", "IMG2", "img1"};
  // std::sort needs a strict ordering, which is why equal names must give false in both
  // directions.
  std::sort(names.begin(), names.end(), naturalLess);
  EXPECT_EQ(names, (std::vector<std::string>{"img1", "IMG2", "img10", "img12"}));
}

}  // namespace
}  // namespace YQ::GP
