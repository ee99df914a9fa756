// Fuzz target: an XDG user-dirs file from the user's configuration.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/known_folders.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& [name, path] : platform::parse_user_dirs(text, "/home/fuzz")) {
    if (name.empty() || !path.is_absolute()) __builtin_trap();
  }
  return 0;
}
