/*
 * Cuts, trims, replaces, searches, splits and compares strings held as std::string. Most editing
 * works in place on s, and positions and counts are in bytes, with npos standing for no match. The
 * cuts at a delimiter all take the same path: a forward or backward search yields an index, which
 * keepBefore or eraseUpTo turns into the cut, and `keep` decides what happens to s when the
 * delimiter is absent. Character tests and case folding are bytewise, except for isLowerAt and
 * isUpperAt, which decode a code point and ask utf8proc about it.
 */
#include "yq/gp/text/StringEditing.hpp"

#include <utf8proc.h>

#include <cctype>
#include <cstring>

#include "yq/gp/text/Utf8Iterator.hpp"

namespace YQ::GP {
namespace {

constexpr std::size_t npos = std::string::npos;

std::size_t findFrom(const std::string& s, char ch, std::size_t pos) { return pos < s.size() ? s.find(ch, pos) : npos; }

// Keeps [0, i) or [0, i] for the delimiter at i; a missing one clears
// unless `keep`.
void keepBefore(std::string& s, std::size_t i, bool withDelimiter, bool keep) {
  if (i == npos) {
    if (!keep) s.clear();
    return;
  }
  s.erase(withDelimiter ? i + 1 : i);
}

// Erases the first i or i + 1 bytes for the delimiter at i.
void eraseUpTo(std::string& s, std::size_t i, bool withDelimiter, bool keep) {
  if (i == npos) {
    if (!keep) s.clear();
    return;
  }
  s.erase(0, withDelimiter ? i + 1 : i);
}

const char* orEmpty(const char* p) { return p != nullptr ? p : ""; }

// The cast matters: std::toupper is undefined for negative values other than EOF, and a char of
// 128 or more can be negative.
int upper(char c) { return std::toupper(static_cast<unsigned char>(c)); }

}  // namespace

// A space is in the set whatever the flags are. The form feed and the separators 1C to 1F count as
// line breaks, while the vertical tab goes with the tabs.
std::string whitespaceSet(bool lineBreaks, bool tabs) {
  std::string set = " ";
  if (lineBreaks) set += "\n\f\r\x1C\x1D\x1E\x1F";
  if (tabs) set += "\t\v";
  return set;
}

void removeFrom(std::string& s, std::size_t pos) {
  if (pos < s.size()) s.resize(pos);
}
void cutAt(std::string& s, std::size_t pos) {
  if (pos == 0)
    s.clear();
  else if (pos < s.size())
    s.resize(pos);
}
// Removing at least as many bytes as there are empties the string. cutFront differs here: for
// "abc" and 3, this gives "" but cutFront leaves "abc".
void removeFirst(std::string& s, std::size_t n) {
  if (n >= s.size())
    s.clear();
  else
    s.erase(0, n);
}
void cutFront(std::string& s, std::size_t pos) {
  if (pos < s.size()) s.erase(0, pos);
}
void keepLast(std::string& s, std::size_t n) {
  if (n == 0)
    s.clear();
  else if (n < s.size())
    s.erase(0, s.size() - n);
}
void removeRange(std::string& s, std::size_t pos, std::size_t n) {
  if (pos < s.size()) s.erase(pos, n);
}
// pos must not exceed s.size(), because substr throws std::out_of_range beyond it, where
// removeRange would leave s alone. An n that runs past the end is clipped.
void keepRange(std::string& s, std::size_t pos, std::size_t n) { s = s.substr(pos, n); }

// With `drop` the delimiter goes too: cutting "a.b" at '.' gives "a", and without it "a.".
void removeFromChar(std::string& s, char ch, std::size_t pos, bool drop, bool keep) {
  keepBefore(s, findFrom(s, ch, pos), !drop, keep);
}
void cutAtChar(std::string& s, char ch, std::size_t pos, bool include, bool keep) {
  keepBefore(s, findFrom(s, ch, pos), include, keep);
}
void removeFromLastChar(std::string& s, char ch, bool drop, bool keep) { keepBefore(s, s.rfind(ch), !drop, keep); }
// Here `drop` removes the delimiter along with the text before it: "a.b" becomes "b", and without
// it ".b". cutBeforeChar has the opposite sense, since its `include` keeps the delimiter.
void removeUpToChar(std::string& s, char ch, std::size_t pos, bool drop, bool keep) {
  eraseUpTo(s, findFrom(s, ch, pos), drop, keep);
}
void cutBeforeChar(std::string& s, char ch, std::size_t pos, bool include, bool keep) {
  eraseUpTo(s, findFrom(s, ch, pos), !include, keep);
}
void cutBeforeLastChar(std::string& s, char ch, bool include, bool keep) { eraseUpTo(s, s.rfind(ch), !include, keep); }

// The run must start exactly at pos. For '-' and "a--b", pos 1 gives "ab", pos 2 gives "a-b" and
// pos 0 changes nothing.
void removeRun(std::string& s, char ch, std::size_t pos) {
  if (pos >= s.size() || s[pos] != ch) return;
  std::size_t end = s.find_first_not_of(ch, pos);
  s.erase(pos, end == npos ? npos : end - pos);
}

// Stops at one byte, so a string made up of ch alone keeps its first: "///" becomes "/".
void removeTrailing(std::string& s, char ch) {
  std::size_t n = s.size();
  while (n > 1 && s[n - 1] == ch) --n;
  s.resize(n);
}

void removeChar(std::string& s, char ch, std::size_t pos, std::size_t count) {
  if (pos >= s.size()) return;
  // Comparing count with the bytes left, before adding, keeps a count of npos from wrapping pos +
  // count round to a small number.
  const std::size_t end = count >= s.size() - pos ? s.size() : pos + count;
  for (std::size_t i = s.find(ch, pos); i != npos && i < end; i = s.find(ch, i)) s.erase(i, 1);
}

void removeWhitespace(std::string& s, bool lineBreaks, bool tabs) {
  const std::string set = whitespaceSet(lineBreaks, tabs);
  std::erase_if(s, [&](char c) { return set.find(c) != npos; });
}

void trimChars(std::string& s, const std::string& set, bool leading, bool trailing) {
  if (s.empty() || set.empty()) return;
  if (trailing) {
    // When the whole string consists of characters from the set, last is npos and everything is
    // erased. The leading step then finds an empty string and erases nothing.
    const std::size_t last = s.find_last_not_of(set);
    s.erase(last == npos ? 0 : last + 1);
  }
  if (leading) {
    const std::size_t first = s.find_first_not_of(set);
    s.erase(0, first == npos ? s.size() : first);
  }
}

void trimWhitespace(std::string& s, bool lineBreaks, bool tabs, bool leading, bool trailing) {
  if (leading || trailing) trimChars(s, whitespaceSet(lineBreaks, tabs), leading, trailing);
}

void replaceChar(std::string& s, char ch, char newCh) {
  for (char& c : s)
    if (c == ch) c = newCh;
}

void replaceCharByText(std::string& s, char ch, const std::string& text) {
  // The search resumes behind the inserted text, so a replacement that contains ch is not expanded
  // again and the loop ends.
  for (std::size_t i = s.find(ch); i != npos; i = s.find(ch, i + text.size())) s.replace(i, 1, text);
}

void replaceText(std::string& s, const std::string& find, const std::string& replacement) {
  // An empty search text matches at each position, so the loop below would keep inserting without
  // end.
  if (find.empty()) return;
  for (std::size_t i = s.find(find); i != npos; i = s.find(find, i + replacement.size()))
    s.replace(i, find.size(), replacement);
}

void replaceUnsafeChars(std::string& s, char replacement) {
  static const std::string unsafe = "/\\?!*:\"<>|%";
  for (char& c : s) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes from 128 up stay as they are, which keeps multi-byte UTF-8 sequences whole. Control
    // bytes below 32, NUL included, are replaced.
    if (b < 32 || (b < 128 && unsafe.find(c) != npos)) c = replacement;
  }
}

