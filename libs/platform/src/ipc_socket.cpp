#include "platform/ipc_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/event_fd.hpp"

namespace platform {
namespace {

thread_local int t_last_errno = 0;

bool passed(const IpcDeadline& deadline) { return deadline.at && clock()->now() >= *deadline.at; }

IpcResult fail(int err) {
  switch (err) {
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
      return IpcResult::closed;
    case EMSGSIZE:
      return IpcResult::too_large;
    case ENOENT:
    case ECONNREFUSED:
      return IpcResult::not_found;
    default:
      t_last_errno = err;
      return IpcResult::failed;
  }
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  if (s.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, s.data(), s.size());
  return true;
}

int make_socket() {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  int size = ipc_socket_buffer;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return fd;
}

// Connected sockets block; every call that must not passes MSG_DONTWAIT.
void make_blocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK); }

// Why `dir` cannot be the socket folder; empty when it can: a folder of
// this user that nobody else may enter.
std::string folder_problem(const std::filesystem::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return "the socket folder " + dir.string() + " cannot be checked";
  if (!S_ISDIR(st.st_mode)) return "the socket folder " + dir.string() + " is not a folder";
  if (st.st_uid != ::getuid()) {
    return "the socket folder " + dir.string() + " belongs to someone else (uid " + std::to_string(st.st_uid) + ")";
  }
  if ((st.st_mode & 077) != 0) return "the socket folder " + dir.string() + " is open to others";
  return {};
}

struct FolderCheck {
  std::optional<std::filesystem::path> dir;
  std::string problem;
};

FolderCheck make_folder(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return {std::nullopt, "the socket folder " + dir.string() + " cannot be made: " + std::strerror(errno)};
  }
  std::string problem = folder_problem(dir);
  if (!problem.empty()) return {std::nullopt, std::move(problem)};
  return {dir, {}};
}

FolderCheck check_ipc_dir() {
  if (const char* over = std::getenv(ipc_dir_variable); over && *over) return make_folder(over);
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime && folder_problem(runtime).empty()) {
    return make_folder(std::filesystem::path(runtime) / "korvane-ipc");
  }
  // A folder of someone else's with this name is never used (nor changed):
  // it fails closed, and the problem says whose it is.
  return make_folder("/tmp/korvane-ipc-" + std::to_string(::getuid()));
}

}  // namespace

const char* ipc_result_name(IpcResult r) {
  switch (r) {
    case IpcResult::ok:
      return "ok";
    case IpcResult::timed_out:
      return "timed out";
    case IpcResult::stopped:
      return "stopped";
    case IpcResult::closed:
      return "closed";
    case IpcResult::too_large:
      return "too large";
    case IpcResult::not_found:
      return "not found";
    case IpcResult::busy:
      return "busy";
    case IpcResult::refused:
      return "refused";
    case IpcResult::failed:
      return "failed";
  }
  return "unknown";
}

std::optional<std::filesystem::path> ipc_dir() { return check_ipc_dir().dir; }

std::string ipc_dir_problem() { return check_ipc_dir().problem; }

bool ipc_name_valid(std::string_view name, const std::filesystem::path& dir) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) return false;
  return (dir / std::string(name)).native().size() < sizeof(sockaddr_un::sun_path);
}

std::optional<std::filesystem::path> ipc_socket_path(std::string_view name) {
  auto dir = ipc_dir();
  if (!dir || !ipc_name_valid(name, *dir)) return std::nullopt;
  return *dir / std::string(name);
}

IpcResult ipc_wait(int fd, short events, int stop_fd, const IpcDeadline& deadline) {
  pollfd p{fd, events, 0};
  return ipc_wait_any({&p, 1}, stop_fd, deadline);
}

