/*
 * Walks UTF-8 text in both directions and decodes code points on demand, reporting malformed input
 * as std::out_of_range. The iterator keeps its position between a begin and an end pointer, plus
 * the decoded value of that position, which each move resets to kNotDecoded. Encoding and
 * decodeLoose stand apart from it and do not validate.
 */
#include "yq/gp/text/Utf8Iterator.hpp"

#include <bit>
#include <stdexcept>

#include <boost/throw_exception.hpp>

namespace YQ::GP {
namespace {
bool isContinuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
}  // namespace

void throwInvalidUtf8() { boost::throw_exception(std::out_of_range(invalidUtf8Message)); }

// The count of leading one bits is the length: 0xE2 is 11100010 and gives 3, ASCII gives 1. The
// cap at 4 keeps the result a valid index into kMask.
int Utf8Iterator::sequenceLength(unsigned char lead) noexcept {
  const int ones = std::countl_one(lead);
  return ones == 0 ? 1 : (ones > 4 ? 4 : ones);
}

// The caller makes sure that p is before end, as the lead byte is read unchecked.
int Utf8Iterator::decode(const char* p, const char* end, char32_t& value) {
  static constexpr std::uint32_t kMask[] = {0, 0x7F, 0x7FF, 0xFFFF, 0x1FFFFF};
  const auto lead = static_cast<unsigned char>(*p);
  if (lead >= 0x80 && lead <= 0xBF) throwInvalidUtf8();
  const int n = sequenceLength(lead);
  if (end - p < n) throwInvalidUtf8();
  std::uint32_t v = lead;
  for (int i = 1; i < n; ++i) {
    if (!isContinuation(p[i])) throwInvalidUtf8();
    v = (v << 6) | (static_cast<unsigned char>(p[i]) & 0x3F);
  }
  // The lead byte's marker bits were shifted up with the rest and are cut off here. For E2 82 AC,
  // v is 0xE20AC and the mask 0xFFFF leaves 0x20AC.
  v &= kMask[n];
  // kMask[n - 1] is the largest value a shorter sequence can hold, so overlong forms fail: C0 AF
  // gives 0x2F, which is not above 0x7F. Surrogates are refused too.
  if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) || (n > 1 && v <= kMask[n - 1])) throwInvalidUtf8();
  value = v;
  return n;
}

// The end reads as 0 instead of throwing, the same value as a null character in the text.
char32_t Utf8Iterator::operator*() const {
  if (p_ == end_) return 0;
  if (cached_ == kNotDecoded) {
    char32_t v;
    decode(p_, end_, v);
    cached_ = v;
  }
  return cached_;
}

Utf8Iterator& Utf8Iterator::operator++() {
  if (p_ == end_) return *this;
  const int n = sequenceLength(static_cast<unsigned char>(*p_));
  if (end_ - p_ < n) throwInvalidUtf8();
  // A cached value means decode has already checked these bytes. Otherwise only the continuation
  // bytes are checked, not the code point's range.
  if (cached_ == kNotDecoded)
    for (int i = 1; i < n; ++i)
      if (!isContinuation(p_[i])) throwInvalidUtf8();
  p_ += n;
  cached_ = kNotDecoded;
  return *this;
}

Utf8Iterator& Utf8Iterator::operator--() {
  // Works on a copy, so the iterator keeps its position if a check throws.
  const char* q = p_;
  int stepped = 0;
  do {
    if (q == begin_) throwInvalidUtf8();
    --q;
    ++stepped;
  } while (isContinuation(*q));
  // The bytes stepped over must match the length the lead byte announces: three for E2 82 AC. A
  // stray continuation byte after "a" makes two steps against a length of 1 and throws.
  if (sequenceLength(static_cast<unsigned char>(*q)) != stepped) throwInvalidUtf8();
  p_ = q;
  cached_ = kNotDecoded;
  return *this;
}

int utf8Length(char32_t c) noexcept { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// Expects a valid code point and does not check for surrogates or values above 0x10FFFF. 0x20AC
// becomes E2 82 AC.
void appendCodePointUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace DETAIL {
// Fails only at the end of the text or on a truncated sequence, leaving value untouched. A stray
// continuation byte counts as its own value, and following bytes are not checked for their marker
// bits.
bool decodeLoose(const std::string& s, std::size_t offset, char32_t& value) noexcept {
  if (offset >= s.size()) return false;
  const auto lead = static_cast<unsigned char>(s[offset]);
  std::size_t more;
  std::uint32_t v;
  if (lead < 0xC0) {
    value = lead;
    return true;
  } else if (lead < 0xE0) {
    more = 1;
    v = lead & 0x1F;
  } else if (lead < 0xF0) {
    more = 2;
    v = lead & 0x0F;
  } else {
    more = 3;
    v = lead & 0x07;
  }
  if (s.size() - offset - 1 < more) return false;
  for (std::size_t i = 1; i <= more; ++i) v = (v << 6) | (static_cast<unsigned char>(s[offset + i]) & 0x3F);
  value = v;
  return true;
}
}  // namespace DETAIL

}  // namespace YQ::GP
