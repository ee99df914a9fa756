/*
 * Parses, prints and orders version numbers, and maps update priorities and languages to and from
 * text. version::parse tries the strict semantic version grammar first and a looser one of up to
 * four numbers second. Both matchers fill numbered groups with views into the caller's text, which
 * parse turns into integers and owned strings before it returns. Group 4 holds the pre-release
 * part after a strict match but the fourth number after a loose one.
 */
#include "yq/version.hpp"

#include <algorithm>
#include <limits>
#include <locale>
#include <map>
#include <stdexcept>

namespace yq {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_identifier_char(char c) { return is_digit(c) || is_alpha(c) || c == '-'; }
// \s of the classic locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_loose_separator(char c) { return c == '.' || c == '-' || c == '_' || c == '/' || c == ' '; }

bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

// A decimal number of the grammars above as a signed 32-bit value.
std::int32_t to_int32(std::string_view digits) {
  // Checking after every digit keeps the value below 2^31 before the next multiplication, so the
  // 64-bit sum cannot overflow however long the input is. 2147483647 passes, 2147483648 throws.
  std::int64_t value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > std::numeric_limits<std::int32_t>::max()) throw std::out_of_range("stoi argument out of range");
  }
  return static_cast<std::int32_t>(value);
}

// A group that took no part in the match is empty and counts as 0, so "1.2" gets patch 0.
std::int32_t optional_int32(std::string_view digits) { return digits.empty() ? 0 : to_int32(digits); }

// Negative components order above all positive ones, -1 being 4294967295 here. version::to_string
// prints them by the same rule.
std::weak_ordering compare_unsigned(std::int32_t a, std::int32_t b) {
  return static_cast<std::uint32_t>(a) <=> static_cast<std::uint32_t>(b);
}

// Numeric identifiers by value whatever their length: fewer significant
// digits is smaller, then the digits themselves; equal values with different
// leading zeros (possible only through the constructor) by their text.
std::weak_ordering compare_numeric(std::string_view a, std::string_view b) {
  // A string of zeros only becomes empty, so "0" and "00" have the same value.
  const auto significant = [](std::string_view s) {
    const auto first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
  };
  const std::string_view sa = significant(a);
  const std::string_view sb = significant(b);
  if (sa.size() != sb.size()) return sa.size() <=> sb.size();
  // With equal lengths the order of the text is the order of the values.
  if (const int c = sa.compare(sb); c != 0) return c <=> 0;
  // "01" against "1" ends here and is less, because '0' sorts before '1'.
  return a.compare(b) <=> 0;
}

// Numeric identifiers sort below all others, so "99" comes before "alpha". Two others compare byte
// by byte, which puts "Beta" before "alpha".
std::weak_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool numeric_a = all_digits(a);
  const bool numeric_b = all_digits(b);
  if (numeric_a && numeric_b) return compare_numeric(a, b);
  if (numeric_a) return std::weak_ordering::less;
  if (numeric_b) return std::weak_ordering::greater;
  return a.compare(b) <=> 0;
}

// One step of the loose grammar's matcher. Every function tries its choices
// in the order an ECMAScript matcher does and returns at the first full
// match, so the captures are the ones std::regex gives, without recursion per
// character. `end` is the end of the text without its trailing white space;
// the caller has checked that everything from there on is white space.
class loose_matcher {
 public:
  // Keeps a view of the text and a reference to the match, so both must outlive the matcher. A
  // failed run can leave captures behind in the match, and the caller has to discard them.
  loose_matcher(std::string_view text, std::size_t end, detail::version_match& m) : text_(text), end_(end), m_(m) {}

  bool run(std::size_t begin) {
    const std::size_t run_end = digits_end(begin);
    if (run_end == begin) return false;
    // (\d+) greedy; giving digits back only helps when the last of them
    // becomes the fourth number, which the one-shorter choice already tries.
    set(1, begin, run_end);
    // For "12)" the whole run leaves the bracket unmatched and fails; the shorter choice then puts
    // 1 in group 1 and 2 in group 4.
    if (after_first(run_end)) return true;
    if (run_end - begin < 2) return false;
    set(1, begin, run_end - 1);
    return after_first(run_end - 1);
  }

