/*
 * Converts between UTF-8 and Windows code pages, appending to the caller's string. UTF-8 itself
 * goes through decodeOne(), code pages 1252 and 10000 through the two built-in tables, and other
 * code pages through iconv, wrapped in a class that owns the descriptor. decodeCodePage() and
 * encodeCodePage() choose the path by number and return false only when iconv cannot open the
 * conversion.
 */
#include "text/CodePages.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <string>

#include "yq/gp/text/Utf8Iterator.hpp"

namespace YQ::GP::DETAIL {
namespace {

// Bytes 0x80-0xFF of Windows-1252. 0x81, 0x8D, 0x8F, 0x90 and 0x9D are
// undefined there; Windows maps them to U+0081 and so on.
constexpr std::array<char16_t, 128> kWindows1252 = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152,
    0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122,
    0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, 0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF, 0x00C0,
    0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7, 0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD,
    0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7, 0x00D8, 0x00D9, 0x00DA,
    0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF, 0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4,
    0x00F5, 0x00F6, 0x00F7, 0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
};

// Bytes 0x80-0xFF of Mac Roman as Windows' code page 10000 has them: 0xC6 is
// the increment sign, 0xDB the currency sign (the table predates the euro),
// 0xF0 the private-use character U+F8FF.
constexpr std::array<char16_t, 128> kMacRoman = {
    0x00C4, 0x00C5, 0x00C7, 0x00C9, 0x00D1, 0x00D6, 0x00DC, 0x00E1, 0x00E0, 0x00E2, 0x00E4, 0x00E3, 0x00E5,
    0x00E7, 0x00E9, 0x00E8, 0x00EA, 0x00EB, 0x00ED, 0x00EC, 0x00EE, 0x00EF, 0x00F1, 0x00F3, 0x00F2, 0x00F4,
    0x00F6, 0x00F5, 0x00FA, 0x00F9, 0x00FB, 0x00FC, 0x2020, 0x00B0, 0x00A2, 0x00A3, 0x00A7, 0x2022, 0x00B6,
    0x00DF, 0x00AE, 0x00A9, 0x2122, 0x00B4, 0x00A8, 0x2260, 0x00C6, 0x00D8, 0x221E, 0x00B1, 0x2264, 0x2265,
    0x00A5, 0x00B5, 0x2202, 0x2211, 0x220F, 0x03C0, 0x222B, 0x00AA, 0x00BA, 0x03A9, 0x00E6, 0x00F8, 0x00BF,
    0x00A1, 0x00AC, 0x221A, 0x0192, 0x2248, 0x2206, 0x00AB, 0x00BB, 0x2026, 0x00A0, 0x00C0, 0x00C3, 0x00D5,
    0x0152, 0x0153, 0x2013, 0x2014, 0x201C, 0x201D, 0x2018, 0x2019, 0x00F7, 0x25CA, 0x00FF, 0x0178, 0x2044,
    0x00A4, 0x2039, 0x203A, 0xFB01, 0xFB02, 0x2021, 0x00B7, 0x201A, 0x201E, 0x2030, 0x00C2, 0x00CA, 0x00C1,
    0x00CB, 0x00C8, 0x00CD, 0x00CE, 0x00CF, 0x00CC, 0x00D3, 0x00D4, 0xF8FF, 0x00D2, 0x00DA, 0x00DB, 0x00D9,
    0x0131, 0x02C6, 0x02DC, 0x00AF, 0x02D8, 0x02D9, 0x02DA, 0x00B8, 0x02DD, 0x02DB, 0x02C7,
};

constexpr std::uint32_t kUtf7 = 65000;
constexpr std::uint32_t kUtf8 = 65001;

// Decodes one well-formed sequence at p; returns its length, or the length
// of the maximal ill-formed prefix (at least 1) negated.
int decodeOne(const unsigned char* p, const unsigned char* e, char32_t& c) {
  // Reads the first byte without a check, so p must be before e.
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    c = b0;
    return 1;
  }
  int need;
  // lo and hi limit the second byte only; the loop widens them to 0x80 to 0xBF for the bytes after
  // it.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    // The narrowed ranges refuse overlong forms after 0xE0 and 0xF0, surrogates after 0xED and
    // values above U+10FFFF after 0xF4.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    // The offending byte is not counted and can start the next sequence: E2 82 41 returns -2 and
    // leaves 41 to be read as "A". The end test comes first so that no byte beyond e is read.
    if (p + i >= e || p[i] < lo || p[i] > hi) return -i;
    // Each further byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC, the euro sign.
    c = (c << 6) | (p[i] & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

const std::array<char16_t, 128>* tableOf(std::uint32_t codePage) {
  if (codePage == 1252) return &kWindows1252;
  if (codePage == 10000) return &kMacRoman;
  return nullptr;
}

std::string iconvName(std::uint32_t codePage) {
  if (codePage == kUtf7) return "UTF-7";
  return "CP" + std::to_string(codePage);
}

// Owns one iconv descriptor and closes it on destruction; copying is forbidden because two owners
// would close the same descriptor. ok() must be true before convert() is called.
class Iconv {
 public:
  Iconv(const std::string& to, const std::string& from) : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of [in, in + n) into out. At an input the converter refuses
  // `onInvalid` is called with the remaining input and returns how many bytes
  // to skip; an incomplete sequence at the end is dropped.
  template <class OnInvalid>
  void convert(const char* in, std::size_t n, std::string& out, OnInvalid onInvalid) {
    char buffer[1024];
    // iconv's signature wants a non-const pointer, though the input is only read.
    char* src = const_cast<char*>(in);
    std::size_t left = n;
    bool flushing = false;  // all input read: write out the shift state
    while (true) {
      char* dst = buffer;
      std::size_t room = sizeof buffer;
      // With a null input iconv writes what is needed to return to the initial shift state, which
      // stateful encodings such as UTF-7 may require at the end.
      const std::size_t r = flushing ? iconv(cd_, nullptr, nullptr, &dst, &room) : iconv(cd_, &src, &left, &dst, &room);
      // Saved at once, because appending to the string may change errno.
      const int err = errno;
      // Appended before the result is examined, since iconv may have produced output before it
      // stopped.
      out.append(buffer, static_cast<std::size_t>(dst - buffer));
      if (r != static_cast<std::size_t>(-1)) {
        if (flushing) return;
        flushing = true;
      } else if (err == E2BIG) {
        // The buffer was full; src and left have already moved on, so the next round continues
        // with an empty buffer.
        continue;
      } else if (err == EILSEQ && !flushing) {
        // The callback must return between 1 and left: 0 would repeat the same input forever, and
        // more than left would make the unsigned count wrap.
        const std::size_t skip = onInvalid(src, left, out);
        src += skip;
        left -= skip;
      } else if (flushing) {
        return;
      } else {
        flushing = true;  // EINVAL: a sequence cut by the end of the input is dropped
      }
    }
  }

 private:
  iconv_t cd_;
};

std::size_t utf8SequenceLength(const char* p, std::size_t left) {
  char32_t c;
  const int n =
      decodeOne(reinterpret_cast<const unsigned char*>(p), reinterpret_cast<const unsigned char*>(p + left), c);
  // The sign only tells well-formed from ill-formed; either way the size is the number of bytes to
  // skip.
  return static_cast<std::size_t>(n < 0 ? -n : n);
}

}  // namespace

// Despite the name no case is changed: the byte is mapped to its code point, so 0x80 reads entry 0
// and gives 0x20AC.
char32_t windows1252Upper(unsigned char byte) noexcept { return byte < 0x80 ? byte : kWindows1252[byte - 0x80]; }
char32_t macRomanUpper(unsigned char byte) noexcept { return byte < 0x80 ? byte : kMacRoman[byte - 0x80]; }

void appendUtf8Replacing(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* e = p + bytes.size();
  while (p < e) {
    char32_t c;
    const int n = decodeOne(p, e, c);
    if (n > 0) {
      appendCodePointUtf8(out, c);
      p += n;
    } else {
      // One replacement character stands for a whole ill-formed prefix, so E2 82 41 becomes U+FFFD
      // followed by "A".
      appendCodePointUtf8(out, 0xFFFD);
      p += -n;
    }
  }
}

bool decodeCodePage(std::uint32_t codePage, std::string_view bytes, std::string& out) {
  if (codePage == kUtf8) {
    appendUtf8Replacing(out, bytes);
    return true;
  }
  if (const auto* table = tableOf(codePage)) {
    out.reserve(out.size() + bytes.size());
    for (const char ch : bytes) {
      const auto b = static_cast<unsigned char>(ch);
      appendCodePointUtf8(out, b < 0x80 ? b : (*table)[b - 0x80]);
    }
    return true;
  }
  Iconv cd("UTF-8", iconvName(codePage));
  if (!cd.ok()) return false;
  // Bytes that iconv refuses are dropped one at a time without a replacement character, unlike in
  // the UTF-8 path.
  cd.convert(bytes.data(), bytes.size(), out, [](const char*, std::size_t, std::string&) { return std::size_t{1}; });
  return true;
}

// substituted is only ever set to true, so the caller has to clear it first. The UTF-8 path puts
// U+FFFD for ill-formed input and leaves the flag alone.
bool encodeCodePage(std::uint32_t codePage, std::string_view utf8, std::string& out, bool& substituted) {
  if (codePage == kUtf8) {
    appendUtf8Replacing(out, utf8);
    return true;
  }
  if (const auto* table = tableOf(codePage)) {
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto* e = p + utf8.size();
    while (p < e) {
      char32_t c;
      const int n = decodeOne(p, e, c);
      if (n < 0) {
        out += '?';
        substituted = true;
        p += -n;
        continue;
      }
      p += n;
      if (c < 0x80) {
        out += static_cast<char>(c);
        continue;
      }
      int found = -1;
      // Searches the upper half of the code page backwards from code point to byte: U+20AC is
      // entry 0 of the 1252 table and becomes 0x80, while the Mac Roman table lacks it and gives
      // '?'.
      for (int i = 0; i < 128 && found < 0; ++i)
        if ((*table)[i] == c) found = i;
      if (found >= 0) {
        out += static_cast<char>(0x80 + found);
      } else {
        out += '?';
        substituted = true;
      }
    }
    return true;
  }
  Iconv cd(iconvName(codePage), "UTF-8");
  if (!cd.ok()) return false;
  // For UTF-7 a '?' is still written, but the flag is not set.
  const bool reports = codePage != kUtf7;
  cd.convert(utf8.data(), utf8.size(), out, [&](const char* p, std::size_t left, std::string& o) {
    o += '?';
    if (reports) substituted = true;
    // Skipping the whole sequence gives one '?' per character; skipping single bytes would leave
    // the rest of it to be refused again.
    return utf8SequenceLength(p, left);
  });
  return true;
}

}  // namespace YQ::GP::DETAIL
