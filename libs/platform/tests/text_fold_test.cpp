/*
 * Checks the folding of UTF-16 text into its composed and its decomposed form. The helper runs a
 * fold into a buffer of limited capacity and turns the result into a string, so a case compares
 * plain text and a failure shows up as a marker. Tables cover the order of marks, surrogates and
 * overflow, and a sweep over a range of characters then checks that the two forms agree with each
 * other.
 */
#include "platform/text_fold.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

using platform::fold_string;
using platform::FoldForm;

namespace {

// The folded text, or "<failed>" when the fold gave 0.
std::u16string fold(FoldForm form, std::u16string_view source, std::size_t capacity = 4) {
  // The buffer is larger than the default capacity, but the fold is given a span of the stated
  // capacity, so that is the limit under test.
  std::array<char16_t, 16> buffer{};
  const std::size_t n = fold_string(form, source, std::span<char16_t>(buffer.data(), capacity));
  // A count of 0 is the sign of failure, so a source that is empty cannot be told from one that
  // failed.
  if (n == 0) return u"<failed>";
  return std::u16string(buffer.data(), n);
}

}  // namespace

TEST(TextFold, ComposesAndDecomposesCanonically) {
  struct Case {
    const char* what;
    FoldForm form;
    std::u16string source;
    std::u16string expected;
  };
  const Case cases[] = {
      {"e + acute composes", FoldForm::precomposed, u"e\u0301", u"\u00E9"},
      {"q + acute has no precomposed form", FoldForm::precomposed, u"q\u0301", u"q\u0301"},
      {"a + ring + acute composes twice", FoldForm::precomposed, u"a\u030A\u0301", u"\u01FB"},
      {"marks out of canonical order are reordered", FoldForm::precomposed, u"e\u0301\u0323", u"\u1EB9\u0301"},
      {"plain text is unchanged", FoldForm::precomposed, u"ab", u"ab"},
      {"e acute decomposes", FoldForm::composite, u"\u00E9", u"e\u0301"},
      {"a ring acute decomposes fully", FoldForm::composite, u"\u01FB", u"a\u030A\u0301"},
      {"four-unit decomposition fits exactly", FoldForm::composite, u"\u1F82", u"\u03B1\u0313\u0300\u0345"},
      {"supplementary pair decomposes", FoldForm::composite, u"\U0001D15E", u"\U0001D157\U0001D165"},
      {"a lone low surrogate passes through", FoldForm::precomposed, u"\xDC00\u0301", u"\xDC00\u0301"},
      {"a lone high surrogate splits the runs", FoldForm::composite, u"\u00E9\xD800", u"e\u0301\xD800"},
  };
  for (const auto& c : cases) EXPECT_EQ(fold(c.form, c.source), c.expected) << c.what;
}

// The limit applies to the result and not to the source: U+1F82 alone gives four units and fits,
// and one more mark makes five. A result that is too long fails as a whole and is not cut.
TEST(TextFold, FailsWhenTheResultOverflowsTheCapacity) {
  struct Case {
    const char* what;
    FoldForm form;
    std::u16string source;
    std::size_t capacity;
  };
  const Case cases[] = {
      {"five-unit decomposition", FoldForm::composite, u"\u1F82\u0301", 4},
      {"two-unit pair decomposing to six units", FoldForm::composite, u"\U0001D160", 4},
      {"uncomposable marks beyond capacity", FoldForm::precomposed, u"q\u0301\u0302\u0303\u0304", 4},
      {"decomposition into a one-unit buffer", FoldForm::composite, u"\u00E9", 1},
      {"empty destination", FoldForm::precomposed, u"a", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(fold(c.form, c.source, c.capacity), u"<failed>") << c.what;
  EXPECT_EQ(fold(FoldForm::composite, u"", 4), u"<failed>") << "empty source";
}

TEST(TextFold, DecompositionThenCompositionRoundTripsEveryBmpLetter) {
  // Oracle: for every precomposed BMP character whose decomposition fits in
  // four units, composing the decomposition gives the character back unless
  // Unicode excludes it from composition (then composing is still stable).
  int checked = 0;
  // The range ends well below the surrogates, so one unit holds the whole character.
  for (char32_t cp = 0xC0; cp < 0x3000; ++cp) {
    const std::u16string one(1, static_cast<char16_t>(cp));
    const std::u16string decomposed = fold(FoldForm::composite, one);
    ASSERT_NE(decomposed, u"<failed>") << std::hex << static_cast<unsigned>(cp);
    const std::u16string composed = fold(FoldForm::precomposed, decomposed);
    ASSERT_NE(composed, u"<failed>");
    // The decomposed forms are compared because composing may give another character with the same
    // meaning. U+212B becomes "A" and a ring, which compose to U+00C5, and that decomposes to the
    // same two units.
    EXPECT_EQ(fold(FoldForm::composite, composed), decomposed) << std::hex << static_cast<unsigned>(cp);
    if (decomposed != one) ++checked;
  }
  // A fold that copied its input would pass the checks above, so a fair number of characters must
  // really have changed.
  EXPECT_GT(checked, 500);
}
