#pragma once
// Reading the start of a small file through a descriptor made close-on-exec,
// so that a child process started meanwhile on another thread never inherits
// it (file streams open theirs inheritable).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// At most `limit` bytes from the start of the file; none when it cannot be
// opened or read.
std::optional<std::string> read_file_prefix(const std::filesystem::path& path, std::size_t limit);

}  // namespace platform
