// The firmware download of DFUDevice::writeImage against a scripted DFU
// interface: how an image is cut into blocks and numbered, how a busy device
// is polled, what ends a download, and the manifestation wait.  Everything
// runs on virtual time.
#include <yq/ember2/DFUDevice.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/dfu_test_device.hpp"
#include "support/usb_test_support.hpp"

using namespace std::chrono_literals;
using namespace YQ::Ember2;
using dfu_test::DfuRecord;
using dfu_test::StatusReply;
namespace ioctl = platform::driver_ioctl;
namespace State = YQ::Ember2::DFU::State;

namespace {

// By DFU 1.1 a tolerant device can still be talked to after it has taken the image. The choice
// decides how writeImage finishes: it polls GETSTATUS for a tolerant device and asks GETSTATE for
// one without this bit.
constexpr std::uint8_t kTolerant = DFU::kAttrManifestationTolerant;

// Common ground of the download tests: a simulated bus with a virtual clock, the DFUDevice under
// test, and the scripted device it talks to. Tests call plugAndOpen first, then set a script or a
// fault, then run writeImage and read the recorded requests.
struct DownloadTest : ::testing::Test {
  // Declared first and so destroyed last: the bus and its clock outlive the device that is opened
  // on them.
  usb_test::BusScope scope;
  DFUDevice dev;
  dfu_test::ScriptedSetup setup;

  // Plugs a scripted DFU-mode interface and opens it.
  void plugAndOpen(std::uint8_t attributes, std::uint16_t transferSize, std::uint16_t detachTimeout = 30,
                   std::uint8_t mode = DFU::Mode::DFU) {
    setup = dfu_test::plugScripted(dfu_test::driverInfoBytes(mode, attributes, detachTimeout, transferSize));
    dev.open(USBDeviceOSHandle(setup.path));
    ASSERT_TRUE(dev.isOpen());
    // Opening has read the driver information, and block sizes depend on this value, so it is
    // confirmed before a test goes on.
    ASSERT_EQ(dev.driverInfo().transferSize, transferSize);
  }

  // The DNLOAD requests in the order sent, with the zero-length block among them.
  std::vector<DfuRecord> downloads() const { return setup.device->records(ioctl::dfu_download); }

