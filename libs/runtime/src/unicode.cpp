/*
 * Walks UTF-8 and UTF-16 text one character at a time and builds counting and comparison on top.
 * An iterator holds the current character already decoded, while position_ points past it; each
 * step clears the old character and decodes the next by the iterator's mode. At the end of the
 * text, and in UTF-8 at an invalid byte, position_ stops moving. The counting and comparing
 * functions walk in composed mode; to_nfc and to_nfd hand the whole text to utf8proc instead.
 */
#include "yq/unicode.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <span>

#include "platform/text_fold.hpp"
#include "platform/utf.hpp"

namespace yq::unicode {

namespace {

constexpr auto compose_options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE);
constexpr auto decompose_options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);

// Only the combining marks U+0300 to U+036F join a preceding character here.
constexpr bool is_mark(std::int32_t cp) noexcept { return cp >= 0x300 && cp <= 0x36F; }

// The start of every iterator without a position: an address no text has.
const char no_position_utf8 = 0;
const char16_t no_position_utf16 = 0;

const std::uint8_t* bytes(const char* p) noexcept { return reinterpret_cast<const std::uint8_t*>(p); }

// One step by the iterator's mode; any mode other than composed and
// decomposed takes the plain step.
template <typename Iterator>
Iterator& advance_by_mode(Iterator& it, void (Iterator::*plain)() noexcept) noexcept {
  switch (it.mode()) {
    case character_mode::composed:
      it.advance_composed();
      break;
    case character_mode::decomposed:
      it.advance_decomposed();
      break;
    default:
      (it.*plain)();
      break;
  }
  return it;
}

}  // namespace

// --- UTF-8 -------------------------------------------------------------------

utf8_character_iterator::utf8_character_iterator(const char* position, character_mode mode) noexcept
    : position_(position), mode_(mode) {
  // Decodes the first character, so a new iterator can be read at once.
  ++*this;
}

utf8_character_iterator::utf8_character_iterator(const char* position, const char* end, character_mode mode) noexcept
    : position_(position), mode_(mode), end_(end) {
  ++*this;
}

void utf8_character_iterator::clear() noexcept {
  step_ = 0;
  code_points_.fill(0);
}

// Returns the bytes used, 0 at the end and -1 for invalid input, with cp set to the code point, 0
// or -1 to match. The end test comes before *p is read. A NUL ends the text even when an end was
// given.
std::ptrdiff_t utf8_character_iterator::decode(const char* p, std::int32_t& cp) const noexcept {
  cp = 0;
  if (p == nullptr || (end_ != nullptr && p >= end_) || *p == '\0') return 0;
  // Without an end, utf8proc reads at most four bytes and stops at the first
  // byte that does not continue the sequence, the terminating NUL included.
  const utf8proc_ssize_t available = end_ != nullptr ? end_ - p : -1;
  const utf8proc_ssize_t n = utf8proc_iterate(bytes(p), available, &cp);
  if (n <= 0) {
    cp = -1;
    return -1;
  }
  return n;
}

utf8_character_iterator& utf8_character_iterator::operator++() noexcept {
  return advance_by_mode(*this, &utf8_character_iterator::advance_code_point);
}

void utf8_character_iterator::advance_code_point() noexcept {
  clear();
  const std::ptrdiff_t n = decode(position_, code_points_[0]);
  // position_ stays put at the end or on invalid input, and step_ 0 makes start() return it.
  if (n <= 0) return;
  position_ += n;
  step_ = static_cast<std::size_t>(n);
}

void utf8_character_iterator::advance_composed() noexcept {
  clear();
  // Example: the bytes 65 CC 81 decode to 0x65 and the mark 0x301; taken is 3 and composing leaves
  // the single code point 0xE9.
  std::ptrdiff_t taken = decode(position_, code_points_[0]);
  if (taken <= 0) return;
  std::size_t stored = 1;
  for (;;) {
    std::int32_t mark;
    const std::ptrdiff_t n = decode(position_ + taken, mark);
    if (n <= 0 || !is_mark(mark)) break;
    taken += n;
    // Marks beyond the array's four places are still consumed, so the next step begins after them.
    if (stored < 4) code_points_[stored++] = mark;
  }
  if (stored >= 2) {
    const utf8proc_ssize_t composed =
        utf8proc_normalize_utf32(code_points_.data(), static_cast<utf8proc_ssize_t>(stored), compose_options);
    if (composed > 0) std::fill(code_points_.begin() + 1, code_points_.end(), 0);
  }
  position_ += taken;
  step_ = static_cast<std::size_t>(taken);
}