 private:
  std::size_t digits_end(std::size_t pos) const {
    while (pos < end_ && is_digit(text_[pos])) ++pos;
    return pos;
  }

  void set(int group, std::size_t begin, std::size_t end) { m_.groups[group] = text_.substr(begin, end - begin); }
  void clear(int group) { m_.groups[group] = {}; }

  // (?:[sep](\d+))? for group 2 or 3, then `next`.
  template <typename Next>
  bool optional_number(int group, std::size_t pos, Next next) {
    // Up to three choices are tried in order: the separator with the whole run of digits, the same
    // with one digit less, and no number at all. A choice counts only if `next` matches the rest
    // up to the end, so a failure further on comes back here for the next choice.
    if (pos < end_ && is_loose_separator(text_[pos])) {
      const std::size_t begin = pos + 1;
      const std::size_t run_end = digits_end(begin);
      if (run_end > begin) {
        set(group, begin, run_end);
        if (next(run_end)) return true;
        if (run_end - begin >= 2) {
          set(group, begin, run_end - 1);
          if (next(run_end - 1)) return true;
        }
        // The capture has to go before the group is skipped, or a number that is not part of the
        // final match would be reported.
        clear(group);
      }
    }
    return next(pos);
  }

  // Each stage hands the position behind its own number to the next one, and after_third decides
  // whether the text is used up.
  bool after_first(std::size_t pos) {
    return optional_number(2, pos, [this](std::size_t p) { return after_second(p); });
  }
  bool after_second(std::size_t pos) {
    return optional_number(3, pos, [this](std::size_t p) { return after_third(p); });
  }

  // (?:[sep]*(?:\([CR]|\(RC)?(\d+)\)?)? and the end.
  bool after_third(std::size_t pos) {
    // The original position is kept because the separators belong to the optional fourth part. If
    // that part fails, the text must end at `pos` itself, so "1.2.3-" does not match.
    std::size_t p = pos;
    // [sep]* can only be taken whole: a separator can start neither the
    // prefix nor the number.
    while (p < end_ && is_loose_separator(text_[p])) ++p;
    if (p < end_ && text_[p] == '(') {
      // For "(RC3)" the single-letter prefix is tried first and fails, since a C and not a digit
      // follows the R; the next line then takes "(RC" whole. "1.0(C2)" matches here and puts 2 in
      // group 4.
      if (p + 1 < end_ && (text_[p + 1] == 'C' || text_[p + 1] == 'R') && fourth_to_end(p + 2)) return true;
      if (text_.substr(p, 3) == "(RC" && fourth_to_end(p + 3)) return true;
    } else if (fourth_to_end(p)) {
      return true;
    }
    clear(4);
    return pos == end_;
  }

  // (\d+)\)? reaching the end.
  bool fourth_to_end(std::size_t pos) {
    const std::size_t run_end = digits_end(pos);
    if (run_end == pos) return false;
    if (run_end == end_ || (text_[run_end] == ')' && run_end + 1 == end_)) {
      set(4, pos, run_end);
      return true;
    }
    return false;
  }

  std::string_view text_;
  std::size_t end_;
  detail::version_match& m_;
};

const std::ctype<char>& global_ctype(const std::locale& locale) { return std::use_facet<std::ctype<char>>(locale); }

std::string lower_case(std::string_view text) {
  // A default-constructed locale is a copy of the global one. The facet reference is valid only
  // while a locale holding it exists, so this copy must live through the loop.
  const std::locale locale;
  const auto& ctype = global_ctype(locale);
  std::string lower(text);
  for (char& c : lower) c = ctype.tolower(c);
  return lower;
}

}  // namespace

