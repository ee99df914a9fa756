// USBBulkDevice on a simulated WinUSB device and virtual time: opening pipes,
// synchronous and asynchronous transfers, zero-length packets, transfer
// time-outs, the busy endpoint, aborts on close, and the identity readers.
#include <yq/ember2/ErrorCodes.hpp>
#include <yq/ember2/USBBulkDevice.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <thread>

#include "platform/sim/winusb_device.hpp"
#include "platform/winusb.hpp"
#include "support/descriptor_fixtures.hpp"
#include "support/streaming_test_support.hpp"
#include "support/usb_test_support.hpp"

using namespace std::chrono_literals;
using namespace YQ::Ember2;
using platform::IoRequest;
namespace we = platform::win_error;
namespace wioctl = platform::winusb_ioctl;

namespace {

// Bit 0x80 of an endpoint address marks the direction towards the host, so 0x01 and 0x02 are
// written and the others are read. kInterrupt exists to be refused as a bulk pipe.
constexpr std::uint8_t kOut = 0x01, kOut2 = 0x02, kIn = 0x81, kIn2 = 0x83, kInterrupt = 0x82;

// The simulated device with a few faults the tests need: failing zero-length
// packets, a raw string reply, and a record of the descriptor requests.
class TestWinUsbDevice : public platform::SimulatedWinUsbDevice {
 public:
  using SimulatedWinUsbDevice::SimulatedWinUsbDevice;

  // The scripted faults are tried first, under the lock. A request that none of them takes goes on
  // to the simulated device after the lock is released.
  void io_control(IoRequest& r) override {
    {
      std::lock_guard g(m_);
      // Recorded before any fault is looked at, so requests answered with a raw string are in the
      // list too.
      if (r.code() == wioctl::get_descriptor) descriptorRequests_.emplace_back(r.input().begin(), r.input().end());
      // The input of a write is one byte longer than its data, so a size of 1 tells a zero-length
      // packet from a data write, which still goes through.
      if (r.code() == wioctl::write_pipe && r.input().size() == 1 && failZeroLengthPackets_ != 0)
        return r.fail(failZeroLengthPackets_);
      if (r.code() == wioctl::read_pipe && failReadsWithBytes_ != 0 && !r.output().empty()) {
        // A read that fails once bytes came in, pending first as a read is.
        const std::vector<std::uint8_t> bytes(r.output().size(), 0x5A);
        // The bytes fill the whole output and come together with the error, so a caller that
        // trusted the count would hand on data from a failed read.
        r.defer().finish(failReadsWithBytes_, bytes);
        return;
      }
      // The request starts with the descriptor type, 3 for a string, and then the index; the size
      // is checked before either is read. Looking the index up by presence lets a test send an
      // empty reply as well.
      if (r.code() == wioctl::get_descriptor && r.input().size() >= 2 && r.input()[0] == 3 &&
          rawStrings_.count(r.input()[1]))
        return r.reply(rawStrings_[r.input()[1]]);
    }
    SimulatedWinUsbDevice::io_control(r);
  }

  // The error stays in force for each later zero-length packet; 0 switches the fault off.
  void failZeroLengthPackets(platform::WinError e) {
    std::lock_guard g(m_);
    failZeroLengthPackets_ = e;
  }
  void failReadsWithBytes(platform::WinError e) {
    std::lock_guard g(m_);
    failReadsWithBytes_ = e;
  }
  // The bytes are sent as given, including the length and type bytes at the front, so a test can
  // make them malformed.
  void setRawString(std::uint8_t index, std::vector<std::uint8_t> bytes) {
    std::lock_guard g(m_);
    rawStrings_[index] = std::move(bytes);
  }
  // Returns a copy, so a test can walk through it while the I/O thread may still add requests.
  std::vector<std::vector<std::uint8_t>> descriptorRequests() {
    std::lock_guard g(m_);
    return descriptorRequests_;
  }

 private:
  // Guards the fields below, which the test thread sets while requests may arrive on other
  // threads.
  std::mutex m_;
  platform::WinError failZeroLengthPackets_ = 0;
  platform::WinError failReadsWithBytes_ = 0;
  std::map<std::uint8_t, std::vector<std::uint8_t>> rawStrings_;
  std::vector<std::vector<std::uint8_t>> descriptorRequests_;
};

platform::UsbDeviceConfig bulkConfig() {
  auto c = usb_test::usbConfig(0x2E5C, 0x2130, u"BD0001", 0x0105);
  c.configuration = usb_fixtures::bulkDisplayConfiguration();
  return c;
}

// A counting pattern that wraps at 256: with seed 1 the first byte is 1, byte 254 is 255 and byte
// 255 is 0. Lost or shifted bytes therefore show in a comparison.
std::vector<std::byte> bytesOf(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::byte> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::byte>(seed + i);
  return v;
}

// Counts completions; waits for them in real time and without limit, as
// long as the I/O thread takes on a loaded machine (it does not move the
// virtual clock).
struct Completions {
  // Guards the fields below. Tests read them directly once waitFor() has returned and no further
  // completion is due.
  std::mutex m;
  std::condition_variable cv;
  int count = 0;
  std::error_code lastError;
  std::uint64_t lastBytes = 0;
  std::vector<std::uint8_t> lastData;

