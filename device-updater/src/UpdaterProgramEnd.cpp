#include "UpdaterProgramEnd.hpp"

#include <QCoreApplication>
#include <QWindow>

#include <fcntl.h>
#include <string.h>  // sigabbrev_np
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "UpdaterController.hpp"
#include "UpdaterUpgradeLogic.hpp"

namespace YQ {

namespace {

// Threads that may call exit() at once: the GUI thread, the render thread,
// and a margin.
constexpr int kExitHandlerCopies = 4;

std::atomic<int> signalPipe{-1};
std::atomic<int> signalsSeen{0};

std::atomic<UpdaterController*> guardedController{nullptr};
std::atomic<UpdaterUpgradeLogic*> guardedLogic{nullptr};
std::atomic<bool> ending{false};

extern "C" void onTerminationSignal(int signal) {
  const int savedErrno = errno;
  if (signalsSeen.fetch_add(1) > 0) {
    // A closing terminal sends SIGHUP more than once: nothing more.
    if (signal == SIGHUP) {
      errno = savedErrno;
      return;
    }
    // Another one: the user insists.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    errno = savedErrno;
    return;
  }
  const int fd = signalPipe.load();
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

// An exit handler: inert unless a window runs (the normal return from main
// comes after the teardown has let go of the guarded objects).
extern "C" void exitWhileRunning() {
  UpdaterController* controller = guardedController.load();
  UpdaterUpgradeLogic* logic = guardedLogic.load();
  if (controller == nullptr || logic == nullptr) return;
  if (ending.exchange(true)) {
    for (;;) ::pause();  // another thread ends the process
  }
  const bool switching = controller->deviceWorkRunning();
  // A download that has begun, whether or not the window has taken note of
  // it yet.
  const bool downloading = !switching && (controller->busyWithDevice() || logic->isUpdateRunning());
  std::fprintf(stderr, "DTQ7Updater: the display connection was lost%s\n",
               switching     ? "; waiting for the keyboard's switch into update mode to end"
               : downloading ? "; waiting for the download to the keyboard to end"
                             : "");
  std::fflush(stderr);
  // The event loop does not run again: wait here. The switch into update
  // mode ends without a download; a download runs to its end.
  controller->waitForDeviceWork();
  logic->hurryUpdateThread();
  while (logic->isUpdateRunning()) {
  }
  if (switching)
    std::fputs(
        controller->lastSwitchReachedUpdateMode()
            ? "DTQ7Updater: the switch has ended with the keyboard in its update mode; nothing was downloaded\n"
            : "DTQ7Updater: the switch has ended without the keyboard in its update mode; nothing was downloaded\n",
        stderr);
  if (downloading)
    std::fprintf(stderr, "DTQ7Updater: the download has ended (result %d)\n",
                 static_cast<int>(controller->updateResult()));
  std::fflush(nullptr);
  ::_exit(kExitDisplayLost);
}

}  // namespace

UpdaterProgramEnd::UpdaterProgramEnd(UpdaterController& controller, UpdaterUpgradeLogic& logic)
    : controller_(controller) {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) == 0) {
    signalsSeen.store(0);
    signalPipe.store(pipe_[1]);
    notifier_ = std::make_unique<QSocketNotifier>(pipe_[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &UpdaterProgramEnd::onSignal);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i) {
      const int s = kTerminationSignals[i];
      ::sigaction(s, nullptr, &previousActions_[i]);
      // Started to ignore hangups (nohup): the terminal's closing is not
      // the program's business.
      if (s == SIGHUP && previousActions_[i].sa_handler == SIG_IGN) continue;
      ::sigaction(s, &action, nullptr);
    }
  }
  connect(&controller, &UpdaterController::quitRequested, this, &UpdaterProgramEnd::onQuitRequested);
  // A write to a lost display connection fails with EPIPE, and the toolkit
  // ends the program the way the exit handlers catch, instead of the signal
  // killing the process half-way through the keyboard work.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &previousPipeAction_);
  guardedController.store(&controller);
  guardedLogic.store(&logic);
  ending.store(false);
  keepExitHandlersFirst();
  QCoreApplication::instance()->installNativeEventFilter(this);
}

bool UpdaterProgramEnd::isEnding() noexcept { return ending.load(); }

UpdaterProgramEnd::~UpdaterProgramEnd() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
  guardedController.store(nullptr);
  guardedLogic.store(nullptr);
  if (notifier_)
    for (std::size_t i = 0; i < std::size(kTerminationSignals); ++i)
      ::sigaction(kTerminationSignals[i], &previousActions_[i], nullptr);
  ::sigaction(SIGPIPE, &previousPipeAction_, nullptr);
  signalPipe.store(-1);
  notifier_.reset();
  for (int fd : pipe_)
    if (fd >= 0) ::close(fd);
}

void UpdaterProgramEnd::keepExitHandlersFirst() {
  for (int i = 0; i < kExitHandlerCopies; ++i) std::atexit(exitWhileRunning);
}

void UpdaterProgramEnd::watchWindow(QWindow* window) {
  window_ = window;
  windowId_ = window != nullptr && window->handle() != nullptr ? static_cast<unsigned long>(window->winId()) : 0;
}

bool UpdaterProgramEnd::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
  if (windowId_ == 0 || eventType != "xcb_generic_event_t") return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
  const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
  if (destroyed->window != windowId_) return false;
  windowId_ = 0;
  std::fputs("DTQ7Updater: the window was destroyed\n", stderr);
  // Out of the toolkit's event handling: let the window give up what it
  // drew with (the render thread stops drawing into the lost window), then
  // close.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (window_) window_->destroy();
        close(0);
      },
      Qt::QueuedConnection);
  return false;
}

void UpdaterProgramEnd::onSignal() {
  unsigned char byte = 0;
  while (::read(pipe_[0], &byte, 1) == 1) {
    const int signal = byte;
    const bool switching = controller_.deviceWorkRunning();
    if (controller_.requestClose(exitCodeForSignal(signal))) {
      QCoreApplication::exit(exitCodeForSignal(signal));
      continue;
    }
    // Put off until the switch or the download has ended.
    putOffSignal_ = signal;
    putOffDuringSwitch_ = switching;
    std::fprintf(stderr, "DTQ7Updater: SIG%s: the program ends once %s has ended\n", ::sigabbrev_np(signal),
                 switching ? "the keyboard's switch into update mode" : "the download to the keyboard");
    std::fflush(stderr);
  }
}

void UpdaterProgramEnd::onQuitRequested() {
  if (putOffSignal_ == 0) return;
  if (putOffDuringSwitch_)
    std::fprintf(stderr,
                 "DTQ7Updater: the switch has ended %s the keyboard in its update mode; nothing was downloaded\n",
                 controller_.lastSwitchReachedUpdateMode() ? "with" : "without");
  else
    std::fprintf(stderr, "DTQ7Updater: the download has ended (result %d)\n",
                 static_cast<int>(controller_.updateResult()));
  std::fflush(stderr);
  putOffSignal_ = 0;
}

void UpdaterProgramEnd::close(int exitCode) {
  if (controller_.requestClose(exitCode)) QCoreApplication::exit(exitCode);
  // Otherwise the controller asks to quit once the keyboard is left alone.
}

}  // namespace YQ
