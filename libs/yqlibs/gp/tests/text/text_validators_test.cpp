/*
 * Checks the character class, e-mail and URL validators in three ways. Fixed tables show the
 * borders of the accepted forms. Random short texts are then judged both by the validators and by
 * std::regex patterns, and the two answers must agree. Texts of about a megabyte are checked
 * against known answers only, without the regular expressions, since a std::regex engine may
 * recurse with the length of its input.
 */
#include "yq/gp/text/TextValidators.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <regex>
#include <string>

namespace YQ::GP {
namespace {

TEST(TextValidators, CharacterClasses) {
  // Empty text passes the three class checks, as no character breaks the rule; callers that need
  // content must test for it themselves.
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
  // The pattern has to cover the whole text, so a match on the first three characters is not
  // enough.
  EXPECT_FALSE(regexMatches("abcd", std::regex("a.c")));
}

TEST(TextValidators, Email) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The last label must be 2 to 10 letters: "d" is too short, "abcdefghijk" has 11 and "c0m"
  // contains a digit. Earlier domain labels may begin or end with a hyphen. Dots in the local part
  // need a character on both sides.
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

// The patterns the validators implement, matched by the library's engine:
// the oracle for short texts.
bool oracleUrl(const std::string& text) {
  // Both patterns are static because building a std::regex is costly and this function runs once
  // per random text.
  static const std::regex host(
      R"(^(//)?([\-[:alnum:]]+\.)*[\-[:alnum:]]+(:[[:digit:]]+)?(/[?&=#+\-_!$%*~.[:alnum:]]+)*$)");
  static const std::regex path(R"(^(//)?([:?&=#+\-_!$%*~.[:alnum:]]+)?(/[:?&=#+\-_!$%*~.[:alnum:]]+)+$)");
  // The first colon ends the scheme, even where it was meant to start a port: "host.tld:8080" has
  // the scheme "host.tld" and is refused. Without a colon the whole text must match the host
  // pattern.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return std::regex_match(text, host);
  const std::string scheme = text.substr(0, colon);
  const std::string rest = text.substr(colon + 1);
  if (scheme == "http" || scheme == "https") return std::regex_match(rest, host);
  if (scheme == "file") return std::regex_match(rest, path);
  return false;
}

TEST(TextValidators, AgreeWithTheRegularExpressionsOnRandomShortTexts) {
  const std::regex alpha("[[:alpha:]]*");
  const std::regex alnum("[[:alnum:]]*");
  const std::regex digits(R"(\d*)");
  const std::regex email(
      R"(^[+\-_!#$%&'*/=?^`{\|}~[:alnum:]]+(\.[+\-_!#$%&'*/=?^`{\|}~[:alnum:]]+)*@([\-[:alnum:]]+\.)*[[:alpha:]]{2,10}$)");
  // Texts grown from pieces that make the patterns' structure (so that many
  // are accepted) and from single characters of every kind the classes tell
  // apart, including a NUL and bytes from 0x80 on.
  const std::string pieces[] = {"a",     "Z",      "q",     "0",  "9",    ".",    "@",        "/",
                                "//",    ":",      "-",     "_",  "?",    "%",    "#",        "|",
                                "~",     " ",      "+",     "!",  "'",    "\x80", "\xc3\xa9", std::string(1, '\0'),
                                "http:", "https:", "file:", "ab", "x.de", ":8",   "ftp:",     "=",
                                "&",     "*",      "\\",    "^",  "`"};
  // Every other text only from the pieces of accepted texts.
  const std::string likely[] = {"a",    "7", "b1", "@x.de", "de",    "-",     ".", "@",
                                "x.de", "/", "//", ":8",    "http:", "file:", "?", "%"};
  // The fixed seed gives the same sequence on each run, so a mismatch can be reproduced.
  std::mt19937 random(38);
  std::size_t accepted[5] = {};
  for (int n = 0; n < 100000; ++n) {
    std::string text;
    // The length counts pieces, not characters: 0 to 8 of them, so empty texts occur too.
    const std::size_t length = random() % 9;
    for (std::size_t k = 0; k < length; ++k)
      text += n % 2 == 0 ? pieces[random() % std::size(pieces)] : likely[random() % std::size(likely)];
    ASSERT_EQ(isAlpha(text), std::regex_match(text, alpha)) << text;
    ASSERT_EQ(isAlnum(text), std::regex_match(text, alnum)) << text;
    ASSERT_EQ(isDigits(text), std::regex_match(text, digits)) << text;
    ASSERT_EQ(isEmail(text), std::regex_match(text, email)) << text;
    ASSERT_EQ(isUrl(text), oracleUrl(text)) << text;
    accepted[0] += isAlpha(text) ? 1 : 0;
    accepted[1] += isAlnum(text) ? 1 : 0;
    accepted[2] += isDigits(text) ? 1 : 0;
    accepted[3] += isEmail(text) ? 1 : 0;
    accepted[4] += isUrl(text) ? 1 : 0;
  }
  // The walk met accepted texts of every validator, not only refusals.
  for (const std::size_t count : accepted) EXPECT_GT(count, 200U);
}

TEST(TextValidators, AnswerForTextsOfAMegabyte) {
  const std::size_t size = 1 << 20;
  const std::string letters(size, 'a');
  EXPECT_TRUE(isAlpha(letters));
  EXPECT_TRUE(isAlnum(letters));
  EXPECT_FALSE(isDigits(letters));
  EXPECT_TRUE(isDigits(std::string(size, '7')));
  // The offending character comes last, so the refusal is right only if the text is read to its
  // end.
  EXPECT_FALSE(isAlpha(letters + "1"));
  EXPECT_TRUE(isEmail(letters + "@example.com"));
  EXPECT_TRUE(isEmail("me@" + std::string(size, '-') + ".de"));
  EXPECT_FALSE(isEmail(letters + "@example.c0m"));
  EXPECT_TRUE(isUrl("http://" + letters + ".tld/x"));
  EXPECT_TRUE(isUrl("https://host/" + letters));
  EXPECT_TRUE(isUrl("file:///" + letters));
  EXPECT_FALSE(isUrl("http://" + letters + " "));
  // 2^19 copies of "a." make a megabyte of tiny labels, which stresses the repetition of labels
  // where the texts above stress the length of one.
  std::string dotted;
  for (std::size_t k = 0; k < size / 2; ++k) dotted += "a.";
  EXPECT_TRUE(isEmail(dotted + "b@x.de"));
  EXPECT_TRUE(isUrl(dotted + "de"));
}

}  // namespace
}  // namespace YQ::GP
