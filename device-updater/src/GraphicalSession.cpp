#include "GraphicalSession.hpp"

#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QPluginLoader>
#include <QString>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

namespace YQ::GraphicalSession {
namespace {

constexpr char kNoX[] = "no X display is set (DISPLAY)";
constexpr char kNoWayland[] = "no Wayland display is set (WAYLAND_DISPLAY)";
// The interface every platform plugin's metadata names.
constexpr char kPlatformInterface[] = "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3";
// At most this much of what an X server says when it refuses a client is
// kept (the X protocol gives a refusal's reason 255 bytes).
constexpr std::size_t kRefusalBytes = 256;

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

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The parts of `text` apart at `separator`, empty ones skipped.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  for (std::size_t from = 0; from <= text.size();) {
    std::size_t to = text.find(separator, from);
    if (to == std::string::npos) to = text.size();
    if (to > from) parts.push_back(text.substr(from, to - from));
    from = to + 1;
  }
  return parts;
}

// The platforms the toolkit tries, in its order, as "a;b:options": the last
// -platform argument, else QT_QPA_PLATFORM when it is not empty, else its
// default X11, with Wayland first where WAYLAND_DISPLAY is set (even empty)
// or the session's type is exactly "wayland", whatever the desktop.
std::string platformList(int argc, const char* const* argv, const Environment& environment) {
  if (const char* given = argumentValue(argc, argv, "platform")) return given;
  if (const char* given = environment("QT_QPA_PLATFORM"); set(given)) return given;
  const char* session = environment("XDG_SESSION_TYPE");
  if (environment("WAYLAND_DISPLAY") != nullptr || (session != nullptr && std::strcmp(session, "wayland") == 0))
    return "wayland;xcb";
  return "xcb";
}

// The names of the list's platforms, as the toolkit reads them: entries
// apart at ';', a name apart from its options at ':', empty parts skipped,
// in lower case.
std::vector<std::string> platformNames(const std::string& list) {
  std::vector<std::string> names;
  for (const std::string& entry : split(list, ';')) {
    const std::vector<std::string> fields = split(entry, ':');
    if (!fields.empty()) names.push_back(lower(fields.front()));
  }
  return names;
}

// The platform plugins the toolkit would find, by the keys their metadata
// gives (for its own plugins libq<key>.so, but not always: "wayland" is
// libqwayland-generic.so). It looks in the folder a platform plugin folder
// names (QT_QPA_PLATFORM_PLUGIN_PATH or -platformpluginpath) itself, and in
// the platforms folder of each plugin folder (QT_PLUGIN_PATH's, its own, the
// program's). Only the metadata is read; no plugin is loaded.
class InstalledPlatforms {
 public:
  InstalledPlatforms(int argc, const char* const* argv, const Environment& environment)
      : argc_(argc), argv_(argv), environment_(environment) {}

  bool has(const std::string& name) {
    if (!keys_) keys_ = find();
    return keys_->count(name) != 0;
  }

 private:
  std::set<std::string> find() const {
    std::string pluginPath;
    if (const char* given = environment_("QT_QPA_PLATFORM_PLUGIN_PATH")) pluginPath = given;
    if (const char* given = argumentValue(argc_, argv_, "platformpluginpath")) pluginPath = given;
    std::vector<std::filesystem::path> roots;
    if (const char* extra = environment_("QT_PLUGIN_PATH"))
      for (const std::string& root : split(extra, ':')) roots.emplace_back(root);
    roots.emplace_back(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString());
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) roots.push_back(program.parent_path());

    std::vector<std::filesystem::path> folders;
    if (!pluginPath.empty()) folders.emplace_back(pluginPath);
    for (const auto& root : roots) folders.push_back(root / "platforms");

