/*
 * Wraps a non-blocking Linux eventfd so that a signal shows up as a readable descriptor.
 */
#include "platform/event_fd.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace platform {

EventFd::EventFd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

EventFd::~EventFd() { ::close(fd_); }

void EventFd::signal() noexcept {
  const std::uint64_t one = 1;
  // Only fails when the counter would overflow, which leaves it readable.
  [[maybe_unused]] const auto n = ::write(fd_, &one, sizeof one);
}

bool EventFd::consume() noexcept {
  std::uint64_t count = 0;
  // One read takes the whole count and resets it: three signals give one true, and the next call
  // fails with EAGAIN and returns false.
  return ::read(fd_, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count != 0;
}

}  // namespace platform
