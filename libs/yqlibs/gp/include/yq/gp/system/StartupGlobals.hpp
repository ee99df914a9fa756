#pragma once
// The library's process-wide objects that exist before `main` and are
// destroyed after it returns.
//
// Each module declares its own start-up objects in its own header; they are
// all defined in one translation unit (src/system/StartupGlobals.cpp), in
// their start-up order, so that they are created in that order and torn down
// in the reverse. So far: the core module's logging category symbol "gp"
// (here), the resource trackers' category symbol (memory/ResourceTracker.hpp),
// the debug-trace tag set (diagnostics/DebugTrace.hpp), the message-box
// handler (diagnostics/MessageBox.hpp), the string cropper's path display
// cache (text/StringCropper.hpp), the volume manager's lists, its
// notification listener and the file-system name map
// (notification/VolumeManager.hpp), the shared pool, which the start-up also
// acquires so that it is ready before `main` (memory/RegularAllocator.hpp),
// the elevated registry access's thread table (system/ElevatedRegistry.hpp),
// the registry module's mutex and back end (system/Registry.hpp),
// the registry module's switches (system/Switches.hpp),
// the file-system module's company folder and folder names
// (files/FileSystemHelpers.hpp), and last the logging front-end's category
// list in the resource registry
// (storage/ResourceRegistry.hpp). Nothing here reads a file, the registry or
// the environment.
#include "yq/symbol.hpp"

namespace YQ::GP {

// The company name: "Korvane" followed by NULs, always NUL-terminated. Names
// the device-notification window and captions the library's message boxes.
// Fixed at load time (no start-up code).
extern char companyName[256];

// Copies at most 256 bytes of `name` into `companyName` (a shorter name is
// padded with NULs), then sets the last byte to NUL, so at most 255
// characters are kept. A null pointer leaves the name as it is. Returns the
// buffer.
char* setCompanyName(const char* name) noexcept;

namespace DETAIL {

// Logging category of the library ("gp"), interned without copying its text.
extern const yq::symbol gpLogCategory;

}  // namespace DETAIL
}  // namespace YQ::GP
