#pragma once
// The DejaVu font files of fonts-dejavu-core, read whole, for the text tests.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace uia_test {

inline const char* const kDejaVuFolder = "/usr/share/fonts/truetype/dejavu/";

// The bytes of a file; empty when unreadable.
inline std::vector<std::uint8_t> fontBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The bytes of a DejaVu file ("DejaVuSans.ttf", ...); empty when unreadable.
inline std::vector<std::uint8_t> dejaVuBytes(const std::string& file) { return fontBytes(kDejaVuFolder + file); }

// The same bytes, read once per process.
inline const std::vector<std::uint8_t>& dejaVuSans() {
  static const std::vector<std::uint8_t> bytes = dejaVuBytes("DejaVuSans.ttf");
  return bytes;
}
inline const std::vector<std::uint8_t>& dejaVuSerif() {
  static const std::vector<std::uint8_t> bytes = dejaVuBytes("DejaVuSerif.ttf");
  return bytes;
}

}  // namespace uia_test
