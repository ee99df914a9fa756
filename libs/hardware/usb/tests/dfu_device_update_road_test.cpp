// The whole update road of DFUDevice against the simulated DUCTOR TQ7:
// open in runtime mode, detach, find the same keyboard again in DFU mode,
// download, manifestation, return to runtime; and what each fault of the
// keyboard does to that road.  Everything runs on virtual time.
#include <yq/ember2/DFUDevice.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/keyboard.hpp"
#include "platform/usb_bus.hpp"
#include "support/dfu_test_device.hpp"
#include "support/usb_test_support.hpp"

using namespace std::chrono_literals;
using namespace YQ::Ember2;
using platform::KeyboardConfig;
using platform::KeyboardMode;
using platform::KeyboardRequestFault;
using platform::SimulatedKeyboard;
namespace ioctl = platform::driver_ioctl;
namespace State = YQ::Ember2::DFU::State;

namespace {

platform::Clock::duration seconds(std::int64_t s) {
  return std::chrono::duration_cast<platform::Clock::duration>(std::chrono::seconds(s));
}

struct RoadTest : ::testing::Test {
  usb_test::BusScope scope;
  DFUDevice dev;

  static KeyboardConfig config(std::u16string serial = u"TQ7A00017") {
    KeyboardConfig c;
    c.size = platform::KeyboardSize::keys61;
    c.serial_number = std::move(serial);
    c.bcd_device = 0x0200;
    c.updated_bcd_device = 0x0213;
    c.transfer_size = 4096;
    c.detach_timeout = 30;
    c.block_poll_time = 10ms;
    c.manifest_poll_time = 500ms;
    c.detach_delay = 200ms;
    c.reenumeration_delay = 1000ms;
    return c;
  }
  // The image size of keyboards no test downloads to.
  static constexpr std::uint64_t kNotDownloaded = 4096;

  // `imageSize`: what the keyboard expects (a complete image's size).
  static std::shared_ptr<SimulatedKeyboard> plugKeyboard(KeyboardConfig c, std::uint64_t imageSize) {
    auto kbd = std::make_shared<SimulatedKeyboard>(std::move(c), imageSize);
    EXPECT_EQ(kbd->plug(), platform::win_error::success);
    return kbd;
  }
  static std::u16string dfuInterface(const SimulatedKeyboard& kbd) {
    auto path = kbd.interface_path(DeviceClass::YQUC);
    return path ? platform::lower_case_path(*path) : std::u16string();
  }

  // Opens the keyboard's firmware-update interface in runtime mode,
  // detaches it and finds it again, as the updater does.
  ::testing::AssertionResult enterDfuMode(const SimulatedKeyboard& kbd) {
    if (!dev.open(USBDeviceOSHandle(dfuInterface(kbd))))
      return ::testing::AssertionFailure() << "open in runtime mode failed";
    if (dev.driverInfo().mode != DFU::Mode::Runtime) return ::testing::AssertionFailure() << "not in runtime mode";
    if (!dev.detach()) return ::testing::AssertionFailure() << "detach failed";
    platform::clock()->sleep_for(5s);
    if (!dev.reconnect()) return ::testing::AssertionFailure() << "reconnect failed";
    return ::testing::AssertionSuccess();
  }

