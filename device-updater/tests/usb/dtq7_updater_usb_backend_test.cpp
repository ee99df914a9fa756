// The updater's road on a real-hardware path: the upgrade logic finds the
// keyboard through the USB backend, switches it into its update mode, waits
// for it to come back under its update-mode id, downloads the payload and
// sees it come back with the new version; every request goes through libusb
// and the usbfs ioctls to the strict simulated keyboard, on virtual time.
#include <QCoreApplication>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "keyboard_on_testbed.hpp"
#include "platform/usb_backend.hpp"
#include <yq/ember2/DFUDevice.hpp>
#include <yq/ember2/DeviceClass.hpp>
#include <yq/ember2/DeviceModel.hpp>
#include <yq/ember2/USBDeviceFactory.hpp>
#include "UdevRule.hpp"
#include "UpdaterController.hpp"
#include "UpdaterProduct.hpp"
#include "support/logic_test_support.hpp"
#include "usbfs_testbed.hpp"

namespace logic_test {
namespace {

using platform::SimulatedKeyboard;
namespace ioctl = platform::driver_ioctl;

constexpr std::size_t kPayloadSize = 4096 * 3 + 1000;

class UsbBackendLogicTest : public LogicTest {
 protected:
  UsbBackendLogicTest() {
    std::string why;
    backend = platform::UsbBackend::start({}, &why);
    EXPECT_TRUE(backend) << why;
  }
  ~UsbBackendLogicTest() override {
    logicOwner.reset();
    // A keyboard on the testbed and its plug target hold each other until it
    // leaves.
    for (auto& kbd : plugged) kbd->unplug();
    backend.reset();
  }

  std::shared_ptr<SimulatedKeyboard> plugOnTestbed(platform::KeyboardConfig c) {
    c.plug_target = target;
    plugged.push_back(plug(std::move(c)));
    return plugged.back();
  }

