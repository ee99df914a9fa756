// The updater program itself, run from outside as a user runs it: on an X
// display of the test's own (Xvfb), clicked with xdotool, its window's client
// killed as `xdotool windowkill` and xkill do. The program is built from the
// program's own main() and carries the small image of the program tests; the
// keyboard comes from YQ_SIMULATED_DEVICES, in real time. Under the sanitize
// preset the program runs with the preset's sanitizer options (the test gives
// it those options when they are not set), so a use of freed memory or a leak
// at its end fails these tests.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLibraryInfo>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "GraphicalSession.hpp"
#include "platform/testing/isolated_child.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "support/VirtualDisplay.hpp"

extern char** environ;

namespace app_test {
namespace {

constexpr char kTitle[] = "DUCTOR TQ7 UPDATER";
// The window's colours: a button's fill and the window's background.
constexpr std::uint32_t kButtonFill = 0xE4EBF1;
constexpr std::uint32_t kBackground = 0xEFEFEE;
constexpr char kUpdateThreadName[] = "DTQ7 download";

// Waits in real time until `condition` holds, at most `seconds`: a cap on a
// wait for something the program does, not a measure of it.
bool waitUntil(const std::function<bool()>& condition, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Runs a command with DISPLAY set to `display`; true when it exits with 0.
// One that does not end within the limit is killed and fails the test.
bool runTool(const std::string& display, std::vector<std::string> args) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    ::setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  const platform::testing::ChildOutcome outcome = platform::testing::wait_for_program(pid);
  if (outcome.status == -1) ADD_FAILURE() << args[0] << ": " << outcome.text;
  return outcome.result == platform::testing::ChildOutcome::passed;
}

// One run of the program, on `display` with the keyboards `devices` names,
// or in an environment `settings` changes: "NAME=value" sets a variable,
// "NAME" unsets it.
class Program {
 public:
  Program(const std::string& display, const std::string& devices)
      : Program({"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb", "QT_QUICK_BACKEND", "YQ_SIMULATED_DEVICES=" + devices}) {}

  explicit Program(const std::vector<std::string>& settings) {
    // Its standard error goes to an anonymous file: nothing in any folder.
    errFd_ = ::memfd_create("program-errors", MFD_CLOEXEC);
    if (errFd_ < 0) return;

    // The environment: this one, with the settings and the sanitize
    // preset's options.
    std::vector<std::string> env;
    const auto overridden = [&settings](const char* entry) {
      for (const std::string& setting : settings) {
        const std::string key = setting.substr(0, setting.find('=')) + "=";
        if (std::strncmp(entry, key.c_str(), key.size()) == 0) return true;
      }
      return false;
    };
    for (char** e = environ; *e != nullptr; ++e)
      if (!overridden(*e)) env.emplace_back(*e);
    for (const std::string& setting : settings)
      if (setting.find('=') != std::string::npos) env.push_back(setting);
    if (std::getenv("ASAN_OPTIONS") == nullptr) env.emplace_back("ASAN_OPTIONS=detect_leaks=1:abort_on_error=1");
    if (std::getenv("LSAN_OPTIONS") == nullptr)
      env.push_back(std::string("LSAN_OPTIONS=suppressions=") + YQ_LSAN_SUPPRESSIONS + ":print_suppressions=0");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
      // The termination signals as a shell's foreground job has them, even
      // when the tests run under nohup.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(s, SIG_DFL);
      ::dup2(errFd_, 2);
      const int devnull = ::open("/dev/null", O_WRONLY);
      if (devnull >= 0) ::dup2(devnull, 1);
      char* argv[] = {const_cast<char*>(YQ_UPDATER_PROGRAM), nullptr};
      ::execve(argv[0], argv, envp.data());
      ::_exit(127);
    }
  }

