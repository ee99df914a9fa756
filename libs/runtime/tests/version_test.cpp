/*
 * Exercises version parsing, formatting and comparison, and the lookups between names and enum
 * values. A text is tried against a strict grammar and then a loose one; if neither accepts it the
 * result is the zero version, while a matched number that is too large throws. Both hand-written
 * matchers are held against std::regex on random texts, and very long inputs check that they cope
 * with length. Operands for the comparison tests come partly from parse, partly from constructors
 * and field writes.
 */
#include "yq/version.hpp"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using yq::version;

// Rows are filled by position, so the field order matters. has_fourth tells an absent fourth
// number from a written 0.
struct ParseCase {
  std::string text;
  std::int32_t major, minor, patch, fourth;
  std::vector<std::string> pre_release;
  std::string build;
  bool has_fourth;
};

class VersionParse : public testing::TestWithParam<ParseCase> {};

TEST_P(VersionParse, GivesTheNumbersIdentifiersAndMetadata) {
  const ParseCase& c = GetParam();
  const version v = version::parse(c.text);
  EXPECT_EQ(v.major, c.major);
  EXPECT_EQ(v.minor, c.minor);
  EXPECT_EQ(v.patch, c.patch);
  EXPECT_EQ(v.fourth, c.fourth);
  EXPECT_EQ(v.pre_release, c.pre_release);
  EXPECT_EQ(v.build_metadata, c.build);
  EXPECT_EQ(v.has_fourth, c.has_fourth);
}

// "1.2.3-01" fails the strict form over its leading zero, so the loose one reads the hyphen as a
// separator and 01 as fourth number 1. In "123)" the parenthesis must follow a fourth number, so
// the first group gives back its last digit: major 12, fourth 3.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionParse,
    testing::Values(ParseCase{"1.2.3", 1, 2, 3, 0, {}, "", false},
                    ParseCase{"1.2.3-alpha.4", 1, 2, 3, 0, {"alpha", "4"}, "", false},
                    ParseCase{"1.0.0+001", 1, 0, 0, 0, {}, "001", false},
                    ParseCase{"1.2.3-rc.1+exp.sha-5", 1, 2, 3, 0, {"rc", "1"}, "exp.sha-5", false},
                    ParseCase{"1.0.0-0A.-x--", 1, 0, 0, 0, {"0A", "-x--"}, "", false},
                    ParseCase{"2147483647.0.0", 2147483647, 0, 0, 0, {}, "", false},
                    // Not Semantic Versioning: the loose form.
                    ParseCase{"01.2.3", 1, 2, 3, 0, {}, "", false},   // leading zero
                    ParseCase{"1.2.3-01", 1, 2, 3, 1, {}, "", true},  // numeric identifier with a leading zero
                    ParseCase{"1.2", 1, 2, 0, 0, {}, "", false}, ParseCase{"7", 7, 0, 0, 0, {}, "", false},
                    ParseCase{"1.2.3.4", 1, 2, 3, 4, {}, "", true}, ParseCase{"1_2_3 (RC2)", 1, 2, 3, 2, {}, "", true},
                    ParseCase{"1/2-3 (C7)", 1, 2, 3, 7, {}, "", true},
                    ParseCase{" \t4 5 6(R8) \n", 4, 5, 6, 8, {}, "", true},
                    ParseCase{"1.2.3..9)", 1, 2, 3, 9, {}, "", true},
                    ParseCase{"1.2.3)", 1, 2, 0, 3, {}, "", true},  // the closing parenthesis needs a fourth number
                    ParseCase{"123)", 12, 0, 0, 3, {}, "", true},
                    // Neither form: the zero version.
                    ParseCase{"v1.2.3", 0, 0, 0, 0, {}, "", false}, ParseCase{"", 0, 0, 0, 0, {}, "", false},
                    ParseCase{"   ", 0, 0, 0, 0, {}, "", false}, ParseCase{"1.2.3.4.5", 0, 0, 0, 0, {}, "", false},
                    ParseCase{"1.2.3-", 0, 0, 0, 0, {}, "", false}, ParseCase{"1.2.3+", 0, 0, 0, 0, {}, "", false},
                    ParseCase{"1.2.3-a..b", 0, 0, 0, 0, {}, "", false},
                    ParseCase{"1.2.3 (X4)", 0, 0, 0, 0, {}, "", false}));

TEST(Version, NumbersBeyond32SignedBitsThrow) {
  // Each text fits one of the grammars, so the failure comes from the conversion. 2147483648 is
  // the first value above the signed range, and 4294967296 would become 0 if it were cut to 32
  // bits.
  for (const char* text : {"4294967296.0.0", "2147483648.0.0", "1.2.3.99999999999", "0.0.0 (RC9999999999)"}) {
    try {
      version::parse(text);
      ADD_FAILURE() << text << " did not throw";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "stoi argument out of range") << text;
    }
  }
}

