// The updater as a program, end to end: the real application object over the
// real upgrade logic of the DUCTOR TQ7 line, the program's own QML window on
// the offscreen platform, and simulated keyboards on the device bus, put
// there through YQ_SIMULATED_DEVICES as main() does. The tests click the
// window's buttons with the mouse and read what the window shows. Time is
// virtual: the logic's and the keyboards' waits pass at once, and each tick of
// the controller's timer after the download stands for one tick interval.
// The program carries a small firmware image of version 2.1.3 here
// (tests/app/CMakeLists.txt), not the 395 MB one.
#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "FirmwarePayload.hpp"
#include "platform/clock.hpp"
#include "platform/sim/keyboard.hpp"
#include "support/PageTexts.hpp"
#include "support/ProgramRun.hpp"

namespace app_test {
namespace {

using namespace std::chrono_literals;

// A 61-key TQ7 on firmware 2.0.0; each test adds how it behaves.
const std::string kKeyboard = "dtq7:keys=61,version=2.0.0,serial=TQ7A00017";

using namespace updater_test;

const Screen kNoDevice{Page::Page_no_device_connected, kNoDeviceText, false, "QUIT", "RESCAN"};
const Screen kUpdateAvailable{Page::Page_update_available, kUpdateAvailableText, false, "QUIT", "UPDATE"};
const Screen kUpdating{Page::Page_updating, kUpdatingText, true, "", ""};
const Screen kWaitingForReboot{Page::Page_updating, kWaitingText, true, "", ""};
const Screen kSuccessful{Page::Page_update_successful, kSuccessText, false, "FINISH", ""};
Screen failed(int code) { return Screen{Page::Page_update_failed, failureText(code), false, "QUIT", ""}; }

const QString kPictureUrl = "qrc:/com/korvane/ZuvideZazovuv/resources/DTQ7/pictures/";

// Turns the event loop until `condition` holds (at most 20 s). Without a
// pause between the turns: the controller's timer fires on every turn.
bool waitFor(const std::function<bool()>& condition) {
  const QDeadlineTimer deadline(20000);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents();
    std::this_thread::yield();
  }
  return true;
}

bool finished(const UpdaterController& c) {
  return c.page() == Page::Page_update_successful || c.page() == Page::Page_update_failed;
}

// ---------------------------------------------------------------------------
// Without a keyboard, and connecting one

struct ConnectCase {
  const char* name;
  bool plugBeforeRescan;
  Screen afterRescan;
  const char* picture;
};
void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class NoKeyboardAtStart : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(NoKeyboardAtStart, ShowsTheConnectPageRescansAndQuitEndsWithZero) {
  const ConnectCase& cc = GetParam();
  isolated([&] {
    ProgramRun run("");
    const int code = run.exec([&](QQuickWindow& w) {
      UpdaterController& c = run.controller();
      EXPECT_TRUE(w.isVisible());
      EXPECT_EQ(w.title(), "DUCTOR TQ7 UPDATER");
      EXPECT_EQ(screenOf(w, c), kNoDevice);
      EXPECT_EQ(prop(w, "newestText", "text").toString(), "2.1.3");
      EXPECT_EQ(prop(w, "installedText", "text").toString(), "-");
      EXPECT_EQ(prop(w, "serialText", "text").toString(), "-");
      EXPECT_EQ(prop(w, "deviceImage", "source").toUrl(), QUrl(kPictureUrl + "device.png"));

      std::shared_ptr<platform::SimulatedKeyboard> keyboard;
      if (cc.plugBeforeRescan) {
        // The user connects the keyboard, then clicks RESCAN.
        platform::KeyboardConfig config;
        config.size = platform::KeyboardSize::keys61;
        config.bcd_device = 0x0200;
        config.serial_number = u"TQ7A00017";
        keyboard = std::make_shared<platform::SimulatedKeyboard>(config);
        ASSERT_EQ(keyboard->plug(), platform::win_error::success);
      }
      clickOn(w, "actionButton");
      EXPECT_EQ(screenOf(w, c), cc.afterRescan);
      EXPECT_EQ(prop(w, "deviceImage", "source").toUrl(), QUrl(kPictureUrl + cc.picture));
      clickOn(w, "quitButton");
    });
    EXPECT_TRUE(run.scripted());
    EXPECT_EQ(code, 0);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Rescan, NoKeyboardAtStart,
    ::testing::Values(ConnectCase{"StillNothing", false, kNoDevice, "device.png"},
                      ConnectCase{"KeyboardConnected", true, kUpdateAvailable, "device-dtq7-61.png"}),
    [](const ::testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The update, from UPDATE to the rebooted keyboard

struct RebootCase {
  const char* name;
  const char* keyboardKeys;     // appended to kKeyboard
  std::vector<Screen> screens;  // from the update-available page on
  int waitingTicks;             // ticks without the keyboard, about
  const char* installedAfter;
};
void PrintTo(const RebootCase& c, std::ostream* os) { *os << c.name; }

class UpdateRoad : public ::testing::TestWithParam<RebootCase> {};

TEST_P(UpdateRoad, DownloadsWaitsForTheRebootAndConfirmsTheVersion) {
  const RebootCase& rc = GetParam();
  isolated([&] {
    ProgramRun run(kKeyboard + rc.keyboardKeys);
    const int code = run.exec([&](QQuickWindow& w) {
      UpdaterController& c = run.controller();
      ASSERT_EQ(screenOf(w, c), kUpdateAvailable);
      EXPECT_EQ(prop(w, "installedText", "text").toString(), "2.0.0");
      EXPECT_EQ(prop(w, "serialText", "text").toString(), "TQ7A00017");
      EXPECT_EQ(prop(w, "deviceImage", "source").toUrl(), QUrl(kPictureUrl + "device-dtq7-61.png"));

      ScreenLog log(w, c);
      TickClock ticks(c, run.clock());
      const auto t0 = run.clock().now();
      clickOn(w, "actionButton");  // UPDATE: detach, reconnect in DFU mode, start the download
      EXPECT_GE(run.clock().now() - t0, 10s) << "5 s after the detach, 5 s more before the search";

      ASSERT_TRUE(waitFor([&] { return finished(c); })) << "the update never ended";
      EXPECT_EQ(log.screens(), rc.screens);
      EXPECT_EQ(ticks.interval(), 500ms);
      EXPECT_NEAR(ticks.ticksAfterResult() - 1, rc.waitingTicks, 2);
      EXPECT_EQ(c.tickCount(), ticks.ticksAfterResult() - 1) << "every tick but the last missed it";
      EXPECT_FALSE(c.timer().isActive());
      EXPECT_EQ(prop(w, "installedText", "text").toString(), rc.installedAfter);
      EXPECT_EQ(prop(w, "serialText", "text").toString(), "TQ7A00017");
      clickOn(w, "quitButton");  // FINISH or QUIT
    });
    EXPECT_EQ(code, 0);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Keyboards, UpdateRoad,
    ::testing::Values(
        // As the README's keyboard. It leaves the bus after its
        // manifestation; the download waits for it to come back in its
        // runtime firmware, so it is there on the first tick.
        RebootCase{"BackBeforeTheResult", ",new-version=2.1.3", {kUpdateAvailable, kUpdating, kSuccessful}, 0, "2.1.3"},
        // A manifestation-tolerant keyboard reboots when the update thread
        // returns it to its runtime firmware, and takes 20 s: 0.2 s to leave
        // the bus, 20 s to come back; the thread slept 10 s of that: about 20
        // ticks of 500 ms without it.
        RebootCase{"RebootsAfterTheResult",
                   ",new-version=2.1.3,tolerant=yes,reenumerate=20000",
                   {kUpdateAvailable, kUpdating, kWaitingForReboot, kSuccessful},
                   20,
                   "2.1.3"},
        // The keyboard takes its version from the DFU suffix of the image it
        // received: the program's own image.
        RebootCase{"VersionOfTheCarriedImage",
                   ",tolerant=yes,reenumerate=20000",
                   {kUpdateAvailable, kUpdating, kWaitingForReboot, kSuccessful},
                   20,
                   "2.1.3"},
        // Back with another version than the carried one: error 1.
        RebootCase{"AnotherVersion",
                   ",new-version=2.1.2,tolerant=yes,reenumerate=20000",
                   {kUpdateAvailable, kUpdating, kWaitingForReboot, failed(1)},
                   20,
                   "2.1.2"}),
    [](const ::testing::TestParamInfo<RebootCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A failed download

struct FaultCase {
  const char* name;
  const char* keyboardKeys;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FailedDownload : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FailedDownload, ShowsTheFailurePageWithItsCode) {
  const FaultCase& fc = GetParam();
  isolated([&] {
    ProgramRun run(kKeyboard + ",new-version=2.1.3" + fc.keyboardKeys);
    const int code = run.exec([&](QQuickWindow& w) {
      UpdaterController& c = run.controller();
      ScreenLog log(w, c);
      TickClock ticks(c, run.clock());
      clickOn(w, "actionButton");  // UPDATE
      ASSERT_TRUE(waitFor([&] { return finished(c); })) << "the update never ended";
      EXPECT_EQ(log.screens(), (std::vector<Screen>{kUpdateAvailable, kUpdating, failed(-2)}));
      EXPECT_EQ(ticks.ticksAfterResult(), 1) << "a negative result ends the wait at once";
      EXPECT_TRUE(prop(w, "infoText", "text").toString().contains("(error -2)"));
      EXPECT_EQ(prop(w, "infoPanel", "color").value<QColor>(), QColor("#ffe3e3"));
      EXPECT_EQ(prop(w, "infoSymbol", "text").toString(), QString::fromUtf8("\u26a0\ufe0f"));
      EXPECT_EQ(prop(w, "installedText", "text").toString(), "2.0.0");
      clickOn(w, "quitButton");
    });
    EXPECT_EQ(code, 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedDownload,
                         ::testing::Values(
                             // Programming block 20 fails: the keyboard reports errWRITE.
                             FaultCase{"WriteErrorAtBlock20", ",error-at-block=20,error-status=3"},
                             // The first block already fails to verify.
                             FaultCase{"VerifyErrorAtTheFirstBlock", ",error-at-block=0,error-status=7"},
                             // The cable is pulled in the middle of the download.
                             FaultCase{"CablePulledAtBlock30", ",remove-at-block=30"}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The reconnect question

class ReconnectQuestion : public ::testing::TestWithParam<bool> {};

// After its update the keyboard stays away: 300 ticks (150 s) later the
// window asks whether to keep waiting, and the answer decides.
TEST_P(ReconnectQuestion, IsAskedWhenTheKeyboardStaysAwayAndTheAnswerDecides) {
  const bool yes = GetParam();
  isolated([&] {
    // Plugged by the test rather than through the environment, so that the
    // user can power-cycle it.
    ProgramRun run("");
    platform::KeyboardConfig config;
    config.size = platform::KeyboardSize::keys61;
    config.bcd_device = 0x0200;
    config.updated_bcd_device = 0x0213;
    config.serial_number = u"TQ7A00017";
    config.manifestation_tolerant = true;  // it reboots when told to return to runtime
    config.faults.stay_away_after_update = true;
    auto keyboard = std::make_shared<platform::SimulatedKeyboard>(config);
    ASSERT_EQ(keyboard->plug(), platform::win_error::success);

    const int code = run.exec([&](QQuickWindow& w) {
      UpdaterController& c = run.controller();
      ASSERT_EQ(screenOf(w, c), kUpdateAvailable);
      ScreenLog log(w, c);
      TickClock ticks(c, run.clock());
      clickOn(w, "actionButton");  // UPDATE

      ASSERT_TRUE(waitFor([&] { return c.awaitingReconnectDecision(); }));
      EXPECT_EQ(log.screens(), (std::vector<Screen>{kUpdateAvailable, kUpdating, kWaitingForReboot}));
      EXPECT_EQ(ticks.ticksAfterResult(), 301);
      EXPECT_EQ(run.clock().now() - ticks.firstResultTick(), 301 * 500ms);
      EXPECT_TRUE(prop(w, "reconnectDialog", "visible").toBool());
      EXPECT_EQ(prop(w, "reconnectDialog", "title").toString(), "Device Reconnect");
      QObject* dialog = findObject(w, "reconnectDialog");
      ASSERT_NE(dialog, nullptr);
      EXPECT_NE(findInPopup(dialog, "contentItem",
                            "Your device is taking a long time to reconnect, would you like to "
                            "try for another 5 min?"),
                nullptr)
          << "the question is shown";
      EXPECT_EQ(keyboard->manifestations(), 1) << "the image was installed";
      EXPECT_FALSE(keyboard->present());

      // The user answers with the dialog's button.
      clickOn(w, findInPopup(dialog, "footer", yes ? "Yes" : "No"));
      EXPECT_FALSE(c.awaitingReconnectDecision());
      EXPECT_FALSE(prop(w, "reconnectDialog", "visible").toBool());
      if (yes) {
        EXPECT_EQ(screenOf(w, c), kWaitingForReboot);
        EXPECT_TRUE(c.timer().isActive());
        EXPECT_EQ(c.timer().interval(), 1000);
        ticks.hurry();
        const int before = ticks.ticksAfterResult();
        ASSERT_TRUE(waitFor([&] { return ticks.ticksAfterResult() >= before + 5; }));
        EXPECT_EQ(c.page(), Page::Page_updating) << "it keeps waiting";
        EXPECT_EQ(ticks.interval(), 1000ms);
        // The user power-cycles the keyboard; it comes up with its new
        // firmware and the next tick finds it.
        keyboard->unplug();
        ASSERT_EQ(keyboard->plug(), platform::win_error::success);
        ASSERT_TRUE(waitFor([&] { return finished(c); }));
        EXPECT_EQ(screenOf(w, c), kSuccessful);
        EXPECT_EQ(prop(w, "installedText", "text").toString(), "2.1.3");
      } else {
        EXPECT_EQ(screenOf(w, c), failed(1));
        EXPECT_FALSE(c.timer().isActive());
      }
      clickOn(w, "quitButton");
    });
    EXPECT_EQ(code, 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Answers, ReconnectQuestion, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "Yes" : "No");
});

// ---------------------------------------------------------------------------
// Closing the window while the keyboard is being written

// Holds the update thread in the middle of the download, in real time, until
// released: a timer on the virtual clock, which runs on the thread that moves
// virtual time past it. It re-arms itself until it runs on a thread other
// than the window's with part of the image sent. Its state lives as long as
// a pending or running timer needs it.
class DownloadHold {
 public:
  DownloadHold(platform::VirtualClock& clock, platform::SimulatedKeyboard& keyboard, unsigned size)
      : state_(std::make_shared<State>(clock, keyboard, size)) {
    arm(state_);
  }
  ~DownloadHold() { release(); }

  bool waitUntilHeld() {
    std::unique_lock l(state_->m);
    return state_->cv.wait_for(l, 20s, [this] { return state_->held; });
  }
  void release() {
    state_->point.release();
    std::lock_guard g(state_->m);
    state_->released = true;
    state_->cv.notify_all();
  }

 private:
  struct State {
    State(platform::VirtualClock& c, platform::SimulatedKeyboard& k, unsigned s)
        : clock(c), keyboard(k), size(s), window(std::this_thread::get_id()) {}
    platform::VirtualClock& clock;
    platform::SimulatedKeyboard& keyboard;
    const unsigned size;
    const std::thread::id window;
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    bool released = false;
    platform::ClockHold point;
  };

  static void arm(const std::shared_ptr<State>& s) {
    s->clock.call_after(50ms, [s] { fire(s); });
  }
  static void fire(const std::shared_ptr<State>& s) {
    std::unique_lock l(s->m);
    if (s->released) return;
    const std::uint64_t sent = s->keyboard.bytes_received();
    if (sent >= s->size) return;  // too late: no hold
    if (std::this_thread::get_id() == s->window || sent == 0) {
      arm(s);
      return;
    }
    s->held = true;
    s->cv.notify_all();
    l.unlock();
    // Held at this point of virtual time while the window moves time on.
    s->point.hold();
  }

  std::shared_ptr<State> state_;
};

// The quit button is hidden during the update, but the window can still be
// closed by its title bar. The download cannot be cut short: the teardown
// waits for it, and the keyboard receives the whole image.
TEST(ClosingTheWindow, DuringTheDownloadLetsTheDownloadFinish) {
  isolated([&] {
    ProgramRun run("");
    platform::KeyboardConfig config;
    config.size = platform::KeyboardSize::keys88;
    config.bcd_device = 0x0200;
    config.serial_number = u"TQ7C00042";
    auto keyboard = std::make_shared<platform::SimulatedKeyboard>(config);
    ASSERT_EQ(keyboard->plug(), platform::win_error::success);
    unsigned size = 0;
    ASSERT_NE(YQ::loadFirmwarePayload(size), nullptr);

    const int code = run.exec([&](QQuickWindow& w) {
      ASSERT_EQ(run.controller().page(), Page::Page_update_available);
      DownloadHold hold(run.clock(), *keyboard, size);
      clickOn(w, "actionButton");  // UPDATE
      ASSERT_EQ(run.controller().page(), Page::Page_updating);
      ASSERT_TRUE(hold.waitUntilHeld()) << "the download was not caught half-way";
      const std::uint64_t sent = keyboard->bytes_received();
      EXPECT_GT(sent, 0u);
      EXPECT_LT(sent, size);
      w.close();
      hold.release();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(keyboard->bytes_received(), size);
    EXPECT_EQ(keyboard->manifestations(), 1);
    EXPECT_FALSE(run.app().logic().isUpdateRunning()) << "the thread has ended";
  });
}

// ---------------------------------------------------------------------------
// A damaged main QML file

class MainFile : public ::testing::TestWithParam<bool> {};

// The program's own QML files, copied into a folder; main.qml cut short
// there when `damaged`.
TEST_P(MainFile, DamagedEndsWithMinusOneAfterTheTeardown) {
  const bool damaged = GetParam();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Read the QML files in the child: the resources need no application, but
  // nothing of Qt's GUI may start in this process.
  isolated([&] {
    for (const char* file : {"main.qml", "AboutDialog.qml", "UpdaterDialog.qml"}) {
      QFile source(QStringLiteral(":/com/korvane/ZuvideZazovuv/resources/qml/") + file);
      ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << file;
      QByteArray text = source.readAll();
      if (damaged && QByteArray(file) == "main.qml") text.truncate(text.size() / 2);
      QFile target(dir.filePath(file));
      ASSERT_TRUE(target.open(QIODevice::WriteOnly));
      ASSERT_EQ(target.write(text), text.size());
    }

    ProgramRun run(kKeyboard);
    bool windowWorks = false;
    const int code = run.exec(
        [&](QQuickWindow& w) {
          windowWorks = screenOf(w, run.controller()) == kUpdateAvailable;
          clickOn(w, "quitButton");
        },
        QUrl::fromLocalFile(dir.filePath("main.qml")));
    if (damaged) {
      EXPECT_EQ(code, -1);
      EXPECT_FALSE(run.scripted()) << "no window may come up";
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(windowWorks) << "the copied window works";
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Copies, MainFile, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "Damaged" : "Intact");
});

}  // namespace
}  // namespace app_test
