#pragma once
// The updater as a program, for tests that run it end to end: the devices
// that YQ_SIMULATED_DEVICES names plugged as main() plugs them, the real
// upgrade logic, the real application object and the program's own QML
// window, on virtual time. Each run lives in a child process of its own (Qt
// supports one GUI application per process); see `isolated`.
#include <QObject>
#include <QPointF>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DTQ7UpdaterUpgradeLogic.hpp"
#include "UpdaterApplication.hpp"
#include "UpdaterController.hpp"
#include "platform/clock.hpp"
#include "platform/sim/keyboard.hpp"

namespace app_test {

using App = YQ::UpdaterApplication<YQ::DTQ7UpdaterUpgradeLogic>;
using Page = UpdaterController::Page;

// Exit code of a run whose script never ended the event loop itself.
constexpr int kWatchdogExit = 99;

// Runs `body` in a child process and fails the calling test when the child
// dies or a check inside it failed. Nothing of Qt or of the platform layer
// may have been started in the parent.
void isolated(const std::function<void()>& body);

// Turns the event loop until `condition` holds (at most `ms` of real time).
// Without a pause between the turns: the controller's timer fires on every
// turn.
bool waitFor(const std::function<bool()>& condition, int ms = 20000);

// How a child of isolatedToItsEnd ended: its wait status (-1 when it never
// started or was stuck and killed, which fails the test), its standard
// error, and its last verdict ('P' checks held, 'F' a check failed, 0 none
// reported).
struct ChildEnd {
  int status = -1;
  std::string err;
  char verdict = 0;
};
// Runs `body` in a child process that may end abruptly (killed, or ended by
// the program itself); the parent checks how. The body's return reports its
// verdict; checkpoint() reports the verdict so far before an abrupt end.
ChildEnd isolatedToItsEnd(const std::function<void()>& body);
void checkpoint();

// The window's objects by objectName (the dialogs' contents live in the
// window's overlay, the rest under its content item).
QObject* findObject(QQuickWindow& window, const char* name);
QQuickItem* findItem(QQuickWindow& window, const char* name);
QVariant prop(QQuickWindow& window, const char* object, const char* property);

// The first item at or below `root` (depth first) whose `text` is `text`;
// null when there is none.
QQuickItem* findItemWithText(QQuickItem* root, const QString& text);
// An item of a popup (the dialogs): its `property` ("contentItem", "footer")
// searched for `text`.
QQuickItem* findInPopup(QObject* popup, const char* property, const QString& text);

// A left click of the mouse in the middle of a visible item, delivered to the
// window the way the windowing system delivers the user's click.
void clickOn(QQuickWindow& window, QQuickItem* item);
void clickOn(QQuickWindow& window, const char* name);

// What the user sees of the state of an update at one moment.
struct Screen {
  int page = -1;
  QString info;       // the info panel's text
  bool busy = false;  // the busy indicator runs (in place of the symbol)
  QString quit;       // the quit button's label; empty while it is hidden
  QString action;     // the action button's label; empty while it is hidden

  friend bool operator==(const Screen&, const Screen&) = default;
};
void PrintTo(const Screen& s, std::ostream* os);
Screen screenOf(QQuickWindow& window, const UpdaterController& controller);

// The screens a window went through, in order, from the moment of
// construction, recorded at every state change of the controller. A page
// change announces itself more than once on its way (the text first, then the
// buttons); the user sees where it ends, so a change that keeps the page and
// the text replaces the screen before it.
class ScreenLog {
 public:
  ScreenLog(QQuickWindow& window, UpdaterController& controller);
  ~ScreenLog();
  ScreenLog(const ScreenLog&) = delete;
  ScreenLog& operator=(const ScreenLog&) = delete;
  const std::vector<Screen>& screens() const { return screens_; }

 private:
  void record();
  QQuickWindow& window_;
  UpdaterController& controller_;
  std::vector<Screen> screens_;
  QMetaObject::Connection connection_;
};

// Couples virtual time to the controller's own timer: the timer fires on
// every turn of the event loop, and each tick that found the update thread's
// result moves virtual time on by the interval the controller gave its timer
// (500 ms, later 1000 ms). While the update thread runs, it moves virtual
// time itself.
class TickClock {
 public:
  TickClock(UpdaterController& controller, platform::VirtualClock& clock);
  ~TickClock();
  TickClock(const TickClock&) = delete;
  TickClock& operator=(const TickClock&) = delete;

  // Call after the controller restarted its timer with a new interval.
  void hurry();
  // Ticks that found the update thread's result, and the virtual time of
  // the first of them.
  int ticksAfterResult() const { return ticksAfterResult_; }
  platform::Clock::time_point firstResultTick() const { return firstResultTick_; }
  std::chrono::milliseconds interval() const { return interval_; }