  ~Program() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (errFd_ >= 0) ::close(errFd_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  bool started() const { return pid_ > 0; }
  bool ended() const { return status_.has_value(); }
  // Whether it has ended by now; its wait status is then kept.
  bool endedByNow() {
    int status = 0;
    if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_.has_value();
  }

  // Sends it `signal`.
  bool signal(int signal) const { return pid_ > 0 && !status_ && ::kill(pid_, signal) == 0; }

  // Waits until its standard error holds `text` or it has ended, at most the
  // limit of a child process; whether the text came.
  bool waitForError(const std::string& text) {
    const int seconds = static_cast<int>(platform::testing::child_time_limit.count());
    waitUntil(
        [&] {
          int status = 0;
          if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
          return status_.has_value() || errors().find(text) != std::string::npos;
        },
        seconds);
    return errors().find(text) != std::string::npos;
  }

  // Waits for its end, at most the limit of a child process; its wait
  // status, none when it is still running (the destructor kills it).
  std::optional<int> waitForEnd() {
    const int seconds = static_cast<int>(platform::testing::child_time_limit.count());
    waitUntil(
        [this] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
          return status_.has_value();
        },
        seconds);
    return status_;
  }

  // Its standard error so far.
  std::string errors() const {
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    for (ssize_t n; (n = ::pread(errFd_, buffer, sizeof buffer, offset)) > 0; offset += n)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

  // Whether one of its threads has the kernel name `name`.
  bool hasThread(const std::string& name) const {
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return false;
    bool found = false;
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(tasks + "/" + entry->d_name + "/comm");
      std::string line;
      if (std::getline(comm, line) && line == name) found = true;
    }
    ::closedir(dir);
    return found;
  }

 private:
  pid_t pid_ = -1;
  int errFd_ = -1;
  std::optional<int> status_;
};

// Waits for the program's end and expects it to exit with `code`; its
// standard error, for the checks that follow.
std::string endsWith(Program& program, int code) {
  const std::optional<int> status = program.waitForEnd();
  const std::string err = program.errors();
  if (!status.has_value()) {
    ADD_FAILURE() << "the program did not end\n" << err;
  } else if (!WIFEXITED(*status)) {
    ADD_FAILURE() << "status " << *status << "\n" << err;
  } else {
    EXPECT_EQ(WEXITSTATUS(*status), code) << err;
  }
  return err;
}

// The program's window as a user sees it, through another client of the
// display.
class Window {
 public:
  Window(const VirtualDisplay& display, OtherClient& client) : display_(display), client_(client) {}

  // Waits for the window to show.
  bool appear(int seconds) {
    return waitUntil(
        [this] {
          id_ = client_.findWindow(kTitle);
          return id_ != 0 && client_.viewable(id_) && client_.size(id_).has_value();
        },
        seconds);
  }
  unsigned id() const { return id_; }

  // The buttons sit in the window's bottom right corner, 100 × 32 each, 12
  // from its edges and 8 apart: the action button on the right, the quit
  // button left of it. Their centres, and a point of their fill beside
  // their labels.
  struct Point {
    int x;
    int y;
  };
  Point actionCentre() { return at(12 + 50); }
  Point quitCentre() { return at(12 + 100 + 8 + 50); }
  std::optional<std::uint32_t> actionFill() { return fillAt(12 + 8); }
  std::optional<std::uint32_t> quitFill() { return fillAt(12 + 100 + 8 + 8); }

  bool click(Point p) {
    return runTool(display_.name(), {"xdotool", "mousemove", "--window", std::to_string(id_), std::to_string(p.x),
                                     std::to_string(p.y), "click", "1"});
  }

 private:
  Point at(int fromRight) {
    const auto s = client_.size(id_);
    if (!s) return {-1, -1};
    return {s->first - fromRight, s->second - 12 - 16};
  }
  std::optional<std::uint32_t> fillAt(int fromRight) {
    const Point p = at(fromRight);
    if (p.x < 0) return std::nullopt;
    return client_.pixel(id_, p.x, p.y);
  }

