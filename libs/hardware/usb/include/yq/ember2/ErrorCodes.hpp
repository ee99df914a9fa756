#pragma once
// Error numbers of the hardware layer's device operations: Windows error
// numbers from the platform and the driver, plus the codes of the maker's USB
// driver and the layer's own "device not connected".
#include <cstdint>
#include <string>
#include <system_error>

#include "platform/win_error.hpp"

namespace YQ::Ember2 {

using ErrorCode = std::uint32_t;

namespace ErrorCodes {
namespace we = ::platform::win_error;
inline constexpr ErrorCode Success = we::success;
inline constexpr ErrorCode InvalidFunction = we::invalid_function;
inline constexpr ErrorCode AccessDenied = we::access_denied;
inline constexpr ErrorCode InvalidHandle = we::invalid_handle;
inline constexpr ErrorCode InvalidAccess = we::invalid_access;
inline constexpr ErrorCode InvalidData = we::invalid_data;
inline constexpr ErrorCode OutOfMemory = we::out_of_memory;
inline constexpr ErrorCode DeviceNotReady = we::not_ready;
inline constexpr ErrorCode WriteFault = we::write_fault;
inline constexpr ErrorCode ReadFault = we::read_fault;
inline constexpr ErrorCode GenericFailure = we::gen_failure;
inline constexpr ErrorCode NotSupported = we::not_supported;
inline constexpr ErrorCode DeviceDoesNotExist = we::dev_not_exist;
inline constexpr ErrorCode InvalidParameter = we::invalid_parameter;
inline constexpr ErrorCode BrokenPipe = we::broken_pipe;
inline constexpr ErrorCode CannotOpenDevice = we::open_failed;
inline constexpr ErrorCode BufferOverflow = we::buffer_overflow;
inline constexpr ErrorCode UnsupportedCommand = we::invalid_category;
inline constexpr ErrorCode NotImplemented = we::call_not_implemented;
inline constexpr ErrorCode InsufficientBuffer = we::insufficient_buffer;
inline constexpr ErrorCode IOAborted = we::operation_aborted;
inline constexpr ErrorCode IOIncomplete = we::io_incomplete;
inline constexpr ErrorCode IOPending = we::io_pending;
inline constexpr ErrorCode OperationCancelled = we::cancelled;
inline constexpr ErrorCode InvalidUserBuffer = we::invalid_user_buffer;
// The layer's own code: no device open.
inline constexpr ErrorCode DeviceNotConnected = 0x0BADBABE;
inline constexpr ErrorCode InvalidDriverIOCtl = we::driver_invalid_ioctl;  // 0xE0000035
inline constexpr ErrorCode DeviceRemoved = we::driver_device_removed;      // 0xE0000050
}  // namespace ErrorCodes

// The name of an error number ("access denied", ...); "unknown" for numbers
// without one. Never null.
const char* errorCodeName(std::uint32_t code);

// A Windows error number as std::error_code: the numbers with a portable
// meaning in the generic category (6 and 87 invalid_argument, 8
// not_enough_memory, 121 timed_out, 259 and 1200 no_such_device), the layer's
// own DeviceNotConnected in the layer's category (hardwareCategory()), all
// others in the Windows error category (platform::win_category()).
std::error_code makeErrorCode(std::uint32_t win32Error);

// The category of the layer's own codes ("ember2"); DeviceNotConnected is
// equivalent to std::errc::no_such_device.
const std::error_category& hardwareCategory() noexcept;

// The message of makeErrorCode(win32Error).
std::string errorMessage(std::uint32_t win32Error);

}  // namespace YQ::Ember2
