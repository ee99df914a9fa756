#pragma once
// Conversions between the library's UTF-8 std::string and the other text
// forms it meets: UTF-16 at the Windows boundary (char16_t), UTF-16 and
// UTF-32 buffers, single-byte code pages and UTF-7, and printf-style wide
// formatting.
//
// The encoding of a code unit follows its size: one byte is UTF-8, two bytes
// UTF-16, four bytes UTF-32 (so wchar_t, four bytes here, is read as UTF-32).
//
// Conversions between Unicode forms never fail: what cannot be decoded is
// dropped (a bad UTF-8 lead byte alone; a sequence cut by the end with what
// was read of it; a sequence broken by a non-continuation byte together with
// that byte; overlong forms, surrogates and values above U+10FFFF whole; a
// lone or unpaired UTF-16 surrogate with the unit that broke the pair). The
// code-point walks of CaseMapping.hpp, by contrast, raise on malformed input.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "yq/gp/text/CharSequence.hpp"

namespace YQ::GP {

// The result of a conversion: either it owns the converted text, or it
// borrows the caller's text. A borrowing holder must not outlive that text.
template <class Unit>
class ConvertedText {
 public:
  // The flag word: low byte 1 when the holder owns its string, high byte 1
  // when the length is known.
  static constexpr std::uint16_t Owning = 0x0101;
  static constexpr std::uint16_t BorrowedString = 0x0100;
  static constexpr std::uint16_t BorrowedTerminated = 0x0000;

  explicit ConvertedText(std::basic_string<Unit> owned) : flags_(Owning), text_(std::move(owned)) {}
  // Borrows the units of a string; its length is known.
  static ConvertedText borrow(const std::basic_string<Unit>& s) {
    return ConvertedText(BorrowedString, Borrowed{s.data(), s.size()});
  }
  // Borrows a NUL-terminated text (null: an empty text); the length is found
  // when asked for.
  static ConvertedText borrowTerminated(const Unit* text) {
    return ConvertedText(BorrowedTerminated, Borrowed{text, 0});
  }

  std::uint16_t flags() const noexcept { return flags_; }
  bool owns() const noexcept { return (flags_ & 0xFF) != 0; }
  bool lengthKnown() const noexcept { return (flags_ >> 8) != 0; }

  const Unit* data() const noexcept {
    if (const auto* s = std::get_if<std::basic_string<Unit>>(&text_)) return s->c_str();
    return std::get<Borrowed>(text_).data;
  }
  std::size_t length() const noexcept {
    if (const auto* s = std::get_if<std::basic_string<Unit>>(&text_)) return s->size();
    const Borrowed& b = std::get<Borrowed>(text_);
    if (lengthKnown()) return b.length;
    return b.data != nullptr ? std::char_traits<Unit>::length(b.data) : 0;
  }
  std::basic_string_view<Unit> view() const noexcept {
    const Unit* p = data();
    return p != nullptr ? std::basic_string_view<Unit>(p, length()) : std::basic_string_view<Unit>();
  }

 private:
  struct Borrowed {
    const Unit* data;
    std::size_t length;
  };
  ConvertedText(std::uint16_t flags, Borrowed b) : flags_(flags), text_(b) {}

