// Draws every page of the updater's window to PNG files: the real application
// object over the real upgrade logic, the program's own QML window on the
// offscreen platform, and simulated keyboards put on the device bus through
// YQ_SIMULATED_DEVICES as the program does. Time is virtual, so the seconds
// of waiting of an update (and the 150 s before the reconnect question) pass
// at once; the renderer moves the controller's ticks itself. It carries a
// small firmware image of version 2.1.3, not the program's one.
//
//   dtq7_render_pages [output-folder [page...]]
//
// The folder defaults to "pages"; without page names every page is drawn.
// Each page is drawn in a child process of its own (Qt supports one GUI
// application per process) and checked first: the window must be on the
// page's state. Exit code 0 when every page was drawn, 1 otherwise, 2 for
// bad arguments.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "DTQ7UpdaterUpgradeLogic.hpp"
#include "UpdaterApplication.hpp"
#include "UpdaterController.hpp"
#include "UpdaterProduct.hpp"
#include "FirmwarePayload.hpp"
#include "QtUnderThreadSanitizer.hpp"
#include "platform/clock.hpp"
#include "platform/sim/devices.hpp"
#include "platform/sim/keyboard.hpp"
#include "platform/usb_bus.hpp"

namespace {

using namespace std::chrono_literals;
using App = YQ::UpdaterApplication<YQ::DTQ7UpdaterUpgradeLogic>;

// The keyboard of the README: a 61-key TQ7 on firmware 2.0.0.
constexpr char kKeyboard[] = "dtq7:keys=61,version=2.0.0,new-version=2.1.3,serial=TQ7A00017";

// What the renderer can do to the window, as a user or as time passing.
class Driver {
 public:
  Driver(QQuickWindow& window, UpdaterController& controller, platform::VirtualClock& clock)
      : window_(window), controller_(controller), clock_(clock) {}

  QObject* find(const char* name) const {
    const QString n = QString::fromLatin1(name);
    if (QObject* o = window_.findChild<QObject*>(n)) return o;
    return window_.contentItem()->findChild<QObject*>(n);
  }

  // The action button, as its click would (the renderer checks the page
  // afterwards, not the mouse).
  bool action() {
    QObject* button = find("actionButton");
    if (button == nullptr || !button->property("visible").toBool()) return fail("no action button");
    QMetaObject::invokeMethod(button, "clicked");
    // The switch into update mode runs on the controller's own thread and
    // reports back through the event loop.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (controller_.deviceWorkRunning()) {
      if (std::chrono::steady_clock::now() > deadline) return fail("the switch into update mode never ended");
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // The renderer moves the ticks itself: slow the controller's own timer
    // down so that it does not tick in between.
    if (auto* timer = controller_.findChild<QTimer*>(); timer != nullptr && timer->isActive())
      timer->setInterval(24 * 3600 * 1000);
    return true;
  }

