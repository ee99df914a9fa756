#pragma once

namespace platform {

// A module handle, as HMODULE: a library loaded at run time, or the process's
// own module. Null names no module (or, where a call says so, the executable).
using ModuleHandle = void*;

}  // namespace platform
