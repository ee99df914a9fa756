/*
 * Parses numbers out of text from a given offset, without regard to the global C++ locale except
 * in parseHexInt, which uses strtoll. The other parse functions go through parseWith to
 * parseNumber, which reads from a stream over an ASCII-checked copy. They return the offset in the
 * text just after the number, or -1 on failure.
 */
#include "yq/gp/text/NumberText.hpp"

#include <boost/interprocess/streams/bufferstream.hpp>
#include <cerrno>
#include <cstdlib>
#include <ios>
#include <locale>

namespace YQ::GP {
namespace {

// Parses into a local, so the caller's value stays untouched on failure, whereas parseNumber
// itself overwrites its argument.
template <typename T>
std::int64_t parseWith(const std::string& text, T& value, std::size_t start, bool hex) {
  bool ok = false;
  std::int64_t end = -1;
  T parsed{};
  parseNumber<T>(text, parsed, &ok, end, start, hex);
  if (!ok) return -1;
  value = parsed;
  return end;
}

}  // namespace

std::string asciiOnly(CharSequence<char> text) {
  for (std::uint64_t i = 0; i < text.size; ++i) {
    const auto b = static_cast<unsigned char>(text.data[i]);
    // One NUL or non-ASCII byte anywhere empties the whole result, so parseNumber then fails even
    // if the number stands before that byte.
    if (b == 0 || b >= 0x80) return {};
  }
  return std::string(text.view());
}

template <typename T>
T parseNumber(const std::string& text, T& value, bool* ok, std::int64_t& end, std::size_t start, bool hex) {
  value = 0;
  const std::string copy = asciiOnly(text);
  boost::interprocess::ibufferstream in(copy.data(), copy.size());
  // The classic locale fixes '.' as the decimal point and allows no digit grouping.
  static_cast<std::istream&>(in).imbue(std::locale::classic());
  if (start != 0) in.seekg(static_cast<std::streamoff>(start));
  if (hex) in >> std::hex;
  in >> value;
  // Taken before tellg(), which can itself set the fail bit.
  const bool failed = in.fail();
  if (ok != nullptr) *ok = !failed;
  if (failed) {
    end = -1;
  } else if (in.eof()) {
    // A number that runs to the end sets the end-of-file bit, and tellg() would then return -1.
    // "12" ends at 2 by this branch, "12 a" at 2 by tellg().
    end = static_cast<std::int64_t>(copy.size());
  } else {
    end = static_cast<std::int64_t>(in.tellg());
  }
  return value;
}

// The template's body is in this source, so each type used from elsewhere needs its own
// instantiation here.
template int parseNumber<int>(const std::string&, int&, bool*, std::int64_t&, std::size_t, bool);
template unsigned int parseNumber<unsigned int>(const std::string&, unsigned int&, bool*, std::int64_t&, std::size_t,
                                                bool);
template float parseNumber<float>(const std::string&, float&, bool*, std::int64_t&, std::size_t, bool);
template double parseNumber<double>(const std::string&, double&, bool*, std::int64_t&, std::size_t, bool);
template std::int64_t parseNumber<std::int64_t>(const std::string&, std::int64_t&, bool*, std::int64_t&, std::size_t,
                                                bool);
template std::uint64_t parseNumber<std::uint64_t>(const std::string&, std::uint64_t&, bool*, std::int64_t&, std::size_t,
                                                  bool);

std::int64_t parseInt32(const std::string& text, std::int32_t& value, std::size_t start) {
  return parseWith<std::int32_t>(text, value, start, false);
}
std::int64_t parseUInt32(const std::string& text, std::uint32_t& value, std::size_t start) {
  return parseWith<std::uint32_t>(text, value, start, false);
}
std::int64_t parseFloat(const std::string& text, float& value, std::size_t start) {
  return parseWith<float>(text, value, start, false);
}
std::int64_t parseDouble(const std::string& text, double& value, std::size_t start) {
  return parseWith<double>(text, value, start, false);
}
std::int64_t parseInt64(const std::string& text, std::int64_t& value, std::size_t start) {
  return parseWith<std::int64_t>(text, value, start, false);
}
std::int64_t parseUInt64(const std::string& text, std::uint64_t& value, std::size_t start) {
  return parseWith<std::uint64_t>(text, value, start, false);
}
std::int64_t parseHexUInt64(const std::string& text, std::uint64_t& value, std::size_t start) {
  return parseWith<std::uint64_t>(text, value, start, true);
}

std::int64_t parseHexInt(const std::string& text, int& value, std::size_t pos) {
  if (pos >= text.size()) return -1;
  const char* begin = text.c_str() + pos;
  char* stop = nullptr;
  errno = 0;
  const long long v = std::strtoll(begin, &stop, 16);
  if (errno != 0 || stop == begin) return -1;
  // Keeps the low 32 bits, so "FFFFFFFF" gives -1. Values beyond a signed 64-bit integer were
  // refused above through errno.
  value = static_cast<int>(static_cast<std::uint32_t>(static_cast<unsigned long long>(v)));
  // This is a count from pos, not an offset in the text: "xx1F" with pos 2 returns 2, where
  // parseHexUInt64 returns 4.
  return stop - begin;
}

}  // namespace YQ::GP
