#pragma once
// Test bodies that must run in a process of their own: as another user
// (setresuid), in a private mount namespace with a small tmpfs (a full disk),
// under a file-size limit, or to crash. The body runs in a forked child and
// returns what went wrong ("" when nothing); the parent gets that text back.
//
// Every test that forks goes through run_in_child (or ChildProcess), which
// keeps two rules:
// - The child ends with _exit, never exit(): the exit handlers and static
//   destructors of the test program belong to the parent (a private JACK
//   server's, say, which would stop the parent's server), and in a child of a
//   process with threads they may wait for a lock or a thread that is not
//   there. The child has only the forking thread: a lock another thread of
//   the parent held at the fork stays held for good, so a body takes only the
//   locks it knows to be free (those of what it made itself).
// - The parent waits for the child on real time with a generous limit: a
//   child that is stuck is killed and the test fails saying so, instead of
//   hanging the whole test program. The limit bounds a hang only; no outcome
//   depends on how fast the child runs.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace platform::testing {

struct ChildOutcome {
  enum Result { passed, failed, skipped } result = failed;
  std::string text;  // the failure, or why the child skipped
  int signal = 0;    // the signal that ended the child (0: it exited, ran past the limit or never started)
  int status = -1;   // its wait status as it ended by itself (-1: it ran past the limit or never started)
};

// A body's text that starts with this prefix makes the outcome skipped.
inline constexpr const char* child_skip_prefix = "skip: ";

// How long a child may run before it counts as stuck.
inline constexpr std::chrono::seconds child_time_limit{120};

namespace detail {

// Appends what can be read from `fd` now; false at its end (or an error).
inline bool read_available(int fd, std::string& text) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

// Waits until `child` ends, reading its report from `fd` (non-blocking; -1
// when it sends none) meanwhile; kills it when `limit` passes first. The
// outcome of the child.
inline ChildOutcome await_child(pid_t child, int fd, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text;
  bool open = fd >= 0;
  int status = 0;
  for (;;) {
    const pid_t reaped = ::waitpid(child, &status, WNOHANG);
    if (reaped == child) break;
    if (reaped < 0 && errno != EINTR) return {ChildOutcome::failed, std::string("waitpid: ") + std::strerror(errno)};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(child, SIGKILL);
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      if (fd >= 0) read_available(fd, text);
      return {ChildOutcome::failed, "the child did not end within " + std::to_string(limit.count()) +
                                        " s and was killed (stuck)" + (text.empty() ? "" : "; it reported: " + text)};
    }
    // Its report, or the end of it, wakes the parent; once the report has
    // ended, the child is about to end and is looked at often.
    pollfd p{open ? fd : -1, POLLIN, 0};
    const int wait_ms = static_cast<int>(std::min<long long>(left.count(), open ? 1000 : 10));
    if (::poll(&p, 1, wait_ms) > 0 && open) open = read_available(fd, text);
  }
  if (fd >= 0) read_available(fd, text);
  if (WIFSIGNALED(status))
    return {ChildOutcome::failed,
            "the child ended by signal " + std::to_string(WTERMSIG(status)) +
                (text.empty() ? "" : "; it reported: " + text),
            WTERMSIG(status), status};
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {ChildOutcome::passed, {}, 0, status};
  if (text.rfind(child_skip_prefix, 0) == 0)
    return {ChildOutcome::skipped, text.substr(std::strlen(child_skip_prefix)), 0, status};
  if (text.empty()) text = "the child exited with status " + std::to_string(WEXITSTATUS(status));
  return {ChildOutcome::failed, text, 0, status};
}

}  // namespace detail

// A body running in a forked child, for a test that goes on with work of its
// own while the child runs (two processes at once); run_in_child below is
// the usual start-and-wait. The child ends with _exit: 0 when the body
// returned "", else 1 with the text sent back. A body may also end the child
// itself (a crash: the outcome's signal tells which).
class ChildProcess {
 public:
  explicit ChildProcess(const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      failure_ = std::string("pipe: ") + std::strerror(errno);
      return;
    }
    pid_ = ::fork();
    if (pid_ < 0) {
      failure_ = std::string("fork: ") + std::strerror(errno);
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      return;
    }
    if (pid_ == 0) {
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
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
      }
      ::_exit(text.empty() ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    fd_ = pipe_fds[0];
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  }

  // A child never waited for is killed and reaped.
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (fd_ >= 0) ::close(fd_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The child's process id (-1 when it did not start or was waited for),
  // for a test that hands it to code that signals the child; the test still
  // waits for it here.
  pid_t pid() const { return pid_; }

  // Waits until the child ends, at most `limit` (then it is killed and the
  // outcome says it was stuck). Once only.
  ChildOutcome wait(std::chrono::seconds limit = child_time_limit) {
    if (pid_ <= 0) return {ChildOutcome::failed, failure_.empty() ? "the child was waited for already" : failure_};
    ChildOutcome outcome = detail::await_child(pid_, fd_, limit);
    pid_ = -1;
    return outcome;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string failure_;
};

// Runs `body` in a forked child (see ChildProcess) and waits for it, at most
// `limit`.
inline ChildOutcome run_in_child(const std::function<std::string()>& body,
                                 std::chrono::seconds limit = child_time_limit) {
  return ChildProcess(body).wait(limit);
}

// Waits for a program this process started itself (fork, then exec), at
// most `limit`: past it the program is killed and the outcome says it was
// stuck. The outcome passes when the program exited with 0; its status tells
// how it ended otherwise.
inline ChildOutcome wait_for_program(pid_t pid, std::chrono::seconds limit = child_time_limit) {
  return detail::await_child(pid, -1, limit);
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
