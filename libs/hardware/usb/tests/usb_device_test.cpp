// The driver I/O primitive of USBDevice and the requests built on it: what a
// request gives back when the device answers at once, later, too late or
// never, when the caller cancels it, and which bytes vendor, driver and
// firmware-update requests put on the wire.
#include <yq/ember2/USBDevice.hpp>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "USBDeviceOSImpl.hpp"
#include "platform/usb_requests.hpp"
#include "support/usb_test_support.hpp"

using namespace std::chrono_literals;
using namespace YQ::Ember2;
using platform::IoFault;
using platform::IoRequest;
namespace ioctl = platform::driver_ioctl;
namespace we = platform::win_error;
using usb_test::BusScope;
using usb_test::ScriptedDevice;

namespace {

// Exposes the implementation to the tests.
class ProbeDevice : public USBDevice {
 public:
  using USBDevice::osImpl;
};

// These request codes serve as labels for behaviours. The handler installed in SetUp decides what
// happens to each, so the names say what the scripted device does and not what the request is
// normally for.
constexpr std::uint32_t kEcho = ioctl::driver_request;   // answered at once with the input
constexpr std::uint32_t kLater = ioctl::dfu_get_status;  // answered 100 ms later
constexpr std::uint32_t kNever = ioctl::dfu_download;    // kept pending
constexpr std::uint32_t kGenFailure = ioctl::dfu_abort;  // fails with 31
constexpr std::uint32_t kUnknown = ioctl::dfu_upload;    // refused as unknown

// Opens one scripted device whose replies are chosen by request code. Tests that need other
// replies install their own handler after SetUp, when the device is already open.
struct PrimitiveTest : ::testing::Test {
  BusScope scope;
  std::u16string path = usb_test::usbPath(u"prim", 0x2E5C, 0x2102);
  std::shared_ptr<ScriptedDevice> device = std::make_shared<ScriptedDevice>();
  ProbeDevice usb;

  void SetUp() override {
    // The handler is stored in the device itself. Capturing the shared pointer would make the
    // device own itself and never be freed, so a plain pointer is used, valid as long as the
    // handler exists.
    ScriptedDevice* raw = device.get();
    auto clock = scope.clock;
    device->set_handler([raw, clock](IoRequest& r) {
      switch (r.code()) {
        case kEcho:
          return r.reply(r.input());
        case kLater: {
          platform::PendingIo p = r.defer();
          // The deferred request is copied into the timer's lambda, because r is only a reference
          // that belongs to the running handler call.
          clock->call_after(100ms, [p]() mutable {
            static constexpr std::uint8_t status[6] = {0, 5, 0, 0, 5, 0};
            p.complete(status);
          });
          return;
        }
        case kNever:
          // The held request stays available through held(), where a test can see whether it was
          // ended or can answer it by hand.
          return raw->hold(r.defer());
        // Both codes fail with the same error, so a different result for the two can only come
        // from deviceIoControl.
        case ioctl::display_request:
        case kGenFailure:
          return r.fail(we::gen_failure);
        default:
          return r.fail(we::driver_invalid_ioctl);
      }
    });
    usb_test::plug(platform::usb_device_interface_class, path, device);
    ASSERT_TRUE(usb.open(USBDeviceOSHandle(path)));
  }

  // Measures on the clock of the bus scope, which tests can advance themselves. That is why
  // elapsed times are compared for exact equality and not within a tolerance.
  std::chrono::nanoseconds since(platform::Clock::time_point t0) const { return scope.clock->now() - t0; }
};

}  // namespace

TEST_F(PrimitiveTest, AnImmediateAnswerReturnsAtOnceWithItsBytes) {
  const std::uint8_t in[5] = {1, 2, 3, 4, 5};
  std::uint8_t out[16] = {};
  // The count starts with a wrong value to show that the call sets it.
  std::uint32_t got = 99;
  const auto t0 = scope.clock->now();
  EXPECT_EQ(usb.deviceIoControl(kEcho, in, 5, out, sizeof out, &got), 0u);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(0, std::memcmp(in, out, 5));
  EXPECT_EQ(since(t0), 0ns);

  // An immediate answer wins even over a cancel event that is already set.
  platform::Event cancel;
  cancel.set();
  // Three bytes are sent this time, so the count must change from 5 to 3 and cannot be left over
  // from the first call.
  EXPECT_EQ(usb.deviceIoControl(kEcho, in, 3, out, sizeof out, &got, 0, &cancel), 0u);
  EXPECT_EQ(got, 3u);
}

