// Driver requests as the device classes rely on them: completion through the
// calling thread's record, the 500 ms default time-out (258), the cancel
// event (1223), error numbers, short replies, unknown codes, removal, and
// above all: no write into a caller's buffer after the call has returned.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/testing/bus.hpp"
#include "platform/thread.hpp"
#include "platform/usb_bus.hpp"
#include "platform/usb_driver.hpp"

using namespace std::chrono_literals;
using bus_test::BusScope;
using bus_test::ScriptedDevice;
using platform::IoFault;
using platform::IoRequest;
using platform::PendingIo;
namespace win_error = platform::win_error;

namespace {

// The two codes select the behaviour of the scripted device: echo_code is answered inside the
// handler, held_code stays open until a test completes, cancels or abandons it.
constexpr std::uint32_t echo_code = platform::driver_ioctl::driver_request;
constexpr std::uint32_t held_code = platform::driver_ioctl::dfu_get_status;

// Echoes its input for echo_code, keeps held_code requests pending, refuses
// anything else as unknown.
std::shared_ptr<ScriptedDevice> make_device() {
  auto dev = std::make_shared<ScriptedDevice>();
  // The handler is stored in the device itself, so it captures a plain pointer; a captured
  // shared_ptr would make the device own itself and never be freed.
  auto* raw = dev.get();
  dev->set_handler([raw](IoRequest& r) {
    if (r.code() == echo_code) return r.reply(r.input());
    if (r.code() == held_code) return raw->hold(r.defer());
    r.fail(win_error::driver_invalid_ioctl);
  });
  return dev;
}

// Members are destroyed in reverse order, so the handle goes first and the bus scope last. Keep
// scope at the top and handle at the bottom when adding members.
struct DriverTest : ::testing::Test {
  BusScope scope;
  std::u16string path = bus_test::test_path(u"a1");
  std::shared_ptr<ScriptedDevice> device = make_device();
  platform::DeviceHandle handle;

  // Plugging has to come before opening, since a path that is not present cannot be opened. The
  // assertions stop a test whose handle would be useless.
  void SetUp() override {
    ASSERT_EQ(platform::device_bus().plug(platform::usb_device_interface_class, path, device), win_error::success);
    platform::WinError e = 0;
    handle = platform::open_device(path, &e);
    ASSERT_TRUE(handle.valid());
    ASSERT_EQ(e, win_error::success);
  }
};

// Fills the buffer with a byte that the replies in these tests do not contain, so that any write
// shows up when the buffer is compared with a fresh sentinel.
std::array<std::uint8_t, 8> sentinel() {
  std::array<std::uint8_t, 8> b;
  b.fill(0xEE);
  return b;
}

}  // namespace

// --- opening ---------------------------------------------------------------

