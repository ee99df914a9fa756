// The microcontroller device on a simulated one: the supported-type query,
// pipe writes (pipe 2 only, one retry after a semaphore time-out), the
// interface version, callbacks and streaming start, framed messages to
// their callbacks, frames that run past the reply, stop streaming when the
// thread leaves, callbacks replaced while it runs, failing reads, and a
// stress of start and stop while the device sends.
#include <yq/ember2/YQUCDevice.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sim/yquc_device.hpp"
#include "support/streaming_test_support.hpp"
#include "support/usb_test_support.hpp"

using namespace YQ::Ember2;
using usb_test::BusScope;
using Bytes = std::vector<std::uint8_t>;
namespace ioctl = platform::driver_ioctl;
namespace we = platform::win_error;

namespace {

// One callback call. `general` tells which callback made it, since the kind-1 callback gets no
// header and its type is filled in by hand.
struct Frame {
  bool general;
  std::uint8_t type;
  Bytes payload;
};

// Members are destroyed in reverse order, so `frames` goes before `device`. A test that streams
// into `frames` therefore calls clearCallbacks before it ends.
struct YQUCDeviceTest : ::testing::Test {
  BusScope scope;
  std::u16string path = usb_test::usbPath(u"5&yquc&0&2", 0x2E5C, 0x1800, InterfaceClasses::yqbd);
  std::shared_ptr<platform::SimulatedYqucDevice> sim;
  YQUCDevice device;
  usb_test::CallRecord<Frame> frames;

  // The path stays the same whatever product id is passed; only the device's own configuration
  // changes. Tests that plug a second device call unplug_all first.
  void plugDevice(std::uint16_t productId = 0x1800, std::uint32_t version = 3) {
    platform::YqucDeviceConfig c;
    c.usb = usb_test::usbConfig(0x2E5C, productId, u"U1");
    c.interface_version = version;
    sim = usb_test::plug(InterfaceClasses::yqbd, path, std::make_shared<platform::SimulatedYqucDevice>(c));
  }
  void SetUp() override { plugDevice(); }
  bool open() { return device.open(USBDeviceOSHandle(path)); }

