#pragma once
// Walking text by user-visible characters, and normalising it.
//
// A character is a base code point followed by the combining diacritical
// marks U+0300 to U+036F (no other marks count as combining). An iterator
// walks text in one of three modes: plain code points (code units for
// UTF-16), composed characters, or decomposed characters.
//
// An iterator made from a position alone reads up to a NUL: the text must be
// NUL-terminated (C strings, the buffers of standard strings). An iterator
// made from a position and an end never reads at or past the end, which is
// what views that are not NUL-terminated need; the text operations below
// build such iterators.
//
// Iterators never allocate: a character lives in five fixed slots.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace yq::unicode {

enum class character_mode : std::int32_t { code_point = 0, composed = 1, decomposed = 2 };

class utf8_character_iterator {
 public:
  // Exhausted, without a position.
  utf8_character_iterator() noexcept = default;
  // Holds the first character of the NUL-terminated text at `position`.
  utf8_character_iterator(const char* position, character_mode mode) noexcept;
  // Holds the first character of the text from `position` to `end`; it never
  // reads at or past `end`, and a NUL byte ends the text there too.
  utf8_character_iterator(const char* position, const char* end, character_mode mode) noexcept;

  // The current character's code points, zero-terminated: at most four are
  // used and the fifth slot is always zero. The first slot is zero at the end
  // of the text and minus one after a byte sequence that is not valid UTF-8.
  const std::array<std::int32_t, 5>& operator*() const noexcept { return code_points_; }
  const std::array<std::int32_t, 5>* operator->() const noexcept { return &code_points_; }

  // Steps by the iterator's mode (any value other than composed or
  // decomposed steps by code point).
  utf8_character_iterator& operator++() noexcept;
  void advance_code_point() noexcept;
  // A base code point and the marks that follow it, composed canonically into
  // one code point. At most three marks take part; further marks are taken
  // but dropped. When the composition leaves more than one code point (a mark
  // with no precomposed form), only the first is kept.
  void advance_composed() noexcept;
  // One code point, canonically decomposed.
  void advance_decomposed() noexcept;

  bool exhausted() const noexcept { return code_points_[0] <= 0; }
  // The first byte after the current character.
  const char* position() const noexcept { return position_; }
  // Bytes the current character took.
  std::size_t step() const noexcept { return step_; }
  // Where the current character starts (position minus step).
  const char* start() const noexcept;
  character_mode mode() const noexcept { return mode_; }

  // Equal when the starts are equal or both are exhausted.
  friend bool operator==(const utf8_character_iterator& a, const utf8_character_iterator& b) noexcept;

 private:
  // Decodes one code point at `p` into `cp`; gives the bytes taken (0 for
  // nothing at the end of the text, -1 for an invalid sequence).
  std::ptrdiff_t decode(const char* p, std::int32_t& cp) const noexcept;
  void clear() noexcept;

  std::array<std::int32_t, 5> code_points_{};
  const char* position_ = nullptr;
  std::size_t step_ = 0;
  character_mode mode_ = character_mode::code_point;
  // Null: the text ends at a NUL only.
  const char* end_ = nullptr;
};

class utf16_character_iterator {
 public:
  utf16_character_iterator() noexcept = default;
  utf16_character_iterator(const char16_t* position, character_mode mode) noexcept;
  utf16_character_iterator(const char16_t* position, const char16_t* end, character_mode mode) noexcept;

  // The current character's UTF-16 units, zero-terminated (at most four
  // used). After composition or decomposition they can differ in number from
  // the source units the character took.
  const std::array<char16_t, 5>& operator*() const noexcept { return units_; }
  const std::array<char16_t, 5>* operator->() const noexcept { return &units_; }

  utf16_character_iterator& operator++() noexcept;
  // One unit: the halves of a surrogate pair are two characters.
  void advance_code_unit() noexcept;
  // A unit and the marks that follow it, composed canonically (the first
  // four units take part; all are taken). A result longer than four units
  // gives an empty character, which ends the walk.
  void advance_composed() noexcept;
  // As advance_composed, decomposing.
  void advance_decomposed() noexcept;

  bool exhausted() const noexcept { return units_[0] == 0; }
  const char16_t* position() const noexcept { return position_; }
  // Units of the current character's resulting text.
  std::size_t length() const noexcept { return length_; }
  // Position minus length.
  const char16_t* start() const noexcept;
  character_mode mode() const noexcept { return mode_; }

  friend bool operator==(const utf16_character_iterator& a, const utf16_character_iterator& b) noexcept;

 private:
  // Units of the cluster at the position, up to `limit` (0: no limit).
  std::size_t cluster_length(std::size_t limit) const noexcept;
  void clear() noexcept;
  void take_folded(bool compose) noexcept;
  void finish(std::size_t taken) noexcept;

  std::array<char16_t, 5> units_{};
  const char16_t* position_ = nullptr;
  std::size_t length_ = 0;
  character_mode mode_ = character_mode::code_point;
  const char16_t* end_ = nullptr;
};

// Characters in composed mode; 0 for an empty text. Counting stops at
// invalid UTF-8 and at a NUL.
std::size_t character_count(std::string_view text) noexcept;
std::size_t character_count(std::u16string_view text) noexcept;

// Whether both texts hold the same composed characters and end together;
// false when exactly one is empty, true when both are.
bool equal_composed(std::string_view a, std::string_view b) noexcept;
bool equal_composed(std::u16string_view a, std::u16string_view b) noexcept;

// True when the text is not empty and holds no mark U+0300 to U+036F.
bool is_precomposed(std::string_view text) noexcept;
bool is_precomposed(std::u16string_view text) noexcept;

// Unicode Normalization Forms C and D. Pure ASCII text and text that is not
// valid UTF-8 come back unchanged.
std::string to_nfc(std::string text);
std::string to_nfd(std::string text);

// UTF-8 form of UTF-16 text: a surrogate pair becomes one four-byte
// sequence, an unpaired surrogate U+FFFD.
std::string to_utf8(std::u16string_view text);

}  // namespace yq::unicode