TEST_F(DriverTest, OpenFindsPresentPathsWithoutRegardToCaseAndRefusesAbsentOnes) {
  std::u16string upper = path;
  for (auto& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  EXPECT_TRUE(platform::open_device(upper).valid());

  platform::WinError e = 0;
  EXPECT_FALSE(
      platform::open_device(u"\\\\?\\usb#vid_2e5c&pid_9999#x#{00000000-0000-0000-0000-000000000000}", &e).valid());
  // An absent path and an empty one give the same number, so a caller cannot tell them apart by
  // the error.
  EXPECT_EQ(e, win_error::file_not_found);
  EXPECT_FALSE(platform::open_device(u"", &e).valid());
  EXPECT_EQ(e, win_error::file_not_found);
}

TEST_F(DriverTest, ADeviceMayRefuseAnOpenWithItsOwnError) {
  device->refuse_open(win_error::access_denied);
  platform::WinError e = 0;
  EXPECT_FALSE(platform::open_device(path, &e).valid());
  EXPECT_EQ(e, win_error::access_denied);
}

TEST_F(DriverTest, RequestsOnAClosedOrEmptyHandleFailAsInvalidHandle) {
  platform::DeviceHandle none;
  std::uint32_t n = 7;
  // The member function and the free function have to agree here: an empty handle is refused
  // before any device is involved.
  EXPECT_EQ(none.io_control(echo_code, "x", 1, nullptr, 0, &n), win_error::invalid_handle);
  EXPECT_EQ(platform::device_io_control(none, echo_code, "x", 1, nullptr, 0, &n), win_error::invalid_handle);
  handle.close();
  EXPECT_FALSE(handle.valid());
  // The device hears of the close exactly once.
  EXPECT_EQ(device->closes(), 1);
}

// --- completion ------------------------------------------------------------

TEST_F(DriverTest, AnImmediateAnswerCompletesWithoutWaitingAndReportsItsBytes) {
  const std::uint8_t in[5] = {1, 2, 3, 4, 5};
  std::uint8_t out[16] = {};
  std::uint32_t n = 0;
  // The clock is the simulated one of the scope, so an equal reading afterwards proves that no
  // time was waited at all, not merely little.
  const auto t0 = scope.clock->now();
  EXPECT_EQ(platform::device_io_control(handle, echo_code, in, 5, out, sizeof out, &n), win_error::success);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(0, std::memcmp(in, out, 5));
  EXPECT_EQ(scope.clock->now(), t0);

  // Synchronous form, and the overlapped form that sets the record's event.
  n = 0;
  EXPECT_EQ(handle.io_control(echo_code, in, 3, out, sizeof out, &n), win_error::success);
  EXPECT_EQ(n, 3u);
  // With a record, an immediate answer still returns success instead of io_pending, yet the event
  // is set and the result stays readable from the record without waiting.
  platform::Event done;
  platform::Overlapped ovl(&done);
  EXPECT_EQ(handle.io_control(echo_code, in, 4, out, sizeof out, &n, &ovl), win_error::success);
  EXPECT_TRUE(done.is_set());
  EXPECT_EQ(handle.overlapped_result(ovl, &n, false), win_error::success);
  EXPECT_EQ(n, 4u);
}

TEST_F(DriverTest, ALaterAnswerCompletesThroughTheCallersRecord) {
  std::uint8_t out[4] = {};
  std::uint32_t n = 0;
  // The request blocks the calling thread, so the answer has to come from another one, which spins
  // until the device holds the request.
  std::thread answer = platform::start_thread([&] {
    while (device->held().empty()) std::this_thread::yield();
    const std::uint8_t reply[3] = {9, 8, 7};
    EXPECT_TRUE(device->held()[0].complete(reply));
  });
  EXPECT_EQ(platform::device_io_control(handle, held_code, nullptr, 0, out, sizeof out, &n, 2000), win_error::success);
  answer.join();
  // Three bytes answer a four-byte buffer: the count follows the reply, not the size of the
  // buffer.
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(out[2], 7);
}

TEST_F(DriverTest, EachThreadCompletesThroughItsOwnRecord) {
  constexpr int threads = 4, rounds = 500;
  std::atomic<int> failures{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        // Unique to thread and round, as i stays below 100000: thread 3 in round 499 sends 300499.
        // An answer delivered to another thread's record would come back as a different value.
        const std::uint32_t value = static_cast<std::uint32_t>(t * 100000 + i);
        std::uint32_t back = 0, n = 0;
        if (platform::device_io_control(handle, echo_code, &value, 4, &back, 4, &n) != 0 || n != 4 || back != value)
          ++failures;
      }
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(failures.load(), 0);
  // 4 threads of 500 rounds make 2000 requests, so none was lost or sent twice.
  EXPECT_EQ(device->requests(), threads * rounds);
}

// --- time-out and cancel -----------------------------------------------------

TEST_F(DriverTest, TimeOutIs500MsByDefaultAndTheLateAnswerIsNeverWritten) {
  auto out = sentinel();
  // Starts at a value other than 0 to show that a time-out resets the count rather than leaving it
  // alone.
  std::uint32_t n = 99;
  const auto t0 = scope.clock->now();
  EXPECT_EQ(platform::device_io_control(handle, held_code, nullptr, 0, out.data(), 8, &n), win_error::wait_timeout);
  EXPECT_EQ(scope.clock->now() - t0, 500ms);
  EXPECT_EQ(n, 0u);

  // The device answers after the caller gave up: nothing lands.
  auto held = device->held();
  // The device keeps its reference after the caller has gone. ended() reports that state, and
  // complete() returns false instead of touching the buffer.
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(held[0].ended());
  const std::uint8_t reply[4] = {1, 2, 3, 4};
  EXPECT_FALSE(held[0].complete(reply));
  EXPECT_EQ(out, sentinel());
}

TEST_F(DriverTest, AGivenTimeOutIsWaitedInFull) {
  std::uint32_t n = 0;
  const auto t0 = scope.clock->now();
  // The explicit 2000 ms replaces the default of 500 ms; a null output buffer is accepted as its
  // size is 0.
  EXPECT_EQ(platform::device_io_control(handle, held_code, nullptr, 0, nullptr, 0, &n, 2000), win_error::wait_timeout);
  EXPECT_EQ(scope.clock->now() - t0, 2000ms);
}

TEST_F(DriverTest, ADelayedAnswerWithinTheTimeOutArrivesAndOnePastItIsDropped) {
  // 300 ms lies inside the default time-out of 500 ms, so the answer arrives and the clock has
  // moved by the delay, not by the time-out.
  ASSERT_EQ(platform::device_bus().inject_fault(path, IoFault::delayed(300ms, echo_code)), win_error::success);
  const std::uint8_t in[2] = {0xAB, 0xCD};
  auto out = sentinel();
  std::uint32_t n = 0;
  const auto t0 = scope.clock->now();
  EXPECT_EQ(platform::device_io_control(handle, echo_code, in, 2, out.data(), 8, &n), win_error::success);
  EXPECT_EQ(scope.clock->now() - t0, 300ms);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(out[0], 0xAB);

  ASSERT_EQ(platform::device_bus().inject_fault(path, IoFault::delayed(2s, echo_code)), win_error::success);
  // The first half wrote 0xAB and 0xCD into the buffer, so it has to be refilled before it can
  // prove that nothing was written.
  out = sentinel();
  EXPECT_EQ(platform::device_io_control(handle, echo_code, in, 2, out.data(), 8, &n), win_error::wait_timeout);
  scope.clock->advance(5s);  // the device's timer fires after the caller left
  EXPECT_EQ(out, sentinel());
  // The advance of 5 s passes the delay of 2 s, so a timer still pending here would be one left
  // behind by the abandoned request.
  EXPECT_EQ(scope.clock->pending_timers(), 0u);
}

TEST_F(DriverTest, TheCancelEventEndsTheWaitWith1223AndCancelsTheRequest) {
  platform::Event cancel;
  // Nothing in the test advances the clock by hand: the wait itself carries it to this timer at
  // 100 ms, well before the time-out of 5000 ms.
  scope.clock->call_after(100ms, [&] { cancel.set(); });
  auto out = sentinel();
  std::uint32_t n = 5;
  const auto t0 = scope.clock->now();
  EXPECT_EQ(platform::device_io_control(handle, held_code, nullptr, 0, out.data(), 8, &n, 5000, &cancel),
            win_error::cancelled);
  EXPECT_EQ(scope.clock->now() - t0, 100ms);
  EXPECT_EQ(n, 0u);
  auto held = device->held();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(held[0].ended());
  EXPECT_FALSE(held[0].complete());
  EXPECT_EQ(out, sentinel());
}

TEST_F(DriverTest, ACancelledRequestRunsTheDevicesCancelHandler) {
  std::atomic<int> cancelled{0};
  auto dev = std::make_shared<ScriptedDevice>([&](IoRequest& r) {
    // The local PendingIo goes out of scope when the handler returns, yet the request stays
    // pending. It ends by time-out, which counts as a cancellation and runs the handler once.
    PendingIo p = r.defer();
    p.set_cancel_handler([&] { ++cancelled; });
  });
  const auto p2 = bus_test::test_path(u"b2");
  ASSERT_EQ(platform::device_bus().plug(platform::usb_device_interface_class, p2, dev), 0u);
  auto h = platform::open_device(p2);
  EXPECT_EQ(platform::device_io_control(h, 1, nullptr, 0, nullptr, 0, nullptr), win_error::wait_timeout);
  EXPECT_EQ(cancelled.load(), 1);
}

TEST_F(DriverTest, CancelIoEndsOnlyTheCallingThreadsRequestsWithOperationAborted) {
  platform::Event e1, e2;
  platform::Overlapped mine(&e1), theirs(&e2);
  std::uint8_t out1[4], out2[4];
  ASSERT_EQ(handle.io_control(held_code, nullptr, 0, out1, 4, nullptr, &mine), win_error::io_pending);
  // The second request is issued on a thread that has already finished when cancel_io runs, which
  // leaves ownership by thread as the only difference between the two.
  std::thread other(
      [&] { EXPECT_EQ(handle.io_control(held_code, nullptr, 0, out2, 4, nullptr, &theirs), win_error::io_pending); });
  other.join();
  EXPECT_EQ(handle.cancel_io(), win_error::success);
  std::uint32_t n = 0;
  EXPECT_EQ(handle.overlapped_result(mine, &n, false), win_error::operation_aborted);
  EXPECT_TRUE(e1.is_set());
  // io_incomplete means still pending: the call without waiting reports the state and does not end
  // the request.
  EXPECT_EQ(handle.overlapped_result(theirs, &n, false), win_error::io_incomplete);
  EXPECT_FALSE(e2.is_set());
  // Naming the record cancels it from any thread, unlike the form without an argument. A second
  // attempt finds nothing pending and gives not_found.
  EXPECT_EQ(handle.cancel_io(theirs), win_error::success);
  EXPECT_EQ(handle.overlapped_result(theirs, &n, false), win_error::operation_aborted);
  EXPECT_EQ(handle.cancel_io(theirs), win_error::not_found);
}

TEST_F(DriverTest, ARecordCarriesOneRequestAtATimeAndCancelsItWhenDestroyed) {
  platform::Event ev;
  // Declared outside the inner block so that it outlives the record and can still be examined
  // after the late answer.
  std::uint8_t out[4] = {};
  {
    platform::Overlapped ovl(&ev);
    ASSERT_EQ(handle.io_control(held_code, nullptr, 0, out, 4, nullptr, &ovl), win_error::io_pending);
    // The record is busy until its request ends. The second call is refused before it reaches the
    // device, which is why held() has one entry below.
    EXPECT_EQ(handle.io_control(held_code, nullptr, 0, out, 4, nullptr, &ovl), win_error::invalid_parameter);
  }
  auto held = device->held();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(held[0].ended());
  const std::uint8_t reply[4] = {1, 1, 1, 1};
  EXPECT_FALSE(held[0].complete(reply));
  EXPECT_EQ(out[0], 0);
}

TEST(DriverRace, AnAnswerRacingTheTimeOutEitherLandsWholeBeforeTheReturnOrNotAtAll) {
  // Real time: a device thread answers at arbitrary moments around a 1 ms
  // time-out. Whatever the timing, the result and the buffer agree.
  platform::device_bus().unplug_all();
  auto dev = std::make_shared<ScriptedDevice>();
  auto* raw = dev.get();
  dev->set_handler([raw](IoRequest& r) { raw->hold(r.defer()); });
  const auto p = bus_test::test_path(u"race");
  ASSERT_EQ(platform::device_bus().plug(platform::usb_device_interface_class, p, dev), 0u);
  auto h = platform::open_device(p);
  std::atomic<bool> stop{false};
  std::thread answerer([&] {
    // held() returns the whole list, ended requests included, so next remembers how far it has
    // been answered and each request is completed once.
    std::size_t next = 0;
    const std::uint8_t reply[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    while (!stop) {
      auto held = raw->held();
      for (; next < held.size(); ++next) {
        // 0, 0.4, 0.8 or 1.2 ms after the request: before and after the time-out.
        std::this_thread::sleep_for(std::chrono::microseconds(400 * (next % 4)));
        // The result is ignored on purpose: true and false are both right here, depending on which
        // side won.
        held[next].complete(reply);
      }
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 200; ++i) {
    // Each round uses a new local buffer, so a write arriving after its round would land in memory
    // that is no longer its own.
    std::array<std::uint8_t, 8> out;
    out.fill(0xEE);
    std::uint32_t n = 0;
    const auto r = platform::device_io_control(h, 1, nullptr, 0, out.data(), 8, &n, 1);
    std::array<std::uint8_t, 8> after = out;
    if (r == win_error::success) {
      EXPECT_EQ(n, 8u);
      // The last byte of the reply is checked because it proves, with the count of 8, that the
      // copy was finished before the call returned.
      EXPECT_EQ(after[7], 8);
    } else {
      EXPECT_EQ(r, win_error::wait_timeout);
      // Leaves a short gap in which a late answer could still write, before the buffer is
      // compared.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      EXPECT_EQ(out, sentinel()) << "late write after a time-out";
    }
  }
  // The flag has to be set before the join, or the answering loop would not end.
  stop = true;
  answerer.join();
  platform::device_bus().unplug_all();
}

// --- errors, short replies, unknown codes ------------------------------------

TEST_F(DriverTest, ErrorsOfTheDeviceAndOfInjectedFaultsComeBackAsTheirNumbers) {
  std::uint32_t n = 3;
  // A code the device does not know: the driver's own number.
  EXPECT_EQ(platform::device_io_control(handle, 0x80890000, nullptr, 0, nullptr, 0, &n),
            win_error::driver_invalid_ioctl);
  // The last argument limits the failure to two requests, so the third of the calls below goes
  // through to the device.
  ASSERT_EQ(platform::device_bus().inject_fault(path, IoFault::failing(win_error::gen_failure, echo_code, 2)), 0u);
  const std::uint8_t in = 1;
  std::uint8_t out = 0;
  EXPECT_EQ(platform::device_io_control(handle, echo_code, &in, 1, &out, 1, &n), win_error::gen_failure);
  EXPECT_EQ(platform::device_io_control(handle, echo_code, &in, 1, &out, 1, &n), win_error::gen_failure);
  EXPECT_EQ(platform::device_io_control(handle, echo_code, &in, 1, &out, 1, &n), win_error::success);
  // Four requests were made: the unknown code and the third echo arrived, the two failed ones did
  // not.
  EXPECT_EQ(device->requests(), 2);  // failed requests never reached the device
}

TEST_F(DriverTest, AShortReplyReportsFewerBytesAndWritesNoMore) {
  ASSERT_EQ(platform::device_bus().inject_fault(path, IoFault::short_reply_of(3, echo_code)), 0u);
  const std::uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  auto out = sentinel();
  std::uint32_t n = 0;
  EXPECT_EQ(platform::device_io_control(handle, echo_code, in, 8, out.data(), 8, &n), win_error::success);
  // A short reply still counts as success, so callers have to look at the count: here 3 of 8
  // bytes, with the fourth still 0xEE.
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(out[3], 0xEE);
}

TEST_F(DriverTest, AReplyLongerThanTheOutputBufferFailsWithInsufficientBuffer) {
  const std::uint8_t in[8] = {};
  std::uint8_t out[4] = {};
  std::uint32_t n = 9;
  // The reply is not cut to fit: 8 bytes for a buffer of 4 fail as a whole and the count is 0.
  EXPECT_EQ(platform::device_io_control(handle, echo_code, in, 8, out, 4, &n), win_error::insufficient_buffer);
  EXPECT_EQ(n, 0u);
  // A null buffer with a size other than 0 is a wrong argument, refused as such rather than as a
  // buffer that is too small.
  EXPECT_EQ(handle.io_control(echo_code, in, 8, nullptr, 4, &n), win_error::invalid_parameter);
}

TEST_F(DriverTest, AHandlerThatNeitherAnswersNorDefersFailsTheRequest) {
  auto dev = std::make_shared<ScriptedDevice>([](IoRequest&) {});
  const auto p2 = bus_test::test_path(u"mute");
  ASSERT_EQ(platform::device_bus().plug(platform::usb_device_interface_class, p2, dev), 0u);
  auto h = platform::open_device(p2);
  // The request ends with an error as soon as the handler returns without reply, fail or defer,
  // instead of running into the time-out.
  EXPECT_EQ(platform::device_io_control(h, 1, nullptr, 0, nullptr, 0, nullptr), win_error::gen_failure);
}

TEST_F(DriverTest, AnUnansweredRequestTimesOutAndASynchronousOneWaitsForItsDelayedAnswer) {
  ASSERT_EQ(platform::device_bus().inject_fault(path, IoFault::unanswered(echo_code)), 0u);
  std::uint8_t in = 5, out = 0;
  std::uint32_t n = 0;
  EXPECT_EQ(platform::device_io_control(handle, echo_code, &in, 1, &out, 1, &n, 700), win_error::wait_timeout);
  ASSERT_EQ(platform::device_bus().inject_fault(path, IoFault::delayed(10s, echo_code)), 0u);
  const auto t0 = scope.clock->now();
  // The member form without a record has no time-out: it sits out the full 10 s, far beyond the
  // 500 ms of device_io_control.
  EXPECT_EQ(handle.io_control(echo_code, &in, 1, &out, 1, &n), win_error::success);
  EXPECT_EQ(scope.clock->now() - t0, 10s);
  EXPECT_EQ(out, 5);
}

// --- removal and closing ------------------------------------------------------

TEST_F(DriverTest, RemovalFailsThePendingRequestAndEveryLaterOneOnOpenHandles) {
  // The device vanishes 50 ms into the wait, so the call ends then and not at its time-out of 5000
  // ms.
  ASSERT_EQ(platform::device_bus().inject_fault(path, IoFault::removal_while_pending(50ms, held_code)), 0u);
  auto out = sentinel();
  std::uint32_t n = 0;
  const auto t0 = scope.clock->now();
  EXPECT_EQ(platform::device_io_control(handle, held_code, nullptr, 0, out.data(), 8, &n, 5000),
            win_error::driver_device_removed);
  EXPECT_EQ(scope.clock->now() - t0, 50ms);
  EXPECT_EQ(out, sentinel());
  EXPECT_FALSE(platform::device_bus().present(path));

  const std::uint8_t in = 1;
  // A handle opened before the removal stays tied to the removed device and reports that, while
  // opening the path anew finds nothing and gives file_not_found.
  EXPECT_EQ(platform::device_io_control(handle, echo_code, &in, 1, out.data(), 8, &n),
            win_error::driver_device_removed);
  platform::WinError e = 0;
  EXPECT_FALSE(platform::open_device(path, &e).valid());
  EXPECT_EQ(e, win_error::file_not_found);
}

TEST_F(DriverTest, UnpluggingFailsRequestsThatTheDeviceHolds) {
  platform::Event ev;
  platform::Overlapped ovl(&ev);
  auto out = sentinel();
  ASSERT_EQ(handle.io_control(held_code, nullptr, 0, out.data(), 8, nullptr, &ovl), win_error::io_pending);
  ASSERT_EQ(platform::device_bus().unplug(path), win_error::success);
  // Unplugging signals the event, so a thread waiting on the record wakes up and can read the
  // removal from it.
  EXPECT_TRUE(ev.is_set());
  std::uint32_t n = 0;
  EXPECT_EQ(handle.overlapped_result(ovl, &n, false), win_error::driver_device_removed);
  EXPECT_FALSE(device->held()[0].complete(std::array<std::uint8_t, 8>{}));
  EXPECT_EQ(out, sentinel());
  EXPECT_EQ(platform::device_bus().unplug(path), win_error::file_not_found);
}

TEST_F(DriverTest, ClosingAHandleAbortsItsPendingRequestsAndBlocksLateWrites) {
  platform::Event ev;
  platform::Overlapped ovl(&ev);
  auto out = sentinel();
  ASSERT_EQ(handle.io_control(held_code, nullptr, 0, out.data(), 8, nullptr, &ovl), win_error::io_pending);
  // Moving hands over the open handle with its pending request: the bus still counts one, and only
  // closing the new owner aborts the request.
  platform::DeviceHandle keep = std::move(handle);
  EXPECT_EQ(platform::device_bus().open_handles(path), 1u);
  keep.close();
  EXPECT_EQ(platform::device_bus().open_handles(path), 0u);
  EXPECT_TRUE(ev.is_set());
  EXPECT_FALSE(device->held()[0].complete(std::array<std::uint8_t, 8>{}));
  EXPECT_EQ(out, sentinel());
}

TEST_F(DriverTest, ASynchronousRequestHeldByTheDeviceEndsWhenTheDeviceIsPulledOut) {
  // The synchronous call below has no time-out and the device will not answer, so pulling the
  // device from another thread is the only way it returns.
  std::thread puller([&] {
    while (device->held().empty()) std::this_thread::yield();
    platform::device_bus().unplug(path);
  });
  std::uint8_t out[2];
  std::uint32_t n = 1;
  EXPECT_EQ(handle.io_control(held_code, nullptr, 0, out, 2, &n), win_error::driver_device_removed);
  EXPECT_EQ(n, 0u);
  puller.join();
}
