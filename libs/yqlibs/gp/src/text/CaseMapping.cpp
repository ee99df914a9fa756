/*
 * Changes case, searches, compares and edits UTF-8 text, with positions, counts and results in
 * bytes. Case rules come from lowerCodePoint() and upperCodePoint(), which map one code point to
 * one code point; the conversions pass them to transformCodePoints(), and the case-insensitive
 * searches compare uppercase forms. naturalLess() works on decoded UTF-32 copies and orders runs
 * of digits by their numeric value.
 */
#include "yq/gp/text/CaseMapping.hpp"

#include <utf8proc.h>

#include <cctype>
#include <cstdio>
#include <stdexcept>

#include <boost/throw_exception.hpp>

#include "yq/gp/text/TextConversions.hpp"
#include "yq/gp/text/Utf8Iterator.hpp"

namespace YQ::GP {
namespace {

[[noreturn]] void throwInvalidCodePoint(char32_t c) {
  char buffer[112];
  std::snprintf(buffer, sizeof buffer,
                "Invalid UTF-32 code point U+%#x encountered while trying to encode UTF-16 sequence",
                static_cast<unsigned>(c));
  boost::throw_exception(std::out_of_range(buffer));
}

bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

char32_t lowerCodePoint(char32_t c) noexcept {
  // Code points from 0x10000 up are returned unchanged, so they count as having no case throughout
  // these functions.
  if (c >= 0x10000) return c;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

char32_t upperCodePoint(char32_t c) noexcept {
  // 0xDF, the sharp s, also stays as it is, whatever the library would return for it.
  if (c >= 0x10000 || c == 0xDF) return c;
  return static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(c)));
}

void transformCodePoints(std::string& text, std::size_t position, std::size_t count, CodePointMapping mapping) {
  if (position >= text.size()) return;
  const char* const begin = text.data();
  const char* const stringEnd = begin + text.size();
  // Clamping count to the remaining size keeps npos from running past the end.
  const char* const rangeEnd = begin + position + std::min(count, text.size() - position);
  Utf8Iterator it(begin + position, begin, stringEnd);
  // In place while the mapped values keep their length.
  while (it.position() < rangeEnd) {
    const char32_t c = *it;
    const char32_t mapped = mapping(c);
    // Thrown in the middle of the work: code points already mapped in place stay mapped.
    if (mapped > 0x10FFFF) throwInvalidCodePoint(mapped);
    const int length = utf8Length(c);
    // The iterator and the range pointers refer to text itself, so only replacements of equal
    // length may be written here. Dotless i, U+0131, takes 2 bytes but its uppercase "I" takes 1,
    // so the loop stops before it and the rebuild maps it.
    if (utf8Length(mapped) != length) break;
    if (mapped != c) {
      std::string bytes;
      appendCodePointUtf8(bytes, mapped);
      text.replace(it.offset(), static_cast<std::size_t>(length), bytes);
    }
    ++it;
  }
  if (it.position() >= rangeEnd) return;
  // Rebuild the rest.
  std::string rebuilt;
  rebuilt.reserve(text.size() + 4);
  // This copies everything before the stopping point, including what was already changed in place.
  rebuilt.append(begin, it.position());
  while (it.position() < rangeEnd) {
    const char32_t mapped = mapping(*it);
    if (mapped > 0x10FFFF) throwInvalidCodePoint(mapped);
    appendCodePointUtf8(rebuilt, mapped);
    ++it;
  }
  // The last code point may reach past the range as given.
  rebuilt.append(it.position(), stringEnd);
  text = std::move(rebuilt);
}

void toLowerInPlace(std::string& text) { transformCodePoints(text, 0, std::string::npos, &lowerCodePoint); }
void toUpperInPlace(std::string& text) { transformCodePoints(text, 0, std::string::npos, &upperCodePoint); }
void toUpperInPlace(std::string& text, std::size_t position, std::size_t count) {
  transformCodePoints(text, position, count, &upperCodePoint);
}

bool hasCase(const std::string& text, std::size_t offset) noexcept {
  char32_t c;
  if (!DETAIL::decodeLoose(text, offset, c)) return false;
  // Letters such as "a" have two forms, digits only one. The sharp s gives false, as both mappings
  // return it unchanged.
  return upperCodePoint(c) != lowerCodePoint(c);
}

std::size_t findCaseInsensitive(const std::string& text, const std::string& needle, std::size_t position) {
  if (position > text.size()) return std::string::npos;
  if (needle.empty()) return position;
  const char* const b = text.data();
  const char* const e = b + text.size();
  for (Utf8Iterator start(b + position, b, e); !start.atEnd(); ++start) {
    Utf8Iterator t = start;
    Utf8Iterator n(needle);
    while (!n.atEnd() && !t.atEnd() && upperCodePoint(*t) == upperCodePoint(*n)) {
      ++t;
      ++n;
    }
    // Checked before the text's end, because a match at the very end of the text exhausts both
    // iterators at once.
    if (n.atEnd()) return start.offset();
    // The text ran out before the needle did, and later starts leave even less text, so the search
    // can end here.
    if (t.atEnd()) return std::string::npos;
  }
  return std::string::npos;
}

std::size_t findAsciiCaseInsensitive(const std::string& text, const char* needle, std::size_t position) {
  if (position > text.size()) return std::string::npos;
  if (needle == nullptr || *needle == '\0') return position;
  const char* const b = text.data();
  const char* const e = b + text.size();
  for (Utf8Iterator start(b + position, b, e); !start.atEnd(); ++start) {
    Utf8Iterator t = start;
    const char* n = needle;
    while (*n != '\0' && !t.atEnd()) {
      const char32_t c = *t;
      // Only ASCII may reach toupper() as a byte; another code point would be cut to its low 8
      // bits and could match by accident.
      if (c < 1 || c > 127) break;
      if (std::toupper(static_cast<unsigned char>(c)) != std::toupper(static_cast<unsigned char>(*n))) break;
      ++t;
      ++n;
    }
    if (*n == '\0') return start.offset();
    if (t.atEnd()) return std::string::npos;
  }
  return std::string::npos;
}

std::size_t commonPrefixLength(const std::string& text, const std::string& prefix, std::size_t position,
                               bool caseSensitive) {
  if (position >= text.size()) return 0;
  const char* const b = text.data();
  Utf8Iterator t(b + position, b, b + text.size());
  Utf8Iterator p(prefix);
  while (!t.atEnd() && !p.atEnd()) {
    char32_t x = *t, y = *p;
    if (!caseSensitive) {
      x = upperCodePoint(x);
      y = upperCodePoint(y);
    }
    if (x != y) break;
    ++t;
    ++p;
  }
  // The length is counted in text, not in prefix: ignoring case, dotless i in text matches "I" in
  // prefix and counts 2 bytes.
  return t.offset() - position;
}

void replaceAt(std::string& text, std::size_t position, std::size_t count, const std::string& replacement) {
  // A position at the end of the text changes nothing, so this cannot be used to append.
  if (position >= text.size()) return;
  text.replace(position, std::min(count, text.size() - position), replacement);
}

void fillFrom(std::string& text, char c, std::size_t position, std::size_t count) {
  if (position >= text.size()) return;
  // Everything behind position goes, not just count characters: "hello" with '*', position 2 and
  // count 3 becomes "he***", and with count 1 "he*".
  text.erase(position);
  text.append(count, c);
}

bool naturalLess(const std::string& a, const std::string& b) {
  if (a.empty() && b.empty()) return false;
  std::u32string x, y;
  DETAIL::appendSanitisedFromUtf8(x, a.data(), a.size());
  DETAIL::appendSanitisedFromUtf8(y, b.data(), b.size());
  std::size_t i = 0, j = 0;
  while (i < x.size() && j < y.size()) {
    if (isDigit(x[i]) && isDigit(y[j])) {
      // Compare the digit runs as numbers: without leading zeros, the longer
      // run is larger, else the first different digit decides.
      while (i < x.size() && x[i] == '0') ++i;
      while (j < y.size() && y[j] == '0') ++j;
      std::size_t ei = i, ej = j;
      while (ei < x.size() && isDigit(x[ei])) ++ei;
      while (ej < y.size() && isDigit(y[ej])) ++ej;
      // Comparing lengths avoids converting to an integer, so long runs cannot overflow. "file2"
      // sorts before "file10" because 1 digit is fewer than 2; "02" and "2" are equal here.
      if (ei - i != ej - j) return ei - i < ej - j;
      for (; i < ei; ++i, ++j)
        if (x[i] != y[j]) return x[i] < y[j];
      continue;
    }
    const char32_t cx = lowerCodePoint(x[i]), cy = lowerCodePoint(y[j]);
    if (cx != cy) return cx < cy;
    ++i;
    ++j;
  }
  // All compared parts were equal, so a is less only if it ended first: "a" comes before "ab".
  return i >= x.size() && j < y.size();
}

}  // namespace YQ::GP
