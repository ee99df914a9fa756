// The DTQ7 Updater program: the window over the upgrade logic of the
// DUCTOR TQ7 keyboards.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <yq/ember2/Log.hpp>

#include "DTQ7UpdaterUpgradeLogic.hpp"
#include "GraphicalSession.hpp"
#include "UpdaterApplication.hpp"
#include "UpdaterProduct.hpp"
#include "FirmwarePayload.hpp"
#include "platform/sim/devices.hpp"
#include "platform/sim/keyboard.hpp"
#include "platform/usb_backend.hpp"

int main(int argc, char** argv) {
  // Without a display the toolkit would abort with advice to reinstall: say
  // what is missing in one line instead, before anything is started. The
  // check's connection to an X server stays open until the toolkit has its
  // own: a server left without clients resets, and drops the toolkit's
  // connection if it comes meanwhile.
  YQ::GraphicalSession::DisplayHold display;
  if (const auto why = YQ::GraphicalSession::whyUnavailable(argc, argv, display)) {
    std::fprintf(stderr,
                 "DTQ7Updater: cannot start: it needs a graphical session and %s; run it on a desktop, or under "
                 "a virtual display: xvfb-run -a DTQ7Updater\n",
                 why->c_str());
    return YQ::GraphicalSession::kExitNoGraphicalSession;
  }

  // The program's log: the hardware layer's warnings and errors, the reason
  // of a failed update among them, go to the system log under its name.
  YQ::Ember2::setLogEventSource("DTQ7Updater", false);

  // The devices this process sees: the simulated ones YQ_SIMULATED_DEVICES
  // names when it is set (simulated keyboards expect an image of the size
  // this program carries), else the real ones through the USB backend.
  std::unique_ptr<platform::UsbBackend> usb;
  if (std::getenv(platform::simulated_devices_variable)) {
    platform::register_simulated_keyboard_kind(YQ::carriedPayloadSize());
    platform::plug_devices_from_environment();
  } else {
    std::string why;
    usb = platform::UsbBackend::start({}, &why);
    if (!usb) std::fprintf(stderr, "USB: no real devices: %s\n", why.c_str());
  }

  const std::string deviceName = YQ::DTQ7Product::kDeviceName;
  const std::string applicationName = YQ::DTQ7Product::kApplicationName;
  const std::string applicationTitle = YQ::DTQ7Product::kApplicationTitle;
  const std::string yearNotice = YQ::DTQ7Product::kYearNotice;
  const std::string programVersion = YQ::DTQ7Product::kProgramVersion;

  auto logic = std::make_unique<YQ::DTQ7UpdaterUpgradeLogic>();
  YQ::UpdaterApplication<YQ::DTQ7UpdaterUpgradeLogic> app(argc, argv, std::move(logic), deviceName, applicationName,
                                                          applicationTitle, yearNotice, programVersion);
  // The GUI application has connected to the display.
  display.release();
  return app.exec();
}
