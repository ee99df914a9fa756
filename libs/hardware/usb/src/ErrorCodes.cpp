#include "yq/ember2/ErrorCodes.hpp"

#include <iterator>

#include "platform/win_error_category.hpp"

namespace YQ::Ember2 {

namespace {

struct Name {
  ErrorCode code;
  const char* text;
};

namespace ec = ErrorCodes;

// Sorted by number.
constexpr Name kNames[] = {
    {ec::Success, "success"},
    {ec::InvalidFunction, "invalid function"},
    {ec::AccessDenied, "access denied"},
    {ec::InvalidHandle, "invalid handle"},
    {ec::InvalidAccess, "invalid access"},
    {ec::InvalidData, "invalid data"},
    {ec::OutOfMemory, "out of memory"},
    {ec::DeviceNotReady, "device not ready"},
    {ec::WriteFault, "write fault"},
    {ec::ReadFault, "read fault"},
    {ec::GenericFailure, "generic failure"},
    {ec::NotSupported, "not supported"},
    {ec::DeviceDoesNotExist, "device does not exist"},
    {ec::InvalidParameter, "invalid parameter"},
    {ec::BrokenPipe, "broken pipe"},
    {ec::CannotOpenDevice, "cannot open device"},
    {ec::BufferOverflow, "buffer overflow"},
    {ec::UnsupportedCommand, "unsupported command"},
    {ec::NotImplemented, "not implemented"},
    {ec::InsufficientBuffer, "insufficient buffer"},
    {ec::IOAborted, "I/O aborted"},
    {ec::IOIncomplete, "I/O incomplete"},
    {ec::IOPending, "I/O pending"},
    {ec::OperationCancelled, "operation cancelled"},
    {ec::InvalidUserBuffer, "invalid user buffer"},
    {ec::DeviceNotConnected, "device not connected"},
    {ec::InvalidDriverIOCtl, "invalid driver IOCtl"},
    {ec::DeviceRemoved, "device removed"},
};

constexpr bool sortedByCode() {
  for (std::size_t i = 1; i < std::size(kNames); ++i)
    if (kNames[i - 1].code >= kNames[i].code) return false;
  return true;
}
static_assert(sortedByCode(), "the name table must stay sorted by number");

}  // namespace

const char* errorCodeName(std::uint32_t code) {
  std::size_t lo = 0, hi = std::size(kNames);
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (kNames[mid].code < code)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo < std::size(kNames) && kNames[lo].code == code ? kNames[lo].text : "unknown";
}

std::error_code makeErrorCode(std::uint32_t win32Error) {
  namespace we = ::platform::win_error;
  switch (win32Error) {
    case we::invalid_handle:
    case we::invalid_parameter:
      return std::make_error_code(std::errc::invalid_argument);
    case we::not_enough_memory:
      return std::make_error_code(std::errc::not_enough_memory);
    case we::sem_timeout:
      return std::make_error_code(std::errc::timed_out);
    case we::no_more_items:
    case we::bad_device:
      return std::make_error_code(std::errc::no_such_device);
    default:
      return ::platform::make_win_error_code(win32Error);
  }
}

std::string errorMessage(std::uint32_t win32Error) { return makeErrorCode(win32Error).message(); }

}  // namespace YQ::Ember2
