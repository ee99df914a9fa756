#pragma once
// Writing a whole buffer to a file descriptor, retrying after interrupted
// and partial writes. Async-signal-safe: it calls write(2) only.
#include <cstddef>
#include <string_view>

namespace platform {

// False when a write fails (errno tells why).
bool write_all(int fd, const void* data, std::size_t size) noexcept;
inline bool write_all(int fd, std::string_view text) noexcept { return write_all(fd, text.data(), text.size()); }

}  // namespace platform