  YQUCDevice::MessageCallback typeBD() {
    return [this](const std::uint8_t* p, std::uint32_t n) { frames.add({false, 0xBD, Bytes(p, p + n)}); };
  }
  YQUCDevice::GeneralCallback general() {
    // The general callback gets the whole frame: type in byte 8, payload length in bytes 10 and 11
    // with the low byte first, payload from byte 12. A length of 300 arrives as 0x2C, 0x01 and is
    // read as 0x2C + 0x100.
    return [this](const std::uint8_t* h) {
      const std::uint32_t n = h[10] | (h[11] << 8);
      frames.add({true, h[8], Bytes(h + 12, h + 12 + n)});
    };
  }
  // Counts from the last clear_logged_requests, so without a clear the requests made while opening
  // are included.
  int count(std::uint32_t code) {
    int n = 0;
    for (const auto& r : sim->logged_requests()) n += r.code == code;
    return n;
  }
};

TEST_F(YQUCDeviceTest, MessageTypeSupportAsksTheInterfaceVersion) {
  // Product 0xBABE supports type 0xBD whatever the driver version, so that row expects no request.
  // The other rows need version 3 and ask for it once.
  struct Case {
    std::uint16_t productId;
    std::uint32_t version;
    std::uint8_t type;
    bool supported;
    int requests;
  } cases[] = {{0xBABE, 1, 0xBD, true, 0},  // without asking the driver
               {0xBABE, 3, 0x10, true, 1},
               {0xBABE, 2, 0x10, false, 1},
               {0x1800, 3, 0xBD, true, 1},
               {0x1800, 2, 0xBD, false, 1}};
  for (const auto& c : cases) {
    // Packs the case into one number for the failure message: type in the top byte, then version,
    // then product id. The first row reads 0xBD01BABE.
    SCOPED_TRACE(c.productId + c.version * 0x10000 + c.type * 0x1000000u);
    platform::device_bus().unplug_all();
    plugDevice(c.productId, c.version);
    YQUCDevice d;
    ASSERT_TRUE(d.open(USBDeviceOSHandle(path)));
    // Cleared after the open, so that only requests made by isMessageTypeSupported are counted.
    sim->clear_logged_requests();
    EXPECT_EQ(d.isMessageTypeSupported(c.type, 2), c.supported);
    EXPECT_EQ(count(ioctl::driver_interface_version), c.requests);
  }
}

TEST_F(YQUCDeviceTest, InterfaceVersionNeedsExactlyFourBytes) {
  ASSERT_TRUE(open());
  EXPECT_EQ(device.driverInterfaceVersion(), 3u);
  // Two of the four bytes come back. The result must be 0, not a number built from half a reply.
  platform::device_bus().inject_fault(path, platform::IoFault::short_reply_of(2, ioctl::driver_interface_version));
  EXPECT_EQ(device.driverInterfaceVersion(), 0u);
}

TEST_F(YQUCDeviceTest, QueryDriverInterfaceVersionOpensThePathItself) {
  // The two failures have different results: 255 when the path cannot be opened, 0 when it opens
  // but the query fails.
  EXPECT_EQ(queryDriverInterfaceVersion(u"\\\\?\\usb#vid_2e5c&pid_0000#none#{00000000-0000-0000-0000-000000000000}"),
            255u);
  EXPECT_EQ(queryDriverInterfaceVersion(path), 3u);
  platform::device_bus().inject_fault(path,
                                      platform::IoFault::failing(we::gen_failure, ioctl::driver_interface_version));
  EXPECT_EQ(queryDriverInterfaceVersion(path), 0u);
  // The fixture's `device` is never opened here, so a handle still open would be one that the
  // query left behind, on success or after the failed request.
  EXPECT_EQ(platform::device_bus().open_handles(path), 0u);
}

TEST_F(YQUCDeviceTest, PipeWritesGoToPipe2WithOneRetryAfterASemaphoreTimeOut) {
  ASSERT_TRUE(open());
  const Bytes data{1, 2, 3};
  sim->clear_logged_requests();
  // A pipe other than 2 is refused before any request reaches the driver.
  EXPECT_FALSE(device.writePipe(1, data.data(), 3));
  EXPECT_EQ(count(ioctl::pipe_write), 0);

  // One fault is injected, so the first attempt uses it up and the retry succeeds after a pause of
  // 100 ms on the test clock.
  platform::device_bus().inject_fault(path, platform::IoFault::failing(we::sem_timeout, ioctl::pipe_write));
  auto t0 = scope.clock->now();
  ASSERT_TRUE(device.writePipe(2, data.data(), 3));
  EXPECT_EQ(scope.elapsed_since(t0), std::chrono::milliseconds(100));
  EXPECT_EQ(sim->pipe_writes(), std::vector<Bytes>{data});

  // A second time-out is not retried; other errors are not retried at all.
  platform::device_bus().inject_fault(path, platform::IoFault::failing(we::sem_timeout, ioctl::pipe_write, 2));
  EXPECT_FALSE(device.writePipe(2, data.data(), 3));
  platform::device_bus().inject_fault(path, platform::IoFault::failing(we::gen_failure, ioctl::pipe_write));
  // Taken again because the writes above moved the clock. An error other than a time-out must
  // return with no pause at all.
  t0 = scope.clock->now();
  EXPECT_FALSE(device.writePipe(2, data.data(), 3));
  EXPECT_EQ(scope.elapsed_since(t0), std::chrono::milliseconds(0));
  // Still the single write from the successful retry: none of the failed calls left data in the
  // pipe.
  EXPECT_EQ(sim->pipe_writes().size(), 1u);
}

TEST_F(YQUCDeviceTest, SetCallbackKindsAndStreamingStart) {
  EXPECT_FALSE(device.setCallback(1, nullptr));
  EXPECT_FALSE(device.setCallback(2, typeBD()));
  EXPECT_FALSE(device.setCallback(1, typeBD()));  // closed: stored, no streaming
  ASSERT_TRUE(open());
  // Neither opening the device nor the callback stored while it was closed starts streaming.
  EXPECT_EQ(count(ioctl::start_streaming), 0);
  // Kind 4 starts streaming; the stored kind-1 callback receives 0xBD messages.
  EXPECT_TRUE(device.setCallback(4, [](const std::uint8_t*, std::uint32_t) { ADD_FAILURE() << "kind 4 called"; }));
  EXPECT_TRUE(device.setCallback(1, typeBD()));  // the thread runs: no second start
  EXPECT_EQ(count(ioctl::start_streaming), 1);
  sim->push_message(0xBD, {9, 8, 7});
  EXPECT_EQ(frames.waitFor(1).at(0).payload, (Bytes{9, 8, 7}));
  device.clearCallbacks();
  // Checked without waiting, so the stop request has to be logged by the time clearCallbacks
  // returns.
  EXPECT_EQ(sim->logged_requests().back().code, ioctl::stop_streaming);
  EXPECT_FALSE(sim->streaming());
}

TEST_F(YQUCDeviceTest, FramedMessagesGoToTheirCallbacks) {
  ASSERT_TRUE(open());
  // Set before setCallback starts the thread, so that 0x20 and 0x21 have a receiver from the first
  // reply on.
  device.setGeneralCallback(general());
  ASSERT_TRUE(device.setCallback(1, typeBD()));
  sim->push_message(0x20, {1});
  sim->push_message(0xBD, {});
  // 300 bytes need both length bytes. A reader that used only byte 10 would see 0x2C and hand on
  // 44.
  sim->push_message(0x21, Bytes(300, 5));
  const auto got = frames.waitFor(3);
  device.clearCallbacks();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].general);
  EXPECT_EQ(got[0].type, 0x20);
  EXPECT_FALSE(got[1].general);
  EXPECT_TRUE(got[1].payload.empty());
  EXPECT_EQ(got[2].payload, Bytes(300, 5));
}