  const VirtualDisplay& display_;
  OtherClient& client_;
  unsigned id_ = 0;
};

// A keyboard that needs the update, with the keyboard's own default timing:
// the switch into update mode takes about 11 s.
constexpr char kKeyboard[] = "dtq7:keys=61,version=2.0.0,serial=TQ7A00017";
// A keyboard already in its update mode, slow to take a block: the download
// starts at once and takes about 6 s (64 blocks of 100 ms).
constexpr char kSlowKeyboardInUpdateMode[] =
    "dtq7:keys=61,version=2.0.0,serial=TQ7A00017,mode=dfu,tolerant=yes,poll=100,manifest=100";

// A keyboard already in its update mode that takes a block in 10 ms: the
// download starts at once.
constexpr char kKeyboardInUpdateMode[] =
    "dtq7:keys=61,version=2.0.0,serial=TQ7A00017,mode=dfu,tolerant=yes,poll=10,manifest=100";

struct ProgramOnDisplay {
  VirtualDisplay display;
  std::optional<OtherClient> client;
  std::optional<Program> program;
  std::optional<Window> window;

  // Starts the program and waits until it offers the update.
  void start(const char* devices) {
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    client.emplace(display.name());
    ASSERT_TRUE(client->ok());
    program.emplace(display.name(), devices);
    ASSERT_TRUE(program->started());
    window.emplace(display, *client);
    ASSERT_TRUE(window->appear(120)) << "the window never showed\n" << program->errors();
    ASSERT_TRUE(waitUntil([&] { return window->actionFill() == kButtonFill; }, 60))
        << "the UPDATE button never showed\n"
        << program->errors();
  }
};

// What the cases of a start meet: an X server, one that lets in only a
// client that gives the cookie of its authorization file, and the socket a
// Wayland compositor left when it ended; in a scratch folder beside them, an
// authorization file without cookies and the one with the cookie.
struct Displays {
  Displays() {
    goneServed = gone.ok();
    gone.close();
  }
  const platform::testing::ScratchDir scratch;
  const std::string noCookies = scratch.file("no-cookies", "").string();
  const std::string cookie = scratch.file("cookie", xAuthorityWithOneCookie()).string();
  VirtualDisplay one;
  VirtualDisplay guarded{VirtualDisplay::Options{1, cookie}};
  WaylandSocket gone{(scratch / "wayland-gone").string()};
  bool goneServed = false;
};

// Without a display the program says in one line that it needs a graphical
// session and ends with its code for that, before it starts anything: no
// abort, no advice to reinstall. Each platform the toolkit would try is
// checked as it would use it: an X display's server and screen, a Wayland
// compositor's socket, the platform's plugin.
TEST(UpdaterExecutable, WithoutADisplayItSaysSoInOneLineAndEnds) {
  struct Case {
    const char* name;
    std::vector<std::string> settings;
    std::string why;
  };
  const Displays d;
  ASSERT_TRUE(d.one.ok() && d.guarded.ok()) << "Xvfb did not start";
  ASSERT_TRUE(d.goneServed);
  WaylandSocket served((d.scratch / "wayland-served").string());
  // A private runtime folder whose wayland-0 accepts connections.
  const std::filesystem::path defaultRuntime = d.scratch.folder("runtime");
  WaylandSocket defaultSocket((defaultRuntime / "wayland-0").string());
  ASSERT_TRUE(served.ok() && defaultSocket.ok());
  const std::string unserved = unservedDisplayName();
  const std::string noX = "no X display is set (DISPLAY)";
  const Case cases[] = {
      {"no display", {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"}, noX},
      {"a display nobody serves",
       {"DISPLAY=" + unserved, "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb"},
       "the X display " + unserved + " cannot be reached"},
      {"a Wayland session whose compositor has ended",
       {"DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=KDE",
        "WAYLAND_DISPLAY=" + d.gone.path()},
       "the Wayland display " + d.gone.path() + " cannot be reached, and " + noX},
      {"Wayland asked for, its compositor gone",
       {"DISPLAY", "QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=wayland-gone",
        "XDG_RUNTIME_DIR=" + d.scratch.path().string()},
       "the Wayland display " + d.gone.path() + " cannot be reached"},
      {"a screen the X server lacks",
       {"DISPLAY=" + d.one.name() + ".9", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb"},
       "the X display " + d.one.name() + ".9 has no screen 9"},
      {"a platform whose plugin is not installed",
       {"DISPLAY=" + d.one.name(), "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=nosuchplugin"},
       "the Qt platform plugin nosuchplugin is not installed"},
      {"an X server that wants authorization",
       {"DISPLAY=" + d.guarded.name(), "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb"},
       "the X display " + d.guarded.name() +
           " refuses the connection for want of authorization (Authorization required, but no authorization protocol "
           "specified)"},
      {"a compositor without the Wayland plugin",
       {"DISPLAY", "QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=" + served.path()},
       "the Qt platform plugin wayland is not installed (Debian package qt6-wayland)"},
      // The Wayland library's default socket is found where it finds it.
      {"a compositor on wayland-0 without WAYLAND_DISPLAY, without the Wayland plugin",
       {"DISPLAY", "QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR=" + defaultRuntime.string()},
       "the Qt platform plugin wayland is not installed (Debian package qt6-wayland)"},
      {"a Wayland session on wayland-0 without WAYLAND_DISPLAY, without the Wayland plugin",
       {"DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=KDE", "WAYLAND_DISPLAY",
        "XDG_RUNTIME_DIR=" + defaultRuntime.string()},
       "the Qt platform plugin wayland is not installed (Debian package qt6-wayland), and " + noX},
  };
  // The toolkit's own Wayland plugin, when the machine has it (Debian's
  // qt6-wayland, which the install script does not install).
  const std::filesystem::path plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString();
  const bool ownWayland = std::filesystem::exists(plugins / "platforms" / "libqwayland-generic.so");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (ownWayland && c.why.find("qt6-wayland") != std::string::npos) continue;
    std::vector<std::string> settings = c.settings;
    settings.insert(settings.end(),
                    {std::string("YQ_SIMULATED_DEVICES=") + kKeyboard, "XAUTHORITY=" + d.noCookies, "WAYLAND_SOCKET"});
    Program program(settings);
    ASSERT_TRUE(program.started());
    const std::optional<int> status = program.waitForEnd();
    const std::string err = program.errors();
    ASSERT_TRUE(status.has_value()) << "the program did not end\n" << err;
    // A case that ends otherwise (the toolkit's abort) fails on its own.
    EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status << "\n" << err;
    EXPECT_EQ(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1, YQ::GraphicalSession::kExitNoGraphicalSession) << err;
    EXPECT_EQ(err, "DTQ7Updater: cannot start: it needs a graphical session and " + c.why +
                       "; run it on a desktop, or under a virtual display: xvfb-run -a DTQ7Updater\n");
  }
}

// With one platform it can use among those the toolkit tries, the program
// starts: its window shows, and closes with the window's close button.
TEST(UpdaterExecutable, WithADisplayAmongThePlatformsItStarts) {
  struct Case {
    const char* name;
    std::vector<std::string> settings;
    bool cookie;  // the test's own client gives the display's cookie
  };
  const Displays d;
  ASSERT_TRUE(d.one.ok() && d.guarded.ok()) << "Xvfb did not start";
  ASSERT_TRUE(d.goneServed);
  const Case cases[] = {
      {"X11 after Wayland in a Wayland session whose compositor has ended",
       {"DISPLAY=" + d.one.name(), "QT_QPA_PLATFORM", "XDG_SESSION_TYPE=wayland", "WAYLAND_DISPLAY=" + d.gone.path(),
        "XAUTHORITY=" + d.noCookies},
       false},
      {"X11 after a platform whose plugin is not installed",
       {"DISPLAY=" + d.one.name(), "QT_QPA_PLATFORM=nosuchplugin;xcb", "WAYLAND_DISPLAY", "XAUTHORITY=" + d.noCookies},
       false},
      {"an X server that wants authorization, given its cookie",
       {"DISPLAY=" + d.guarded.name(), "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY", "XAUTHORITY=" + d.cookie},
       true},
  };
  const ScopedXAuthority xAuthority;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> settings = c.settings;
    settings.insert(settings.end(), {std::string("YQ_SIMULATED_DEVICES=") + kKeyboard, "QT_QUICK_BACKEND",
                                     "WAYLAND_SOCKET", "XDG_RUNTIME_DIR=" + d.scratch.path().string()});
    // The test's own client, as another program of the session.
    xAuthority.set(c.cookie ? d.cookie : d.noCookies);
    const std::string display = c.cookie ? d.guarded.name() : d.one.name();
    OtherClient client(display);
    ASSERT_TRUE(client.ok());
    Program program(settings);
    ASSERT_TRUE(program.started());
    unsigned window = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
          window = client.findWindow(kTitle);
          return window != 0 && client.viewable(window);
        },
        120))
        << "the window never showed\n"
        << program.errors();
    client.askToClose(window);
    const std::string err = endsWith(program, 0);
    EXPECT_EQ(err.find("cannot start"), std::string::npos) << err;
  }
}