void assignRepeated(std::string& s, char ch, std::size_t n) { s.assign(n, ch); }

std::string leftPart(const std::string& s, std::size_t n) { return s.substr(0, n); }
std::string rightPart(const std::string& s, std::size_t n) { return n >= s.size() ? s : s.substr(s.size() - n); }

std::string beforeChar(const std::string& s, char ch, bool include, bool empty) {
  const std::size_t i = s.find(ch);
  if (i == npos) return empty ? std::string() : s;
  return s.substr(0, include ? i + 1 : i);
}

std::string afterLastChar(const std::string& s, char ch, bool include, bool empty) {
  const std::size_t i = s.rfind(ch);
  if (i == npos) return empty ? std::string() : s;
  return s.substr(include ? i : i + 1);
}

// All or nothing: a single NUL or a byte of 128 or more makes the whole result empty, as a null
// pointer does.
std::string asciiCopy(const char* text, std::size_t length) {
  if (text == nullptr) return std::string();
  for (std::size_t i = 0; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == 0 || b >= 128) return std::string();
  }
  return std::string(text, length);
}
std::string asciiCopy(const std::string& text) { return asciiCopy(text.data(), text.size()); }
std::string asciiCopy(const char* text) { return text != nullptr ? asciiCopy(text, std::strlen(text)) : std::string(); }

// Looks for '<' behind the last ch, or from the start if ch is absent. With '/', "a/b<c" yields
// "<c", but "a<b/c" returns false and leaves out unchanged.
bool tailFromAngleBracket(const std::string& s, char ch, std::string& out) {
  const std::size_t last = s.rfind(ch);
  const std::size_t bracket = s.find('<', last == npos ? 0 : last + 1);
  if (bracket == npos) return false;
  out = s.substr(bracket);
  return true;
}

