#include "yq/gp/text/Utf8Iterator.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace YQ::GP {
namespace {

bool raises(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::out_of_range& e) {
    return std::string(e.what()) == invalidUtf8Message;
  }
  return false;
}

TEST(Utf8Iterator, DecodesOrRaises) {
  struct Case {
    std::string text;
    char32_t value;  // 0xFFFFFFFF: raises
  };
  constexpr char32_t kRaises = 0xFFFFFFFF;
  const Case cases[] = {
      {"A", 'A'},
      {"\xC3\xA9", 0xE9},
      {"\xE2\x82\xAC", 0x20AC},
      {"\xF0\x9F\x98\x80", 0x1F600},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF},
      {"\xC0\x80", kRaises},          // overlong NUL
      {"\xE0\x9F\xBF", kRaises},      // overlong three-byte
      {"\xED\xA0\x80", kRaises},      // surrogate
      {"\xF4\x90\x80\x80", kRaises},  // above U+10FFFF
      {"\x80", kRaises},              // stray continuation
      {"\xBF", kRaises},
      {"\xC3"
       "A",
       kRaises},                      // broken sequence
      {"\xE2\x82", kRaises},          // cut by the end
      {"\xF8\x88\x80\x80", kRaises},  // five leading ones, read as four bytes: overlong
  };
  for (const Case& c : cases) {
    Utf8Iterator it(c.text);
    if (c.value == kRaises)
      EXPECT_TRUE(raises([&] { (void)*it; })) << c.text;
    else
      EXPECT_EQ(*it, c.value) << c.text;
  }
}

TEST(Utf8Iterator, StepsForwardAndBack) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  Utf8Iterator it(text);
  std::u32string seen;
  std::string offsets;
  while (!it.atEnd()) {
    seen += *it;
    offsets += std::to_string(it.offset());
    ++it;
  }
  EXPECT_EQ(seen, (std::u32string{'a', 0xE9, 0x20AC, 0x1F600}));
  EXPECT_EQ(offsets, "0136");
  EXPECT_EQ(*it, 0u);  // the end reads as 0
  ++it;                // and stays
  EXPECT_TRUE(it.atEnd());
  std::u32string back;
  while (it.offset() != 0) back += *--it;
  EXPECT_EQ(back, (std::u32string{0x1F600, 0x20AC, 0xE9, 'a'}));
  EXPECT_TRUE(raises([&] { --it; }));  // before the start
}

TEST(Utf8Iterator, StepChecksContinuationBytesOnlyWhenNotDecoded) {
  const std::string broken =
      "\xE2"
      "ab";
  Utf8Iterator it(broken);
  EXPECT_TRUE(raises([&] { ++it; }));
  const std::string cut = "a\xE2\x82";
  Utf8Iterator at(cut, 1);
  EXPECT_TRUE(raises([&] { ++at; }));  // the end cuts the sequence
}

TEST(Utf8Iterator, DecrementMismatchRaises) {
  // A lead byte of two bytes followed by two continuation bytes: stepping
  // back from the end passes two bytes but finds a two-byte lead after three.
  const std::string text = "a\xC3\xA9\xA9";
  Utf8Iterator it(text, text.size());
  EXPECT_TRUE(raises([&] { --it; }));
  const std::string ascii = "ab";
  Utf8Iterator a(ascii, 2);
  --a;
  EXPECT_EQ(*a, 'b');
  const std::string onlyContinuations = "\x80\x80";
  Utf8Iterator c(onlyContinuations, 2);
  EXPECT_TRUE(raises([&] { --c; }));
}

TEST(Utf8Iterator, NeverReadsPastItsEnd) {
  // A lead byte last in a buffer without terminator.
  const char buffer[] = {'a', static_cast<char>(0xF0)};
  Utf8Iterator it(buffer + 1, buffer, buffer + 2);
  EXPECT_TRUE(raises([&] { (void)*it; }));
  EXPECT_TRUE(raises([&] { ++it; }));
}

}  // namespace
}  // namespace YQ::GP
