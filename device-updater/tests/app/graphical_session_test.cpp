// Whether the window can be shown, worked out before the GUI application is
// made: the platforms the toolkit would try, from its -platform argument,
// QT_QPA_PLATFORM or the session, and whether each one can be used as the
// toolkit would use it: X11 through real connections to X displays of the
// test's own (one screen, two screens, one that wants a cookie) and to one
// nobody serves; Wayland through sockets that accept connections as a
// compositor's does and one whose compositor has ended; plugins in the
// toolkit's own folder and in a folder of the test's own with a stand-in
// plugin.
#include "GraphicalSession.hpp"

#include <QLibraryInfo>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/testing/isolated_child.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "support/VirtualDisplay.hpp"

namespace app_test {
namespace {

using YQ::GraphicalSession::platformsTried;
using YQ::GraphicalSession::pluginInstalled;
using YQ::GraphicalSession::whyUnavailable;

constexpr char kNoX[] = "no X display is set (DISPLAY)";
constexpr char kNoWayland[] = "no Wayland display is set (WAYLAND_DISPLAY)";
constexpr char kNoWaylandPlugin[] = "the Qt platform plugin wayland is not installed (Debian package qt6-wayland)";

std::string reached(const std::string& x) { return "the X display " + x + " cannot be reached"; }
std::string noScreen(const std::string& x, int screen) {
  return "the X display " + x + " has no screen " + std::to_string(screen);
}
std::string waylandGone(const std::string& path) { return "the Wayland display " + path + " cannot be reached"; }
std::string noPlugin(const std::string& name) { return "the Qt platform plugin " + name + " is not installed"; }
std::string andThen(const std::string& first, const std::string& second) { return first + ", and " + second; }

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::map<std::string, std::string> environment;
  std::optional<std::string> why;  // none: the window can be shown
  bool cookie = false;             // XAUTHORITY names a file with the cookie
};

// Runs the cases with XAUTHORITY (read by the X library from this process's
// environment) naming a file without cookies, or the one with the cookie.
template <std::size_t N>
void check(const Case (&cases)[N], const std::string& noCookies, const std::string& cookie) {
  const ScopedXAuthority xAuthority;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xAuthority.set(c.cookie ? cookie : noCookies);
    std::vector<const char*> argv{"DTQ7Updater"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    const auto environment = [&c](const char* name) -> const char* {
      const auto it = c.environment.find(name);
      return it == c.environment.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(whyUnavailable(static_cast<int>(argv.size()), argv.data(), environment), c.why);
  }
}

class GraphicalSession : public ::testing::Test {
 protected:
  void SetUp() override {
    noCookies_ = scratch_.file("no-cookies", "").string();
    cookie_ = scratch_.file("cookie", xAuthorityWithOneCookie()).string();
  }
  platform::testing::ScratchDir scratch_;
  std::string noCookies_;
  std::string cookie_;
};

TEST_F(GraphicalSession, ThePlatformsTheToolkitTriesAreWorkedOutAsItDoes) {
  VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  const std::string served = display.name();
  const std::string unserved = unservedDisplayName();
  WaylandSocket gone((scratch_ / "wayland-gone").string());
  ASSERT_TRUE(gone.ok());
  gone.close();
  // Checked against the toolkit's own account of the platforms it tries
  // (QT_LOGGING_RULES=qt.qpa.plugin=true: "init_platform called with").
  const Case cases[] = {
      {"nothing set", {}, {}, kNoX},
      {"an X display", {}, {{"DISPLAY", served}}, std::nullopt},
      {"an empty DISPLAY", {}, {{"DISPLAY", ""}}, kNoX},
      {"offscreen", {}, {{"QT_QPA_PLATFORM", "offscreen"}}, std::nullopt},
      {"another platform", {}, {{"QT_QPA_PLATFORM", "vnc:size=800x600"}}, std::nullopt},
      {"xcb with options", {}, {{"QT_QPA_PLATFORM", "xcb:nodebug"}}, kNoX},
      {"names in any case, empty entries skipped", {}, {{"QT_QPA_PLATFORM", ";XCB:nodebug;"}}, kNoX},
      {"an empty name before the options is skipped", {}, {{"QT_QPA_PLATFORM", ":offscreen"}}, std::nullopt},
      {"one reason for a platform named twice", {}, {{"QT_QPA_PLATFORM", "xcb;xcb"}}, kNoX},
      {"no platform named", {}, {{"QT_QPA_PLATFORM", ";"}}, "no Qt platform is named (QT_QPA_PLATFORM or -platform)"},
      {"an empty QT_QPA_PLATFORM is not set", {}, {{"QT_QPA_PLATFORM", ""}}, kNoX},
      {"xcb, then offscreen", {}, {{"QT_QPA_PLATFORM", "xcb;offscreen"}}, std::nullopt},
      {"Wayland, then xcb", {}, {{"QT_QPA_PLATFORM", "wayland;xcb"}}, andThen(kNoWayland, kNoX)},
      {"Wayland, then xcb on its display", {}, {{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", served}}, std::nullopt},
      {"-platform over QT_QPA_PLATFORM", {"-platform", "xcb"}, {{"QT_QPA_PLATFORM", "offscreen"}}, kNoX},
      {"--platform", {"--platform", "offscreen"}, {{"QT_QPA_PLATFORM", "xcb"}}, std::nullopt},
      {"-platform without its value", {"-platform"}, {{"DISPLAY", served}}, std::nullopt},
      {"an empty -platform names none",
       {"-platform", ""},
       {{"DISPLAY", served}},
       "no Qt platform is named (QT_QPA_PLATFORM or -platform)"},
      {"-display over DISPLAY", {"-display", served}, {{"DISPLAY", unserved}}, std::nullopt},
      {"--display", {"--display", unserved}, {{"DISPLAY", served}}, reached(unserved)},
      {"an empty -display leaves DISPLAY", {"-display", ""}, {{"DISPLAY", served}}, std::nullopt},
      {"an X11 session", {}, {{"XDG_SESSION_TYPE", "x11"}}, kNoX},
      // Wayland first in a Wayland session, on GNOME too, and wherever
      // WAYLAND_DISPLAY is set, even empty.
      {"a Wayland session",
       {},
       {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", gone.path()}},
       andThen(waylandGone(gone.path()), kNoX)},
      {"a Wayland session without WAYLAND_DISPLAY", {}, {{"XDG_SESSION_TYPE", "wayland"}}, andThen(kNoWayland, kNoX)},
      {"GNOME on Wayland",
       {},
       {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}, {"WAYLAND_DISPLAY", gone.path()}},
       andThen(waylandGone(gone.path()), kNoX)},
      {"WAYLAND_DISPLAY in an X11 session",
       {},
       {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", gone.path()}},
       andThen(waylandGone(gone.path()), kNoX)},
      {"an empty WAYLAND_DISPLAY", {}, {{"WAYLAND_DISPLAY", ""}}, andThen(kNoWayland, kNoX)},
      {"the session's type as written", {}, {{"XDG_SESSION_TYPE", "Wayland"}}, kNoX},
      {"a Wayland session, on X", {}, {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", served}}, std::nullopt},
  };
  check(cases, noCookies_, cookie_);
}

TEST_F(GraphicalSession, AnXDisplayServesWhenItsServerLetsTheProgramInOnTheScreenItNames) {
  VirtualDisplay one;
  VirtualDisplay two({2, ""});
  VirtualDisplay guarded({1, cookie_});
  ASSERT_TRUE(one.ok() && two.ok() && guarded.ok()) << "Xvfb did not start";
  const std::string unserved = unservedDisplayName();
  const std::string xcb = "xcb";
  const Case cases[] = {
      {"served", {}, {{"QT_QPA_PLATFORM", xcb}, {"DISPLAY", one.name()}}, std::nullopt},
      {"nobody serves it", {}, {{"QT_QPA_PLATFORM", xcb}, {"DISPLAY", unserved}}, reached(unserved)},
      {"no display name",
       {},
       {{"QT_QPA_PLATFORM", xcb}, {"DISPLAY", "nonsense"}},
       "the X display name nonsense is not valid"},
      {"screen 0 of one", {}, {{"QT_QPA_PLATFORM", xcb}, {"DISPLAY", one.name() + ".0"}}, std::nullopt},
      {"screen 1 of one",
       {},
       {{"QT_QPA_PLATFORM", xcb}, {"DISPLAY", one.name() + ".1"}},
       noScreen(one.name() + ".1", 1)},
      {"screen 9 of one",
       {},
       {{"QT_QPA_PLATFORM", xcb}, {"DISPLAY", one.name() + ".9"}},
       noScreen(one.name() + ".9", 9)},
      {"screen 1 of two", {}, {{"QT_QPA_PLATFORM", xcb}, {"DISPLAY", two.name() + ".1"}}, std::nullopt},
      {"screen 2 of two",
       {},
       {{"QT_QPA_PLATFORM", xcb}, {"DISPLAY", two.name() + ".2"}},
       noScreen(two.name() + ".2", 2)},
      {"-display with a screen the server lacks",
       {"-display", one.name() + ".9"},
       {{"QT_QPA_PLATFORM", xcb}, {"DISPLAY", one.name()}},
       noScreen(one.name() + ".9", 9)},
      {"a server that wants a cookie, without it",
       {},
       {{"QT_QPA_PLATFORM", xcb}, {"DISPLAY", guarded.name()}},
       "the X display " + guarded.name() +
           " refuses the connection for want of authorization (Authorization required, but no authorization protocol "
           "specified)"},
      {"a server that wants a cookie, with it",
       {},
       {{"QT_QPA_PLATFORM", xcb}, {"DISPLAY", guarded.name()}},
       std::nullopt,
       true},
      {"a refusal, then offscreen",
       {},
       {{"QT_QPA_PLATFORM", "xcb;offscreen"}, {"DISPLAY", guarded.name()}},
       std::nullopt},
  };
  check(cases, noCookies_, cookie_);
}

// An X server that resets as its last client leaves (Xvfb as xvfb-run starts
// it) drops a client that connects meanwhile: the toolkit's, were the check
// the server's only client and gone before the toolkit connects. The check
// holds its connection until it is released, so the server is never without
// a client: a client standing in for the toolkit, connected after the check,
// is served before and after the release, and the server never resets. Once
// the check's connection is released and the toolkit's gone too, the server
// has no client left and resets.
TEST_F(GraphicalSession, TheCheckHoldsItsXConnectionUntilTheToolkitHasItsOwn) {
  VirtualDisplay display({1, "", true});
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  ASSERT_EQ(display.hasReset(), false);
  const ScopedXAuthority xAuthority;
  xAuthority.set(noCookies_);
  const char* const argv[] = {"DTQ7Updater"};
  const std::map<std::string, std::string> variables{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display.name()}};
  const auto environment = [&variables](const char* name) -> const char* {
    const auto it = variables.find(name);
    return it == variables.end() ? nullptr : it->second.c_str();
  };
  {
    YQ::GraphicalSession::DisplayHold hold;
    ASSERT_EQ(whyUnavailable(1, argv, environment, hold), std::nullopt);
    OtherClient toolkit(display.name());
    ASSERT_TRUE(toolkit.ok()) << "the server dropped the toolkit's connection";
    ASSERT_TRUE(toolkit.served()) << "the server dropped the toolkit's connection";
    hold.release();
    EXPECT_TRUE(toolkit.served());
    EXPECT_EQ(display.hasReset(), false) << "the server was left without a client and reset";
  }
  // A cap on the wait for the server's reset, not a measure of it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (display.hasReset() == false && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(display.hasReset(), true) << "the check's connection was never closed";
}

TEST_F(GraphicalSession, AWaylandDisplayServesWhenItsSocketAcceptsAConnectionAsTheWaylandLibraryFindsIt) {
  const std::string plugins = YQ_STAND_IN_PLUGINS;
  const std::string runtime = scratch_.path().string();
  WaylandSocket served(runtime + "/wayland-served");
  WaylandSocket gone(runtime + "/wayland-gone");
  const std::string defaultRuntime = scratch_.folder("runtime").string();
  WaylandSocket defaultSocket(defaultRuntime + "/wayland-0");
  // The longest path a socket address takes, without an ending zero, and
  // one byte less: the Wayland library needs room for the zero.
  const std::string longFolder = scratch_.folder(std::string(60, 'f')).string();
  const std::string longest = longFolder + "/" + std::string(107 - longFolder.size() - 1, 'w');
  const std::string tooLong = longFolder + "/" + std::string(108 - longFolder.size() - 1, 'w');
  WaylandSocket fits(longest);
  WaylandSocket doesNotFit(tooLong);
  ASSERT_TRUE(served.ok() && gone.ok() && defaultSocket.ok() && fits.ok() && doesNotFit.ok());
  gone.close();
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const std::string open = std::to_string(pair[0]);
  const int closedFd = ::dup(pair[1]);
  ::close(closedFd);
  const std::string closed = std::to_string(closedFd);

  const auto wayland = [&plugins](std::map<std::string, std::string> environment) {
    environment.emplace("QT_QPA_PLATFORM", "wayland");
    environment.emplace("QT_PLUGIN_PATH", plugins);
    return environment;
  };
  const Case cases[] = {
      {"a socket that accepts", {}, wayland({{"WAYLAND_DISPLAY", served.path()}}), std::nullopt},
      {"a socket left by a compositor that has ended",
       {},
       wayland({{"WAYLAND_DISPLAY", gone.path()}}),
       waylandGone(gone.path())},
      {"no socket",
       {},
       wayland({{"WAYLAND_DISPLAY", runtime + "/wayland-none"}}),
       waylandGone(runtime + "/wayland-none")},
      {"wayland-egl is a Wayland platform too",
       {},
       wayland({{"QT_QPA_PLATFORM", "wayland-egl"}, {"WAYLAND_DISPLAY", gone.path()}}),
       waylandGone(gone.path())},
      {"a name in XDG_RUNTIME_DIR",
       {},
       wayland({{"WAYLAND_DISPLAY", "wayland-served"}, {"XDG_RUNTIME_DIR", runtime}}),
       std::nullopt},
      {"a name in XDG_RUNTIME_DIR, ended",
       {},
       wayland({{"WAYLAND_DISPLAY", "wayland-gone"}, {"XDG_RUNTIME_DIR", runtime}}),
       waylandGone(runtime + "/wayland-gone")},
      {"a name without XDG_RUNTIME_DIR",
       {},
       wayland({{"WAYLAND_DISPLAY", "wayland-served"}}),
       "the Wayland display wayland-served cannot be found: XDG_RUNTIME_DIR is not set"},
      {"a name in a relative XDG_RUNTIME_DIR",
       {},
       wayland({{"WAYLAND_DISPLAY", "wayland-served"}, {"XDG_RUNTIME_DIR", runtime.substr(1)}}),
       "the Wayland display wayland-served cannot be found: XDG_RUNTIME_DIR is not set"},
      {"an absolute path needs no XDG_RUNTIME_DIR",
       {},
       wayland({{"WAYLAND_DISPLAY", served.path()}, {"XDG_RUNTIME_DIR", "relative"}}),
       std::nullopt},
      {"wayland-0 without WAYLAND_DISPLAY", {}, wayland({{"XDG_RUNTIME_DIR", defaultRuntime}}), std::nullopt},
      {"no wayland-0 without WAYLAND_DISPLAY", {}, wayland({{"XDG_RUNTIME_DIR", runtime}}), kNoWayland},
      {"a Wayland session on wayland-0 without WAYLAND_DISPLAY",
       {},
       {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_RUNTIME_DIR", defaultRuntime}, {"QT_PLUGIN_PATH", plugins}},
       std::nullopt},
      {"the longest socket path", {}, wayland({{"WAYLAND_DISPLAY", longest}}), std::nullopt},
      {"a socket path one byte longer", {}, wayland({{"WAYLAND_DISPLAY", tooLong}}), waylandGone(tooLong)},
      {"an open WAYLAND_SOCKET over WAYLAND_DISPLAY",
       {},
       wayland({{"WAYLAND_SOCKET", open}, {"WAYLAND_DISPLAY", gone.path()}}),
       std::nullopt},
      {"a closed WAYLAND_SOCKET",
       {},
       wayland({{"WAYLAND_SOCKET", closed}, {"WAYLAND_DISPLAY", served.path()}}),
       "the Wayland connection WAYLAND_SOCKET=" + closed + " is not open"},
      {"a WAYLAND_SOCKET that is no number",
       {},
       wayland({{"WAYLAND_SOCKET", open + "x"}}),
       "the Wayland connection WAYLAND_SOCKET=" + open + "x is not open"},
      {"a Wayland session falls back to X11 when the socket has no compositor",
       {},
       {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", gone.path()}, {"QT_PLUGIN_PATH", plugins}},
       andThen(waylandGone(gone.path()), kNoX)},
  };
  check(cases, noCookies_, cookie_);
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST_F(GraphicalSession, APlatformNeedsItsPluginWhereTheToolkitFindsPlugins) {
  VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  const std::string plugins = YQ_STAND_IN_PLUGINS;
  WaylandSocket served((scratch_ / "wayland-served").string());
  WaylandSocket gone((scratch_ / "wayland-gone").string());
  ASSERT_TRUE(served.ok() && gone.ok());
  gone.close();
  // The toolkit's own Wayland plugin, when the machine has it (Debian's
  // qt6-wayland, which the install script does not install).
  const std::filesystem::path own = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString();
  const bool ownWayland = std::filesystem::exists(own / "platforms" / "libqwayland-generic.so");
  const std::optional<std::string> noOwnWayland =
      ownWayland ? std::nullopt : std::optional<std::string>(kNoWaylandPlugin);
  const Case cases[] = {
      {"the toolkit's own", {}, {{"QT_QPA_PLATFORM", "minimal"}}, std::nullopt},
      {"in any case", {}, {{"QT_QPA_PLATFORM", "OffScreen"}}, std::nullopt},
      {"not installed", {}, {{"QT_QPA_PLATFORM", "nosuchplugin"}}, noPlugin("nosuchplugin")},
      {"not installed, with options", {}, {{"QT_QPA_PLATFORM", "nosuchplugin:a=b"}}, noPlugin("nosuchplugin")},
      {"not installed, then one that is", {}, {{"QT_QPA_PLATFORM", "nosuchplugin;offscreen"}}, std::nullopt},
      {"two not installed",
       {},
       {{"QT_QPA_PLATFORM", "nosuchplugin;NoneEither"}},
       andThen(noPlugin("nosuchplugin"), noPlugin("noneeither"))},
      {"-platform names it",
       {"-platform", "nosuchplugin"},
       {{"QT_QPA_PLATFORM", "offscreen"}},
       noPlugin("nosuchplugin")},
      {"outside the toolkit's folders", {}, {{"QT_QPA_PLATFORM", "yqstandin"}}, noPlugin("yqstandin")},
      {"by a key of its metadata, in QT_PLUGIN_PATH",
       {},
       {{"QT_QPA_PLATFORM", "YQStandIn"}, {"QT_PLUGIN_PATH", plugins}},
       std::nullopt},
      {"not by its file's name", {}, {{"QT_QPA_PLATFORM", "yqfile"}, {"QT_PLUGIN_PATH", plugins}}, noPlugin("yqfile")},
      {"QT_PLUGIN_PATH as a list",
       {},
       {{"QT_QPA_PLATFORM", "yqstandin"}, {"QT_PLUGIN_PATH", "/nonexistent::" + plugins}},
       std::nullopt},
      {"QT_QPA_PLATFORM_PLUGIN_PATH names the platform plugins' own folder",
       {},
       {{"QT_QPA_PLATFORM", "yqstandin"}, {"QT_QPA_PLATFORM_PLUGIN_PATH", plugins + "/platforms"}},
       std::nullopt},
      {"QT_QPA_PLATFORM_PLUGIN_PATH is not a plugin folder",
       {},
       {{"QT_QPA_PLATFORM", "yqstandin"}, {"QT_QPA_PLATFORM_PLUGIN_PATH", plugins}},
       noPlugin("yqstandin")},
      {"QT_PLUGIN_PATH is not a platform plugin folder",
       {},
       {{"QT_QPA_PLATFORM", "yqstandin"}, {"QT_PLUGIN_PATH", plugins + "/platforms"}},
       noPlugin("yqstandin")},
      {"-platformpluginpath",
       {"-platformpluginpath", plugins + "/platforms"},
       {{"QT_QPA_PLATFORM", "yqstandin"}},
       std::nullopt},
      {"a compositor without the Wayland plugin",
       {},
       {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", served.path()}},
       noOwnWayland},
      {"a compositor with the Wayland plugin",
       {},
       {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", served.path()}, {"QT_PLUGIN_PATH", plugins}},
       std::nullopt},
      // The display first: a missing plugin of a platform whose display is
      // not there either is not the thing to mend.
      {"no compositor and no Wayland plugin",
       {},
       {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", gone.path()}},
       waylandGone(gone.path())},
      {"a Wayland session without the Wayland plugin",
       {},
       {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", served.path()}},
       ownWayland ? std::nullopt : std::optional<std::string>(andThen(kNoWaylandPlugin, kNoX))},
      {"a Wayland session without the Wayland plugin, on X",
       {},
       {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", served.path()}, {"DISPLAY", display.name()}},
       std::nullopt},
  };
  check(cases, noCookies_, cookie_);
}

// The platforms the toolkit tried, in order, each with whether it found its
// plugin, as it says when it makes the GUI application with `args` in
// exactly the environment `environment` (and whether it got one of them).
struct Tried {
  std::vector<std::pair<std::string, bool>> platforms;
  bool started = false;
};
Tried triedByTheToolkit(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment) {
  Tried tried;
  const int out = ::memfd_create("probe-out", MFD_CLOEXEC);
  const int err = ::memfd_create("probe-err", MFD_CLOEXEC);
  if (out < 0 || err < 0) {
    ADD_FAILURE() << "no files for the probe's output";
    return tried;
  }
  std::vector<std::string> strings{YQ_QT_PLATFORM_PROBE};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<std::string> env{"QT_LOGGING_RULES=qt.qpa.plugin=true"};
  for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
  std::vector<char*> argv;
  std::vector<char*> envp;
  for (std::string& a : strings) argv.push_back(a.data());
  for (std::string& e : env) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out, 1);
    ::dup2(err, 2);
    // The toolkit's abort leaves no core behind.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  const platform::testing::ChildOutcome outcome = platform::testing::wait_for_program(pid);
  if (outcome.status == -1) ADD_FAILURE() << "the probe: " << outcome.text;
  const auto read = [](int fd) {
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (ssize_t n; (n = ::pread(fd, buffer, sizeof buffer, offset)) > 0; offset += n)
      text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
  };
  const std::string said = read(err);
  const std::string platform = read(out);
  // "Could not find the Qt platform plugin "name" in ..." and "Could not
  // load the Qt platform plugin "name" in ... even though it was found."
  for (std::size_t at = 0; (at = said.find(" the Qt platform plugin \"", at)) != std::string::npos;) {
    const std::size_t line = said.rfind('\n', at);
    const std::string verb = said.substr(line == std::string::npos ? 0 : line + 1, at - (line + 1));
    at += std::strlen(" the Qt platform plugin \"");
    const std::size_t end = said.find('"', at);
    if (end == std::string::npos) break;
    if (verb.find("Could not find") != std::string::npos)
      tried.platforms.emplace_back(said.substr(at, end - at), false);
    else if (verb.find("Could not load") != std::string::npos)
      tried.platforms.emplace_back(said.substr(at, end - at), true);
    at = end;
  }
  if (WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == 0 && !platform.empty()) {
    tried.started = true;
    tried.platforms.emplace_back(platform.substr(0, platform.find('\n')), true);
  }
  return tried;
}

// The program's account of the platforms (which ones, in which order,
// whether each one's plugin is there) is the toolkit's own, told by the
// toolkit itself making its GUI application in the same environment.
TEST(GraphicalSessionAsTheToolkit, ThePlatformsAndTheirPluginsAreTheToolkits) {
  const std::string plugins = YQ_STAND_IN_PLUGINS;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> environment;
  };
  // No X display: the toolkit goes through every platform it would try,
  // unless one starts without a display.
  const Case cases[] = {
      {"nothing set", {}, {}},
      {"a Wayland session", {}, {{"XDG_SESSION_TYPE", "wayland"}}},
      {"GNOME on Wayland", {}, {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}}},
      {"WAYLAND_DISPLAY in an X11 session", {}, {{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "/nonexistent"}}},
      {"an empty WAYLAND_DISPLAY", {}, {{"WAYLAND_DISPLAY", ""}}},
      {"the session's type as written", {}, {{"XDG_SESSION_TYPE", "Wayland"}}},
      {"a list with options, cases and empty entries", {}, {{"QT_QPA_PLATFORM", ";NoSuchPlugin:a=b;XCB;"}}},
      {"an empty name before options", {}, {{"QT_QPA_PLATFORM", ":offscreen"}}},
      {"an empty QT_QPA_PLATFORM", {}, {{"QT_QPA_PLATFORM", ""}, {"XDG_SESSION_TYPE", "wayland"}}},
      {"Wayland by its other names", {}, {{"QT_QPA_PLATFORM", "wayland-egl;yqfile"}}},
      {"-platform over QT_QPA_PLATFORM", {"-platform", "nosuchplugin;minimal"}, {{"QT_QPA_PLATFORM", "offscreen"}}},
      {"--platform", {"--platform", "NoSuchPlugin"}, {{"QT_QPA_PLATFORM", "offscreen"}}},
      {"a stand-in in QT_PLUGIN_PATH", {}, {{"QT_QPA_PLATFORM", "yqstandin"}, {"QT_PLUGIN_PATH", plugins}}},
      {"QT_PLUGIN_PATH as a list",
       {},
       {{"QT_QPA_PLATFORM", "yqstandin"}, {"QT_PLUGIN_PATH", "/nonexistent::" + plugins}}},
      {"QT_PLUGIN_PATH naming a platforms folder",
       {},
       {{"QT_QPA_PLATFORM", "yqstandin"}, {"QT_PLUGIN_PATH", plugins + "/platforms"}}},
      {"QT_QPA_PLATFORM_PLUGIN_PATH",
       {},
       {{"QT_QPA_PLATFORM", "nosuchplugin;yqstandin"}, {"QT_QPA_PLATFORM_PLUGIN_PATH", plugins + "/platforms"}}},
      {"QT_QPA_PLATFORM_PLUGIN_PATH naming a plugin folder",
       {},
       {{"QT_QPA_PLATFORM", "yqstandin"}, {"QT_QPA_PLATFORM_PLUGIN_PATH", plugins}}},
      {"-platformpluginpath", {"-platformpluginpath", plugins + "/platforms"}, {{"QT_QPA_PLATFORM", "yqstandin"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Tried toolkit = triedByTheToolkit(c.args, c.environment);
    ASSERT_FALSE(toolkit.platforms.empty()) << "the toolkit said nothing of its platforms";
    std::vector<const char*> argv{"DTQ7Updater"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    const auto environment = [&c](const char* name) -> const char* {
      const auto it = c.environment.find(name);
      return it == c.environment.end() ? nullptr : it->second.c_str();
    };
    const int argc = static_cast<int>(argv.size());
    std::vector<std::pair<std::string, bool>> ours;
    for (const std::string& name : platformsTried(argc, argv.data(), environment)) {
      // The toolkit stops at the first platform that starts.
      if (toolkit.started && ours.size() == toolkit.platforms.size()) break;
      ours.emplace_back(name, pluginInstalled(name, argc, argv.data(), environment));
    }
    EXPECT_EQ(ours, toolkit.platforms);
  }
}

}  // namespace
}  // namespace app_test
