// The update thread: its result codes, when it publishes them, and how the
// program's teardown meets a thread that still runs.
#include <gtest/gtest.h>
#include <yq/ember2/Log.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <future>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/dfu_requests.hpp"
#include "platform/event_log.hpp"
#include "support/logic_test_support.hpp"

namespace logic_test {
namespace {

using platform::KeyboardMode;
using platform::SimulatedKeyboard;
namespace ioctl = platform::driver_ioctl;

// Three full blocks and a short one.
constexpr std::size_t kPayloadSize = kImageSize;

TEST_F(LogicTest, StartUpdateNeedsTheDeviceOpenInUpdateMode) {
  Payload payload(kPayloadSize);
  auto refused = [&](const char* what) {
    SCOPED_TRACE(what);
    result = 42;
    const TimePoint t0 = clock->now();
    EXPECT_FALSE(logic.startUpdate(result));
    EXPECT_EQ(result.load(), -1);
    // No thread was started: nothing to wait for.
    EXPECT_FALSE(logic.isUpdateRunning());
    logic.finishUpdateThread();
    EXPECT_EQ(since(t0), Duration::zero());
  };
  refused("no device");
  auto kbd = plug(keyboard());
  ASSERT_TRUE(logic.scanForDevice());
  refused("open in runtime mode");
  EXPECT_EQ(kbd->requests(ioctl::dfu_download), 0u);
  EXPECT_EQ(kbd->requests(ioctl::dfu_return_to_runtime), 0u);
  EXPECT_TRUE(logic.device().isOpen());
}

TEST_F(LogicTest, FinishUpdateThreadWithoutAThreadReturnsAtOnce) {
  const TimePoint t0 = clock->now();
  logic.finishUpdateThread();
  EXPECT_FALSE(logic.isUpdateRunning());
  EXPECT_EQ(since(t0), Duration::zero());
}

TEST_F(LogicTest, TheThreadBodyRefusesADeviceThatIsNotInUpdateMode) {
  Payload payload(kPayloadSize);
  logic.runUpdate(result);
  EXPECT_EQ(result.load(), -1);

  auto kbd = plug(keyboard());
  ASSERT_TRUE(logic.scanForDevice());
  result = 42;
  const TimePoint t0 = clock->now();
  logic.runUpdate(result);
  EXPECT_EQ(result.load(), -1);
  EXPECT_EQ(since(t0), Duration::zero());
  EXPECT_EQ(kbd->requests(ioctl::dfu_download), 0u);
  EXPECT_EQ(kbd->requests(ioctl::dfu_return_to_runtime), 0u);
}

TEST_F(LogicTest, AnUpdateWritesThePayloadAndTheKeyboardComesBackWithTheNewVersion) {
  Payload payload(kPayloadSize);
  auto kbd = plug(keyboard());
  ASSERT_TRUE(intoUpdateMode());
  ASSERT_NO_FATAL_FAILURE(runTheWholeUpdate(*kbd, payload));
  EXPECT_EQ(kbd->requests(ioctl::dfu_abort), 0u);
  // It came back in runtime mode during its manifestation: there was nothing
  // to return from.
  EXPECT_EQ(kbd->requests(ioctl::dfu_return_to_runtime), 0u);
  EXPECT_FALSE(logic.device().isOpen());

  // The controller's rescan finds it with the carried version.
  ASSERT_TRUE(logic.scanForDevice());
  const UpdaterDeviceInfo i = info();
  EXPECT_EQ(i.productId, 0x2110);
  EXPECT_EQ(i.installedVersion, "2.1.3");
  EXPECT_FALSE(i.updateAvailable);
}

TEST_F(LogicTest, TheResultIsPublishedOnlyAfterReturnToRuntimeCloseAndTenSeconds) {
  Payload payload(kPayloadSize);
  auto kbd = plug(tolerantKeyboard());
  ASSERT_TRUE(intoUpdateMode());

  struct Sample {
    TimePoint t;
    std::int32_t result;
    std::uint64_t returns;
  };
  std::mutex m;
  std::vector<Sample> samples;
  result = 0;
  {
    ClockProbe probe(*clock, 100ms, [&](TimePoint t) {
      const std::int32_t r = result.load(std::memory_order_acquire);
      const std::uint64_t returns = kbd->requests(ioctl::dfu_return_to_runtime);
      std::lock_guard g(m);
      samples.push_back({t, r, returns});
      return r == 0;
    });
    ASSERT_TRUE(logic.startUpdate(result));
    ASSERT_TRUE(waitForResult());
  }
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(kbd->requests(ioctl::dfu_return_to_runtime), 1u);
  EXPECT_EQ(kbd->manifestations(), 1);
  EXPECT_FALSE(logic.device().isOpen());

  // Samples are taken at exactly their times. The return to runtime was
  // sent after the last sample without it and by the first one with it; the
  // device was closed right after it, and for ten seconds after that the
  // result stayed 0.
  std::lock_guard g(m);
  const auto firstReturn = std::find_if(samples.begin(), samples.end(), [](const Sample& s) { return s.returns > 0; });
  ASSERT_NE(firstReturn, samples.end());
  ASSERT_NE(firstReturn, samples.begin());
  const TimePoint lastWithout = std::prev(firstReturn)->t;
  const TimePoint firstWith = firstReturn->t;
  int duringSleep = 0;
  for (const Sample& s : samples) {
    if (s.t < lastWithout + 10s) {
      EXPECT_EQ(s.result, 0) << "published " << (s.t - lastWithout).count() << " ns after the return to runtime";
    }
    if (s.t >= firstWith && s.t < firstWith + 9900ms) ++duringSleep;
  }
  EXPECT_EQ(duringSleep, 99);
}

TEST_F(LogicTest, AFailedDownloadAbortsReturnsToRuntimeAndReportsMinusTwo) {
  struct Case {
    const char* what;
    std::function<void(platform::KeyboardFaultPlan&)> fault;
    bool keyboardStays;  // on the bus, so that it hears ABORT and the return
  };
  const Case cases[] = {
      {"block 1 fails its programming", [](platform::KeyboardFaultPlan& f) { f.error_at_block = 1; }, true},
      {"the cable is pulled at block 2", [](platform::KeyboardFaultPlan& f) { f.remove_at_block = 2; }, false},
  };
  Payload payload(kPayloadSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::device_bus().unplug_all();
    auto config = keyboard();
    c.fault(config.faults);
    auto kbd = plug(config);
    ASSERT_TRUE(intoUpdateMode());
    ASSERT_TRUE(logic.startUpdate(result));
    ASSERT_TRUE(waitForResult());
    EXPECT_EQ(result.load(), -2);
    EXPECT_LT(kbd->bytes_received(), kPayloadSize);
    EXPECT_EQ(kbd->manifestations(), 0);
    EXPECT_FALSE(logic.device().isOpen());
    if (c.keyboardStays) {
      EXPECT_EQ(kbd->requests(ioctl::dfu_abort), 1u);
      EXPECT_EQ(kbd->requests(ioctl::dfu_return_to_runtime), 1u);
      // Back in its runtime firmware, unchanged.
      ASSERT_TRUE(logic.scanForDevice());
      EXPECT_EQ(info().productId, 0x2110);
      EXPECT_EQ(info().installedVersion, "2.0.0");
      EXPECT_TRUE(info().updateAvailable);
    }
  }
}

// A failed update leaves one line that says why: on standard error, and in
// the hardware layer's log, which reaches the system log under the
// program's name (main registers it) while no stream is set.
TEST_F(LogicTest, AFailedDownloadSaysWhyInOneLineOnStandardErrorAndInTheLog) {
  struct Case {
    const char* what;
    std::function<void(platform::KeyboardConfig&)> arrange;
    const char* line;
  };
  auto unanswered = [](std::uint32_t code, std::uint32_t afterBlocks) {
    return [=](platform::KeyboardConfig& k) {
      platform::KeyboardRequestFault r;
      r.code = code;
      r.kind = platform::KeyboardRequestFault::Kind::no_reply;
      r.after_blocks = afterBlocks;
      k.faults.requests.push_back(r);
    };
  };
  const Case cases[] = {
      {"block 2 fails its programming", [](platform::KeyboardConfig& k) { k.faults.error_at_block = 2; },
       "DTQ7Updater: the download failed at block 2: the keyboard answered DFU_GETSTATUS with status errWRITE "
       "(Device is unable to write memory) in state dfuERROR\n"},
      {"block 0 fails to verify",
       [](platform::KeyboardConfig& k) {
         k.faults.error_at_block = 0;
         k.faults.error_status = platform::dfu::status::err_verify;
       },
       "DTQ7Updater: the download failed at block 0: the keyboard answered DFU_GETSTATUS with status errVERIFY "
       "(Programmed memory failed verification) in state dfuERROR\n"},
      // Three blocks received: the status request after block 2 stays
      // unanswered, and is given up after its 500 ms.
      {"no answer to a status request", unanswered(ioctl::dfu_get_status, 3),
       "DTQ7Updater: the download failed at block 2: DFU_GETSTATUS had no answer within 500 ms (time-out)\n"},
      {"no answer to a block", unanswered(ioctl::dfu_download, 1),
       "DTQ7Updater: the download failed at block 1: DFU_DNLOAD had no answer within 500 ms (time-out)\n"},
      // Busy for good after block 1, asking every 10 ms: the busy time
      // limit ends it.
      {"a keyboard busy for good", [](platform::KeyboardConfig& k) { k.faults.busy_forever_at_block = 1; },
       "DTQ7Updater: the download failed at block 1: the keyboard stayed busy (state dfuDNBUSY) for 120000 ms "
       "over 12001 answers to DFU_GETSTATUS\n"},
      // Off the bus for its manifestation and never back: given up after
      // its detach time-out of 30 (seconds) has passed.
      {"a keyboard that does not come back after the image",
       [](platform::KeyboardConfig& k) { k.faults.stay_away_after_update = true; },
       "DTQ7Updater: the download failed after all 4 blocks, while the keyboard installed the image: the keyboard "
       "did not come back within its detach time-out (30 s)\n"},
      {"a transfer size the download does not take", [](platform::KeyboardConfig& k) { k.transfer_size = 8192; },
       "DTQ7Updater: the download failed before its first request: the keyboard's transfer size is not one of 1 to "
       "8191 bytes\n"},
  };
  Payload payload(kPayloadSize);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::device_bus().unplug_all();
    auto config = keyboard();
    c.arrange(config);
    auto kbd = plug(config);
    ASSERT_TRUE(intoUpdateMode());

    auto events = std::make_shared<platform::CapturingEventLog>();
    platform::ScopedEventLog eventScope(events);
    ASSERT_TRUE(YQ::Ember2::setLogEventSource("DTQ7Updater", false));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(logic.startUpdate(result));
    const bool ended = waitForResult();
    const std::string err = ::testing::internal::GetCapturedStderr();
    YQ::Ember2::setLogEventSource("", false);
    ASSERT_TRUE(ended);
    EXPECT_EQ(result.load(), -2);
    EXPECT_EQ(err, c.line);
    // The log's last entry (an unusable transfer size has the hardware
    // layer's own warning before it).
    const auto records = events->records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().source, "DTQ7Updater");
    ASSERT_EQ(records.back().strings.size(), 1u);
    EXPECT_EQ(records.back().strings[0], c.line);
  }
}

