#pragma once
// Windows error numbers that the system's code speaks at the device and OS
// boundary. Linux code of this layer reports failures with these numbers so
// callers written against the Windows contracts see what they expect.
#include <cstdint>

namespace platform {

using WinError = std::uint32_t;

namespace win_error {
inline constexpr WinError success = 0;                           // ERROR_SUCCESS
inline constexpr WinError invalid_function = 1;                  // ERROR_INVALID_FUNCTION
inline constexpr WinError file_not_found = 2;                    // ERROR_FILE_NOT_FOUND
inline constexpr WinError path_not_found = 3;                    // ERROR_PATH_NOT_FOUND
inline constexpr WinError access_denied = 5;                     // ERROR_ACCESS_DENIED
inline constexpr WinError invalid_handle = 6;                    // ERROR_INVALID_HANDLE
inline constexpr WinError not_enough_memory = 8;                 // ERROR_NOT_ENOUGH_MEMORY
inline constexpr WinError invalid_access = 12;                   // ERROR_INVALID_ACCESS
inline constexpr WinError invalid_data = 13;                     // ERROR_INVALID_DATA
inline constexpr WinError out_of_memory = 14;                    // ERROR_OUTOFMEMORY
inline constexpr WinError not_ready = 21;                        // ERROR_NOT_READY
inline constexpr WinError bad_command = 22;                      // ERROR_BAD_COMMAND
inline constexpr WinError write_fault = 29;                      // ERROR_WRITE_FAULT
inline constexpr WinError read_fault = 30;                       // ERROR_READ_FAULT
inline constexpr WinError gen_failure = 31;                      // ERROR_GEN_FAILURE
inline constexpr WinError not_supported = 50;                    // ERROR_NOT_SUPPORTED
inline constexpr WinError dev_not_exist = 55;                    // ERROR_DEV_NOT_EXIST
inline constexpr WinError invalid_parameter = 87;                // ERROR_INVALID_PARAMETER
inline constexpr WinError broken_pipe = 109;                     // ERROR_BROKEN_PIPE
inline constexpr WinError open_failed = 110;                     // ERROR_OPEN_FAILED
inline constexpr WinError buffer_overflow = 111;                 // ERROR_BUFFER_OVERFLOW
inline constexpr WinError disk_full = 112;                       // ERROR_DISK_FULL
inline constexpr WinError invalid_category = 119;                // ERROR_INVALID_CATEGORY
inline constexpr WinError call_not_implemented = 120;            // ERROR_CALL_NOT_IMPLEMENTED
inline constexpr WinError sem_timeout = 121;                     // ERROR_SEM_TIMEOUT
inline constexpr WinError insufficient_buffer = 122;             // ERROR_INSUFFICIENT_BUFFER
inline constexpr WinError bad_pathname = 161;                    // ERROR_BAD_PATHNAME
inline constexpr WinError busy = 170;                            // ERROR_BUSY
inline constexpr WinError already_exists = 183;                  // ERROR_ALREADY_EXISTS
inline constexpr WinError pipe_busy = 231;                       // ERROR_PIPE_BUSY
inline constexpr WinError no_data = 232;                         // ERROR_NO_DATA
inline constexpr WinError pipe_not_connected = 233;              // ERROR_PIPE_NOT_CONNECTED
inline constexpr WinError more_data = 234;                       // ERROR_MORE_DATA
inline constexpr WinError wait_timeout = 258;                    // WAIT_TIMEOUT
inline constexpr WinError no_more_items = 259;                   // ERROR_NO_MORE_ITEMS
inline constexpr WinError too_many_posts = 298;                  // ERROR_TOO_MANY_POSTS
inline constexpr WinError thread_mode_already_background = 400;  // ERROR_THREAD_MODE_ALREADY_BACKGROUND
inline constexpr WinError thread_mode_not_background = 401;      // ERROR_THREAD_MODE_NOT_BACKGROUND
inline constexpr WinError operation_aborted = 995;               // ERROR_OPERATION_ABORTED
inline constexpr WinError io_incomplete = 996;                   // ERROR_IO_INCOMPLETE
inline constexpr WinError io_pending = 997;                      // ERROR_IO_PENDING
inline constexpr WinError key_deleted = 1018;                    // ERROR_KEY_DELETED
inline constexpr WinError service_does_not_exist = 1060;         // ERROR_SERVICE_DOES_NOT_EXIST
inline constexpr WinError device_not_connected = 1167;           // ERROR_DEVICE_NOT_CONNECTED
inline constexpr WinError not_found = 1168;                      // ERROR_NOT_FOUND
inline constexpr WinError bad_device = 1200;                     // ERROR_BAD_DEVICE
inline constexpr WinError cancelled = 1223;                      // ERROR_CANCELLED
inline constexpr WinError invalid_window_handle = 1400;          // ERROR_INVALID_WINDOW_HANDLE
inline constexpr WinError cannot_find_wnd_class = 1407;          // ERROR_CANNOT_FIND_WND_CLASS
inline constexpr WinError class_already_exists = 1410;           // ERROR_CLASS_ALREADY_EXISTS
inline constexpr WinError class_does_not_exist = 1411;           // ERROR_CLASS_DOES_NOT_EXIST
inline constexpr WinError class_has_windows = 1412;              // ERROR_CLASS_HAS_WINDOWS
inline constexpr WinError timeout = 1460;                        // ERROR_TIMEOUT
inline constexpr WinError device_removed = 1617;                 // ERROR_DEVICE_REMOVED
inline constexpr WinError datatype_mismatch = 1629;              // ERROR_DATATYPE_MISMATCH
inline constexpr WinError invalid_user_buffer = 1784;            // ERROR_INVALID_USER_BUFFER

// Codes of the maker's USB driver, reported through the same channel as the
// Windows numbers above.
inline constexpr WinError driver_invalid_ioctl = 0xE0000035;   // the driver does not know the request
inline constexpr WinError driver_device_removed = 0xE0000050;  // the device behind the handle is gone
}  // namespace win_error

}  // namespace platform
