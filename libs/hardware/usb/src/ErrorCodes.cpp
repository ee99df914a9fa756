/*
 * Turns raw Windows and driver error numbers into short names, messages and std::error_code
 * values. makeErrorCode picks a category for the number, and errorMessage takes its text from that
 * result. One number, DeviceNotConnected, belongs to a category defined here; the rest go to the
 * generic category or the platform's Windows one. errorCodeName works apart from this, from a
 * sorted list of numbers.
 */
#include "yq/ember2/ErrorCodes.hpp"

#include <algorithm>
#include <iterator>

#include "platform/win_error_category.hpp"

namespace YQ::Ember2 {

namespace {

namespace ec = ErrorCodes;

// Shared by errorCodeName and HardwareCategory::message, so both give the same text for this
// number.
constexpr const char* kDeviceNotConnectedName = "device not connected";

// The numbers the layer names, sorted. The Windows and driver numbers among
// them take their names from the platform's error table.
constexpr ErrorCode kNamed[] = {
    ec::Success,
    ec::InvalidFunction,
    ec::AccessDenied,
    ec::InvalidHandle,
    ec::InvalidAccess,
    ec::InvalidData,
    ec::OutOfMemory,
    ec::DeviceNotReady,
    ec::WriteFault,
    ec::ReadFault,
    ec::GenericFailure,
    ec::NotSupported,
    ec::DeviceDoesNotExist,
    ec::InvalidParameter,
    ec::BrokenPipe,
    ec::CannotOpenDevice,
    ec::BufferOverflow,
    ec::UnsupportedCommand,
    ec::NotImplemented,
    ec::InsufficientBuffer,
    ec::IOAborted,
    ec::IOIncomplete,
    ec::IOPending,
    ec::OperationCancelled,
    ec::InvalidUserBuffer,
    ec::DeviceNotConnected,
    ec::InvalidDriverIOCtl,
    ec::DeviceRemoved,
};

// Strict order is required: two equal neighbours fail as well, so a duplicate entry stops the
// build.
constexpr bool sortedByCode() {
  for (std::size_t i = 1; i < std::size(kNamed); ++i)
    if (kNamed[i - 1] >= kNamed[i]) return false;
  return true;
}
// errorCodeName searches kNamed by bisection, which could miss entries in an unsorted list.
static_assert(sortedByCode(), "the named numbers must stay sorted");

class HardwareCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "ember2"; }
  std::string message(int ev) const override {
    return static_cast<ErrorCode>(ev) == ec::DeviceNotConnected ? kDeviceNotConnectedName
                                                                : platform::win_category().message(ev);
  }
  // Lets callers compare a DeviceNotConnected code with std::errc::no_such_device and get a match,
  // although the code keeps its own number and category.
  std::error_condition default_error_condition(int ev) const noexcept override {
    if (static_cast<ErrorCode>(ev) == ec::DeviceNotConnected)
      return std::make_error_condition(std::errc::no_such_device);
    return {ev, *this};
  }
};

}  // namespace

// The result is never null. A number outside kNamed gives "unknown" even if the platform's table
// has a name for it.
const char* errorCodeName(std::uint32_t code) {
  if (code == ec::DeviceNotConnected) return kDeviceNotConnectedName;
  if (!std::binary_search(std::begin(kNamed), std::end(kNamed), code)) return "unknown";
  const char* name = ::platform::win_error_name(code);
  return name ? name : "unknown";
}

const std::error_category& hardwareCategory() noexcept {
  // Error categories compare by address, so there must be a single instance; two objects would
  // make equal codes differ.
  static const HardwareCategory category;
  return category;
}

// Several numbers can fold into one portable code, and the original number is then lost:
// invalid_handle and invalid_parameter both become invalid_argument and so share one message.
// Numbers without a case keep their value in the Windows category.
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
    case ErrorCodes::DeviceNotConnected:
      return {static_cast<int>(win32Error), hardwareCategory()};
    default:
      return ::platform::make_win_error_code(win32Error);
  }
}

std::string errorMessage(std::uint32_t win32Error) { return makeErrorCode(win32Error).message(); }

}  // namespace YQ::Ember2