IpcResult ipc_wait_any(std::span<pollfd> watched, int stop_fd, const IpcDeadline& deadline) {
  // The clock is held for the wait: a test may uninstall its virtual clock
  // while a server's wait with a timer of it is still going.
  const std::shared_ptr<Clock> held = clock();
  Clock& c = *held;
  // On a clock other than real time the deadline is a timer of that clock,
  // so that its time decides; real time's deadline is the poll's time-out.
  // Decided from the clock held: the process clock may change meanwhile.
  const bool virtual_time = deadline.at && !c.is_real_time();
  std::optional<EventFd> expiry;
  Clock::TimerId timer = 0;
  // On virtual time the deadline is decided at the instant the timer fires,
  // on the thread that moves time: what is ready then came in time, whenever
  // this thread gets to look. 1: expired with nothing ready; 2: expired with
  // something ready that came before it.
  std::atomic<int> verdict{0};
  if (virtual_time) {
    expiry.emplace();
    EventFd* e = &*expiry;
    std::vector<pollfd> looked(watched.begin(), watched.end());
    timer = c.call_at(*deadline.at, [e, &verdict, looked = std::move(looked)]() mutable {
      for (auto& w : looked) w.revents = 0;
      int expected = 0;
      const bool ready = ::poll(looked.data(), nfds_t(looked.size()), 0) > 0;
      verdict.compare_exchange_strong(expected, ready ? 2 : 1);
      e->signal();
    });
    // Time may have passed the deadline before the timer was there: then
    // what is ready as the wait begins counts, as it would for a caller that
    // tried its descriptor a moment later instead of waiting.
    if (c.now() >= *deadline.at) {
      std::vector<pollfd> now(watched.begin(), watched.end());
      for (auto& w : now) w.revents = 0;
      int expected = 0;
      const bool ready = ::poll(now.data(), nfds_t(now.size()), 0) > 0;
      verdict.compare_exchange_strong(expected, ready ? 2 : 1);
      e->signal();
    }
  }
  IpcResult result = IpcResult::timed_out;
  for (;;) {
    for (auto& w : watched) w.revents = 0;
    // The usual single descriptor without an allocation.
    const std::size_t n_watched = watched.size();
    pollfd small[4];
    std::vector<pollfd> large;
    pollfd* fds = small;
    if (n_watched + 2 > std::size(small)) {
      large.resize(n_watched + 2);
      fds = large.data();
    }
    std::copy(watched.begin(), watched.end(), fds);
    fds[n_watched] = {stop_fd, POLLIN, 0};
    fds[n_watched + 1] = {expiry ? expiry->native_handle() : -1, POLLIN, 0};
    int timeout = -1;
    if (deadline.at && !virtual_time) {
      auto left = *deadline.at - c.now();
      if (left <= Clock::duration::zero()) break;
      timeout = int(std::chrono::ceil<std::chrono::milliseconds>(left).count());
    }
    int n = ::poll(fds, nfds_t(n_watched + 2), timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = fail(errno);
      break;
    }
    if (fds[n_watched].revents) {
      result = IpcResult::stopped;
      break;
    }
    // The clock's deadline first: on virtual time a peer that slept past it
    // has fired the timer before it sent anything, and the timer saw nothing.
    const bool expired = fds[n_watched + 1].revents != 0;
    if (expired && verdict.load() != 2) break;
    bool any = false;
    for (std::size_t i = 0; i < n_watched; ++i) {
      watched[i].revents = fds[i].revents;
      any = any || fds[i].revents != 0;
    }
    if (any) {
      result = IpcResult::ok;
      break;
    }
    if (expired) break;
  }
  // A timer that already runs signals an eventfd that is still alive: cancel
  // fails only once it has fired or is firing, so wait for that by taking the
  // clock's word that it is done (call_at's callback is short).
  if (virtual_time && !c.cancel(timer)) {
    while (!expiry->consume()) {
      pollfd p{expiry->native_handle(), POLLIN, 0};
      ::poll(&p, 1, -1);
    }
  }
  return result;
}

IpcSocket::~IpcSocket() { close(); }

IpcSocket& IpcSocket::operator=(IpcSocket&& o) noexcept {
  if (this != &o) {
    close();
    receive_timeout_ms_ = o.receive_timeout_ms_;
    fd_ = o.release();
  }
  return *this;
}

void IpcSocket::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int IpcSocket::last_errno() { return t_last_errno; }

bool ipc_peer_allowed(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid() || cred.uid == 0;
}

IpcResult IpcSocket::connect(std::string_view name, IpcSocket& out, const IpcDeadline& busy_deadline) {
  out.close();
  auto path = ipc_socket_path(name);
  if (!path) return IpcResult::not_found;
  sockaddr_un addr;
  if (!fill_address(*path, addr)) return IpcResult::not_found;
  for (;;) {
    IpcSocket s(make_socket());
    if (!s.valid()) return fail(errno);
    if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      if (!ipc_peer_allowed(s.fd())) return IpcResult::refused;
      make_blocking(s.fd());
      out = std::move(s);
      return IpcResult::ok;
    }
    const int err = errno;
    if (err != EAGAIN) return fail(err);
    // The listen queue is full: the port is busy. Try again a little later.
    if (busy_deadline.at && clock()->now() >= *busy_deadline.at) return IpcResult::busy;
    clock()->sleep_for(std::chrono::milliseconds(20));
  }
}

IpcResult IpcSocket::send(std::span<const std::uint8_t> data, const IpcDeadline& deadline, int stop_fd) {
  if (!valid()) return IpcResult::closed;
  for (;;) {
    if (passed(deadline)) return IpcResult::timed_out;
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return IpcResult::ok;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(errno);
    IpcResult w = ipc_wait(fd_, POLLOUT, stop_fd, deadline);
    if (w != IpcResult::ok) return w;
  }
}

