/*
 * Converts text between UTF-8, UTF-16, UTF-32, wchar_t and code pages, and formats wide text into
 * UTF-8 strings. The Unicode conversions run through sanitise, which drops malformed input instead
 * of reporting it. Code page text takes two steps, with UTF-8 in the middle: decodeText sanitises
 * after the converter and encodeText before it. The printf-style functions funnel into
 * vinsertFormatWide, which formats into a wide buffer and then converts the result.
 */
#include "yq/gp/text/TextConversions.hpp"

#include <boost/locale/utf.hpp>

#include <cwchar>
#include <iterator>
#include <memory>

#include "platform/code_pages.hpp"
#include "text/CodePages.hpp"

namespace YQ::GP {
namespace DETAIL {
namespace {

namespace utf = boost::locale::utf;

// The one sanitising walk of every Unicode-to-Unicode conversion: decodes
// with Boost.Locale's traits and drops what they refuse, the way
// boost::locale::conv::utf_to_utf does with its skip method.
template <class Out, class In>
void sanitise(std::basic_string<Out>& out, const In* p, std::size_t n) {
  if (p == nullptr || n == 0) return;
  // The reservation is an estimate, as the output may need more units than the input. It can also
  // move the storage of out, so p must not point into out.
  out.reserve(out.size() + n);
  const In* end = p + n;
  auto inserter = std::back_inserter(out);
  while (p != end) {
    const utf::code_point c = utf::utf_traits<In>::template decode<const In*>(p, end);
    // decode has already moved p past the units it refused, so continuing makes progress and the
    // loop ends. Sound text on both sides of a bad sequence is kept.
    if (c == utf::illegal || c == utf::incomplete) continue;
    utf::utf_traits<Out>::encode(c, inserter);
  }
}

}  // namespace

template <CodeUnit Unit>
void appendSanitisedUtf8(std::string& out, const Unit* p, std::size_t n) {
  sanitise(out, p, n);
}
template <TargetUnit Unit>
void appendSanitisedFromUtf8(std::basic_string<Unit>& out, const char* p, std::size_t n) {
  sanitise(out, p, n);
}

// The template bodies are in this source file, so a unit type used elsewhere has to be
// instantiated here or the program will not link.
template void appendSanitisedUtf8(std::string&, const char*, std::size_t);
template void appendSanitisedUtf8(std::string&, const unsigned char*, std::size_t);
template void appendSanitisedUtf8(std::string&, const std::uint16_t*, std::size_t);
template void appendSanitisedUtf8(std::string&, const std::uint32_t*, std::size_t);
template void appendSanitisedUtf8(std::string&, const char16_t*, std::size_t);
template void appendSanitisedUtf8(std::string&, const char32_t*, std::size_t);
template void appendSanitisedUtf8(std::string&, const wchar_t*, std::size_t);
template void appendSanitisedFromUtf8(std::string&, const char*, std::size_t);
template void appendSanitisedFromUtf8(std::basic_string<std::uint16_t>&, const char*, std::size_t);
template void appendSanitisedFromUtf8(std::basic_string<std::uint32_t>&, const char*, std::size_t);
template void appendSanitisedFromUtf8(std::u16string&, const char*, std::size_t);
template void appendSanitisedFromUtf8(std::u32string&, const char*, std::size_t);
template void appendSanitisedFromUtf8(std::wstring&, const char*, std::size_t);

}  // namespace DETAIL

namespace {

template <class Unit>
std::basic_string<Unit> fromUtf8(const char* p, std::size_t n) {
  std::basic_string<Unit> out;
  DETAIL::appendSanitisedFromUtf8(out, p, n);
  return out;
}

template <class Unit>
void assignTerminated(std::string& out, const std::vector<Unit>& buffer) {
  out.clear();
  // The last unit is cut off without being looked at, so the buffer must end in its terminator:
  // {'A', 0} gives "A". Zeros before the last unit are converted like other units.
  if (!buffer.empty()) DETAIL::appendSanitisedUtf8(out, buffer.data(), buffer.size() - 1);
}

template <class Unit>
std::vector<Unit> terminated(const std::basic_string<Unit>& s) {
  std::vector<Unit> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

// Scratch space for the bytes or units of one conversion: on the stack up
// to 65,536 elements, on the heap above.
template <class T>
class Scratch {
 public:
  explicit Scratch(std::size_t n) {
    if (n > kStack) heap_ = std::make_unique<T[]>(n);
  }
  // The pointer is valid only while the Scratch lives. The elements on the stack start
  // uninitialised and must be written before they are read.
  T* data() { return heap_ ? heap_.get() : stack_; }

 private:
  // The limit is really one of bytes: 65,536 elements for a one-byte T, but 32,768 for a two-byte
  // T. stack_ takes that room inside the object even when heap_ is in use.
  static constexpr std::size_t kStack = 65536 / sizeof(T) < 65536 ? 65536 / sizeof(T) : 65536;
  T stack_[kStack];
  std::unique_ptr<T[]> heap_;
};

// The viewed bytes up to the first NUL among them.
std::string_view upToNul(CharSequence<char> bytes) {
  const std::string_view v = bytes.view();
  // Without a NUL, find returns npos and substr keeps the whole view.
  return v.substr(0, v.find('\0'));
}

std::uint32_t codePageOf(TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Windows1252:
    case TextEncoding::Windows1252Compat:
      return platform::code_page_windows_1252;
    case TextEncoding::SystemAnsi:
      return platform::system_code_pages()->ansi;
    case TextEncoding::SystemMac:
      return platform::system_code_pages()->mac;
    case TextEncoding::Utf7:
      return platform::code_page_utf7;
    // Encodings without a case of their own end up as UTF-8.
    default:
      return platform::code_page_utf8;
  }
}

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
// Valid only for characters that isHex accepts. Setting bit 0x20 folds letters to lowercase, so
// 'B' becomes 'b' and gives 1 + 10 = 11.
int hexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

}  // namespace

ConvertedText<char16_t> toWideText(const std::string& s) {
  return ConvertedText<char16_t>(fromUtf8<char16_t>(s.data(), s.size()));
}
ConvertedText<char16_t> toWideText(const char* begin, const char* end) {
  return ConvertedText<char16_t>(
      fromUtf8<char16_t>(begin, begin != nullptr && end > begin ? static_cast<std::size_t>(end - begin) : 0));
}
ConvertedText<char16_t> toWideText(const char* terminated) {
  return ConvertedText<char16_t>(fromUtf8<char16_t>(terminated, DETAIL::terminatedLength(terminated)));
}
ConvertedText<std::uint16_t> toUtf16Text(const std::string& s) {
  return ConvertedText<std::uint16_t>(fromUtf8<std::uint16_t>(s.data(), s.size()));
}
ConvertedText<std::uint32_t> toUtf32Text(const std::string& s) {
  return ConvertedText<std::uint32_t>(fromUtf8<std::uint32_t>(s.data(), s.size()));
}

std::string wideToUtf8(const std::u16string& s) { return toUtf8(s); }
std::string wideToUtf8(const char16_t* terminated) { return toUtf8(terminated); }
std::string wideBufferToUtf8(const char16_t* p, std::size_t n) { return toUtf8(p, n); }

void assignFromTerminatedBuffer(std::string& out, const std::vector<std::uint16_t>& buffer) {
  assignTerminated(out, buffer);
}
void assignFromTerminatedBuffer(std::string& out, const std::vector<std::uint32_t>& buffer) {
  assignTerminated(out, buffer);
}
void assignFromTerminatedBuffer(std::string& out, const std::vector<unsigned char>& buffer) {
  assignTerminated(out, buffer);
}

std::vector<std::uint16_t> toTerminatedUtf16(const std::string& s) {
  return terminated(fromUtf8<std::uint16_t>(s.data(), s.size()));
}
std::vector<std::uint32_t> toTerminatedUtf32(const std::string& s) {
  return terminated(fromUtf8<std::uint32_t>(s.data(), s.size()));
}
// Copies the bytes as they are, malformed ones included, unlike the UTF-16 and UTF-32 versions,
// which go through the sanitising conversion.
std::vector<unsigned char> toTerminatedUtf8(const std::string& s) {
  std::vector<unsigned char> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

std::u16string utf8BufferToWide(const char* p, std::size_t n) { return fromUtf8<char16_t>(p, n); }
std::u16string utf8ToWide(const std::string& s) { return fromUtf8<char16_t>(s.data(), s.size()); }
std::u16string utf8ToWide(const char* terminated) {
  return fromUtf8<char16_t>(terminated, DETAIL::terminatedLength(terminated));
}

std::string toString(CharSequence<char> text) { return std::string(text.view()); }

// An n of npos means that p is NUL-terminated and has to be measured first.
void appendUtf8(std::string& out, const char16_t* p, std::size_t n) {
  if (p == nullptr || n == 0) return;
  if (n == std::string::npos) n = DETAIL::terminatedLength(p);
  DETAIL::appendSanitisedUtf8(out, p, n);
}
// The length decides the treatment: with npos the terminated text is appended byte for byte, and
// with a real count it is sanitised. The bytes 41 FF stay whole in the first case and become "A"
// in the second.
void appendUtf8(std::string& out, const char* p, std::size_t n) {
  if (p == nullptr || n == 0) return;
  if (n == std::string::npos)
    out.append(p);
  else
    DETAIL::appendSanitisedUtf8(out, p, n);
}
void appendUtf8(std::string& out, const wchar_t* p, std::size_t n) {
  if (p == nullptr || n == 0) return;
  if (n == std::string::npos) n = DETAIL::terminatedLength(p);
  DETAIL::appendSanitisedUtf8(out, p, n);
}

std::string decodeText(CharSequence<char> bytes, TextEncoding encoding) {
  std::string out;
  if (encoding == TextEncoding::Utf8) {
    if (!bytes.empty()) appendUtf8(out, bytes.data, static_cast<std::size_t>(bytes.size));
    return out;
  }
  if (encoding == TextEncoding::PercentEncodedUtf8) {
    const std::string_view in = bytes.view();
    // Decoding never lengthens the text, as three bytes become one or one stays one, so in.size()
    // elements suffice.
    Scratch<char> scratch(in.size());
    char* decoded = scratch.data();
    std::size_t n = 0;
    for (std::size_t i = 0; i < in.size();) {
      // An escape that is cut short or not hexadecimal is copied literally: "%41%4" gives "A%4".
      if (in[i] == '%' && i + 2 < in.size() && isHex(in[i + 1]) && isHex(in[i + 2])) {
        decoded[n++] = static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
        i += 3;
      } else {
        decoded[n++] = in[i++];
      }
    }
    // Sanitising waits until all escapes are decoded, because one character may span several of
    // them, as in "%C3%A9".
    if (n != 0) appendUtf8(out, decoded, n);
    return out;
  }
  // From here on the input ends at its first NUL, whereas the two UTF-8 branches above take the
  // full length. A failed conversion gives an empty string.
  const std::string_view in = upToNul(bytes);
  if (in.empty()) return out;
  std::string decoded;
  if (!DETAIL::decodeCodePage(codePageOf(encoding), in, decoded)) return out;
  // The converter's output is UTF-8 already; the sanitising pass is the
  // same one the wide text takes on Windows.
  appendUtf8(out, decoded.data(), decoded.size());
  return out;
}

std::string encodeText(CharSequence<char> text, TextEncoding encoding, bool* substituted) {
  // Clearing the flag first means that the early returns below leave it false.
  if (substituted != nullptr) *substituted = false;
  // UTF-8 to UTF-8 is a plain copy, neither sanitised nor cut at a NUL.
  if (encoding == TextEncoding::Utf8) return toString(text);
  const std::string_view in = upToNul(text);
  std::string valid;
  DETAIL::appendSanitisedUtf8(valid, in.data(), in.size());
  std::string out;
  if (valid.empty()) return out;
  const std::uint32_t codePage = codePageOf(encoding);
  bool replaced = false;
  // A failed conversion returns an empty string and discards whatever the converter had put into
  // out.
  if (!DETAIL::encodeCodePage(codePage, valid, out, replaced)) return std::string();
  if (substituted != nullptr && codePage != platform::code_page_utf7 && codePage != platform::code_page_utf8)
    *substituted = replaced;
  if (codePage == platform::code_page_utf7) {
    // "+ACU-" is the UTF-7 form of a lone percent sign, which is put back as a plain '%'. The
    // search goes on at + 1, just behind the inserted character.
    for (std::size_t at = out.find("+ACU-"); at != std::string::npos; at = out.find("+ACU-", at + 1))
      out.replace(at, 5, "%");
  }
  return out;
}

void vformatWide(std::string& out, std::size_t capacity, const wchar_t* format, std::va_list args) {
  // Clearing first means that a failed format leaves out empty, while the append and insert forms
  // leave it unchanged.
  out.clear();
  vappendFormatWide(out, capacity, format, args);
}

// capacity counts wide characters including the terminator, so 4 leaves room for 3. position is a
// byte offset into the UTF-8 text, and one at or past the end appends.
void vinsertFormatWide(std::string& out, std::size_t capacity, std::size_t position, const wchar_t* format,
                       std::va_list args) {
  if (format == nullptr || format[0] == L'\0' || capacity == 0) return;
  std::vector<wchar_t> buffer(capacity);
  const int written = std::vswprintf(buffer.data(), capacity, format, args);
  // vswprintf returns a negative value when the result does not fit, so overlong text is left out
  // entirely and not truncated.
  if (written <= 0) return;
  const std::string text = toUtf8(buffer.data(), static_cast<std::size_t>(written));
  if (position < out.size())
    out.insert(position, text);
  else
    out += text;
}

void vappendFormatWide(std::string& out, std::size_t capacity, const wchar_t* format, std::va_list args) {
  // npos is never below out.size(), so the insertion turns into an append.
  vinsertFormatWide(out, capacity, std::string::npos, format, args);
}

void formatWide(std::string& out, std::size_t capacity, const wchar_t* format, ...) {
  std::va_list args;
  va_start(args, format);
  vformatWide(out, capacity, format, args);
  va_end(args);
}

void appendFormatWide(std::string& out, std::size_t capacity, const wchar_t* format, ...) {
  std::va_list args;
  va_start(args, format);
  vappendFormatWide(out, capacity, format, args);
  va_end(args);
}

void insertFormatWide(std::string& out, std::size_t capacity, std::size_t position, const wchar_t* format, ...) {
  std::va_list args;
  va_start(args, format);
  vinsertFormatWide(out, capacity, position, format, args);
  va_end(args);
}

}  // namespace YQ::GP
