#include "yq/gp/text/TextValidators.hpp"

#include <gtest/gtest.h>

namespace YQ::GP {
namespace {

TEST(TextValidators, CharacterClasses) {
  EXPECT_TRUE(isAlpha(""));
  EXPECT_TRUE(isAlnum(""));
  EXPECT_TRUE(isDigits(""));
  EXPECT_TRUE(isAlpha("abcXYZ"));
  EXPECT_FALSE(isAlpha("abc1"));
  EXPECT_TRUE(isAlnum("abc1"));
  EXPECT_FALSE(isAlnum("a b"));
  EXPECT_TRUE(isDigits("0123"));
  EXPECT_FALSE(isDigits("12a"));
  EXPECT_TRUE(regexMatches("abc", std::regex("a.c")));
  EXPECT_FALSE(regexMatches("abcd", std::regex("a.c")));
}

TEST(TextValidators, Email) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"first.last@example.de", true},
      {"first.last@example.d", false},
      {"a+b_c!#$%&'*/=?^`{|}~@x.com", true},
      {"a@sub.example.museum", true},
      {"a@b.abcdefghijk", false},
      {"@example.com", false},
      {"a..b@example.com", false},
      {"a@-x-.org", true},
      {"a@example.c0m", false},
      {"a b@example.com", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isEmail(c.text), c.ok) << c.text;
}

TEST(TextValidators, Url) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"http://host.tld:8080/a/b", true},
      {"host.tld", true},
      {"file:///C:/dir", true},
      {"ftp://host", false},
      {":x", false},
      {"https://host", true},
      {"http://host:port", false},
      {"HTTP://host", false},
      {"http://host/a b", false},
      {"file://", false},
      {"http://", false},
      {"www.example.com/x?y=1&z=2", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isUrl(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace YQ::GP
