// Fuzz target: crash-dump files read back by the dump reader.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/crash.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  const auto info = platform::read_crash_dump(std::span<const std::uint8_t>(data, size), &error);
  if (info) {
    for (const auto& r : info->records) {
      if (r.offset + r.length > size) __builtin_trap();
    }
  } else if (error.empty()) {
    __builtin_trap();
  }
  return 0;
}
