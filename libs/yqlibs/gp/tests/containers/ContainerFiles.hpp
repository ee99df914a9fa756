#pragma once
// Helpers of the container storage tests: the bytes of part files and a
// storage whose diagnostics are kept.
#include <filesystem>
#include <string>
#include <vector>

#include "containers/ContainerBuilder.hpp"
#include "storage/ScratchDir.hpp"
#include "yq/gp/containers/FileContainerStorage.hpp"

namespace container_test {

struct WatchedStorage : YQ::GP::FileContainerStorage {
  std::vector<std::string> texts;
  WatchedStorage() {
    setDiagnosticHook([this](const std::string& t) { texts.push_back(t); });
  }
  bool mentions(const std::string& what) const {
    for (const auto& t : texts) {
      if (t.find(what) != std::string::npos) return true;
    }
    return false;
  }
};

inline std::uint32_t get32(const std::string& s, std::size_t at) {
  return platform::le::get32(reinterpret_cast<const std::uint8_t*>(s.data() + at));
}

// A pattern of `n` bytes that differs from part to part.
inline std::string pattern(std::size_t n, unsigned seed = 1) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return s;
}

}  // namespace container_test
