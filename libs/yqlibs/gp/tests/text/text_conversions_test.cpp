/*
 * Checks conversion between UTF-8, UTF-16, UTF-32 and code pages, with most weight on malformed,
 * cut or unmappable input. The sanitising tests fix which units vanish with a bad one, and the
 * holder tests fix when a result borrows its source or owns new storage. The decoding and encoding
 * tests work on views whose end may lie before the end of the string. The code page tables are
 * compared byte by byte with iconv, and the last test covers wide formatting into a limited
 * capacity.
 */
#include "yq/gp/text/TextConversions.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/code_pages.hpp"
#include "text/CodePages.hpp"

namespace YQ::GP {
namespace {

// Taking numbers avoids a trap of string literals: in "\xFFB" the B would be read as part of the
// hex escape. A zero in the list becomes an embedded NUL.
std::string bytes(std::initializer_list<unsigned> list) {
  std::string s;
  for (unsigned b : list) s += static_cast<char>(b);
  return s;
}

// What the drop rules leave of malformed input, per code-unit width.
TEST(Sanitising, DropRulesOfUtf8) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {bytes({0x41, 0xFF, 0x42}), "AB"},                      // bad lead alone
      {bytes({0x41, 0x80, 0x42}), "AB"},                      // stray continuation
      {bytes({0x41, 0xE2, 0x41, 0x42}), "AB"},                // broken lead takes the next byte
      {bytes({0x41, 0xE2, 0x82}), "A"},                       // cut by the end
      {bytes({0xC0, 0x80, 0x41}), "A"},                       // overlong
      {bytes({0xED, 0xA0, 0x80, 0x41}), "A"},                 // surrogate
      {bytes({0xF4, 0x90, 0x80, 0x80, 0x41}), "A"},           // above U+10FFFF
      {bytes({0xF0, 0x9F, 0x98, 0x80}), "\xF0\x9F\x98\x80"},  // valid four-byte
  };
  for (const Case& c : cases) {
    EXPECT_EQ(toUtf8String(c.in), c.out);
    EXPECT_EQ(toUtf8(c.in.data(), c.in.size()), c.out);
    EXPECT_EQ(toUtf8String(c.in.c_str()), toUtf8String(std::string(c.in.c_str())));
  }
}

// The form decides whether bytes are checked. toUtf8 without a count copies them unchanged, so
// 0xFF survives, while toUtf8 with a count and the toUtf8String forms drop it.
TEST(Sanitising, CharFormsOfToUtf8CopyUnlessCounted) {
  const std::string in = bytes({0x41, 0xFF, 0x42});
  EXPECT_EQ(toUtf8(in.data(), in.size()), "AB");
  EXPECT_EQ(toUtf8(in.c_str()), in);
  EXPECT_EQ(toUtf8(in), in);
  EXPECT_EQ(toUtf8String(in.c_str()), "AB");
  EXPECT_EQ(toUtf8String(in), "AB");
  EXPECT_EQ(toUtf8String(in.data(), in.size()), "AB");
  EXPECT_EQ(toUtf8String(in.data(), 0), "");
}