// With the log's own stream on standard error the line is there once.
TEST_F(LogicTest, TheReasonLineIsWrittenOnceWhenTheLogItselfWritesToStandardError) {
  ::testing::internal::CaptureStderr();
  YQ::DTQ7UpdaterUpgradeLogic::reportFailure("the download failed at block 7: why");
  YQ::Ember2::setDefaultLogOutput(YQ::Ember2::LogOutput::StandardError);
  YQ::DTQ7UpdaterUpgradeLogic::reportFailure("the download failed at block 8: why");
  YQ::Ember2::setDefaultLogOutput(YQ::Ember2::LogOutput::None);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "DTQ7Updater: the download failed at block 7: why\n"
            "DTQ7Updater: the download failed at block 8: why\n");
}

TEST_F(LogicTest, WithoutAPayloadNothingIsWrittenButTheKeyboardIsReturnedAndClosed) {
  static const std::uint8_t oneByte[1] = {0};
  struct Case {
    const char* what;
    std::function<std::unique_ptr<platform::ScopedModuleResource>()> payload;
  };
  const Case cases[] = {
      {"no payload resource", [] { return nullptr; }},
      {"an empty payload",
       [] {
         return std::make_unique<platform::ScopedModuleResource>(YQ::kFirmwarePayloadType, YQ::kFirmwarePayloadName,
                                                                 oneByte, 0);
       }},
      {"a payload without bytes",
       [] {
         return std::make_unique<platform::ScopedModuleResource>(YQ::kFirmwarePayloadType, YQ::kFirmwarePayloadName,
                                                                 nullptr, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::device_bus().unplug_all();
    const auto resource = c.payload();
    auto kbd = plug(keyboard());
    ASSERT_TRUE(intoUpdateMode());
    ASSERT_TRUE(logic.startUpdate(result));
    ASSERT_TRUE(waitForResult());
    EXPECT_EQ(result.load(), -3);
    EXPECT_EQ(kbd->requests(ioctl::dfu_download), 0u);
    EXPECT_EQ(kbd->requests(ioctl::dfu_return_to_runtime), 1u);
    EXPECT_FALSE(logic.device().isOpen());
    EXPECT_EQ(kbd->mode(), KeyboardMode::application);
    EXPECT_EQ(kbd->bcd_device(), 0x0200);
  }
}

TEST_F(LogicTest, ASecondUpdateFollowsAFinishedOne) {
  auto kbd = plug(keyboard());
  ASSERT_TRUE(intoUpdateMode());
  ASSERT_TRUE(logic.startUpdate(result));
  ASSERT_TRUE(waitForResult());
  ASSERT_EQ(result.load(), -3);

  Payload payload(kPayloadSize);
  ASSERT_TRUE(intoUpdateMode());
  ASSERT_TRUE(logic.startUpdate(result));
  ASSERT_TRUE(waitForResult());
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(kbd->digest(), SimulatedKeyboard::digest_of(payload.bytes()));
  EXPECT_EQ(kbd->bcd_device(), 0x0213);
}

// --- Teardown while the thread runs ------------------------------------------------
//
// A probe holds the update thread at a chosen point (it runs on the update
// thread, the only one moving time while the test waits in real time) until
// the test has made its call, so the call meets the thread exactly there.

struct Hold {
  std::promise<void> reached;
  platform::ClockHold point;
  std::atomic<bool> held{false};

  // Called from the probe: marks the point (once) and waits for the test.
  void at() {
    if (held.exchange(true)) return;
    reached.set_value();
    // Held at this point of virtual time while the test moves time on.
    point.hold();
  }
  ::testing::AssertionResult waitReached() {
    if (reached.get_future().wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      release();
      return ::testing::AssertionFailure() << "the update thread never reached the point";
    }
    return ::testing::AssertionSuccess();
  }
  void release() { point.release(); }
};

TEST_F(LogicTest, FinishingDuringTheClosingSleepEndsItWithoutAResult) {
  Payload payload(kPayloadSize);
  auto kbd = plug(tolerantKeyboard());
  ASSERT_TRUE(intoUpdateMode());

  Hold hold;
  TimePoint returnSeen{};
  bool closedInSleep = false;
  ClockProbe probe(*clock, 250ms, [&](TimePoint t) {
    if (hold.held) return false;  // a later point, while the thread is held
    if (kbd->requests(ioctl::dfu_return_to_runtime) == 0) return true;
    // After the return to runtime the thread closes the device and sleeps:
    // this runs inside that sleep, on the update thread itself.
    returnSeen = t;
    closedInSleep = !logic.device().isOpen();
    hold.at();
    return false;
  });
  ASSERT_TRUE(logic.startUpdate(result));
  ASSERT_TRUE(hold.waitReached());

  const TimePoint t0 = clock->now();
  logic.finishUpdateThread();
  EXPECT_EQ(since(t0), Duration(500ms));  // it waited its 500 ms, then asked the thread to stop
  hold.release();
  ASSERT_TRUE(waitForUpdateThread());

  EXPECT_TRUE(closedInSleep);
  EXPECT_LT(since(returnSeen), Duration(2s)) << "the closing sleep was not cut short";
  EXPECT_EQ(result.load(), 0) << "nothing is stored after the stop request";
  EXPECT_EQ(kbd->manifestations(), 1);
  EXPECT_FALSE(logic.device().isOpen());
}

// Holds the thread in the middle of the download (between two blocks).
struct MidDownload {
  Hold hold;
  std::uint64_t bytesAtHold = 0;
  std::unique_ptr<ClockProbe> probe;

  MidDownload(platform::VirtualClock& clock, SimulatedKeyboard& kbd) {
    probe = std::make_unique<ClockProbe>(clock, 5ms, [this, &kbd](TimePoint) {
      if (hold.held) return false;  // a later point, while the thread is held
      const std::uint64_t bytes = kbd.bytes_received();
      if (bytes == 0) return true;
      bytesAtHold = bytes;
      hold.at();
      return false;
    });
  }
};

TEST_F(LogicTest, TheTeardownLetsARunningDownloadFinish) {
  Payload payload(kPayloadSize);
  auto kbd = plug(tolerantKeyboard());
  ASSERT_TRUE(intoUpdateMode());
  MidDownload mid(*clock, *kbd);
  ASSERT_TRUE(logic.startUpdate(result));
  ASSERT_TRUE(mid.hold.waitReached());
  ASSERT_GT(mid.bytesAtHold, 0u);
  ASSERT_LT(mid.bytesAtHold, kPayloadSize);

  // What the application does after its event loop: 500 ms, a stop request,
  // then wait until the thread has ended.
  logic.finishUpdateThread();
  EXPECT_TRUE(logic.isUpdateRunning());
  mid.hold.release();
  const TimePoint released = clock->now();
  ASSERT_TRUE(waitForUpdateThread());

  EXPECT_EQ(kbd->bytes_received(), kPayloadSize) << "the download was cut off";
  EXPECT_EQ(kbd->digest(), SimulatedKeyboard::digest_of(payload.bytes()));
  EXPECT_EQ(kbd->manifestations(), 1);
  EXPECT_EQ(kbd->requests(ioctl::dfu_abort), 0u);
  EXPECT_EQ(kbd->requests(ioctl::dfu_return_to_runtime), 1u);
  EXPECT_FALSE(logic.device().isOpen());
  EXPECT_EQ(result.load(), 0) << "nothing is stored after the stop request";
  EXPECT_LT(since(released), Duration(5s)) << "the closing sleep was not skipped";
}

TEST_F(LogicTest, DestroyingTheLogicWaitsForARunningDownload) {
  Payload payload(kPayloadSize);
  auto kbd = plug(tolerantKeyboard());
  ASSERT_TRUE(intoUpdateMode());
  MidDownload mid(*clock, *kbd);
  ASSERT_TRUE(logic.startUpdate(result));
  ASSERT_TRUE(mid.hold.waitReached());
  ASSERT_LT(mid.bytesAtHold, kPayloadSize);

  {
    // Time stands still from the release until the stop request: the thread
    // cannot reach its result before it is asked to stop.
    platform::ClockParticipant holdingTime;
    mid.hold.release();
    logicOwner.reset();
  }

  EXPECT_EQ(kbd->bytes_received(), kPayloadSize) << "the download was cut off";
  EXPECT_EQ(kbd->manifestations(), 1);
  EXPECT_EQ(kbd->requests(ioctl::dfu_return_to_runtime), 1u);
  EXPECT_EQ(result.load(), 0) << "nothing is stored after the stop request";
}

}  // namespace
}  // namespace logic_test
