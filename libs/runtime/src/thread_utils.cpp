/*
 * Names threads and sets their priority and processor affinity through the platform layer. Names
 * travel as UTF-16 descriptions: one helper widens each byte to a unit, and another turns a
 * description back into bytes, undoing the first. A failed naming call throws std::runtime_error,
 * while a failed priority, background mode or affinity call only writes to stderr and lets the
 * caller go on.
 */
#include "yq/thread_utils.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <stdexcept>

#include "platform/utf.hpp"

namespace yq {
namespace {

constexpr std::size_t max_name_bytes = 1023;

void report_priority_failure(const char* message, platform::WinError error) {
  std::cerr << message << error << std::endl;
}

void set_priority(const thread_handle& thread, platform::ThreadPriority priority) {
  if (platform::WinError e = platform::set_thread_priority(thread, priority); e != platform::win_error::success)
    report_priority_failure("Could not set thread priority! error: ", e);
}

using platform::utf::append_utf8;

}  // namespace

namespace detail {

// Sign extension maps bytes 0x00 to 0x7F onto themselves and 0x80 to 0xFF onto 0xFF80 to 0xFFFF,
// so 0xC3 becomes 0xFFC3. No byte is interpreted, so names that are not valid UTF-8 can be widened
// too.
std::u16string widen_thread_name(std::string_view name) {
  std::u16string wide;
  wide.reserve(name.size());
  for (char c : name) wide += static_cast<char16_t>(static_cast<std::int16_t>(static_cast<signed char>(c)));
  return wide;
}

std::string narrow_thread_description(std::u16string_view description) {
  std::string out;
  out.reserve(description.size());
  for (std::size_t i = 0; i < description.size(); ++i) {
    const char16_t u = description[i];
    // These two ranges are what widen_thread_name produces, and the low byte restores the
    // original: 0xFFC3 gives 0xC3. Other units are taken as real UTF-16 and re-encoded as UTF-8.
    if (u < 0x80 || u >= 0xFF80) {
      out += static_cast<char>(u & 0xFF);
    } else {
      char32_t c;
      append_utf8(out, platform::utf::decode_utf16(description, i, c) ? c : U'\uFFFD');
      --i;  // the loop steps past the last unit read
    }
  }
  return out;
}

std::uint64_t affinity_mask(const std::vector<std::int32_t>& processors, std::int32_t usable) {
  std::uint64_t mask = 0;
  // Caps the shift below 64, since shifting a 64-bit value by 64 or more is undefined. Processors
  // {0, 2, 9} with 8 usable give the mask 5; duplicates change nothing, and a list with no usable
  // number gives 0.
  const std::int32_t limit = std::min<std::int32_t>(usable, 64);
  for (std::int32_t n : processors)
    if (n >= 0 && n < limit) mask |= std::uint64_t{1} << n;
  return mask;
}

void set_affinity(const thread_handle& thread, const std::vector<std::int32_t>& processors) {
  const std::uint64_t mask = affinity_mask(processors, usable_hardware_concurrency());
  if (platform::WinError e = platform::set_thread_affinity(thread, mask); e != platform::win_error::success) {
    std::fprintf(stderr, "set_affinity: SetThreadAffinityMask failed with %ld\n", static_cast<long>(e));
    std::fflush(stderr);
  }
}

}  // namespace detail

void set_current_thread_name(std::string name) {
  const std::u16string description = detail::widen_thread_name(name);
  if (platform::set_thread_description(platform::ThreadHandle::current(), description) != platform::win_error::success)
    throw std::runtime_error("Call to SetThreadDescription failed for unknown reason.");
}

std::string get_thread_name(const thread_handle& thread) {
  std::u16string description;
  if (platform::get_thread_description(thread, description) != platform::win_error::success)
    throw std::runtime_error("Call to GetThreadDescription failed for unknown reason.");
  std::string name = detail::narrow_thread_description(description);
  // The limit counts bytes, not characters.
  if (name.size() > max_name_bytes) name.resize(max_name_bytes);
  return name;
}

std::string get_thread_name(std::thread& thread) { return get_thread_name(platform::ThreadHandle::of(thread)); }

std::string get_current_thread_name() { return get_thread_name(platform::ThreadHandle::current()); }

void set_thread_priority_idle(const thread_handle& thread) { set_priority(thread, platform::ThreadPriority::idle); }

void set_thread_priority_lowest(const thread_handle& thread) { set_priority(thread, platform::ThreadPriority::lowest); }

void set_thread_priority_time_critical(const thread_handle& thread) {
  set_priority(thread, platform::ThreadPriority::time_critical);
}

void begin_background_mode() {
  if (platform::WinError e = platform::begin_background_mode(); e != platform::win_error::success)
    report_priority_failure("Could not start background mode! error: ", e);
}

void end_background_mode() {
  if (platform::WinError e = platform::end_background_mode(); e != platform::win_error::success)
    report_priority_failure("Could not end background mode! error: ", e);
}

void set_current_thread_affinity(const std::vector<std::int32_t>& processors) {
  detail::set_affinity(platform::ThreadHandle::current(), processors);
}

std::int32_t usable_hardware_concurrency() {
  const unsigned n = std::thread::hardware_concurrency();
  // hardware_concurrency may return 0 when the count is unknown; that 0 is passed on, and
  // affinity_mask then drops every processor number.
  return static_cast<std::int32_t>(std::min(n, 64U));
}

thread_handle current_thread_handle() { return platform::ThreadHandle::current(); }

void prefault_stack() {
  // Touch every byte so the pages are committed now, not during the
  // time-critical work that follows.
  volatile unsigned char stack_pages[0x40000];
  // volatile forces all 262144 writes to happen although nothing reads them. They touch the
  // calling thread's own stack, so this must run on the thread to be prepared, which needs more
  // than that much stack left.
  for (std::size_t i = 0; i < sizeof stack_pages; ++i) stack_pages[i] = static_cast<unsigned char>(i);
}

}  // namespace yq