namespace detail {

// Walks the text once from left to right; the two lambdas share `pos` and leave it behind what
// they consumed. Every failure returns a fresh result, so the caller never sees groups of a
// partial match.
version_match match_semver(std::string_view text) {
  version_match m;
  std::size_t pos = 0;
  const std::size_t n = text.size();

  // 0|[1-9]\d*
  const auto number = [&](int group) {
    const std::size_t begin = pos;
    // A leading zero is a complete number. In "01.2.3" the next character is then 1 instead of the
    // dot, and the match fails; parse still reads that text as 1.2.3 through the loose grammar.
    if (pos < n && text[pos] == '0') {
      ++pos;
    } else if (pos < n && is_digit(text[pos])) {
      while (pos < n && is_digit(text[pos])) ++pos;
    } else {
      return false;
    }
    m.groups[group] = text.substr(begin, pos - begin);
    return true;
  };
  // Dot-separated identifiers; pre-release identifiers that are all digits
  // carry no leading zero. Identifiers cannot contain '.' or '+', so each one
  // is a whole run of identifier characters.
  const auto identifiers = [&](int group, bool pre_release) {
    const std::size_t begin = pos;
    for (;;) {
      const std::size_t start = pos;
      while (pos < n && is_identifier_char(text[pos])) ++pos;
      const std::string_view id = text.substr(start, pos - start);
      // Rejects a missing identifier, as in "1.0.0-" or "1.0.0-a..b".
      if (id.empty()) return false;
      // "1.0.0-0" and "1.0.0+01" pass, "1.0.0-01" does not; parse then takes the latter loosely,
      // with 1 as the fourth number.
      if (pre_release && id.size() > 1 && id[0] == '0' && all_digits(id)) return false;
      if (pos < n && text[pos] == '.') {
        ++pos;
        continue;
      }
      break;
    }
    m.groups[group] = text.substr(begin, pos - begin);
    return true;
  };

  // The bounds test must come before text[pos++], which reads the separator and steps over it in
  // one go.
  if (!number(1) || pos >= n || text[pos++] != '.') return {};
  if (!number(2) || pos >= n || text[pos++] != '.') return {};
  if (!number(3)) return {};
  if (pos < n && text[pos] == '-') {
    ++pos;
    if (!identifiers(4, true)) return {};
  }
  if (pos < n && text[pos] == '+') {
    ++pos;
    if (!identifiers(5, false)) return {};
  }
  // Anything left over fails the match, even a trailing space; only the loose grammar ignores
  // surrounding white space.
  if (pos != n) return {};
  m.matched = true;
  return m;
}

version_match match_loose_version(std::string_view text) {
  version_match m;
  std::size_t begin = 0;
  while (begin < text.size() && is_space(text[begin])) ++begin;
  std::size_t end = text.size();
  while (end > begin && is_space(text[end - 1])) --end;
  // Empty text and text of white space only have nothing to match.
  if (begin == end) return {};
  m.matched = loose_matcher(text, end, m).run(begin);
  if (!m.matched) return {};
  return m;
}

}  // namespace detail

version::version(std::int32_t major_number, std::int32_t minor_number, std::int32_t patch_number,
                 std::vector<std::string> identifiers, std::string metadata)
    : major{major_number},
      minor{minor_number},
      patch{patch_number},
      pre_release{std::move(identifiers)},
      build_metadata{std::move(metadata)} {}

// Splits a decimal packing with two digits for the minor and five for the patch number: 20300045
// becomes 2.3.45.
version::version(int packed)
    : major{packed / 10'000'000}, minor{(packed % 10'000'000) / 100'000}, patch{packed % 100'000} {}

version version::parse(std::string_view text) {
  if (const auto m = detail::match_semver(text); m.matched) {
    version v(to_int32(m.groups[1]), to_int32(m.groups[2]), to_int32(m.groups[3]));
    std::string_view ids = m.groups[4];
    while (!ids.empty()) {
      // Without a dot, substr takes the rest and the list becomes empty, which ends the loop:
      // "alpha.1" gives "alpha" and "1".
      const auto dot = ids.find('.');
      v.pre_release.emplace_back(ids.substr(0, dot));
      ids = dot == std::string_view::npos ? std::string_view() : ids.substr(dot + 1);
    }
    v.build_metadata = std::string(m.groups[5]);
    return v;
  }
  if (const auto m = detail::match_loose_version(text); m.matched) {
    version v(to_int32(m.groups[1]), optional_int32(m.groups[2]), optional_int32(m.groups[3]));
    v.fourth = optional_int32(m.groups[4]);
    v.has_fourth = !m.groups[4].empty();
    return v;
  }
  return {};
}

