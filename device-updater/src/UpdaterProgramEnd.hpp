#pragma once
// How the updater ends when the user or the system ends it other than by
// its buttons, so that a download to the keyboard is never cut off:
//
// - SIGINT, SIGTERM, SIGHUP (the terminal closed) and SIGQUIT count as a
//   close of the window (exit code 128 + the signal's number once the
//   program has ended). A close put off until the keyboard is left alone
//   is said on standard error, and so is its end. After the first, a
//   SIGINT, SIGTERM or SIGQUIT ends the program at once, the signal's way
//   (the user insists); a further SIGHUP changes nothing (a closing
//   terminal sends more than one: the shell passes its own on to its jobs,
//   and the kernel sends one to the foreground job when the shell ends). A
//   SIGHUP the program was started to ignore (nohup) stays ignored.
// - The window destroyed by another client (its X window gone) counts as a
//   close (exit code 0).
// - A lost display connection: the toolkit and the X library end the
//   process with exit() on their own threads. The exit handlers installed
//   here take over first: the first thread to arrive waits for the keyboard
//   work (the switch into update mode, the download) to end, then ends the
//   process with kExitDisplayLost without running the remaining exit
//   handlers (they would run while the render thread still draws, and
//   twice when two threads exit at once); any other exiting thread waits.
//   SIGPIPE is ignored meanwhile, so that a write to the lost connection
//   fails instead of killing the process.
#include <QAbstractNativeEventFilter>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>

#include <csignal>
#include <iterator>
#include <memory>

#include <QWindow>
class UpdaterController;

namespace YQ {

class UpdaterUpgradeLogic;

// Exit code after a lost display connection.
inline constexpr int kExitDisplayLost = 3;
// The signals that end the program as a close does.
inline constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Exit code after a termination signal `signal` was honoured.
constexpr int exitCodeForSignal(int signal) { return 128 + signal; }

class UpdaterProgramEnd : public QObject, public QAbstractNativeEventFilter {
 public:
  // Installs the signal handlers and the exit handlers. One at a time per
  // process.
  UpdaterProgramEnd(UpdaterController& controller, UpdaterUpgradeLogic& logic);

  // True once an exit handler has taken over the end of the process (the
  // display connection was lost).
  static bool isEnding() noexcept;
  // Restores the signals' handling as it was; the exit handlers stay, inert.
  ~UpdaterProgramEnd() override;

  UpdaterProgramEnd(const UpdaterProgramEnd&) = delete;
  UpdaterProgramEnd& operator=(const UpdaterProgramEnd&) = delete;

  // Watches `window` for its destruction by another client.
  void watchWindow(QWindow* window);
  // Puts the exit handlers in front of those registered since (the toolkit
  // registers its own lazily). Called when keyboard work begins.
  void keepExitHandlersFirst();

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

 private:
  void onSignal();
  void close(int exitCode);
  // Says on standard error how the keyboard work a signal waited for ended.
  void onQuitRequested();

  UpdaterController& controller_;
  int pipe_[2] = {-1, -1};
  struct sigaction previousPipeAction_ {};
  // The termination signals' handling before, in the order of
  // kTerminationSignals.
  struct sigaction previousActions_[std::size(kTerminationSignals)]{};
  // The signal whose close waits for the keyboard work (0: none), and
  // whether that work is the switch into update mode.
  int putOffSignal_ = 0;
  bool putOffDuringSwitch_ = false;
  std::unique_ptr<QSocketNotifier> notifier_;
  QPointer<QWindow> window_;
  unsigned long windowId_ = 0;
};

}  // namespace YQ
