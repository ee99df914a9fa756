/*
 * Plays the upgrade logic without a device or a thread: calls from the code under test are
 * counted, logged in order and answered with what the test has set. `open` links them: a scan sets
 * it, a successful start clears it, and it decides what `getDeviceInfo` reports. `startUpdate`
 * keeps the address of the caller's result, through which `finishUpdate` later delivers the
 * outcome.
 */
#include "support/FakeUpgradeLogic.hpp"

#include <stdexcept>

UpdaterDeviceInfo FakeUpgradeLogic::keyboard(std::uint16_t bcdDevice, std::uint16_t productId,
                                             const std::string& serial) {
  UpdaterDeviceInfo info;
  info.vendorId = 0x2E5C;
  info.productId = productId;
  info.bcdDevice = bcdDevice;
  info.manufacturer = "Korvane";
  info.product = "DUCTOR TQ7";
  info.serialNumber = serial;
  // 0x0213 gives "2.1.3": the high byte, then one hex digit each.
  info.installedVersion = std::to_string(bcdDevice >> 8) + "." + std::to_string((bcdDevice >> 4) & 0xF) + "." +
                          std::to_string(bcdDevice & 0xF);
  info.newestVersion = kNewestVersion;
  info.updateAvailable = bcdDevice < 0x0213;
  info.imagePath = productId == 0x2110 || productId == 0x2112   ? "DTQ7/pictures/device-dtq7-61.png"
                   : productId == 0x2120 || productId == 0x2122 ? "DTQ7/pictures/device-dtq7-88.png"
                                                                : kGenericPicture;
  info.troubleshootingUrl = kSupportUrl;
  return info;
}

void FakeUpgradeLogic::finishUpdate(std::int32_t code) {
  // A refused start keeps the address too. The atomic it points at must still exist here.
  if (result == nullptr) throw std::logic_error("no update was started");
  result->store(code, std::memory_order_release);
}

bool FakeUpgradeLogic::scanForDevice() {
  ++scanCalls;
  calls.push_back("scanForDevice");
  open = devicePresent;
  return open;
}

bool FakeUpgradeLogic::enterUpdateMode() {
  ++enterUpdateModeCalls;
  calls.push_back("enterUpdateMode");
  // Runs before the answer is formed, so the hook can still change `open` or the answer.
  if (whileEntering) whileEntering();
  return open && enterUpdateModeAnswer;
}

bool FakeUpgradeLogic::isInUpdateMode() {
  ++isInUpdateModeCalls;
  calls.push_back("isInUpdateMode");
  return isInUpdateModeAnswer;
}

bool FakeUpgradeLogic::startUpdate(std::atomic<std::int32_t>& r) {
  ++startUpdateCalls;
  calls.push_back("startUpdate");
  result = &r;
  if (!startUpdateAnswer) {
    r.store(UpdateNotInDfu, std::memory_order_release);
    return false;
  }
  r.store(UpdateRunning, std::memory_order_release);
  open = false;  // the update thread has the device now
  return true;
}

void FakeUpgradeLogic::getDeviceInfo(UpdaterDeviceInfo& info) {
  ++getDeviceInfoCalls;
  calls.push_back("getDeviceInfo");
  if (open) {
    info = device;
  } else {
    info = UpdaterDeviceInfo{};
    info.newestVersion = kNewestVersion;
    info.imagePath = kGenericPicture;
    info.openFailure = openFailure;
    info.openError = openError;
    info.openErrorName = openErrorName;
  }
  // Replaces the link in both branches, even the one stored in `device`.
  info.troubleshootingUrl = troubleshootingUrl;
}

bool FakeUpgradeLogic::isUpdateRunning() {
  ++isUpdateRunningCalls;
  calls.push_back("isUpdateRunning");
  // With 2 polls set, the answers are true, true, then false.
  if (updateRunningPolls > 0) {
    --updateRunningPolls;
    return true;
  }
  return false;
}

void FakeUpgradeLogic::finishUpdateThread() {
  ++finishUpdateThreadCalls;
  calls.push_back("finishUpdateThread");
}

bool FakeUpgradeLogic::checkPayload() {
  ++checkPayloadCalls;
  calls.push_back("checkPayload");
  return payloadUsable;
}

void FakeUpgradeLogic::hurryUpdateThread() {
  ++hurryCalls;
  calls.push_back("hurryUpdateThread");
}