TEST(Sanitising, DropRulesOfUtf16AndUtf32) {
  struct Case16 {
    std::u16string in;
    std::string out;
  };
  // The pair 0xD83D, 0xDE00 combines to 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which takes four
  // bytes in UTF-8.
  const Case16 cases16[] = {
      {{0xD800, 0x0041}, ""},   // high surrogate takes the unit after it
      {{0xDC00, 0x0041}, "A"},  // lone low surrogate
      {{0x0041, 0xD800}, "A"},  // high surrogate last
      {{0xD83D, 0xDE00}, "\xF0\x9F\x98\x80"},
      {{0x00E9}, "\xC3\xA9"},
  };
  for (const Case16& c : cases16) {
    EXPECT_EQ(toUtf8(c.in), c.out);
    EXPECT_EQ(wideToUtf8(c.in), c.out);
    EXPECT_EQ(wideBufferToUtf8(c.in.data(), c.in.size()), c.out);
    // The same units go through the std::uint16_t overload, which must follow the same drop rules
    // as char16_t.
    const std::vector<std::uint16_t> units(c.in.begin(), c.in.end());
    EXPECT_EQ(toUtf8(units.data(), units.size()), c.out);
  }
  // In UTF-32 a bad unit goes alone: the 0x42 after 0xD800 stays, whereas a high surrogate in
  // UTF-16 takes the next unit with it.
  const char32_t bad[] = {0x110000, 0x41, 0xD800, 0x42, 0};
  EXPECT_EQ(toUtf8(bad), "AB");
  EXPECT_EQ(toUtf8(std::u32string(bad)), "AB");
  // These values need a 32-bit wchar_t, as on Linux; with a 16-bit one the braces would be a
  // narrowing error.
  const wchar_t wide[] = {0x110000, L'A', 0x1F600, 0};
  EXPECT_EQ(toUtf8(wide), "A\xF0\x9F\x98\x80");
  EXPECT_EQ(wideToUtf8(static_cast<const char16_t*>(nullptr)), "");
}

TEST(Sanitising, ToWideAndBack) {
  // Nine bytes become five UTF-16 units: one for 'a', one for U+00E9, two for U+1F600, none for
  // the bad 0xFF and one for 'z'.
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80" + bytes({0xFF}) + "z";
  const ConvertedText<char16_t> wide = toWideText(text);
  EXPECT_EQ(wide.flags(), 0x0101);
  EXPECT_EQ(std::u16string(wide.view()), (std::u16string{u'a', 0xE9, 0xD83D, 0xDE00, u'z'}));
  // A converted text carries a zero unit just past its length, so its data can be used as a
  // terminated string.
  EXPECT_EQ(textData(wide)[wide.length()], 0);
  // The pointer pair is a half-open range: its end lies after the two bytes of U+00E9, so nothing
  // later is read.
  EXPECT_EQ(std::u16string(toWideText(text.data(), text.data() + 3).view()), (std::u16string{u'a', 0xE9}));
  EXPECT_EQ(std::u16string(toWideText(text.c_str()).view()), std::u16string(wide.view()));
  EXPECT_EQ(utf8BufferToWide(text.data(), text.size()), std::u16string(wide.view()));
  EXPECT_EQ(utf8BufferToWide(text.data(), 0), u"");
  EXPECT_EQ(utf8ToWide(text), std::u16string(wide.view()));
  EXPECT_EQ(utf8ToWide(static_cast<const char*>(nullptr)), u"");
  EXPECT_EQ(toUtf32Text(text).view(), (std::basic_string<std::uint32_t>{'a', 0xE9, 0x1F600, 'z'}));
  EXPECT_EQ(toUtf16Text(text).length(), 5u);
}

TEST(ConvertedText, HolderStates) {
  const std::string s = "abc";
  // UTF-8 to UTF-8 needs no conversion, so the holder points into s and is valid only while s
  // lives unchanged. In the flags, 0x0100 goes with a known length and 0x0001 with ownership.
  const ConvertedText<char> borrowed = toUtf8Text(s);
  EXPECT_EQ(borrowed.flags(), 0x0100);
  EXPECT_EQ(borrowed.data(), s.data());
  EXPECT_EQ(borrowed.length(), 3u);
  const char* c = "hello";
  // A bare pointer is borrowed without being measured, so both flags are clear; length() still
  // yields 5 by finding the terminator.
  const ConvertedText<char> terminated = toUtf8Text(c);
  EXPECT_EQ(terminated.flags(), 0x0000);
  EXPECT_FALSE(terminated.owns());
  EXPECT_FALSE(terminated.lengthKnown());
  EXPECT_EQ(terminated.data(), c);
  EXPECT_EQ(terminated.length(), 5u);
  const ConvertedText<char> none = ConvertedText<char>::borrowTerminated(nullptr);
  EXPECT_EQ(none.length(), 0u);
  // UTF-16 input has to be re-encoded, so the result owns its storage and its length is known.
  const ConvertedText<char> owning = toUtf8Text(u"x\u00E9", 2);
  EXPECT_EQ(owning.flags(), 0x0101);
  EXPECT_TRUE(owning.owns());
  EXPECT_EQ(std::string(owning.view()), "x\xC3\xA9");
}

