#pragma once

#include <cerrno>

#include "yq/gp/files/FileReplacement.hpp"

// A sync that fails, as on a disk reporting an I/O error.
class FailingSyncer final : public yq::filesystem::file_syncer {
 public:
  bool sync(int) override {
    errno = EIO;
    return false;
  }
  bool sync_file_system(int) override {
    errno = EIO;
    return false;
  }
};
