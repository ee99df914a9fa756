// The updater as a program, end to end: the real application object over the
// real upgrade logic of the DUCTOR TQ7 line, the program's own QML window on
// the offscreen platform, and simulated keyboards on the device bus, put
// there through YQ_SIMULATED_DEVICES as main() does. The tests click the
// window's buttons with the mouse and read what the window shows. Time is
// virtual: the logic's and the keyboards' waits pass at once, and each tick of
// the controller's timer after the download stands for one tick interval.
// The program carries a small firmware image of version 2.1.3 here
// (tests/app/CMakeLists.txt), not the 395 MB one.
#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QtQuickTest/quicktest.h>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "FirmwarePayload.hpp"
#include "platform/module_resources.hpp"
#include "platform/clock.hpp"
#include "platform/sim/keyboard.hpp"
#include "support/PageTexts.hpp"
#include "support/ProgramRun.hpp"

namespace app_test {
namespace {

using namespace std::chrono_literals;

// A 61-key TQ7 on firmware 2.0.0; each test adds how it behaves.
const std::string kKeyboard = "dtq7:keys=61,version=2.0.0,serial=TQ7A00017";

using namespace updater_test;

const Screen kNoDevice{Page::Page_no_device_connected, kNoDeviceText, false, "QUIT", "RESCAN"};
const Screen kUpdateAvailable{Page::Page_update_available, kUpdateAvailableText, false, "QUIT", "UPDATE"};
const Screen kUpdating{Page::Page_updating, kUpdatingText, true, "", ""};
const Screen kWaitingForReboot{Page::Page_updating, kWaitingText, true, "", ""};
const Screen kSuccessful{Page::Page_update_successful, kSuccessText, false, "FINISH", ""};
Screen failed(int code) { return Screen{Page::Page_update_failed, failureText(code), false, "QUIT", ""}; }

const QString kPictureUrl = "qrc:/com/korvane/ZuvideZazovuv/resources/DTQ7/pictures/";

// The CRC of a DFU suffix: the usual CRC-32, complemented.
std::uint32_t usualCrc32(const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(0, data, size));
}

bool finished(const UpdaterController& c) {
  return c.page() == Page::Page_update_successful || c.page() == Page::Page_update_failed;
}

// ---------------------------------------------------------------------------
// Without a keyboard, and connecting one

struct ConnectCase {
  const char* name;
  bool plugBeforeRescan;
  Screen afterRescan;
  const char* picture;
};
void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class NoKeyboardAtStart : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(NoKeyboardAtStart, ShowsTheConnectPageRescansAndQuitEndsWithZero) {
  const ConnectCase& cc = GetParam();
  isolated([&] {
    ProgramRun run("");
    const int code = run.exec([&](QQuickWindow& w) {
      UpdaterController& c = run.controller();
      EXPECT_TRUE(w.isVisible());
      EXPECT_EQ(w.title(), "DUCTOR TQ7 UPDATER");
      EXPECT_EQ(screenOf(w, c), kNoDevice);
      EXPECT_EQ(prop(w, "newestText", "text").toString(), "2.1.3");
      EXPECT_EQ(prop(w, "installedText", "text").toString(), "-");
      EXPECT_EQ(prop(w, "serialText", "text").toString(), "-");
      EXPECT_EQ(prop(w, "deviceImage", "source").toUrl(), QUrl(kPictureUrl + "device.png"));

      std::shared_ptr<platform::SimulatedKeyboard> keyboard;
      if (cc.plugBeforeRescan) {
        // The user connects the keyboard, then clicks RESCAN.
        platform::KeyboardConfig config;
        config.size = platform::KeyboardSize::keys61;
        config.bcd_device = 0x0200;
        config.serial_number = u"TQ7A00017";
        keyboard = std::make_shared<platform::SimulatedKeyboard>(config, YQ::carriedPayloadSize().value_or(0));
        ASSERT_EQ(keyboard->plug(), platform::win_error::success);
      }
      clickOn(w, "actionButton");
      EXPECT_EQ(screenOf(w, c), cc.afterRescan);
      EXPECT_EQ(prop(w, "deviceImage", "source").toUrl(), QUrl(kPictureUrl + cc.picture));
      clickOn(w, "quitButton");
    });
    EXPECT_TRUE(run.scripted());
    EXPECT_EQ(code, 0);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Rescan, NoKeyboardAtStart,
    ::testing::Values(ConnectCase{"StillNothing", false, kNoDevice, "device.png"},
                      ConnectCase{"KeyboardConnected", true, kUpdateAvailable, "device-dtq7-61.png"}),
    [](const ::testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The update, from UPDATE to the rebooted keyboard

struct RebootCase {
  const char* name;
  const char* keyboardKeys;     // appended to kKeyboard
  std::vector<Screen> screens;  // from the update-available page on
  int waitingTicks;             // ticks without the keyboard, about
  const char* installedAfter;
};
void PrintTo(const RebootCase& c, std::ostream* os) { *os << c.name; }

class UpdateRoad : public ::testing::TestWithParam<RebootCase> {};

TEST_P(UpdateRoad, DownloadsWaitsForTheRebootAndConfirmsTheVersion) {
  const RebootCase& rc = GetParam();
  isolated([&] {
    ProgramRun run(kKeyboard + rc.keyboardKeys);
    const int code = run.exec([&](QQuickWindow& w) {
      UpdaterController& c = run.controller();
      ASSERT_EQ(screenOf(w, c), kUpdateAvailable);
      EXPECT_EQ(prop(w, "installedText", "text").toString(), "2.0.0");
      EXPECT_EQ(prop(w, "serialText", "text").toString(), "TQ7A00017");
      EXPECT_EQ(prop(w, "deviceImage", "source").toUrl(), QUrl(kPictureUrl + "device-dtq7-61.png"));

      ScreenLog log(w, c);
      TickClock ticks(c, run.clock());
      const auto t0 = run.clock().now();
      clickOn(w, "actionButton");  // UPDATE: detach, reconnect in DFU mode, start the download
      ASSERT_TRUE(waitFor([&] { return !c.deviceWorkRunning(); }));
      EXPECT_GE(run.clock().now() - t0, 10s) << "5 s after the detach, 5 s more before the search";

      ASSERT_TRUE(waitFor([&] { return finished(c); })) << "the update never ended";
      EXPECT_EQ(log.screens(), rc.screens);
      EXPECT_EQ(ticks.interval(), 500ms);
      EXPECT_NEAR(ticks.ticksAfterResult() - 1, rc.waitingTicks, 2);
      EXPECT_EQ(c.tickCount(), ticks.ticksAfterResult() - 1) << "every tick but the last missed it";
      EXPECT_FALSE(c.timer().isActive());
      EXPECT_EQ(prop(w, "installedText", "text").toString(), rc.installedAfter);
      EXPECT_EQ(prop(w, "serialText", "text").toString(), "TQ7A00017");
      clickOn(w, "quitButton");  // FINISH or QUIT
    });
    EXPECT_EQ(code, 0);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Keyboards, UpdateRoad,
    ::testing::Values(
        // As the README's keyboard. It leaves the bus after its
        // manifestation; the download waits for it to come back in its
        // runtime firmware, so it is there on the first tick.
        RebootCase{"BackBeforeTheResult", ",new-version=2.1.3", {kUpdateAvailable, kUpdating, kSuccessful}, 0, "2.1.3"},
        // A manifestation-tolerant keyboard reboots when the update thread
        // returns it to its runtime firmware, and takes 20 s: 0.2 s to leave
        // the bus, 20 s to come back; the thread slept 10 s of that: about 20
        // ticks of 500 ms without it.
        RebootCase{"RebootsAfterTheResult",
                   ",new-version=2.1.3,tolerant=yes,reenumerate=20000",
                   {kUpdateAvailable, kUpdating, kWaitingForReboot, kSuccessful},
                   20,
                   "2.1.3"},
        // The keyboard takes its version from the DFU suffix of the image it
        // received: the program's own image.
        RebootCase{"VersionOfTheCarriedImage",
                   ",tolerant=yes,reenumerate=20000",
                   {kUpdateAvailable, kUpdating, kWaitingForReboot, kSuccessful},
                   20,
                   "2.1.3"},
        // Back with another version than the carried one: error 1.
        RebootCase{"AnotherVersion",
                   ",new-version=2.1.2,tolerant=yes,reenumerate=20000",
                   {kUpdateAvailable, kUpdating, kWaitingForReboot, failed(1)},
                   20,
                   "2.1.2"}),
    [](const ::testing::TestParamInfo<RebootCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A failed download

struct FaultCase {
  const char* name;
  const char* keyboardKeys;
  const char* line;  // what the program writes on standard error
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FailedDownload : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FailedDownload, ShowsTheFailurePageWithItsCode) {
  const FaultCase& fc = GetParam();
  isolated([&] {
    ProgramRun run(kKeyboard + ",new-version=2.1.3" + fc.keyboardKeys);
    ::testing::internal::CaptureStderr();
    const int code = run.exec([&](QQuickWindow& w) {
      UpdaterController& c = run.controller();
      ScreenLog log(w, c);
      TickClock ticks(c, run.clock());
      clickOn(w, "actionButton");  // UPDATE
      ASSERT_TRUE(waitFor([&] { return finished(c); })) << "the update never ended";
      EXPECT_EQ(log.screens(), (std::vector<Screen>{kUpdateAvailable, kUpdating, failed(-2)}));
      EXPECT_EQ(ticks.ticksAfterResult(), 1) << "a negative result ends the wait at once";
      EXPECT_TRUE(prop(w, "infoText", "text").toString().contains("(error -2)"));
      EXPECT_EQ(prop(w, "infoPanel", "color").value<QColor>(), QColor("#ffe3e3"));
      EXPECT_EQ(prop(w, "infoSymbol", "text").toString(), QString::fromUtf8("\u26a0\ufe0f"));
      EXPECT_EQ(prop(w, "installedText", "text").toString(), "2.0.0");
      clickOn(w, "quitButton");
    });
    // One line says why, whatever else the run writes.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string(fc.line) + "\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("DTQ7Updater: the download failed"), err.rfind("DTQ7Updater: the download failed")) << err;
    EXPECT_EQ(code, 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedDownload,
                         ::testing::Values(
                             // Programming block 20 fails: the keyboard reports errWRITE.
                             FaultCase{"WriteErrorAtBlock20", ",error-at-block=20,error-status=3",
                                       "DTQ7Updater: the download failed at block 20: the keyboard answered "
                                       "DFU_GETSTATUS with status errWRITE (Device is unable to write memory) in "
                                       "state dfuERROR"},
                             // The first block already fails to verify.
                             FaultCase{"VerifyErrorAtTheFirstBlock", ",error-at-block=0,error-status=7",
                                       "DTQ7Updater: the download failed at block 0: the keyboard answered "
                                       "DFU_GETSTATUS with status errVERIFY (Programmed memory failed verification) "
                                       "in state dfuERROR"},
                             // The cable is pulled in the middle of the download.
                             FaultCase{"CablePulledAtBlock30", ",remove-at-block=30",
                                       "DTQ7Updater: the download failed at block 30: DFU_DNLOAD failed: device "
                                       "removed (error 0xE0000050)"}),
                         [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The reconnect question

class ReconnectQuestion : public ::testing::TestWithParam<bool> {};

// After its update the keyboard stays away: 300 ticks (150 s) later the
// window asks whether to keep waiting, and the answer decides.
TEST_P(ReconnectQuestion, IsAskedWhenTheKeyboardStaysAwayAndTheAnswerDecides) {
  const bool yes = GetParam();
  isolated([&] {
    // Plugged by the test rather than through the environment, so that the
    // user can power-cycle it.
    ProgramRun run("");
    platform::KeyboardConfig config;
    config.size = platform::KeyboardSize::keys61;
    config.bcd_device = 0x0200;
    config.updated_bcd_device = 0x0213;
    config.serial_number = u"TQ7A00017";
    config.manifestation_tolerant = true;  // it reboots when told to return to runtime
    config.faults.stay_away_after_update = true;
    auto keyboard = std::make_shared<platform::SimulatedKeyboard>(config, YQ::carriedPayloadSize().value_or(0));
    ASSERT_EQ(keyboard->plug(), platform::win_error::success);

    const int code = run.exec([&](QQuickWindow& w) {
      UpdaterController& c = run.controller();
      ASSERT_EQ(screenOf(w, c), kUpdateAvailable);
      ScreenLog log(w, c);
      TickClock ticks(c, run.clock());
      clickOn(w, "actionButton");  // UPDATE

      ASSERT_TRUE(waitFor([&] { return c.awaitingReconnectDecision(); }));
      EXPECT_EQ(log.screens(), (std::vector<Screen>{kUpdateAvailable, kUpdating, kWaitingForReboot}));
      EXPECT_EQ(ticks.ticksAfterResult(), 301);
      EXPECT_EQ(run.clock().now() - ticks.firstResultTick(), 301 * 500ms);
      EXPECT_TRUE(prop(w, "reconnectDialog", "visible").toBool());
      EXPECT_EQ(prop(w, "reconnectDialog", "title").toString(), "Device Reconnect");
      QObject* dialog = findObject(w, "reconnectDialog");
      ASSERT_NE(dialog, nullptr);
      EXPECT_NE(findInPopup(dialog, "contentItem",
                            "Your device is taking a long time to reconnect, would you like to "
                            "try for another 5 min?"),
                nullptr)
          << "the question is shown";
      EXPECT_EQ(keyboard->manifestations(), 1) << "the image was installed";
      EXPECT_FALSE(keyboard->present());

      // The user answers with the dialog's button.
      clickOn(w, findInPopup(dialog, "footer", yes ? "Yes" : "No"));
      EXPECT_FALSE(c.awaitingReconnectDecision());
      EXPECT_FALSE(prop(w, "reconnectDialog", "visible").toBool());
      if (yes) {
        EXPECT_EQ(screenOf(w, c), kWaitingForReboot);
        EXPECT_TRUE(c.timer().isActive());
        EXPECT_EQ(c.timer().interval(), 1000);
        ticks.hurry();
        const int before = ticks.ticksAfterResult();
        ASSERT_TRUE(waitFor([&] { return ticks.ticksAfterResult() >= before + 5; }));
        EXPECT_EQ(c.page(), Page::Page_updating) << "it keeps waiting";
        EXPECT_EQ(ticks.interval(), 1000ms);
        // The user power-cycles the keyboard; it comes up with its new
        // firmware and the next tick finds it.
        keyboard->unplug();
        ASSERT_EQ(keyboard->plug(), platform::win_error::success);
        ASSERT_TRUE(waitFor([&] { return finished(c); }));
        EXPECT_EQ(screenOf(w, c), kSuccessful);
        EXPECT_EQ(prop(w, "installedText", "text").toString(), "2.1.3");
      } else {
        EXPECT_EQ(screenOf(w, c), failed(1));
        EXPECT_FALSE(c.timer().isActive());
      }
      clickOn(w, "quitButton");
    });
    EXPECT_EQ(code, 0);
  });
}

INSTANTIATE_TEST_SUITE_P(Answers, ReconnectQuestion, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "Yes" : "No");
});

// ---------------------------------------------------------------------------
// Closing the window while the keyboard is being written

// The quit button is hidden during the update, but the window can still be
// closed by its title bar. The download cannot be cut short: the window stays
// on its page until the download has ended, then the program quits by itself
// (it does not wait for the keyboard's reboot), and the keyboard has received
// the whole image.
TEST(ClosingTheWindow, DuringTheDownloadKeepsTheWindowUntilTheDownloadHasEnded) {
  isolated([&] {
    ProgramRun run("");
    auto keyboard = plugKeyboard();
    ASSERT_NE(keyboard, nullptr);
    unsigned size = 0;
    ASSERT_NE(YQ::loadFirmwarePayload(size), nullptr);

    bool visibleAtQuit = false;
    Screen atQuit;
    const int code = run.exec([&](QQuickWindow& w) {
      UpdaterController& c = run.controller();
      ASSERT_EQ(c.page(), Page::Page_update_available);
      QObject::connect(&c, &UpdaterController::quitRequested, &c, [&] {
        visibleAtQuit = w.isVisible();
        atQuit = screenOf(w, c);
      });
      DownloadHold hold(run.clock(), *keyboard, size);
      clickOn(w, "actionButton");  // UPDATE
      ASSERT_EQ(c.page(), Page::Page_updating);
      // The switch reports back through the event loop before the download
      // starts.
      ASSERT_TRUE(waitFor([&] { return hold.isHeld(); })) << "the download was not caught half-way";
      const std::uint64_t sent = keyboard->bytes_received();
      EXPECT_GT(sent, 0u);
      EXPECT_LT(sent, size);
      EXPECT_FALSE(w.close()) << "the close is put off";
      EXPECT_TRUE(w.isVisible());
      EXPECT_EQ(screenOf(w, c), kUpdating);
      hold.release();
      // Nothing more from the script: the program ends by itself.
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(visibleAtQuit) << "the window stayed until the download had ended";
    EXPECT_EQ(atQuit, kUpdating);
    EXPECT_EQ(keyboard->bytes_received(), size);
    EXPECT_EQ(keyboard->manifestations(), 1);
    EXPECT_EQ(run.controller().updateResult(), 1) << "the closing wait was left out";
    EXPECT_FALSE(run.app().logic().isUpdateRunning()) << "the thread has ended";
  });
}

// Closed while the keyboard is being switched into its update mode: the
// switch ends, no download starts, the program quits.
TEST(ClosingTheWindow, WhileTheKeyboardIsSwitchedEndsWithoutADownload) {
  isolated([&] {
    ProgramRun run("");
    auto keyboard = plugKeyboard();
    ASSERT_NE(keyboard, nullptr);
    const int code = run.exec([&](QQuickWindow& w) {
      UpdaterController& c = run.controller();
      SwitchHold hold(run.clock(), *keyboard);
      clickOn(w, "actionButton");  // UPDATE
      ASSERT_TRUE(hold.waitUntilHeld());
      EXPECT_TRUE(c.deviceWorkRunning());
      EXPECT_EQ(screenOf(w, c), kUpdating);
      EXPECT_FALSE(w.close());
      EXPECT_TRUE(w.isVisible());
      hold.release();
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(keyboard->detaches(), 1);
    EXPECT_EQ(keyboard->bytes_received(), 0u) << "no download after the close";
  });
}

// ---------------------------------------------------------------------------
// The carried image, checked before the keyboard is touched

struct ImageCase {
  const char* name;
  std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)> damage;  // of the carried image
  const char* reason;
};
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class DamagedImage : public ::testing::TestWithParam<ImageCase> {};

// Each damaged copy of the program's own image takes the place of the image
// the executable carries: UPDATE ends on the failure page with -3 (the code
// of an unusable image) and the keyboard is never detached.
TEST_P(DamagedImage, FailsWithMinusThreeBeforeTheKeyboardIsTouched) {
  const ImageCase& ic = GetParam();
  isolated([&] {
    unsigned size = 0;
    const std::uint8_t* carried = YQ::loadFirmwarePayload(size);
    ASSERT_NE(carried, nullptr);
    const std::vector<std::uint8_t> damaged = ic.damage(std::vector<std::uint8_t>(carried, carried + size));
    ASSERT_TRUE(platform::unregister_module_resource(YQ::kFirmwarePayloadType, YQ::kFirmwarePayloadName));
    static const std::uint8_t none = 0;
    platform::ScopedModuleResource replaced(YQ::kFirmwarePayloadType, YQ::kFirmwarePayloadName,
                                            damaged.empty() ? &none : damaged.data(), damaged.size());
    ASSERT_TRUE(replaced.registered());

    ProgramRun run("");
    auto keyboard = plugKeyboard();
    ASSERT_NE(keyboard, nullptr);
    ::testing::internal::CaptureStderr();
    const int code = run.exec([&](QQuickWindow& w) {
      UpdaterController& c = run.controller();
      ScreenLog log(w, c);
      clickOn(w, "actionButton");  // UPDATE
      ASSERT_TRUE(waitFor([&] { return finished(c); }));
      EXPECT_EQ(log.screens(), (std::vector<Screen>{kUpdateAvailable, kUpdating, failed(-3)}));
      clickOn(w, "quitButton");
    });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("the carried firmware image cannot be used: ")), std::string::npos) << err;
    EXPECT_NE(err.find(ic.reason), std::string::npos) << err;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(keyboard->detaches(), 0) << "the keyboard was touched";
    EXPECT_EQ(keyboard->mode(), platform::KeyboardMode::application);
    EXPECT_EQ(keyboard->bytes_received(), 0u);
  });
}

std::vector<std::uint8_t> withByte(std::vector<std::uint8_t> image, std::size_t fromEnd, std::uint8_t value) {
  image[image.size() - fromEnd] = value;
  return image;
}

INSTANTIATE_TEST_SUITE_P(
    Images, DamagedImage,
    ::testing::Values(
        ImageCase{"Empty", [](std::vector<std::uint8_t>) { return std::vector<std::uint8_t>{}; }, "shorter"},
        ImageCase{"SevenBytes",
                  [](std::vector<std::uint8_t>) { return std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7}; }, "shorter"},
        // A flipped bit in the middle: only the CRC tells.
        ImageCase{"FlippedBit",
                  [](std::vector<std::uint8_t> image) {
                    image[image.size() / 2] ^= 0x10;
                    return image;
                  },
                  "CRC"},
        // The signature "UFD" broken.
        ImageCase{"NoSuffix", [](std::vector<std::uint8_t> image) { return withByte(std::move(image), 8, 'X'); },
                  "suffix"},
        // The suffix names 3.0.0 (its CRC made to match): another version.
        ImageCase{"AnotherVersion",
                  [](std::vector<std::uint8_t> image) {
                    image[image.size() - 16] = 0x00;
                    image[image.size() - 15] = 0x03;
                    const std::uint32_t crc = ~usualCrc32(image.data(), image.size() - 4);
                    for (int i = 0; i < 4; ++i) image[image.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
                    return image;
                  },
                  "another firmware release"}),
    [](const ::testing::TestParamInfo<ImageCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Memory: the image is read in place and let go of once sent

// Whether the page holding `address` is resident in this process.
bool resident(const void* address) {
  static const long page = ::sysconf(_SC_PAGESIZE);
  const int fd = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  std::uint64_t entry = 0;
  const off_t offset = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(address) / page * sizeof entry);
  const bool read = ::pread(fd, &entry, sizeof entry, offset) == static_cast<ssize_t>(sizeof entry);
  ::close(fd);
  return !read || (entry >> 63) != 0;
}

std::size_t residentPages(const std::uint8_t* data, std::size_t size) {
  static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::size_t count = 0;
  for (std::size_t offset = 0; offset < size; offset += page) count += resident(data + offset) ? 1 : 0;
  return count;
}

// After a full update none of the carried image's pages stay in the
// program's memory (those the image shares with its neighbours at its two
// ends aside); they are read from the executable again when touched.
TEST(CarriedImage, IsLetGoOfOnceCheckedAndSent) {
  isolated([&] {
    unsigned size = 0;
    const std::uint8_t* image = YQ::loadFirmwarePayload(size);
    ASSERT_NE(image, nullptr);
    ProgramRun run(kKeyboard + ",new-version=2.1.3");
    const int code = run.exec([&](QQuickWindow& w) {
      UpdaterController& c = run.controller();
      const std::size_t pages = residentPages(image, size);
      std::uint32_t sum = 0;
      for (unsigned i = 0; i < size; i += 1024) sum += image[i];  // touch every page
      EXPECT_NE(sum, 1u);
      EXPECT_GE(residentPages(image, size), size / 4096) << "touched, the image is resident";
      TickClock ticks(c, run.clock());
      clickOn(w, "actionButton");  // UPDATE
      ASSERT_TRUE(waitFor([&] { return finished(c); }));
      EXPECT_EQ(c.page(), Page::Page_update_successful);
      EXPECT_LE(residentPages(image, size), 2u) << "before the update: " << pages;
      clickOn(w, "quitButton");
    });
    EXPECT_EQ(code, 0);
  });
}

// ---------------------------------------------------------------------------
// Long texts in the firmware frame

// A serial number of 60 characters is elided in its badge: the badges, their
// captions and the picture stay inside the window.
TEST(FirmwareFrame, ElidesALongSerialNumber) {
  isolated([&] {
    const std::string serial(60, 'W');
    ProgramRun run("dtq7:keys=61,version=2.0.0,serial=" + serial);
    const int code = run.exec([&](QQuickWindow& w) {
      ASSERT_TRUE(QQuickTest::qWaitForPolish(&w));
      EXPECT_EQ(prop(w, "serialText", "text").toString().toStdString(), serial);
      EXPECT_TRUE(prop(w, "serialText", "truncated").toBool()) << "elided";
      QQuickItem* frame = findItem(w, "firmwareFrame");
      ASSERT_NE(frame, nullptr);
      const QRectF inside = frame->mapRectToScene(QRectF(0, 0, frame->width(), frame->height()));
      for (const char* name : {"serialBadge", "serialCaption", "installedCaption", "newestCaption", "deviceImage"}) {
        QQuickItem* item = findItem(w, name);
        ASSERT_NE(item, nullptr) << name;
        const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        EXPECT_TRUE(inside.contains(r)) << name << " leaves the frame";
        EXPECT_LE(r.right(), w.width()) << name;
      }
      clickOn(w, "quitButton");
    });
    EXPECT_EQ(code, 0);
  });
}

// ---------------------------------------------------------------------------
// A damaged main QML file

class MainFile : public ::testing::TestWithParam<bool> {};

// The program's own QML files, copied into a folder; main.qml cut short
// there when `damaged`.
TEST_P(MainFile, DamagedEndsWithMinusOneAfterTheTeardown) {
  const bool damaged = GetParam();
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Read the QML files in the child: the resources need no application, but
  // nothing of Qt's GUI may start in this process.
  isolated([&] {
    for (const char* file : {"main.qml", "AboutDialog.qml", "UpdaterDialog.qml"}) {
      QFile source(QStringLiteral(":/com/korvane/ZuvideZazovuv/resources/qml/") + file);
      ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << file;
      QByteArray text = source.readAll();
      if (damaged && QByteArray(file) == "main.qml") text.truncate(text.size() / 2);
      QFile target(dir.filePath(file));
      ASSERT_TRUE(target.open(QIODevice::WriteOnly));
      ASSERT_EQ(target.write(text), text.size());
    }

    ProgramRun run(kKeyboard);
    bool windowWorks = false;
    const int code = run.exec(
        [&](QQuickWindow& w) {
          windowWorks = screenOf(w, run.controller()) == kUpdateAvailable;
          clickOn(w, "quitButton");
        },
        QUrl::fromLocalFile(dir.filePath("main.qml")));
    if (damaged) {
      EXPECT_EQ(code, -1);
      EXPECT_FALSE(run.scripted()) << "no window may come up";
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(windowWorks) << "the copied window works";
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Copies, MainFile, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return std::string(info.param ? "Damaged" : "Intact");
});

}  // namespace
}  // namespace app_test
