#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/service.hpp"
#include "platform/testing/file_access.hpp"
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

// The ways a save refused at its close is tried by the writers' tests: the
// file replaced by another meanwhile (ESTALE, which no failing call leaves in
// errno), or bytes that cannot be made durable in a folder the caller may no
// longer write, where removing the temporary fails too (EACCES) but the first
// failure (EIO) is the reason.
struct RefusedCommit {
  const char* what;
  bool replacedMeanwhile;
  bool failingSyncAndShutFolder;
  int error;
};

inline constexpr RefusedCommit kRefusedCommits[] = {
    {"the file was replaced by another meanwhile", true, false, ESTALE},
    {"the bytes cannot be made durable, the temporary cannot be removed", false, true, EIO},
};

// Runs `close` as an unprivileged caller (CAP_DAC_OVERRIDE dropped on this
// thread) from errno 0, with `folder` shut and syncs failing where the case
// says; the folder is opened again afterwards. Returns errno as `close` left it.
template <typename Close>
int closeRefused(const RefusedCommit& c, const std::filesystem::path& folder, const Close& close) {
  if (c.failingSyncAndShutFolder) {
    EXPECT_EQ(::chmod(folder.c_str(), 0555), 0);
  }
  int error = 0;
  {
    platform::testing::WithoutFileAccessOverride unprivileged;
    EXPECT_TRUE(unprivileged.dropped() || ::geteuid() != 0) << "cannot drop CAP_DAC_OVERRIDE";
    std::optional<platform::ScopedService<yq::filesystem::file_syncer>> failing;
    if (c.failingSyncAndShutFolder)
      failing.emplace(yq::filesystem::file_syncer_service(), std::make_shared<FailingSyncer>());
    errno = 0;
    close();
    error = errno;
  }
  EXPECT_EQ(::chmod(folder.c_str(), 0755), 0);
  return error;
}
