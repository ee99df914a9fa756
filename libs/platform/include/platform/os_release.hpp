#pragma once
// The running kernel's identity, where Windows code reads the operating
// system's version.
#include <string>

namespace platform {

// The kernel release as uname reports it ("6.1.0-18-amd64"); empty when
// uname fails.
std::string kernel_release();

}  // namespace platform