TEST(TerminatedBuffers, AssignAndBuild) {
  std::string out = "old";
  assignFromTerminatedBuffer(out, std::vector<std::uint16_t>{0x48, 0x69, 0});
  EXPECT_EQ(out, "Hi");
  // An empty vector lacks even the terminator; it must be taken as empty text and still clear the
  // old content.
  assignFromTerminatedBuffer(out, std::vector<std::uint16_t>{});
  EXPECT_EQ(out, "");
  assignFromTerminatedBuffer(out, std::vector<std::uint32_t>{0x1F600, 0});
  EXPECT_EQ(out, "\xF0\x9F\x98\x80");
  assignFromTerminatedBuffer(out, std::vector<unsigned char>{'o', 0xFF, 'k', 0});
  EXPECT_EQ(out, "ok");
  EXPECT_EQ(toTerminatedUtf32("\xC3\xA9"), (std::vector<std::uint32_t>{0xE9, 0}));
  EXPECT_EQ(toTerminatedUtf16("\xF0\x9F\x98\x80"), (std::vector<std::uint16_t>{0xD83D, 0xDE00, 0}));
  // This direction copies bytes unchecked, so 0xFF stays, while assigning from a byte buffer above
  // dropped it.
  EXPECT_EQ(toTerminatedUtf8("a\xFF"), (std::vector<unsigned char>{'a', 0xFF, 0}));
}

TEST(AppendUtf8, CountsAndNpos) {
  std::string out = ">";
  appendUtf8(out, static_cast<const char*>(nullptr), 3);
  appendUtf8(out, "abc", 0);
  EXPECT_EQ(out, ">");
  const std::string raw = "a" + bytes({0xFF}) + "b";
  // npos means "up to the terminator", and for char input it also means an unchecked copy, so 0xFF
  // is kept. An exact count, as in the next call, sanitises.
  appendUtf8(out, raw.c_str(), std::string::npos);
  EXPECT_EQ(out, ">" + raw);
  out = "";
  appendUtf8(out, raw.c_str(), raw.size());
  EXPECT_EQ(out, "ab");
  out = "";
  // With npos the embedded zero ends the text, so 'y' is not reached; an explicit count, as for
  // "w\0z" below, carries the zero through.
  appendUtf8(out, u"x\u00E9\0y", std::string::npos);
  EXPECT_EQ(out, "x\xC3\xA9");
  out = "";
  appendUtf8(out, L"w\0z", 3);
  EXPECT_EQ(out, std::string("w\0z", 3));
}

