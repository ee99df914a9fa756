#pragma once
// Threads as the Windows thread functions see them: a handle, a description
// (the thread's name), a priority level, background processing mode and a
// processor affinity mask. On Linux:
// - The description is kept in full by this layer; the kernel's thread name
//   (15 bytes at most) gets a shortened copy so that tools like top show it.
// - Priority levels become per-thread nice values (setpriority on the thread
//   id); raising a thread above normal needs CAP_SYS_NICE or RLIMIT_NICE, as
//   raising above normal needs rights on Windows.
// - Background mode is a per-thread state: the thread's nice value goes to 19
//   and its I/O class to idle, and both are restored when it ends.
// Every operation returns a Windows error number (win_error::success on
// success), as GetLastError would give after the Windows call.
#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/clock.hpp"

#include "platform/win_error.hpp"

namespace platform {

// One thread of this process. A handle made on the thread itself (current())
// carries its kernel id; a handle made from a std::thread finds the kernel id
// of a thread that has used this layer (every thread that names itself or asks
// for its own handle is known). A default handle refers to no thread.
class ThreadHandle {
 public:
  ThreadHandle() noexcept = default;

  // The calling thread.
  static ThreadHandle current() noexcept;
  // A std::thread; a thread that is not joinable gives an invalid handle.
  static ThreadHandle of(std::thread& t) noexcept;
  static ThreadHandle of_native(pthread_t t) noexcept;

  bool valid() const noexcept { return valid_; }
  pthread_t native() const noexcept { return thread_; }
  // Kernel thread id, or 0 when this layer does not know the thread.
  pid_t tid() const noexcept;

  friend bool operator==(const ThreadHandle& a, const ThreadHandle& b) noexcept {
    return a.valid_ == b.valid_ && (!a.valid_ || pthread_equal(a.thread_, b.thread_) != 0);
  }

 private:
  pthread_t thread_{};
  pid_t tid_ = 0;
  bool valid_ = false;
};

// Longest kernel thread name in bytes (without the terminating NUL).
inline constexpr std::size_t kernel_thread_name_max = 15;

// SetThreadDescription: `description` ends at its first zero code unit, as the
// terminated text the Windows call takes. Any length is accepted; the kernel
// name gets at most kernel_thread_name_max bytes of it (see kernel_thread_name).
// Fails with invalid_handle for an invalid handle or a thread that has not
// used this layer itself (only a thread's own first use registers it).
WinError set_thread_description(const ThreadHandle& thread, std::u16string_view description);

// GetThreadDescription: the description last set through this layer, or an
// empty text for a thread that has none. Fails with invalid_handle for an
// invalid handle.
WinError get_thread_description(const ThreadHandle& thread, std::u16string& description);

// The kernel name this layer derives from a description: code units below
// 0x80 as themselves, U+FF80..U+FFFF (sign-extended bytes) as the byte they
// came from, every other character in UTF-8; cut to at most
// kernel_thread_name_max bytes without splitting a UTF-8 sequence.
std::string kernel_thread_name(std::u16string_view description);

// Windows thread priority levels (SetThreadPriority values).
enum class ThreadPriority : int {
  idle = -15,
  lowest = -2,
  below_normal = -1,
  normal = 0,
  above_normal = 1,
  highest = 2,
  time_critical = 15,
};

// The nice value that stands for a priority level: idle 19, lowest 10,
// below normal 5, normal 0, above normal -5, highest -10, time critical -20.
int nice_value(ThreadPriority priority) noexcept;

// SetThreadPriority with one of the levels above. Any other value fails with
// invalid_parameter; an unknown thread with invalid_handle; a raise the
// process may not make with access_denied. The thread is unchanged on failure.
// A thread in background mode stays low; the level is applied when the mode
// ends.
WinError set_thread_priority(const ThreadHandle& thread, ThreadPriority priority);
WinError set_thread_priority(const ThreadHandle& thread, int priority);

// The thread's current nice value.
WinError get_thread_nice(const ThreadHandle& thread, int& nice);

// THREAD_MODE_BACKGROUND_BEGIN / _END for the calling thread. A second begin
// fails with thread_mode_already_background, an end outside background mode
// with thread_mode_not_background; an end whose restoring of the saved nice
// value is refused fails with access_denied and leaves the thread in
// background mode.
WinError begin_background_mode();
WinError end_background_mode();
bool in_background_mode();

// SetThreadAffinityMask: bit n allows processor n. An empty mask, or one that
// allows no processor this process may use, fails with invalid_parameter.
WinError set_thread_affinity(const ThreadHandle& thread, std::uint64_t mask);
WinError get_thread_affinity(const ThreadHandle& thread, std::uint64_t& mask);

// Starts `fn` on a new thread that takes part in the process clock's time
// (see VirtualClock) from before it first runs until `fn` returns.
template <class F>
std::thread start_thread(F&& fn) {
  return std::thread([participant = ClockParticipant::for_new_thread(), fn = std::forward<F>(fn)]() mutable {
    ClockParticipant here(std::move(participant));
    here.bind();
    fn();
  });
}

// Joins `t` without holding virtual time still meanwhile: the joined thread
// may be waiting for time to move.
inline void join_thread(std::thread& t) {
  OffClock off;
  t.join();
}

}  // namespace platform
