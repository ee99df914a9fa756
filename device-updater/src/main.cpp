// The DTQ7 Updater program: the window over the upgrade logic of the
// DUCTOR TQ7 keyboards.
#include <memory>
#include <string>

#include "DTQ7UpdaterUpgradeLogic.hpp"
#include "UpdaterApplication.hpp"
#include "UpdaterProduct.hpp"
#include "FirmwarePayload.hpp"
#include "platform/sim/devices.hpp"
#include "platform/sim/keyboard.hpp"

int main(int argc, char** argv) {
  // The devices this process sees: whatever YQ_SIMULATED_DEVICES names
  // (nothing when it is unset), the simulated keyboard among the kinds.
  // Simulated keyboards expect an image of the size this program carries.
  platform::register_simulated_keyboard_kind(YQ::carriedPayloadSize());
  platform::plug_devices_from_environment();

  const std::string deviceName = YQ::DTQ7Product::kDeviceName;
  const std::string applicationName = YQ::DTQ7Product::kApplicationName;
  const std::string applicationTitle = YQ::DTQ7Product::kApplicationTitle;
  const std::string yearNotice = YQ::DTQ7Product::kYearNotice;
  const std::string programVersion = YQ::DTQ7Product::kProgramVersion;

  auto logic = std::make_unique<YQ::DTQ7UpdaterUpgradeLogic>();
  YQ::UpdaterApplication<YQ::DTQ7UpdaterUpgradeLogic> app(argc, argv, std::move(logic), deviceName, applicationName,
                                                          applicationTitle, yearNotice, programVersion);
  return app.exec();
}