TEST_F(YQUCDeviceTest, WithoutTheCallbackAMessageNeedsTheRestOfTheReplyIsDropped) {
  ASSERT_TRUE(open());
  ASSERT_TRUE(device.setCallback(1, typeBD()));
  usb_test::waitUntil([&] { return sim->pending_reads() == 1; });
  // One reply: 0xBD, 0x20 (no general callback), 0xBD.
  auto frame = [](std::uint8_t type, Bytes payload) {
    Bytes f(12, 0);
    f[8] = type;
    // Only the low length byte is written and byte 11 stays 0, so this helper is good for payloads
    // up to 255 bytes.
    f[10] = static_cast<std::uint8_t>(payload.size());
    f.insert(f.end(), payload.begin(), payload.end());
    return f;
  };
  Bytes reply = frame(0xBD, {1});
  for (const auto& f : {frame(0x20, {2}), frame(0xBD, {3})}) reply.insert(reply.end(), f.begin(), f.end());
  // The frames are 13 bytes each and start at offsets 0, 13 and 26. Handling ends at offset 13,
  // where 0x20 finds no callback, so payload 3 is never delivered.
  sim->push_raw_reply(reply);
  sim->push_message(0xBD, {4});
  const auto got = frames.waitFor(2);
  device.clearCallbacks();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].payload, Bytes{1});
  // Payload 4 comes in a later reply, which shows that only the rest of the one reply is lost and
  // the thread reads on.
  EXPECT_EQ(got[1].payload, Bytes{4});
}

TEST_F(YQUCDeviceTest, AFrameRunningPastTheReplyIsNotHandedOn) {
  ASSERT_TRUE(open());
  device.setGeneralCallback(general());
  ASSERT_TRUE(device.setCallback(1, typeBD()));
  usb_test::waitUntil([&] { return sim->pending_reads() == 1; });
  // Header and announced payload would take 12 + 256 = 268 bytes, but the reply has 16.
  Bytes reply(16, 0);
  reply[8] = 0xBD;
  reply[10] = 0x00;
  reply[11] = 0x01;  // 256 payload bytes announced, 4 present
  reply[12] = 1;
  reply[13] = 2;
  reply[14] = 3;
  reply[15] = 4;
  sim->push_raw_reply(reply);
  sim->push_raw_reply(Bytes(11, 0xBD));  // shorter than a header
  sim->push_message(0x22, {5});
  // The good message is pushed last, so once it arrives both bad replies have been dealt with, and
  // a count of one shows that neither was handed on.
  const auto got = frames.waitFor(1);
  device.clearCallbacks();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, 0x22);
}

TEST_F(YQUCDeviceTest, FailingReadsPauseInsteadOfSpinning) {
  // The device plugged by SetUp answers its reads, so it gives way to one whose framed reads fail.
  platform::device_bus().unplug_all();
  platform::YqucDeviceConfig c;
  c.usb = usb_test::usbConfig(0x2E5C, 0x1800);
  auto failing = usb_test::plug(
      InterfaceClasses::yqbd, path,
      std::make_shared<usb_test::FailingReads<platform::SimulatedYqucDevice>>(ioctl::read_framed_messages, c));
  ASSERT_TRUE(open());
  const auto elapsed = usb_test::timeOfFourReads(failing->reads, [&] { EXPECT_TRUE(device.setCallback(1, typeBD())); });
  device.clearCallbacks();
  // Four reads have three gaps between them, so 1500 ms comes to 500 ms a gap.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
}

