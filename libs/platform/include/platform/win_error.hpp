#pragma once
// Windows error numbers that the system's code speaks at the device and OS
// boundary. Linux code of this layer reports failures with these numbers so
// callers written against the Windows contracts see what they expect.
#include <cstdint>

namespace platform {

using WinError = std::uint32_t;

namespace win_error {
inline constexpr WinError success = 0;                // ERROR_SUCCESS
inline constexpr WinError invalid_function = 1;       // ERROR_INVALID_FUNCTION
inline constexpr WinError file_not_found = 2;         // ERROR_FILE_NOT_FOUND
inline constexpr WinError path_not_found = 3;         // ERROR_PATH_NOT_FOUND
inline constexpr WinError access_denied = 5;          // ERROR_ACCESS_DENIED
inline constexpr WinError invalid_handle = 6;         // ERROR_INVALID_HANDLE
inline constexpr WinError not_enough_memory = 8;      // ERROR_NOT_ENOUGH_MEMORY
inline constexpr WinError bad_command = 22;           // ERROR_BAD_COMMAND
inline constexpr WinError gen_failure = 31;           // ERROR_GEN_FAILURE
inline constexpr WinError not_supported = 50;         // ERROR_NOT_SUPPORTED
inline constexpr WinError invalid_parameter = 87;     // ERROR_INVALID_PARAMETER
inline constexpr WinError broken_pipe = 109;          // ERROR_BROKEN_PIPE
inline constexpr WinError insufficient_buffer = 122;  // ERROR_INSUFFICIENT_BUFFER
inline constexpr WinError sem_timeout = 121;          // ERROR_SEM_TIMEOUT
inline constexpr WinError bad_pathname = 161;         // ERROR_BAD_PATHNAME
inline constexpr WinError already_exists = 183;       // ERROR_ALREADY_EXISTS
inline constexpr WinError more_data = 234;            // ERROR_MORE_DATA
inline constexpr WinError wait_timeout = 258;         // WAIT_TIMEOUT
inline constexpr WinError no_more_items = 259;        // ERROR_NO_MORE_ITEMS
inline constexpr WinError operation_aborted = 995;    // ERROR_OPERATION_ABORTED
inline constexpr WinError io_incomplete = 996;        // ERROR_IO_INCOMPLETE
inline constexpr WinError io_pending = 997;           // ERROR_IO_PENDING
inline constexpr WinError not_found = 1168;           // ERROR_NOT_FOUND
inline constexpr WinError device_not_connected = 1167;  // ERROR_DEVICE_NOT_CONNECTED
inline constexpr WinError cancelled = 1223;           // ERROR_CANCELLED
inline constexpr WinError timeout = 1460;             // ERROR_TIMEOUT
inline constexpr WinError device_removed = 1617;      // ERROR_DEVICE_REMOVED
}  // namespace win_error

}  // namespace platform