  // The bytes are copied, because the span is the transfer's and the test looks at them after the
  // callback has ended. Without data the vector becomes empty, which clears what an earlier
  // completion left.
  void note(std::error_code e, std::uint64_t n, std::span<const std::byte> data = {}) {
    std::lock_guard g(m);
    ++count;
    lastError = e;
    lastBytes = n;
    lastData.assign(reinterpret_cast<const std::uint8_t*>(data.data()),
                    reinterpret_cast<const std::uint8_t*>(data.data()) + data.size());
    cv.notify_all();
  }
  // The condition compares the count, so a completion that ran before the wait began is not
  // missed.
  void waitFor(int n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return count >= n; });
  }
  // Does not wait: it serves the checks that a completion has already run, or that no second one
  // came.
  int value() {
    std::lock_guard g(m);
    return count;
  }
};

// Members are destroyed in reverse order, so the device closes while the simulated device and the
// bus scope still exist. Keep `device` last.
struct BulkTest : ::testing::Test {
  usb_test::BusScope scope;
  std::u16string path = usb_test::usbPath(u"bulk", 0x2E5C, 0x2130);
  std::shared_ptr<TestWinUsbDevice> sim = std::make_shared<TestWinUsbDevice>(bulkConfig());
  USBBulkDevice device;

  void SetUp() override {
    usb_test::plug(platform::usb_device_interface_class, path, sim);
    ASSERT_TRUE(device.open(USBDeviceOSHandle(path)));
  }

  // One entry per transfer in the order received; a zero-length packet appears as 0.
  std::vector<std::size_t> receivedSizes(std::uint8_t pipe) {
    std::vector<std::size_t> sizes;
    for (const auto& t : sim->received(pipe)) sizes.push_back(t.size());
    return sizes;
  }
};

// Manufacturer and product come from usbConfig() and the rest from bulkConfig(). The simulated
// strings are UTF-16, the device information holds narrow text.
TEST_F(BulkTest, OpensWithTheIdentityOfTheDeviceDescriptor) {
  EXPECT_EQ(device.deviceClass(), 4);
  EXPECT_EQ(device.info().vendorId, 0x2E5C);
  EXPECT_EQ(device.info().productId, 0x2130);
  EXPECT_EQ(device.info().bcdDevice, 0x0105);
  EXPECT_EQ(device.info().manufacturer, "Korvane");
  EXPECT_EQ(device.info().product, "Test Device");
  EXPECT_EQ(device.info().serialNumber, "BD0001");
}

TEST(BulkOpen, ADeviceThatIsNotWinUsbIsNotOpened) {
  usb_test::BusScope scope;
  hardware_test::LogCapture log(2, {});
  const auto path = usb_test::usbPath(u"plain", 0x2E5C, 0x2100);
  usb_test::plug(platform::usb_device_interface_class, path,
                 std::make_shared<platform::GenericUsbDevice>(usb_test::usbConfig(0x2E5C, 0x2100)));
  USBBulkDevice device;
  EXPECT_FALSE(device.open(USBDeviceOSHandle(path)));
  EXPECT_FALSE(device.isOpen());
  EXPECT_NE(log.text().find("USBBulkDevice: WinUsb_Initialize failed ("), std::string::npos);
  // The path itself can be opened and the failure comes one step later, so the handle already
  // obtained must be given back.
  EXPECT_EQ(platform::device_bus().open_handles(path), 0u);
}