  // Closes the device after its return to runtime and gives the keyboard
  // time to come back, then checks it runs firmware `bcdDevice`.
  void expectBackInApplication(const SimulatedKeyboard& kbd, std::uint16_t bcdDevice) {
    dev.close();
    platform::clock()->sleep_for(5s);
    EXPECT_EQ(kbd.mode(), KeyboardMode::application);
    EXPECT_EQ(kbd.bcd_device(), bcdDevice);
  }
};

// --- The whole road ------------------------------------------------------------

TEST_F(RoadTest, ANonTolerantKeyboardIsUpdatedAndTakenOverInRuntimeMode) {
  auto kbd = plugKeyboard(config(), 4096 * 20 + 1234);
  ASSERT_TRUE(enterDfuMode(*kbd));
  EXPECT_EQ(dev.info().productId, 0x2112);
  EXPECT_EQ(dev.info().serialNumber, "TQ7A00017");
  EXPECT_EQ(dev.driverInfo(), (DFU::DriverInfo{DFU::Mode::DFU, dev.driverInfo().bmAttributes, 30, 4096}));
  EXPECT_EQ(dev.driverInfo().bmAttributes & DFU::kAttrManifestationTolerant, 0);

  const auto image = dfu_test::patternImage(4096 * 20 + 1234);
  const auto t0 = scope.clock->now();
  DFU::GetStatus status;
  ASSERT_TRUE(dev.writeImage(image.data(), static_cast<std::uint32_t>(image.size()), status));
  EXPECT_EQ(status.bStatus, 0);
  EXPECT_EQ(status.bState, State::dfuMANIFEST_WAIT_RESET);
  // 21 blocks of 10 ms busy time, then one ten-second wait before the
  // rescan that finds the keyboard back in runtime mode.
  EXPECT_EQ(scope.elapsed_since(t0), seconds(10) + 21 * 10ms);

  // The device was re-opened on the keyboard's runtime interface.
  EXPECT_TRUE(dev.isOpen());
  EXPECT_EQ(dev.path(), dfuInterface(*kbd));
  EXPECT_EQ(dev.info().productId, 0x2110);
  EXPECT_EQ(dev.info().bcdDevice, 0x0213);
  EXPECT_EQ(dev.driverInfo().mode, DFU::Mode::Runtime);
  EXPECT_EQ(kbd->digest(), SimulatedKeyboard::digest_of(image));
  ASSERT_TRUE(kbd->installed_image().has_value());
  EXPECT_EQ(kbd->installed_image()->size, image.size());

  // Back in runtime mode there is nothing to return from.
  EXPECT_TRUE(dev.returnToRuntime());
  EXPECT_EQ(kbd->requests(ioctl::dfu_return_to_runtime), 0u);

  const auto blocks = kbd->blocks();
  ASSERT_EQ(blocks.size(), 22u);
  EXPECT_EQ(blocks[20], (platform::DfuBlockRecord{20, 1234}));
  EXPECT_EQ(blocks[21], (platform::DfuBlockRecord{20, 0}));
}

TEST_F(RoadTest, ATolerantKeyboardEndsInDfuIdleAndReturnsToRuntimeOnRequest) {
  auto c = config();
  c.manifestation_tolerant = true;
  auto kbd = plugKeyboard(c, 4096 * 3);
  ASSERT_TRUE(enterDfuMode(*kbd));

  const auto image = dfu_test::patternImage(4096 * 3);
  DFU::GetStatus status;
  ASSERT_TRUE(dev.writeImage(image.data(), static_cast<std::uint32_t>(image.size()), status));
  EXPECT_EQ(status.bStatus, 0);
  EXPECT_EQ(status.bState, State::dfuIDLE);
  EXPECT_EQ(dev.info().productId, 0x2112);

  EXPECT_TRUE(dev.returnToRuntime());
  EXPECT_EQ(kbd->requests(ioctl::dfu_return_to_runtime), 1u);
  expectBackInApplication(*kbd, 0x0213);
}

// --- Reconnect ---------------------------------------------------------------

TEST_F(RoadTest, ReconnectTakesTheSameKeyboardAndLeavesADecoyAlone) {
  // A second keyboard of the same size, already in DFU mode.
  auto decoyConfig = config(u"DECOY0001");
  decoyConfig.start_mode = KeyboardMode::update;
  auto decoy = plugKeyboard(decoyConfig, kNotDownloaded);
  auto kbd = plugKeyboard(config(), kNotDownloaded);

  ASSERT_TRUE(enterDfuMode(*kbd));
  EXPECT_EQ(dev.info().serialNumber, "TQ7A00017");
  EXPECT_EQ(dev.path(), dfuInterface(*kbd));
  EXPECT_NE(dev.path(), dfuInterface(*decoy));
}

TEST_F(RoadTest, ReconnectGivesUpAfterFifteenAttempts) {
  // The keyboard comes back under another serial number: it is not ours.
  // A scripted decoy in DFU mode shows each attempt.
  auto c = config();
  c.faults.serial_after_detach = u"SOMEONE";
  auto kbd = plugKeyboard(c, kNotDownloaded);
  auto decoy = dfu_test::plugScripted(dfu_test::driverInfoBytes(2, 0, 30, 4096), u"DECOY", 0x2112, u"decoy");

  ASSERT_TRUE(dev.open(USBDeviceOSHandle(dfuInterface(*kbd))));
  ASSERT_TRUE(dev.detach());
  const auto t0 = scope.clock->now();
  EXPECT_FALSE(dev.reconnect());
  EXPECT_FALSE(dev.isOpen());
  // Five seconds to leave the bus, then fifteen one-second rounds.
  EXPECT_EQ(scope.elapsed_since(t0), seconds(20));
  std::vector<platform::Clock::duration> rounds;
  for (const auto t : decoy.device->otherRequestTimes())
    if (rounds.empty() || rounds.back() != t - t0) rounds.push_back(t - t0);
  ASSERT_EQ(rounds.size(), 15u);
  EXPECT_EQ(rounds.front(), seconds(6));
  EXPECT_EQ(rounds.back(), seconds(20));
  EXPECT_EQ(kbd->mode(), KeyboardMode::update);
}

TEST_F(RoadTest, ReconnectFailsWhenTheKeyboardNeverComesBack) {
  auto c = config();
  c.faults.stay_away_after_detach = true;
  auto kbd = plugKeyboard(c, kNotDownloaded);
  EXPECT_FALSE(enterDfuMode(*kbd));
  EXPECT_FALSE(dev.isOpen());
}

TEST_F(RoadTest, ReconnectWithoutAKnownSerialNumberTakesTheFirstDeviceInDfuMode) {
  auto c = config(u"");
  auto kbd = plugKeyboard(c, kNotDownloaded);
  ASSERT_TRUE(enterDfuMode(*kbd));
  EXPECT_EQ(dev.info().productId, 0x2112);
  EXPECT_EQ(dev.info().serialNumber, "");
}

TEST_F(RoadTest, ReconnectOfADeviceNeverOpenedFailsAtOnce) {
  const auto t0 = scope.clock->now();
  EXPECT_FALSE(dev.reconnect());
  EXPECT_EQ(scope.elapsed_since(t0), seconds(0));
}

TEST_F(RoadTest, ReconnectOfADeviceOpenInDfuModeSucceedsAtOnce) {
  auto c = config();
  c.start_mode = KeyboardMode::update;
  auto kbd = plugKeyboard(c, kNotDownloaded);
  ASSERT_TRUE(dev.open(USBDeviceOSHandle(dfuInterface(*kbd))));
  const auto t0 = scope.clock->now();
  EXPECT_TRUE(dev.reconnect());
  EXPECT_EQ(scope.elapsed_since(t0), seconds(0));
  EXPECT_TRUE(dev.isOpen());
}

// --- Faults during the download ----------------------------------------------

TEST_F(RoadTest, AnErrorAtBlockNEndsTheDownloadThereAndAbortNeedsTheErrorClearedFirst) {
  auto c = config();
  c.faults.error_at_block = 5;
  c.faults.error_status = platform::dfu::status::err_prog;
  auto kbd = plugKeyboard(c, 4096 * 10);
  ASSERT_TRUE(enterDfuMode(*kbd));

  const auto image = dfu_test::patternImage(4096 * 10);
  DFU::GetStatus status;
  EXPECT_FALSE(dev.writeImage(image.data(), static_cast<std::uint32_t>(image.size()), status));
  EXPECT_EQ(status.bStatus, platform::dfu::status::err_prog);
  EXPECT_EQ(status.bState, State::dfuERROR);
  EXPECT_EQ(kbd->blocks().size(), 6u);  // blocks 0 to 5, nothing after the error

  // What the update thread does next: ABORT.  A DFU 1.1 device in dfuERROR
  // accepts only CLRSTATUS, GETSTATUS and GETSTATE, so the ABORT stalls
  // and the device stays in dfuERROR; after CLRSTATUS it is in dfuIDLE,
  // where ABORT is accepted.
  EXPECT_FALSE(dev.abort());
  std::uint8_t state = 0;
  ASSERT_TRUE(dev.getState(state));
  EXPECT_EQ(state, State::dfuERROR);
  EXPECT_TRUE(dev.clearStatus());
  ASSERT_TRUE(dev.getState(state));
  EXPECT_EQ(state, State::dfuIDLE);
  EXPECT_TRUE(dev.abort());

  // Returned to runtime, the keyboard keeps its old firmware.
  EXPECT_TRUE(dev.returnToRuntime());
  expectBackInApplication(*kbd, 0x0200);
  EXPECT_FALSE(kbd->installed_image().has_value());
}

TEST_F(RoadTest, AnAbortAfterABlockTheDriverFailedReturnsTheKeyboardToIdle) {
  auto c = config();
  platform::KeyboardRequestFault fault;
  fault.code = ioctl::dfu_download;
  fault.after_blocks = 3;
  c.faults.requests.push_back(fault);
  auto kbd = plugKeyboard(c, 4096 * 10);
  ASSERT_TRUE(enterDfuMode(*kbd));

  const auto image = dfu_test::patternImage(4096 * 10);
  DFU::GetStatus status;
  EXPECT_FALSE(dev.writeImage(image.data(), static_cast<std::uint32_t>(image.size()), status));
  EXPECT_EQ(status.bStatus, 14);
  EXPECT_EQ(kbd->blocks().size(), 3u);
  // The keyboard never saw the failed block: it waits in dfuDNLOAD-IDLE,
  // where a DFU 1.1 device takes ABORT.
  EXPECT_EQ(kbd->state(), State::dfuDNLOAD_IDLE);
  EXPECT_TRUE(dev.abort());
  EXPECT_EQ(kbd->state(), State::dfuIDLE);
  EXPECT_EQ(kbd->status(), platform::dfu::status::ok);
  EXPECT_FALSE(kbd->installed_image().has_value());
}

TEST_F(RoadTest, ATruncatedImageEndsInAnErrorStatusAndKeepsTheOldVersion) {
  auto c = config();
  c.manifestation_tolerant = true;
  auto kbd = plugKeyboard(c, 4096 * 3);
  ASSERT_TRUE(enterDfuMode(*kbd));

  const auto image = dfu_test::patternImage(4096 * 2 + 100);
  DFU::GetStatus status;
  EXPECT_FALSE(dev.writeImage(image.data(), static_cast<std::uint32_t>(image.size()), status));
  EXPECT_EQ(status.bStatus, platform::dfu::status::err_notdone);
  EXPECT_EQ(status.bState, State::dfuERROR);
  EXPECT_FALSE(kbd->installed_image().has_value());
  EXPECT_TRUE(dev.clearStatus());
  EXPECT_TRUE(dev.returnToRuntime());
  expectBackInApplication(*kbd, 0x0200);
}

// --- A download an earlier program left part way -------------------------------
//
// The program ended during the download without its closing steps (killed,
// crashed, the computer's power cut): the keyboard stays in update mode
// wherever that program left it.  The next program opens it afresh (a new
// device object) and updates it at the first try.

struct LeftOver {
  const char* name;
  bool tolerant;
  bool canUpload;
  // What the earlier program did with its device object before it ended.
  void (*interrupted)(DFUDevice& first, const std::vector<std::uint8_t>& image);
  std::uint8_t leftState;
};

DFU::TransferBlock blockOf(const std::vector<std::uint8_t>& image, std::uint16_t number, std::uint16_t length = 4096) {
  DFU::TransferBlock block{};
  block.blockNumber = number;
  block.length = length;
  std::memcpy(block.data, image.data() + std::size_t{number} * 4096, length);
  return block;
}

void sendBlocks(DFUDevice& dev, const std::vector<std::uint8_t>& image, int count) {
  DFU::GetStatus status;
  for (int i = 0; i < count; ++i) ASSERT_TRUE(dev.downloadBlock(blockOf(image, static_cast<std::uint16_t>(i)), status));
}

constexpr std::uint32_t kLeftImageSize = 4096 * 5 + 300;

class InterruptedDownload : public RoadTest, public ::testing::WithParamInterface<LeftOver> {};

TEST_P(InterruptedDownload, IsTakenUpByTheNextProgramAtItsFirstDownload) {
  const LeftOver c = GetParam();
  auto cfg = config();
  cfg.start_mode = KeyboardMode::update;
  cfg.manifestation_tolerant = c.tolerant;
  cfg.can_upload = c.canUpload;
  cfg.upload_image = dfu_test::patternImage(4096 * 3);
  auto kbd = plugKeyboard(cfg, kLeftImageSize);
  // The earlier program's image: the same size, other bytes.
  std::vector<std::uint8_t> earlier = dfu_test::patternImage(kLeftImageSize);
  for (auto& b : earlier) b = static_cast<std::uint8_t>(~b);
  {
    DFUDevice first;
    ASSERT_TRUE(first.open(USBDeviceOSHandle(dfuInterface(*kbd))));
    c.interrupted(first, earlier);
  }  // gone without ABORT or CLRSTATUS
  ASSERT_EQ(kbd->state(), c.leftState);
  const auto aborts = kbd->requests(ioctl::dfu_abort);
  const auto clears = kbd->requests(ioctl::dfu_clear_status);
  platform::clock()->sleep_for(2s);  // the next program starts

  const auto image = dfu_test::patternImage(kLeftImageSize);
  ASSERT_TRUE(dev.open(USBDeviceOSHandle(dfuInterface(*kbd))));
  DFU::GetStatus status;
  ASSERT_TRUE(dev.writeImage(image.data(), kLeftImageSize, status));
  EXPECT_EQ(status.bStatus, 0);
  EXPECT_EQ(status.bState, c.tolerant ? State::dfuIDLE : State::dfuMANIFEST_WAIT_RESET);
  ASSERT_TRUE(kbd->installed_image().has_value());
  EXPECT_EQ(kbd->installed_image()->digest, SimulatedKeyboard::digest_of(image));
  // The download began at block 0 and went through once.
  const auto blocks = kbd->blocks();
  ASSERT_EQ(blocks.size(), 7u);
  EXPECT_EQ(blocks.front(), (platform::DfuBlockRecord{0, 4096}));
  EXPECT_EQ(blocks.back(), (platform::DfuBlockRecord{5, 0}));
  // What DFU 1.1 asks of the state it was in.
  const bool abortable = c.leftState == State::dfuDNLOAD_IDLE || c.leftState == State::dfuUPLOAD_IDLE ||
                         c.leftState == State::dfuDNLOAD_SYNC || c.leftState == State::dfuDNBUSY;
  EXPECT_EQ(kbd->requests(ioctl::dfu_abort) - aborts, abortable ? 1u : 0u);
  EXPECT_EQ(kbd->requests(ioctl::dfu_clear_status) - clears, c.leftState == State::dfuERROR ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Leftovers, InterruptedDownload,
                         ::testing::Values(LeftOver{"betweenBlocks", false, false,
                                                    [](DFUDevice& first, const std::vector<std::uint8_t>& image) {
                                                      sendBlocks(first, image, 3);
                                                    },
                                                    State::dfuDNLOAD_IDLE},
                                           LeftOver{"beforeTheStatusOfABlock", false, false,
                                                    [](DFUDevice& first, const std::vector<std::uint8_t>& image) {
                                                      sendBlocks(first, image, 2);
                                                      ASSERT_TRUE(first.download(blockOf(image, 2)));
                                                    },
                                                    State::dfuDNLOAD_SYNC},
                                           LeftOver{"whileABlockIsWritten", false, false,
                                                    [](DFUDevice& first, const std::vector<std::uint8_t>& image) {
                                                      sendBlocks(first, image, 2);
                                                      ASSERT_TRUE(first.download(blockOf(image, 2)));
                                                      DFU::GetStatus status;
                                                      ASSERT_TRUE(first.getStatus(status));
                                                    },
                                                    State::dfuDNBUSY},
                                           LeftOver{"inAnError", false, false,
                                                    [](DFUDevice& first, const std::vector<std::uint8_t>& image) {
                                                      sendBlocks(first, image, 2);
                                                      DFU::GetStatus status;
                                                      EXPECT_FALSE(first.downloadBlock(
                                                          blockOf(image, 4), status));  // out of order: errADDRESS
                                                    },
                                                    State::dfuERROR},
                                           LeftOver{"duringAnUpload", false, true,
                                                    [](DFUDevice& first, const std::vector<std::uint8_t>&) {
                                                      DFU::TransferBlock block{};
                                                      block.length = 4096;
                                                      ASSERT_TRUE(first.upload(block));
                                                    },
                                                    State::dfuUPLOAD_IDLE},
                                           LeftOver{"beforeTheManifestationOfAWholeImage", true, false,
                                                    [](DFUDevice& first, const std::vector<std::uint8_t>& image) {
                                                      sendBlocks(first, image, 5);
                                                      DFU::GetStatus status;
                                                      ASSERT_TRUE(first.downloadBlock(blockOf(image, 5, 300), status));
                                                      ASSERT_TRUE(first.download(blockOf(image, 5, 0)));
                                                    },
                                                    State::dfuMANIFEST_SYNC}),
                         [](const auto& info) { return std::string(info.param.name); });

// A keyboard that re-enumerates for its manifestation cannot be brought
// back to dfuIDLE once the earlier program's whole image is in it: it only
// waits for its reset.  The download fails without a block, as it did
// before, and the keyboard comes back with that image.
TEST_F(RoadTest, AWholeImageLeftBeforeTheManifestationOfAReenumeratingKeyboardFailsTheNextDownload) {
  auto cfg = config();
  cfg.start_mode = KeyboardMode::update;
  auto kbd = plugKeyboard(cfg, kLeftImageSize);
  const auto earlier = dfu_test::patternImage(kLeftImageSize);
  {
    DFUDevice first;
    ASSERT_TRUE(first.open(USBDeviceOSHandle(dfuInterface(*kbd))));
    sendBlocks(first, earlier, 5);
    DFU::GetStatus status;
    ASSERT_TRUE(first.downloadBlock(blockOf(earlier, 5, 300), status));
    ASSERT_TRUE(first.download(blockOf(earlier, 5, 0)));
  }
  ASSERT_EQ(kbd->state(), State::dfuMANIFEST_SYNC);
  platform::clock()->sleep_for(2s);
  const auto downloads = kbd->requests(ioctl::dfu_download);

  ASSERT_TRUE(dev.open(USBDeviceOSHandle(dfuInterface(*kbd))));
  DFU::GetStatus status;
  EXPECT_FALSE(dev.writeImage(earlier.data(), kLeftImageSize, status));
  EXPECT_EQ(status.bStatus, 14);
  EXPECT_EQ(kbd->requests(ioctl::dfu_download), downloads);
  dev.close();
  platform::clock()->sleep_for(5s);
  EXPECT_EQ(kbd->mode(), KeyboardMode::application);
  ASSERT_TRUE(kbd->installed_image().has_value());
  EXPECT_EQ(kbd->installed_image()->digest, SimulatedKeyboard::digest_of(earlier));
  EXPECT_EQ(kbd->bcd_device(), 0x0213);
}

// A strict keyboard refuses any request before its poll time-out: the road
// waits what it asks, however long (within the overall limits).
TEST_F(RoadTest, TheRoadWaitsThePollTimesTheKeyboardAsksFor) {
  const struct {
    const char* what;
    bool tolerant;
    std::chrono::milliseconds block, manifest;
  } cases[] = {
      {"1.5 s busy, tolerant", true, 1500ms, 500ms},
      {"2.5 s manifestation, tolerant", true, 10ms, 2500ms},
      {"1.5 s busy, 2.5 s manifestation, re-enumerating", false, 1500ms, 2500ms},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    platform::device_bus().unplug_all();
    dev.close();
    auto c = config();
    c.manifestation_tolerant = k.tolerant;
    c.block_poll_time = k.block;
    c.manifest_poll_time = k.manifest;
    auto kbd = plugKeyboard(c, 4096 * 2 + 10);
    ASSERT_TRUE(enterDfuMode(*kbd));
    const auto image = dfu_test::patternImage(4096 * 2 + 10);
    DFU::GetStatus status;
    EXPECT_TRUE(dev.writeImage(image.data(), static_cast<std::uint32_t>(image.size()), status));
    EXPECT_EQ(status.bStatus, 0);
    ASSERT_TRUE(kbd->installed_image().has_value());
    EXPECT_EQ(kbd->installed_image()->digest, SimulatedKeyboard::digest_of(image));
    EXPECT_EQ(kbd->requests(ioctl::dfu_get_state), k.tolerant ? 0u : 1u);
  }
}

// More than 65,536 one-byte blocks: the block number wraps from 65535 to 0
// on the way to the keyboard, which checks every number.
TEST_F(RoadTest, BlockNumbersWrapPast65535OnTheWayToTheKeyboard) {
  auto c = config();
  c.transfer_size = 1;
  c.block_poll_time = 0ms;
  c.manifestation_tolerant = true;
  auto kbd = plugKeyboard(c, 65536 + 3);
  ASSERT_TRUE(enterDfuMode(*kbd));

  std::vector<std::uint8_t> image(65536 + 3);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
  DFU::GetStatus status;
  ASSERT_TRUE(dev.writeImage(image.data(), static_cast<std::uint32_t>(image.size()), status));
  EXPECT_EQ(status.bState, State::dfuIDLE);
  const auto blocks = kbd->blocks();
  ASSERT_EQ(blocks.size(), image.size() + 1);
  EXPECT_EQ(blocks[65535].number, 65535);
  EXPECT_EQ(blocks[65536].number, 0);
  EXPECT_EQ(blocks.back().number, 3);  // the zero-length block, after the full ones
  ASSERT_TRUE(kbd->installed_image().has_value());
  EXPECT_EQ(kbd->installed_image()->size, image.size());
  EXPECT_EQ(kbd->installed_image()->digest, SimulatedKeyboard::digest_of(image));
}

TEST_F(RoadTest, RemovalDuringTheDownloadFailsItWithUnknownError) {
  auto c = config();
  c.faults.remove_at_block = 3;
  auto kbd = plugKeyboard(c, 4096 * 10);
  ASSERT_TRUE(enterDfuMode(*kbd));

  const auto image = dfu_test::patternImage(4096 * 10);
  DFU::GetStatus status;
  EXPECT_FALSE(dev.writeImage(image.data(), static_cast<std::uint32_t>(image.size()), status));
  EXPECT_EQ(status.bStatus, 14);
  EXPECT_FALSE(kbd->present());
  EXPECT_FALSE(dev.abort());
  EXPECT_FALSE(dev.returnToRuntime());
}

TEST_F(RoadTest, ABlockThatKeepsTheKeyboardBusyFailsAfterTheBusyLimit) {
  auto c = config();
  c.faults.busy_forever_at_block = 2;
  auto kbd = plugKeyboard(c, 4096 * 4);
  ASSERT_TRUE(enterDfuMode(*kbd));

  const auto image = dfu_test::patternImage(4096 * 4);
  const auto t0 = scope.clock->now();
  DFU::GetStatus status;
  EXPECT_FALSE(dev.writeImage(image.data(), static_cast<std::uint32_t>(image.size()), status));
  EXPECT_EQ(status.bStatus, 14);
  EXPECT_EQ(status.bState, State::dfuDNBUSY);
  const auto elapsed = scope.elapsed_since(t0);
  EXPECT_GE(elapsed, std::chrono::duration_cast<platform::Clock::duration>(DFU::kMaxBusyTime));
  EXPECT_LT(elapsed, std::chrono::duration_cast<platform::Clock::duration>(DFU::kMaxBusyTime) + seconds(2));
  EXPECT_EQ(kbd->blocks().size(), 3u);
}

struct ManifestForeverCase {
  const char* name;
  bool tolerant;
  std::uint16_t detachTimeout;
  std::int64_t expectedSeconds;
};

class ManifestationForever : public RoadTest, public ::testing::WithParamInterface<ManifestForeverCase> {};

TEST_P(ManifestationForever, EndsInUnknownErrorAfterABoundedWait) {
  const ManifestForeverCase p = GetParam();
  auto c = config();
  c.manifestation_tolerant = p.tolerant;
  c.detach_timeout = p.detachTimeout;
  c.faults.manifest_forever = true;
  auto kbd = plugKeyboard(c, 4096);
  ASSERT_TRUE(enterDfuMode(*kbd));

  const auto image = dfu_test::patternImage(4096);
  DFU::GetStatus status;
  // Measured from the zero-length block on: the one data block takes its
  // 10 ms busy time first.
  const auto t0 = scope.clock->now() + 10ms;
  EXPECT_FALSE(dev.writeImage(image.data(), static_cast<std::uint32_t>(image.size()), status));
  EXPECT_EQ(status.bStatus, 14);
  EXPECT_EQ(scope.elapsed_since(t0), seconds(p.expectedSeconds));
}

INSTANTIATE_TEST_SUITE_P(Cases, ManifestationForever,
                         ::testing::Values(
                             // Rescans after waits at elapsed 0, 10, 20, 30; fails after the fifth.
                             ManifestForeverCase{"rescanDetach30", false, 30, 50},
                             // The whole detach time-out of 1000 "seconds", past ten minutes:
                             // rescans up to elapsed 1000, failure after the wait at 1010.
                             ManifestForeverCase{"rescanDetach1000", false, 1000, 1020},
                             ManifestForeverCase{"tolerant", true, 30, 600}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RoadTest, AStopRequestEndsTheRescanButNotTheTransfer) {
  auto c = config();
  c.detach_timeout = 1000;
  c.faults.manifest_forever = true;
  auto kbd = plugKeyboard(c, 4096 * 3);
  ASSERT_TRUE(enterDfuMode(*kbd));
  const auto image = dfu_test::patternImage(4096 * 3);
  const auto t0 = scope.clock->now() + 10ms * 3;
  // Asked before the download: every block still goes out.
  dev.setStopRequested(true);
  DFU::GetStatus status;
  EXPECT_FALSE(dev.writeImage(image.data(), static_cast<std::uint32_t>(image.size()), status));
  EXPECT_EQ(status.bStatus, 14);
  EXPECT_EQ(kbd->bytes_received(), image.size());
  // The first look after the first 10 s wait ends it.
  EXPECT_EQ(scope.elapsed_since(t0), seconds(10));
}

TEST_F(RoadTest, AKeyboardComingBackUnderAnotherSerialIsNotTakenOver) {
  auto c = config();
  c.faults.serial_after_update = u"STRANGER";
  auto kbd = plugKeyboard(c, 4096);
  ASSERT_TRUE(enterDfuMode(*kbd));
  const std::u16string dfuModePath = dev.path();

  const auto image = dfu_test::patternImage(4096);
  DFU::GetStatus status;
  EXPECT_FALSE(dev.writeImage(image.data(), static_cast<std::uint32_t>(image.size()), status));
  EXPECT_EQ(status.bStatus, 14);
  // Still the object of the DFU-mode interface (now gone), not the stranger.
  EXPECT_EQ(dev.path(), dfuModePath);
  EXPECT_EQ(dev.info().productId, 0x2112);
}

struct RequestFaultCase {
  const char* name;
  KeyboardRequestFault fault;
};

class KeyboardRequestFaults : public RoadTest, public ::testing::WithParamInterface<RequestFaultCase> {};

TEST_P(KeyboardRequestFaults, FailTheDownloadWithUnknownError) {
  auto c = config();
  c.faults.requests.push_back(GetParam().fault);
  auto kbd = plugKeyboard(c, 4096 * 4);
  ASSERT_TRUE(enterDfuMode(*kbd));

  const auto image = dfu_test::patternImage(4096 * 4);
  DFU::GetStatus status;
  EXPECT_FALSE(dev.writeImage(image.data(), static_cast<std::uint32_t>(image.size()), status));
  EXPECT_EQ(status.bStatus, 14);
}

KeyboardRequestFault requestFault(std::uint32_t code, KeyboardRequestFault::Kind kind, std::uint32_t afterBlocks,
                                  std::uint32_t bytes = 0) {
  KeyboardRequestFault f;
  f.code = code;
  f.kind = kind;
  f.after_blocks = afterBlocks;
  f.bytes = bytes;
  f.count = -1;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyboardRequestFaults,
    ::testing::Values(
        RequestFaultCase{"shortStatus",
                         requestFault(ioctl::dfu_get_status, KeyboardRequestFault::Kind::short_reply, 2, 5)},
        RequestFaultCase{"failedStatus", requestFault(ioctl::dfu_get_status, KeyboardRequestFault::Kind::fail, 2)},
        RequestFaultCase{"slowStatus", requestFault(ioctl::dfu_get_status, KeyboardRequestFault::Kind::slow_reply, 1)},
        RequestFaultCase{"silentStatus", requestFault(ioctl::dfu_get_status, KeyboardRequestFault::Kind::no_reply, 3)},
        RequestFaultCase{"failedDownload", requestFault(ioctl::dfu_download, KeyboardRequestFault::Kind::fail, 2)},
        RequestFaultCase{"slowDownload", requestFault(ioctl::dfu_download, KeyboardRequestFault::Kind::slow_reply, 1)},
        // After the zero-length block: GETSTATE short or failed leaves dfuERROR.
        RequestFaultCase{"shortState",
                         requestFault(ioctl::dfu_get_state, KeyboardRequestFault::Kind::short_reply, 0, 0)},
        RequestFaultCase{"failedState", requestFault(ioctl::dfu_get_state, KeyboardRequestFault::Kind::fail, 0)}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Driver information and the small requests ------------------------------

TEST_F(RoadTest, OpenFollowsTheDriversMode) {
  auto runtime = plugKeyboard(config(), kNotDownloaded);
  ASSERT_TRUE(dev.open(USBDeviceOSHandle(dfuInterface(*runtime))));
  EXPECT_EQ(dev.driverInfo().mode, DFU::Mode::Runtime);
  EXPECT_STREQ(DFU::modeName(dev.driverInfo().mode), "App / Runtime");
  DFU::DriverInfo copy;
  EXPECT_TRUE(dev.getDriverInfo(copy));
  EXPECT_EQ(copy, dev.driverInfo());

  // Closing keeps what was read.
  dev.close();
  EXPECT_EQ(dev.driverInfo().mode, DFU::Mode::Runtime);
  EXPECT_EQ(dev.driverInfo().transferSize, 4096);

  // An interface whose driver reports mode 0 is opened but not accepted.
  auto none = dfu_test::plugScripted(dfu_test::driverInfoBytes(0, 0, 0, 0), u"NONE", 0x2102, u"none");
  EXPECT_FALSE(dev.open(USBDeviceOSHandle(none.path)));
  EXPECT_TRUE(dev.isOpen());
  EXPECT_FALSE(dev.getDriverInfo(copy));
  EXPECT_STREQ(DFU::modeName(dev.driverInfo().mode), "No DFU interface available.");
}

TEST_F(RoadTest, AFailedDriverInfoRequestKeepsThePreviousValuesAndOpenFollowsThem) {
  auto first = dfu_test::plugScripted(dfu_test::driverInfoBytes(2, 4, 12, 2048), u"ONE", 0x2102, u"one");
  ASSERT_TRUE(dev.open(USBDeviceOSHandle(first.path)));
  dev.close();

  auto second = dfu_test::plugScripted(dfu_test::driverInfoBytes(0, 0, 0, 0), u"TWO", 0x2102, u"two");
  ASSERT_EQ(platform::device_bus().inject_fault(
                second.path, platform::IoFault::failing(platform::win_error::gen_failure, ioctl::dfu_driver_info)),
            0u);
  EXPECT_TRUE(dev.open(USBDeviceOSHandle(second.path)));
  EXPECT_EQ(dev.info().serialNumber, "TWO");
  EXPECT_EQ(dev.driverInfo(), (DFU::DriverInfo{2, 4, 12, 2048}));
}

TEST_F(RoadTest, ReturnToRuntimeSendsItsRequestOnlyWhenNeeded) {
  // Not open: the request is tried and fails.
  EXPECT_FALSE(dev.returnToRuntime());

  auto runtime = plugKeyboard(config(), kNotDownloaded);
  ASSERT_TRUE(dev.open(USBDeviceOSHandle(dfuInterface(*runtime))));
  EXPECT_TRUE(dev.returnToRuntime());
  EXPECT_EQ(runtime->requests(ioctl::dfu_return_to_runtime), 0u);
}

TEST(DfuModeName, NamesTheDriverModes) {
  EXPECT_STREQ(DFU::modeName(0), "No DFU interface available.");
  EXPECT_STREQ(DFU::modeName(1), "App / Runtime");
  EXPECT_STREQ(DFU::modeName(2), "DFU");
  EXPECT_STREQ(DFU::modeName(3), "?unknown?");
  EXPECT_STREQ(DFU::modeName(255), "?unknown?");
}

}  // namespace
