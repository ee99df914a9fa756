#pragma once
// Naming, priorities, background mode and processor affinity of threads.
//
// Naming failures throw std::runtime_error; priority, background-mode and
// affinity failures leave the thread as it was and print one line with the
// error number to the standard error stream.
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/thread.hpp"

namespace yq {

// A thread as the priority and naming functions take it.
using thread_handle = platform::ThreadHandle;

// Names the calling thread. The bytes of `name` become UTF-16 code units one
// by one, each byte sign-extended (0x00-0x7F stay, 0x80-0xFF become
// U+FF80-U+FFFF); no UTF-8 decoding. The name ends at an embedded NUL. Names
// of any length are accepted; the operating system's short thread name gets
// a shortened copy while get_thread_name returns the whole name.
void set_current_thread_name(std::string name);

// The name of a thread: what set_current_thread_name set (byte for byte), or
// an empty text for a thread that has none. At most 1023 bytes are returned.
std::string get_thread_name(const thread_handle& thread);
std::string get_thread_name(std::thread& thread);
std::string get_current_thread_name();

void set_thread_priority_idle(const thread_handle& thread);
void set_thread_priority_lowest(const thread_handle& thread);
void set_thread_priority_time_critical(const thread_handle& thread);

// Background processing mode of the calling thread (lower CPU and I/O
// priority until it ends). A second begin fails and prints.
void begin_background_mode();
void end_background_mode();

// Pins the calling thread to the listed processors (see detail::set_affinity).
void set_current_thread_affinity(const std::vector<std::int32_t>& processors);

// The standard library's hardware concurrency, capped at 64 (the width of an
// affinity mask).
std::int32_t usable_hardware_concurrency();

// The calling thread.
thread_handle current_thread_handle();

// Commits 256 KiB of the calling thread's stack before time-critical work.
// The thread's stack must be larger than that.
void prefault_stack();

namespace detail {

// Bit n for each listed processor n with 0 <= n < usable; others are skipped.
std::uint64_t affinity_mask(const std::vector<std::int32_t>& processors, std::int32_t usable);

// Sets the affinity mask made from `processors` (with
// usable_hardware_concurrency). An empty mask is passed on as it is, so the
// call fails and the failure line is printed.
void set_affinity(const thread_handle& thread, const std::vector<std::int32_t>& processors);

// The description a thread name becomes (bytes sign-extended to code units).
std::u16string widen_thread_name(std::string_view name);

// The text of a description: code units from sign-extended bytes become those
// bytes again, every other character is written in UTF-8 (a lone surrogate
// as U+FFFD).
std::string narrow_thread_description(std::u16string_view description);

}  // namespace detail

}  // namespace yq
