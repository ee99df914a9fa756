// Writes the firmware image the updater carries when the build is given no
// image of its own: deterministic pseudo-random bytes that end in a DFU 1.1
// file suffix (bcdDevice, idProduct, idVendor, bcdDFU, "UFD", bLength 16,
// dwCRC; little-endian), so that a keyboard that reads the suffix reports the
// carried version after the update.
//
//   make_firmware_image <output> [size [bcdDevice]]
//
// size defaults to 395571200 bytes (at least 17: one firmware byte and the
// suffix), bcdDevice to 0213 (hex).
// The image is written next to the output and renamed into place, so an
// interrupted run never leaves a partial image behind.
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr std::uint64_t kDefaultSize = 395571200;
constexpr std::uint16_t kDefaultBcdDevice = 0x0213;
constexpr std::uint16_t kVendorId = 0x2E5C;
constexpr std::uint16_t kAnyProduct = 0xFFFF;
constexpr std::uint16_t kBcdDfu = 0x0100;
constexpr std::size_t kSuffixSize = 16;
constexpr std::size_t kChunk = 1 << 20;

// SplitMix64: fast, and the same bytes on every machine.
struct SplitMix64 {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
};

bool parseNumber(const char* text, int base, std::uint64_t max, std::uint64_t& value) {
  if (text == nullptr || *text == '\0') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, base);
  if (errno != 0 || *end != '\0' || v > max || text[0] == '-') return false;
  value = v;
  return true;
}

void putLe16(unsigned char* p, std::uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

int fail(const std::string& message) {
  std::fprintf(stderr, "make_firmware_image: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) return fail("usage: make_firmware_image <output> [size [bcdDevice]]");
  const std::filesystem::path output = argv[1];
  std::uint64_t size = kDefaultSize;
  std::uint64_t bcd = kDefaultBcdDevice;
  if (argc > 2 && (!parseNumber(argv[2], 10, 0xFFFFFFFFull, size) || size <= kSuffixSize))
    return fail(
        std::string("size: a decimal number from 17 to 4294967295 (firmware bytes and the 16-byte suffix), got \"") +
        argv[2] + "\"");
  if (argc > 3 && !parseNumber(argv[3], 16, 0xFFFF, bcd))
    return fail(std::string("bcdDevice: a hexadecimal number up to FFFF, got \"") + argv[3] + "\"");

  std::error_code ec;
  if (output.has_parent_path()) std::filesystem::create_directories(output.parent_path(), ec);
  const std::filesystem::path partial = output.string() + ".partial";
  std::FILE* f = std::fopen(partial.c_str(), "wb");
  if (f == nullptr) return fail("cannot create " + partial.string() + ": " + std::strerror(errno));

  SplitMix64 rng{0x44545137'00020103ull};  // "DTQ7", 2.1.3
  std::vector<unsigned char> chunk(kChunk);
  uLong crc = crc32(0L, Z_NULL, 0);
  const std::uint64_t body = size - kSuffixSize;
  bool ok = true;
  for (std::uint64_t done = 0; ok && done < body;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, body - done));
    for (std::size_t i = 0; i < n; i += 8) {
      const std::uint64_t r = rng.next();
      const std::size_t k = std::min<std::size_t>(8, n - i);
      std::memcpy(&chunk[i], &r, k);
    }
    crc = crc32(crc, chunk.data(), static_cast<uInt>(n));
    ok = std::fwrite(chunk.data(), 1, n, f) == n;
    done += n;
  }

  unsigned char suffix[kSuffixSize];
  putLe16(suffix + 0, static_cast<std::uint16_t>(bcd));
  putLe16(suffix + 2, kAnyProduct);
  putLe16(suffix + 4, kVendorId);
  putLe16(suffix + 6, kBcdDfu);
  suffix[8] = 'U';
  suffix[9] = 'F';
  suffix[10] = 'D';
  suffix[11] = static_cast<unsigned char>(kSuffixSize);
  // dwCRC: the DFU CRC-32 of everything before it (no final inversion).
  crc = crc32(crc, suffix, 12);
  const std::uint32_t dfuCrc = ~static_cast<std::uint32_t>(crc);
  for (int i = 0; i < 4; ++i) suffix[12 + i] = static_cast<unsigned char>(dfuCrc >> (8 * i));
  ok = ok && std::fwrite(suffix, 1, sizeof suffix, f) == sizeof suffix;

  ok = (std::fclose(f) == 0) && ok;
  if (!ok) {
    std::filesystem::remove(partial, ec);
    return fail("cannot write " + partial.string());
  }
  std::filesystem::rename(partial, output, ec);
  if (ec) {
    std::filesystem::remove(partial, ec);
    return fail("cannot rename to " + output.string());
  }
  return 0;
}
