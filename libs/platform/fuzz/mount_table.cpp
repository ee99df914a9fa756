// Fuzz target: mount tables read by the drive provider, and the letters
// given to their mounts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/drives.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto mounts = platform::parse_mount_table(text);
  const auto first = platform::assign_drive_letters(mounts, {});
  const auto second = platform::assign_drive_letters(mounts, first);
  if (first != second) __builtin_trap();  // letters are kept while mounted
  for (const auto& [mount_point, letter] : first) {
    if (letter < 'C' || letter > 'Z') __builtin_trap();
  }
  return 0;
}
