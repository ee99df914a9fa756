#include "GraphicalSession.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace YQ::GraphicalSession {
namespace {

bool set(const char* value) { return value != nullptr && *value != '\0'; }

// The argument's value after `-name` or `--name`; null when not given.
const char* argumentValue(int argc, const char* const* argv, const char* name) {
  const char* value = nullptr;
  for (int i = 1; i + 1 < argc; ++i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--", 2) == 0) ++arg;
    if (arg[0] == '-' && std::strcmp(arg + 1, name) == 0) value = argv[++i];
  }
  return value;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string lower(const char* text) {
  std::string s = set(text) ? text : "";
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The platforms the toolkit tries, in its order, as "a;b:options".
std::string platformList(int argc, const char* const* argv, const Environment& environment) {
  if (const char* given = argumentValue(argc, argv, "platform")) return given;
  if (const char* given = environment("QT_QPA_PLATFORM"); set(given)) return given;
  // The session's type chooses between X11 and Wayland; X11 stays the
  // fallback. On GNOME the toolkit keeps X11.
  const std::string session = lower(environment("XDG_SESSION_TYPE"));
  const bool gnome = contains(lower(environment("XDG_CURRENT_DESKTOP")), "gnome") ||
                     contains(lower(environment("XDG_SESSION_DESKTOP")), "gnome");
  if (session == "wayland" && !gnome) return "wayland;xcb";
  return "xcb";
}

// Why `display` (an X display name) cannot be used; none when a connection
// to it is accepted.
std::optional<std::string> whyNotX(const char* display) {
  if (!set(display)) return std::string("no X display is set (DISPLAY)");
  xcb_connection_t* connection = xcb_connect(display, nullptr);
  const int error = xcb_connection_has_error(connection);
  xcb_disconnect(connection);
  if (error == 0) return std::nullopt;
  if (error == XCB_CONN_CLOSED_PARSE_ERR) return "the X display name " + std::string(display) + " is not valid";
  return "the X display " + std::string(display) + " cannot be reached";
}

}  // namespace

std::optional<std::string> whyUnavailable(int argc, const char* const* argv, const Environment& environment) {
  const std::string list = platformList(argc, argv, environment);
  std::vector<std::string> reasons;
  for (std::size_t from = 0; from <= list.size();) {
    std::size_t to = list.find(';', from);
    if (to == std::string::npos) to = list.size();
    const std::string entry = list.substr(from, to - from);
    from = to + 1;
    const std::string name = entry.substr(0, entry.find(':'));
    std::optional<std::string> why;
    if (name.empty()) {
      continue;
    } else if (name == "xcb") {
      const char* display = argumentValue(argc, argv, "display");
      why = whyNotX(display != nullptr ? display : environment("DISPLAY"));
    } else if (name.compare(0, 7, "wayland") == 0) {
      if (!set(environment("WAYLAND_DISPLAY"))) why = std::string("no Wayland display is set (WAYLAND_DISPLAY)");
    }
    if (!why) return std::nullopt;
    reasons.push_back(*why);
  }
  if (reasons.empty()) return std::nullopt;
  std::string text;
  for (const std::string& reason : reasons) text += (text.empty() ? "" : ", and ") + reason;
  return text;
}

std::optional<std::string> whyUnavailable(int argc, const char* const* argv) {
  return whyUnavailable(argc, argv, [](const char* name) { return static_cast<const char*>(std::getenv(name)); });
}

}  // namespace YQ::GraphicalSession
