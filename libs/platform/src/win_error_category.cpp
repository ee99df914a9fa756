/*
 * Plugs Windows error numbers into the standard error_code machinery. One constant table, ordered
 * by number, links a code to a short text and, where there is one, a portable std::errc value. A
 * binary search over that table serves the category's message, its mapping to portable conditions
 * and the plain name lookup. The table is constant and the category holds no data, so lookups need
 * no locking.
 */
#include "platform/win_error_category.hpp"

#include <cstdio>

namespace platform {

namespace {

struct NamedError {
  WinError code;
  // Must be a string literal or other static text, because win_error_name hands this pointer to
  // callers.
  const char* name;
  std::errc condition;  // std::errc{} when the number has no portable meaning
};

// Value 0 marks a missing portable meaning and is tested for before a condition is built from it.
constexpr std::errc none{};

// Sorted by number.
constexpr NamedError kErrors[] = {
    {win_error::success, "success", none},
    {win_error::invalid_function, "invalid function", std::errc::function_not_supported},
    {win_error::file_not_found, "file not found", std::errc::no_such_file_or_directory},
    {win_error::path_not_found, "path not found", std::errc::no_such_file_or_directory},
    {win_error::access_denied, "access denied", std::errc::permission_denied},
    {win_error::invalid_handle, "invalid handle", std::errc::invalid_argument},
    {win_error::not_enough_memory, "not enough memory", std::errc::not_enough_memory},
    {win_error::invalid_access, "invalid access", std::errc::permission_denied},
    {win_error::invalid_data, "invalid data", std::errc::invalid_argument},
    {win_error::out_of_memory, "out of memory", std::errc::not_enough_memory},
    {win_error::not_ready, "device not ready", std::errc::resource_unavailable_try_again},
    {win_error::bad_command, "bad command", std::errc::invalid_argument},
    {win_error::write_fault, "write fault", std::errc::io_error},
    {win_error::read_fault, "read fault", std::errc::io_error},
    {win_error::gen_failure, "generic failure", std::errc::io_error},
    {win_error::not_supported, "not supported", std::errc::not_supported},
    {win_error::dev_not_exist, "device does not exist", std::errc::no_such_device},
    {win_error::invalid_parameter, "invalid parameter", std::errc::invalid_argument},
    {win_error::broken_pipe, "broken pipe", std::errc::broken_pipe},
    {win_error::open_failed, "cannot open device", std::errc::io_error},
    {win_error::buffer_overflow, "buffer overflow", std::errc::filename_too_long},
    {win_error::disk_full, "disk full", std::errc::no_space_on_device},
    {win_error::invalid_category, "unsupported command", std::errc::inappropriate_io_control_operation},
    {win_error::call_not_implemented, "not implemented", std::errc::function_not_supported},
    {win_error::sem_timeout, "semaphore timeout", std::errc::timed_out},
    {win_error::insufficient_buffer, "insufficient buffer", std::errc::no_buffer_space},
    {win_error::bad_pathname, "bad path name", std::errc::invalid_argument},
    {win_error::already_exists, "already exists", std::errc::file_exists},
    {win_error::more_data, "more data", std::errc::message_size},
    {win_error::wait_timeout, "wait timeout", std::errc::timed_out},
    {win_error::no_more_items, "no more items", none},
    {win_error::too_many_posts, "too many posts to a semaphore", std::errc::value_too_large},
    {win_error::operation_aborted, "I/O aborted", std::errc::operation_canceled},
    {win_error::io_incomplete, "I/O incomplete", std::errc::resource_unavailable_try_again},
    {win_error::io_pending, "I/O pending", std::errc::operation_in_progress},
    {win_error::key_deleted, "key deleted", std::errc::no_such_file_or_directory},
    {win_error::device_not_connected, "device not connected", std::errc::no_such_device},
    {win_error::not_found, "not found", std::errc::no_such_file_or_directory},
    {win_error::bad_device, "bad device", std::errc::no_such_device},
    {win_error::cancelled, "operation cancelled", std::errc::operation_canceled},
    {win_error::timeout, "timeout", std::errc::timed_out},
    {win_error::device_removed, "device removed", std::errc::no_such_device},
    {win_error::invalid_user_buffer, "invalid user buffer", std::errc::bad_address},
    {win_error::driver_invalid_ioctl, "invalid driver IOCtl", std::errc::inappropriate_io_control_operation},
    {win_error::driver_device_removed, "device removed", std::errc::no_such_device},
};

// Compares neighbours with >=, so a duplicate number fails as well as a misplaced one.
constexpr bool sorted_by_code() {
  for (std::size_t i = 1; i < std::size(kErrors); ++i)
    if (kErrors[i - 1].code >= kErrors[i].code) return false;
  return true;
}
// The binary search in find relies on this order; a new entry in the wrong place stops the build
// instead of making lookups miss.
static_assert(sorted_by_code(), "the error table must stay sorted by number");

// Narrows [lo, hi) to the first entry whose code is not below e. That entry may hold a larger
// number, or lo may be one past the end when e exceeds the whole table, so both are checked before
// the match is returned. Null means the code is not listed.
const NamedError* find(WinError e) noexcept {
  std::size_t lo = 0, hi = std::size(kErrors);
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (kErrors[mid].code < e)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < std::size(kErrors) && kErrors[lo].code == e ? &kErrors[lo] : nullptr;
}

class WinCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "win32"; }

  std::string message(int ev) const override {
    // Undoes the cast to int in make_win_error_code, so a code with its top bit set is looked up
    // by its original number.
    const auto code = static_cast<WinError>(ev);
    if (const NamedError* n = find(code)) return n->name;
    char text[40];
    // Large codes read better in hex: 65535 prints in decimal, while 65536 prints as 0x00010000.
    if (code > 0xFFFF)
      std::snprintf(text, sizeof text, "unknown error 0x%08X", static_cast<unsigned>(code));
    else
      std::snprintf(text, sizeof text, "unknown error %u", static_cast<unsigned>(code));
    return text;
  }

  // Lets callers compare with portable values: both device_not_connected and device_removed equal
  // std::errc::no_such_device.
  std::error_condition default_error_condition(int ev) const noexcept override {
    // Success must become the default condition, which is value 0 in the generic category; the
    // fallback below would give 0 in this category, which does not compare equal to it.
    if (ev == 0) return {};
    // Without the test against none, no_more_items would turn into generic value 0 and look like
    // success.
    if (const NamedError* n = find(static_cast<WinError>(ev)); n && n->condition != none)
      return std::make_error_condition(n->condition);
    // Codes with no portable meaning stay in this category and match only the same number here.
    return {ev, *this};
  }
};

}  // namespace

// Error categories compare by address, so every error_code must refer to this one object. The
// local static is built on first use, and that initialization is thread-safe.
const std::error_category& win_category() noexcept {
  static const WinCategory category;
  return category;
}

std::error_code make_win_error_code(WinError e) noexcept { return {static_cast<int>(e), win_category()}; }

// Unlike message, gives null for an unlisted code instead of a made-up text. The result points to
// static text and must not be freed.
const char* win_error_name(WinError e) noexcept {
  const NamedError* n = find(e);
  return n ? n->name : nullptr;
}

}  // namespace platform
