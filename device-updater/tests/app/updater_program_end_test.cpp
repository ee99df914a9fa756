// How the updater ends when it is not ended by its own buttons: termination
// signals, the window closed by the window manager, destroyed by another
// client, or its display connection lost. The real application object, the
// real upgrade logic and the program's own window, on virtual time; the
// window-system cases on an X display started by the test (Xvfb) and done
// to the window by another X client, as a window manager or xdotool does
// them. In every case a download that has begun runs to its end.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "FirmwarePayload.hpp"
#include "UpdaterProgramEnd.hpp"
#include "support/ProgramRun.hpp"
#include "support/VirtualDisplay.hpp"

namespace app_test {
namespace {

unsigned payloadSize() {
  unsigned size = 0;
  EXPECT_NE(YQ::loadFirmwarePayload(size), nullptr);
  return size;
}

// Clicks UPDATE with `hold` armed and raises `signal` once the download is
// held half-way; succeeds once the program has taken it as a close.
::testing::AssertionResult raiseDuringTheDownload(QQuickWindow& w, UpdaterController& c, DownloadHold& hold,
                                                  int signal) {
  clickOn(w, "actionButton");  // UPDATE
  if (!waitFor([&] { return hold.isHeld(); })) return ::testing::AssertionFailure() << "the download was not held";
  std::raise(signal);
  if (!waitFor([&] { return c.quitPending(); }))
    return ::testing::AssertionFailure() << "the signal was not taken as a close";
  return ::testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------
// Termination signals

struct SignalCase {
  const char* name;
  int signal;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class TerminationSignal : public ::testing::TestWithParam<SignalCase> {};

// A signal during the download is a close: the window stays on its page, the
// download runs to its end, then the program ends with 128 + the signal.
TEST_P(TerminationSignal, DuringTheDownloadEndsTheProgramOnceTheDownloadHasEnded) {
  const SignalCase& sc = GetParam();
  isolated([&] {
    ProgramRun run("");
    auto keyboard = plugKeyboard();
    ASSERT_NE(keyboard, nullptr);
    const unsigned size = payloadSize();
    const int code = run.exec([&](QQuickWindow& w) {
      UpdaterController& c = run.controller();
      DownloadHold hold(run.clock(), *keyboard, size);
      ASSERT_TRUE(raiseDuringTheDownload(w, c, hold, sc.signal));
      EXPECT_TRUE(w.isVisible());
      EXPECT_EQ(c.page(), Page::Page_updating);
      EXPECT_LT(keyboard->bytes_received(), size);
      hold.release();
    });
    EXPECT_EQ(code, YQ::exitCodeForSignal(sc.signal));
    EXPECT_EQ(keyboard->bytes_received(), size);
    EXPECT_EQ(keyboard->manifestations(), 1);
  });
}

// On a page, with nothing being written, it ends the program at once.
TEST_P(TerminationSignal, OnAPageEndsTheProgramAtOnce) {
  const SignalCase& sc = GetParam();
  isolated([&] {
    ProgramRun run("");
    auto keyboard = plugKeyboard();
    ASSERT_NE(keyboard, nullptr);
    const int code = run.exec([&](QQuickWindow&) {
      ASSERT_EQ(run.controller().page(), Page::Page_update_available);
      std::raise(sc.signal);
      // Back to the event loop, which the signal ends.
    });
    EXPECT_EQ(code, YQ::exitCodeForSignal(sc.signal));
    EXPECT_EQ(keyboard->detaches(), 0);
  });
}

// During the switch into update mode it is a close too: the window stays on
// its page, the switch ends, nothing is downloaded, the program ends with
// 128 + the signal; standard error says what it waits for and how that
// ended.
TEST_P(TerminationSignal, DuringTheSwitchEndsTheProgramOnceTheSwitchHasEnded) {
  const SignalCase& sc = GetParam();
  const ChildEnd end = isolatedToItsEnd([&] {
    ProgramRun run("");
    auto keyboard = plugKeyboard();
    ASSERT_NE(keyboard, nullptr);
    const int code = run.exec([&](QQuickWindow& w) {
      UpdaterController& c = run.controller();
      SwitchHold hold(run.clock(), *keyboard);
      clickOn(w, "actionButton");  // UPDATE
      ASSERT_TRUE(hold.waitUntilHeld());
      ASSERT_TRUE(c.deviceWorkRunning());
      std::raise(sc.signal);
      ASSERT_TRUE(waitFor([&] { return c.quitPending(); })) << "the signal was not taken as a close";
      EXPECT_TRUE(w.isVisible());
      EXPECT_EQ(c.page(), Page::Page_updating);
      EXPECT_TRUE(c.deviceWorkRunning());
      hold.release();
    });
    EXPECT_EQ(code, YQ::exitCodeForSignal(sc.signal));
    EXPECT_EQ(keyboard->detaches(), 1);
    EXPECT_EQ(keyboard->bytes_received(), 0u) << "no download after the close";
  });
  EXPECT_EQ(end.verdict, 'P') << "checks in the program process failed (see above)";
  ASSERT_TRUE(WIFEXITED(end.status)) << "status " << end.status;
  EXPECT_NE(end.err.find(std::string("DTQ7Updater: ") + sc.name +
                         ": the program ends once the keyboard's switch into update mode has ended\n"),
            std::string::npos)
      << end.err;
  EXPECT_NE(end.err.find("DTQ7Updater: the switch has ended with the keyboard in its update mode; nothing was "
                         "downloaded\n"),
            std::string::npos)
      << end.err;
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal,
                         ::testing::Values(SignalCase{"SIGINT", SIGINT}, SignalCase{"SIGTERM", SIGTERM},
                                           SignalCase{"SIGHUP", SIGHUP}, SignalCase{"SIGQUIT", SIGQUIT}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// Signals after the first during the download. The user insists with
// SIGINT, SIGTERM or SIGQUIT: the program ends at once, the signal's way.
// SIGHUP is no insistence (a closing terminal sends it more than once: the
// shell passes its own on to the job, the kernel sends one more when the
// shell ends): the download runs to its end, the program ends with the
// first signal's code.
struct LaterSignalCase {
  const char* name;
  int first;
  int second;
  bool endsAtOnce;
};
void PrintTo(const LaterSignalCase& c, std::ostream* os) { *os << c.name; }

class LaterSignal : public ::testing::TestWithParam<LaterSignalCase> {};

TEST_P(LaterSignal, EndsTheProgramAtOnceOnlyWhenTheUserInsists) {
  const LaterSignalCase& lc = GetParam();
  const ChildEnd end = isolatedToItsEnd([&] {
    // No core file of a SIGQUIT.
    const struct rlimit noCore {};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ProgramRun run("");
    auto keyboard = plugKeyboard();
    ASSERT_NE(keyboard, nullptr);
    const unsigned size = payloadSize();
    const int code = run.exec([&](QQuickWindow& w) {
      UpdaterController& c = run.controller();
      DownloadHold hold(run.clock(), *keyboard, size);
      ASSERT_TRUE(raiseDuringTheDownload(w, c, hold, lc.first));
      checkpoint();
      std::raise(lc.second);
      if (lc.endsAtOnce) {
        ADD_FAILURE() << "still running after the second signal";
        return;
      }
      // The handler has run before raise() returned; let the event loop see
      // whatever it left.
      QCoreApplication::processEvents();
      EXPECT_TRUE(w.isVisible());
      EXPECT_EQ(c.page(), Page::Page_updating);
      EXPECT_LT(keyboard->bytes_received(), size);
      hold.release();
    });
    EXPECT_EQ(code, YQ::exitCodeForSignal(lc.first));
    EXPECT_EQ(keyboard->bytes_received(), size);
    EXPECT_EQ(keyboard->manifestations(), 1);
  });
  EXPECT_EQ(end.verdict, 'P') << "checks in the program process failed (see above)";
  if (lc.endsAtOnce) {
    ASSERT_TRUE(WIFSIGNALED(end.status)) << "status " << end.status;
    EXPECT_EQ(WTERMSIG(end.status), lc.second);
  } else {
    ASSERT_TRUE(WIFEXITED(end.status)) << "status " << end.status;
    EXPECT_NE(end.err.find("DTQ7Updater: the download has ended (result 1)\n"), std::string::npos) << end.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Pairs, LaterSignal,
                         ::testing::Values(LaterSignalCase{"SIGQUITThenSIGQUIT", SIGQUIT, SIGQUIT, true},
                                           LaterSignalCase{"SIGHUPThenSIGINT", SIGHUP, SIGINT, true},
                                           LaterSignalCase{"SIGHUPThenSIGQUIT", SIGHUP, SIGQUIT, true},
                                           LaterSignalCase{"SIGHUPThenSIGHUP", SIGHUP, SIGHUP, false},
                                           LaterSignalCase{"SIGINTThenSIGHUP", SIGINT, SIGHUP, false}),
                         [](const ::testing::TestParamInfo<LaterSignalCase>& info) {
                           return std::string(info.param.name);
                         });

// Started to ignore hangups (nohup): a SIGHUP changes nothing, another
// signal is a close as always, and the hangups are ignored again once the
// window has gone.
TEST(TerminationSignals, AHangupIgnoredAtTheStartStaysIgnored) {
  const ChildEnd end = isolatedToItsEnd([] {
    ASSERT_NE(std::signal(SIGHUP, SIG_IGN), SIG_ERR);
    ProgramRun run("");
    auto keyboard = plugKeyboard();
    ASSERT_NE(keyboard, nullptr);
    const unsigned size = payloadSize();
    const int code = run.exec([&](QQuickWindow& w) {
      UpdaterController& c = run.controller();
      DownloadHold hold(run.clock(), *keyboard, size);
      clickOn(w, "actionButton");  // UPDATE
      ASSERT_TRUE(waitFor([&] { return hold.isHeld(); }));
      std::raise(SIGHUP);
      QCoreApplication::processEvents();
      EXPECT_FALSE(c.quitPending()) << "the hangup was taken as a close";
      std::raise(SIGQUIT);
      ASSERT_TRUE(waitFor([&] { return c.quitPending(); })) << "the signal was not taken as a close";
      EXPECT_TRUE(w.isVisible());
      hold.release();
    });
    EXPECT_EQ(code, YQ::exitCodeForSignal(SIGQUIT));
    EXPECT_EQ(keyboard->bytes_received(), size);
    struct sigaction now {};
    ASSERT_EQ(::sigaction(SIGHUP, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
  });
  EXPECT_EQ(end.verdict, 'P') << "checks in the program process failed (see above)";
  ASSERT_TRUE(WIFEXITED(end.status)) << "status " << end.status;
  EXPECT_EQ(end.err.find("SIGHUP"), std::string::npos) << end.err;
  EXPECT_NE(end.err.find("DTQ7Updater: SIGQUIT: the program ends once the download to the keyboard has ended\n"),
            std::string::npos)
      << end.err;
}

// The user insists: a second signal ends the program at once, by the signal.
TEST(TerminationSignals, ASecondOneEndsTheProgramAtOnce) {
  const ChildEnd end = isolatedToItsEnd([] {
    ProgramRun run("");
    auto keyboard = plugKeyboard();
    ASSERT_NE(keyboard, nullptr);
    const unsigned size = payloadSize();
    run.exec([&](QQuickWindow& w) {
      DownloadHold hold(run.clock(), *keyboard, size);
      ASSERT_TRUE(raiseDuringTheDownload(w, run.controller(), hold, SIGTERM));
      checkpoint();
      std::raise(SIGTERM);
      ADD_FAILURE() << "still running after the second signal";
    });
  });
  EXPECT_EQ(end.verdict, 'P') << "checks in the program process failed (see above)";
  ASSERT_TRUE(WIFSIGNALED(end.status)) << "status " << end.status;
  EXPECT_EQ(WTERMSIG(end.status), SIGTERM);
}

// A write to a connection whose peer is gone (the display server's, once it
// has dropped the program) fails while the window runs; it does not kill the
// process half-way through the keyboard work.
TEST(LostConnection, AWriteToItFailsAndLeavesTheProgramRunning) {
  const ChildEnd end = isolatedToItsEnd([] {
    ProgramRun run("");
    auto keyboard = plugKeyboard();
    ASSERT_NE(keyboard, nullptr);
    const int code = run.exec([&](QQuickWindow&) {
      int pair[2];
      ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
      ::close(pair[1]);
      const char byte = 0;
      errno = 0;
      EXPECT_EQ(::write(pair[0], &byte, 1), -1);
      EXPECT_EQ(errno, EPIPE);
      ::close(pair[0]);
      std::raise(SIGTERM);
    });
    EXPECT_EQ(code, YQ::exitCodeForSignal(SIGTERM));
  });
  EXPECT_EQ(end.verdict, 'P') << "checks in the program process failed (see above)";
  ASSERT_TRUE(WIFEXITED(end.status)) << "status " << end.status;
}

// ---------------------------------------------------------------------------
// The window system

enum class Act { askToClose, destroyWindow, killClient };

struct WindowCase {
  const char* name;
  Act act;
  bool duringDownload;
  int exitCode;
  const char* message;  // on standard error
};
void PrintTo(const WindowCase& c, std::ostream* os) { *os << c.name; }

class WindowSystem : public ::testing::TestWithParam<WindowCase> {};

TEST_P(WindowSystem, EndsTheProgramAsACloseDoesAndNeverCutsTheDownload) {
  const WindowCase& wc = GetParam();
  VirtualDisplay display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  const ChildEnd end = isolatedToItsEnd([&] {
    display.useForQt();
    ProgramRun run("");
    auto keyboard = plugKeyboard();
    ASSERT_NE(keyboard, nullptr);
    const unsigned size = payloadSize();
    OtherClient other(display.name());
    ASSERT_TRUE(other.ok());
    const int code = run.exec([&](QQuickWindow& w) {
      UpdaterController& c = run.controller();
      const auto window = static_cast<unsigned>(w.winId());
      ASSERT_TRUE(waitFor([&] { return other.viewable(window); })) << "the window never showed";
      std::shared_ptr<DownloadHold> hold;
      if (wc.duringDownload) {
        hold = std::make_shared<DownloadHold>(run.clock(), *keyboard, size);
        clickOn(w, "actionButton");  // UPDATE
        ASSERT_TRUE(waitFor([&] { return hold->isHeld(); }));
      }
      switch (wc.act) {
        case Act::askToClose:
          other.askToClose(window);
          if (wc.duringDownload) {
            ASSERT_TRUE(waitFor([&] { return c.quitPending(); }));
            EXPECT_TRUE(other.viewable(window)) << "the window stays";
            EXPECT_EQ(c.page(), Page::Page_updating);
          }
          break;
        case Act::destroyWindow:
          other.destroyWindow(window);
          if (wc.duringDownload) {
            ASSERT_TRUE(waitFor([&] { return c.quitPending(); }));
          }
          break;
        case Act::killClient: {
          other.killClient(window);
          checkpoint();
          // The program ends inside the event loop; the download is let go
          // only once the display connection is gone.
          if (hold) {
            auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
            ASSERT_NE(x11, nullptr);
            xcb_connection_t* connection = x11->connection();
            EXPECT_LT(keyboard->bytes_received(), size) << "the download is still half-way";
            checkpoint();
            std::thread([connection, hold] {
              // Released once the exit handler has taken over, so it sees the
              // download still running and waits for it.
              while (xcb_connection_has_error(connection) == 0 || !YQ::UpdaterProgramEnd::isEnding())
                std::this_thread::yield();
              hold->release();
            }).detach();
          }
          return;
        }
      }
      if (hold) {
        EXPECT_LT(keyboard->bytes_received(), size) << "the download is still half-way";
        checkpoint();
        hold->release();
      }
      // Nothing more: back to the event loop; the program ends by itself
      // (the watchdog of ProgramRun would end it with 99 after 30 s).
    });
    EXPECT_EQ(code, wc.exitCode);
    if (wc.duringDownload) {
      EXPECT_EQ(keyboard->bytes_received(), size);
      EXPECT_EQ(keyboard->manifestations(), 1);
    } else {
      EXPECT_EQ(keyboard->detaches(), 0);
    }
  });
  EXPECT_EQ(end.verdict, 'P') << "checks in the program process failed (see above)";
  ASSERT_TRUE(WIFEXITED(end.status)) << "the program did not end by itself: status " << end.status;
  EXPECT_EQ(WEXITSTATUS(end.status), wc.act == Act::killClient ? wc.exitCode : 0)
      << "the child reports its own checks with 0";
  EXPECT_NE(end.err.find(wc.message), std::string::npos) << end.err;
  EXPECT_EQ(end.err.find("double free"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Acts, WindowSystem,
    ::testing::Values(WindowCase{"CloseButtonOnAPage", Act::askToClose, false, 0, ""},
                      WindowCase{"CloseButtonDuringTheDownload", Act::askToClose, true, 0, ""},
                      WindowCase{"DestroyedOnAPage", Act::destroyWindow, false, 0, "the window was destroyed"},
                      WindowCase{"DestroyedDuringTheDownload", Act::destroyWindow, true, 0, "the window was destroyed"},
                      WindowCase{"DisplayLostOnAPage", Act::killClient, false, YQ::kExitDisplayLost,
                                 "the display connection was lost"},
                      WindowCase{"DisplayLostDuringTheDownload", Act::killClient, true, YQ::kExitDisplayLost,
                                 "the download has ended (result 1)"}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace app_test
