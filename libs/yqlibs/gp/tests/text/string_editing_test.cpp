/*
 * Pins down small byte-level string helpers, first those that edit a string in place, then those
 * that copy, search, split, compare and classify. The in-place edits run as tables through runAll,
 * which applies each one to a fresh copy of its input. Positions are byte offsets throughout. Much
 * of what is fixed here concerns the edges: positions at or past the end, missing delimiters,
 * empty arguments and non-ASCII bytes, where helpers that look alike differ.
 */
#include "yq/gp/text/StringEditing.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace YQ::GP {
namespace {

// Means "to the end" when passed as a length, and "nothing found" or "no further delimiter" when
// returned.
constexpr std::size_t npos = std::string::npos;

// One row of an edit table: the edit changes the string in place, and the name serves only to
// identify the row in a failure message.
struct EditCase {
  const char* name;
  std::string in;
  std::function<void(std::string&)> edit;
  std::string out;
};

// Each row edits its own copy, so rows do not depend on each other, and a mismatch does not keep
// the later rows from running.
void runAll(std::initializer_list<EditCase> cases) {
  for (const EditCase& c : cases) {
    std::string s = c.in;
    c.edit(s);
    EXPECT_EQ(s, c.out) << c.name << " on " << c.in;
  }
}

TEST(StringEditing, CuttingAtPositions) {
  // Helpers that agree inside the text part ways at its end: for "abcd" and 4, removeFirst empties
  // the text while cutFront leaves it alone. Likewise, at the end position removeRange changes
  // nothing but keepRange yields an empty text.
  runAll({
      {"removeFrom", "abcd", [](std::string& s) { removeFrom(s, 2); }, "ab"},
      {"removeFrom past", "abcd", [](std::string& s) { removeFrom(s, 4); }, "abcd"},
      {"cutAt 0", "abcd", [](std::string& s) { cutAt(s, 0); }, ""},
      {"cutAt", "abcd", [](std::string& s) { cutAt(s, 3); }, "abc"},
      {"cutAt past", "abcd", [](std::string& s) { cutAt(s, 9); }, "abcd"},
      {"removeFirst", "abcd", [](std::string& s) { removeFirst(s, 1); }, "bcd"},
      {"removeFirst all", "abcd", [](std::string& s) { removeFirst(s, 4); }, ""},
      {"cutFront", "abcd", [](std::string& s) { cutFront(s, 3); }, "d"},
      {"cutFront past", "abcd", [](std::string& s) { cutFront(s, 4); }, "abcd"},
      {"keepLast 0", "abcd", [](std::string& s) { keepLast(s, 0); }, ""},
      {"keepLast", "abcd", [](std::string& s) { keepLast(s, 2); }, "cd"},
      {"keepLast all", "abcd", [](std::string& s) { keepLast(s, 9); }, "abcd"},
      {"removeRange", "abcdef", [](std::string& s) { removeRange(s, 1, 2); }, "adef"},
      {"removeRange long", "abcdef", [](std::string& s) { removeRange(s, 4, npos); }, "abcd"},
      {"removeRange past", "abcdef", [](std::string& s) { removeRange(s, 6, 1); }, "abcdef"},
      {"keepRange", "abcdef", [](std::string& s) { keepRange(s, 2, 3); }, "cde"},
      {"keepRange at end", "abcdef", [](std::string& s) { keepRange(s, 6, 3); }, ""},
  });
  std::string s = "abc";
  // Position 3, the end of "abc", would still be accepted; only a position beyond the size throws.
  EXPECT_THROW(keepRange(s, 4, 1), std::out_of_range);
}

TEST(StringEditing, CuttingAtDelimiters) {
  // The first flag has opposite meanings: for the remove functions true drops the delimiter, for
  // the cut functions true keeps it. The last flag decides about a missing delimiter: true leaves
  // the text as it is, false empties it. A start at the end counts as missing. A delimiter at
  // position 0 counts as found, so "/abc" becomes "/" and is not treated as a miss.
  runAll({
      {"removeFromChar drop", "key=value", [](std::string& s) { removeFromChar(s, '=', 0, true, false); }, "key"},
      {"removeFromChar", "key=value", [](std::string& s) { removeFromChar(s, '=', 0, false, false); }, "key="},
      {"cutAtChar include", "key=value", [](std::string& s) { cutAtChar(s, '=', 0, true, false); }, "key="},
      {"cutAtChar", "key=value", [](std::string& s) { cutAtChar(s, '=', 0, false, false); }, "key"},
      {"removeUpToChar drop", "key=value", [](std::string& s) { removeUpToChar(s, '=', 0, true, false); }, "value"},
      {"removeUpToChar", "key=value", [](std::string& s) { removeUpToChar(s, '=', 0, false, false); }, "=value"},
      {"cutBeforeChar include", "key=value", [](std::string& s) { cutBeforeChar(s, '=', 0, true, false); }, "=value"},
      {"cutBeforeChar", "key=value", [](std::string& s) { cutBeforeChar(s, '=', 0, false, false); }, "value"},
      {"missing keep", "key", [](std::string& s) { removeFromChar(s, '=', 0, true, true); }, "key"},
      {"missing", "key", [](std::string& s) { removeFromChar(s, '=', 0, true, false); }, ""},
      {"missing cut keep", "key", [](std::string& s) { cutBeforeChar(s, '=', 0, true, true); }, "key"},
      {"missing cut", "key", [](std::string& s) { cutBeforeChar(s, '=', 0, true, false); }, ""},
      {"start past end", "a=b", [](std::string& s) { cutAtChar(s, '=', 3, true, false); }, ""},
      {"start after", "a=b=c", [](std::string& s) { cutAtChar(s, '=', 2, false, true); }, "a=b"},
      {"removeFromLastChar", "a/b/c", [](std::string& s) { removeFromLastChar(s, '/', true, false); }, "a/b"},
      {"removeFromLastChar first byte", "/abc", [](std::string& s) { removeFromLastChar(s, '/', false, false); }, "/"},
      {"cutBeforeLastChar include", "a/b/c", [](std::string& s) { cutBeforeLastChar(s, '/', true, false); }, "/c"},
      {"cutBeforeLastChar", "a/b/c", [](std::string& s) { cutBeforeLastChar(s, '/', false, false); }, "c"},
      {"cutBeforeLastChar missing", "abc", [](std::string& s) { cutBeforeLastChar(s, '/', false, true); }, "abc"},
  });
}

TEST(StringEditing, RemovingBytes) {
  // removeRun acts only if the byte at the given position matches, and removeTrailing never
  // removes the first byte, so "..." shrinks to ".". In "xaxa-a" the range from 1 up to 4 also
  // takes the last 'a' at 5, because two removals have shifted it to 3 by then.
  runAll({
      {"removeRun", "a---b", [](std::string& s) { removeRun(s, '-', 1); }, "ab"},
      {"removeRun to end", "a--", [](std::string& s) { removeRun(s, '-', 1); }, "a"},
      {"removeRun other", "a--", [](std::string& s) { removeRun(s, '-', 0); }, "a--"},
      {"removeTrailing", "x..", [](std::string& s) { removeTrailing(s, '.'); }, "x"},
      {"removeTrailing all", "...", [](std::string& s) { removeTrailing(s, '.'); }, "."},
      {"removeTrailing one", ".", [](std::string& s) { removeTrailing(s, '.'); }, "."},
      // The end of the range is fixed before erasing, so the removal reaches
      // the third 'a', which stood beyond the range as given.
      {"removeChar past its range", "aaab", [](std::string& s) { removeChar(s, 'a', 0, 2); }, "b"},
      {"removeChar within", "xaxa-a", [](std::string& s) { removeChar(s, 'a', 1, 3); }, "xx-"},
      {"removeChar npos", "banana", [](std::string& s) { removeChar(s, 'a', 2, npos); }, "bann"},
      {"removeChar past end", "aa", [](std::string& s) { removeChar(s, 'a', 2, 1); }, "aa"},
      {"removeWhitespace", " a\tb\r\nc\x1F ", [](std::string& s) { removeWhitespace(s, true, false); }, "a\tbc"},
      {"removeWhitespace all", " a\tb\v\r\nc ", [](std::string& s) { removeWhitespace(s, true, true); }, "abc"},
      {"trimWhitespace", " \tx\r\n", [](std::string& s) { trimWhitespace(s, true, true, true, true); }, "x"},
      {"trimWhitespace leading", " \tx\r\n", [](std::string& s) { trimWhitespace(s, true, true, true, false); },
       "x\r\n"},
      {"trimWhitespace neither", " x ", [](std::string& s) { trimWhitespace(s, true, true, false, false); }, " x "},
      {"trimChars only set", "xyx", [](std::string& s) { trimChars(s, "xy", true, true); }, ""},
      {"trimChars empty set", " a ", [](std::string& s) { trimChars(s, "", true, true); }, " a "},
      {"trimChars trailing", "--a--", [](std::string& s) { trimChars(s, "-", false, true); }, "--a"},
  });
  // Each of these sets holds the space. The first flag adds the line and separator controls, the
  // second the tabs, which is why removeWhitespace with only the first flag keeps the tab in
  // "a\tbc".
  EXPECT_EQ(whitespaceSet(false, false), " ");
  EXPECT_EQ(whitespaceSet(true, false), " \n\f\r\x1C\x1D\x1E\x1F");
  EXPECT_EQ(whitespaceSet(false, true), " \t\v");
}

TEST(StringEditing, Replacing) {
  // Inserted text is not searched again; otherwise replacing "X" by "XY" would never end. An empty
  // search text changes nothing. replaceUnsafeChars works on ASCII characters only, so both bytes
  // of a UTF-8 sequence survive.
  runAll({
      {"replaceChar", "a.b.c", [](std::string& s) { replaceChar(s, '.', '/'); }, "a/b/c"},
      {"replaceCharByText", "a.b", [](std::string& s) { replaceCharByText(s, '.', ".."); }, "a..b"},
      {"replaceCharByText erase", "a.b.", [](std::string& s) { replaceCharByText(s, '.', ""); }, "ab"},
      {"replaceText", "aXbXX", [](std::string& s) { replaceText(s, "X", "XY"); }, "aXYbXYXY"},
      {"replaceText erase", "aaaa", [](std::string& s) { replaceText(s, "aa", ""); }, ""},
      {"replaceText empty find", "abc", [](std::string& s) { replaceText(s, "", "x"); }, "abc"},
      {"replaceUnsafeChars", "a:b%\t", [](std::string& s) { replaceUnsafeChars(s, '_'); }, "a_b__"},
      {"replaceUnsafeChars set", "/\\?!*:\"<>|%\xC3\xA9", [](std::string& s) { replaceUnsafeChars(s, '-'); },
       "-----------\xC3\xA9"},
      {"assignRepeated", "old", [](std::string& s) { assignRepeated(s, 'z', 3); }, "zzz"},
  });
}

TEST(StringEditing, Copying) {
  EXPECT_EQ(leftPart("abc", 2), "ab");
  EXPECT_EQ(leftPart("abc", 9), "abc");
  EXPECT_EQ(rightPart("abc", 2), "bc");
  EXPECT_EQ(rightPart("abc", 9), "abc");
  EXPECT_EQ(beforeChar("key=value", '=', true, false), "key=");
  EXPECT_EQ(beforeChar("key=value", '=', false, false), "key");
  // The last flag works the other way round from the in-place functions: true returns an empty
  // text when the delimiter is missing, false the whole text.
  EXPECT_EQ(beforeChar("key", '=', false, true), "");
  EXPECT_EQ(beforeChar("key", '=', false, false), "key");
  EXPECT_EQ(afterLastChar("a/b/c", '/', true, false), "/c");
  EXPECT_EQ(afterLastChar("a/b/c", '/', false, false), "c");
  EXPECT_EQ(afterLastChar("abc", '/', false, true), "");
  EXPECT_EQ(afterLastChar("abc", '/', false, false), "abc");
  EXPECT_EQ(asciiCopy("plain"), "plain");
  // One non-ASCII byte, or a NUL inside the text, empties the whole copy; nothing is filtered out
  // or shortened.
  EXPECT_EQ(asciiCopy("caf\xC3\xA9"), "");
  EXPECT_EQ(asciiCopy(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(asciiCopy(std::string("a\0b", 3)), "");
  EXPECT_EQ(asciiCopy("abcdef", 3), "abc");
  std::string out = "untouched";
  // The '<' has to stand after the '/' if there is one. In "<a> x/y" the only '<' comes before it,
  // so the call fails and leaves the output alone.
  EXPECT_TRUE(tailFromAngleBracket("Name <a@b> x/<c>", '/', out));
  EXPECT_EQ(out, "<c>");
  EXPECT_TRUE(tailFromAngleBracket("Name <a@b>", '/', out));
  EXPECT_EQ(out, "<a@b>");
  // Reset so that the check below cannot be met by a value left from the call before.
  out = "untouched";
  EXPECT_FALSE(tailFromAngleBracket("<a> x/y", '/', out));
  EXPECT_EQ(out, "untouched");
}

TEST(StringEditing, SearchingAndCounting) {
  const std::string s = "a,b,,c";
  EXPECT_EQ(findChar(s, ',', 2), 3u);
  EXPECT_EQ(findChar(s, ',', 6), npos);
  // A start past the end is allowed and searches backwards from the last byte.
  EXPECT_EQ(rfindChar(s, ',', 100), 4u);
  EXPECT_EQ(rfindChar(s, ',', 2), 1u);
  EXPECT_EQ(rfindChar("", ',', 0), npos);
  EXPECT_EQ(findText(s, std::string(",,"), 0), 3u);
  EXPECT_EQ(findText(s, "b,", 0), 2u);
  EXPECT_EQ(findText(s, "\xC3\xA9", 2), 2u);  // not ASCII: searched as empty
  EXPECT_EQ(countChar(s, ',', 0), 3u);
  EXPECT_EQ(countChar(s, ',', 4), 1u);
  EXPECT_EQ(countChar(s, ',', 6), 0u);
  // After the hit at 0 the search resumes at 2, so the 'a' at 1 is passed over and the count is 2,
  // not 3.
  EXPECT_EQ(countAnyOf("aab", "ab", 0), 2u);  // steps by the set's length: 0 and 2
  EXPECT_EQ(countAnyOf("abab", "b", 0), 2u);
  EXPECT_EQ(countAnyOf("aab", "", 0), 0u);
  EXPECT_EQ(countAnyOf("aab", "a", 3), 0u);
}

TEST(StringEditing, Tokens) {
  std::string token = "junk";
  // The result is the position of the delimiter that ended the token, so the next call starts one
  // past it: 1 is returned, then 2 is passed.
  EXPECT_EQ(nextToken("a,,b", ",", token, 0, false), 1u);
  EXPECT_EQ(token, "a");
  EXPECT_EQ(nextToken("a,,b", ",", token, 2, false), 2u);
  EXPECT_EQ(token, "");
  // With the flag set the empty token at 2 is skipped and "b" is read up to the end, hence npos.
  EXPECT_EQ(nextToken("a,,b", ",", token, 2, true), npos);
  EXPECT_EQ(token, "b");
  EXPECT_EQ(nextToken("a,,b", ",", token, 4, true), npos);
  EXPECT_EQ(token, "");
  // npos does not promise a token: when only delimiters remain, the output is cleared, so a caller
  // has to check for an empty token.
  EXPECT_EQ(nextToken("a,,", ",", token, 2, true), npos);
  EXPECT_EQ(token, "");
  // Only tokens ended by a delimiter count, so a caller that wants all of them has to add the last
  // one.
  EXPECT_EQ(countTokens("a,b,c", ",", 0, false), 2u);  // the last token is not counted
  EXPECT_EQ(countTokens("a,,c", ",", 0, false), 2u);
  EXPECT_EQ(countTokens("a,,c", ",", 0, true), 1u);
  EXPECT_EQ(countTokens("a;b,c", ",;", 0, false), 2u);
  EXPECT_EQ(countTokens("", ",", 0, false), 0u);
}

TEST(StringEditing, Comparing) {
  EXPECT_EQ(compareAscii("abc", "abd", true), -1);
  EXPECT_EQ(compareAscii("abc", "abc", true), 0);
  EXPECT_EQ(compareAscii("\xE9", "a", true), 1);  // unsigned bytes
  EXPECT_EQ(compareAscii("ABC", "abc", false), 0);
  EXPECT_LT(compareAscii("ABC", "abd", false), 0);
  EXPECT_EQ(compareNoCase("abX", "ABy", 2), 0);
  // Letters are compared in upper case and the result is their difference, not just a sign. A text
  // that ends early counts as 0, so "ab" against "abc" gives 0 - 'C'.
  EXPECT_EQ(compareNoCase("abX", "ABy", 3), 'X' - 'Y');
  EXPECT_EQ(compareNoCase("ab", "abc", 5), 0 - 'C');
  EXPECT_EQ(compareNoCase(nullptr, "", 5), 0);
  EXPECT_EQ(compareN("abX", "abY", 2, true), 0);
  EXPECT_LT(compareN("abX", "abY", 3, true), 0);
  EXPECT_EQ(compareN("abX", "ABx", 3, false), 0);
  // The nine matching bytes are "Software\"; with case only the 'S' agrees.
  EXPECT_EQ(commonPrefixLengthAscii("Software\\x", "SOFTWARE\\", 0, false), 9u);
  EXPECT_EQ(commonPrefixLengthAscii("Software\\x", "SOFTWARE\\", 0, true), 1u);
  // The start applies to the first text only; the second is compared from its beginning.
  EXPECT_EQ(commonPrefixLengthAscii("xab", "ab", 1, true), 2u);
  // The texts are equal, but the count stops at the first non-ASCII byte.
  EXPECT_EQ(commonPrefixLengthAscii("a\xC3\xA9", "a\xC3\xA9", 0, true), 1u);
  EXPECT_EQ(commonPrefixLengthAscii("ab", "abc", 0, true), 2u);
}

TEST(StringEditing, CharacterTests) {
  // An empty text does not count as ASCII, so callers that accept one must test for it separately.
  EXPECT_FALSE(isAscii(""));
  EXPECT_TRUE(isAscii("abc~"));
  EXPECT_FALSE(isAscii("a\xC3\xA9"));
  EXPECT_FALSE(isAscii(std::string("a\0", 2)));
  EXPECT_TRUE(isNonAlphanumeric('-'));
  EXPECT_FALSE(isNonAlphanumeric('z'));
  EXPECT_TRUE(isNonAlphanumeric('\xE9'));
  // Byte offsets: 'a' at 0, 'B' at 1, a small accented letter at 2, its capital at 4, '1' at 6 and
  // a four-byte character at 7. The digit is neither lower nor upper case.
  const std::string s =
      "aB\xC3\xA9\xC3\x89"
      "1\xF0\x90\x90\xA8";
  EXPECT_TRUE(isLowerAt(s, 0));
  EXPECT_FALSE(isUpperAt(s, 0));
  EXPECT_TRUE(isUpperAt(s, 1));
  EXPECT_TRUE(isLowerAt(s, 2));
  EXPECT_TRUE(isUpperAt(s, 4));
  EXPECT_FALSE(isLowerAt(s, 6));
  EXPECT_FALSE(isUpperAt(s, 6));
  EXPECT_FALSE(isLowerAt(s, 7));  // U+10428 is beyond the BMP
  EXPECT_FALSE(isLowerAt(s, 99));
  // A sequence cut by the end is not read past it.
  EXPECT_FALSE(isLowerAt(std::string("a\xC3"), 1));
  // The lead byte announces three bytes but only two are there.
  EXPECT_FALSE(isUpperAt(std::string("\xE0\x80"), 0));
}

}  // namespace
}  // namespace YQ::GP
