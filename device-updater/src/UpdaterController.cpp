/*
 * Drives a keyboard firmware update as a sequence of pages that a QML window binds to. A button
 * press goes through onAction to runPageAction, which scans, starts the switch into update mode on
 * a worker thread, or starts the download; setState then publishes the new page's texts and
 * buttons. The worker's outcome returns to the object's own thread as a queued deviceWorkDone,
 * which goes on to the download. From there timerTick polls the shared result number, where 0
 * means still running, negative means failed and positive means written, and then scans until the
 * keyboard is back. A pending close cuts in at the end of the switch or of the download, so
 * neither is interrupted.
 */
#include "UpdaterController.hpp"

#include "UdevRule.hpp"
#include "UpdaterUpgradeLogic.hpp"

namespace {

// Ends in a slash because resourceUrl appends the file name directly: "DTQ7/pictures/device.png"
// lands below resources/.
constexpr char kResourceRoot[] = "qrc:/com/korvane/ZuvideZazovuv/resources/";

QString fromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

// Only sets things up: the timer is configured but not started, and no device is looked for until
// init() is called.
UpdaterController::UpdaterController(YQ::UpdaterUpgradeLogic& logic, const std::string& deviceName,
                                     const std::string& applicationName, const std::string& applicationTitle,
                                     const std::string& copyright, const std::string& programVersion, QObject* parent)
    : QObject(parent),
      logic_(logic),
      applicationTitle_(fromUtf8(applicationTitle)),
      applicationName_(fromUtf8(applicationName)),
      deviceName_(fromUtf8(deviceName)),
      programVersion_(fromUtf8(programVersion)),
      copyright_(fromUtf8(copyright)),
      timer_(this) {
  timer_.setSingleShot(false);
  timer_.setInterval(kTickIntervalMs);
  connect(&timer_, &QTimer::timeout, this, &UpdaterController::timerTick);
}

// The worker's closure uses this object, and destroying a std::thread that is still joinable
// terminates the process, so the thread is joined before the members go.
UpdaterController::~UpdaterController() { waitForDeviceWork(); }

// Does nothing when no thread was started or it has been joined already, so repeated calls are
// harmless. The id check keeps the worker from joining itself, which could never finish.
void UpdaterController::waitForDeviceWork() {
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

// Credit lines of the About dialog: one list of names over four lines.
QString UpdaterController::contributorsLine1() const {
  return QStringLiteral("Alma Berglund, Cyril Dvorak, Edda Fjeld, Gero Holm");
}
QString UpdaterController::contributorsLine2() const {
  return QStringLiteral("Ines Jarvi, Kasimir Lund, Mira Nyberg, Otto Pekkala,");
}
QString UpdaterController::contributorsLine3() const {
  return QStringLiteral("Runa Sandvik, Tilo Ubbink, Vera Wendt, Yann Zoller,");
}
QString UpdaterController::contributorsLine4() const { return QStringLiteral("Aino Brask, Ciro Dahl, Elin Frey"); }
QString UpdaterController::contributorsLine5() const { return QString(); }

QString UpdaterController::resourceUrl(const QString& fileName) const {
  return QLatin1String(kResourceRoot) + fileName;
}

// The page must be set first: onAction acts on the current page, so this order makes the first
// scan run at once, as if RESCAN had been pressed.
void UpdaterController::init() {
  setState(Page_no_device_connected);
  onAction();
}

void UpdaterController::onAction() {
  // Once an update has been started its page has no action: the button is
  // hidden, and a second start would run a second update thread against the
  // same device.
  if (workRunning_ || quitPending_) return;
  if (page_ == Page_updating && updateInProgress()) return;
  runPageAction();
}

bool UpdaterController::updateInProgress() const { return timer_.isActive() || awaitingReconnectDecision_; }

// Covers the switch on the worker thread and the download, but not the wait for the reboot: once
// the result is non-zero the keyboard has been written, and a close is granted at once even though
// the updating page still shows.
bool UpdaterController::busyWithDevice() const {
  return workRunning_ ||
         (page_ == Page_updating && timer_.isActive() && updateResult_.load(std::memory_order_acquire) == 0);
}

// The latest exit code wins even when the close is put off, while the pending flag, the hurry
// request and the signal happen for the first put-off close only.
bool UpdaterController::requestClose(int exitCode) {
  exitCode_ = exitCode;
  if (!busyWithDevice()) return true;
  if (!quitPending_) {
    quitPending_ = true;
    // While the switch runs there is no update thread to hurry, since the download starts only
    // after deviceWorkDone.
    if (!workRunning_) logic_.hurryUpdateThread();
    emit stateChanged();
  }
  return false;
}

void UpdaterController::startDeviceWork(std::function<WorkOutcome()> work) {
  // Assigning to a std::thread that is still joinable terminates the process, so an earlier worker
  // is joined first.
  waitForDeviceWork();
  // Set before setState, whose signals may make listeners query the state: they already find the
  // device work marked as running and a further action is refused.
  workRunning_ = true;
  setState(Page_updating);
  worker_ = std::thread([this, work = std::move(work)] {
    const WorkOutcome outcome = work();
    // Stored before the call is queued, so that code which joins the thread without running the
    // event loop can still read the outcome.
    lastOutcome_.store(outcome, std::memory_order_release);
    // The outcome is copied into the call, and with this object as context the call runs in the
    // object's thread and is dropped if the object is gone by then.
    QMetaObject::invokeMethod(
        this, [this, outcome] { deviceWorkDone(outcome); }, Qt::QueuedConnection);
  });
}

void UpdaterController::deviceWorkDone(WorkOutcome outcome) {
  // Posting this call was the worker's last step, so the join takes next to no time; it also
  // leaves the thread object ready for a RETRY.
  waitForDeviceWork();
  workRunning_ = false;
  // Checked before the outcome: a pending close ends here even if the keyboard reached its update
  // mode, and no download is started. The flag stays set, so onAction remains blocked.
  if (quitPending_) {
    emit quitRequested();
    return;
  }
  switch (outcome) {
    case InUpdateMode:
      runPageAction();  // Page_updating: start the download
      return;
    case NotInUpdateMode:
      setState(Page_no_update_mode);
      return;
    case PayloadUnusable:
      // Must come before setState, because the failure page builds its error number from this
      // value at that moment.
      updateResult_.store(YQ::UpdaterUpgradeLogic::UpdateNoPayload, std::memory_order_release);
      setState(Page_update_failed);
      return;
  }
}

void UpdaterController::runPageAction() {
  switch (page_) {
    case Page_no_device_connected: {
      if (!logic_.scanForDevice()) {
        // The user may press RESCAN again. Without any keyboard nothing
        // changes; a keyboard that was found but could not be opened is
        // said beside the page's text.
        UpdaterDeviceInfo info;
        logic_.getDeviceInfo(info);
        const QString problem = openProblemText(info);
        // Repeated scans with the same finding emit nothing; a changed text, including one that
        // becomes empty, is announced.
        if (problem != deviceProblemText_) {
          deviceProblemText_ = problem;
          emit stateChanged();
        }
        return;
      }
      UpdaterDeviceInfo info;
      logic_.getDeviceInfo(info);
      refreshDeviceValues(info.installedVersion, info.newestVersion, info.serialNumber);
      deviceImageUrl_ = resourceUrl(fromUtf8(info.imagePath));
      deviceTroubleshootingUrl_ = fromUtf8(info.troubleshootingUrl);
      setState(info.updateAvailable ? Page_update_available : Page_no_update_available);
      return;
    }
    case Page_update_available:
      // The image is checked before the keyboard is touched.
      startDeviceWork([this] {
        if (!logic_.checkPayload()) return PayloadUnusable;
        return logic_.enterUpdateMode() ? InUpdateMode : NotInUpdateMode;
      });
      return;
    case Page_updating:
      // Reset before startUpdate, since the update thread may store its result at any time
      // afterwards; a later reset could wipe that result and leave timerTick waiting for good.
      updateResult_.store(0, std::memory_order_release);
      tickCount_ = 0;
      if (logic_.startUpdate(updateResult_)) {
        timer_.start();
      } else {
        setState(Page_update_failed);
      }
      return;
    case Page_no_update_mode:
      // Without the keyboard in its update mode the page comes back as it
      // was.
      startDeviceWork([this] {
        if (!logic_.checkPayload()) return PayloadUnusable;
        // After a power-cycle the keyboard may already be in update mode, which spares the scan
        // and the switch. Otherwise it has to be found again before it can be switched.
        if (logic_.isInUpdateMode()) return InUpdateMode;
        if (!logic_.scanForDevice()) return NotInUpdateMode;
        return logic_.enterUpdateMode() ? InUpdateMode : NotInUpdateMode;
      });
      return;
    case Page_no_update_available:
    case Page_update_successful:
    case Page_update_failed:
      return;
  }
}

// Ignored on the updating page, where a close has to go through requestClose so that it can be put
// off.
void UpdaterController::onQuit() {
  if (page_ == Page_updating) return;
  emit quitRequested();
}

void UpdaterController::timerTick() {
  if (page_ != Page_updating) {
    timer_.stop();
    return;
  }
  // The acquire load pairs with the release store of the update thread. As long as it reads 0, the
  // tick returns without touching the logic.
  const std::int32_t result = updateResult_.load(std::memory_order_acquire);
  if (result == 0) return;  // the update thread still runs
  // Comes before the sign of the result is looked at, so a pending close goes ahead after a failed
  // download as well as after a good one.
  if (quitPending_) {
    // The download has ended: the put-off close goes ahead.
    timer_.stop();
    emit quitRequested();
    return;
  }
  if (result < 0) {
    timer_.stop();
    setState(Page_update_failed);
    return;
  }
  if (!logic_.scanForDevice()) {
    // The count starts at 0 and grows by one per failed scan, so the 301st failed scan asks the
    // user: 300 intervals of 500 ms, about 150 seconds after the first one, plus the time the
    // scans take.
    if (tickCount_ >= kTicksBeforeReconnectQuestion) {
      timer_.stop();
      // Set before the signal, so that a directly connected slot may answer at once;
      // handleReconnectDecision drops answers while this is false.
      awaitingReconnectDecision_ = true;
      emit requestReconnectDecision();
      return;
    }
    if (tickCount_ == 0) showInfo(QStringLiteral("Update successful, waiting for reboot..."));
    ++tickCount_;
    return;
  }
  UpdaterDeviceInfo info;
  logic_.getDeviceInfo(info);
  refreshDeviceValues(info.installedVersion, info.newestVersion, info.serialNumber);
  timer_.stop();
  // Success is judged by the version the returned keyboard reports, not by the positive result. If
  // it still reports another version, the failure page shows that positive number as its error.
  setState(info.installedVersion == info.newestVersion ? Page_update_successful : Page_update_failed);
}

void UpdaterController::handleReconnectDecision(bool yes) {
  if (!awaitingReconnectDecision_) return;
  awaitingReconnectDecision_ = false;
  if (yes) {
    // Starting at 1 keeps the "waiting for reboot" message from being set again. The question
    // returns when the count is 300, on the 300th failed scan, so after about 300 seconds at 1000
    // ms each.
    tickCount_ = 1;
    timer_.start(kExtendedTickIntervalMs);
  } else {
    timer_.stop();
    setState(Page_update_failed);
  }
}

// Gives an empty text when no open was refused, which lets runPageAction clear a problem shown by
// an earlier scan.
QString UpdaterController::openProblemText(const UpdaterDeviceInfo& info) const {
  using Failure = UpdaterDeviceInfo::OpenFailure;
  switch (info.openFailure) {
    case Failure::none:
      return QString();
    case Failure::accessDenied:
      // Where the rule is and what is left, in commands that hold wherever
      // they are run.
      return QStringLiteral("A %1 was found but cannot be opened: access denied. %2 Then click RESCAN.")
          .arg(deviceName_,
               fromUtf8(YQ::UdevRule::advice(YQ::UdevRule::locateForThisProgram(), deviceName_.toStdString())));
    case Failure::busy:
      return QStringLiteral(
                 "A %1 was found but cannot be opened: it is busy, in use by another program. Quit "
                 "that program, then click RESCAN.")
          .arg(deviceName_);
    case Failure::other:
      break;
  }
  return QStringLiteral(
             "A %1 was found but cannot be opened: %2 (error %3). Plug the %1 in again, then click "
             "RESCAN.")
      .arg(deviceName_, fromUtf8(info.openErrorName), QString::number(info.openError));
}

// Clears the problem text on every page change, so runPageAction sets it only after staying on the
// page. The show functions emit stateChanged before the buttons are updated; the emit at the end
// is what brings listeners to the complete page, so it has to stay last.
void UpdaterController::setState(Page page) {
  page_ = page;
  deviceProblemText_.clear();
  switch (page) {
    case Page_no_device_connected:
      showInfo(QStringLiteral("Please connect your %1 and click RESCAN.").arg(deviceName_));
      actionButtonText_ = QStringLiteral("RESCAN");
      actionButtonVisible_ = true;
      quitButtonText_ = QStringLiteral("QUIT");
      quitButtonVisible_ = true;
      progressVisible_ = false;
      installedVersion_ = QStringLiteral("-");
      serialNumber_ = QStringLiteral("-");
      refreshFromDeviceInfo();
      break;
    case Page_no_update_available:
      showSuccess(QStringLiteral("Currently there is no newer firmware for your %1.").arg(deviceName_));
      actionButtonVisible_ = false;
      quitButtonText_ = QStringLiteral("QUIT");
      quitButtonVisible_ = true;
      progressVisible_ = false;
      break;
    case Page_update_available:
      showInfo(QStringLiteral("A firmware update is available for your %1. To update the "
                              "firmware now, click UPDATE. To update the firmware later, "
                              "click QUIT.")
                   .arg(deviceName_));
      actionButtonText_ = QStringLiteral("UPDATE");
      actionButtonVisible_ = true;
      quitButtonText_ = QStringLiteral("QUIT");
      quitButtonVisible_ = true;
      progressVisible_ = false;
      break;
    case Page_updating:
      showInfo(QStringLiteral("Please stand by while your %1 is being updated and do not "
                              "disconnect it from USB.")
                   .arg(deviceName_));
      actionButtonVisible_ = false;
      quitButtonVisible_ = false;
      progressVisible_ = true;
      // Clears the bookkeeping before the worker starts; runPageAction does so again right before
      // the download.
      updateResult_.store(0, std::memory_order_release);
      tickCount_ = 0;
      break;
    case Page_no_update_mode:
      showFailure(QStringLiteral("Your %1 failed to boot into firmware update mode and could "
                                 "not be properly updated. To boot your %1 into firmware "
                                 "update mode, please power-cycle it and click RETRY.")
                      .arg(deviceName_));
      actionButtonText_ = QStringLiteral("RETRY");
      actionButtonVisible_ = true;
      quitButtonText_ = QStringLiteral("QUIT");
      quitButtonVisible_ = true;
      progressVisible_ = false;
      break;
    case Page_update_successful:
      showSuccess(QStringLiteral("The firmware of your %1 was successfully updated.").arg(deviceName_));
      actionButtonVisible_ = false;
      quitButtonText_ = QStringLiteral("FINISH");
      quitButtonVisible_ = true;
      progressVisible_ = false;
      break;
    case Page_update_failed:
      // One pass over all three placeholders, so that a name that itself
      // contains "%2" or "%3" is shown as it is.
      showFailure(
          QStringLiteral("An error occurred while updating your %1 (error %2). Please "
                         "disconnect the %1, unpower it and quit the %3. Then "
                         "reconnect the %1, restart %3 and try performing the update "
                         "again. Alternatively contact the YQ Technical Support.")
              .arg(deviceName_, QString::number(updateResult_.load(std::memory_order_acquire)), applicationName_));
      actionButtonVisible_ = false;
      quitButtonText_ = QStringLiteral("QUIT");
      quitButtonVisible_ = true;
      progressVisible_ = false;
      break;
  }
  emit stateChanged();
}

void UpdaterController::showInfo(const QString& text) { showMessage("info", text); }
void UpdaterController::showSuccess(const QString& text) { showMessage("success", text); }
void UpdaterController::showFailure(const QString& text) { showMessage("failure", text); }

void UpdaterController::showMessage(const char* type, const QString& text) {
  infoType_ = QLatin1String(type);
  infoText_ = text;
  emit stateChanged();
}

// Emits by itself, unlike refreshFromDeviceInfo, which relies on the closing emit of setState.
void UpdaterController::refreshDeviceValues(const std::string& installed, const std::string& newest,
                                            const std::string& serial) {
  installedVersion_ = fromUtf8(installed);
  newestVersion_ = fromUtf8(newest);
  serialNumber_ = fromUtf8(serial);
  emit stateChanged();
}

void UpdaterController::refreshFromDeviceInfo() {
  UpdaterDeviceInfo info;
  logic_.getDeviceInfo(info);
  newestVersion_ = fromUtf8(info.newestVersion);
  installedVersion_ = fromUtf8(info.installedVersion);
  serialNumber_ = fromUtf8(info.serialNumber);
  deviceImageUrl_ = resourceUrl(fromUtf8(info.imagePath));
  deviceTroubleshootingUrl_ = fromUtf8(info.troubleshootingUrl);
}
