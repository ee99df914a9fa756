#pragma once
// A private socket folder for one test: a fresh temporary folder (0700) set
// as KORVANE_IPC_DIR for the test's life, removed with its sockets after.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/ipc_socket.hpp"

namespace platform::testing {

class ScopedIpcDir {
 public:
  ScopedIpcDir() {
    if (const char* old = ::getenv(ipc_dir_variable)) previous_ = old;
    std::string pattern = (std::filesystem::temp_directory_path() / "yq-ipc-XXXXXX").string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
    ::setenv(ipc_dir_variable, path_.c_str(), 1);
  }
  ~ScopedIpcDir() {
    if (previous_)
      ::setenv(ipc_dir_variable, previous_->c_str(), 1);
    else
      ::unsetenv(ipc_dir_variable);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  ScopedIpcDir(const ScopedIpcDir&) = delete;
  ScopedIpcDir& operator=(const ScopedIpcDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> previous_;
};

}  // namespace platform::testing
