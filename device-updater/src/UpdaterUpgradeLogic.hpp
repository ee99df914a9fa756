#pragma once
// The updater's back end as the controller sees it: everything the window
// asks of the hardware goes through this interface. One implementation per
// device line (YQ::DTQ7UpdaterUpgradeLogic for the DUCTOR TQ7 keyboards).
#include <atomic>
#include <cstdint>

#include "UpdaterDeviceInfo.hpp"

namespace YQ {

class UpdaterUpgradeLogic {
 public:
  // Result codes an update stores into the caller's result integer.
  enum UpdateResult : std::int32_t {
    UpdateRunning = 0,    // the update thread has started and not finished
    UpdateSucceeded = 1,  // image written, manifestation finished
    UpdateNotInDfu = -1,  // the device was not open in firmware-update mode
    UpdateWriteFailed = -2,
    UpdateNoPayload = -3,
  };

  virtual ~UpdaterUpgradeLogic() = default;

  // One scan for a present target device; true when one is open afterwards.
  virtual bool scanForDevice() = 0;
  // Brings the open device into firmware-update mode; true when it is there.
  // Blocks the caller while the device reboots (tens of seconds): the
  // controller calls it on a thread of its own.
  virtual bool enterUpdateMode() = 0;
  // True when the device is open in firmware-update mode or can be found
  // again in that mode.
  virtual bool isInUpdateMode() = 0;
  // Starts the update thread. Sets `result` to UpdateRunning before the thread
  // starts; the thread later stores its one result code with release order.
  // False (with `result` = UpdateNotInDfu) when the device is not open in
  // firmware-update mode. `result` must outlive the thread.
  virtual bool startUpdate(std::atomic<std::int32_t>& result) = 0;
  // Fills `info` from the open device (or the no-device defaults).
  virtual void getDeviceInfo(UpdaterDeviceInfo& info) = 0;
  // True when the update thread still runs after a wait of up to 500 ms.
  virtual bool isUpdateRunning() = 0;
  // Waits up to 500 ms for the update thread, then asks it to stop.
  virtual void finishUpdateThread() = 0;
  // Whether the carried firmware image can be downloaded: present, and a
  // DFU image of the carried version whose CRC matches. Called before the
  // device is touched; the answer is kept (the image cannot change).
  virtual bool checkPayload() = 0;
  // Asks a running update thread to leave out its closing wait: it stores
  // its result as soon as the device has been returned to its runtime
  // firmware and closed. Returns at once; nothing happens without a thread.
  virtual void hurryUpdateThread() = 0;

 protected:
  UpdaterUpgradeLogic() = default;
  UpdaterUpgradeLogic(const UpdaterUpgradeLogic&) = default;
  UpdaterUpgradeLogic& operator=(const UpdaterUpgradeLogic&) = default;
};

}  // namespace YQ
