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

namespace platform::testing {

struct SmallFileSystemOutcome {
  // False when the namespace or the mount was refused (`problems` says why).
  bool ran = false;
  std::string problems;
};

namespace detail {

inline bool writeTextFile(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// In the child: a private mount namespace (and user namespace when needed).
inline std::string enterPrivateMountNamespace() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid == 0 && ::unshare(CLONE_NEWNS) == 0) {
    // Mounts made here stay here.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "making / private refused";
    return {};
  }
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return "unshare refused";
  writeTextFile("/proc/self/setgroups", "deny");
  if (!writeTextFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
      !writeTextFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n")) {
    return "user namespace mapping refused";
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "making / private refused";
  return {};
}

}  // namespace detail

// Runs `body(folder)` in a child process, with a tmpfs of `bytes` bytes
// mounted at `folder`.
inline SmallFileSystemOutcome runOnSmallFileSystem(
    std::uint64_t bytes, const std::function<std::string(const std::filesystem::path&)>& body) {
  SmallFileSystemOutcome outcome;
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) {
    outcome.problems = "no pipe";
    return outcome;
  }
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(channel[0]);
    ::close(channel[1]);
    outcome.problems = "no child process";
    return outcome;
  }
  if (child == 0) {
    ::close(channel[0]);
    auto report = [&](char kind, const std::string& text) {
      const std::string message = kind + text;
      std::size_t at = 0;
      while (at < message.size()) {
        const ssize_t put = ::write(channel[1], message.data() + at, message.size() - at);
        if (put <= 0) break;
        at += static_cast<std::size_t>(put);
      }
      ::_exit(0);
    };
    const std::string refused = detail::enterPrivateMountNamespace();
    if (!refused.empty()) report('S', refused);
    std::string folder = (std::filesystem::temp_directory_path() / "yq_small_fs_XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) report('S', "no folder for the mount");
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
      ::rmdir(folder.c_str());
      report('S', "tmpfs mount refused");
    }
    std::string problems;
    try {
      problems = body(folder);
    } catch (const std::exception& e) {
      problems = std::string("exception: ") + e.what();
    }
    ::umount2(folder.c_str(), MNT_DETACH);
    ::rmdir(folder.c_str());
    report('R', problems);
  }
  ::close(channel[1]);
  std::string message;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
    if (got <= 0) break;
    message.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (message.empty()) {
    outcome.ran = true;
    outcome.problems = "the child ended without a report (status " + std::to_string(status) + ")";
    return outcome;
  }
  outcome.ran = message[0] == 'R';
  outcome.problems = message.substr(1);
  return outcome;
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