TEST_F(PrimitiveTest, APendingRequestIsWaitedForUntilTheDeviceAnswers) {
  std::uint8_t status[6] = {};
  std::uint32_t got = 0;
  const auto t0 = scope.clock->now();
  // No time-out is given, so the default of 500 ms applies, and the answer after 100 ms falls well
  // within it.
  EXPECT_EQ(usb.deviceIoControl(kLater, nullptr, 0, status, sizeof status, &got), 0u);
  EXPECT_EQ(got, 6u);
  EXPECT_EQ(status[4], 5);
  EXPECT_EQ(since(t0), 100ms);
}

TEST_F(PrimitiveTest, TimeOutsWaitTheDefaultOrTheGivenTimeAndCancelTheRequest) {
  struct Case {
    std::uint32_t timeoutMs;
    std::chrono::milliseconds waited;
  };
  // A time-out of 0 means the default and not "do not wait": it waits 500 ms, just as
  // kDefaultIoTimeoutMs does. Other values are taken as they are, whether shorter or longer than
  // the default.
  for (const Case c : {Case{0, 500ms}, Case{2000, 2000ms}, Case{kDefaultIoTimeoutMs, 500ms}, Case{37, 37ms}}) {
    std::uint8_t out[4] = {};
    std::uint32_t got = 77;
    const auto t0 = scope.clock->now();
    EXPECT_EQ(usb.deviceIoControl(kNever, nullptr, 0, out, sizeof out, &got, c.timeoutMs), we::wait_timeout)
        << c.timeoutMs;
    EXPECT_EQ(since(t0), c.waited) << c.timeoutMs;
    EXPECT_EQ(got, 0u);
    // Each pass adds one held request to the same device, so the newest one, at the back, belongs
    // to this call.
    const auto held = device->held();
    ASSERT_FALSE(held.empty());
    EXPECT_TRUE(held.back().ended()) << "the timed-out request is cancelled before the call returns";
  }
}

TEST_F(PrimitiveTest, ALateAnswerIsNeverWrittenIntoTheCallersBuffer) {
  // The device answers at once, but the answer takes 600 ms to arrive.
  ASSERT_EQ(platform::device_bus().inject_fault(path, IoFault::delayed(600ms, kEcho)), 0u);
  const std::uint8_t in[4] = {0xA1, 0xA2, 0xA3, 0xA4};
  std::array<std::uint8_t, 8> out;
  out.fill(0xEE);
  std::uint32_t got = 0;
  // The delay of 600 ms exceeds the default of 500 ms, so the call gives up first.
  EXPECT_EQ(usb.deviceIoControl(kEcho, in, 4, out.data(), out.size(), &got), we::wait_timeout);
  // Moves the clock far beyond the moment the answer was due. If the request still referred to the
  // caller's buffer, the bytes 0xA1 to 0xA4 would replace the 0xEE pattern now.
  scope.clock->advance(2s);
  for (auto b : out) EXPECT_EQ(b, 0xEE);
  EXPECT_EQ(got, 0u);

  // The same delay within a longer time-out is simply waited for.
  ASSERT_EQ(platform::device_bus().inject_fault(path, IoFault::delayed(600ms, kEcho)), 0u);
  // With 1000 ms allowed, the 600 ms delay ends in time and the bytes arrive. This also shows that
  // the time-out before left the handle usable.
  EXPECT_EQ(usb.deviceIoControl(kEcho, in, 4, out.data(), out.size(), &got, 1000), 0u);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(out[0], 0xA1);
}

TEST_F(PrimitiveTest, TheCancelEventEndsAPendingRequestWithCancelled) {
  platform::Event cancel;
  // The event is set after 150 ms, before the default time-out of 500 ms, so the result must be
  // cancelled and not wait_timeout.
  scope.clock->call_after(150ms, [&cancel] { cancel.set(); });
  std::uint8_t out[4] = {};
  std::uint32_t got = 5;
  const auto t0 = scope.clock->now();
  EXPECT_EQ(usb.deviceIoControl(kNever, nullptr, 0, out, sizeof out, &got, 0, &cancel), we::cancelled);
  EXPECT_EQ(since(t0), 150ms);
  EXPECT_EQ(got, 0u);
  auto held = device->held();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(held[0].ended()) << "CancelIo ended the request";
  EXPECT_FALSE(held[0].complete()) << "a cancelled request cannot be answered any more";
}