// Started on an X server that resets as its last client leaves (Xvfb as
// xvfb-run starts it, without -noreset), the program is not dropped by a
// reset between its check of the display and the toolkit's own connection,
// which the toolkit would end with an abort ("could not connect to display"):
// the server keeps a client all along, so it never resets (its screen keeps
// the test's mark), and the toolkit's connection is up (its event thread
// runs) with the program still running. A server of its own for each start,
// which nothing else connects to until then: any other client would keep
// the server from resetting. The first start goes on until its window shows
// and closes as the window manager asks; the others end there.
TEST(UpdaterExecutable, OnAServerThatResetsWithoutClientsTheToolkitIsNeverDropped) {
  constexpr int kStarts = 4;
  for (int start = 1; start <= kStarts; ++start) {
    SCOPED_TRACE("start " + std::to_string(start));
    VirtualDisplay display({1, "", true});
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    Program program({"DISPLAY=" + display.name(), "QT_QPA_PLATFORM=xcb", "QT_QUICK_BACKEND", "WAYLAND_DISPLAY",
                     "WAYLAND_SOCKET", std::string("YQ_SIMULATED_DEVICES=") + kKeyboard});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(waitUntil([&] { return program.hasThread("QXcbEventQueue") || program.endedByNow(); }, 120))
        << "the toolkit never connected\n"
        << program.errors();
    ASSERT_FALSE(program.ended()) << "status " << program.waitForEnd().value_or(-1) << "\n" << program.errors();
    EXPECT_EQ(display.hasReset(), false) << "the server was left without a client and reset";
    if (start > 1) continue;  // the destructor kills it

    OtherClient client(display.name());
    ASSERT_TRUE(client.ok());
    unsigned window = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
          window = client.findWindow(kTitle);
          return (window != 0 && client.viewable(window)) || program.endedByNow();
        },
        120))
        << "the window never showed\n"
        << program.errors();
    ASSERT_FALSE(program.ended()) << "status " << program.waitForEnd().value_or(-1) << "\n" << program.errors();
    client.askToClose(window);
    endsWith(program, 0);
  }
}

