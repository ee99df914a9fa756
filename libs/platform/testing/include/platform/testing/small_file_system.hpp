#pragma once
// Tests on a nearly full disk and under a file-size limit.
//
// `runOnSmallFileSystem` runs a test body in a child process that has its own
// mount namespace (a user namespace too when not privileged) with a small
// tmpfs mounted on a fresh folder; the mount is seen by nobody else and goes
// with the child. The body reports problems as text (empty: none), which the
// parent receives. Where the kernel refuses the namespace or the mount, the
// outcome says so and the test skips.
//
// `FileSizeLimit` lowers RLIMIT_FSIZE for its lifetime (with SIGXFSZ
// ignored, so that a write past the limit fails with EFBIG instead of ending
// the process).
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "platform/testing/isolated_child.hpp"

namespace platform::testing {

struct SmallFileSystemOutcome {
  // False when the namespace or the mount was refused (`problems` says why).
  bool ran = false;
  std::string problems;
};

// Runs `body(folder)` in a child process, with a tmpfs of `bytes` bytes
// mounted at `folder`.
inline SmallFileSystemOutcome runOnSmallFileSystem(
    std::uint64_t bytes, const std::function<std::string(const std::filesystem::path&)>& body) {
  const ChildOutcome child = run_in_child([&]() -> std::string {
    std::string folder = (std::filesystem::temp_directory_path() / "yq_small_fs_XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return std::string(child_skip_prefix) + "no folder for the mount";
    std::string problems = mount_private_tmpfs(folder, bytes, 0700);
    if (problems.empty()) {
      try {
        problems = body(folder);
      } catch (const std::exception& e) {
        problems = std::string("exception: ") + e.what();
      }
      ::umount2(folder.c_str(), MNT_DETACH);
    }
    ::rmdir(folder.c_str());
    return problems;
  });
  if (child.result == ChildOutcome::skipped) return {false, child.text};
  return {true, child.text};
}

// Fills the file system holding `folder` with the file `name` until only
// about `room` bytes are left; false when it cannot.
inline bool fillFileSystem(const std::filesystem::path& folder, std::uint64_t room, const char* name = "filler") {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return false;
  const std::uint64_t free = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  if (free <= room) return true;
  std::ofstream out(folder / name, std::ios::binary);
  const std::string block(4096, 'f');
  for (std::uint64_t left = free - room; left > 0;) {
    const std::uint64_t n = left < block.size() ? left : block.size();
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  out.close();
  return static_cast<bool>(out);
}

// The names in a folder, for checks that nothing was left behind.
inline std::set<std::string> folderListing(const std::filesystem::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

class FileSizeLimit {
 public:
  explicit FileSizeLimit(std::uint64_t bytes) {
    m_handler = std::signal(SIGXFSZ, SIG_IGN);
    m_active = ::getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
    if (!m_active) return;
    rlimit small = m_saved;
    small.rlim_cur = bytes;
    m_active = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    if (m_active) ::setrlimit(RLIMIT_FSIZE, &m_saved);
    std::signal(SIGXFSZ, m_handler);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool active() const { return m_active; }

 private:
  rlimit m_saved{};
  bool m_active = false;
  void (*m_handler)(int) = nullptr;
};

}  // namespace platform::testing