  // Waits in real time until the update thread has stored its result.
  bool awaitResult() {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (controller_.updateResult() == 0) {
      if (std::chrono::steady_clock::now() > deadline) return fail("the update thread never ended");
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // One tick of the controller's timer, half a second after the last.
  void tick() {
    controller_.timerTick();
    clock_.advance(500ms);
  }

  // Ticks until `done` holds (at most `limit` ticks).
  bool tickUntil(const std::function<bool()>& done, int limit = 400) {
    for (int i = 0; i < limit && !done(); ++i) tick();
    return done() || fail("the page never came");
  }

  bool open(const char* popup) {
    QObject* p = find(popup);
    if (p == nullptr) return fail("no such dialog");
    return QMetaObject::invokeMethod(p, "open");
  }

  UpdaterController& controller() { return controller_; }

  bool fail(const char* why) {
    std::fprintf(stderr, "render_pages: %s\n", why);
    return false;
  }

 private:
  QQuickWindow& window_;
  UpdaterController& controller_;
  platform::VirtualClock& clock_;
};

struct PageShot {
  const char* name;                    // the file name, without ".png"
  std::string devices;                 // YQ_SIMULATED_DEVICES
  int page;                            // the controller's page to show
  std::function<bool(Driver&)> reach;  // from the window's first page
  const char* dialog = nullptr;        // a dialog that must be open
};

bool nothing(Driver&) { return true; }

bool startUpdate(Driver& d) { return d.action() && d.awaitResult(); }

bool tickToEnd(Driver& d) {
  return startUpdate(d) && d.tickUntil([&] { return d.controller().page() != UpdaterController::Page_updating; });
}

const std::vector<PageShot>& pages() {
  static const std::vector<PageShot> list = {
      {"no-device-connected", "", UpdaterController::Page_no_device_connected, nothing},
      // A keyboard whose device node the user may not open (no udev rule).
      {"keyboard-not-opened", std::string(kKeyboard) + ",refuse-open=access-denied",
       UpdaterController::Page_no_device_connected,
       [](Driver& d) {
         return !d.controller().deviceProblemText().isEmpty() || d.fail("the refusal is not on the page");
       }},
      {"update-available", kKeyboard, UpdaterController::Page_update_available, nothing},
      {"no-update-available", "dtq7:keys=88,version=2.1.3,serial=TQ7C00042",
       UpdaterController::Page_no_update_available, nothing},
      {"updating", kKeyboard, UpdaterController::Page_updating, [](Driver& d) { return d.action(); }},
      // A manifestation-tolerant keyboard that takes 20 s to reboot after the
      // update thread has returned it to its runtime firmware: longer than
      // the thread's closing sleep of 10 s.
      {"waiting-for-reboot", std::string(kKeyboard) + ",tolerant=yes,reenumerate=20000",
       UpdaterController::Page_updating,
       [](Driver& d) {
         if (!startUpdate(d)) return false;
         d.tick();
         return d.controller().infoText() == "Update successful, waiting for reboot..." ||
                d.fail("the keyboard was back at once");
       }},
      {"reconnect-question", std::string(kKeyboard) + ",tolerant=yes,stay-away=update",
       UpdaterController::Page_updating,
       [](Driver& d) {
         return startUpdate(d) && d.tickUntil([&] { return d.controller().awaitingReconnectDecision(); });
       },
       "reconnectDialog"},
      {"update-successful", kKeyboard, UpdaterController::Page_update_successful, tickToEnd},
      {"update-failed", std::string(kKeyboard) + ",error-at-block=20", UpdaterController::Page_update_failed,
       tickToEnd},
      {"no-update-mode", std::string(kKeyboard) + ",stay-away=detach", UpdaterController::Page_no_update_mode,
       [](Driver& d) { return d.action(); }},
      {"about", kKeyboard, UpdaterController::Page_update_available, [](Driver& d) { return d.open("aboutDialog"); },
       "aboutDialog"},
  };
  return list;
}

// Lets the window take its last state: pictures load asynchronously, and a
// layout settles on the next polish.
bool settle(Driver& d, const PageShot& shot) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  const auto ready = [&](const char* name) {
    QObject* image = d.find(name);
    if (image == nullptr) return true;
    if (image->property("source").toUrl().isEmpty()) return true;
    return image->property("status").toInt() == 1;  // Image.Ready
  };
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    const bool aboutShown = shot.dialog != nullptr && std::string(shot.dialog) == "aboutDialog";
    const bool loaded = ready("headerLogo") && ready("deviceImage") && (!aboutShown || ready("aboutLogo"));
    if (loaded) break;
    if (std::chrono::steady_clock::now() > deadline) {
      for (const char* name : {"headerLogo", "deviceImage", "aboutLogo"})
        if (QObject* image = d.find(name))
          std::fprintf(stderr, "render_pages: %s %s: status %d\n", name,
                       image->property("source").toUrl().toString().toUtf8().constData(),
                       image->property("status").toInt());
      return d.fail("a picture did not load");
    }
  }
  // Let the layout settle and the animations that start with a page (the
  // busy indicator fades in over 250 ms) run their course.
  const auto until = std::chrono::steady_clock::now() + 400ms;
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Qt's messages, less the offscreen platform's notes on what it cannot do
// with a window (there is no window manager to tell).
QtMessageHandler qtMessages = nullptr;

void filterMessages(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (text.startsWith(QLatin1String("This plugin does not support"))) return;
  if (qtMessages != nullptr)
    qtMessages(type, context, text);
  else
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

int renderPage(const PageShot& shot, const std::filesystem::path& file) {
  qtMessages = qInstallMessageHandler(filterMessages);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");

  auto clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scopedClock(clock);
  // As the program's main() does.
  // Simulated keyboards expect an image of the size this program carries.
  platform::register_simulated_keyboard_kind(YQ::carriedPayloadSize());
  if (shot.devices.empty())
    ::unsetenv(platform::simulated_devices_variable);
  else
    ::setenv(platform::simulated_devices_variable, shot.devices.c_str(), 1);
  std::ostringstream errors;
  if (!platform::plug_devices_from_environment(&errors).errors.empty()) {
    std::fprintf(stderr, "%s", errors.str().c_str());
    return 1;
  }

  int argc = 1;
  char arg0[] = "DTQ7Updater";
  char* argv[] = {arg0, nullptr};
  int verdict = 1;
  {
    App app(argc, argv, std::make_unique<YQ::DTQ7UpdaterUpgradeLogic>(), YQ::DTQ7Product::kDeviceName,
            YQ::DTQ7Product::kApplicationName, YQ::DTQ7Product::kApplicationTitle, YQ::DTQ7Product::kYearNotice,
            YQ::DTQ7Product::kProgramVersion);
    // From a timer rather than a posted event: the script turns the event loop
    // itself, and posted events (pictures loaded on a thread) must get through.
    QTimer::singleShot(1, &app, [&] {
      QQuickWindow* window = nullptr;
      for (QWindow* w : QGuiApplication::topLevelWindows())
        if (auto* q = qobject_cast<QQuickWindow*>(w)) window = q;
      if (window == nullptr) return;
      Driver d(*window, app.controller(), *clock);
      bool ok = shot.reach(d);
      if (ok && app.controller().page() != shot.page) ok = d.fail("the window is on another page");
      if (ok && shot.dialog != nullptr && !d.find(shot.dialog)->property("visible").toBool())
        ok = d.fail("the dialog is not open");
      if (ok) ok = settle(d, shot);
      if (ok) {
        const QImage image = window->grabWindow();
        ok = !image.isNull() ? image.save(QString::fromStdString(file.string()), "PNG")
                             : d.fail("the window cannot be grabbed");
      }
      QCoreApplication::exit(ok ? 0 : 1);
    });
    QTimer::singleShot(60000, &app, [] { QCoreApplication::exit(2); });
    verdict = app.exec();
  }
  // The keyboards' pending steps run on the virtual clock, which goes next.
  platform::device_bus().unplug_all();
  return verdict;
}

int usage() {
  std::fprintf(stderr, "usage: dtq7_render_pages [output-folder [page...]]\npages:");
  for (const PageShot& p : pages()) std::fprintf(stderr, " %s", p.name);
  std::fprintf(stderr, "\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (updater_test::underThreadSanitizer) {
    std::fprintf(stderr, "skipped: %s\n", updater_test::kQtThreadPoolUnderThreadSanitizer);
    return 77;
  }
  std::filesystem::path folder = "pages";
  std::vector<const PageShot*> chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") return usage();
    if (i == 1) {
      folder = arg;
      continue;
    }
    const PageShot* found = nullptr;
    for (const PageShot& p : pages())
      if (arg == p.name) found = &p;
    if (found == nullptr) {
      std::fprintf(stderr, "render_pages: no page \"%s\"\n", arg.c_str());
      return usage();
    }
    chosen.push_back(found);
  }
  if (chosen.empty())
    for (const PageShot& p : pages()) chosen.push_back(&p);

  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    std::fprintf(stderr, "render_pages: cannot create %s: %s\n", folder.c_str(), ec.message().c_str());
    return 1;
  }

  int failures = 0;
  for (const PageShot* shot : chosen) {
    const std::filesystem::path file = folder / (std::string(shot->name) + ".png");
    std::filesystem::remove(file, ec);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) {
      std::perror("render_pages: fork");
      return 1;
    }
    if (pid == 0) {
      const int code = renderPage(*shot, file);
      std::fflush(stdout);
      std::fflush(stderr);
      ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::exists(file)) {
      std::printf("%s\n", file.c_str());
    } else {
      std::fprintf(stderr, "render_pages: page %s failed (status %d)\n", shot->name, status);
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
