#pragma once
// Whether the window can be shown at all, asked before the GUI application is
// made: without a display the toolkit ends the process with an abort and
// advice to reinstall. The platforms the toolkit would try are worked out as
// it does (the -platform argument, else QT_QPA_PLATFORM, else X11 with
// Wayland first in a Wayland session); the program cannot start when each of
// them needs a display server that is not there: X11 (xcb) without an X
// display that accepts a connection (DISPLAY or -display), Wayland without
// WAYLAND_DISPLAY. Any other platform (offscreen, vnc, eglfs, ...) is left to
// the toolkit.
#include <functional>
#include <optional>
#include <string>

namespace YQ::GraphicalSession {

// Exit code of a program started without a graphical session.
inline constexpr int kExitNoGraphicalSession = 4;

// The environment's variable `name`, null when unset.
using Environment = std::function<const char*(const char* name)>;

// Why no platform the toolkit would try can show a window (each one's
// reason, joined by ", and "); none when one can, or may.
std::optional<std::string> whyUnavailable(int argc, const char* const* argv, const Environment& environment);
// The same for this process's environment.
std::optional<std::string> whyUnavailable(int argc, const char* const* argv);

}  // namespace YQ::GraphicalSession