TEST(DecodeText, PercentEncodedUtf8) {
  // A '%' without two hex digits after it stays as it is. In "%%41" the first one is followed by
  // "%4" and is kept, then "%41" gives 'A'. Sanitising comes after unescaping, so "%FF" becomes a
  // bad byte and disappears.
  const std::pair<std::string, std::string> table[] = {
      {"a%41%zz%4", "aA%zz%4"}, {"%C3%A9", "\xC3\xA9"}, {"%FF", ""}, {"%c3%a9x", "\xC3\xA9x"}, {"%", "%"}, {"%4", "%4"},
      {"%%41", "%A"},           {"100%", "100%"},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(decodeText(in, TextEncoding::PercentEncodedUtf8), out) << in;
  // Only the viewed bytes: a "%41" cut by the view's end is not decoded.
  const std::string longer = "ab%41";
  EXPECT_EQ(decodeText(CharSequence<char>(longer.data(), 4), TextEncoding::PercentEncodedUtf8), "ab%4");
}

TEST(DecodeText, CodePagesReadExactlyTheView) {
  // The view ends before the string does, and an embedded NUL ends the text.
  const std::string text = "caf\xE9 au lait";
  EXPECT_EQ(decodeText(CharSequence<char>(text.data(), 4), TextEncoding::Windows1252), "caf\xC3\xA9");
  // The embedded NUL ends the text for a code page, but the UTF-8 path keeps it and what follows.
  const std::string nul("ab\0cd", 5);
  EXPECT_EQ(decodeText(CharSequence<char>(nul.data(), nul.size()), TextEncoding::Windows1252), "ab");
  EXPECT_EQ(decodeText(CharSequence<char>(nul.data(), nul.size()), TextEncoding::Utf8), std::string("ab\0cd", 5));
  EXPECT_EQ(decodeText(CharSequence<char>(), TextEncoding::SystemAnsi), "");
}

TEST(DecodeText, EncodingsTable) {
  struct Case {
    TextEncoding encoding;
    std::string in, out;
  };
  // In UTF-7, "+ACU-" is base64 for the unit 0x0025, the percent sign. The bytes 41 E2 41 42 occur
  // twice to show two rules: Utf8 drops E2 together with the next byte and gives "AB", while an
  // unlisted value replaces only E2 and keeps both letters A.
  const Case cases[] = {
      {TextEncoding::Windows1252, bytes({0x80, 0x81, 0x9F, 0xE9}), "\xE2\x82\xAC\xC2\x81\xC5\xB8\xC3\xA9"},
      {TextEncoding::Windows1252Compat, bytes({0x8D, 0x41}),
       "\xC2\x8D"
       "A"},
      {TextEncoding::SystemAnsi, bytes({0x93, 0x94}), "\xE2\x80\x9C\xE2\x80\x9D"},
      {TextEncoding::SystemMac, bytes({0x8E, 0xA5, 0xDB, 0xF0}), "\xC3\xA9\xE2\x80\xA2\xC2\xA4\xEF\xA3\xBF"},
      {TextEncoding::Utf7, "100+ACU-", "100%"},
      {TextEncoding::Utf7, "+AOk-t+AOk-", "\xC3\xA9t\xC3\xA9"},
      {TextEncoding::Utf8, bytes({0x41, 0xE2, 0x41, 0x42}), "AB"},
      // Any other value: UTF-8 through the UTF-8 code page, whose converter
      // replaces each ill-formed part with U+FFFD.
      {static_cast<TextEncoding>(42), bytes({0x41, 0xE2, 0x41, 0x42}),
       "A\xEF\xBF\xBD"
       "AB"},
      {static_cast<TextEncoding>(-1), "\xC3\xA9", "\xC3\xA9"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decodeText(c.in, c.encoding), c.out) << static_cast<int>(c.encoding) << " " << c.in;
}

TEST(DecodeText, SystemCodePagesAreAPlatformSetting) {
  // The first number is the ANSI code page. Under 1251 the byte 0xC0 is U+0410; under 1252 it
  // would be U+00C0.
  platform::ScopedSystemCodePages pages({1251, 10000});
  EXPECT_EQ(decodeText(bytes({0xC0}), TextEncoding::SystemAnsi), "\xD0\x90");  // Cyrillic A
  EXPECT_EQ(encodeText("\xD0\x90", TextEncoding::SystemAnsi), bytes({0xC0}));
  // This setting takes over while the first object is still alive. An unknown page yields empty
  // text in both directions, with no fallback to another page.
  platform::ScopedSystemCodePages unknown({999999, 10000});
  EXPECT_EQ(decodeText("abc", TextEncoding::SystemAnsi), "");
  EXPECT_EQ(encodeText("abc", TextEncoding::SystemAnsi), "");
}

TEST(EncodeText, EncodingsAndFlag) {
  struct Case {
    std::string in;
    TextEncoding encoding;
    std::string out;
    bool substituted;
  };
  // The flag reports characters replaced by '?', not dropped bytes: the 0xFF lost in the
  // PercentEncodedUtf8 case leaves it false. That encoding also does not escape, as "a b" shows.
  // The euro fails in SystemMac because its table has the currency sign at 0xDB.
  const Case cases[] = {
      {"100%", TextEncoding::Utf7, "100%", false},
      {"a%b%", TextEncoding::Utf7, "a%b%", false},
      {"\xC3\xA9", TextEncoding::Windows1252, bytes({0xE9}), false},
      {"\xE2\x82\xAC", TextEncoding::Windows1252, bytes({0x80}), false},
      {"\xC2\x81", TextEncoding::Windows1252, bytes({0x81}), false},
      {"x\xE4\xB8\xAD", TextEncoding::Windows1252, "x?", true},  // no CJK in 1252
      {"\xC3\xA9\xE2\x82\xAC", TextEncoding::SystemMac, bytes({0x8E}) + "?", true},
      {"a b", TextEncoding::PercentEncodedUtf8, "a b", false},
      {bytes({0x41, 0xFF}), TextEncoding::Utf8, bytes({0x41, 0xFF}), false},
      {bytes({0x41, 0xFF, 0x42}), TextEncoding::PercentEncodedUtf8, "AB", false},
      {"\xE4\xB8\xAD", TextEncoding::Utf7, "+Ti0-", false},
  };
  for (const Case& c : cases) {
    // Starting from the opposite of the expected value makes the check fail if encodeText does not
    // write the flag.
    bool flag = !c.substituted;
    EXPECT_EQ(encodeText(c.in, c.encoding, &flag), c.out) << c.in;
    EXPECT_EQ(flag, c.substituted) << c.in;
    EXPECT_EQ(encodeText(c.in, c.encoding), c.out);
  }
  // Exactly the viewed bytes, to an embedded NUL.
  const std::string text("\xC3\xA9z\0q", 5);
  EXPECT_EQ(encodeText(CharSequence<char>(text.data(), 2), TextEncoding::Windows1252), bytes({0xE9}));
  EXPECT_EQ(encodeText(CharSequence<char>(text.data(), 5), TextEncoding::Windows1252), bytes({0xE9, 'z'}));
}

TEST(EncodeText, RoundTripsEveryByteOfTheTables) {
  for (TextEncoding e : {TextEncoding::Windows1252, TextEncoding::SystemMac}) {
    // Byte 0 is left out because a NUL ends code page text. A round trip without loss needs the
    // upper half of each table to have no duplicates.
    for (int b = 1; b < 256; ++b) {
      const std::string one(1, static_cast<char>(b));
      bool flag = true;
      EXPECT_EQ(encodeText(decodeText(one, e), e, &flag), one) << b;
      EXPECT_FALSE(flag);
    }
  }
}

// The C library's converter as the oracle for the tables.
std::optional<char32_t> iconvByte(const char* codePage, unsigned char b) {
  // Naming the byte order keeps iconv from writing a byte order mark, so one character gives
  // exactly four bytes.
  iconv_t cd = iconv_open("UTF-32LE", codePage);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  char in = static_cast<char>(b);
  char out[8];
  char* src = &in;
  char* dst = out;
  std::size_t left = 1, room = sizeof out;
  const std::size_t r = iconv(cd, &src, &left, &dst, &room);
  iconv_close(cd);
  // iconv moves dst forward, so the distance is the number of bytes written; a refused byte or any
  // other size counts as no answer.
  if (r == static_cast<std::size_t>(-1) || dst - out != 4) return std::nullopt;
  // The casts prevent sign extension of bytes from 0x80 on. The fourth byte can be left out, as it
  // is zero for code points up to 0x10FFFF.
  return static_cast<char32_t>(static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8 |
                               static_cast<unsigned char>(out[2]) << 16);
}

TEST(CodePageTables, AgreeWithIconvWhereItAccepts) {
  int refused = 0;
  for (int b = 0x80; b < 0x100; ++b) {
    const auto expected = iconvByte("CP1252", static_cast<unsigned char>(b));
    if (!expected) {
      ++refused;
      // Bytes that iconv refuses map to the code point of the same number, so 0x81 becomes U+0081.
      EXPECT_EQ(DETAIL::windows1252Upper(static_cast<unsigned char>(b)), static_cast<char32_t>(b)) << b;
      continue;
    }
    EXPECT_EQ(DETAIL::windows1252Upper(static_cast<unsigned char>(b)), *expected) << b;
  }
  // This count also guards the oracle: if iconv did not know the page, all 128 bytes would be
  // refused and the loop alone would still look at plain identity values.
  EXPECT_EQ(refused, 5);  // 0x81, 0x8D, 0x8F, 0x90, 0x9D
  for (int b = 0x80; b < 0x100; ++b) {
    const auto expected = iconvByte("MACINTOSH", static_cast<unsigned char>(b));
    // The value is dereferenced below, so a missing one has to end the test here.
    ASSERT_TRUE(expected.has_value()) << b;
    // Windows' table differs from glibc's in three places: the increment
    // sign (glibc: Greek Delta), the currency sign (glibc: the euro) and the
    // Apple logo's private-use slot.
    if (b == 0xC6) {
      EXPECT_EQ(DETAIL::macRomanUpper(0xC6), 0x2206u);
    } else if (b == 0xDB) {
      EXPECT_EQ(DETAIL::macRomanUpper(0xDB), 0x00A4u);
    } else if (b == 0xF0) {
      EXPECT_EQ(DETAIL::macRomanUpper(0xF0), 0xF8FFu);
    } else {
      EXPECT_EQ(DETAIL::macRomanUpper(static_cast<unsigned char>(b)), *expected) << b;
    }
  }
}

TEST(FormatWide, PositionsAndOverflow) {
  std::string out = "ab";
  // The arguments after the string are the capacity and the position. A position past the end,
  // such as 5 in "ab", appends.
  insertFormatWide(out, 16, 1, L"%d", 7);
  EXPECT_EQ(out, "a7b");
  out = "ab";
  insertFormatWide(out, 16, 5, L"%d", 7);
  EXPECT_EQ(out, "ab7");
  out = "keep";
  // Five digits do not fit a capacity of 4. formatWide then leaves the string empty, while
  // appendFormatWide at the end of this test keeps the earlier text.
  formatWide(out, 4, L"%d", 12345);
  EXPECT_EQ(out, "");
  out = "x";
  formatWide(out, 8, L"%ls=%d", L"\u00E9", 3);
  EXPECT_EQ(out, "\xC3\xA9=3");
  appendFormatWide(out, 8, L"%s", "!");  // glibc: %s is a narrow string
  EXPECT_EQ(out, "\xC3\xA9=3!");
  // An empty format, a capacity of 0 and a null format each append nothing.
  appendFormatWide(out, 8, L"");
  appendFormatWide(out, 0, L"%d", 1);
  appendFormatWide(out, 8, nullptr);
  EXPECT_EQ(out, "\xC3\xA9=3!");
  out = "x";
  formatWide(out, 8, L"");
  EXPECT_EQ(out, "");
  // Exactly filling the capacity leaves no room for the terminator.
  out = "";
  appendFormatWide(out, 4, L"%d", 123);
  EXPECT_EQ(out, "123");
  appendFormatWide(out, 4, L"%d", 1234);
  EXPECT_EQ(out, "123");
}

}  // namespace
}  // namespace YQ::GP