  std::uint16_t flags_;
  std::variant<std::basic_string<Unit>, Borrowed> text_;
};

// The data pointer, typed for the call that receives it; no copy.
template <class Unit>
const Unit* textData(const ConvertedText<Unit>& text) noexcept {
  return text.data();
}

namespace DETAIL {

template <class Unit, class... Units>
inline constexpr bool isOneOf = (std::is_same_v<Unit, Units> || ...);

// The seven code-unit types the conversions read.
template <class Unit>
concept CodeUnit = isOneOf<Unit, char, unsigned char, std::uint16_t, std::uint32_t, char16_t, char32_t, wchar_t>;
// The five that also come as strings and NUL-terminated texts.
template <class Unit>
concept StringUnit = isOneOf<Unit, char, std::uint16_t, char16_t, char32_t, wchar_t>;
// The code units UTF-8 is converted to.
template <class Unit>
concept TargetUnit = isOneOf<Unit, char, std::uint16_t, std::uint32_t, char16_t, char32_t, wchar_t>;

// Appends the sanitised UTF-8 form of [p, p + n) (a null p is empty).
template <CodeUnit Unit>
void appendSanitisedUtf8(std::string& out, const Unit* p, std::size_t n);
// Appends the sanitised form of the UTF-8 bytes [p, p + n) in Unit's encoding.
template <TargetUnit Unit>
void appendSanitisedFromUtf8(std::basic_string<Unit>& out, const char* p, std::size_t n);

template <class Unit>
std::size_t terminatedLength(const Unit* p) noexcept {
  std::size_t n = 0;
  if (p != nullptr)
    while (p[n] != Unit(0)) ++n;
  return n;
}

}  // namespace DETAIL

// The UTF-8 form of a text given as pointer and count, sanitised.
template <DETAIL::CodeUnit Unit>
ConvertedText<char> toUtf8Text(const Unit* p, std::size_t n) {
  std::string out;
  DETAIL::appendSanitisedUtf8(out, p, n);
  return ConvertedText<char>(std::move(out));
}
// A string: borrowed unchanged for char, else converted and sanitised.
template <DETAIL::StringUnit Unit>
ConvertedText<char> toUtf8Text(const std::basic_string<Unit>& s) {
  if constexpr (std::is_same_v<Unit, char>)
    return ConvertedText<char>::borrow(s);
  else
    return toUtf8Text(s.data(), s.size());
}
// A NUL-terminated text: borrowed unchanged for char, else converted.
template <DETAIL::StringUnit Unit>
ConvertedText<char> toUtf8Text(const Unit* terminated) {
  if constexpr (std::is_same_v<Unit, char>)
    return ConvertedText<char>::borrowTerminated(terminated);
  else
    return toUtf8Text(terminated, DETAIL::terminatedLength(terminated));
}

// toUtf8: the bytes of toUtf8Text, copied out. For char, the string and
// NUL-terminated forms copy unchanged; the (pointer, count) form sanitises.
template <DETAIL::CodeUnit Unit>
std::string toUtf8(const Unit* p, std::size_t n) {
  return std::string(toUtf8Text(p, n).view());
}
template <DETAIL::StringUnit Unit>
std::string toUtf8(const std::basic_string<Unit>& s) {
  return std::string(toUtf8Text(s).view());
}
template <DETAIL::StringUnit Unit>
std::string toUtf8(const Unit* terminated) {
  return std::string(toUtf8Text(terminated).view());
}

// toUtf8String: always sanitises, char input included.
template <DETAIL::StringUnit Unit>
std::string toUtf8String(const Unit* p, std::size_t n) {
  std::string out;
  if (n != 0) DETAIL::appendSanitisedUtf8(out, p, n);
  return out;
}
template <DETAIL::StringUnit Unit>
std::string toUtf8String(const std::basic_string<Unit>& s) {
  return toUtf8String(s.data(), s.size());
}
template <DETAIL::StringUnit Unit>
std::string toUtf8String(const Unit* terminated) {
  return toUtf8String(terminated, DETAIL::terminatedLength(terminated));
}

// UTF-8 to UTF-16 for the Windows boundary, sanitised.
ConvertedText<char16_t> toWideText(const std::string& s);
ConvertedText<char16_t> toWideText(const char* begin, const char* end);
ConvertedText<char16_t> toWideText(const char* terminated);
ConvertedText<std::uint16_t> toUtf16Text(const std::string& s);
ConvertedText<std::uint32_t> toUtf32Text(const std::string& s);

// UTF-16 from the Windows boundary to UTF-8, sanitised.
std::string wideToUtf8(const std::u16string& s);
std::string wideToUtf8(const char16_t* terminated);  // null: empty
std::string wideBufferToUtf8(const char16_t* p, std::size_t n);

// Assigns the UTF-8 form of all units but the last (the terminator a Windows
// call wrote); an empty vector assigns an empty string.
void assignFromTerminatedBuffer(std::string& out, const std::vector<std::uint16_t>& buffer);
void assignFromTerminatedBuffer(std::string& out, const std::vector<std::uint32_t>& buffer);
void assignFromTerminatedBuffer(std::string& out, const std::vector<unsigned char>& buffer);

// The converted units followed by one zero unit. toTerminatedUtf8 copies the
// bytes without sanitising.
std::vector<std::uint16_t> toTerminatedUtf16(const std::string& s);
std::vector<std::uint32_t> toTerminatedUtf32(const std::string& s);
std::vector<unsigned char> toTerminatedUtf8(const std::string& s);

// UTF-8 bytes to UTF-16, sanitised; a count of 0 gives an empty string.
std::u16string utf8BufferToWide(const char* p, std::size_t n);
std::u16string utf8ToWide(const std::string& s);
std::u16string utf8ToWide(const char* terminated);  // null: empty

std::string toString(CharSequence<char> text);

// Appends the UTF-8 form of a text. A null pointer or a count of 0 appends
// nothing; a count of std::string::npos means the text ends at its first
// NUL. char text with npos is appended unchanged, with a count sanitised.
void appendUtf8(std::string& out, const char16_t* p, std::size_t n);
void appendUtf8(std::string& out, const char* p, std::size_t n);
void appendUtf8(std::string& out, const wchar_t* p, std::size_t n);

// A byte encoding of decodeText and encodeText. Values outside the named
// ones are allowed and mean UTF-8 through the UTF-8 code page.
enum class TextEncoding : std::int32_t {
  Windows1252 = 0,
  SystemAnsi = 1,  // platform::system_code_pages()->ansi
  SystemMac = 2,   // platform::system_code_pages()->mac
  Windows1252Compat = 3,
  PercentEncodedUtf8 = 4,  // decoding only undoes percent escapes
  Utf7 = 5,
  Utf8 = 6,
};

// The viewed bytes (up to an embedded NUL for the code pages) as UTF-8.
// Undefined code-page bytes and malformed UTF-7 are dropped; malformed UTF-8
// is dropped for Utf8 and PercentEncodedUtf8 and becomes U+FFFD for the
// UTF-8 code page. An unknown code page gives an empty text.
std::string decodeText(CharSequence<char> bytes, TextEncoding encoding);
// The UTF-8 text (up to an embedded NUL, except for Utf8, whose bytes are
// copied unchanged) in the encoding. A character the code page lacks becomes
// '?' and sets *substituted (when given; it is reset first). UTF-7 writes '%'
// as itself, not as "+ACU-".
std::string encodeText(CharSequence<char> text, TextEncoding encoding, bool* substituted = nullptr);

// printf-style formatting of a wide format, stored as UTF-8. The format is
// expanded with the C library's vswprintf into a buffer of `capacity` wide
// characters; an empty format, an expansion error, an empty result or one
// that does not fit adds nothing. With glibc, a wide-string argument is
// "%ls" ("%s" takes a narrow string), unlike the Windows C library.
// formatWide replaces the output, appendFormatWide appends, and
// insertFormatWide inserts at a byte position (appends when the position is
// not inside the output).
void formatWide(std::string& out, std::size_t capacity, const wchar_t* format, ...);
void appendFormatWide(std::string& out, std::size_t capacity, const wchar_t* format, ...);
void insertFormatWide(std::string& out, std::size_t capacity, std::size_t position, const wchar_t* format, ...);
void vformatWide(std::string& out, std::size_t capacity, const wchar_t* format, std::va_list args);
void vappendFormatWide(std::string& out, std::size_t capacity, const wchar_t* format, std::va_list args);
void vinsertFormatWide(std::string& out, std::size_t capacity, std::size_t position, const wchar_t* format,
                       std::va_list args);

}  // namespace YQ::GP