TEST(Version, AssignParses) {
  // Starting with an identifier and metadata present shows that assign replaces the whole value,
  // even when the new text has neither.
  version v(9, 9, 9, {"x"}, "y");
  v.assign("1.2.3.4");
  EXPECT_EQ(v.to_string(4), "1.2.3.4");
  EXPECT_TRUE(v.pre_release.empty());
  EXPECT_TRUE(v.build_metadata.empty());
  v.assign("nonsense");
  EXPECT_TRUE(v.is_zero());
  EXPECT_FALSE(v.has_fourth);
}

// The hand matchers against std::regex with the two expressions themselves,
// on many short texts drawn from the characters that matter.
std::vector<std::string> random_texts(const std::string& alphabet, std::size_t count, std::size_t max_length) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<std::size_t> length(0, max_length);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < count; ++i) {
    std::string s(length(rng), ' ');
    for (char& c : s) c = alphabet[pick(rng)];
    texts.push_back(std::move(s));
  }
  return texts;
}

// Compares the verdict first, and the captures only for texts that match. Groups are numbered from
// 1 as in std::smatch, and a group that took no part must come back as an empty string.
void expect_same_as_regex(const std::regex& re, yq::detail::version_match (*match)(std::string_view), int groups,
                          const std::vector<std::string>& texts) {
  int matches = 0;
  for (const std::string& text : texts) {
    std::smatch expected;
    const bool expected_match = std::regex_match(text, expected, re);
    const auto actual = match(text);
    ASSERT_EQ(actual.matched, expected_match) << '"' << text << '"';
    if (!expected_match) continue;
    ++matches;
    for (int g = 1; g <= groups; ++g)
      ASSERT_EQ(actual.groups[g], expected[g].matched ? expected[g].str() : std::string()) << '"' << text << "\" " << g;
  }
  EXPECT_GT(matches, static_cast<int>(texts.size() / 50));  // the draw reaches the interesting texts
}

