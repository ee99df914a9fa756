#include "support/ProgramRun.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "UpdaterProduct.hpp"
#include "support/RunIsolated.hpp"
#include "FirmwarePayload.hpp"
#include "platform/sim/devices.hpp"
#include "platform/sim/keyboard.hpp"
#include "platform/testing/isolated_child.hpp"
#include "platform/usb_bus.hpp"

namespace app_test {

void isolated(const std::function<void()>& body) { updater_test::runIsolated(body, "program"); }

bool waitFor(const std::function<bool()>& condition, int ms) {
  const QDeadlineTimer deadline(ms);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents();
    std::this_thread::yield();
  }
  return true;
}

namespace {
int verdictFd = -1;
}

void checkpoint() {
  const char verdict = ::testing::Test::HasFailure() ? 'F' : 'P';
  std::fflush(stdout);
  if (verdictFd >= 0) (void)!::write(verdictFd, &verdict, 1);
}

ChildEnd isolatedToItsEnd(const std::function<void()>& body) {
  ChildEnd end;
  // The child's standard error goes to an anonymous file, read once it has
  // ended; its verdicts, a byte each, to a pipe.
  int verdicts[2];
  const int errors = ::memfd_create("child-errors", MFD_CLOEXEC);
  if (errors < 0 || ::pipe2(verdicts, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no file for the child's errors or no pipe";
    if (errors >= 0) ::close(errors);
    return end;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  platform::testing::ChildProcess child([&]() -> std::string {
    ::close(verdicts[0]);
    ::dup2(errors, 2);
    verdictFd = verdicts[1];
    body();
    checkpoint();
    std::fflush(nullptr);
    return {};
  });
  ::close(verdicts[1]);
  const platform::testing::ChildOutcome outcome = child.wait();
  // A child that ran past the limit has no status of its own.
  if (outcome.status == -1) ADD_FAILURE() << outcome.text;
  end.status = outcome.status;
  ::fcntl(verdicts[0], F_SETFL, O_NONBLOCK);
  for (char v; ::read(verdicts[0], &v, 1) == 1;) end.verdict = v;
  char buffer[4096];
  off_t offset = 0;
  for (ssize_t n; (n = ::pread(errors, buffer, sizeof buffer, offset)) > 0; offset += n)
    end.err.append(buffer, static_cast<size_t>(n));
  ::close(verdicts[0]);
  ::close(errors);
  std::fputs(end.err.c_str(), stderr);
  return end;
}

QObject* findObject(QQuickWindow& window, const char* name) {
  const QString n = QString::fromLatin1(name);
  if (auto* o = window.findChild<QObject*>(n)) return o;
  return window.contentItem()->findChild<QObject*>(n);
}

QQuickItem* findItem(QQuickWindow& window, const char* name) {
  return qobject_cast<QQuickItem*>(findObject(window, name));
}

QVariant prop(QQuickWindow& window, const char* object, const char* property) {
  QObject* o = findObject(window, object);
  if (o == nullptr) {
    ADD_FAILURE() << "no object named " << object;
    return {};
  }
  return o->property(property);
}

QQuickItem* findItemWithText(QQuickItem* root, const QString& text) {
  if (root == nullptr) return nullptr;
  const QVariant t = root->property("text");
  if (t.isValid() && t.toString() == text) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* found = findItemWithText(child, text)) return found;
  return nullptr;
}

QQuickItem* findInPopup(QObject* popup, const char* property, const QString& text) {
  if (popup == nullptr) return nullptr;
  return findItemWithText(popup->property(property).value<QQuickItem*>(), text);
}

void clickOn(QQuickWindow& window, QQuickItem* item) {
  ASSERT_NE(item, nullptr);
  const QString name = item->objectName().isEmpty() ? item->property("text").toString() : item->objectName();
  // Lay the window out as it will be drawn, so the item is where the user
  // sees it.
  ASSERT_TRUE(QQuickTest::qWaitForPolish(&window));
  ASSERT_TRUE(item->isVisible()) << name.toStdString() << " is hidden";
  ASSERT_TRUE(item->isEnabled()) << name.toStdString() << " is disabled";
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  ASSERT_TRUE(QRectF(0, 0, window.width(), window.height()).contains(centre))
      << name.toStdString() << " lies outside the window";
  QTest::mouseClick(&window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

void clickOn(QQuickWindow& window, const char* name) {
  QQuickItem* item = findItem(window, name);
  ASSERT_NE(item, nullptr) << "no item named " << name;
  clickOn(window, item);
}

void PrintTo(const Screen& s, std::ostream* os) {
  *os << "{page " << s.page << ", \"" << s.info.toStdString() << "\", " << (s.busy ? "busy" : "symbol") << ", quit \""
      << s.quit.toStdString() << "\", action \"" << s.action.toStdString() << "\"}";
}

Screen screenOf(QQuickWindow& window, const UpdaterController& controller) {
  Screen s;
  s.page = controller.page();
  s.info = prop(window, "infoText", "text").toString();
  s.busy = prop(window, "busyIndicator", "visible").toBool() && prop(window, "busyIndicator", "running").toBool();
  const bool symbol = prop(window, "infoSymbol", "visible").toBool();
  EXPECT_NE(s.busy, symbol) << "the busy indicator and the symbol share one place";
  if (prop(window, "quitButton", "visible").toBool()) s.quit = prop(window, "quitButton", "text").toString();
  if (prop(window, "actionButton", "visible").toBool()) s.action = prop(window, "actionButton", "text").toString();
  return s;
}

ScreenLog::ScreenLog(QQuickWindow& window, UpdaterController& controller) : window_(window), controller_(controller) {
  record();
  // Connected after the window's own bindings: they have taken the new
  // values by the time this runs.
  connection_ = QObject::connect(&controller, &UpdaterController::stateChanged, &controller, [this] { record(); });
}

ScreenLog::~ScreenLog() { QObject::disconnect(connection_); }

void ScreenLog::record() {
  Screen s = screenOf(window_, controller_);
  if (!screens_.empty() && screens_.back().page == s.page && screens_.back().info == s.info)
    screens_.back() = std::move(s);
  else
    screens_.push_back(std::move(s));
}

TickClock::TickClock(UpdaterController& controller, platform::VirtualClock& clock)
    : controller_(controller), clock_(clock), timer_(controller.findChild<QTimer*>()) {
  if (timer_ == nullptr) {
    ADD_FAILURE() << "the controller has no timer";
    return;
  }
  // Runs after the controller's own slot: the tick has happened at the
  // current virtual time; the next one comes one interval later.
  connection_ = QObject::connect(timer_, &QTimer::timeout, &controller, [this] {
    // Whether this tick found the result: it either counted a tick without
    // the keyboard or left the page. (Reading the result here instead would
    // count a tick in which the thread stored it just after the
    // controller had looked.)
    if (controller_.page() == Page::Page_updating && controller_.tickCount() == 0) return;
    if (ticksAfterResult_++ == 0) firstResultTick_ = clock_.now();
    clock_.advance(interval_);
  });
  hurry();
}

TickClock::~TickClock() { QObject::disconnect(connection_); }

void TickClock::hurry() {
  if (timer_ == nullptr) return;
  if (timer_->interval() != 0) interval_ = std::chrono::milliseconds(timer_->interval());
  timer_->setInterval(0);
}

std::shared_ptr<platform::SimulatedKeyboard> plugKeyboard(std::u16string serial) {
  platform::KeyboardConfig config;
  config.size = platform::KeyboardSize::keys88;
  config.bcd_device = 0x0200;
  config.serial_number = std::move(serial);
  // It expects an image of the size this program carries, as main()'s do.
  auto keyboard = std::make_shared<platform::SimulatedKeyboard>(config, YQ::carriedPayloadSize().value_or(0));
  if (keyboard->plug() != platform::win_error::success) {
    ADD_FAILURE() << "the keyboard cannot be plugged";
    return nullptr;
  }
  return keyboard;
}

ProgramRun::ProgramRun(const std::string& simulatedDevices) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  platform::device_bus().unplug_all();
  // As main() does.
  // Simulated keyboards expect an image of the size this program carries.
  platform::register_simulated_keyboard_kind(YQ::carriedPayloadSize());
  if (simulatedDevices.empty())
    ::unsetenv(platform::simulated_devices_variable);
  else
    ::setenv(platform::simulated_devices_variable, simulatedDevices.c_str(), 1);
  std::ostringstream errors;
  const platform::SpecLoadResult loaded = platform::plug_devices_from_environment(&errors);
  EXPECT_TRUE(loaded.errors.empty()) << errors.str();

  app_ =
      std::make_unique<App>(argc_, argv_, std::make_unique<YQ::DTQ7UpdaterUpgradeLogic>(), YQ::DTQ7Product::kDeviceName,
                            YQ::DTQ7Product::kApplicationName, YQ::DTQ7Product::kApplicationTitle,
                            YQ::DTQ7Product::kYearNotice, YQ::DTQ7Product::kProgramVersion);
}

ProgramRun::~ProgramRun() {
  app_.reset();
  // The keyboards' pending steps run on the virtual clock, which goes next.
  platform::device_bus().unplug_all();
}

int ProgramRun::exec(const std::function<void(QQuickWindow&)>& script, const QUrl& mainQml) {
  // From a timer rather than a posted event: the script turns the event loop
  // itself, and posted events (pictures loaded on a thread, queued calls)
  // must get through.
  QTimer::singleShot(1, app_.get(), [this, script] {
    QQuickWindow* window = nullptr;
    for (QWindow* w : QGuiApplication::topLevelWindows())
      if (auto* q = qobject_cast<QQuickWindow*>(w)) window = q;
    if (window == nullptr) return;  // no window came up: nothing to script
    scripted_ = true;
    script(*window);
  });
  QTimer::singleShot(30000, app_.get(), [] { QCoreApplication::exit(kWatchdogExit); });
  return mainQml.isEmpty() ? app_->exec() : app_->exec(mainQml);
}

}  // namespace app_test