// The leak check: a plain start and QUIT ends with 0 (under the sanitize
// preset: nothing of the program's is left unfreed, nothing used after it
// was freed).
TEST(UpdaterExecutable, StartAndQuitEndsWithZero) {
  ProgramOnDisplay run;
  ASSERT_NO_FATAL_FAILURE(run.start(kKeyboard));
  ASSERT_EQ(run.window->quitFill(), kButtonFill);
  ASSERT_TRUE(run.window->click(run.window->quitCentre()));
  const std::string err = endsWith(*run.program, 0);
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
}

// The display lost while the keyboard is switched into its update mode: the
// switch ends as after a close (the keyboard reaches its update mode, no
// 15-round search for it), nothing is downloaded, the program ends with 3;
// the process-wide clock stays alive for the switch's thread meanwhile.
TEST(UpdaterExecutable, DisplayLostDuringTheSwitchEndsOnceTheSwitchHasEnded) {
  ProgramOnDisplay run;
  ASSERT_NO_FATAL_FAILURE(run.start(kKeyboard));
  ASSERT_TRUE(run.window->click(run.window->actionCentre()));  // UPDATE
  // The updating page hides the buttons as the switch begins; it lasts
  // seconds more.
  ASSERT_TRUE(waitUntil([&] { return run.window->actionFill() == kBackground; }, 60))
      << "the updating page never showed\n"
      << run.program->errors();
  run.client->killClient(run.window->id());
  const std::string err = endsWith(*run.program, 3);
  EXPECT_NE(err.find("waiting for the keyboard's switch into update mode to end"), std::string::npos) << err;
  EXPECT_NE(err.find("the switch has ended with the keyboard in its update mode; nothing was downloaded"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
}

// The display lost during the download: the download runs to its end, then
// the program ends with 3; the update thread's clock stays alive meanwhile.
TEST(UpdaterExecutable, DisplayLostDuringTheDownloadEndsOnceTheDownloadHasEnded) {
  ProgramOnDisplay run;
  ASSERT_NO_FATAL_FAILURE(run.start(kSlowKeyboardInUpdateMode));
  ASSERT_TRUE(run.window->click(run.window->actionCentre()));  // UPDATE
  ASSERT_TRUE(waitUntil([&] { return run.program->hasThread(kUpdateThreadName); }, 60))
      << "the download never started\n"
      << run.program->errors();
  run.client->killClient(run.window->id());
  const std::string err = endsWith(*run.program, 3);
  EXPECT_NE(err.find("waiting for the download to the keyboard to end"), std::string::npos) << err;
  EXPECT_NE(err.find("the download has ended (result 1)"), std::string::npos) << err;
  EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
}

// A termination signal during the download (the terminal closed, Ctrl+C,
// Ctrl+\, kill): the program says that it ends once the download has ended,
// goes on until then, and ends with 128 + the signal. The keyboard holds its
// ninth block as long as a file of the test exists, so the download cannot
// end before the test lets it.
TEST(UpdaterExecutable, ASignalDuringTheDownloadEndsItOnceTheDownloadHasEnded) {
  for (const auto& [name, signal] : {std::pair{"SIGHUP", SIGHUP}, std::pair{"SIGQUIT", SIGQUIT},
                                     std::pair{"SIGINT", SIGINT}, std::pair{"SIGTERM", SIGTERM}}) {
    SCOPED_TRACE(name);
    platform::testing::ScratchDir scratch;
    const std::filesystem::path hold = scratch.file("hold", "");
    const std::string keyboard = std::string(kKeyboardInUpdateMode) + ",hold-at-block=8,hold-file=" + hold.string();
    ProgramOnDisplay run;
    ASSERT_NO_FATAL_FAILURE(run.start(keyboard.c_str()));
    ASSERT_TRUE(run.window->click(run.window->actionCentre()));  // UPDATE
    ASSERT_TRUE(waitUntil([&] { return run.program->hasThread(kUpdateThreadName); }, 60))
        << "the download never started\n"
        << run.program->errors();
    ASSERT_TRUE(run.program->signal(signal));
    const std::string putOff =
        std::string("DTQ7Updater: ") + name + ": the program ends once the download to the keyboard has ended\n";
    EXPECT_TRUE(run.program->waitForError(putOff)) << run.program->errors();
    ASSERT_FALSE(run.program->ended()) << "it ended during the download\n" << run.program->errors();
    std::filesystem::remove(hold);
    const std::string err = endsWith(*run.program, 128 + signal);
    EXPECT_NE(err.find(putOff + "DTQ7Updater: the download has ended (result 1)\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace app_test
