#include "yq/gp/text/UriText.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/debugger.hpp"
#include "yq/gp/diagnostics/DebugTrace.hpp"

namespace {

using namespace YQ::GP;

TEST(UriTextTest, CharacterClasses) {
  int unreserved = 0;
  int reserved = 0;
  for (int c = 0; c < 256; ++c) {
    const bool u = isUriUnreserved(static_cast<unsigned char>(c));
    const bool r = isUriReserved(static_cast<unsigned char>(c));
    EXPECT_FALSE(u && r) << c;
    unreserved += u;
    reserved += r;
  }
  EXPECT_EQ(unreserved, 66);
  EXPECT_EQ(reserved, 18);
  const std::string text = "%4g%41%4";
  const char* end = text.c_str() + text.size() + 1;
  EXPECT_FALSE(isPercentEscape(text.c_str(), end));
  EXPECT_TRUE(isPercentEscape(text.c_str() + 3, end));
  EXPECT_FALSE(isPercentEscape(text.c_str() + 6, end));
}

TEST(UriTextTest, Validity) {
  const std::pair<std::string, bool> cases[] = {
      {"a%2Fb", true},
      {"a%zzb", false},
      {"a b", false},
      {"", true},
      {"http://h/a?b=[1]#x", true},
      {"a%2", false},
      {std::string("a\0b", 3), true},
      {"\xc3\xa9", false},
      {"a%", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(isValidUri(text), valid) << text;
}

TEST(UriTextTest, EncodeAndDecode) {
  EXPECT_EQ(uriEncode("a b%/\xc3\xa9"), "a%20b%25/%C3%A9");
  EXPECT_EQ(uriEncode("~-._"), "~-._");
  EXPECT_EQ(uriEncode("[x]"), "[x]");
  EXPECT_EQ(uriEncode(std::string("\0\x7f", 2)), "%00%7F");
  EXPECT_EQ(uriDecode("a+b%20c"), "a b c");
  EXPECT_EQ(uriDecode("x%41"), "xA");
  EXPECT_EQ(uriDecode("%c3%A9"), "\xc3\xa9");
  EXPECT_EQ(uriDecode(""), "");
  // Every byte survives a round trip through the encoder.
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  const std::string encoded = uriEncode(all);
  EXPECT_TRUE(isValidUri(encoded));
  // "+" is reserved, so it stays, and the decoder reads it as a space.
  std::string expected = all;
  expected['+'] = ' ';
  EXPECT_EQ(uriDecode(encoded), expected);
}

TEST(UriTextTest, BadEscapeIsTracedUnderDecodeUri) {
  auto debug = std::make_shared<platform::CapturingDebugOutput>();
  platform::ScopedDebugOutput scoped{debug};
  setTraceMode(2);
  EXPECT_EQ(uriDecode("x%4"), "");
  EXPECT_EQ(uriDecode("%zz"), "");
  setTraceMode(0);
  EXPECT_EQ(debug->texts(), (std::vector<std::string>{"decodeURI: Warning: could not decode URI x%4\n",
                                                      "decodeURI: Warning: could not decode URI %zz\n"}));
}

TEST(UriTextTest, HighBytesAndFileUrls) {
  std::string text = "C:\\dir\\\xc3\xa9";
  escapeHighBytes(text);
  EXPECT_EQ(text, "C:/dir/%C3%A9");
  const std::pair<std::string, std::string> files[] = {
      {"file:///C:/x", "file://localhost/C:/x"},
      {"file://server/x", "file://server/x"},
      {"x file:///a", "x file:///a"},
      {"file:///home/\xff", "file://localhost/home/%FF"},
  };
  for (const auto& [in, out] : files) {
    std::string t = in;
    EXPECT_TRUE(escapeFileUrl(t));
    EXPECT_EQ(t, out);
  }
  EXPECT_TRUE(isPlainAscii(""));
  EXPECT_TRUE(isPlainAscii("a\x7f"));
  EXPECT_FALSE(isPlainAscii("\x80"));
  EXPECT_FALSE(isPlainAscii(std::string("a\0", 2)));
  std::string out;
  EXPECT_TRUE(toUrlText(out, "\xc3\xa9"));
  EXPECT_EQ(out, "%C3%A9");
  EXPECT_FALSE(toUrlText(out, std::string("a\0b", 3)));
  EXPECT_EQ(out, std::string("a\0b", 3));
}

}  // namespace
