/*
 * Converts GUIDs to and from braced text, hashes them and makes random ones. The narrow and UTF-16
 * entry points share one template per direction, so both widths follow the same 38-character form.
 * Parsing takes hex digits in either case and gives nullopt for anything malformed. No state is
 * kept between calls.
 */
#include "platform/guid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace platform {

namespace {

// Comparing before any narrowing keeps wide characters out: the UTF-16 unit 0x0130 is rejected
// rather than cut down to 0x30, which is '0'.
template <typename Char>
int hex_value(Char c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

template <typename Char>
std::optional<Guid> parse(std::basic_string_view<Char> text) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  // The length check has to come first, as it makes these fixed indices valid. The digit reads
  // below then stay within positions 1 to 36.
  if (text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-') return std::nullopt;
  std::size_t pos = 1;
  // Reads digits from pos, most significant first, and leaves pos just after them, so the caller
  // steps over each dash itself. For "1F" value goes 1, then 1 * 16 + 15 = 31.
  auto read = [&](int digits, std::uint64_t& value) -> bool {
    value = 0;
    for (int i = 0; i < digits; ++i) {
      const int v = hex_value(text[pos++]);
      if (v < 0) return false;
      value = (value << 4) | static_cast<unsigned>(v);
    }
    return true;
  };
  Guid g;
  std::uint64_t v = 0;
  if (!read(8, v)) return std::nullopt;
  g.data1 = static_cast<std::uint32_t>(v);
  ++pos;
  if (!read(4, v)) return std::nullopt;
  g.data2 = static_cast<std::uint16_t>(v);
  ++pos;
  if (!read(4, v)) return std::nullopt;
  g.data3 = static_cast<std::uint16_t>(v);
  ++pos;
  for (int i = 0; i < 2; ++i) {
    if (!read(2, v)) return std::nullopt;
    g.data4[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
  }
  ++pos;
  for (int i = 2; i < 8; ++i) {
    if (!read(2, v)) return std::nullopt;
    g.data4[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
  }
  return g;
}

template <typename Str>
Str format(const Guid& g, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  Str out;
  out.reserve(38);
  // Writes exactly count digits, leading zeros included: put(0x1F, 4) shifts by 12, 8, 4 and 0 and
  // gives "001F".
  auto put = [&](std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i)
      out.push_back(static_cast<typename Str::value_type>(digits[(value >> (4 * i)) & 0xF]));
  };
  out.push_back('{');
  put(g.data1, 8);
  out.push_back('-');
  put(g.data2, 4);
  out.push_back('-');
  put(g.data3, 4);
  out.push_back('-');
  put(g.data4[0], 2);
  put(g.data4[1], 2);
  out.push_back('-');
  for (std::size_t i = 2; i < 8; ++i) put(g.data4[i], 2);
  out.push_back('}');
  return out;
}

}  // namespace

std::optional<Guid> parse_guid(std::u16string_view text) { return parse(text); }
std::optional<Guid> parse_guid(std::string_view text) { return parse(text); }

std::u16string to_u16string(const Guid& guid) { return format<std::u16string>(guid, true); }
std::string to_string(const Guid& guid) { return format<std::string>(guid, true); }
std::u16string to_lower_u16string(const Guid& guid) { return format<std::u16string>(guid, false); }

std::size_t GuidHash::operator()(const Guid& g) const noexcept {
  std::uint64_t h = 0xcbf29ce484222325ull;
  // Integer fields are fed in by shifts, lowest byte first, so the hash does not depend on the
  // host's byte order.
  auto mix = [&](std::uint64_t byte) {
    h ^= byte;
    h *= 0x100000001b3ull;
  };
  for (int i = 0; i < 4; ++i) mix((g.data1 >> (8 * i)) & 0xFF);
  for (int i = 0; i < 2; ++i) mix((g.data2 >> (8 * i)) & 0xFF);
  for (int i = 0; i < 2; ++i) mix((g.data3 >> (8 * i)) & 0xFF);
  for (auto b : g.data4) mix(b);
  return static_cast<std::size_t>(h);
}

Guid uuid_create() {
  std::uint8_t bytes[16];
  std::size_t got = 0;
  // getrandom may be interrupted or deliver fewer bytes than asked, so the loop goes on until all
  // 16 are filled.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
  bytes[7] = static_cast<std::uint8_t>((bytes[7] & 0x0F) | 0x40);  // version 4 (high nibble of data3)
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  Guid g;
  // The integers take the bytes in host order. On a little-endian host bytes[7] becomes the top
  // byte of data3, so 0xAB, masked to 0x4B above, makes the third text group start with 4B.
  std::memcpy(&g.data1, bytes, 4);
  std::memcpy(&g.data2, bytes + 4, 2);
  std::memcpy(&g.data3, bytes + 6, 2);
  std::memcpy(g.data4.data(), bytes + 8, 8);
  return g;
}

}  // namespace platform
