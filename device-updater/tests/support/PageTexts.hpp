/*
 * Holds the texts the tests expect on the pages as inline constants, with one function for the
 * failure text, whose error number varies. The controller tests compare them with infoText() for
 * equality, so a changed word in the controller has to be changed here too.
 */
#pragma once
// The texts the window shows on each page for the DUCTOR TQ7, as the tests
// expect them word for word.
#include <QString>

namespace updater_test {

inline const QString kNoDeviceText = "Please connect your DUCTOR TQ7 and click RESCAN.";
inline const QString kNoUpdateText = "Currently there is no newer firmware for your DUCTOR TQ7.";
inline const QString kUpdateAvailableText =
    "A firmware update is available for your DUCTOR TQ7. To update the firmware now, click "
    "UPDATE. To update the firmware later, click QUIT.";
inline const QString kUpdatingText =
    "Please stand by while your DUCTOR TQ7 is being updated and do not disconnect it from USB.";
inline const QString kNoUpdateModeText =
    "Your DUCTOR TQ7 failed to boot into firmware update mode and could not be properly "
    "updated. To boot your DUCTOR TQ7 into firmware update mode, please power-cycle it and "
    "click RETRY.";
inline const QString kSuccessText = "The firmware of your DUCTOR TQ7 was successfully updated.";
// Shown while the page is still Page_updating, once a tick has scanned for the rebooting keyboard
// in vain.
inline const QString kWaitingText = "Update successful, waiting for reboot...";

// Puts the code in place of %1, so failureText(-3) contains "(error -3)".
inline QString failureText(int code) {
  return QString(
             "An error occurred while updating your DUCTOR TQ7 (error %1). Please disconnect the "
             "DUCTOR TQ7, unpower it and quit the DTQ7 Updater. Then reconnect the DUCTOR TQ7, "
             "restart DTQ7 Updater and try performing the update again. Alternatively contact "
             "the YQ Technical Support.")
      .arg(code);
}

}  // namespace updater_test