void utf8_character_iterator::advance_decomposed() noexcept {
  clear();
  const std::ptrdiff_t n = decode(position_, code_points_[0]);
  if (n <= 0) return;
  // A one-byte character is ASCII and has no decomposition. The bytes C3 A9 become 0x65 and 0x301
  // with step_ 2.
  if (n > 1) {
    const utf8proc_ssize_t written = utf8proc_decompose(bytes(position_), n, code_points_.data(), 4, decompose_options);
    if (written <= 0 || written > 4) {
      // Cannot happen for valid UTF-8 with today's Unicode data; ends the
      // walk rather than standing still on a character.
      clear();
      code_points_[0] = -1;
      return;
    }
  }
  position_ += n;
  step_ = static_cast<std::size_t>(n);
}

const char* utf8_character_iterator::start() const noexcept {
  return position_ != nullptr ? position_ - step_ : &no_position_utf8;
}

bool operator==(const utf8_character_iterator& a, const utf8_character_iterator& b) noexcept {
  // Two exhausted iterators are equal wherever they stand, which lets a walk that stops early
  // still meet its end iterator.
  return a.start() == b.start() || (a.exhausted() && b.exhausted());
}

// --- UTF-16 ------------------------------------------------------------------

utf16_character_iterator::utf16_character_iterator(const char16_t* position, character_mode mode) noexcept
    : position_(position), mode_(mode) {
  ++*this;
}

utf16_character_iterator::utf16_character_iterator(const char16_t* position, const char16_t* end,
                                                   character_mode mode) noexcept
    : position_(position), mode_(mode), end_(end) {
  ++*this;
}

void utf16_character_iterator::clear() noexcept {
  length_ = 0;
  units_.fill(0);
}

utf16_character_iterator& utf16_character_iterator::operator++() noexcept {
  return advance_by_mode(*this, &utf16_character_iterator::advance_code_unit);
}

// Counts the unit at position_ plus the marks after it, up to limit units; a limit of 0 means no
// limit. At the end or a NUL it returns 0.
std::size_t utf16_character_iterator::cluster_length(std::size_t limit) const noexcept {
  const auto inside = [this](const char16_t* p) { return end_ == nullptr || p < end_; };
  if (position_ == nullptr || !inside(position_) || *position_ == 0) return 0;
  std::size_t n = 1;
  while ((limit == 0 || n < limit) && inside(position_ + n) && is_mark(position_[n])) ++n;
  return n;
}

void utf16_character_iterator::finish(std::size_t taken) noexcept {
  position_ += taken;
  // The stored character ends at its first zero unit, or fills the array.
  length_ = static_cast<std::size_t>(std::find(units_.begin(), units_.end(), u'\0') - units_.begin());
}

void utf16_character_iterator::advance_code_unit() noexcept {
  clear();
  const std::size_t n = cluster_length(1);
  if (n == 0) return;
  units_[0] = *position_;
  finish(n);
}

void utf16_character_iterator::take_folded(bool compose) noexcept {
  clear();
  const std::size_t n = cluster_length(0);
  if (n == 0) return;
  // A lone unit has nothing to compose with. In decomposed mode it still goes to the fold, since
  // it may expand.
  if (n == 1 && compose) {
    units_[0] = *position_;
  } else {
    // At most four units are folded, but finish() still skips all n.
    const std::u16string_view source(position_, std::min<std::size_t>(n, 4));
    const auto form = compose ? platform::FoldForm::precomposed : platform::FoldForm::composite;
    // A failed fold leaves an empty character: the walk ends here.
    if (platform::fold_string(form, source, std::span<char16_t>(units_.data(), 4)) == 0) units_.fill(0);
  }
  finish(n);
}

void utf16_character_iterator::advance_composed() noexcept { take_folded(true); }

void utf16_character_iterator::advance_decomposed() noexcept { take_folded(false); }

const char16_t* utf16_character_iterator::start() const noexcept {
  return position_ != nullptr ? position_ - length_ : &no_position_utf16;
}