TEST_F(YQUCDeviceTest, CallbacksReplacedWhileTheThreadRunsAreCalledWhole) {
  ASSERT_TRUE(open());
  std::atomic<int> calls{0}, broken{0};
  ASSERT_TRUE(device.setCallback(1, typeBD()));
  std::atomic<bool> done{false};
  std::thread sender([&] {
    while (!done.load()) {
      sim->push_message(0xBD, {0x5A});
      sim->push_message(0x30, {0x5A});
      // Sleeps only when no read is waiting, which gives the input thread time to take what has
      // been pushed.
      if (sim->pending_reads() == 0) platform::clock()->sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < 300; ++i) {
    // Each callback shares ownership of its own vector. If a callback were destroyed or half
    // replaced during a call, the size check could fail.
    auto state = std::make_shared<std::vector<int>>(64, i);
    device.setCallback(1, [state, &calls, &broken](const std::uint8_t* p, std::uint32_t n) {
      if (n != 1 || p[0] != 0x5A || state->size() != 64) ++broken;
      ++calls;
    });
    // Odd rounds install an empty callback, so 0x30 messages also meet the change between having a
    // receiver and having none.
    device.setGeneralCallback(i % 2 ? YQUCDevice::GeneralCallback{} : [state, &calls](const std::uint8_t*) {
      if (state->size() == 64) ++calls;
    });
  }
  // Without at least one call, the check that none was broken would prove nothing.
  usb_test::waitUntil([&] { return calls.load() > 0; });
  done = true;
  sender.join();
  // The callbacks hold references to the local counters, so they must be gone before the test
  // returns.
  device.clearCallbacks();
  EXPECT_EQ(broken.load(), 0);
}

// A callback that closes its own device, or drops the last reference to it:
// streaming stops, the thread ends when the callback returns, and the
// messages after it in the same reply reach no callback.
TEST_F(YQUCDeviceTest, ACallbackMayCloseOrReleaseItsOwnDevice) {
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "released" : "closed");
    auto holder = std::make_shared<YQUCDevice>();
    ASSERT_TRUE(holder->open(USBDeviceOSHandle(path)));
    // Watches the device without keeping it alive, to tell a closed device from a destroyed one.
    const std::weak_ptr<YQUCDevice> watch = holder;
    std::atomic<int> calls{0};
    holder->setGeneralCallback([&](const std::uint8_t*) {
      ++calls;
      if (release)
        holder.reset();
      else
        holder->close();
    });
    // Both messages are queued before streaming starts, so the second is already there when the
    // first one's callback closes the device.
    sim->push_message(0x20, {1});
    sim->push_message(0x21, {2});
    ASSERT_TRUE(holder->setCallback(1, typeBD()));
    // Waits for the thread to be gone as well as for the first call, so a wrong call for the
    // second message would already be counted.
    usb_test::waitUntil([&] { return calls.load() >= 1 && !usb_test::threadNamed("YQ::Ember (Test"); });
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(watch.expired(), release);
    EXPECT_FALSE(sim->streaming());
    EXPECT_EQ(sim->logged_requests().back().code, ioctl::stop_streaming);
    holder.reset();
  }
}

TEST_F(YQUCDeviceTest, StressStartStopCloseAndRemovalWhileTheDeviceSends) {
  ASSERT_TRUE(open());
  std::atomic<bool> reading{false};
  std::atomic<int> late{0}, calls{0};
  auto callback = [&](const std::uint8_t* p, std::uint32_t n) {
    // Counts a call made while `reading` is false and a damaged payload alike; both must stay at
    // zero.
    if (!reading.load() || n != 1 || p[0] != 0x42) ++late;
    ++calls;
  };
  std::atomic<bool> done{false};
  std::thread sender([&] {
    while (!done.load()) {
      sim->push_message(0xBD, {0x42});
      platform::clock()->sleep_for(std::chrono::microseconds(200));
    }
  });
  usb_test::StartStopRounds{[&] { ASSERT_TRUE(device.setCallback(1, callback)); },
                            [&](int round) { return sim->pending_reads() > 0 || calls.load() > round; },
                            [&] { device.clearCallbacks(); },
                            [&] {
                              device.close();
                              ASSERT_TRUE(open());
                            },
                            [&] { return calls.load() > 0; }}
      .run(reading);
  // Set before the start, because the first call can come before setCallback returns.
  reading = true;
  ASSERT_TRUE(device.setCallback(1, callback));
  usb_test::waitUntil([&] { return sim->pending_reads() > 0; });
  platform::device_bus().unplug(path);
  // The device is already unplugged here, and stopping must still return. `reading` is cleared
  // only afterwards, so any call after this line counts as late.
  device.clearCallbacks();
  reading = false;
  done = true;
  sender.join();
  device.close();
  EXPECT_EQ(late.load(), 0);
  EXPECT_GT(calls.load(), 0);
}

}  // namespace
