#pragma once
// Whether the window can be shown at all, asked before the GUI application is
// made: without a display the toolkit ends the process with an abort and
// advice to reinstall. The platforms the toolkit would try are worked out as
// it does (the -platform argument, else QT_QPA_PLATFORM, else X11 with
// Wayland first where WAYLAND_DISPLAY is set or the session's type is
// wayland), and each is checked as the toolkit would use it; the program
// cannot start when none of them can:
// - X11 (xcb) needs an X display (-display, else DISPLAY) whose server lets
//   this program connect and has the screen the name gives (":0.1": screen
//   1). A server that refuses the connection does so for want of
//   authorization (XAUTHORITY), which is said with the server's own reason.
//   The connection to a server that serves is held open (DisplayHold) until
//   the toolkit has made its own: an X server started without -noreset (Xvfb
//   as xvfb-run starts it) resets as its last client leaves, and drops a
//   client that connects meanwhile, as the toolkit would then be.
// - Wayland (wayland, wayland-egl, ...) needs a compositor's socket that
//   accepts a connection, found as the Wayland library finds it
//   (WAYLAND_SOCKET, else WAYLAND_DISPLAY, default wayland-0, absolute or in
//   XDG_RUNTIME_DIR).
// - Every platform, those two once their display server is there, needs its
//   plugin installed where the toolkit looks (its plugin folder,
//   QT_PLUGIN_PATH, QT_QPA_PLATFORM_PLUGIN_PATH), found by the keys in the
//   plugins' metadata. Whether a platform with its plugin can start beyond
//   that (offscreen, vnc, eglfs, ...) is left to the toolkit.
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace YQ::GraphicalSession {

// Exit code of a program started without a graphical session.
inline constexpr int kExitNoGraphicalSession = 4;

// The environment's variable `name`, null when unset.
using Environment = std::function<const char*(const char* name)>;

// The platforms the toolkit would try, in its order, by the names it finds
// their plugins by (in lower case, without their options).
std::vector<std::string> platformsTried(int argc, const char* const* argv, const Environment& environment);
// Whether the toolkit would find the plugin of the platform `name` (in lower
// case).
bool pluginInstalled(const std::string& name, int argc, const char* const* argv, const Environment& environment);

// The connection to the X server the check found serving, held open until
// the toolkit's own connection is up, so that the server is never left
// without a client in between; closed by release() or with the object.
class DisplayHold {
 public:
  DisplayHold() = default;
  ~DisplayHold() { release(); }
  DisplayHold(const DisplayHold&) = delete;
  DisplayHold& operator=(const DisplayHold&) = delete;

  // Closes the connection it holds, if any.
  void release();
  // Holds `connection` (closing the one held before).
  void hold(xcb_connection_t* connection);

 private:
  xcb_connection_t* connection_ = nullptr;
};

// Why no platform the toolkit would try can show a window (each one's
// reason, joined by ", and "); none when one can, or may. It connects to the
// display servers, and while it connects to an X server standard error is
// elsewhere (the X library writes a refusal's reason there): call it before
// other threads write to standard error. When the platform that can show it
// is X11, `hold` keeps the connection to its server open: release it once
// the GUI application is made.
std::optional<std::string> whyUnavailable(int argc, const char* const* argv, const Environment& environment,
                                          DisplayHold& hold);
// The same, holding nothing: a server it connected to is left at once.
std::optional<std::string> whyUnavailable(int argc, const char* const* argv, const Environment& environment);
// The same for this process's environment.
std::optional<std::string> whyUnavailable(int argc, const char* const* argv, DisplayHold& hold);

}  // namespace YQ::GraphicalSession