TEST_F(BulkTest, OpensOnlyBulkPipesAndKeepsAnOpenOne) {
  hardware_test::LogCapture log(2, {});
  EXPECT_FALSE(device.openBulkPipe(kInterrupt));
  EXPECT_EQ(log.text(), "USBBulkDevice: openBulkPipe failed: wrong type\n");
  EXPECT_FALSE(device.openBulkPipe(0x84));  // no such endpoint

  ASSERT_TRUE(device.openBulkPipe(kIn));
  Completions done;
  std::vector<std::byte> buffer(64);
  // The read is left pending on purpose. If the second open replaced the endpoint, this transfer
  // would be lost or aborted instead of receiving the three bytes.
  ASSERT_TRUE(device.readFromBulkPipeAsync(
      kIn, 1000ms, buffer, [&](std::error_code e, std::span<const std::byte> d) { done.note(e, d.size(), d); }));
  // Opening it again keeps the endpoint with its pending read.
  EXPECT_TRUE(device.openBulkPipe(kIn));
  sim->send(kIn, {1, 2, 3});
  done.waitFor(1);
  EXPECT_FALSE(done.lastError);
  EXPECT_EQ(done.lastData, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(BulkTest, AnEndpointThatIsNotOpenIsABadDescriptor) {
  std::vector<std::byte> buffer(8);
  // The fixture has opened the device but no pipe. A read returns either a byte count or an error
  // code, so the test asks which one it holds before taking it.
  auto r = device.readFromBulkPipe(kIn, 100ms, buffer);
  ASSERT_TRUE(std::holds_alternative<std::error_code>(r));
  EXPECT_EQ(std::get<std::error_code>(r), std::errc::bad_file_descriptor);
  EXPECT_EQ(device.writeToBulkPipe(kOut, 100ms, buffer).error, std::errc::bad_file_descriptor);
  EXPECT_FALSE(device.closeBulkPipe(kOut));
}

// A write of a nonzero multiple of 512 bytes is followed by a zero-length packet.
TEST_F(BulkTest, ZeroLengthPacketsFollowWholePacketWrites) {
  ASSERT_TRUE(device.openBulkPipe(kOut));
  struct Case {
    std::size_t size;
    std::vector<std::size_t> onTheWire;
  };
  // 1024 and 512 fill whole packets, so the receiver could not tell that the transfer ended
  // without the extra packet. 1000 ends in a short packet of 488 and 513 in one of 1 byte. An
  // empty write is a zero-length packet already and gets no second one.
  const Case cases[] = {{1024, {1024, 0}}, {1000, {1000}}, {0, {0}}, {512, {512, 0}}, {513, {513}}};
  for (const auto& c : cases) {
    // The simulated device keeps what earlier cases sent, so their entries are counted here and
    // cut off before the comparison.
    const std::size_t before = sim->received(kOut).size();
    const auto data = bytesOf(c.size);
    const auto r = device.writeToBulkPipe(kOut, 100ms, data);
    EXPECT_FALSE(r.error) << c.size;
    EXPECT_EQ(r.bytesWritten, c.size);
    auto sizes = receivedSizes(kOut);
    sizes.erase(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(sizes, c.onTheWire) << c.size;
  }
  const auto first = bytesOf(1024);
  const auto* p = reinterpret_cast<const std::uint8_t*>(first.data());
  // The first transfer recorded is the 1024-byte case, so its contents can be compared with the
  // same pattern built again.
  EXPECT_EQ(sim->received(kOut).front(), std::vector<std::uint8_t>(p, p + first.size()));
}

TEST_F(BulkTest, AFailingZeroLengthPacketReplacesTheResultButNotTheCount) {
  hardware_test::LogCapture log(2, {});
  ASSERT_TRUE(device.openBulkPipe(kOut));
  sim->failZeroLengthPackets(we::gen_failure);
  // The data packet has arrived before the second packet fails, so the caller gets the error and
  // the full count together.
  const auto r = device.writeToBulkPipe(kOut, 100ms, bytesOf(1024));
  EXPECT_EQ(r.error, makeErrorCode(we::gen_failure));
  EXPECT_EQ(r.bytesWritten, 1024u);
  EXPECT_NE(log.text().find("USBBulkDevice: writeToBulkPipeSync failed while sending 0-length packet\n"),
            std::string::npos);
}

TEST_F(BulkTest, AnAsynchronousWholePacketWriteCompletesOnceAfterItsZeroLengthPacket) {
  ASSERT_TRUE(device.openBulkPipe(kOut));
  Completions done;
  std::vector<std::size_t> wireAtCompletion;
  const auto data = bytesOf(512);
  ASSERT_TRUE(device.writeToBulkPipeAsync(kOut, 100ms, data, [&](std::error_code e, std::uint64_t n) {
    // The wire is looked at inside the completion: a completion that ran between the data and the
    // zero-length packet would see {512} alone. The vector is stored before note(), whose lock
    // makes it visible to the waiting test.
    wireAtCompletion = receivedSizes(kOut);
    done.note(e, n);
  }));
  done.waitFor(1);
  std::this_thread::sleep_for(20ms);  // a second completion would come now
  EXPECT_EQ(done.value(), 1);
  EXPECT_FALSE(done.lastError);
  EXPECT_EQ(done.lastBytes, 512u);
  EXPECT_EQ(wireAtCompletion, (std::vector<std::size_t>{512, 0}));
}

TEST_F(BulkTest, TimeOutsAreRaisedTo20MsAndSetOncePerValue) {
  ASSERT_TRUE(device.openBulkPipe(kOut));
  const auto data = bytesOf(10);
  device.writeToBulkPipe(kOut, 5ms, data);
  device.writeToBulkPipe(kOut, 5ms, data);
  device.writeToBulkPipe(kOut, 0ms, data);
  device.writeToBulkPipe(kOut, 300ms, data);
  // The first write sets 20 for the requested 5 ms. The second 5 ms and the 0 ms come out as the
  // same value and set nothing, and 300 ms is then the second entry.
  EXPECT_EQ(sim->timeout_history(kOut), (std::vector<std::uint32_t>{20, 300}));
}

TEST_F(BulkTest, TheZeroLengthPacketGetsWhatIsLeftOfTheTimeOut) {
  ASSERT_TRUE(device.openBulkPipe(kOut));
  // Each packet now takes 30 ms of virtual time, so of 100 ms the zero-length packet has 70 left.
  sim->set_out_delay(kOut, 30ms);
  const auto r = device.writeToBulkPipe(kOut, 100ms, bytesOf(1024));
  EXPECT_FALSE(r.error);
  EXPECT_EQ(receivedSizes(kOut), (std::vector<std::size_t>{1024, 0}));
  EXPECT_EQ(sim->timeout_history(kOut), (std::vector<std::uint32_t>{100, 70}));

  // Asynchronously too.
  Completions done;
  const auto data = bytesOf(512);
  ASSERT_TRUE(
      device.writeToBulkPipeAsync(kOut, 200ms, data, [&](std::error_code e, std::uint64_t n) { done.note(e, n); }));
  // Nobody waits on the virtual clock during an asynchronous write, so the test has to move it for
  // the packet to end.
  scope.clock->advance(30ms);  // the data packet ends
  // The zero-length packet starts on the I/O thread once the data ended.
  while (sim->timeout_history(kOut).size() < 4 || sim->pending(kOut) == 0) std::this_thread::sleep_for(1ms);
  // The clock may move again only when the second packet is pending. An earlier step would pass
  // before the packet began, and with no further step it would never end.
  scope.clock->advance(30ms);  // and the zero-length packet
  done.waitFor(1);
  EXPECT_EQ(done.lastBytes, 512u);
  EXPECT_EQ(sim->timeout_history(kOut), (std::vector<std::uint32_t>{100, 70, 200, 170}));
}

TEST_F(BulkTest, ReadsEndAtAShortPacketOrAFullBufferAndTimeOut) {
  ASSERT_TRUE(device.openBulkPipe(kIn));
  sim->send(kIn, std::vector<std::uint8_t>(700, 0x5A));  // 512 + a short 188
  std::vector<std::byte> buffer(1024);
  auto r = device.readFromBulkPipe(kIn, 100ms, buffer);
  ASSERT_TRUE(std::holds_alternative<std::uint64_t>(r));
  EXPECT_EQ(std::get<std::uint64_t>(r), 700u);

  // Two whole packets and a zero-length one to end the transfer.
  sim->send(kIn, std::vector<std::uint8_t>(1024, 1), true);
  // The buffer is smaller than the 1024 bytes sent: the read fills its 600 and leaves 424 for the
  // next one.
  std::vector<std::byte> small(600);
  r = device.readFromBulkPipe(kIn, 100ms, small);
  EXPECT_EQ(std::get<std::uint64_t>(r), 600u);
  EXPECT_EQ(sim->unread(kIn), 424u);

  // The visitor copies the bytes out, since it is handed a view. The limit of 20000 is far above
  // the 424 left, so the zero-length packet ends this read.
  std::vector<std::uint8_t> seen;
  EXPECT_FALSE(device.readFromBulkPipeAndVisit(kIn, 100ms, 20000, [&](std::span<const std::byte> d) {
    seen.assign(reinterpret_cast<const std::uint8_t*>(d.data()),
                reinterpret_cast<const std::uint8_t*>(d.data()) + d.size());
  }));
  EXPECT_EQ(seen.size(), 424u);

  // The pipe is empty now. The waiting read lets virtual time pass, so the time-out can be checked
  // as exactly 50 ms.
  const auto t0 = scope.clock->now();
  r = device.readFromBulkPipe(kIn, 50ms, buffer);
  ASSERT_TRUE(std::holds_alternative<std::error_code>(r));
  EXPECT_EQ(std::get<std::error_code>(r), std::errc::timed_out);
  EXPECT_EQ(scope.elapsed_since(t0), 50ms);
}

// A read that fails hands its completion the error and no bytes, whatever
// the driver counted; the synchronous read gives the error alone.
TEST_F(BulkTest, AFailedReadHandsOnAnEmptySpan) {
  ASSERT_TRUE(device.openBulkPipe(kIn));
  hardware_test::LogCapture log(2, {});
  sim->failReadsWithBytes(we::gen_failure);
  Completions done;
  std::vector<std::byte> buffer(16);
  // A value no completion here would report, so that the 0 below must come from the completion.
  done.lastBytes = 99;
  ASSERT_TRUE(device.readFromBulkPipeAsync(
      kIn, 1000ms, buffer, [&](std::error_code e, std::span<const std::byte> d) { done.note(e, d.size(), d); }));
  done.waitFor(1);
  EXPECT_EQ(done.lastError, makeErrorCode(we::gen_failure));
  EXPECT_EQ(done.lastBytes, 0u);
  EXPECT_TRUE(done.lastData.empty());
  // The fault is still set, so the synchronous read meets the same error and byte count.
  const auto r = device.readFromBulkPipe(kIn, 100ms, buffer);
  ASSERT_TRUE(std::holds_alternative<std::error_code>(r));
  EXPECT_EQ(std::get<std::error_code>(r), makeErrorCode(we::gen_failure));
}

TEST_F(BulkTest, ASecondAsynchronousReadOnABusyEndpointFails) {
  ASSERT_TRUE(device.openBulkPipe(kIn));
  hardware_test::LogCapture log(2, {});
  Completions done;
  std::vector<std::byte> buffer(64);
  auto record = [&](std::error_code e, std::span<const std::byte> d) { done.note(e, d.size(), d); };
  ASSERT_TRUE(device.readFromBulkPipeAsync(kIn, 1000ms, buffer, record));
  // A refused start must not run its completion either; the count of 1 at the end shows that just
  // the first read reported.
  EXPECT_FALSE(device.readFromBulkPipeAsync(kIn, 1000ms, buffer, record));
  // The message holds the full signature of the method, so a change to its parameters changes this
  // text.
  EXPECT_EQ(log.text(),
            "USBBulkDevice: bool YQ::Ember2::USBBulkDevice::readFromBulkPipeAsync(uint8_t, std::chrono::milliseconds, "
            "std::span<std::byte>, YQ::Ember2::USBBulkDevice::ReadCompletion) failed: transfer is already active\n");
  // A synchronous read is refused on it too.
  auto r = device.readFromBulkPipe(kIn, 100ms, buffer);
  // The refusal comes back at once as an error, without waiting for the pending read.
  EXPECT_EQ(std::get<std::error_code>(r), std::errc::operation_in_progress);
  sim->send(kIn, {9});
  done.waitFor(1);
  EXPECT_EQ(done.value(), 1);
}

// Two threads starting at once: exactly one gets the endpoint.
TEST_F(BulkTest, StartingATransferMarksTheEndpointBusyInOneStep) {
  ASSERT_TRUE(device.openBulkPipe(kIn));
  std::vector<std::byte> buffer(8);
  // The race is narrow, so it is tried many times. Completion record and flags are new in each
  // round, which is possible because a round waits for its transfer before it ends.
  for (int round = 0; round < 200; ++round) {
    Completions done;
    std::atomic<int> started{0};
    std::atomic<bool> go{false};
    // Both threads spin on the flag so that their calls fall as close together as possible.
    auto start = [&] {
      while (!go.load()) std::this_thread::yield();
      if (device.readFromBulkPipeAsync(
              kIn, 1000ms, buffer, [&](std::error_code e, std::span<const std::byte> d) { done.note(e, d.size()); }))
        ++started;
    };
    std::thread a(start), b(start);
    go = true;
    a.join();
    b.join();
    ASSERT_EQ(started.load(), 1) << round;
    // One byte is a short packet and ends the read that won, which frees the endpoint for the next
    // round.
    sim->send(kIn, {1});
    done.waitFor(1);
    // The endpoint is idle again once the completion ran.
    while (sim->pending(kIn) != 0) std::this_thread::sleep_for(1ms);
  }
}

TEST_F(BulkTest, ClosingAPipeAbortsItsPendingTransferOnceWith995) {
  ASSERT_TRUE(device.openBulkPipe(kIn));
  Completions done;
  std::vector<std::byte> buffer(64);
  // Nothing is sent and the virtual clock stands still, so closing the pipe is what ends this
  // read.
  ASSERT_TRUE(device.readFromBulkPipeAsync(
      kIn, 0ms, buffer, [&](std::error_code e, std::span<const std::byte> d) { done.note(e, d.size()); }));
  EXPECT_TRUE(device.closeBulkPipe(kIn));
  // The completion has run before closeBulkPipe returned.
  EXPECT_EQ(done.value(), 1);
  EXPECT_EQ(done.lastError, makeErrorCode(we::operation_aborted));
  EXPECT_EQ(done.lastBytes, 0u);
  EXPECT_EQ(sim->pending(kIn), 0u);
  // Real time in which a second completion, for instance from the I/O thread, would show up.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(done.value(), 1);
}

TEST_F(BulkTest, ClosingTheDeviceEndsEveryPendingTransferBeforeItReturns) {
  ASSERT_TRUE(device.openBulkPipe(kIn));
  ASSERT_TRUE(device.openBulkPipe(kOut));
  // Held back, the write stays pending like the read, so the close finds one transfer in each
  // direction.
  sim->hold_out(kOut, true);
  Completions reads, writes;
  std::vector<std::byte> buffer(64);
  const auto data = bytesOf(1024);
  ASSERT_TRUE(device.readFromBulkPipeAsync(kIn, 5000ms, buffer,
                                           [&](std::error_code e, std::span<const std::byte>) { reads.note(e, 0); }));
  ASSERT_TRUE(
      device.writeToBulkPipeAsync(kOut, 5000ms, data, [&](std::error_code e, std::uint64_t n) { writes.note(e, n); }));
  device.close();
  EXPECT_FALSE(device.isOpen());
  // value() is used instead of waitFor(), since the completions must have run by the time close()
  // returns.
  EXPECT_EQ(reads.value(), 1);
  EXPECT_EQ(writes.value(), 1);
  EXPECT_EQ(writes.lastError, makeErrorCode(we::operation_aborted));
  // The device can be opened again.
  ASSERT_TRUE(device.open(USBDeviceOSHandle(path)));
  // Opening the device does not bring the pipes back; each has to be opened again.
  ASSERT_TRUE(device.openBulkPipe(kIn));
  sim->send(kIn, {7});
  auto r = device.readFromBulkPipe(kIn, 100ms, buffer);
  EXPECT_EQ(std::get<std::uint64_t>(r), 1u);
}

TEST_F(BulkTest, ACompletionMayCloseItsOwnPipeAndExceptionsStayOnTheIoThread) {
  hardware_test::LogCapture log(2, {});
  ASSERT_TRUE(device.openBulkPipe(kIn));
  Completions done;
  std::vector<std::byte> buffer(8);
  ASSERT_TRUE(device.readFromBulkPipeAsync(kIn, 1000ms, buffer, [&](std::error_code e, std::span<const std::byte>) {
    // This runs on the I/O thread inside the transfer being completed, so closing the pipe must
    // not wait for that completion to finish.
    EXPECT_TRUE(device.closeBulkPipe(kIn));
    // Noted before the throw, or the test would wait without end.
    done.note(e, 0);
    throw std::runtime_error("handler failed");
  }));
  sim->send(kIn, {1});
  done.waitFor(1);
  // Closing before the log is read makes sure the I/O thread has got past the exception and
  // written its message.
  device.close();
  EXPECT_NE(log.text().find("USBBulkDevice: readFromBulkPipeAsync exception caught in error handler: handler failed\n"),
            std::string::npos);
}

// A pipe closed on one thread whose aborted completion closes the device:
// the pipe's close waits for the completion, so the device's close, on the
// I/O thread, must not wait for the pipe's close. Both end; the device is
// closed and opens again.
TEST_F(BulkTest, APipeClosingElsewhereLetsItsCompletionCloseTheDevice) {
  ASSERT_TRUE(device.openBulkPipe(kIn));
  ASSERT_TRUE(device.openBulkPipe(kOut));
  Completions done;
  std::vector<std::byte> buffer(8);
  ASSERT_TRUE(device.readFromBulkPipeAsync(kIn, 5000ms, buffer, [&](std::error_code e, std::span<const std::byte>) {
    // Runs while the other thread is still inside closeBulkPipe(). If each close waited for the
    // other, the test would hang here.
    device.close();
    done.note(e, 0);
  }));
  EXPECT_TRUE(device.closeBulkPipe(kIn));
  done.waitFor(1);
  EXPECT_EQ(done.lastError, makeErrorCode(we::operation_aborted));
  while (usb_test::threadNamed("YQ::Ember")) std::this_thread::sleep_for(1ms);
  // Looked at after the I/O thread has gone, so the close begun in the completion is finished.
  EXPECT_FALSE(device.isOpen());
  ASSERT_TRUE(device.open(USBDeviceOSHandle(path)));
  ASSERT_TRUE(device.openBulkPipe(kIn));
  sim->send(kIn, {9});
  auto r = device.readFromBulkPipe(kIn, 100ms, buffer);
  EXPECT_EQ(std::get<std::uint64_t>(r), 1u);
}

// A completion that closes its own device, or holds the last reference to
// it: the I/O thread is never joined from itself.  It runs the other pipes'
// aborted completions, closes the interface and ends; the process goes on.
TEST_F(BulkTest, ACompletionMayCloseOrReleaseItsOwnDevice) {
  device.close();  // the fixture's device and its I/O thread
  // Its joined thread leaves /proc once the kernel has reaped it.
  while (usb_test::threadNamed("YQ::Ember")) std::this_thread::sleep_for(1ms);
  // The first round closes the device from its completion, the second lets the completion destroy
  // it. The surrounding checks are shared.
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "released" : "closed");
    auto holder = std::make_shared<USBBulkDevice>();
    ASSERT_TRUE(holder->open(USBDeviceOSHandle(path)));
    ASSERT_TRUE(holder->openBulkPipe(kIn));
    ASSERT_TRUE(holder->openBulkPipe(kIn2));
    // Tells later whether the device still exists without keeping it alive.
    const std::weak_ptr<USBBulkDevice> watch = holder;
    Completions done, other;
    std::vector<std::byte> buffer(8), otherBuffer(8);
    // A second read that receives nothing, so something is left to abort when the first completion
    // ends the device.
    ASSERT_TRUE(holder->readFromBulkPipeAsync(
        kIn2, 5000ms, otherBuffer, [&](std::error_code e, std::span<const std::byte> d) { other.note(e, d.size()); }));
    if (release) {
      // The completion holds the last reference: the device goes when the
      // completion is dropped, on the I/O thread.
      ASSERT_TRUE(holder->readFromBulkPipeAsync(
          kIn, 5000ms, buffer,
          [&, keep = holder](std::error_code e, std::span<const std::byte> d) { done.note(e, d.size(), d); }));
      // Leaves the copy inside the completion as the sole owner.
      holder.reset();
    } else {
      ASSERT_TRUE(
          holder->readFromBulkPipeAsync(kIn, 5000ms, buffer, [&](std::error_code e, std::span<const std::byte> d) {
            // The holder is captured by reference, so this completion adds no owner and the device
            // outlives it.
            holder->close();
            EXPECT_FALSE(holder->isOpen());
            done.note(e, d.size(), d);
          }));
    }
    sim->send(kIn, {7});
    done.waitFor(1);
    EXPECT_FALSE(done.lastError);
    EXPECT_EQ(done.lastData, (std::vector<std::uint8_t>{7}));
    // The other pipe's transfer ends aborted, on the detached thread.
    other.waitFor(1);
    EXPECT_EQ(other.lastError, makeErrorCode(we::operation_aborted));
    while (usb_test::threadNamed("YQ::Ember")) std::this_thread::sleep_for(1ms);
    // Checked after the I/O thread has ended, because the completion, and with it the last
    // reference, may be dropped some time after it noted its result.
    EXPECT_EQ(watch.expired(), release);
    EXPECT_EQ(sim->pending(kIn2), 0u);
    if (!release) {
      // The device closed from its completion opens and reads again.
      ASSERT_TRUE(holder->open(USBDeviceOSHandle(path)));
      ASSERT_TRUE(holder->openBulkPipe(kIn));
      sim->send(kIn, {8});
      auto r = holder->readFromBulkPipe(kIn, 100ms, buffer);
      EXPECT_EQ(std::get<std::uint64_t>(r), 1u);
      // Ends the device here, before the buffers and completion records of this round, which were
      // declared after it and would otherwise be destroyed first.
      holder.reset();
    }
  }
}

TEST_F(BulkTest, RemovingTheDeviceEndsPendingTransfers) {
  ASSERT_TRUE(device.openBulkPipe(kIn));
  Completions done;
  std::vector<std::byte> buffer(8);
  ASSERT_TRUE(device.readFromBulkPipeAsync(kIn, 1000ms, buffer,
                                           [&](std::error_code e, std::span<const std::byte>) { done.note(e, 0); }));
  platform::device_bus().unplug(path);
  done.waitFor(1);
  EXPECT_EQ(done.lastError, makeErrorCode(we::driver_device_removed));
  // The endpoint stays open on the host side after the removal, so closing it still succeeds.
  EXPECT_TRUE(device.closeBulkPipe(kIn));
}

// ---------------------------------------------------------------------------
// Identity readers

TEST_F(BulkTest, StringIndexZeroSendsNoRequestAndShortRepliesHoldNoText) {
  auto config = bulkConfig();
  config.manufacturer.clear();  // index 0
  auto other = std::make_shared<TestWinUsbDevice>(config);
  const auto otherPath = usb_test::usbPath(u"bulk2", 0x2E5C, 0x2130);
  usb_test::plug(platform::usb_device_interface_class, otherPath, other);
  USBDeviceInfo info;
  // Old text shows that the reader clears a string the device does not have, and does not merely
  // leave it alone.
  info.manufacturer = "stale";
  ASSERT_TRUE(readWinUsbInfoAtPath(otherPath, info, true));
  EXPECT_EQ(info.manufacturer, "");
  EXPECT_EQ(info.product, "Test Device");
  for (const auto& request : other->descriptorRequests())
    EXPECT_FALSE(request[0] == 3 && request[1] == 0) << "a request for string index 0";
  EXPECT_EQ(other->descriptorRequests().size(), 3u);  // device descriptor, product, serial

  // A handle of the test's own, for calling the string reader directly with replies a normal
  // device would not give.
  platform::DeviceHandle handle = platform::open_device(otherPath);
  auto winusb = platform::winusb_initialize(handle);
  std::string text = "stale";
  // No bytes and one byte are both shorter than the two-byte header of a string descriptor. The
  // reader must report failure and still clear the text.
  for (const auto& raw : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{4}}) {
    other->setRawString(2, raw);
    EXPECT_FALSE(readWinUsbString(winusb, 2, text));
    EXPECT_EQ(text, "");
  }
  // Length 2 and type 3 form a complete descriptor without characters: a success with empty text,
  // unlike the short replies above.
  other->setRawString(2, {2, 3});
  EXPECT_TRUE(readWinUsbString(winusb, 2, text));
  EXPECT_EQ(text, "");
  // Length 6 is the two-byte header and two UTF-16 units, low byte first.
  other->setRawString(2, {6, 3, 'O', 0, 'K', 0});
  EXPECT_TRUE(readWinUsbString(winusb, 2, text));
  EXPECT_EQ(text, "OK");
}