TEST_F(PrimitiveTest, GeneralFailureCountsAsSuccessOnlyForTheDisplayRequest) {
  EXPECT_EQ(ioctl::display_request, 0x80892040u);
  // The device fails this request with gen_failure too, but the primitive turns that into 0 for
  // this code. A caller therefore cannot learn from the result that the device reported a general
  // failure.
  EXPECT_EQ(usb.deviceIoControl(ioctl::display_request, nullptr, 0, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(usb.deviceIoControl(kGenFailure, nullptr, 0, nullptr, 0, nullptr), we::gen_failure);
  EXPECT_EQ(usb.deviceIoControl(kUnknown, nullptr, 0, nullptr, 0, nullptr), we::driver_invalid_ioctl);
}

TEST_F(PrimitiveTest, RequestsOnAClosedOrRemovedDeviceFailWithTheirErrors) {
  // The order matters. After the removal the handle still exists and requests fail with the
  // removal error. After close there is no handle, and the error changes to invalid_handle.
  platform::device_bus().unplug(path);
  EXPECT_EQ(usb.deviceIoControl(kEcho, "x", 1, nullptr, 0, nullptr), we::driver_device_removed);
  usb.close();
  EXPECT_EQ(usb.deviceIoControl(kEcho, "x", 1, nullptr, 0, nullptr), we::invalid_handle);
}

TEST_F(PrimitiveTest, ARemovalWhilePendingEndsTheRequestWithTheRemovalError) {
  // The removal comes after 50 ms, before the default time-out, so the waiting call must return
  // the removal error at once and not run on until wait_timeout.
  ASSERT_EQ(platform::device_bus().inject_fault(path, IoFault::removal_while_pending(50ms, kEcho)), 0u);
  std::uint8_t out[4] = {};
  EXPECT_EQ(usb.deviceIoControl(kEcho, "x", 1, out, sizeof out, nullptr), we::driver_device_removed);
}

TEST_F(PrimitiveTest, TheTimeOutIsLoggedOnlyWhenTheUSBDeviceChannelIsEnabled) {
  {
    // Each block has its own capture, which ends with the block, so the next one starts with an
    // empty text.
    usb_test::LogCapture log(1, {"USBDevice"});
    usb.deviceIoControl(kNever, nullptr, 0, nullptr, 0, nullptr, 2000);
    // The comparison is exact, including the closing parenthesis and the line end, so a change to
    // the message must be made here too.
    EXPECT_EQ(log.text(), "USBDevice: deviceIoControl timed out after 2000 ms)\n");
  }
  {
    usb_test::LogCapture log(1, {"DFUDevice"});
    usb.deviceIoControl(kNever, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(log.text(), "");
  }
  {
    // The channel is the same as in the first block and only the first argument differs. The
    // time-out must then not be logged.
    usb_test::LogCapture log(2, {"USBDevice"});
    usb.deviceIoControl(kNever, nullptr, 0, nullptr, 0, nullptr);
    EXPECT_EQ(log.text(), "");
  }
  {
    // A cancel is not a time-out: nothing is logged.
    usb_test::LogCapture log(1, {"USBDevice"});
    platform::Event cancel;
    cancel.set();
    EXPECT_EQ(usb.deviceIoControl(kNever, nullptr, 0, nullptr, 0, nullptr, 0, &cancel), we::cancelled);
    EXPECT_EQ(log.text(), "");
  }
}

// The waiting thread and the test's own thread use one device object at the same time. If they
// shared a request record, the quick echoes would disturb the pending request.
TEST_F(PrimitiveTest, ThreadsWithRequestsInFlightEachUseTheirOwnRecord) {
  // One thread's request stays pending while another thread's requests
  // complete; each thread has its own entry in the map.
  std::atomic<std::uint32_t> pendingResult{1};
  // The infinite time-out leaves the waiter to be released only by the answer given below. The
  // lambda refers to local variables, so the thread must be joined before the test ends.
  std::thread waiter(
      [&] { pendingResult = usb.deviceIoControl(kNever, nullptr, 0, nullptr, 0, nullptr, kInfiniteIoTimeoutMs); });
  while (device->held().empty()) std::this_thread::yield();

  for (int i = 0; i < 3; ++i) {
    std::uint8_t out[1] = {};
    std::uint32_t got = 0;
    EXPECT_EQ(usb.deviceIoControl(kEcho, "z", 1, out, 1, &got), 0u);
    EXPECT_EQ(out[0], 'z');
  }
  // Answers the held request from this thread. The result true shows that it was still pending, so
  // the three echoes had not ended it.
  EXPECT_TRUE(device->held()[0].complete());
  waiter.join();
  EXPECT_EQ(pendingResult.load(), 0u);

  const ThreadOverlappedMap& map = usb.osImpl().overlappedMap();
  // Four calls were made here by two threads, yet there are two entries: a thread's record is
  // created at its first request and reused afterwards.
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.exclusiveLookups(), 2u) << "later lookups of a thread take only the shared lock";
}

TEST_F(PrimitiveTest, ManyThreadsSendingAtOnceEachGetTheirOwnAnswers) {
  constexpr int kThreads = 6;
  constexpr int kRequests = 500;
  // The threads only count mismatches, and the one check is made after all have been joined.
  std::atomic<int> wrong{0};
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRequests; ++i) {
        // A thread id may be given out again once its thread has ended. Without this meeting point
        // a fast thread could finish before another starts, both could use one entry, and the map
        // would hold fewer than six. Waiting at the second request also means that each thread
        // already has its record.
        if (i == 1) {
          // All threads are alive at once (so their ids differ).
          ++started;
          while (started.load() < kThreads) std::this_thread::yield();
        }
        // The payload names the thread and the request, so a reply delivered to the wrong caller
        // is noticed. The counter needs two bytes: 499 is 0x1F3 and is sent as 0xF3, 0x01.
        const std::uint8_t in[3] = {static_cast<std::uint8_t>(t), static_cast<std::uint8_t>(i),
                                    static_cast<std::uint8_t>(i >> 8)};
        std::uint8_t out[3] = {};
        std::uint32_t got = 0;
        if (usb.deviceIoControl(kEcho, in, 3, out, 3, &got) != 0 || got != 3 || std::memcmp(in, out, 3) != 0) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(usb.osImpl().overlappedMap().size(), std::size_t(kThreads));
}

TEST_F(PrimitiveTest, ARequestMadeFromInsideAWaitOnTheSameThreadStillWorks) {
  // A clock timer that runs on the waiting thread and sends a request of
  // its own while the thread's record carries the pending one.
  std::uint32_t nested = 1;
  std::uint8_t nestedOut[1] = {};
  // The timer fires at 10 ms, while the outer request is pending until 100 ms. The nested call
  // finds its thread's record in use and must not overwrite it, or the outer wait would lose its
  // answer.
  scope.clock->call_after(10ms, [&] { nested = usb.deviceIoControl(kEcho, "n", 1, nestedOut, 1, nullptr); });
  std::uint8_t status[6] = {};
  // The outer call must still end with its own status bytes, where status[4] is 5, although
  // another request began and finished during its wait.
  EXPECT_EQ(usb.deviceIoControl(kLater, nullptr, 0, status, sizeof status, nullptr), we::success);
  EXPECT_EQ(status[4], 5);
  EXPECT_EQ(nested, 0u);
  EXPECT_EQ(nestedOut[0], 'n');
}

// --- requests built on the primitive ----------------------------------------

TEST_F(PrimitiveTest, DriverRequestsGiveTheReplyOrTakeItIntoA512ByteScratch) {
  std::vector<std::uint32_t> outputSizes;
  device->set_handler([&outputSizes](IoRequest& r) {
    if (r.code() != kEcho) return r.fail(we::driver_invalid_ioctl);
    outputSizes.push_back(static_cast<std::uint32_t>(r.output().size()));
    std::array<std::uint8_t, 34> reply{};
    reply[0] = r.input()[0];
    // The reply is limited to the room the caller offered, so the recorded output size and not an
    // overlong answer decides the outcome.
    r.reply(std::span<const std::uint8_t>(reply.data(), std::min<std::size_t>(34, r.output().size())));
  });
  const std::uint8_t command[2] = {0x14, 0x07};
  std::uint8_t reply[34] = {};
  std::uint32_t got = 0;
  EXPECT_TRUE(usb.driverRequest(command, 2, reply, sizeof reply, &got));
  EXPECT_EQ(got, 34u);
  EXPECT_EQ(reply[0], 0x14);
  // Without a reply buffer the request still offers the driver 512 bytes of its own. The bytes are
  // dropped, but the count of 34 is reported to the caller.
  EXPECT_TRUE(usb.driverRequest(command, 2, nullptr, 0, &got));
  EXPECT_EQ(got, 34u);
  EXPECT_EQ(outputSizes, (std::vector<std::uint32_t>{34, 512}));

  device->set_handler([](IoRequest& r) { r.fail(we::gen_failure); });
  EXPECT_FALSE(usb.driverRequest(command, 2, reply, sizeof reply, &got));
}

TEST_F(PrimitiveTest, TheDataLessFirmwareUpdateRequestsSendTheirCodesAlone) {
  struct Seen {
    std::uint32_t code;
    std::size_t in, out;
  };
  std::vector<Seen> seen;
  device->set_handler([&seen](IoRequest& r) {
    // Requests are recorded in the order they arrive, and the four calls below must keep the order
    // of the codes table because both are compared by index.
    seen.push_back({r.code(), r.input().size(), r.output().size()});
    r.complete();
  });
  EXPECT_TRUE(usb.dfuDetachRequest());
  EXPECT_TRUE(usb.dfuReturnToRuntimeRequest());
  EXPECT_TRUE(usb.dfuRequest909());
  EXPECT_TRUE(usb.dfuRequest90A());
  ASSERT_EQ(seen.size(), 4u);
  const std::uint32_t codes[4] = {0x80862404, 0x80862420, 0x80862424, 0x80862428};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(seen[i].code, codes[i]);
    EXPECT_EQ(seen[i].in, 0u);
    EXPECT_EQ(seen[i].out, 0u);
  }
  device->set_handler([](IoRequest& r) { r.fail(we::driver_device_removed); });
  EXPECT_FALSE(usb.dfuDetachRequest());
  EXPECT_FALSE(usb.dfuReturnToRuntimeRequest());
}

TEST_F(PrimitiveTest, AudioDriverValuesAreBytesZeroAndFourOfTheReply) {
  device->set_handler([](IoRequest& r) {
    // The handler refuses any other code or output size, so a successful read also proves that the
    // right request was sent with room for 32 bytes.
    if (r.code() != 0x8087240C || r.output().size() != 32) return r.fail(we::driver_invalid_ioctl);
    std::uint8_t reply[32] = {};
    // The value 200 does not fit a signed byte, so reading it back as 200 shows that the bytes are
    // widened without a sign; with a sign it would be -56.
    reply[0] = 200;
    reply[4] = 7;
    r.reply(reply);
  });
  std::int32_t first = -1, second = -1;
  EXPECT_TRUE(usb.osImpl().readAudioDriverValues(first, second));
  EXPECT_EQ(first, 200);
  EXPECT_EQ(second, 7);
  device->set_handler([](IoRequest& r) { r.fail(we::driver_invalid_ioctl); });
  EXPECT_FALSE(usb.osImpl().readAudioDriverValues(first, second));
}

// Replies that disagree with themselves or come short: each row is what the
// device sends and what the reading makes of it.
TEST_F(PrimitiveTest, RepliesThatDisagreeWithThemselvesAreNeverTakenAtTheirWord) {
  // The returned handler keeps its own copy of the bytes. Changing the vector later has no effect
  // on the device until a new handler is made and installed, as is done for config further down.
  const auto descriptorWith = [](std::vector<std::uint8_t> bytes) {
    return [bytes](IoRequest& r) {
      if (r.code() != ioctl::get_descriptor) return r.fail(we::driver_invalid_ioctl);
      const std::size_t n = std::min(bytes.size(), r.output().size());
      r.reply(std::span<const std::uint8_t>(bytes.data(), n));
    };
  };
  std::vector<std::uint8_t> device18(18, 0);
  device18[0] = 255;  // claims 255 bytes
  device18[1] = 1;
  std::uint32_t length = 99;
  device->set_handler(descriptorWith(device18));
  // An overlong claim in the first byte is tolerated, unlike the configuration case below: the
  // descriptor is returned, but its length is cut from 255 to the 18 bytes that arrived.
  ASSERT_NE(usb.getDeviceDescriptor(length), nullptr);
  EXPECT_EQ(length, 18u) << "the length is clamped to the bytes read";

  std::vector<std::uint8_t> config(40, 0);
  config[0] = 9;
  config[1] = 2;
  config[2] = 100;  // wTotalLength 100, 40 bytes sent
  device->set_handler(descriptorWith(config));
  length = 99;
  // The configuration announces 100 bytes but only 40 can be read. An incomplete one is refused,
  // and the length is set to 0 so that the old 99 cannot be used with the null pointer.
  EXPECT_EQ(usb.getConfigurationDescriptor(length), nullptr);
  EXPECT_EQ(length, 0u);
  // The same 40 bytes are now announced correctly, which shows that the mismatch alone caused the
  // refusal.
  config[2] = 40;
  device->set_handler(descriptorWith(config));
  ASSERT_NE(usb.getConfigurationDescriptor(length), nullptr);
  EXPECT_EQ(length, 40u);

  device->set_handler([](IoRequest& r) {
    const std::uint8_t reply[3] = {200, 0, 0};
    r.reply(reply);
  });
  std::int32_t first = -1, second = -1;
  EXPECT_FALSE(usb.osImpl().readAudioDriverValues(first, second)) << "a three-byte reply has no second value";
  // Byte 0 did arrive with the value 200, but the first result keeps its -1: neither output is
  // written unless both values are present.
  EXPECT_EQ(first, -1);
}

// --- vendor requests --------------------------------------------------------

namespace {

// Uses a device that records each request it receives, so the tests can compare the exact bytes
// sent and not only the result.
struct VendorTest : ::testing::Test {
  BusScope scope;
  std::u16string path = usb_test::usbPath(u"vendor", 0x2E5C, 0x2110);
  std::shared_ptr<platform::GenericUsbDevice> device;
  USBDevice usb;

  void SetUp() override {
    auto config = usb_test::usbConfig(0x2E5C, 0x2110, u"V1");
    config.log_requests = true;
    device = usb_test::plug(platform::usb_device_interface_class, path,
                            std::make_shared<platform::GenericUsbDevice>(config));
    ASSERT_TRUE(usb.open(USBDeviceOSHandle(path)));
    // Opening the device has already sent requests to read its identity. They are removed so that
    // the log starts with what the test sends.
    device->clear_logged_requests();
  }

  // Returns an empty record when nothing was logged, because back() must not be called on an empty
  // list. A test then fails on its comparison.
  platform::GenericUsbDevice::LoggedRequest lastRequest() const {
    auto log = device->logged_requests();
    return log.empty() ? platform::GenericUsbDevice::LoggedRequest{} : log.back();
  }
};

}  // namespace

TEST_F(VendorTest, HostToDeviceSendsTheSixteenByteHeaderFollowedByTheData) {
  std::uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  // In 0x41 the top bit is clear for host-to-device, the type bits give 2 for vendor and the low
  // bits give 1 for interface, which are the first three header fields below. The last member, 55,
  // is a wrong count that the call must replace.
  VendorRequest request{0x41, 0x12, 0x3456, 0x789A, 10, data, 55};
  EXPECT_EQ(usb.vendorRequest(request), 0u);
  // The count covers bytes received from the device, so it is 0 here although ten bytes were sent.
  EXPECT_EQ(request.transferred, 0u);

  const auto sent = lastRequest();
  EXPECT_EQ(sent.code, 0x80892014u);
  EXPECT_EQ(sent.output_size, 0u);
  // The header has 1 + 4 + 4 + 1 + 2 + 2 + 2 = 16 bytes without padding, and numbers start with
  // their low byte: 0x3456 is sent as 0x56, 0x34. With ten data bytes the input is 26 bytes long.
  const std::vector<std::uint8_t> expected = {0x00,                    // direction: host-to-device
                                              0x02, 0x00, 0x00, 0x00,  // type: vendor
                                              0x01, 0x00, 0x00, 0x00,  // recipient: interface
                                              0x12,                    // bRequest
                                              0x56, 0x34,              // wValue
                                              0x9A, 0x78,              // wIndex
                                              0x0A, 0x00,              // wLength
                                              0,    1,    2,    3,    4, 5, 6, 7, 8, 9};
  EXPECT_EQ(sent.input, expected);
  EXPECT_EQ(sent.input.size(), 26u);
}

TEST_F(VendorTest, ARequestWithoutDataSendsTheHeaderAlone) {
  std::uint8_t data[4] = {};
  // Data needs both a length and a pointer. The rows leave out one of them in turn, and the last
  // does so for a read, where no output buffer may then be offered.
  for (VendorRequest request :
       {VendorRequest{0x40, 0x01, 0, 0, 0, data, 0}, VendorRequest{0x40, 0x01, 0, 0, 4, nullptr, 0},
        VendorRequest{0xC0, 0x01, 0, 0, 4, nullptr, 0}}) {
    // The device refuses a header that announces data it does not get;
    // what matters here is what was sent.
    usb.vendorRequest(request);
    const auto sent = lastRequest();
    EXPECT_EQ(sent.code, 0x80892014u);
    EXPECT_EQ(sent.input.size(), 16u);
    EXPECT_EQ(sent.output_size, 0u);
  }
}

TEST_F(VendorTest, DeviceToHostReadsAtMostWLengthBytesIntoTheCallersBuffer) {
  std::uint8_t stored[8] = {10, 11, 12, 13, 14, 15, 16, 17};
  // Stores eight bytes under request 0x21, value 1 and index 2. The read below uses the same three
  // numbers to get them back.
  VendorRequest out{0x40, 0x21, 1, 2, 8, stored, 0};
  ASSERT_EQ(usb.vendorRequest(out), 0u);

  std::array<std::uint8_t, 12> buffer;
  buffer.fill(0xEE);
  // Only five of the eight stored bytes are asked for, into a buffer of twelve. The surplus on
  // both sides shows that wLength sets the limit, and not the stored data or the buffer.
  VendorRequest in{0xC0, 0x21, 1, 2, 5, buffer.data(), 0};
  EXPECT_EQ(usb.vendorRequest(in), 0u);
  EXPECT_EQ(in.transferred, 5u);
  EXPECT_EQ(lastRequest().output_size, 5u);
  EXPECT_EQ(lastRequest().input.size(), 16u);
  EXPECT_EQ(lastRequest().input[0], 1) << "direction: device-to-host";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(buffer[i], stored[i]);
  for (std::size_t i = 5; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << "written past wLength at " << i;
}

TEST(VendorRequestBounds, ADeviceAnsweringMoreThanWLengthWritesNothingPastTheBuffer) {
  BusScope scope;
  const auto path = usb_test::usbPath(u"greedy", 0x2E5C, 0x2110);
  auto device = usb_test::plug(platform::usb_device_interface_class, path, std::make_shared<ScriptedDevice>());
  // The handler refers to this variable, so assigning 3 to it later changes the device's answer
  // without installing a new handler.
  std::size_t answer = 64;
  device->set_handler([&answer](IoRequest& r) {
    if (r.code() != ioctl::vendor_request) return r.fail(we::driver_invalid_ioctl);
    std::vector<std::uint8_t> reply(answer, 0x5A);
    r.reply(reply);
  });
  USBDevice usb;
  ASSERT_TRUE(usb.open(USBDeviceOSHandle(path)));

  std::array<std::uint8_t, 16> buffer;
  buffer.fill(0xEE);
  VendorRequest in{0xC0, 0x01, 0, 0, 4, buffer.data(), 99};
  // The device offers 64 bytes where wLength allows 4. The request fails as a whole: no shortened
  // part is copied, and the count goes from 99 to 0.
  EXPECT_EQ(usb.vendorRequest(in), we::insufficient_buffer);
  EXPECT_EQ(in.transferred, 0u);
  for (auto b : buffer) EXPECT_EQ(b, 0xEE);

  // An answer shorter than wLength is a success. The same request object is used again, its count
  // becomes 3, and the fourth byte of the buffer keeps its pattern.
  answer = 3;
  EXPECT_EQ(usb.vendorRequest(in), 0u);
  EXPECT_EQ(in.transferred, 3u);
  EXPECT_EQ(buffer[2], 0x5A);
  EXPECT_EQ(buffer[3], 0xEE);
}

TEST_F(VendorTest, TheCallersTimeOutIsPassedToThePrimitive) {
  // The second pair shows that 0 has the same meaning here as in deviceIoControl: the default of
  // 500 ms.
  for (auto [timeout, waited] : {std::pair{5000u, 5000ms}, std::pair{0u, 500ms}}) {
    ASSERT_EQ(platform::device_bus().inject_fault(path, IoFault::unanswered(ioctl::vendor_request)), 0u);
    std::uint8_t data[2] = {1, 2};
    VendorRequest request{0x40, 0x02, 0, 0, 2, data, 0};
    const auto t0 = scope.clock->now();
    // The device never answers, so the time that passes on the clock is exactly the time-out that
    // reached the primitive.
    EXPECT_EQ(usb.vendorRequest(request, timeout), we::wait_timeout);
    EXPECT_EQ(scope.clock->now() - t0, waited);
  }
}