bool operator==(const utf16_character_iterator& a, const utf16_character_iterator& b) noexcept {
  return a.start() == b.start() || (a.exhausted() && b.exhausted());
}

// --- Text operations ---------------------------------------------------------

namespace {

// An iterator over the whole view in composed mode, and the iterator at its
// end, which decodes nothing.
template <typename Iterator, typename Char>
std::pair<Iterator, Iterator> composed_range(std::basic_string_view<Char> text) noexcept {
  const Char* end = text.data() + text.size();
  return {Iterator(text.data(), end, character_mode::composed), Iterator(end, end, character_mode::composed)};
}

template <typename Iterator, typename Char>
std::size_t count_characters(std::basic_string_view<Char> text) noexcept {
  // An empty view may carry a null pointer, so it is answered before any iterator is built.
  if (text.empty()) return 0;
  auto [it, end] = composed_range<Iterator>(text);
  std::size_t count = 0;
  // Every step moves forward or exhausts the iterator, which then equals the
  // end: the walk always ends.
  while (!(it == end)) {
    // Steps directly because the iterator is known to be in composed mode.
    it.advance_composed();
    ++count;
  }
  return count;
}

template <typename Iterator, typename Char>
bool compare_composed(std::basic_string_view<Char> a, std::basic_string_view<Char> b) noexcept {
  if (a.empty() != b.empty()) return false;
  if (a.empty()) return true;
  auto [ia, ea] = composed_range<Iterator>(a);
  auto [ib, eb] = composed_range<Iterator>(b);
  for (;;) {
    const bool a_done = ia == ea;
    const bool b_done = ib == eb;
    // Equal only if both texts run out together. In UTF-8, 0x65 with 0x301 matches a lone 0xE9,
    // because both iterators show the composed form.
    if (a_done || b_done) return a_done && b_done;
    if (*ia != *ib) return false;
    ia.advance_composed();
    ib.advance_composed();
  }
}

std::string normalize(std::string text, utf8proc_option_t options) {
  if (text.empty()) return text;
  // Pure ASCII is the same in either form, so the library call can be skipped.
  if (std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) return text;
  // With the length given, a NUL inside the text is kept like any other
  // character instead of cutting the text short.
  utf8proc_uint8_t* result = nullptr;
  const utf8proc_ssize_t n =
      utf8proc_map(bytes(text.data()), static_cast<utf8proc_ssize_t>(text.size()), &result, options);
  // utf8proc_map allocates the result with malloc, so it is released with free on every path; a
  // null result is left alone.
  const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owner(result, &std::free);
  // On failure, such as invalid UTF-8, the text comes back unchanged.
  if (n < 0 || result == nullptr) return text;
  text.assign(reinterpret_cast<const char*>(result), static_cast<std::size_t>(n));
  return text;
}

}  // namespace

std::size_t character_count(std::string_view text) noexcept { return count_characters<utf8_character_iterator>(text); }

std::size_t character_count(std::u16string_view text) noexcept {
  return count_characters<utf16_character_iterator>(text);
}

bool equal_composed(std::string_view a, std::string_view b) noexcept {
  return compare_composed<utf8_character_iterator>(a, b);
}

bool equal_composed(std::u16string_view a, std::u16string_view b) noexcept {
  return compare_composed<utf16_character_iterator>(a, b);
}

// Looks for marks in their encoded form: U+0300 to U+033F are CC 80 to CC BF, and U+0340 to U+036F
// are CD 80 to CD AF. CC and CD are lead bytes, so in valid UTF-8 a match cannot start inside a
// character. An empty text gives false.
bool is_precomposed(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if ((lead == 0xCC && next >= 0x80 && next <= 0xBF) || (lead == 0xCD && next >= 0x80 && next <= 0xAF)) return false;
  }
  return true;
}

bool is_precomposed(std::u16string_view text) noexcept {
  return !text.empty() && std::none_of(text.begin(), text.end(), [](char16_t u) { return is_mark(u); });
}

std::string to_nfc(std::string text) { return normalize(std::move(text), compose_options); }

std::string to_nfd(std::string text) { return normalize(std::move(text), decompose_options); }

std::string to_utf8(std::u16string_view text) {
  return platform::utf::utf16_to_utf8(text, platform::utf::Unpaired::replace);
}

}  // namespace yq::unicode
