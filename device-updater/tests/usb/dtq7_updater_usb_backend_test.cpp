// The updater's road on a real-hardware path: the upgrade logic finds the
// keyboard through the USB backend, switches it into its update mode, waits
// for it to come back under its update-mode id, downloads the payload and
// sees it come back with the new version; every request goes through libusb
// and the usbfs ioctls to the strict simulated keyboard, on virtual time.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "keyboard_on_testbed.hpp"
#include "platform/usb_backend.hpp"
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
  ASSERT_TRUE(logic.startUpdate(result));
  ASSERT_TRUE(waitForResult());
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(kbd->bytes_received(), kPayloadSize);
  EXPECT_EQ(kbd->digest(), SimulatedKeyboard::digest_of(payload.bytes()));
  EXPECT_EQ(kbd->manifestations(), 1);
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

}  // namespace
}  // namespace logic_test
