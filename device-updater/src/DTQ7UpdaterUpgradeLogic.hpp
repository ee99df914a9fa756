#pragma once
// The upgrade logic of the DUCTOR TQ7 keyboard line (49, 61 and 88 keys):
// finds the keyboard through its firmware-update interface, brings it into
// its DFU mode and downloads the carried firmware on an update thread.
//
// Threads: every operation runs on the GUI thread except runUpdate, the body
// of the update thread. While an update thread runs, the GUI thread leaves
// the device alone until the thread has stored its result (the controller's
// contract); the thread stores the result with release order after it has
// returned the keyboard to its runtime firmware and closed the device.
//
// Shutdown: finishUpdateThread waits up to 500 ms, then asks the thread to
// stop. The request only ends the thread's closing sleep (and suppresses its
// result): a download is never cut off half-way, as that would leave the
// keyboard half written. Callers wait for the thread with isUpdateRunning
// before they free the result integer; the destructor asks the thread to
// stop and waits for it, so the device is never used after it is freed.
// All waits go through platform::clock().
#include <yq/ember2/DFUDevice.hpp>
#include <yq/ember2/USBDeviceFilter.hpp>
#include <yq/ember2/USBDeviceOSHandle.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "UpdaterUpgradeLogic.hpp"

namespace YQ {

class DTQ7UpdaterUpgradeLogic : public UpdaterUpgradeLogic {
 public:
  // The carried firmware: version 2.1.3, release number 0x0213.
  static constexpr int kNewestMajor = 2;
  static constexpr int kNewestMinor = 1;
  static constexpr int kNewestPatch = 3;
  static constexpr std::uint16_t kNewestBcdDevice = 0x0213;
  static constexpr std::uint16_t kVendorId = 0x2E5C;
  // The 49-key model in runtime mode; its firmware-update record is the scan
  // filter (with any product id).
  static constexpr std::uint16_t kScanModelProductId = 0x2100;

  static constexpr char kGenericPicture[] = "DTQ7/pictures/device.png";
  static constexpr char kPicture61[] = "DTQ7/pictures/device-dtq7-61.png";
  static constexpr char kPicture88[] = "DTQ7/pictures/device-dtq7-88.png";
  static constexpr char kTroubleshootingUrl[] = "https://support.korvane.example/dtq7-firmware-update";

  // Waits of the update road.
  static constexpr std::chrono::seconds kDetachSettle{5};
  static constexpr std::chrono::seconds kClosingSleep{10};
  static constexpr std::chrono::milliseconds kThreadWait{500};
  // The update thread's name (what the system's tools show of it).
  static constexpr char16_t kUpdateThreadName[] = u"DTQ7 download";
  // The download lets go of the pages it has sent in steps of this size.
  static constexpr std::uint32_t kReleaseStep = 1u << 20;

  // The device is not open; no update thread.
  DTQ7UpdaterUpgradeLogic();
  // Asks a running update thread to stop and waits until it has ended.
  ~DTQ7UpdaterUpgradeLogic() override;

  DTQ7UpdaterUpgradeLogic(const DTQ7UpdaterUpgradeLogic&) = delete;
  DTQ7UpdaterUpgradeLogic& operator=(const DTQ7UpdaterUpgradeLogic&) = delete;

  bool scanForDevice() override;
  bool enterUpdateMode() override;
  bool isInUpdateMode() override;
  // Before it starts a new thread it joins the thread of an earlier update
  // (which has ended, or ends at once, once it has stored its result), so two
  // threads never share the device.
  bool startUpdate(std::atomic<std::int32_t>& result) override;
  void getDeviceInfo(UpdaterDeviceInfo& info) override;
  bool isUpdateRunning() override;
  void finishUpdateThread() override;
  // Checks the carried image once (checkFirmwareImage with the carried
  // release), its pages released as they are read; a problem is reported on
  // standard error.
  bool checkPayload() override;
  void hurryUpdateThread() override;

  // Whether a product id is one of the six of the keyboard line (three
  // sizes, each in runtime and DFU mode).
  static bool isTargetProductId(std::uint16_t productId);
  // The picture of a product id, below the program's resource folder.
  static const char* pictureForProductId(std::uint16_t productId);
  // bcdDevice as "major.minor.patch": the high byte, bits 4 to 7 and bits 0
  // to 3, each in decimal.
  static std::string versionText(std::uint16_t bcdDevice);
  // Why a download failed, in words: where (at which block), which request
  // and what the keyboard answered (its DFU status and state by name), or
  // that the request had no answer in its time-out. `detachTimeout` is the
  // keyboard's, as its driver gives it (counted in seconds).
  static std::string failureText(const Ember2::DFU::Failure& failure, std::uint16_t detachTimeout);
  // The line a failed update leaves: "DTQ7Updater: " and the failure's
  // text, on standard error and in the hardware layer's log as a warning
  // (which reaches the system log under the program's name, see main), once:
  // not again on standard error when the log's own stream is standard error.
  static void reportFailure(const std::string& text);

  // The scan's arrived callback: opens the device on an arriving interface
  // of the keyboard line (the last one enumerated is kept). A keyboard of
  // the line that refuses the open (its ids read from its path) is
  // remembered with its error for getDeviceInfo.
  void onDeviceArrived(const Ember2::USBDeviceOSHandle& handle, const Ember2::USBDeviceFilter& filter);
  // The body of the update thread (see the top of this file); stores one
  // result code into `result` unless it was asked to stop.
  void runUpdate(std::atomic<std::int32_t>& result);

  const Ember2::DFUDevice& device() const noexcept { return device_; }

 private:
  bool openInUpdateMode() const;
  // Remembers `error` when the handle's path names a keyboard of the line
  // and the error is a refusal (not a device that has gone meanwhile).
  void noteRefusal(const Ember2::USBDeviceOSHandle& handle, Ember2::ErrorCode error);
  // Joins the thread when it has ended (at most `wait` on the clock); true
  // when no thread is left.
  bool waitForThread(std::chrono::milliseconds wait);
  void requestStop();
  // The thread's closing sleep; false when it was asked to stop.
  bool closingSleep();
  void publish(std::atomic<std::int32_t>& result, std::int32_t code);
  void markEnded();

  Ember2::DFUDevice device_;
  // The last scan's refusal of a keyboard of the line (0 none); GUI thread.
  Ember2::ErrorCode openError_ = 0;

  std::thread thread_;
  std::mutex threadMutex_;
  std::condition_variable threadCv_;
  bool threadEnded_ = true;     // guarded by threadMutex_
  bool stopRequested_ = false;  // guarded by threadMutex_
  bool hurried_ = false;        // guarded by threadMutex_

  std::mutex payloadMutex_;
  int payloadState_ = 0;  // guarded by payloadMutex_: 0 unchecked, 1 usable, -1 not
};

}  // namespace YQ
