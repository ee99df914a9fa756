#pragma once
// Strict UTF-8 stepping. Every walk that works code point by code point
// (case mapping, searches, prefix matching, cropping) goes through
// Utf8Iterator and raises std::out_of_range (thrown through
// boost::throw_exception) on malformed text:
//
// - a lead byte 0x80-0xBF;
// - a sequence whose following bytes are not all 0x80-0xBF, or that the end
//   of the text cuts;
// - an overlong form, a surrogate (U+D800-U+DFFF) or a value above U+10FFFF.
//
// A sequence is as long as its lead byte has leading one bits (one for ASCII;
// a lead byte with more than four is read as a four-byte sequence).
#include <cstddef>
#include <cstdint>
#include <string>

namespace YQ::GP {

// The message of the decoding error.
inline constexpr const char* invalidUtf8Message =
    "Invalid UTF-8 sequence encountered while trying to encode UTF-32 character";

[[noreturn]] void throwInvalidUtf8();

class Utf8Iterator {
 public:
  Utf8Iterator() noexcept = default;
  // A position in the text [begin, end); the iterator never reads outside it.
  Utf8Iterator(const char* position, const char* begin, const char* end) noexcept
      : p_(position), begin_(begin), end_(end) {}
  // A position in a string, at a byte offset (clamped to its size).
  explicit Utf8Iterator(const std::string& s, std::size_t offset = 0) noexcept
      : p_(s.data() + (offset < s.size() ? offset : s.size())), begin_(s.data()), end_(s.data() + s.size()) {}

  // The code point here, decoded once and cached; 0 at the end of the text.
  char32_t operator*() const;
  // Advances by the lead byte's length. When the code point was not decoded,
  // checks on the way that the bytes passed are continuation bytes. Nothing
  // happens at the end of the text.
  Utf8Iterator& operator++();
  Utf8Iterator operator++(int) {
    Utf8Iterator before = *this;
    ++*this;
    return before;
  }
  // Steps back over continuation bytes to a lead byte; raises when the lead
  // byte's length differs from the bytes stepped, or when the start of the
  // text is reached first.
  Utf8Iterator& operator--();
  Utf8Iterator operator--(int) {
    Utf8Iterator before = *this;
    --*this;
    return before;
  }

  const char* position() const noexcept { return p_; }
  std::size_t offset() const noexcept { return static_cast<std::size_t>(p_ - begin_); }
  bool atEnd() const noexcept { return p_ == end_; }

  friend bool operator==(const Utf8Iterator& a, const Utf8Iterator& b) noexcept { return a.p_ == b.p_; }

  // The length of the sequence that a lead byte starts (1 to 4).
  static int sequenceLength(unsigned char lead) noexcept;
  // Decodes the sequence at p strictly; returns its length.
  static int decode(const char* p, const char* end, char32_t& value);

 private:
  static constexpr std::uint32_t kNotDecoded = 0xFFFFFFFFu;
  const char* p_ = nullptr;
  const char* begin_ = nullptr;
  const char* end_ = nullptr;
  mutable std::uint32_t cached_ = kNotDecoded;
};

// The number of UTF-8 bytes a code point takes (4 above U+FFFF).
int utf8Length(char32_t c) noexcept;
// Appends the UTF-8 form of a code point of at most U+10FFFF.
void appendCodePointUtf8(std::string& out, char32_t c);

namespace DETAIL {
// Decodes the sequence at an offset without validation (a byte below 0xC0
// is itself, 0xC0-0xDF takes one more byte, 0xE0-0xEF two, 0xF0 and above
// three, six bits of each). False at or past the end, or when the end cuts
// the sequence.
bool decodeLoose(const std::string& s, std::size_t offset, char32_t& value) noexcept;
}  // namespace DETAIL

}  // namespace YQ::GP
