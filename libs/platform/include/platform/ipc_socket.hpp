#pragma once
// Message-mode local sockets: the stand-in for the hardware service's named
// pipes. A port is a SOCK_SEQPACKET Unix socket (message boundaries kept, as
// in a message-mode pipe) named after the port in the folder "korvane-ipc"
// of the user's runtime directory ($XDG_RUNTIME_DIR, else /tmp/korvane-ipc-<uid>
// as the folder itself). The variable KORVANE_IPC_DIR names another folder;
// tests give each run a private one. The folder is made with mode 0700 and
// must belong to the user; sockets are 0600. Each side checks its peer with
// SO_PEERCRED: the same user or root (the policy that stands in for the
// pipes' security descriptor).
//
// Every wait is a poll() that also watches an optional stop descriptor (an
// eventfd) and ends at a deadline on platform::clock(): with the real clock
// the poll's own time-out, with a replaced clock (virtual time in tests) a
// timer of that clock that makes a descriptor readable.
#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/clock.hpp"

namespace platform {

// The environment variable that overrides the socket folder.
inline constexpr const char* ipc_dir_variable = "KORVANE_IPC_DIR";

// Every socket's send and receive buffer size; the kernel doubles it, so a
// datagram of up to about 425,000 bytes passes.
inline constexpr int ipc_socket_buffer = 212992;

// The socket folder (made and checked on each call); nullopt when it cannot
// be made, is not a folder of this user, or is open to others.
std::optional<std::filesystem::path> ipc_dir();
// Why ipc_dir() has no folder, for a log line ("the socket folder ...
// belongs to someone else (uid N)", ...); empty when it has one.
std::string ipc_dir_problem();

// Whether a port name can be a socket name: not empty, no '/' or NUL, not
// "." or "..", and its path fits sockaddr_un's sun_path in `dir`.
bool ipc_name_valid(std::string_view name, const std::filesystem::path& dir);
// The socket path of a port; nullopt for an invalid name or no folder.
std::optional<std::filesystem::path> ipc_socket_path(std::string_view name);

// How an operation ended.
enum class IpcResult {
  ok,
  timed_out,
  stopped,    // the stop descriptor became readable
  closed,     // the peer is gone (EPIPE, ECONNRESET, end of stream)
  too_large,  // EMSGSIZE: the datagram does not fit the socket buffer
  not_found,  // no such port (ENOENT, ECONNREFUSED), or an invalid name
  busy,       // the port's listen queue stayed full until the deadline
  refused,    // the peer is another user
  failed,     // any other error (errno kept in IpcSocket::last_errno)
};
const char* ipc_result_name(IpcResult r);

// A point on platform::clock() after which a wait gives up; none waits
// without end.
struct IpcDeadline {
  std::optional<Clock::time_point> at;
  static IpcDeadline none() { return {}; }
  static IpcDeadline after(Clock::duration d) { return {clock()->now() + d}; }
};

// Waits until `fd` has one of `events` (POLLIN, POLLOUT), `stop_fd` (when >=
// 0) is readable, or the deadline passes: ok, stopped or timed_out.
IpcResult ipc_wait(int fd, short events, int stop_fd, const IpcDeadline& deadline);
// The same for several descriptors at once: ok when one of `fds` has one of
// its events (each entry's revents says which).
IpcResult ipc_wait_any(std::span<pollfd> fds, int stop_fd, const IpcDeadline& deadline);

// One connected message socket (owning its descriptor).
class IpcSocket {
 public:
  IpcSocket() = default;
  explicit IpcSocket(int fd) noexcept : fd_(fd) {}
  ~IpcSocket();
  IpcSocket(IpcSocket&& o) noexcept : fd_(o.release()), receive_timeout_ms_(o.receive_timeout_ms_) {}
  IpcSocket& operator=(IpcSocket&& o) noexcept;
  IpcSocket(const IpcSocket&) = delete;
  IpcSocket& operator=(const IpcSocket&) = delete;

  // Connects to a port. A full listen queue (the port is busy) is tried
  // again until `busy_deadline`, sleeping on the clock between tries.
  static IpcResult connect(std::string_view name, IpcSocket& out, const IpcDeadline& busy_deadline);

  bool valid() const noexcept { return fd_ >= 0; }
  int fd() const noexcept { return fd_; }
  int release() noexcept {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void close() noexcept;

  // Sends one datagram, waiting for buffer room until the deadline.
  IpcResult send(std::span<const std::uint8_t> data, const IpcDeadline& deadline, int stop_fd = -1);
  // Receives one datagram into `buf`, waiting until the deadline. `size` is
  // the datagram's whole size (MSG_TRUNC): larger than buf.size() when it
  // was cut; 0 with `closed` at the end of the stream.
  IpcResult receive(std::span<std::uint8_t> buf, std::size_t& size, const IpcDeadline& deadline, int stop_fd = -1);
  // Drops datagrams already waiting (stale answers of timed-out requests);
  // returns how many.
  std::size_t discard_pending();

  // The errno of the last `failed` result on this thread.
  static int last_errno();

 private:
  // Sets SO_RCVTIMEO to the time left to the deadline on `c`; false when
  // none is left.
  bool set_receive_timeout(const Clock& c, const IpcDeadline& deadline);

  int fd_ = -1;
  long receive_timeout_ms_ = 0;  // the socket's SO_RCVTIMEO in ms (0: none)
};

// The listening end of a port: its socket file exists while this lives.
class IpcListener {
 public:
  IpcListener() = default;
  ~IpcListener();
  IpcListener(IpcListener&& o) noexcept;
  IpcListener& operator=(IpcListener&& o) noexcept;
  IpcListener(const IpcListener&) = delete;
  IpcListener& operator=(const IpcListener&) = delete;

  // Binds the port's socket (0600). A stale socket file (nobody listening)
  // is replaced; a live one makes this fail.
  static IpcResult listen(std::string_view name, IpcListener& out);

  bool valid() const noexcept { return fd_ >= 0; }
  int fd() const noexcept { return fd_; }
  const std::filesystem::path& path() const noexcept { return path_; }
  // Removes the socket file and closes the socket.
  void close() noexcept;

  // Accepts one client of an allowed user (others are closed at once and
  // reported as `refused`).
  IpcResult accept(IpcSocket& out, const IpcDeadline& deadline, int stop_fd = -1);

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// Whether the peer of a connected socket is this user or root.
bool ipc_peer_allowed(int fd);

}  // namespace platform
