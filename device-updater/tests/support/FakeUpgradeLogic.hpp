#pragma once
// A scriptable upgrade logic for the controller and window tests: the test
// says what each operation answers and stores the update thread's result
// itself; every call is counted.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "UpdaterUpgradeLogic.hpp"

class FakeUpgradeLogic : public YQ::UpdaterUpgradeLogic {
 public:
  static constexpr char kNewestVersion[] = "2.1.3";
  static constexpr char kGenericPicture[] = "DTQ7/pictures/device.png";
  static constexpr char kSupportUrl[] = "https://support.korvane.example/dtq7-firmware-update";

  // A connected keyboard as the real logic describes it.
  static UpdaterDeviceInfo keyboard(std::uint16_t bcdDevice, std::uint16_t productId = 0x2110,
                                    const std::string& serial = "TQ7-000123");

  // --- script ---
  bool devicePresent = false;  // what scanForDevice finds
  // Without a device: a keyboard the scan found and could not open.
  UpdaterDeviceInfo::OpenFailure openFailure = UpdaterDeviceInfo::OpenFailure::none;
  std::uint32_t openError = 0;
  std::string openErrorName;
  UpdaterDeviceInfo device = keyboard(0x0212);
  bool enterUpdateModeAnswer = true;
  bool isInUpdateModeAnswer = false;
  bool startUpdateAnswer = true;
  std::string troubleshootingUrl = kSupportUrl;
  int updateRunningPolls = 0;           // isUpdateRunning answers true this many times
  bool payloadUsable = true;            // what checkPayload answers
  std::function<void()> whileEntering;  // runs inside enterUpdateMode (on the caller's thread)

  // --- record ---
  int scanCalls = 0;
  int enterUpdateModeCalls = 0;
  int isInUpdateModeCalls = 0;
  int startUpdateCalls = 0;
  int getDeviceInfoCalls = 0;
  int isUpdateRunningCalls = 0;
  int finishUpdateThreadCalls = 0;
  int checkPayloadCalls = 0;
  int hurryCalls = 0;
  std::vector<std::string> calls;               // operation names in call order
  std::atomic<std::int32_t>* result = nullptr;  // the integer of the last startUpdate
  bool open = false;

  // Plays the update thread's one store.
  void finishUpdate(std::int32_t code);

  bool scanForDevice() override;
  bool enterUpdateMode() override;
  bool isInUpdateMode() override;
  bool startUpdate(std::atomic<std::int32_t>& result) override;
  void getDeviceInfo(UpdaterDeviceInfo& info) override;
  bool isUpdateRunning() override;
  void finishUpdateThread() override;
  bool checkPayload() override;
  void hurryUpdateThread() override;
};