IpcResult IpcSocket::receive(std::span<std::uint8_t> buf, std::size_t& size, const IpcDeadline& deadline, int stop_fd) {
  size = 0;
  if (!valid()) return IpcResult::closed;
  for (;;) {
    // What arrives after the deadline (on the clock's time) is too late,
    // even when it is already there.
    if (passed(deadline)) return IpcResult::timed_out;
    ssize_t n;
    const std::shared_ptr<Clock> c = clock();
    if (stop_fd < 0 && c->is_real_time()) {
      // Nothing but real time to watch: a blocking recv() with the time
      // left as the socket's receive time-out, one call instead of a poll()
      // and a recv() (the answer's round trip is the hot path).
      if (!set_receive_timeout(*c, deadline)) return IpcResult::timed_out;
      n = ::recv(fd_, buf.data(), buf.size(), MSG_TRUNC);
    } else {
      // Waiting first costs one poll() when the datagram is there already
      // and saves a recv() that would fail when it is not, the usual case.
      IpcResult w = ipc_wait(fd_, POLLIN, stop_fd, deadline);
      if (w != IpcResult::ok) return w;
      n = ::recv(fd_, buf.data(), buf.size(), MSG_TRUNC | MSG_DONTWAIT);
    }
    if (n > 0) {
      size = std::size_t(n);
      return IpcResult::ok;
    }
    if (n == 0) {
      // An empty datagram and the end of the stream look alike; a peer that
      // hung up also reports POLLHUP.
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 0);
      if (p.revents & (POLLHUP | POLLRDHUP)) return IpcResult::closed;
      continue;
    }
    if (errno == EINTR || errno == EAGAIN) continue;
    return fail(errno);
  }
}

bool IpcSocket::set_receive_timeout(const Clock& c, const IpcDeadline& deadline) {
  long ms = 0;  // 0: no time-out
  if (deadline.at) {
    const auto left = *deadline.at - c.now();
    if (left <= Clock::duration::zero()) return false;
    ms = long(std::chrono::ceil<std::chrono::milliseconds>(left).count());
  }
  if (ms != receive_timeout_ms_) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
    receive_timeout_ms_ = ms;
  }
  return true;
}

std::size_t IpcSocket::discard_pending() {
  std::size_t count = 0;
  std::uint8_t byte;
  while (valid() && ::recv(fd_, &byte, 1, MSG_TRUNC | MSG_DONTWAIT) > 0) ++count;
  return count;
}

IpcListener::~IpcListener() { close(); }

IpcListener::IpcListener(IpcListener&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {
  o.path_.clear();
}

IpcListener& IpcListener::operator=(IpcListener&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
    o.path_.clear();
  }
  return *this;
}

void IpcListener::close() noexcept {
  if (fd_ >= 0) {
    // Remove the file only while it is still ours (nobody replaced it).
    struct stat mine {
    }, there{};
    if (::fstat(fd_, &mine) == 0 && ::lstat(path_.c_str(), &there) == 0 && S_ISSOCK(there.st_mode)) {
      ::unlink(path_.c_str());
    }
    ::close(fd_);
  }
  fd_ = -1;
  path_.clear();
}

IpcResult IpcListener::listen(std::string_view name, IpcListener& out) {
  out.close();
  auto path = ipc_socket_path(name);
  if (!path) return IpcResult::not_found;
  sockaddr_un addr;
  if (!fill_address(*path, addr)) return IpcResult::not_found;
  int fd = make_socket();
  if (fd < 0) return fail(errno);
  IpcSocket guard(fd);
  // The process-wide umask stays as it is (other threads make files too):
  // the folder is 0700, so nobody else reaches the socket before the chmod
  // below makes it 0600. Linux makes the file with the socket's own mode
  // (less the umask), so it is 0600 from the start.
  ::fchmod(fd, 0600);
  for (int attempt = 0;; ++attempt) {
    const int r = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    const int err = errno;
    if (r == 0) break;
    if (err != EADDRINUSE || attempt > 0) return fail(err == EADDRINUSE ? EEXIST : err);
    // A socket file nobody listens on is a leftover: replace it.
    struct stat st {};
    if (::lstat(path->c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return fail(EEXIST);
    IpcSocket probe(make_socket());
    if (::connect(probe.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno != ECONNREFUSED) {
      return fail(EEXIST);
    }
    ::unlink(path->c_str());
  }
  ::chmod(path->c_str(), 0600);
  if (::listen(fd, 16) != 0) {
    const int err = errno;
    ::unlink(path->c_str());
    return fail(err);
  }
  out.fd_ = guard.release();
  out.path_ = *path;
  return IpcResult::ok;
}

IpcResult IpcListener::accept(IpcSocket& out, const IpcDeadline& deadline, int stop_fd) {
  out.close();
  if (!valid()) return IpcResult::closed;
  for (;;) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      IpcSocket s(fd);
      if (!ipc_peer_allowed(fd)) return IpcResult::refused;
      out = std::move(s);
      return IpcResult::ok;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN) return fail(errno);
    IpcResult w = ipc_wait(fd_, POLLIN, stop_fd, deadline);
    if (w != IpcResult::ok) return w;
  }
}

}  // namespace platform