    std::set<std::string> keys;
    for (const auto& folder : folders) {
      std::filesystem::directory_iterator it(folder, error);
      for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        const QJsonObject metaData = QPluginLoader(QString::fromStdString(it->path().string())).metaData();
        if (metaData.value(QStringLiteral("IID")).toString() != QLatin1String(kPlatformInterface)) continue;
        for (const QJsonValue key :
             metaData.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray())
          keys.insert(key.toString().toLower().toStdString());
      }
      error.clear();
    }
    return keys;
  }

  const int argc_;
  const char* const* argv_;
  const Environment& environment_;
  std::optional<std::set<std::string>> keys_;
};

std::string pluginMissing(const std::string& name) {
  std::string why = "the Qt platform plugin " + name + " is not installed";
  if (name.compare(0, 7, "wayland") == 0) why += " (Debian package qt6-wayland)";
  return why;
}

// What an X server says when it refuses a client, made one line: control
// characters become spaces, runs of spaces one, none at the ends.
std::string oneLine(const std::string& text) {
  std::string line;
  for (const char c : text) {
    const bool space = static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ';
    if (!space)
      line += c;
    else if (!line.empty() && line.back() != ' ')
      line += ' ';
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// A connection to the X display `display`: its error (0: connected), the
// reason the server gave when it refused the client, and the connection
// itself (null unless connected; the caller closes it). The X library
// writes that reason to standard error itself; it is taken from there, so
// that the program's own line stays the only one. (Standard error is
// elsewhere while the library connects: call this before any other thread
// writes there.)
struct XConnection {
  int error = 0;
  std::string refusal;
  xcb_connection_t* connection = nullptr;
};
XConnection connectX(const char* display) {
  XConnection result;
  std::fflush(stderr);
  // Standard error is put back after: a copy of it first, then the file
  // that takes the library's words (when standard error is closed, neither).
  const int saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int words = saved >= 0 ? ::memfd_create("x-refusal", MFD_CLOEXEC) : -1;
  const bool captured = words >= 0 && ::dup2(words, STDERR_FILENO) == STDERR_FILENO;
  // Given somewhere to put the screen the name gives, the library checks
  // that the server has it.
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(display, &screen);
  result.error = xcb_connection_has_error(connection);
  if (result.error == 0)
    result.connection = connection;
  else
    xcb_disconnect(connection);
  if (captured) {
    ::dup2(saved, STDERR_FILENO);
    char buffer[kRefusalBytes];
    const ssize_t n = ::pread(words, buffer, sizeof buffer, 0);
    if (n > 0) result.refusal = oneLine(std::string(buffer, static_cast<std::size_t>(n)));
  }
  if (words >= 0) ::close(words);
  if (saved >= 0) ::close(saved);
  return result;
}

// Why `display` (an X display name) cannot be used; none when its server
// lets this program connect to the screen it names, and then `hold` holds
// the connection.
std::optional<std::string> whyNotX(const char* display, DisplayHold& hold) {
  if (!set(display)) return std::string(kNoX);
  const XConnection connection = connectX(display);
  switch (connection.error) {
    case 0:
      hold.hold(connection.connection);
      return std::nullopt;
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "the X display name " + std::string(display) + " is not valid";
    case XCB_CONN_CLOSED_INVALID_SCREEN: {
      // The library has compared the screen the name gives with the
      // server's count of screens.
      char* host = nullptr;
      int number = 0;
      int screen = 0;
      xcb_parse_display(display, &host, &number, &screen);
      std::free(host);
      return "the X display " + std::string(display) + " has no screen " + std::to_string(screen);
    }
    default:
      break;
  }
  // Only a server that accepted the connection answers with a reason.
  if (!connection.refusal.empty())
    return "the X display " + std::string(display) + " refuses the connection for want of authorization (" +
           connection.refusal + ")";
  return "the X display " + std::string(display) + " cannot be reached";
}

// Whether a local socket at `path` accepts a connection. A server too busy
// to take it at once is there all the same.
bool acceptsConnection(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() + 1 > sizeof address.sun_path) return false;
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const bool accepted = ::connect(fd, reinterpret_cast<const sockaddr*>(&address),
                                  static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1)) == 0 ||
                        errno == EAGAIN || errno == EINPROGRESS;
  ::close(fd);
  return accepted;
}