// ---------------------------------------------------------------------------
// Stress: starters, pipe closers and a device close at once.

TEST(BulkStress, EveryCompletionRunsOnceAndNeverAfterItsEndpointClosed) {
  usb_test::BusScope scope;
  const auto path = usb_test::usbPath(u"stress", 0x2E5C, 0x2130);
  auto sim = usb_test::plug(platform::usb_device_interface_class, path,
                            std::make_shared<platform::SimulatedWinUsbDevice>(bulkConfig()));
  USBBulkDevice device;
  ASSERT_TRUE(device.open(USBDeviceOSHandle(path)));

  const std::uint8_t endpoints[] = {kOut, kOut2, kIn, kIn2};
  // The state of one endpoint. The generation grows by one each time the closer has closed the
  // pipe, so a transfer can be matched to the opening it was started in.
  struct Slot {
    std::shared_mutex gate;  // starters shared, the closer exclusive
    std::atomic<int> generation{0};
    std::atomic<int> closedThrough{-1};  // generations whose closeBulkPipe returned
  };
  Slot slots[4];
  for (auto e : endpoints) ASSERT_TRUE(device.openBulkPipe(e));

  // One per attempted transfer. The completion holds a shared reference, so the buffer lives as
  // long as the transfer may use it, even after the starter has moved on.
  struct Token {
    std::atomic<int> calls{0};
    int slot = 0;
    int generation = 0;
    std::vector<std::byte> buffer;
  };
  std::mutex tokensMutex;
  std::vector<std::shared_ptr<Token>> started;
  std::atomic<int> twice{0}, afterPipeClosed{0}, afterDeviceClosed{0};
  std::atomic<bool> deviceClosed{false};
  std::atomic<bool> stop{false};

  std::atomic<int> completed{0};
  // The previous call count shows a second run. A transfer is late if its generation is already
  // closed: generation 3 is fine while closedThrough is 2 and counted once it is 3.
  auto complete = [&](const std::shared_ptr<Token>& t) {
    ++completed;
    if (t->calls.fetch_add(1) != 0) ++twice;
    if (slots[t->slot].closedThrough.load() >= t->generation) ++afterPipeClosed;
    if (deviceClosed.load()) ++afterDeviceClosed;
  };

  auto starter = [&](unsigned seed) {
    std::mt19937 rng(seed);
    while (!stop.load()) {
      const int s = static_cast<int>(rng() % 4);
      auto t = std::make_shared<Token>();
      t->slot = s;
      // Of the two sizes, 512 makes a write that needs a zero-length packet and 100 one that does
      // not, so closes can also fall between the two packets.
      t->buffer.resize(rng() % 2 ? 512 : 100);
      // Held from reading the generation until the transfer has started. Otherwise the closer
      // could reopen the pipe in between, and the token would carry the wrong generation.
      std::shared_lock gate(slots[s].gate);
      t->generation = slots[s].generation.load();
      bool ok;
      if (endpoints[s] & 0x80)
        ok = device.readFromBulkPipeAsync(endpoints[s], 30ms, t->buffer,
                                          [&complete, t](std::error_code, std::span<const std::byte>) { complete(t); });
      else
        ok = device.writeToBulkPipeAsync(endpoints[s], 30ms, t->buffer,
                                         [&complete, t](std::error_code, std::uint64_t) { complete(t); });
      // A refused start, on a busy or closed pipe, owes no completion and is not recorded.
      if (ok) {
        std::lock_guard g(tokensMutex);
        started.push_back(t);
      }
    }
  };
  auto closer = [&] {
    std::mt19937 rng(99);
    while (!stop.load()) {
      const int s = static_cast<int>(rng() % 4);
      // Keeps new starts off this endpoint while it is closed and reopened; transfers already
      // running are what the close has to end.
      std::unique_lock gate(slots[s].gate);
      // (A pipe that close() took is not this closer's to count.)
      if (device.closeBulkPipe(endpoints[s])) {
        // Stored once closeBulkPipe() has returned, so completions that run during the close are
        // not counted as late. The generation grows after that, and the next starters see the
        // reopened pipe.
        slots[s].closedThrough = slots[s].generation.load();
        ++slots[s].generation;
        device.openBulkPipe(endpoints[s]);
      }
      // Released before the pause, so the starters can reach the endpoint meanwhile.
      gate.unlock();
      std::this_thread::sleep_for(1ms);
    }
  };
  // Lets transfers end in different ways: incoming data of 0 to 699 bytes, writes held back about
  // a third of the time, and steps of virtual time. Three steps of 10 ms use up the 30 ms a
  // transfer has.
  auto feeder = [&] {
    std::mt19937 rng(7);
    while (!stop.load()) {
      sim->send(rng() % 2 ? kIn : kIn2, std::vector<std::uint8_t>(rng() % 700, 1));
      sim->hold_out(rng() % 2 ? kOut : kOut2, rng() % 3 == 0);
      if (rng() % 4 == 0) scope.clock->advance(10ms);  // time-outs
      std::this_thread::sleep_for(200us);
    }
  };

  std::vector<std::thread> threads;
  for (unsigned i = 0; i < 3; ++i) threads.emplace_back(starter, 1000 + i);
  threads.emplace_back(closer);
  threads.emplace_back(feeder);
  // Closing once enough transfers have completed, however slow the threads
  // run on a loaded machine.
  while (completed.load() < 1000) std::this_thread::sleep_for(1ms);
  // The other threads are still starting transfers and closing pipes, so the close meets them in
  // the middle of their calls.
  device.close();
  // Set after close() has returned, since completions are allowed to run during it. The starters
  // go on for another 20 ms and would reveal a late one.
  deviceClosed = true;
  std::this_thread::sleep_for(20ms);
  stop = true;
  // Joined before the counters and tokens are judged, as the threads use the locals of this test
  // by reference.
  for (auto& t : threads) t.join();

  EXPECT_EQ(twice.load(), 0);
  EXPECT_EQ(afterPipeClosed.load(), 0);
  EXPECT_EQ(afterDeviceClosed.load(), 0);
  std::lock_guard g(tokensMutex);
  EXPECT_GT(started.size(), 10u);
  // Also finds a transfer whose completion never ran, which the three counters above cannot show.
  for (const auto& t : started) EXPECT_EQ(t->calls.load(), 1);
}

}  // namespace
