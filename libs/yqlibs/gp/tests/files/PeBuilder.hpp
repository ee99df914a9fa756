#pragma once
// Builds small Windows executable images for the tests: the headers, one
// ".rsrc" section and, optionally, a version resource with a fixed file
// version.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/little_endian.hpp"

namespace files_test {

struct PeSpec {
  std::uint16_t machine = 0x8664;
  bool pe32_plus = true;
  // major, minor, build, revision; none: no resource directory at all.
  std::optional<std::array<std::uint16_t, 4>> version = std::array<std::uint16_t, 4>{10, 2, 300, 4000};
};

// Offsets of the image, for tests that damage one field.
struct PeLayout {
  static constexpr std::size_t lfanew = 0x3C;
  static constexpr std::size_t nt = 0x40;
  static constexpr std::size_t optional = nt + 24;
  static constexpr std::size_t raw = 0x200;          // the .rsrc section's bytes
  static constexpr std::size_t version_info = 0x58;  // in the section
  static constexpr std::size_t fixed = version_info + 40;
  static constexpr std::size_t size = 0x400;
};

inline void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint16_t v) {
  platform::le::put16(&b.at(at + 1) - 1, v);
}
inline void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  platform::le::put32(&b.at(at + 3) - 3, v);
}

inline std::vector<std::uint8_t> make_pe(const PeSpec& spec = {}) {
  using L = PeLayout;
  std::vector<std::uint8_t> b(L::size, 0);
  b[0] = 'M';
  b[1] = 'Z';
  put32(b, L::lfanew, L::nt);
  std::memcpy(&b[L::nt], "PE\0\0", 4);
  const std::uint16_t optional_size = spec.pe32_plus ? 240 : 224;
  put16(b, L::nt + 4, spec.machine);
  put16(b, L::nt + 6, 1);  // one section
  put16(b, L::nt + 20, optional_size);
  put16(b, L::nt + 22, 0x0022);  // executable, large-address aware
  put16(b, L::optional, spec.pe32_plus ? 0x20B : 0x10B);
  const std::size_t directories = L::optional + (spec.pe32_plus ? 112 : 96);
  put32(b, directories - 4, 16);
  const std::uint32_t section_va = 0x1000;
  const std::uint32_t resource_size = L::version_info + 92;
  if (spec.version) {
    put32(b, directories + 2 * 8, section_va);
    put32(b, directories + 2 * 8 + 4, resource_size);
  }
  const std::size_t section = L::optional + optional_size;
  std::memcpy(&b[section], ".rsrc", 5);
  put32(b, section + 8, resource_size);
  put32(b, section + 12, section_va);
  put32(b, section + 16, 0x200);
  put32(b, section + 20, L::raw);
  if (!spec.version) return b;

  // Type 16 -> name 1 -> language 0x409 -> data entry.
  const std::size_t r = L::raw;
  put16(b, r + 14, 1);
  put32(b, r + 16, 16);
  put32(b, r + 20, 0x80000000u | 0x18);
  put16(b, r + 0x18 + 14, 1);
  put32(b, r + 0x18 + 16, 1);
  put32(b, r + 0x18 + 20, 0x80000000u | 0x30);
  put16(b, r + 0x30 + 14, 1);
  put32(b, r + 0x30 + 16, 0x409);
  put32(b, r + 0x30 + 20, 0x48);
  put32(b, r + 0x48, section_va + L::version_info);
  put32(b, r + 0x48 + 4, 92);

  const std::size_t v = r + L::version_info;
  put16(b, v, 92);
  put16(b, v + 2, 52);
  const char key[] = "VS_VERSION_INFO";
  for (std::size_t i = 0; i < sizeof key; ++i) put16(b, v + 6 + 2 * i, static_cast<std::uint8_t>(key[i]));
  const auto& ver = *spec.version;
  put32(b, r + L::fixed, 0xFEEF04BD);
  put32(b, r + L::fixed + 4, 0x00010000);
  put32(b, r + L::fixed + 8, std::uint32_t{ver[0]} << 16 | ver[1]);
  put32(b, r + L::fixed + 12, std::uint32_t{ver[2]} << 16 | ver[3]);
  return b;
}

}  // namespace files_test