// Why no Wayland compositor can be reached as the Wayland library reaches
// one: a connection already open (WAYLAND_SOCKET, a descriptor), else the
// socket WAYLAND_DISPLAY names (wayland-0 when unset), an absolute path or one
// in XDG_RUNTIME_DIR (itself absolute).
std::optional<std::string> whyNotWayland(const Environment& environment) {
  if (const char* socket = environment("WAYLAND_SOCKET")) {
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(socket, &end, 10);
    if (errno == 0 && end != socket && *end == '\0' && fd >= 0 && fd <= 0x7fffffff &&
        ::fcntl(static_cast<int>(fd), F_GETFD) != -1)
      return std::nullopt;
    return "the Wayland connection WAYLAND_SOCKET=" + std::string(socket) + " is not open";
  }
  const char* given = environment("WAYLAND_DISPLAY");
  if (given != nullptr && *given == '\0') return std::string(kNoWayland);
  const std::string name = given != nullptr ? given : "wayland-0";
  std::string path = name;
  if (name[0] != '/') {
    const char* runtime = environment("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') {
      if (given == nullptr) return std::string(kNoWayland);
      return "the Wayland display " + name + " cannot be found: XDG_RUNTIME_DIR is not set";
    }
    path = std::string(runtime) + "/" + name;
  }
  if (acceptsConnection(path)) return std::nullopt;
  if (given == nullptr) return std::string(kNoWayland);
  return "the Wayland display " + path + " cannot be reached";
}

}  // namespace

std::vector<std::string> platformsTried(int argc, const char* const* argv, const Environment& environment) {
  return platformNames(platformList(argc, argv, environment));
}

bool pluginInstalled(const std::string& name, int argc, const char* const* argv, const Environment& environment) {
  return InstalledPlatforms(argc, argv, environment).has(name);
}

void DisplayHold::release() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
  connection_ = nullptr;
}

void DisplayHold::hold(xcb_connection_t* connection) {
  release();
  connection_ = connection;
}

std::optional<std::string> whyUnavailable(int argc, const char* const* argv, const Environment& environment,
                                          DisplayHold& hold) {
  InstalledPlatforms installed(argc, argv, environment);
  std::vector<std::string> reasons;
  for (const std::string& name : platformsTried(argc, argv, environment)) {
    std::optional<std::string> why;
    if (name == "xcb") {
      const char* display = argumentValue(argc, argv, "display");
      why = whyNotX(set(display) ? display : environment("DISPLAY"), hold);
    } else if (name.compare(0, 7, "wayland") == 0) {
      why = whyNotWayland(environment);
    }
    // With its display server there, the platform still needs its plugin.
    if (!why && !installed.has(name)) why = pluginMissing(name);
    if (!why) return std::nullopt;
    // The toolkit will not use the display of a platform it cannot start.
    hold.release();
    if (std::find(reasons.begin(), reasons.end(), *why) == reasons.end()) reasons.push_back(*why);
  }
  if (reasons.empty()) return std::string("no Qt platform is named (QT_QPA_PLATFORM or -platform)");
  std::string text;
  for (const std::string& reason : reasons) text += (text.empty() ? "" : ", and ") + reason;
  return text;
}

std::optional<std::string> whyUnavailable(int argc, const char* const* argv, const Environment& environment) {
  DisplayHold none;
  return whyUnavailable(argc, argv, environment, none);
}

std::optional<std::string> whyUnavailable(int argc, const char* const* argv, DisplayHold& hold) {
  return whyUnavailable(
      argc, argv, [](const char* name) { return static_cast<const char*>(std::getenv(name)); }, hold);
}

}  // namespace YQ::GraphicalSession