  platform::testing::UsbfsTestbed testbed;
  std::shared_ptr<platform::testing::KeyboardOnTestbed> target =
      std::make_shared<platform::testing::KeyboardOnTestbed>(testbed, 4);
  std::unique_ptr<platform::UsbBackend> backend;
  std::vector<std::shared_ptr<SimulatedKeyboard>> plugged;
};

TEST_F(UsbBackendLogicTest, TheWholeUpdateThroughTheBackendEndsWithTheNewVersion) {
  Payload payload(kPayloadSize);
  auto kbd = plugOnTestbed(keyboard());

  // Found through the backend's firmware-update interface, with its identity.
  ASSERT_TRUE(logic.scanForDevice());
  UpdaterDeviceInfo before = info();
  EXPECT_EQ(before.productId, 0x2110);
  EXPECT_EQ(before.installedVersion, "2.0.0");
  EXPECT_TRUE(before.updateAvailable);

  // Detach, the keyboard leaving and coming back under its update-mode id.
  ASSERT_TRUE(logic.enterUpdateMode());
  EXPECT_EQ(kbd->mode(), platform::KeyboardMode::update);

  // The download, the manifestation, and the keyboard back by itself.
  ASSERT_NO_FATAL_FAILURE(runTheWholeUpdate(*kbd, payload));
  EXPECT_EQ(kbd->requests(ioctl::dfu_abort), 0u);

  // The rescan finds it with the carried version.
  ASSERT_TRUE(logic.scanForDevice());
  const UpdaterDeviceInfo after = info();
  EXPECT_EQ(after.productId, 0x2110);
  EXPECT_EQ(after.installedVersion, "2.1.3");
  EXPECT_FALSE(after.updateAvailable);
  EXPECT_EQ(target->arrivals(), 3);
}

TEST_F(UsbBackendLogicTest, AnErrorAtABlockEndsTheUpdateWithAFailure) {
  Payload payload(kPayloadSize);
  auto c = keyboard();
  c.faults.error_at_block = 2;
  auto kbd = plugOnTestbed(c);
  ASSERT_TRUE(intoUpdateMode());
  ASSERT_TRUE(logic.startUpdate(result));
  ASSERT_TRUE(waitForResult());
  EXPECT_LT(result.load(), 0);
  EXPECT_EQ(kbd->manifestations(), 0);
}

TEST_F(UsbBackendLogicTest, AKeyboardPulledDuringTheDownloadEndsTheUpdateWithAFailure) {
  Payload payload(kPayloadSize);
  auto c = keyboard();
  c.faults.remove_at_block = 1;
  auto kbd = plugOnTestbed(c);
  ASSERT_TRUE(intoUpdateMode());
  ASSERT_TRUE(logic.startUpdate(result));
  ASSERT_TRUE(waitForResult());
  EXPECT_LT(result.load(), 0);
  EXPECT_EQ(kbd->power_losses(), 1);
  EXPECT_EQ(kbd->manifestations(), 0);
}

TEST_F(UsbBackendLogicTest, AKeyboardThatStaysAwayAfterItsDetachIsNotInUpdateMode) {
  Payload payload(kPayloadSize);
  auto c = keyboard();
  c.faults.stay_away_after_detach = true;
  auto kbd = plugOnTestbed(c);
  ASSERT_TRUE(logic.scanForDevice());
  EXPECT_FALSE(logic.enterUpdateMode());
  EXPECT_EQ(backend->devices(), 0u);
}

// The program ended during the download without its closing steps (killed,
// crashed, the computer's power cut): its download was left after block 1,
// its descriptors closed as the kernel closes a dead process's, and the
// keyboard stays in update mode in the middle of that download. The
// program started again offers UPDATE, and the update succeeds at once.
TEST_F(UsbBackendLogicTest, TheProgramStartedAgainAfterItEndedDuringTheDownloadUpdatesAtTheFirstTry) {
  Payload payload(kPayloadSize);
  auto c = keyboard();
  c.start_mode = platform::KeyboardMode::update;  // the earlier run had switched it
  auto kbd = plugOnTestbed(c);
  {
    // The earlier run, as far as it came: blocks 0 and 1 through the backend.
    YQ::Ember2::USBDeviceFactory scan;
    std::vector<YQ::Ember2::USBDeviceOSHandle> found;
    scan.setCallbacks(
        [&found](const YQ::Ember2::USBDeviceOSHandle& h, const YQ::Ember2::USBDeviceFilter&) { found.push_back(h); },
        {});
    const YQ::Ember2::USBDeviceFilter* record =
        YQ::Ember2::findModelInterface(platform::korvane_vendor_id, 0x2110, YQ::Ember2::DeviceClass::YQUC);
    ASSERT_NE(record, nullptr);
    YQ::Ember2::USBDeviceFilter filter = *record;
    filter.productId = 0x2112;  // its update mode
    scan.enumerate(filter, false);
    scan.stop();
    ASSERT_EQ(found.size(), 1u);
    YQ::Ember2::DFUDevice earlier;
    ASSERT_TRUE(earlier.open(found.front()));
    for (std::uint16_t n = 0; n < 2; ++n) {
      YQ::Ember2::DFU::TransferBlock block{};
      block.blockNumber = n;
      block.length = 4096;
      std::memcpy(block.data, payload.bytes().data() + n * 4096, 4096);
      YQ::Ember2::DFU::GetStatus status;
      ASSERT_TRUE(earlier.downloadBlock(block, status));
    }
  }
  backend.reset();  // that run is over
  ASSERT_EQ(kbd->state(), YQ::Ember2::DFU::State::dfuDNLOAD_IDLE);
  ASSERT_EQ(kbd->bytes_received(), 2u * 4096);
  clock->sleep_for(2s);

  // The next run: a backend of its own, the keyboard found in update mode.
  std::string why;
  backend = platform::UsbBackend::start({}, &why);
  ASSERT_TRUE(backend) << why;
  ASSERT_TRUE(logic.scanForDevice());
  EXPECT_EQ(info().productId, 0x2112);
  EXPECT_TRUE(info().updateAvailable);  // the page offers UPDATE

  ASSERT_NO_FATAL_FAILURE(runTheWholeUpdate(*kbd, payload));
  // The download the earlier run left was aborted before block 0.
  EXPECT_EQ(kbd->requests(ioctl::dfu_abort), 1u);
  EXPECT_EQ(kbd->blocks().front(), (platform::DfuBlockRecord{0, 4096}));

  ASSERT_TRUE(logic.scanForDevice());
  EXPECT_EQ(info().productId, 0x2110);
  EXPECT_EQ(info().installedVersion, "2.1.3");
}

// The window's controller on the real logic: what the page says.
struct ControllerOnLogic {
  explicit ControllerOnLogic(YQ::UpdaterUpgradeLogic& logic)
      : controller(logic, YQ::DTQ7Product::kDeviceName, YQ::DTQ7Product::kApplicationName,
                   YQ::DTQ7Product::kApplicationTitle, YQ::DTQ7Product::kYearNotice, YQ::DTQ7Product::kProgramVersion) {
  }
  int argc = 1;
  char arg0[16] = "updater-test";
  char* argv[2] = {arg0, nullptr};
  QCoreApplication app{argc, argv};
  UpdaterController controller;
};

// Without the udev rule the keyboard's device node does not let the user
// in: the scan finds no keyboard to open, and the page without a keyboard
// says that one was found and why it cannot be opened. With its mode back,
// RESCAN finds it as usual. The scan runs on this thread, which has no
// capability to override file permissions even when the tests run as root.
TEST_F(UsbBackendLogicTest, AKeyboardWhoseNodeIsNotOpenToTheUserIsSaidOnThePageUntilRescanFindsIt) {
  auto kbd = plugOnTestbed(keyboard());
  const auto device = target->device();
  ASSERT_TRUE(device);
  const std::string node = platform::testing::testbed_node_path(device->devnode);
  struct stat before {};
  ASSERT_EQ(::stat(node.c_str(), &before), 0);
  ASSERT_EQ(::chmod(node.c_str(), 0), 0);

  platform::testing::WithoutFileAccessOverride unprivileged;
  ASSERT_TRUE(unprivileged.dropped() || geteuid() != 0) << "cannot drop CAP_DAC_OVERRIDE";
  ControllerOnLogic ui(logic);
  ui.controller.init();
  EXPECT_EQ(ui.controller.page(), UpdaterController::Page_no_device_connected);
  EXPECT_EQ(ui.controller.infoText(), "Please connect your DUCTOR TQ7 and click RESCAN.");
  EXPECT_EQ(ui.controller.installedVersion(), "");
  // What is left depends on where the rule is (udev_rule_test.cpp).
  EXPECT_EQ(ui.controller.deviceProblemText().toStdString(),
            "A DUCTOR TQ7 was found but cannot be opened: access denied. " +
                YQ::UdevRule::advice(YQ::UdevRule::locateForThisProgram(), "DUCTOR TQ7") + " Then click RESCAN.");

  ASSERT_EQ(::chmod(node.c_str(), before.st_mode & 07777), 0);
  ui.controller.onAction();  // RESCAN
  EXPECT_EQ(ui.controller.page(), UpdaterController::Page_update_available);
  EXPECT_EQ(ui.controller.installedVersion(), "2.0.0");
  EXPECT_EQ(ui.controller.deviceProblemText(), "");
}

// Another program holds the keyboard's firmware-update interface: the page
// says it is busy; once it lets go, RESCAN finds it.
TEST_F(UsbBackendLogicTest, AKeyboardHeldByAnotherProgramIsSaidOnThePageUntilRescanFindsIt) {
  auto kbd = plugOnTestbed(keyboard());
  const auto device = target->device();
  ASSERT_TRUE(device);
  testbed.set_busy_interfaces(*device, {0, 1, 2, 3});

  ControllerOnLogic ui(logic);
  ui.controller.init();
  EXPECT_EQ(ui.controller.page(), UpdaterController::Page_no_device_connected);
  EXPECT_EQ(ui.controller.infoText(), "Please connect your DUCTOR TQ7 and click RESCAN.");
  EXPECT_EQ(ui.controller.deviceProblemText(),
            "A DUCTOR TQ7 was found but cannot be opened: it is busy, in use by another program. Quit that program, "
            "then click RESCAN.");

  testbed.set_busy_interfaces(*device, {});
  ui.controller.onAction();  // RESCAN
  EXPECT_EQ(ui.controller.page(), UpdaterController::Page_update_available);
  EXPECT_EQ(ui.controller.serialNumber(), "TQ7A00017");
  EXPECT_EQ(ui.controller.deviceProblemText(), "");
}

}  // namespace
}  // namespace logic_test
