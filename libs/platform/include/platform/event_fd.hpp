#pragma once
// A Linux eventfd that an Event mirrors (Event::mirror_to): every set() of
// the event also makes the descriptor readable, so that a reactor (epoll, a
// Boost.Asio posix::stream_descriptor) can watch for the end of a transfer
// where Windows code waits on the event's handle.
namespace platform {

class EventFd {
 public:
  // Throws std::system_error when no descriptor can be made.
  EventFd();
  ~EventFd();
  EventFd(const EventFd&) = delete;
  EventFd& operator=(const EventFd&) = delete;

  // The descriptor (non-blocking, close-on-exec), owned by this object.
  int native_handle() const noexcept { return fd_; }
  // Makes the descriptor readable.
  void signal() noexcept;
  // Makes it unreadable again; true when it had been signalled.
  bool consume() noexcept;

 private:
  int fd_;
};

}  // namespace platform