  // Writes a pattern image of `size` bytes to a device that stays busy: the
  // write fails with errUNKNOWN (14) once the busy time limit of virtual
  // time has passed. Returns the status it failed with.
  DFU::GetStatus writeUntilTheBusyTimeLimit(std::uint32_t size) {
    const std::vector<std::uint8_t> image = dfu_test::patternImage(size);
    // Virtual time moves by the waits of the code under test, not by the speed of the machine,
    // which is why the elapsed time can be compared for equality below.
    const auto t0 = scope.clock->now();
    DFU::GetStatus status;
    EXPECT_FALSE(dev.writeImage(image.data(), size, status));
    EXPECT_EQ(status.bStatus, 14);
    EXPECT_EQ(scope.elapsed_since(t0), std::chrono::duration_cast<platform::Clock::duration>(DFU::kMaxBusyTime));
    return status;
  }
};

// --- Block layout ----------------------------------------------------------

struct LayoutCase {
  // fullBlocks and lastLength are the quotient and the remainder of the two sizes: 12388 bytes in
  // blocks of 4096 make 3 full blocks and a rest of 100.
  std::uint32_t imageSize;
  std::uint16_t transferSize;
  std::uint32_t fullBlocks;
  std::uint16_t lastLength;  // 0: no short block
};

class BlockLayout : public DownloadTest, public ::testing::WithParamInterface<LayoutCase> {};

// Sends one image and checks number and length of each DNLOAD, then that the bytes received are
// the image.
TEST_P(BlockLayout, FullBlocksAShortRestAndTheZeroLengthBlock) {
  const LayoutCase c = GetParam();
  plugAndOpen(kTolerant, c.transferSize);
  // Recording keeps number and length of a block; the data itself is kept after this call, for
  // received() at the end.
  setup.device->keepData(true);
  const std::vector<std::uint8_t> image = dfu_test::patternImage(c.imageSize);

  DFU::GetStatus status;
  ASSERT_TRUE(dev.writeImage(image.data(), c.imageSize, status));

  const auto blocks = downloads();
  // The final 1 is the zero-length block. For 12388 bytes: 3 full blocks, 1 short block and 1
  // empty one make 5.
  const std::size_t expectedCount = c.fullBlocks + (c.lastLength ? 1 : 0) + 1;
  ASSERT_EQ(blocks.size(), expectedCount);
  for (std::uint32_t i = 0; i < c.fullBlocks; ++i) {
    EXPECT_EQ(blocks[i].blockNumber, static_cast<std::uint16_t>(i)) << i;
    EXPECT_EQ(blocks[i].length, c.transferSize) << i;
  }
  if (c.lastLength) {
    EXPECT_EQ(blocks[c.fullBlocks].blockNumber, static_cast<std::uint16_t>(c.fullBlocks));
    EXPECT_EQ(blocks[c.fullBlocks].length, c.lastLength);
  }
  // The zero-length block has the short block's number, or the next one
  // after the last full block.
  EXPECT_EQ(blocks.back().length, 0);
  // One formula serves both layouts. With a rest of 100 the short block is number 3 and the empty
  // block repeats 3; without a rest the last full block is number 2 and the empty block takes 3.
  EXPECT_EQ(blocks.back().blockNumber, static_cast<std::uint16_t>(c.fullBlocks));
  EXPECT_EQ(setup.device->received(), image);
}

// 8191 is the largest size that is accepted; Refusals shows 8192 being turned down.
INSTANTIATE_TEST_SUITE_P(Images, BlockLayout,
                         ::testing::Values(LayoutCase{4096 * 3, 4096, 3, 0},          // a multiple
                                           LayoutCase{4096 * 3 + 100, 4096, 3, 100},  // not a multiple
                                           LayoutCase{100, 4096, 0, 100},             // smaller than one block
                                           LayoutCase{4096, 4096, 1, 0},              // exactly one block
                                           LayoutCase{8191 * 2 + 1, 8191, 2, 1},      // the largest transfer size
                                           LayoutCase{7, 1, 7, 0}));                  // one byte per block

TEST_F(DownloadTest, BlockNumbersWrapPast65535) {
  plugAndOpen(kTolerant, 1);
  // Three bytes more than the block number can count, sent one byte at a time: 65539 data blocks.
  const std::uint32_t size = 65536 + 3;
  const std::vector<std::uint8_t> image = dfu_test::patternImage(size);

  DFU::GetStatus status;
  ASSERT_TRUE(dev.writeImage(image.data(), size, status));

  const auto blocks = downloads();
  // One entry for each byte and one for the zero-length block, 65540 in all. The entries at 65535,
  // 65536 and 65539 are therefore present for the checks below.
  ASSERT_EQ(blocks.size(), size + 1);
  EXPECT_EQ(blocks[65535].blockNumber, 65535);
  EXPECT_EQ(blocks[65536].blockNumber, 0);
  EXPECT_EQ(blocks[65538].blockNumber, 2);
  // The zero-length block follows the same wrapped count: 65539 - 65536 = 3.
  EXPECT_EQ(blocks[65539].length, 0);
  EXPECT_EQ(blocks[65539].blockNumber, 3);
}

// --- What is refused before anything is sent --------------------------------

struct RefusalCase {
  const char* name;
  std::uint8_t mode;
  std::uint16_t transferSize;
  bool withImage;
  // 14 for a transfer size that cannot be used, 1 for a missing image, 3 for a device in runtime
  // mode.
  std::uint8_t expectedStatus;
  bool warns;
};

class Refusals : public DownloadTest, public ::testing::WithParamInterface<RefusalCase> {};

// The device is open and working in each case; writeImage alone has to refuse, before a DNLOAD
// goes out.
TEST_P(Refusals, NothingIsSentAndTheStatusSaysWhy) {
  const RefusalCase c = GetParam();
  plugAndOpen(kTolerant, c.transferSize, 30, c.mode);
  // Set up after the device has been opened, so messages from opening are not part of the text
  // compared below.
  usb_test::LogCapture log(2, {});
  const std::vector<std::uint8_t> image = dfu_test::patternImage(1000);

  DFU::GetStatus status;
  // A value that no refusal produces. Finding 0 afterwards proves that writeImage overwrites what
  // the caller passed in.
  status.bState = 99;
  EXPECT_FALSE(dev.writeImage(c.withImage ? image.data() : nullptr, c.withImage ? 1000 : 0, status));
  EXPECT_EQ(status.bStatus, c.expectedStatus);
  EXPECT_EQ(status.bState, 0);
  EXPECT_EQ(setup.device->count(ioctl::dfu_download), 0u);
  // Only the transfer size is worth a log line; the message quotes the size the device reported.
  // The other refusals are told by the status alone.
  if (c.warns)
    EXPECT_EQ(log.text(), "DFUDevice: Unsupported wTransferSize (" + std::to_string(c.transferSize) + ")\n");
  else
    EXPECT_EQ(log.text(), "");
}

// Each case breaks one condition and meets the others, so the status can be traced to that
// condition.
INSTANTIATE_TEST_SUITE_P(Cases, Refusals,
                         ::testing::Values(RefusalCase{"transfer0", DFU::Mode::DFU, 0, true, 14, true},
                                           RefusalCase{"transfer8192", DFU::Mode::DFU, 8192, true, 14, true},
                                           RefusalCase{"transfer65535", DFU::Mode::DFU, 65535, true, 14, true},
                                           RefusalCase{"noImage", DFU::Mode::DFU, 4096, false, 1, false},
                                           RefusalCase{"runtimeMode", DFU::Mode::Runtime, 4096, true, 3, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, TheWarningIsSilentAboveWarningLevel) {
  plugAndOpen(kTolerant, 8192);
  // Raising the level from 2 to 3 removes the message, but the refusal and its status 14 stay the
  // same.
  usb_test::LogCapture log(3, {});
  const std::vector<std::uint8_t> image(10);
  DFU::GetStatus status;
  EXPECT_FALSE(dev.writeImage(image.data(), 10, status));
  EXPECT_EQ(status.bStatus, 14);
  EXPECT_EQ(log.text(), "");
}

// --- Polling a busy device --------------------------------------------------

struct PollCase {
  std::uint32_t pollMs;
  int busyAnswers;
  // Equal to pollMs in each of the cases: the wait is neither rounded to seconds nor shortened, as
  // 999, 1000 and 1500 show around the one-second mark.
  std::chrono::milliseconds expectedGap;
};

class BusyPolling : public DownloadTest, public ::testing::WithParamInterface<PollCase> {};

// Makes the device busy after its one data block and measures the time between successive status
// requests in the record.
TEST_P(BusyPolling, StatusIsAskedAgainAfterThePollTimeTheDeviceAsksFor) {
  const PollCase c = GetParam();
  plugAndOpen(kTolerant, 4096);
  // polls counts from 0 the status requests since the block given as last. The script does not
  // answer the state query that precedes block 0.
  setup.device->setStatusScript([c](int polls, const DfuRecord& last) {
    // With busyAnswers 3, polls 0, 1 and 2 answer busy and poll 3 answers dfuDNLOAD_IDLE, which
    // makes four requests for the block.
    if (last.length != 0 && polls < c.busyAnswers) return StatusReply{0, c.pollMs, State::dfuDNBUSY};
    // The zero-length block has to be answered with dfuIDLE, or the download would not come to its
    // end.
    return StatusReply{0, 0, last.length == 0 ? State::dfuIDLE : State::dfuDNLOAD_IDLE};
  });
  const std::vector<std::uint8_t> image = dfu_test::patternImage(4096);

  DFU::GetStatus status;
  ASSERT_TRUE(dev.writeImage(image.data(), 4096, status));

  const auto all = setup.device->records();
  // DNLOAD, then busyAnswers + 1 GETSTATUS for the data block.
  ASSERT_GE(all.size(), static_cast<std::size_t>(c.busyAnswers + 2));
  // Skips what was sent before block 0, such as the state query, so that the indexes below count
  // from the first DNLOAD.
  std::size_t first = 0;
  while (all[first].code != ioctl::dfu_download) ++first;
  ASSERT_EQ(all[first + 1].code, ioctl::dfu_get_status);
  // The first status request follows the block at once.
  EXPECT_EQ(all[first + 1].at, all[first].at);
  // Compares request i + 1 with the one before it. The wait belongs to the busy answer in between,
  // so there are as many gaps as busy answers.
  for (int i = 1; i <= c.busyAnswers; ++i) {
    ASSERT_EQ(all[first + 1 + i].code, ioctl::dfu_get_status);
    EXPECT_EQ(all[first + 1 + i].at - all[first + i].at, c.expectedGap) << i;
  }
  // With 3 busy answers the status requests stand at first + 1 to first + 4, so the next DNLOAD
  // must be at first + 5.
  EXPECT_EQ(all[first + 2 + c.busyAnswers].code, ioctl::dfu_download);  // the zero-length block
}

INSTANTIATE_TEST_SUITE_P(PollTimes, BusyPolling,
                         ::testing::Values(PollCase{0, 3, 0ms}, PollCase{10, 3, 10ms}, PollCase{999, 2, 999ms},
                                           PollCase{1000, 2, 1000ms}, PollCase{1500, 3, 1500ms},
                                           PollCase{5000, 3, 5000ms}, PollCase{100000, 1, 100000ms}));

TEST_F(DownloadTest, ADeviceThatStaysBusyFailsAfterTheBusyTimeLimit) {
  plugAndOpen(kTolerant, 4096);
  // Requests at 0, 5, 10 and so on up to 120 seconds make 25, one more than the 24 waits between
  // them.
  setup.device->setStatusScript([](int, const DfuRecord&) { return StatusReply{0, 5000, State::dfuDNBUSY}; });
  // The image is two blocks long so that giving up on the first one shows in the number of
  // downloads.
  EXPECT_EQ(writeUntilTheBusyTimeLimit(8192).bState, State::dfuDNBUSY);
  // Polled every 5 s, as asked, for two minutes; the second block never
  // went out.  The first status request is the state query before block 0.
  EXPECT_EQ(setup.device->count(ioctl::dfu_get_status), 1u + 25u);
  EXPECT_EQ(setup.device->count(ioctl::dfu_download), 1u);
}

TEST_F(DownloadTest, APollTimeBeyondTheBusyTimeLimitWaitsOnlyToTheLimit) {
  plugAndOpen(kTolerant, 4096);
  // The largest value the three-byte poll time-out of DFU 1.1 can hold, more than four and a half
  // hours. The wait has to be cut short at the busy limit.
  setup.device->setStatusScript([](int, const DfuRecord&) { return StatusReply{0, 0xFFFFFF, State::dfuDNBUSY}; });
  writeUntilTheBusyTimeLimit(4096);
  // After the query before block 0, one request follows the block at once and one more is made
  // when the limit is reached, so the device gets a last chance to be ready.
  EXPECT_EQ(setup.device->count(ioctl::dfu_get_status), 1u + 2u);
}

// With a poll time of 0 the virtual clock stands still, so the time limit could not end the loop.
// The number of busy answers has to.
TEST_F(DownloadTest, ADeviceThatStaysBusyWithoutPollTimeFailsAfterThePollLimit) {
  plugAndOpen(kTolerant, 4096);
  setup.device->setStatusScript([](int, const DfuRecord&) { return StatusReply{0, 0, State::dfuDNBUSY}; });
  const std::vector<std::uint8_t> image = dfu_test::patternImage(100);

  DFU::GetStatus status;
  EXPECT_FALSE(dev.writeImage(image.data(), 100, status));
  EXPECT_EQ(status.bStatus, 14);
  // One query before block 0, then kMaxBusyPolls requests that are followed by another, and the
  // one that ends it.
  EXPECT_EQ(setup.device->count(ioctl::dfu_get_status), 1u + DFU::kMaxBusyPolls + 1);
}

// --- What ends a download ----------------------------------------------------

struct BlockAnswerCase {
  const char* name;
  // Given for block 2 alone; the blocks before it are taken normally, so the download is under way
  // when the answer comes.
  StatusReply answer;  // the answer to block 2
  std::uint8_t expectedStatus;
  std::uint8_t expectedState;
};

class BlockAnswers : public DownloadTest, public ::testing::WithParamInterface<BlockAnswerCase> {};

// The answer to the third of five blocks is wrong. It must reach the caller as it is, and nothing
// more may be sent.
TEST_P(BlockAnswers, AnAnswerOtherThanIdleEndsTheDownloadAtThatBlock) {
  const BlockAnswerCase c = GetParam();
  plugAndOpen(kTolerant, 1024);
  setup.device->setStatusScript([c](int, const DfuRecord& last) {
    // The length is tested as well as the number because the zero-length block has a number of its
    // own and must not be mistaken for a data block.
    if (last.length != 0 && last.blockNumber == 2) return c.answer;
    return StatusReply{0, 0, State::dfuDNLOAD_IDLE};
  });
  const std::vector<std::uint8_t> image = dfu_test::patternImage(1024 * 5);

  DFU::GetStatus status;
  EXPECT_FALSE(dev.writeImage(image.data(), 1024 * 5, status));
  EXPECT_EQ(status.bStatus, c.expectedStatus);
  EXPECT_EQ(status.bState, c.expectedState);
  // Blocks 0, 1 and 2. Neither the remaining two nor a zero-length block may follow, as the latter
  // would tell the device that the image is complete.
  EXPECT_EQ(setup.device->count(ioctl::dfu_download), 3u);
}

// In the last three cases the device reports OK but is in a state that does not belong after a
// block. writeImage then returns false with bStatus 0, so callers must go by the return value and
// not by the status alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockAnswers,
    ::testing::Values(BlockAnswerCase{"errWRITE", {3, 0, State::dfuERROR}, 3, State::dfuERROR},
                      BlockAnswerCase{"errADDRESS", {8, 0, State::dfuERROR}, 8, State::dfuERROR},
                      BlockAnswerCase{"dnloadSync", {0, 0, State::dfuDNLOAD_SYNC}, 0, State::dfuDNLOAD_SYNC},
                      BlockAnswerCase{"uploadIdle", {0, 0, State::dfuUPLOAD_IDLE}, 0, State::dfuUPLOAD_IDLE},
                      BlockAnswerCase{"appIdle", {0, 0, State::appIDLE}, 0, State::appIDLE}),
    [](const auto& info) { return std::string(info.param.name); });

// Calls downloadBlock directly, without the state query and the closing steps that writeImage puts
// around it.
TEST_F(DownloadTest, ManifestationStatesAfterABlockCountAsTaken) {
  // A fresh device for each state. The digit of the state goes into the instance name, so the four
  // devices have different paths on the one bus.
  for (std::uint8_t state :
       {State::dfuIDLE, State::dfuMANIFEST_SYNC, State::dfuMANIFEST, State::dfuMANIFEST_WAIT_RESET}) {
    DFUDevice device;
    auto s = dfu_test::plugScripted(dfu_test::driverInfoBytes(2, kTolerant, 30, 64), u"S", 0x2102,
                                    u"m" + std::u16string(1, static_cast<char16_t>('0' + state)));
    ASSERT_TRUE(device.open(USBDeviceOSHandle(s.path)));
    s.device->setStatusScript([state](int, const DfuRecord&) { return StatusReply{0, 0, state}; });
    DFU::TransferBlock block{};
    block.length = 64;
    DFU::GetStatus status;
    // True although the state is not dfuDNLOAD_IDLE, and the state is passed on so that the caller
    // can see that the device has moved ahead.
    EXPECT_TRUE(device.downloadBlock(block, status)) << int(state);
    EXPECT_EQ(status.bState, state);
  }
}

TEST_F(DownloadTest, AFailedBlockRequestIsReportedAsUnknownErrorNotAsTheLastGoodStatus) {
  plugAndOpen(kTolerant, 1024);
  // Four blocks; the failing request is counted from 0, so blocks 0 and 1 are taken and block 2
  // fails. The failed request is recorded too, which gives three downloads.
  const std::vector<std::uint8_t> image = dfu_test::patternImage(1024 * 4);

  // The third DNLOAD fails: the status must not still say "OK, idle".
  setup.device->failDownloadAt(2);
  DFU::GetStatus status;
  EXPECT_FALSE(dev.writeImage(image.data(), 1024 * 4, status));
  EXPECT_EQ(status.bStatus, 14);
  EXPECT_EQ(setup.device->count(ioctl::dfu_download), 3u);
}

// Short and failed status replies: a reply that is not whole is a failure.
struct ShortReplyCase {
  const char* name;
  // Also selects the branch of the test: a status reply, a state reply or a driver information
  // reply is cut.
  std::uint32_t code;
  std::uint32_t bytes;  // the reply is cut to this many bytes
};

class ShortReplies : public DownloadTest, public ::testing::WithParamInterface<ShortReplyCase> {};

// A short reply has to leave the caller's variables as they were, and the download that depends on
// it must fail with errUNKNOWN instead of going on with half-read values.
TEST_P(ShortReplies, AreFailuresAndNeverLeaveStaleSuccess) {
  const ShortReplyCase c = GetParam();
  // Without the tolerant attribute writeImage asks GETSTATE after the image, which the second
  // branch needs.
  plugAndOpen(0, 1024);
  // Injected after opening, since opening itself reads the driver information. The fault has to
  // last through several requests, because the status and state branches send more than one of the
  // kind.
  ASSERT_EQ(platform::device_bus().inject_fault(setup.path, platform::IoFault::short_reply_of(c.bytes, c.code, -1)),
            0u);

  if (c.code == ioctl::dfu_get_status) {
    // Filled with recognizable values first, so that a partial copy from the cut reply would be
    // seen.
    DFU::GetStatus status;
    status.bStatus = 0;
    status.bState = 77;
    EXPECT_FALSE(dev.getStatus(status));
    EXPECT_EQ(status.bState, 77);  // untouched

    // In a download the block fails with errUNKNOWN.
    DFU::TransferBlock block{};
    // The DNLOAD itself goes out and is counted; it is the status reply after it that is cut.
    block.length = 1024;
    EXPECT_FALSE(dev.downloadBlock(block, status));
    EXPECT_EQ(status.bStatus, 14);
    EXPECT_EQ(setup.device->count(ioctl::dfu_download), 1u);

    // Before the first block writeImage asks the state with one: no block
    // goes out.
    const std::vector<std::uint8_t> image = dfu_test::patternImage(3000);
    EXPECT_FALSE(dev.writeImage(image.data(), 3000, status));
    EXPECT_EQ(status.bStatus, 14);
    EXPECT_EQ(setup.device->count(ioctl::dfu_download), 1u);
  } else if (c.code == ioctl::dfu_get_state) {
    std::uint8_t state = 42;
    EXPECT_FALSE(dev.getState(state));
    EXPECT_EQ(state, 42);

    // After the zero-length block the state stays dfuERROR: the download fails.
    const std::vector<std::uint8_t> image = dfu_test::patternImage(3000);
    // The data blocks are unaffected, as their replies are status replies. The fault is met at the
    // very end of the download.
    DFU::GetStatus status;
    EXPECT_FALSE(dev.writeImage(image.data(), 3000, status));
    EXPECT_EQ(status.bStatus, 14);
    // 3000 bytes in blocks of 1024 make two full blocks, one of 952 bytes and the zero-length
    // block.
    EXPECT_EQ(setup.device->count(ioctl::dfu_download), 4u);
  } else {
    // The device is given different values before the second read. If a cut reply were accepted
    // even in part, the stored information would differ from this copy.
    const DFU::DriverInfo before = dev.driverInfo();
    setup.device->setDriverInfo(dfu_test::driverInfoBytes(1, 0xFF, 0xFFFF, 0xFFFF));
    EXPECT_FALSE(dev.readDriverInfo());
    EXPECT_EQ(dev.driverInfo(), before);
  }
}

// A DFU status reply is 6 bytes long and a state reply 1 byte, so 5 and 0 are the nearest lengths
// that are too short. The driver information needs 6 bytes, as the next test shows.
INSTANTIATE_TEST_SUITE_P(Cases, ShortReplies,
                         ::testing::Values(ShortReplyCase{"status0", ioctl::dfu_get_status, 0},
                                           ShortReplyCase{"status1", ioctl::dfu_get_status, 1},
                                           ShortReplyCase{"status5", ioctl::dfu_get_status, 5},
                                           ShortReplyCase{"state0", ioctl::dfu_get_state, 0},
                                           ShortReplyCase{"driverInfo0", ioctl::dfu_driver_info, 0},
                                           ShortReplyCase{"driverInfo3", ioctl::dfu_driver_info, 3},
                                           ShortReplyCase{"driverInfo5", ioctl::dfu_driver_info, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart to the five-byte case above: six bytes are enough, so the boundary lies exactly
// between the two.
TEST_F(DownloadTest, ASixByteDriverInfoReplyCarriesEverythingUsed) {
  plugAndOpen(0, 1024);
  ASSERT_EQ(
      platform::device_bus().inject_fault(setup.path, platform::IoFault::short_reply_of(6, ioctl::dfu_driver_info)),
      0u);
  // The values differ from those read at opening, so the comparison below proves that the second
  // read has replaced them.
  setup.device->setDriverInfo(dfu_test::driverInfoBytes(2, kTolerant, 12, 2048));
  EXPECT_TRUE(dev.readDriverInfo());
  EXPECT_EQ(dev.driverInfo(), (DFU::DriverInfo{2, kTolerant, 12, 2048}));
}

// --- The zero-length block and the manifestation ----------------------------

TEST_F(DownloadTest, ANonTolerantDeviceGetsTheZeroLengthBlockWithoutStatusRequest) {
  plugAndOpen(0, 1024, 30);
  // A device waiting for its reset has taken the image, so writeImage ends with success at this
  // state and does not wait for the device to return.
  setup.device->setStateScript([] { return State::dfuMANIFEST_WAIT_RESET; });
  const std::vector<std::uint8_t> image = dfu_test::patternImage(2048);

  DFU::GetStatus status;
  ASSERT_TRUE(dev.writeImage(image.data(), 2048, status));
  EXPECT_EQ(status.bStatus, 0);
  EXPECT_EQ(status.bState, State::dfuMANIFEST_WAIT_RESET);

  const auto all = setup.device->records();
  ASSERT_GE(all.size(), 2u);
  // The last two requests must be the empty DNLOAD and GETSTATE directly after it. A status
  // request in between would stand at one of these places.
  const DfuRecord& last = all[all.size() - 1];
  const DfuRecord& zero = all[all.size() - 2];
  EXPECT_EQ(zero.code, ioctl::dfu_download);
  EXPECT_EQ(zero.length, 0);
  EXPECT_EQ(last.code, ioctl::dfu_get_state);
}

TEST_F(DownloadTest, ATolerantDeviceIsPolledAfterTheZeroLengthBlock) {
  plugAndOpen(kTolerant, 1024);
  const std::vector<std::uint8_t> image = dfu_test::patternImage(2048);
  DFU::GetStatus status;
  ASSERT_TRUE(dev.writeImage(image.data(), 2048, status));

  const auto all = setup.device->records();
  // ... DNLOAD(0), GETSTATUS (dfuIDLE), GETSTATUS: the state comes from the
  // status of the zero-length block, not from a GETSTATE (a busy device
  // would refuse that before its poll time-out).
  ASSERT_GE(all.size(), 3u);
  // Counted from the end, because the number of requests before the zero-length block depends on
  // the image.
  EXPECT_EQ(all[all.size() - 3].code, ioctl::dfu_download);
  EXPECT_EQ(all[all.size() - 3].length, 0);
  EXPECT_EQ(all[all.size() - 2].code, ioctl::dfu_get_status);
  EXPECT_EQ(all[all.size() - 1].code, ioctl::dfu_get_status);
  EXPECT_EQ(setup.device->count(ioctl::dfu_get_state), 0u);
}

TEST_F(DownloadTest, AFailedZeroLengthBlockOfANonTolerantDeviceIsUnknownError) {
  plugAndOpen(0, 1024);
  // The image fills blocks 0 and 1, so request 2 is the zero-length block.
  setup.device->failDownloadAt(2);
  const std::vector<std::uint8_t> image = dfu_test::patternImage(2048);
  DFU::GetStatus status;
  EXPECT_FALSE(dev.writeImage(image.data(), 2048, status));
  EXPECT_EQ(status.bStatus, 14);
  // Once the zero-length block has failed there is nothing to ask about, and the OK status of the
  // last data block must not be returned.
  EXPECT_EQ(setup.device->count(ioctl::dfu_get_state), 0u);
}

// What writeImage does by the state that GETSTATE reports after the
// zero-length block (a non-tolerant device).
struct ManifestCase {
  const char* name;
  std::uint8_t state;
  // Left empty where the state decides by itself and no status request is expected.
  StatusReply statusAnswer;  // what a GETSTATUS then answers
  bool result;
  std::uint8_t expectedStatus;
  std::uint8_t expectedState;
  // 1 where the state has to be explained by the device's status, 0 where writeImage can decide
  // from the state alone.
  std::size_t statusRequests;  // after the zero-length block
};

class ManifestStates : public DownloadTest, public ::testing::WithParamInterface<ManifestCase> {};

// A single data block goes through; then the state script answers GETSTATE and the status script
// whatever is asked after it.
TEST_P(ManifestStates, DecideTheOutcome) {
  const ManifestCase c = GetParam();
  plugAndOpen(0, 1024);
  setup.device->setStateScript([s = c.state] { return s; });
  // The zero-length block is told by its length, so the data block before it still gets a normal
  // answer.
  setup.device->setStatusScript([c](int, const DfuRecord& last) {
    if (last.length == 0) return c.statusAnswer;
    return StatusReply{0, 0, State::dfuDNLOAD_IDLE};
  });
  const std::vector<std::uint8_t> image = dfu_test::patternImage(1024);

  DFU::GetStatus status;
  EXPECT_EQ(dev.writeImage(image.data(), 1024, status), c.result);
  EXPECT_EQ(status.bStatus, c.expectedStatus);
  // On success this is the state the device ended in. Some failures leave the state of an earlier
  // status reply here, as the cases show.
  EXPECT_EQ(status.bState, c.expectedState);
  // The state query before block 0, the one after block 0, then the
  // manifestation's.
  EXPECT_EQ(setup.device->count(ioctl::dfu_get_status), 2u + c.statusRequests);
}

// appIDLE and dfuMANIFEST_WAIT_RESET succeed at once. dfuIDLE and dfuMANIFEST_SYNC lead to one
// GETSTATUS, whose error is handed on unchanged. The last four fail with 14; in three of them
// bState still shows dfuDNLOAD_IDLE from the data block, so it does not tell which state GETSTATE
// reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManifestStates,
    ::testing::Values(
        ManifestCase{"appIdle", State::appIDLE, {}, true, 0, State::appIDLE, 0},
        ManifestCase{"waitReset", State::dfuMANIFEST_WAIT_RESET, {}, true, 0, State::dfuMANIFEST_WAIT_RESET, 0},
        ManifestCase{"dfuIdle", State::dfuIDLE, {0, 0, State::dfuIDLE}, true, 0, State::dfuIDLE, 1},
        ManifestCase{"dfuIdleError", State::dfuIDLE, {10, 0, State::dfuERROR}, false, 10, State::dfuERROR, 1},
        ManifestCase{"syncError", State::dfuMANIFEST_SYNC, {7, 0, State::dfuERROR}, false, 7, State::dfuERROR, 1},
        ManifestCase{"dnloadIdle", State::dfuDNLOAD_IDLE, {}, false, 14, State::dfuDNLOAD_IDLE, 0},
        ManifestCase{"uploadIdle", State::dfuUPLOAD_IDLE, {}, false, 14, State::dfuDNLOAD_IDLE, 0},
        ManifestCase{"error", State::dfuERROR, {}, false, 14, State::dfuDNLOAD_IDLE, 0},
        ManifestCase{"appDetach", State::appDETACH, {}, false, 14, State::dfuDNLOAD_IDLE, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Where the device is before block 0 -------------------------------------
//
// A program that ends during a download without its closing steps (killed,
// crashed, the power of the computer cut) leaves the device where it was.
// Before block 0 writeImage asks its state and brings it to dfuIDLE.

struct LeftStateCase {
  const char* name;
  std::uint8_t state;                 // what the device was left in
  std::uint8_t errorStatus;           // its status there in dfuERROR
  // Compared in order and in full, so an additional request before block 0 fails the case as much
  // as a missing one.
  std::vector<std::uint32_t> before;  // the requests up to the first DNLOAD, or all of them
  bool result;
  std::uint8_t expectedState;  // of the failure's status
};

class LeftStates : public DownloadTest, public ::testing::WithParamInterface<LeftStateCase> {};

// Puts the device into the left-over state, then checks which requests bring it to dfuIDLE, or
// that the download fails without a block.
TEST_P(LeftStates, AreLeftForDfuIdleBeforeBlockZeroOrFailTheDownload) {
  const LeftStateCase c = GetParam();
  plugAndOpen(kTolerant, 1024);
  setup.device->setStateBeforeDownload(c.state, c.errorStatus);
  // Drops the requests made while opening, so the record starts with the first request of
  // writeImage.
  setup.device->clearRecords();
  const std::vector<std::uint8_t> image = dfu_test::patternImage(2500);

  DFU::GetStatus status;
  ASSERT_EQ(dev.writeImage(image.data(), 2500, status), c.result);

  std::vector<std::uint32_t> codes;
  // Collects the codes up to and including the first DNLOAD. In the refused cases there is none,
  // and the list holds everything that was sent.
  for (const DfuRecord& r : setup.device->records()) {
    codes.push_back(r.code);
    if (r.code == ioctl::dfu_download) {
      // The new download starts from the beginning; it does not continue the numbering of the
      // interrupted one.
      EXPECT_EQ(r.blockNumber, 0);
      EXPECT_EQ(r.length, 1024);
      break;
    }
  }
  EXPECT_EQ(codes, c.before);
  if (c.result) {
    EXPECT_EQ(status.bStatus, 0);
    // 2500 bytes in blocks of 1024: two full blocks, one of 452 bytes and the empty one.
    EXPECT_EQ(setup.device->count(ioctl::dfu_download), 4u);  // the whole image, then the zero-length block
  } else {
    EXPECT_EQ(status.bStatus, DFU::Status::errUNKNOWN);
    EXPECT_EQ(status.bState, c.expectedState);
  }
}

// Short names that keep the request lists below readable.
constexpr std::uint32_t kQuery = ioctl::dfu_get_status;
constexpr std::uint32_t kBlock = ioctl::dfu_download;

// A download or upload left open is ended by ABORT, an error by CLRSTATUS. In both cases a second
// query has to confirm dfuIDLE before the block goes out. The value 11 lies just past dfuERROR,
// the last state DFU 1.1 defines.
INSTANTIATE_TEST_SUITE_P(
    Cases, LeftStates,
    ::testing::Values(
        LeftStateCase{"dfuIdle", State::dfuIDLE, 0, {kQuery, kBlock}, true, 0},
        LeftStateCase{"dnloadIdle", State::dfuDNLOAD_IDLE, 0, {kQuery, ioctl::dfu_abort, kQuery, kBlock}, true, 0},
        LeftStateCase{"uploadIdle", State::dfuUPLOAD_IDLE, 0, {kQuery, ioctl::dfu_abort, kQuery, kBlock}, true, 0},
        LeftStateCase{"error",
                      State::dfuERROR,
                      platform::dfu::status::err_address,
                      {kQuery, ioctl::dfu_clear_status, kQuery, kBlock},
                      true,
                      0},
        // Only a reset leaves it; the runtime states and unknown values take no download.
        LeftStateCase{"waitReset", State::dfuMANIFEST_WAIT_RESET, 0, {kQuery}, false, State::dfuMANIFEST_WAIT_RESET},
        LeftStateCase{"appIdle", State::appIDLE, 0, {kQuery}, false, State::appIDLE},
        LeftStateCase{"appDetach", State::appDETACH, 0, {kQuery}, false, State::appDETACH},
        LeftStateCase{"unknown", 11, 0, {kQuery}, false, 11}),
    [](const auto& info) { return std::string(info.param.name); });

// A device on its way to an idle state (a block or an image of the earlier
// program still in hand) is asked again after the poll time-out it gives.
struct OnItsWayCase {
  const char* name;
  std::uint8_t state;
  // How long the device asks to be left alone; the test expects exactly this time between the
  // first two queries.
  std::uint32_t pollMs;
  std::uint8_t then;  // the next answer; dfuDNLOAD-IDLE is then aborted
};

class OnItsWay : public DownloadTest, public ::testing::WithParamInterface<OnItsWayCase> {};

// The first answer is a passing state, the second the one given in then. Traced for dnBusy: query
// at 0 ms, query at 250 ms, ABORT, query, block 0.
TEST_P(OnItsWay, IsAskedAgainAfterItsPollTimeOut) {
  const OnItsWayCase c = GetParam();
  plugAndOpen(kTolerant, 1024);
  // query counts the state queries before block 0 from 0. Answers after a block come from
  // elsewhere and stay normal.
  setup.device->setIdleScript([c](int query) {
    if (query == 0) return StatusReply{0, c.pollMs, c.state};
    if (query == 1) return StatusReply{0, 0, c.then};
    return StatusReply{0, 0, State::dfuIDLE};
  });
  setup.device->clearRecords();
  const std::vector<std::uint8_t> image = dfu_test::patternImage(1024);

  DFU::GetStatus status;
  ASSERT_TRUE(dev.writeImage(image.data(), 1024, status));

  const auto all = setup.device->records();
  ASSERT_GE(all.size(), 3u);
  EXPECT_EQ(all[0].code, kQuery);
  EXPECT_EQ(all[1].code, kQuery);
  EXPECT_EQ(all[1].at - all[0].at, std::chrono::milliseconds(c.pollMs));
  // The position moves on by two if an ABORT and its confirming query are expected, so the check
  // for block 0 fits both courses.
  std::size_t next = 2;
  if (c.then == State::dfuDNLOAD_IDLE) {
    EXPECT_EQ(all[next++].code, ioctl::dfu_abort);
    EXPECT_EQ(all[next++].code, kQuery);
  }
  // Block 0 must follow directly, with no further query once dfuIDLE has been reported.
  EXPECT_EQ(all[next].code, kBlock);
  EXPECT_EQ(all[next].blockNumber, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, OnItsWay,
                         ::testing::Values(OnItsWayCase{"dnloadSync", State::dfuDNLOAD_SYNC, 0, State::dfuDNLOAD_IDLE},
                                           OnItsWayCase{"dnBusy", State::dfuDNBUSY, 250, State::dfuDNLOAD_IDLE},
                                           OnItsWayCase{"manifestSync", State::dfuMANIFEST_SYNC, 0, State::dfuIDLE},
                                           OnItsWayCase{"manifest", State::dfuMANIFEST, 5000, State::dfuIDLE}),
                         [](const auto& info) { return std::string(info.param.name); });

// A device that is not where DFU 1.1 says it is after CLRSTATUS or ABORT is
// not asked again: each goes out at most once, and no block follows.
struct StuckCase {
  const char* name;
  // One entry is enough for a device that does not move: it is then given to each query.
  std::vector<StatusReply> answers;  // to the state queries in turn; the last one repeats
  bool result;
  std::uint8_t expectedStatus;
  // Expected number of CLRSTATUS and ABORT requests; neither exceeds 1 in the cases, which is what
  // keeps a stuck device from being asked for ever.
  std::size_t clears, aborts;
};

class StuckDevices : public DownloadTest, public ::testing::WithParamInterface<StuckCase> {};

TEST_P(StuckDevices, GetEachRequestOnceAndNoBlock) {
  const StuckCase c = GetParam();
  plugAndOpen(kTolerant, 1024);
  setup.device->setIdleScript([c](int query) {
    // Queries beyond the end of the list get the last answer. With two answers, query 0 gets the
    // first and queries 1, 2 and later the second.
    return c.answers[std::min<std::size_t>(static_cast<std::size_t>(query), c.answers.size() - 1)];
  });
  const std::vector<std::uint8_t> image = dfu_test::patternImage(1024);

  DFU::GetStatus status;
  EXPECT_EQ(dev.writeImage(image.data(), 1024, status), c.result);
  EXPECT_EQ(status.bStatus, c.expectedStatus);
  EXPECT_EQ(setup.device->count(ioctl::dfu_clear_status), c.clears);
  EXPECT_EQ(setup.device->count(ioctl::dfu_abort), c.aborts);
  // The successful case sends its one data block and the zero-length block; the failing ones send
  // neither.
  EXPECT_EQ(setup.device->count(kBlock), c.result ? 2u : 0u);
}

constexpr std::uint8_t kErrAddress = platform::dfu::status::err_address;

// errorAfterAbort uses both remedies in turn: ABORT, then CLRSTATUS for the error that came back,
// then dfuIDLE. In errorAfterClear the caller gets 14 and not the device's own code, while
// errorStatusInIdle hands the device's code 3 on and tries neither request.
INSTANTIATE_TEST_SUITE_P(
    Cases, StuckDevices,
    ::testing::Values(
        StuckCase{"errorAfterClear", {{kErrAddress, 0, State::dfuERROR}}, false, 14, 1, 0},
        StuckCase{"dnloadIdleAfterAbort", {{0, 0, State::dfuDNLOAD_IDLE}}, false, 14, 0, 1},
        StuckCase{
            "uploadIdleAfterAbort", {{0, 0, State::dfuUPLOAD_IDLE}, {0, 0, State::dfuDNLOAD_IDLE}}, false, 14, 0, 1},
        // An ABORT the device answered with an error: cleared, then ready.
        StuckCase{"errorAfterAbort",
                  {{0, 0, State::dfuDNLOAD_IDLE},
                   {platform::dfu::status::err_stalledpkt, 0, State::dfuERROR},
                   {0, 0, State::dfuIDLE}},
                  true,
                  0,
                  1,
                  1},
        // An error outside dfuERROR is the device's own word.
        StuckCase{"errorStatusInIdle", {{platform::dfu::status::err_write, 0, State::dfuIDLE}}, false, 3, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Lets each of the three possible requests before block 0 fail once. None of them may be passed
// over, because the state of the device is then not known.
TEST_F(DownloadTest, AFailedRequestBeforeBlockZeroFailsTheDownloadWithoutABlock) {
  const struct {
    std::uint32_t code;
    const char16_t* instance;
  } cases[] = {{kQuery, u"failedQuery"}, {ioctl::dfu_clear_status, u"failedClear"}, {ioctl::dfu_abort, u"failedAbort"}};
  for (const auto& [code, instance] : cases) {
    DFUDevice device;
    auto s = dfu_test::plugScripted(dfu_test::driverInfoBytes(2, kTolerant, 30, 1024), u"S", 0x2102, instance);
    ASSERT_TRUE(device.open(USBDeviceOSHandle(s.path)));
    // CLRSTATUS is sent for dfuERROR and ABORT for an open download, so the starting state decides
    // whether the request under test is reached.
    s.device->setStateBeforeDownload(code == ioctl::dfu_clear_status ? State::dfuERROR : State::dfuDNLOAD_IDLE, 6);
    // The query fails through a fault on the bus that is limited to its code; the other two fail
    // in the scripted device.
    if (code == kQuery)
      ASSERT_EQ(platform::device_bus().inject_fault(
                    s.path, platform::IoFault::failing(platform::win_error::gen_failure, kQuery)),
                0u);
    else
      s.device->failClassRequests(true);
    const std::vector<std::uint8_t> image = dfu_test::patternImage(1024);
    DFU::GetStatus status;
    EXPECT_FALSE(device.writeImage(image.data(), 1024, status)) << code;
    EXPECT_EQ(status.bStatus, DFU::Status::errUNKNOWN) << code;
    EXPECT_EQ(s.device->count(kBlock), 0u) << code;
  }
}

TEST_F(DownloadTest, ADeviceBusyBeforeBlockZeroIsGivenUpOnAtTheBusyLimits) {
  plugAndOpen(kTolerant, 1024);
  // Set for the queries before block 0, so the device is busy before anything has been sent to it.
  setup.device->setIdleScript([](int) { return StatusReply{0, 5000, State::dfuDNBUSY}; });
  // Asked every 5 s, as it asks, for two minutes.
  EXPECT_EQ(writeUntilTheBusyTimeLimit(1024).bState, State::dfuDNBUSY);
  // Queries at 0, 5 and so on up to 120 seconds. There is no additional one as in the test with a
  // busy block, because here the first query already gets the busy answer.
  EXPECT_EQ(setup.device->count(kQuery), 25u);
  EXPECT_EQ(setup.device->count(kBlock), 0u);

  // Without a poll time-out: the count of busy answers ends it.
  const std::vector<std::uint8_t> image = dfu_test::patternImage(1024);
  DFU::GetStatus status;
  // A second object with its own device and path; the first stays open on the bus beside it.
  DFUDevice second;
  auto s = dfu_test::plugScripted(dfu_test::driverInfoBytes(2, kTolerant, 30, 1024), u"S2", 0x2102, u"busy0");
  ASSERT_TRUE(second.open(USBDeviceOSHandle(s.path)));
  // dfuMANIFEST is treated like dfuDNBUSY here. With a poll time of 0 no virtual time passes, so
  // the time limit cannot be what ends it.
  s.device->setIdleScript([](int) { return StatusReply{0, 0, State::dfuMANIFEST}; });
  EXPECT_FALSE(second.writeImage(image.data(), 1024, status));
  EXPECT_EQ(status.bStatus, 14);
  EXPECT_EQ(s.device->count(kQuery), DFU::kMaxBusyPolls + 1);
  EXPECT_EQ(s.device->count(kBlock), 0u);
}

TEST_F(DownloadTest, ANonTolerantDeviceThatNeverReturnsIsRescannedUntilItsDetachTimeout) {
  // detachTimeout 30: rescans after the first four 10-second waits
  // (elapsed 0, 10, 20, 30), failure after the fifth.
  plugAndOpen(0, 1024, 30);
  // The state says that the device is still writing. As it cannot be polled during this,
  // writeImage waits and looks for it on the bus again.
  setup.device->setStateScript([] { return State::dfuMANIFEST; });

  // Another keyboard of the same model in runtime mode: every rescan
  // reports it, none takes it over.
  auto decoyPath = dfu_test::dfuPath(u"decoy", 0x2100);
  // Has the same vendor and product id but another serial text and path, so it tells whether the
  // search looks further than the ids. Its request times also serve as a log of the rescans.
  auto decoy = std::make_shared<dfu_test::ScriptedDfuDevice>(usb_test::usbConfig(0x2E5C, 0x2100, u"OTHER", 0x0200),
                                                             dfu_test::driverInfoBytes(1, 0, 30, 1024));
  usb_test::plug(platform::yq_dfu_interface_class, decoyPath, decoy);

  const std::vector<std::uint8_t> image = dfu_test::patternImage(1024);
  const auto t0 = scope.clock->now();
  DFU::GetStatus status;
  EXPECT_FALSE(dev.writeImage(image.data(), 1024, status));
  EXPECT_EQ(status.bStatus, 14);
  // Five waits of ten seconds. The data blocks cost no virtual time.
  EXPECT_EQ(scope.elapsed_since(t0), std::chrono::duration_cast<platform::Clock::duration>(50s));
  // After the failure the object still belongs to the device it was opened on and has not moved to
  // the decoy.
  EXPECT_TRUE(dev.isOpen());
  EXPECT_EQ(dev.path(), setup.path);

  std::vector<platform::Clock::duration> rescans;
  // A rescan may send the decoy several requests at the same moment; they are merged into one
  // entry. Times 10, 10 and 20 seconds become 10 and 20. Testing for an empty list first protects
  // back().
  for (const auto t : decoy->otherRequestTimes())
    if (rescans.empty() || rescans.back() != t - t0) rescans.push_back(t - t0);
  // The fifth wait ends at 50 seconds with the failure, so no rescan belongs to it.
  const std::vector<platform::Clock::duration> expected{10s, 20s, 30s, 40s};
  EXPECT_EQ(rescans, expected);
}

TEST_F(DownloadTest, ATolerantDeviceThatNeverLeavesManifestationFailsAfterTenMinutes) {
  plugAndOpen(kTolerant, 1024);
  // The data block is taken at once; from the zero-length block on, the device asks for one second
  // more each time and does not finish.
  setup.device->setStatusScript([](int, const DfuRecord& last) {
    if (last.length == 0) return StatusReply{0, 1000, State::dfuMANIFEST};
    return StatusReply{0, 0, State::dfuDNLOAD_IDLE};
  });
  const std::vector<std::uint8_t> image = dfu_test::patternImage(1024);
  const auto t0 = scope.clock->now();
  DFU::GetStatus status;
  EXPECT_FALSE(dev.writeImage(image.data(), 1024, status));
  // The failure is reported as errUNKNOWN, while bState keeps the device's last word, so the
  // caller can see where it was stuck.
  EXPECT_EQ(status.bStatus, 14);
  EXPECT_EQ(status.bState, State::dfuMANIFEST);
  // The busy limit of two minutes that applies to data blocks does not apply here; manifestation
  // has a longer limit of its own.
  EXPECT_EQ(scope.elapsed_since(t0),
            std::chrono::duration_cast<platform::Clock::duration>(std::chrono::seconds(DFU::kMaxManifestationSeconds)));
}

TEST_F(DownloadTest, ATolerantDeviceFinishingItsManifestationEndsWithItsStatus) {
  plugAndOpen(kTolerant, 1024);
  setup.device->setStatusScript([](int polls, const DfuRecord& last) {
    if (last.length != 0) return StatusReply{0, 0, State::dfuDNLOAD_IDLE};
    // After the zero-length block: MANIFEST-SYNC, then MANIFEST three
    // times, then IDLE.
    if (polls == 0) return StatusReply{0, 0, State::dfuMANIFEST_SYNC};
    // Given for polls 1 to 4, each asking for one second, which makes the 4 seconds checked below.
    // Poll 5 reports dfuIDLE.
    if (polls < 5) return StatusReply{0, 1000, State::dfuMANIFEST};
    return StatusReply{0, 0, State::dfuIDLE};
  });
  setup.device->setStateScript([] { return State::dfuMANIFEST_SYNC; });
  const std::vector<std::uint8_t> image = dfu_test::patternImage(1024);
  const auto t0 = scope.clock->now();
  DFU::GetStatus status;
  EXPECT_TRUE(dev.writeImage(image.data(), 1024, status));
  EXPECT_EQ(status.bStatus, 0);
  EXPECT_EQ(status.bState, State::dfuIDLE);
  // GETSTATE said MANIFEST-SYNC: its GETSTATUS gives MANIFEST; then four
  // one-second waits, each followed by a GETSTATUS (MANIFEST three times,
  // then IDLE); then dfuIDLE's own GETSTATUS.
  EXPECT_EQ(scope.elapsed_since(t0), std::chrono::duration_cast<platform::Clock::duration>(4s));
}

}  // namespace

// --- What the failure record says --------------------------------------------

namespace {

using Cause = DFU::Failure::Cause;
using Phase = DFU::Failure::Phase;

// Sets the fields that every expected failure names and leaves the others at their defaults. The
// tests compare whole records, so a field that writeImage fills in unexpectedly fails the
// comparison. Request 0 means that no request is to blame.
DFU::Failure failureOf(Cause cause, Phase phase, std::uint32_t block, std::uint32_t request = 0) {
  DFU::Failure f;
  f.cause = cause;
  f.phase = phase;
  f.block = block;
  f.request = request;
  return f;
}
// For a request that failed or came back short. It expects the system's error code and the 500 ms
// time-out the request was given, but no device status, as none was received whole.
DFU::Failure requestFailure(Cause cause, Phase phase, std::uint32_t block, std::uint32_t request, std::uint32_t error) {
  DFU::Failure f = failureOf(cause, phase, block, request);
  f.error = error;
  f.timeoutMs = 500;
  return f;
}
// For a request that worked but brought an unwelcome answer: status and state are set, while error
// and time-out stay at their defaults.
DFU::Failure answerFailure(Cause cause, Phase phase, std::uint32_t block, std::uint32_t request, std::uint8_t bStatus,
                           std::uint8_t bState) {
  DFU::Failure f = failureOf(cause, phase, block, request);
  f.bStatus = bStatus;
  f.bState = bState;
  return f;
}

// The one-byte fields are cast to int, since a stream would print them as characters.
std::ostream& operator<<(std::ostream& os, const DFU::Failure& f) {
  return os << "{cause " << int(f.cause) << ", phase " << int(f.phase) << ", block " << f.block << ", "
            << DFU::requestName(f.request) << ", error " << f.error << ", time-out " << f.timeoutMs << ", status "
            << int(f.bStatus) << ", state " << int(f.bState) << ", busy " << f.busyAnswers << " / "
            << f.busyTime.count() << " ms}";
}

}  // namespace

namespace YQ::Ember2::DFU {
// GoogleTest finds PrintTo through the namespace of the argument, so it has to stand beside
// Failure. It hands on to the operator above.
void PrintTo(const Failure& f, std::ostream* os) { *os << f; }
}  // namespace YQ::Ember2::DFU

// One way for a download to fail: the device and image to start from, a step that brings the
// failure about, and the complete record expected afterwards.
struct FailureCase {
  const char* name;
  std::uint8_t attributes;
  std::uint16_t transferSize;
  std::uint32_t imageSize;  // 0: no image
  // Called after opening and before writeImage. It stays empty where the arguments alone cause the
  // failure.
  std::function<void(DFUDevice&, dfu_test::ScriptedSetup&)> arrange;
  DFU::Failure expected;
};

// Shows a case by its name in GoogleTest's output.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureRecords : public DownloadTest, public ::testing::WithParamInterface<FailureCase> {};

// The status of writeImage often says just 14. This test checks the detailed record kept beside
// it: the cause, the phase, the block and the request involved.
TEST_P(FailureRecords, SayWhereWhichRequestAndWhatTheDeviceAnswered) {
  const FailureCase& c = GetParam();
  plugAndOpen(c.attributes, c.transferSize);
  usb_test::LogCapture quiet(4, {});
  if (c.arrange) c.arrange(dev, setup);
  // At least one byte is generated, but for imageSize 0 writeImage gets a null pointer and not
  // this buffer.
  const std::vector<std::uint8_t> image = dfu_test::patternImage(std::max<std::uint32_t>(c.imageSize, 1));

  DFU::GetStatus status;
  ASSERT_FALSE(dev.writeImage(c.imageSize ? image.data() : nullptr, c.imageSize, status));
  EXPECT_EQ(dev.lastFailure(), c.expected);
}

// An answer to the status request that follows block `index`, OK and idle
// for every other block.
dfu_test::ScriptedDfuDevice::StatusScript answerAtBlock(std::uint16_t index, StatusReply answer) {
  // Captures by value, because the script is called long after this function has returned.
  return [index, answer](int, const DfuRecord& last) {
    // The length matters here: with a short last block, the zero-length block has the same number.
    // For 2 * 1024 + 5 bytes both are number 2, and the answer is meant for the data block.
    if (last.length != 0 && last.blockNumber == index) return answer;
    return StatusReply{0, 0, last.length == 0 ? State::dfuIDLE : State::dfuDNLOAD_IDLE};
  };
}

// Checks that the bus accepted the fault, for otherwise a case would run without its failure. The
// path selects the one device concerned.
void inject(dfu_test::ScriptedSetup& s, const platform::IoFault& fault) {
  ASSERT_EQ(platform::device_bus().inject_fault(s.path, fault), 0u);
}

// The expected record for a block that stays busy, built by a lambda that is called on the spot
// because it sets two fields more than answerFailure does.
const auto kStillBusy = [] {
  DFU::Failure f = answerFailure(Cause::StillBusy, Phase::Block, 1, ioctl::dfu_get_status, 0, State::dfuDNBUSY);
  f.busyAnswers = 25;  // asked every 5 s, as the device asks, for two minutes
  // 25 answers have 24 waits of 5 seconds between them, which is 120 seconds.
  f.busyTime = 120s;
  return f;
}();

// The cases follow the course of a download: Start, Preparation, Block, ZeroLengthBlock,
// Manifestation. The block field is the number of the block in hand; after an image of three full
// blocks it is 3, the number of the zero-length block.
INSTANTIATE_TEST_SUITE_P(Cases, FailureRecords,
                         ::testing::
                             Values(FailureCase{"noImage",
                                                kTolerant,
                                                1024,
                                                0,
                                                {},
                                                failureOf(Cause::NoImage, Phase::Start, 0)},
                                    FailureCase{"transfer8192",
                                                kTolerant,
                                                8192,
                                                5 * 1024,
                                                {},
                                                failureOf(Cause::UnsupportedTransferSize, Phase::Start, 0)},
                                    FailureCase{"errWriteAtBlock2", kTolerant, 1024, 5 * 1024,
                                                [](DFUDevice&, dfu_test::ScriptedSetup& s) {
                                                  // An error status from the device makes the cause
                                                  // DeviceStatus, with the device's own code and state
                                                  // in the record.
                                                  s.device->setStatusScript(answerAtBlock(2, {3, 0, State::dfuERROR}));
                                                },
                                                answerFailure(Cause::DeviceStatus, Phase::Block, 2,
                                                              ioctl::dfu_get_status, 3, State::dfuERROR)},
                                    FailureCase{
                                        "dnloadSyncAtBlock3", kTolerant, 1024, 5 * 1024,
                                        [](DFUDevice&, dfu_test::ScriptedSetup& s) {
                                          // The status is 0 here, so the state is what is wrong,
                                          // and the cause becomes UnexpectedState.
                                          s.device->setStatusScript(answerAtBlock(3, {0, 0, State::dfuDNLOAD_SYNC}));
                                        },
                                        answerFailure(Cause::UnexpectedState, Phase::Block, 3, ioctl::dfu_get_status, 0,
                                                      State::dfuDNLOAD_SYNC)},
                                    // The last, short block counts as one.
                                    FailureCase{"errAddressAtTheShortBlock", kTolerant, 1024, 2 * 1024 + 5,
                                                [](DFUDevice&, dfu_test::ScriptedSetup& s) {
                                                  // Blocks 0 and 1 are full; block 2 carries the
                                                  // remaining 5 bytes.
                                                  s.device->setStatusScript(answerAtBlock(2, {8, 0, State::dfuERROR}));
                                                },
                                                answerFailure(Cause::DeviceStatus, Phase::Block, 2,
                                                              ioctl::dfu_get_status, 8, State::dfuERROR)},
                                    FailureCase{
                                        "downloadFailsAtBlock2", kTolerant, 1024, 5 * 1024,
                                        [](DFUDevice&, dfu_test::ScriptedSetup& s) { s.device->failDownloadAt(2); },
                                        requestFailure(Cause::RequestFailed, Phase::Block, 2, ioctl::dfu_download,
                                                       platform::win_error::gen_failure)},
                                    // Block 0 is never answered: the request's own time-out.
                                    FailureCase{"downloadUnanswered", kTolerant, 1024, 5 * 1024,
                                                [](DFUDevice&, dfu_test::ScriptedSetup& s) {
                                                  inject(s, platform::IoFault::unanswered(ioctl::dfu_download));
                                                },
                                                requestFailure(Cause::RequestFailed,
                                                               Phase::Block, 0, ioctl::dfu_download,
                                                               platform::win_error::wait_timeout)},
                                    FailureCase{"statusUnansweredBeforeBlock0", kTolerant, 1024, 5 * 1024,
                                                [](DFUDevice&, dfu_test::ScriptedSetup& s) {
                                                  // The first status request is the state query before
                                                  // block 0, so the phase is Preparation and no block
                                                  // has gone out.
                                                  inject(s, platform::IoFault::unanswered(ioctl::dfu_get_status));
                                                },
                                                requestFailure(Cause::RequestFailed, Phase::Preparation,
                                                               0, ioctl::dfu_get_status, platform::win_error::wait_timeout)},
                                    FailureCase{"shortStatusReply", kTolerant, 1024, 5 * 1024,
                                                [](DFUDevice&, dfu_test::ScriptedSetup& s) {
                                                  // Five of six bytes arrive. The request itself
                                                  // succeeded, so the error is 0 and the cause is
                                                  // ShortReply.
                                                  inject(s,
                                                         platform::IoFault::short_reply_of(5, ioctl::dfu_get_status));
                                                },
                                                requestFailure(Cause::ShortReply,
                                                               Phase::Preparation, 0, ioctl::dfu_get_status, 0)},
                                    FailureCase{"busyAtBlock1", kTolerant, 1024, 5 * 1024,
                                                [](DFUDevice&, dfu_test::ScriptedSetup& s) {
                                                  s.device->setStatusScript(
                                                      answerAtBlock(1, {0, 5000, State::dfuDNBUSY}));
                                                },
                                                kStillBusy},
                                    FailureCase{"errorAfterClear", kTolerant, 1024, 5 * 1024,
                                                [](DFUDevice&, dfu_test::ScriptedSetup& s) {
                                                  // The error comes back after the one CLRSTATUS. The
                                                  // record keeps the device's code 8, although
                                                  // StuckDevices shows that the caller's status is 14
                                                  // in this situation.
                                                  s.device->setIdleScript([](int) {
                                                    return StatusReply{8, 0, State::dfuERROR};
                                                  });
                                                },
                                                answerFailure(Cause::DeviceStatus, Phase::Preparation,
                                                              0, ioctl::dfu_get_status, 8, State::dfuERROR)},
                                    FailureCase{"zeroLengthBlockFails", 0, 1024, 2 * 1024,
                                                [](DFUDevice&, dfu_test::ScriptedSetup& s) {
                                                  // Two full blocks are requests 0 and 1, so number 2
                                                  // is the zero-length block, which has a phase of its
                                                  // own in the record.
                                                  s.device->failDownloadAt(2);
                                                },
                                                requestFailure(Cause::RequestFailed, Phase::ZeroLengthBlock, 2,
                                                               ioctl::dfu_download, platform::win_error::gen_failure)},
                                    FailureCase{"stateFailsAfterTheImage", 0, 1024, 3 * 1024,
                                                [](DFUDevice&, dfu_test::ScriptedSetup& s) {
                                                  // Limited to GETSTATE, which a device without the
                                                  // tolerant attribute is asked after the zero-length
                                                  // block; the data blocks pass.
                                                  inject(s, platform::IoFault::failing(platform::win_error::gen_failure,
                                                                                       ioctl::dfu_get_state));
                                                },
                                                requestFailure(
                                                    Cause::RequestFailed, Phase::Manifestation, 3, ioctl::dfu_get_state, platform::win_error::gen_failure)},
                                    FailureCase{
                                        "dnloadIdleAfterTheImage", 0, 1024, 3 * 1024,
                                        [](DFUDevice&, dfu_test::ScriptedSetup& s) {
                                          // GETSTATE returns a state and no status, so the record
                                          // names that request and has bStatus 0.
                                          s.device->setStateScript([] { return State::dfuDNLOAD_IDLE; });
                                        },
                                        answerFailure(Cause::UnexpectedState, Phase::Manifestation,
                                                      3, ioctl::dfu_get_state, 0, State::dfuDNLOAD_IDLE)},
                                    FailureCase{
                                        "manifestationErrorOfATolerantDevice", kTolerant, 1024, 3 * 1024,
                                        [](DFUDevice&, dfu_test::ScriptedSetup& s) {
                                          // The device reports dfuMANIFEST once and then fails
                                          // with 7. The data blocks are answered separately, so
                                          // the error falls into the manifestation.
                                          s.device->setStatusScript([](int polls, const DfuRecord& last) {
                                            if (last.length != 0) return StatusReply{0, 0, State::dfuDNLOAD_IDLE};
                                            if (polls == 0) return StatusReply{0, 1000, State::dfuMANIFEST};
                                            return StatusReply{7, 0, State::dfuERROR};
                                          });
                                        },
                                        answerFailure(Cause::DeviceStatus, Phase::Manifestation,
                                                      3, ioctl::dfu_get_status, 7, State::dfuERROR)},
                                    FailureCase{
                                        "manifestationTooLong", kTolerant, 1024, 3 * 1024,
                                        [](DFUDevice&, dfu_test::ScriptedSetup& s) {
                                          // Runs into the manifestation limit. The expected record
                                          // has no busy count and no busy time, since those belong
                                          // to the cause StillBusy.
                                          s.device->setStatusScript([](int, const DfuRecord& last) {
                                            if (last.length == 0) return StatusReply{0, 1000, State::dfuMANIFEST};
                                            return StatusReply{0, 0, State::dfuDNLOAD_IDLE};
                                          });
                                        },
                                        answerFailure(Cause::ManifestationTooLong, Phase::Manifestation,
                                                      3, ioctl::dfu_get_status, 0, State::dfuMANIFEST)},
                                    FailureCase{"notBack", 0, 1024, 3 * 1024,
                                                [](DFUDevice&, dfu_test::ScriptedSetup& s) {
                                                  // The device stays in manifestation until the waits
                                                  // for its return run out. No single request is at
                                                  // fault, so the record names none.
                                                  s.device->setStateScript([] { return State::dfuMANIFEST; });
                                                },
                                                failureOf(Cause::NotBack, Phase::Manifestation, 3)},
                                    FailureCase{"stopped", 0, 1024, 3 * 1024,
                                                [](DFUDevice& d, dfu_test::ScriptedSetup& s) {
                                                  s.device->setStateScript([] { return State::dfuMANIFEST; });
                                                  // The stop is requested before writeImage even
                                                  // starts, yet the expected phase is Manifestation
                                                  // with block 3: the image is still sent whole, and
                                                  // the request takes effect in the wait that follows.
                                                  d.setStopRequested(true);
                                                },
                                                failureOf(Cause::Stopped, Phase::Manifestation, 3)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Fails once on purpose so that there is a record to clear, then succeeds with the same object.
TEST_F(DownloadTest, ADownloadThatSucceedsLeavesNoFailure) {
  plugAndOpen(kTolerant, 1024);
  const std::vector<std::uint8_t> image = dfu_test::patternImage(3 * 1024);
  DFU::GetStatus status;
  // Size 0 alone counts as no image, even with a valid pointer.
  ASSERT_FALSE(dev.writeImage(image.data(), 0, status));
  ASSERT_EQ(dev.lastFailure().cause, Cause::NoImage);

  ASSERT_TRUE(dev.writeImage(image.data(), 3 * 1024, status));
  // The failure of the earlier call must be gone, or it would be taken for one of the successful
  // download.
  EXPECT_EQ(dev.lastFailure(), DFU::Failure{});
}

// The driver information request belongs to the driver and not to DFU 1.1, so it has no name
// there. Unknown codes give a printable text rather than null, and the output operator above can
// stream the result directly.
TEST(DfuRequestNames, AreTheNamesOfDfu11) {
  EXPECT_STREQ(DFU::requestName(ioctl::dfu_detach), "DFU_DETACH");
  EXPECT_STREQ(DFU::requestName(ioctl::dfu_download), "DFU_DNLOAD");
  EXPECT_STREQ(DFU::requestName(ioctl::dfu_upload), "DFU_UPLOAD");
  EXPECT_STREQ(DFU::requestName(ioctl::dfu_get_status), "DFU_GETSTATUS");
  EXPECT_STREQ(DFU::requestName(ioctl::dfu_clear_status), "DFU_CLRSTATUS");
  EXPECT_STREQ(DFU::requestName(ioctl::dfu_get_state), "DFU_GETSTATE");
  EXPECT_STREQ(DFU::requestName(ioctl::dfu_abort), "DFU_ABORT");
  EXPECT_STREQ(DFU::requestName(ioctl::dfu_driver_info), "?unknown?");
  EXPECT_STREQ(DFU::requestName(0), "?unknown?");
}