std::string version::to_string(unsigned components) const {
  const auto number = [](std::int32_t n) { return std::to_string(static_cast<std::uint32_t>(n)); };
  std::string out = number(major);
  if (components > 1) out += '.' + number(minor);
  if (components > 2) out += '.' + number(patch);
  if (components > 3) {
    if (pre_release.empty() && build_metadata.empty()) {
      out += '.' + number(fourth);
    } else {
      for (std::size_t i = 0; i < pre_release.size(); ++i) {
        out += i == 0 ? '-' : '.';
        out += pre_release[i];
      }
      if (components > 4 && !build_metadata.empty()) out += '+' + build_metadata;
    }
  }
  return out;
}

// The first difference decides, from the major number down to the fourth. Build metadata takes no
// part.
std::weak_ordering version::compare(const version& other) const {
  if (auto c = compare_unsigned(major, other.major); c != 0) return c;
  if (auto c = compare_unsigned(minor, other.minor); c != 0) return c;
  if (auto c = compare_unsigned(patch, other.patch); c != 0) return c;

  // A release ranks above its own pre-releases: 1.0.0 is greater than 1.0.0-rc.
  if (pre_release.empty() != other.pre_release.empty())
    return pre_release.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  const std::size_t common = std::min(pre_release.size(), other.pre_release.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (pre_release[i] == other.pre_release[i]) continue;
    if (auto c = compare_identifier(pre_release[i], other.pre_release[i]); c != 0) return c;
  }
  // When all shared identifiers are equal, the longer list is greater: alpha is less than alpha.1.
  if (pre_release.size() != other.pre_release.size()) return pre_release.size() <=> other.pre_release.size();

  if (has_fourth == other.has_fourth) return compare_unsigned(fourth, other.fourth);
  return std::weak_ordering::equivalent;
}

// Values without a name give an empty string, which update_priority_from_string reads back as
// none.
std::string to_string(update_priority priority) {
  switch (priority) {
    case update_priority::critical:
      return "critical";
    case update_priority::important:
      return "important";
    case update_priority::maintenance:
      return "maintenance";
    case update_priority::optional:
      return "optional";
    default:
      return {};
  }
}

std::string to_string(update_language language) {
  switch (language) {
    case update_language::all:
      return "all";
    case update_language::english:
      return "en";
    case update_language::german:
      return "de";
    case update_language::spanish:
      return "es";
    case update_language::french:
      return "fr";
    case update_language::japanese:
      return "jp";
    default:
      return {};
  }
}

update_priority update_priority_from_string(std::string_view text) {
  static const std::map<std::string, update_priority, std::less<>> names{
      {"critical", update_priority::critical},
      {"important", update_priority::important},
      {"maintenance", update_priority::maintenance},
      {"optional", update_priority::optional},
      {"", update_priority::none},
  };
  // Lower-casing first lets "Critical" match the lower-case keys. Unknown text gives none, the
  // same result as empty text.
  const auto it = names.find(lower_case(text));
  return it == names.end() ? update_priority::none : it->second;
}

update_language update_language_from_string(std::string_view text) {
  // Several spellings lead to one language, so "deu" is read as german but printed as "de".
  static const std::map<std::string, update_language, std::less<>> names{
      {"all", update_language::all},     {"en", update_language::english},   {"eng", update_language::english},
      {"de", update_language::german},   {"deu", update_language::german},   {"es", update_language::spanish},
      {"spa", update_language::spanish}, {"fr", update_language::french},    {"fra", update_language::french},
      {"jp", update_language::japanese}, {"jpn", update_language::japanese},
  };
  const auto it = names.find(lower_case(text));
  return it == names.end() ? update_language::none : it->second;
}

}  // namespace yq