std::size_t findChar(const std::string& s, char ch, std::size_t pos) { return findFrom(s, ch, pos); }
std::size_t rfindChar(const std::string& s, char ch, std::size_t pos) {
  return s.empty() ? npos : s.rfind(ch, std::min(pos, s.size() - 1));
}
std::size_t findText(const std::string& s, const std::string& text, std::size_t pos) { return s.find(text, pos); }
std::size_t findText(const std::string& s, const char* text, std::size_t pos) { return s.find(asciiCopy(text), pos); }

std::size_t countChar(const std::string& s, char ch, std::size_t pos) {
  if (pos >= s.size()) return 0;
  std::size_t n = 0;
  for (std::size_t i = pos; i < s.size(); ++i)
    if (s[i] == ch) ++n;
  return n;
}

std::size_t countAnyOf(const std::string& s, const std::string& set, std::size_t pos) {
  if (pos >= s.size() || set.empty()) return 0;
  std::size_t n = 0;
  for (std::size_t i = s.find_first_of(set, pos); i != npos; i = s.find_first_of(set, i + set.size())) ++n;
  return n;
}

// Returns the index of the delimiter that ended the token, and the caller goes on from that index
// + 1. The last token comes back together with npos, so token has to be looked at before stopping.
// "a,,b" gives "a" with 1, then from 2 an empty token with 2, or with skipEmpty "b" with npos.
std::size_t nextToken(const std::string& s, const std::string& delimiters, std::string& token, std::size_t pos,
                      bool skipEmpty) {
  while (true) {
    token.clear();
    if (pos >= s.size()) return npos;
    const std::size_t d = s.find_first_of(delimiters, pos);
    if (d != pos) {
      token.assign(s, pos, d == npos ? npos : d - pos);
      return d;
    }
    if (!skipEmpty) return d;
    pos = d + 1;
  }
}

std::size_t countTokens(const std::string& s, const std::string& delimiters, std::size_t pos, bool skipEmpty) {
  std::string token;
  std::size_t n = 0;
  for (std::size_t i = nextToken(s, delimiters, token, pos, skipEmpty); i != npos;
       i = nextToken(s, delimiters, token, i + 1, skipEmpty))
    ++n;
  return n;
}

// The result is the difference of the uppercased bytes, so only its sign has meaning. An n of npos
// compares up to the terminator, and null pointers compare as "".
int compareNoCase(const char* a, const char* b, std::size_t n) {
  a = orEmpty(a);
  b = orEmpty(b);
  for (std::size_t i = 0; i < n; ++i) {
    const int x = upper(a[i]), y = upper(b[i]);
    if (x != y) return x - y;
    // Testing a alone is enough: the bytes have just compared equal, so b ends here as well.
    if (a[i] == '\0') break;
  }
  return 0;
}

int compareAscii(const char* a, const char* b, bool caseSensitive) {
  if (!caseSensitive) return compareNoCase(a, b, npos);
  const int r = std::strcmp(orEmpty(a), orEmpty(b));  // compares as unsigned char
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int compareN(const char* a, const char* b, std::size_t n, bool caseSensitive) {
  return caseSensitive ? std::strncmp(orEmpty(a), orEmpty(b), n) : compareNoCase(a, b, n);
}

std::size_t commonPrefixLengthAscii(const std::string& s, const char* prefix, std::size_t pos, bool caseSensitive) {
  prefix = orEmpty(prefix);
  std::size_t n = 0;
  while (pos + n < s.size() && prefix[n] != '\0') {
    const char x = s[pos + n], y = prefix[n];
    // Stopping at the first non-ASCII byte on either side means the counted prefix cannot end
    // inside a multi-byte character. "Hello" and "help" without case give 3.
    if (static_cast<unsigned char>(x) >= 128 || static_cast<unsigned char>(y) >= 128) break;
    if (caseSensitive ? x != y : upper(x) != upper(y)) break;
    ++n;
  }
  return n;
}

bool isAscii(const std::string& s) {
  if (s.empty()) return false;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b == 0 || b > 127) return false;
  }
  return true;
}

bool isNonAlphanumeric(char c) {
  // In a single-byte locale isalnum may accept bytes from 128 up, and the second test still
  // reports those as non-alphanumeric.
  return !std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 128;
}

bool isLowerAt(const std::string& s, std::size_t index) {
  char32_t c;
  // The order matters, because c is uninitialised until decodeLoose succeeds. Code points from
  // 0x10000 up count as not lowercase.
  return DETAIL::decodeLoose(s, index, c) && c < 0x10000 && utf8proc_islower(static_cast<utf8proc_int32_t>(c));
}

bool isUpperAt(const std::string& s, std::size_t index) {
  char32_t c;
  return DETAIL::decodeLoose(s, index, c) && c < 0x10000 && utf8proc_isupper(static_cast<utf8proc_int32_t>(c));
}

}  // namespace YQ::GP
