#pragma once
// Test bodies that must run in a process of their own: as another user
// (setresuid), in a private mount namespace with a small tmpfs (a full disk),
// or under a file-size limit. The body runs in a forked child and returns
// what went wrong ("" when nothing); the parent gets that text back.
#include <fcntl.h>
#include <sched.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace platform::testing {

struct ChildOutcome {
  enum Result { passed, failed, skipped } result = failed;
  std::string text;  // the failure, or why the child skipped
};

// A body's text that starts with this prefix makes the outcome skipped.
inline constexpr const char* child_skip_prefix = "skip: ";

inline ChildOutcome run_in_child(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {ChildOutcome::failed, "pipe failed"};
  const pid_t child = ::fork();
  if (child < 0) return {ChildOutcome::failed, "fork failed"};
  if (child == 0) {
    ::close(pipe_fds[0]);
    std::string text;
    try {
      text = body();
    } catch (const std::exception& e) {
      text = std::string("exception: ") + e.what();
    } catch (...) {
      text = "unknown exception";
    }
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t n = ::write(pipe_fds[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(text.empty() ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status))
    return {ChildOutcome::failed, "the child ended by signal " + std::to_string(WTERMSIG(status))};
  if (WEXITSTATUS(status) == 0) return {ChildOutcome::passed, {}};
  if (text.rfind(child_skip_prefix, 0) == 0)
    return {ChildOutcome::skipped, text.substr(std::strlen(child_skip_prefix))};
  return {ChildOutcome::failed, text};
}

namespace detail {

inline bool write_text_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// In a child: a private mount namespace (a user namespace too when not
// privileged), its mounts kept from everyone else. "" when entered; a skip
// text when the kernel refuses.
inline std::string enter_private_mount_namespace() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (uid != 0 || ::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      return std::string(child_skip_prefix) +
             "the kernel refuses a private mount namespace (unshare: " + std::strerror(errno) + ")";
    }
    write_text_file("/proc/self/setgroups", "deny");
    if (!write_text_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !write_text_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
      return std::string(child_skip_prefix) + "the kernel refuses the user namespace's mapping";
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string(child_skip_prefix) + "cannot make the mounts private: " + std::strerror(errno);
  return {};
}

}  // namespace detail

// In a child: enters a private mount namespace and mounts a tmpfs of `bytes`
// at `at`, its root folder of mode `mode`. "" when mounted; a skip text when
// the kernel refuses the namespace or the mount.
inline std::string mount_private_tmpfs(const std::filesystem::path& at, std::size_t bytes, unsigned mode = 0755) {
  if (std::string refused = detail::enter_private_mount_namespace(); !refused.empty()) return refused;
  char octal[8];
  std::snprintf(octal, sizeof octal, "%o", mode);
  const std::string options = "size=" + std::to_string(bytes) + ",mode=" + octal;
  if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
    return std::string(child_skip_prefix) + "the kernel refuses a tmpfs: " + std::strerror(errno);
  return {};
}

// In a child: becomes the user `uid` (group `uid` too) for good. "" on success.
inline std::string become_user(uid_t uid) {
  if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0)
    return std::string(child_skip_prefix) + "cannot act as another user: " + std::strerror(errno);
  return {};
}

}  // namespace platform::testing