TEST(VersionGrammar, StrictMatcherAgreesWithTheSemanticVersioningExpression) {
  const std::regex semver(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?(?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$)");
  auto texts = random_texts("0123..-+aZ", 40000, 12);
  // Random characters rarely form three dotted numbers, so a third of the texts start with 1.0.0
  // to spend their draw on the pre-release and build parts.
  for (auto& t : random_texts("01.-+a", 20000, 10)) texts.push_back("1.0.0" + t);
  expect_same_as_regex(semver, &yq::detail::match_semver, 5, texts);
}

TEST(VersionGrammar, LooseMatcherAgreesWithTheLooseExpressionIncludingCaptures) {
  const std::regex loose(
      R"(^\s*(\d+)(?:[\.\-_/ ](\d+))?(?:[\.\-_/ ](\d+))?(?:[\.\-_/ ]*(?:\([CR]|\(RC)?(\d+)\)?)?\s*$)");
  expect_same_as_regex(loose, &yq::detail::match_loose_version, 4, random_texts("0129.. -_/()CR\tx", 60000, 11));
  expect_same_as_regex(loose, &yq::detail::match_loose_version, 4, random_texts("12.  ()RC", 60000, 9));
}

TEST(Version, OneMillionCharacterTextsNeitherOverflowNorCrawl) {
  const std::string id(1'000'000, 'a');
  // A matcher that recursed per character could exhaust the stack here, and one that rescanned
  // from each position would need about 10^12 steps.
  const version v = version::parse("1.2.3-" + id + "+b");
  ASSERT_EQ(v.pre_release.size(), 1u);
  EXPECT_EQ(v.pre_release[0].size(), id.size());
  EXPECT_EQ(v.to_string(5), "1.2.3-" + id + "+b");

  std::string dotted;
  for (int i = 0; i < 250'000; ++i) dotted += "x.";
  // The last dot must go: an empty identifier at the end would make the strict form refuse the
  // text.
  dotted.pop_back();
  EXPECT_EQ(version::parse("1.0.0-" + dotted).pre_release.size(), 250'000u);

  EXPECT_TRUE(version::parse(std::string(1'000'000, ' ') + "5" + std::string(1'000'000, ' ')).to_string(3) == "5.0.0");
  EXPECT_TRUE(version::parse("1.2.3" + std::string(1'000'000, '.') + "4").has_fourth);
  // Conversion runs only after a full match, so digits followed by x give the zero version, while
  // the same digits alone throw.
  EXPECT_TRUE(version::parse(std::string(1'000'000, '9') + "x").is_zero());
  EXPECT_THROW(version::parse(std::string(1'000'000, '9')), std::out_of_range);
  EXPECT_EQ(version::parse(std::string(999'999, '0') + "7").major, 7);
}

TEST(Version, ToStringWritesTheFirstNComponents) {
  const version rc = version::parse("1.2.3-rc.1+exp");
  const version plain = version::parse("1.2.3");
  const version four = version::parse("1.2.3.4");
  const version build_only = version::parse("1.2.3+b");
  // Rows follow the order of versions below. From n = 4 on, a pre-release takes the place of the
  // fourth number; with neither pre-release nor metadata the fourth is written even if absent, as
  // 0. With metadata alone, n = 4 adds nothing and n = 5 appends +b.
  const std::vector<std::vector<std::string>> expected{
      // n = 1 .. 5
      {"1", "1.2", "1.2.3", "1.2.3-rc.1", "1.2.3-rc.1+exp"},
      {"1", "1.2", "1.2.3", "1.2.3.0", "1.2.3.0"},
      {"1", "1.2", "1.2.3", "1.2.3.4", "1.2.3.4"},
      {"1", "1.2", "1.2.3", "1.2.3", "1.2.3+b"},
  };
  const version* versions[] = {&rc, &plain, &four, &build_only};
  for (std::size_t i = 0; i < 4; ++i)
    for (unsigned n = 1; n <= 5; ++n) EXPECT_EQ(versions[i]->to_string(n), expected[i][n - 1]) << i << ' ' << n;
  EXPECT_EQ(version::parse("1.2.3-rc.1").to_string(5), "1.2.3-rc.1");  // no trailing plus
}

TEST(Version, NumbersAreWrittenAndOrderedUnsigned) {
  // -1 has the bits of 4294967295, which is what gets printed and compared, so it ranks above 2.
  const version negative(-1, 0, 0);
  EXPECT_EQ(negative.to_string(3), "4294967295.0.0");
  EXPECT_GT(negative, version(2, 0, 0));
}

TEST(Version, PackedNumbers) {
  // 40205017 = 4 × 10,000,000 + 2 × 100,000 + 5017, which leaves two decimal digits for the minor
  // number and five for the patch.
  const version v(40'205'017);
  EXPECT_EQ(v.to_string(3), "4.2.5017");
  EXPECT_FALSE(v.has_fourth);
  EXPECT_EQ(version(0).to_string(3), "0.0.0");
}

TEST(Version, PrecedenceFollowsSemanticVersioning) {
  const std::vector<std::string> chain{"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                       "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                                       "1.0.0-rc.1",  "1.0.0",         "1.0.1",
                                       "1.1.0",       "2.0.0",         "10.0.0"};
  // Running both orders of each pair also checks that swapping the operands flips the sign. The
  // chain covers a shorter identifier list before a longer one, numbers before words, and 2 before
  // 11, which text order would reverse.
  for (std::size_t i = 0; i < chain.size(); ++i) {
    for (std::size_t j = 0; j < chain.size(); ++j) {
      const auto c = version::parse(chain[i]).compare(version::parse(chain[j]));
      EXPECT_EQ(c < 0, i < j) << chain[i] << " vs " << chain[j];
      EXPECT_EQ(c == 0, i == j) << chain[i] << " vs " << chain[j];
    }
  }
}

TEST(Version, NumericIdentifiersOfAnyLengthCompareByValueWithoutThrowing) {
  const auto p = [](const char* t) { return version::parse(t); };
  // These texts fit both grammars; the strict one wins, since the loose one would take 3000000000
  // as a fourth number and throw.
  EXPECT_LT(p("1.0.0-2147483647"), p("1.0.0-3000000000"));
  EXPECT_LT(p("1.0.0-3000000000"), p("1.0.0-4000000000"));
  // Text order would put 999 last, but the value decides. The 20-digit number below does not fit
  // 64 bits either, so converting identifiers to a built-in integer of that size would not do.
  EXPECT_LT(p("1.0.0-999"), p("1.0.0-3000000000"));
  EXPECT_LT(p("1.0.0-99999999999999999999"), p("1.0.0-100000000000000000000"));
  EXPECT_LT(p("1.0.0-99999999999999999999"), p("1.0.0-a"));
  EXPECT_EQ(p("1.0.0-3000000000"), p("1.0.0-3000000000"));
  // Through the constructor only: equal values, different texts.
  const version padded(1, 0, 0, {"007"});
  const version bare(1, 0, 0, {"7"});
  // Equality needs the same text, although ordering against 6 and 8 uses the value 7.
  EXPECT_NE(padded, bare);
  EXPECT_LT(padded, version(1, 0, 0, {"8"}));
  EXPECT_GT(padded, version(1, 0, 0, {"6"}));
}

TEST(Version, FourthNumberAndBuildMetadata) {
  const auto p = [](const char* t) { return version::parse(t); };
  EXPECT_EQ(p("1.2.3+a"), p("1.2.3+b"));
  version with_fourth = p("1.2.3");
  with_fourth.fourth = 5;
  with_fourth.has_fourth = true;
  EXPECT_EQ(p("1.2.3"), with_fourth);  // only one side carries the fourth number
  EXPECT_LT(p("1.2.3.4"), p("1.2.3.5"));
  EXPECT_EQ(p("1.2.3.4"), p("1.2.3.4"));
  EXPECT_GT(p("1.2.3.4"), p("1.2.3.0"));
}

TEST(Version, IsZeroLooksAtTheFourNumbersOnly) {
  EXPECT_TRUE(version().is_zero());
  version v;
  v.fourth = 1;
  EXPECT_FALSE(v.is_zero());
  EXPECT_TRUE(version(0, 0, 0, {"rc"}, "b").is_zero());
  v = version::parse("0.0.0.0");
  EXPECT_TRUE(v.has_fourth);
  EXPECT_TRUE(v.is_zero());
  // Numbers that add up to 0 modulo 2^32 are not zero.
  version wrap;
  wrap.major = 1;
  wrap.minor = -1;
  EXPECT_FALSE(wrap.is_zero());
}

TEST(Version, ClearGivesTheDefaultValue) {
  version v = version::parse("1.2.3-rc.1+b");
  // Set by hand, as a text with a pre-release goes through the strict form, which has no fourth
  // number.
  v.fourth = 3;
  v.has_fourth = true;
  v.clear();
  EXPECT_TRUE(v.is_zero());
  EXPECT_TRUE(v.pre_release.empty());
  EXPECT_TRUE(v.build_metadata.empty());
  EXPECT_FALSE(v.has_fourth);
}

TEST(UpdatePriority, NamesBothWays) {
  const std::pair<const char*, yq::update_priority> table[] = {
      {"critical", yq::update_priority::critical},
      {"important", yq::update_priority::important},
      {"maintenance", yq::update_priority::maintenance},
      {"optional", yq::update_priority::optional},
  };
  for (const auto& [name, value] : table) {
    EXPECT_EQ(yq::to_string(value), name);
    EXPECT_EQ(yq::update_priority_from_string(name), value);
  }
  EXPECT_EQ(yq::to_string(yq::update_priority::none), "");
  EXPECT_EQ(yq::to_string(static_cast<yq::update_priority>(9)), "");
  for (const char* text : {"important", "Important", "IMPORTANT", "iMpOrTaNt"})
    EXPECT_EQ(yq::update_priority_from_string(text), yq::update_priority::important) << text;
  // Case is ignored but spaces are not trimmed, and "none" is not a name of its own: it ends as
  // none like other unknown text.
  for (const char* text : {" important", "important ", "", "none", "urgent"})
    EXPECT_EQ(yq::update_priority_from_string(text), yq::update_priority::none) << text;
}

TEST(UpdateLanguage, CodesBothWays) {
  const std::pair<const char*, yq::update_language> table[] = {
      {"all", yq::update_language::all},    {"en", yq::update_language::english}, {"de", yq::update_language::german},
      {"es", yq::update_language::spanish}, {"fr", yq::update_language::french},  {"jp", yq::update_language::japanese},
  };
  for (const auto& [code, value] : table) {
    EXPECT_EQ(yq::to_string(value), code);
    EXPECT_EQ(yq::update_language_from_string(code), value);
  }
  EXPECT_EQ(yq::to_string(yq::update_language::none), "");
  EXPECT_EQ(yq::to_string(static_cast<yq::update_language>(-1)), "");
  // Three-letter language codes such as ENG are accepted on input, while output keeps the
  // two-letter form. Japanese is jp here, so ja gives none.
  const std::pair<const char*, yq::update_language> lookups[] = {
      {"ENG", yq::update_language::english},  {"Deu", yq::update_language::german},
      {"SPA", yq::update_language::spanish},  {"fRa", yq::update_language::french},
      {"JPN", yq::update_language::japanese}, {"ALL", yq::update_language::all},
      {"ja", yq::update_language::none},      {"", yq::update_language::none},
      {" en", yq::update_language::none},
  };
  for (const auto& [text, value] : lookups) EXPECT_EQ(yq::update_language_from_string(text), value) << text;
}

}  // namespace