 private:
  UpdaterController& controller_;
  platform::VirtualClock& clock_;
  QTimer* timer_ = nullptr;
  std::chrono::milliseconds interval_{0};
  int ticksAfterResult_ = 0;
  platform::Clock::time_point firstResultTick_{};
  QMetaObject::Connection connection_;
};

// Plugs an 88-key TQ7 on firmware 2.0.0 (serial TQ7C00042) by hand; null
// (and a failed check) when it cannot be plugged. Plug it after the
// ProgramRun is built (which empties the bus).
std::shared_ptr<platform::SimulatedKeyboard> plugKeyboard(std::u16string serial = u"TQ7C00042");

// One run of the program as main() runs it, on virtual time: plugs what
// `simulatedDevices` names (as YQ_SIMULATED_DEVICES; empty: nothing), then
// builds the logic and the application object.
class ProgramRun {
 public:
  explicit ProgramRun(const std::string& simulatedDevices);
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Runs the event loop with the program's window (or `mainQml`) and calls
  // `script` once the window is up; the script ends the loop as a user would.
  // Returns exec's code.
  int exec(const std::function<void(QQuickWindow&)>& script, const QUrl& mainQml = {});

  App& app() { return *app_; }
  UpdaterController& controller() { return app_->controller(); }
  platform::VirtualClock& clock() { return *clock_; }
  bool scripted() const { return scripted_; }

 private:
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scopedClock_{clock_};
  int argc_ = 1;
  char arg0_[16] = "DTQ7Updater";
  char* argv_[2] = {arg0_, nullptr};
  std::unique_ptr<App> app_;
  bool scripted_ = false;
};

// Holds a thread of the program other than the window's, in real time, until
// released: a timer on the virtual clock, which runs on the thread that moves
// virtual time past it. It re-arms itself every 50 ms of virtual time until
// it runs on a thread other than the window's with `holdNow` true; once
// `tooLate` is true it gives up. Its state lives as long as a pending or
// running timer needs it.
class ClockHold {
 public:
  ClockHold(platform::VirtualClock& clock, std::function<bool()> holdNow, std::function<bool()> tooLate)
      : state_(std::make_shared<State>(clock, std::move(holdNow), std::move(tooLate))) {
    arm(state_);
  }
  ~ClockHold() { release(); }
  ClockHold(const ClockHold&) = delete;
  ClockHold& operator=(const ClockHold&) = delete;

  bool isHeld() {
    std::lock_guard g(state_->m);
    return state_->held;
  }
  // Blocks the calling thread: not for the window's thread when the
  // program still needs its event loop to get there.
  bool waitUntilHeld() {
    std::unique_lock l(state_->m);
    return state_->cv.wait_for(l, std::chrono::seconds(20), [this] { return state_->held; });
  }
  void release() {
    state_->point.release();
    std::lock_guard g(state_->m);
    state_->released = true;
    state_->cv.notify_all();
  }

 private:
  struct State {
    State(platform::VirtualClock& c, std::function<bool()> h, std::function<bool()> t)
        : clock(c), holdNow(std::move(h)), tooLate(std::move(t)), window(std::this_thread::get_id()) {}
    platform::VirtualClock& clock;
    const std::function<bool()> holdNow;
    const std::function<bool()> tooLate;
    const std::thread::id window;
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    bool released = false;
    // The held thread waits here, off the clock, so the window's thread can
    // move virtual time on while it is held.
    platform::ClockHold point;
  };

  static void arm(const std::shared_ptr<State>& s) {
    s->clock.call_after(std::chrono::milliseconds(50), [s] { fire(s); });
  }
  static void fire(const std::shared_ptr<State>& s) {
    std::unique_lock l(s->m);
    if (s->released || s->tooLate()) return;
    if (std::this_thread::get_id() == s->window || !s->holdNow()) {
      arm(s);
      return;
    }
    s->held = true;
    s->cv.notify_all();
    l.unlock();
    s->point.hold();
  }

  std::shared_ptr<State> state_;
};

// Holds the update thread in the middle of the download: part of the image
// of `size` bytes sent, not all of it.
class DownloadHold : public ClockHold {
 public:
  DownloadHold(platform::VirtualClock& clock, platform::SimulatedKeyboard& keyboard, unsigned size)
      : ClockHold(
            clock, [&keyboard] { return keyboard.bytes_received() > 0; },
            [&keyboard, size] { return keyboard.bytes_received() >= size; }) {}
};

// Holds the controller's thread in the middle of the keyboard's switch into
// its update mode (armed when UPDATE is clicked: the switch waits seconds of
// virtual time, the first 50 ms of which end here), before any byte of the
// image is sent.
class SwitchHold : public ClockHold {
 public:
  SwitchHold(platform::VirtualClock& clock, platform::SimulatedKeyboard& keyboard)
      : ClockHold(
            clock, [] { return true; }, [&keyboard] { return keyboard.bytes_received() > 0; }) {}
};

}  // namespace app_test
