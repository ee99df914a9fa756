#pragma once
// The object the QML window binds to under the context name "controller".
// It turns the upgrade logic into a page state machine: each page has an info
// text with a colour class, an action button and a quit button. A 500 ms
// timer watches a running update and afterwards waits for the rebooted
// keyboard; when the keyboard takes too long the window is asked to let the
// user choose between waiting longer and giving up.
//
// Bringing the keyboard into its update mode takes tens of seconds (detach,
// waits, rescans): it runs on a thread of the controller's own while the
// window goes on answering, and its outcome comes back to the GUI thread as
// a queued call. The updating page shows meanwhile. A close asked for while
// the keyboard is being switched or written is put off until that has
// ended (requestClose).
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "UpdaterDeviceInfo.hpp"

namespace YQ {
class UpdaterUpgradeLogic;
}

class UpdaterController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString applicationTitle READ applicationTitle CONSTANT)
  Q_PROPERTY(QString applicationName READ applicationName CONSTANT)
  Q_PROPERTY(QString deviceName READ deviceName CONSTANT)
  Q_PROPERTY(QString programVersion READ programVersion CONSTANT)
  Q_PROPERTY(QString copyright READ copyright CONSTANT)
  Q_PROPERTY(QString newestVersion READ newestVersion NOTIFY stateChanged)
  Q_PROPERTY(QString installedVersion READ installedVersion NOTIFY stateChanged)
  Q_PROPERTY(QString serialNumber READ serialNumber NOTIFY stateChanged)
  Q_PROPERTY(QString deviceImageUrl READ deviceImageUrl NOTIFY stateChanged)
  Q_PROPERTY(QString deviceTroubleshootingUrl READ deviceTroubleshootingUrl NOTIFY stateChanged)
  Q_PROPERTY(QString infoType READ infoType NOTIFY stateChanged)
  Q_PROPERTY(QString infoText READ infoText NOTIFY stateChanged)
  Q_PROPERTY(QString deviceProblemText READ deviceProblemText NOTIFY stateChanged)
  Q_PROPERTY(QString actionButtonText READ actionButtonText NOTIFY stateChanged)
  Q_PROPERTY(bool actionButtonVisible READ actionButtonVisible NOTIFY stateChanged)
  Q_PROPERTY(QString quitButtonText READ quitButtonText NOTIFY stateChanged)
  Q_PROPERTY(bool quitButtonVisible READ quitButtonVisible NOTIFY stateChanged)
  Q_PROPERTY(bool progressVisible READ progressVisible NOTIFY stateChanged)
  Q_PROPERTY(QString contributorsLine1 READ contributorsLine1 CONSTANT)
  Q_PROPERTY(QString contributorsLine2 READ contributorsLine2 CONSTANT)
  Q_PROPERTY(QString contributorsLine3 READ contributorsLine3 CONSTANT)
  Q_PROPERTY(QString contributorsLine4 READ contributorsLine4 CONSTANT)
  Q_PROPERTY(QString contributorsLine5 READ contributorsLine5 CONSTANT)
  Q_PROPERTY(int page READ page NOTIFY stateChanged)
  Q_PROPERTY(int exitCode READ exitCode NOTIFY stateChanged)

 public:
  enum Page {
    Page_no_device_connected = 0,
    Page_no_update_available = 1,
    Page_update_available = 2,
    Page_updating = 3,
    Page_no_update_mode = 4,
    Page_update_successful = 5,
    Page_update_failed = 6,
  };
  Q_ENUM(Page)

  // Timer intervals: while the update runs and the first wait for the
  // rebooted keyboard, and after the user chose to keep waiting.
  static constexpr int kTickIntervalMs = 500;
  static constexpr int kExtendedTickIntervalMs = 1000;
  // Ticks without the rebooted keyboard before the user is asked.
  static constexpr int kTicksBeforeReconnectQuestion = 300;

  // The texts are UTF-8. The logic is not owned and must outlive the
  // controller.
  UpdaterController(YQ::UpdaterUpgradeLogic& logic, const std::string& deviceName, const std::string& applicationName,
                    const std::string& applicationTitle, const std::string& copyright,
                    const std::string& programVersion, QObject* parent = nullptr);
  ~UpdaterController() override;

  UpdaterController(const UpdaterController&) = delete;
  UpdaterController& operator=(const UpdaterController&) = delete;

  QString applicationTitle() const { return applicationTitle_; }
  QString applicationName() const { return applicationName_; }
  QString deviceName() const { return deviceName_; }
  QString programVersion() const { return programVersion_; }
  QString copyright() const { return copyright_; }
  QString newestVersion() const { return newestVersion_; }
  QString installedVersion() const { return installedVersion_; }
  QString serialNumber() const { return serialNumber_; }
  QString deviceImageUrl() const { return deviceImageUrl_; }
  QString deviceTroubleshootingUrl() const { return deviceTroubleshootingUrl_; }
  QString infoType() const { return infoType_; }
  QString infoText() const { return infoText_; }
  // On the page without a keyboard: what keeps a keyboard that the last
  // scan found from being used (it could not be opened), why, and what to
  // do; empty otherwise. Shown beside the page's info text.
  QString deviceProblemText() const { return deviceProblemText_; }
  QString actionButtonText() const { return actionButtonText_; }
  bool actionButtonVisible() const { return actionButtonVisible_; }
  QString quitButtonText() const { return quitButtonText_; }
  bool quitButtonVisible() const { return quitButtonVisible_; }
  bool progressVisible() const { return progressVisible_; }
  QString contributorsLine1() const;
  QString contributorsLine2() const;
  QString contributorsLine3() const;
  QString contributorsLine4() const;
  QString contributorsLine5() const;
  int page() const { return page_; }
  // The code the program ends with once a close has been granted (0, or
  // what the last requestClose asked for).
  int exitCode() const { return exitCode_; }

  // Read-only views of the update bookkeeping, for the window's tests and
  // diagnostics.
  int tickCount() const { return tickCount_; }
  bool awaitingReconnectDecision() const { return awaitingReconnectDecision_; }
  std::int32_t updateResult() const { return updateResult_.load(std::memory_order_acquire); }
  const QTimer& timer() const { return timer_; }
  // The keyboard is being switched into its update mode on the
  // controller's thread.
  bool deviceWorkRunning() const { return workRunning_; }
  // A close has been put off until the keyboard is left alone.
  bool quitPending() const { return quitPending_; }
  // Whether the keyboard is being switched or written right now (a close
  // would be put off).
  bool busyWithDevice() const;
  // Waits for the controller's thread to end; its outcome is dropped when
  // the event loop does not run again. For the teardown.
  void waitForDeviceWork();
  // Whether the last switch on the controller's thread ended with the
  // keyboard in its update mode (readable from any thread once it ended).
  bool lastSwitchReachedUpdateMode() const { return lastOutcome_.load(std::memory_order_acquire) == InUpdateMode; }

  Q_INVOKABLE void init();
  Q_INVOKABLE void onAction();
  Q_INVOKABLE void onQuit();
  Q_INVOKABLE void timerTick();
  Q_INVOKABLE void handleReconnectDecision(bool yes);
  Q_INVOKABLE QString resourceUrl(const QString& fileName) const;
  // A close of the program (the window's close button, a lost window, a
  // termination signal) that should end it with `exitCode`. True when it
  // may end now. While the keyboard is being switched into its update mode
  // or written it is not left: false, the update thread is asked to leave
  // out its closing wait, and quitRequested follows once the switch or the
  // download has ended (no further step is taken).
  Q_INVOKABLE bool requestClose(int exitCode = 0);

 signals:
  void stateChanged();
  void requestReconnectDecision();
  void quitRequested();

 private:
  void setState(Page page);
  void runPageAction();
  void showInfo(const QString& text);
  void showSuccess(const QString& text);
  void showFailure(const QString& text);
  void showMessage(const char* type, const QString& text);
  void refreshDeviceValues(const std::string& installed, const std::string& newest, const std::string& serial);
  void refreshFromDeviceInfo();
  // The problem text of a scan that found no keyboard it could open.
  QString openProblemText(const UpdaterDeviceInfo& info) const;
  bool updateInProgress() const;
  // Outcomes of the work that brings the keyboard into its update mode.
  enum WorkOutcome { InUpdateMode, NotInUpdateMode, PayloadUnusable };
  void startDeviceWork(std::function<WorkOutcome()> work);
  void deviceWorkDone(WorkOutcome outcome);

  YQ::UpdaterUpgradeLogic& logic_;

  const QString applicationTitle_;
  const QString applicationName_;
  const QString deviceName_;
  const QString programVersion_;
  const QString copyright_;

  QString newestVersion_ = QStringLiteral("-");
  QString installedVersion_ = QStringLiteral("-");
  QString serialNumber_ = QStringLiteral("-");
  QString deviceImageUrl_;
  QString deviceTroubleshootingUrl_;
  QString infoType_ = QStringLiteral("info");
  QString infoText_;
  QString deviceProblemText_;
  QString actionButtonText_;
  bool actionButtonVisible_ = true;
  QString quitButtonText_ = QStringLiteral("QUIT");
  bool quitButtonVisible_ = true;
  bool progressVisible_ = false;
  int page_ = Page_no_device_connected;

  // Shared with the update thread: written once by it (release), read here
  // (acquire). While it is 0 the controller leaves the logic alone.
  std::atomic<std::int32_t> updateResult_{0};
  int tickCount_ = 0;
  bool awaitingReconnectDecision_ = false;
  QTimer timer_;

  std::thread worker_;
  std::atomic<int> lastOutcome_{-1};  // a WorkOutcome, -1 before the first
  bool workRunning_ = false;
  bool quitPending_ = false;
  int exitCode_ = 0;
};
