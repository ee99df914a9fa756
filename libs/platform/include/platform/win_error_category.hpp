#pragma once
// An error category for Windows error numbers. Linux's std::system_category
// speaks errno, so code that carries Windows numbers in std::error_code values
// uses this category instead. Its messages are short lower-case names
// ("access denied", "I/O pending", ...); numbers without a name read
// "unknown error" followed by the number.
#include <string>
#include <system_error>

#include "platform/win_error.hpp"

namespace platform {

// The process-wide category of Windows error numbers (name "win32").
// default_error_condition maps the numbers with a portable meaning onto
// std::errc conditions, so `ec == std::errc::permission_denied` holds for
// win_error::access_denied.
const std::error_category& win_category() noexcept;

// `e` in win_category().
std::error_code make_win_error_code(WinError e) noexcept;

// The name of a Windows error number, or nullptr when it has none.
const char* win_error_name(WinError e) noexcept;

}  // namespace platform
