// The USB backend's streaming interfaces (FX2 and microcontroller) through
// libusb and usbfs under umockdev, answered by the strict simulated devices
// through the streaming wire. The same simulations plugged straight on the
// bus are the oracle: every request gives the backend's caller what it
// gives theirs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "backend_fixture.hpp"
#include "platform/event.hpp"
#include "platform/little_endian.hpp"
#include "platform/performance_counter.hpp"
#include "platform/sim/fx2_device.hpp"
#include "platform/sim/usbfs_adapter.hpp"
#include "platform/sim/yquc_device.hpp"
#include "platform/thread.hpp"
#include "platform/usb_stream_wire.hpp"

namespace platform {
namespace {

using namespace platform::testing;
using Bytes = std::vector<std::uint8_t>;
namespace ioc = driver_ioctl;
namespace wire = usb_stream_wire;

// Each test plugs two identically configured simulated devices: one reached through the USB stack
// and the backend, the other opened directly on the device bus. A request usually goes to both
// handles in turn, and the error and reply must match before the test checks the values it
// expects. Messages are pushed into the simulations, cross the wire to the backend and come back
// as read replies. Because both sides keep state, a test that feeds only the backend's device must
// also read only from the backend's handle. Streaming has to be started before messages can be
// read, and the plug and start steps are fatal on failure.
constexpr Guid fx2_class{0x5A5A0101, 0x0102, 0x0103, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr Guid microcontroller_class{0x5A5A0201, 0x0202, 0x0203, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr Guid oracle_class{0x5A5A0301, 0x0302, 0x0303, {1, 2, 3, 4, 5, 6, 7, 8}};
const std::u16string oracle_path = u"\\\\?\\sim#oracle";

// One vendor-specific interface: the message endpoint 0x81 (bulk or
// interrupt; none for type 0) and bulk OUT 0x02.
Bytes streaming_configuration(std::uint8_t in_type) {
  // The third byte is the total length: 9 + 9 + 7 + 7 = 32. Both endpoints declare a packet size
  // of 0x0200, which is 512 bytes, low byte first.
  Bytes c{9, 2, 32,   0,       1,    1,    0, 0x80, 50,  // configuration
          9, 4, 0,    0,       2,    0xFF, 0, 0,    0,   // interface 0
          7, 5, 0x81, in_type, 0x00, 0x02, 1,            // message endpoint
          7, 5, 0x02, 2,       0x00, 0x02, 0};           // pipe writes
  // Type 0 cuts out the seven bytes of the first endpoint descriptor, which start at 9 + 9 = 18.
  // The total length then has to drop to 25 and the endpoint count, at 9 + 4 = 13, to 1, or the
  // descriptors would contradict themselves.
  if (in_type == 0) {
    c.erase(c.begin() + 18, c.begin() + 25);
    c[2] = static_cast<std::uint8_t>(c.size());
    c[13] = 1;
  }
  return c;
}

// The product ID also goes into the path that plug builds for opening the backend's device, so
// each device family uses its own.
UsbDeviceConfig usb_config(std::uint16_t product_id, std::uint8_t in_type) {
  UsbDeviceConfig c;
  c.product_id = product_id;
  c.manufacturer = u"Korvane";
  c.product = u"Ostra Streamer";
  c.serial_number = u"ST-0001";
  c.configuration = streaming_configuration(in_type);
  return c;
}

// Equality covers the reply as well as the error, so comparing two results also compares what a
// failed request left in the output.
struct Result {
  WinError error = win_error::success;
  Bytes reply;
  bool operator==(const Result&) const = default;
};

// Lets a failed comparison print readable values. Bytes are cast to int so that they appear as
// numbers and not characters, and only the first 24 are shown, after the full size.
std::ostream& operator<<(std::ostream& os, const Result& r) {
  os << "error " << r.error << ", " << r.reply.size() << " bytes:";
  for (std::size_t i = 0; i < r.reply.size() && i < 24; ++i) os << ' ' << int(r.reply[i]);
  return os;
}

// The reply starts at the full output size and io cuts it to the bytes actually returned, so tests
// can check its size as the transferred count.
Result call(const DeviceHandle& h, std::uint32_t request, const Bytes& in, std::size_t out_size,
            std::uint32_t timeout_ms = 0) {
  Result r;
  r.reply.resize(out_size);
  r.error = io(h, request, in, r.reply, timeout_ms);
  return r;
}

// Encodes a request argument as four little-endian bytes: 10 becomes 10, 0, 0, 0.
Bytes u32(std::uint32_t v) {
  Bytes b(4);
  le::put32(b.data(), v);
  return b;
}

// A request left pending on a handle through its own record.
struct Pending {
  // The event is declared before the record that points to it, so it is constructed first and
  // destroyed last.
  Event event{Event::Reset::manual};
  Overlapped overlapped{&event};
  Bytes out;
  std::uint32_t got = 0;

  // The request keeps pointers to this object's buffer, count and record, so the object must stay
  // in place and alive until the request completes. A result of io_pending means the read is
  // waiting; tests assert that before they trigger its completion.
  WinError begin(const DeviceHandle& h, std::uint32_t code, std::size_t out_size) {
    out.assign(out_size, 0);
    return h.io_control(code, nullptr, 0, out.data(), static_cast<std::uint32_t>(out.size()), &got, &overlapped);
  }
};

// A simulated streaming device on the testbed behind the backend, and its
// twin on the bus as the oracle.
template <typename Sim, typename Config>
class StreamingTest : public UsbBackendTest {
 protected:
  // Both simulations are built from the same configuration, so any difference in their answers
  // comes from the path to them. The assertions return only from this function, so callers wrap it
  // in ASSERT_NO_FATAL_FAILURE to stop before using handles that were never opened.
  void plug(Config config, std::shared_ptr<UsbfsTranslator> translator, UsbInterfaceRole role, const Guid& cls,
            int port) {
    sim_ = std::make_shared<Sim>(config);
    oracle_ = std::make_shared<Sim>(config);
    UsbfsAdapter::Interface i;
    i.device = sim_;
    i.bus = BusInterface{device_side_class, u"\\\\?\\sim#device-side"};
    i.number = 0;
    i.translator = std::move(translator);
    // The list names both endpoints even when the descriptors were built without 0x81; the
    // descriptors are what decide whether a message endpoint exists.
    i.endpoints = {0x81, 0x02};
    adapter_ = std::make_shared<UsbfsAdapter>(std::vector<UsbfsAdapter::Interface>{i});
    // The device is on the testbed before the backend starts. The returned record is kept because
    // the removal tests need it to unplug this device.
    added_ = testbed_.add(port, port + 10, descriptors_of(*sim_), adapter_, false);
    UsbBackendOptions options;
    options.interfaces.push_back(UsbInterfaceRule{0, -1, role, cls});
    ASSERT_NO_FATAL_FAILURE(start(options));
    path_ = backend_path(config.usb.product_id, cls, std::nullopt, port);
    // The twin gets a class and path of its own, so it cannot be confused with the interface the
    // backend publishes.
    ASSERT_EQ(device_bus().plug(oracle_class, oracle_path, oracle_), win_error::success);
    WinError e = win_error::gen_failure;
    h_ = open_device(path_, &e);
    ASSERT_TRUE(h_) << e;
    o_ = open_device(oracle_path, &e);
    ASSERT_TRUE(o_) << e;
  }

  // The request on both; the results must agree. The backend's.
  Result both(std::uint32_t code, const Bytes& in, std::size_t out_size) {
    // The two calls run one after the other, so each side must already hold what the request
    // needs. For a read, that means a message was pushed to both simulations; after a push to the
    // backend's device alone, use call.
    const Result got = call(h_, code, in, out_size);
    const Result expected = call(o_, code, in, out_size);
    EXPECT_EQ(got, expected) << "code " << std::hex << code;
    return got;
  }

  // Streaming on both, with the backend's message read waiting in the device.
  void start_streaming() {
    // Waiting for the pending read matters because the start request can return before the
    // backend's read reaches the device. Tests that push a message next rely on that read being
    // there.
    ASSERT_EQ(both(ioc::start_streaming, u32(10), 0).error, win_error::success);
    ASSERT_TRUE(eventually([&] { return sim_->pending_reads() == 1; }));
  }

  // Waits until every message the device sent has reached the backend: its
  // next message read waits in the device again.
  bool all_taken() {
    return eventually([&] { return sim_->pending_reads() == 1; });
  }

  void TearDown() override {
    // Handles go before the backend that opened them.
    h_.close();
    o_.close();
    UsbBackendTest::TearDown();
  }

  // The device behind the backend. Tests push messages into it and inspect what it recorded, which
  // shows what really crossed the wire.
  std::shared_ptr<Sim> sim_;
  std::shared_ptr<Sim> oracle_;
  std::shared_ptr<UsbfsAdapter> adapter_;
  UsbfsTestbed::Device added_;
  std::u16string path_;
  DeviceHandle h_;
  DeviceHandle o_;
};

// --- FX2 ----------------------------------------------------------------------

class Fx2StreamingTest : public StreamingTest<SimulatedFx2Device, Fx2DeviceConfig> {
 protected:
  // The endpoint type is 3 for interrupt, 2 for bulk and 0 for no message endpoint. The firmware
  // values have unequal high and low bytes, so a swapped byte order would show in the encoded
  // information.
  void plug_fx2(std::uint8_t in_type = 3) {
    Fx2DeviceConfig c;
    c.usb = usb_config(0x1700, in_type);
    c.firmware.firmware = 0x37;
    c.firmware.byte6 = 0x66;
    c.firmware.values = {0x1234, 0xABCD, 0x0102};
    plug(c, make_fx2_translator(), UsbInterfaceRole::fx2, fx2_class, 3);
  }
  // The device sends `message` now (the oracle gets it at the same time).
  void send(const Bytes& message) {
    // Both pushes happen with no clock step between them, because queued replies carry arrival
    // stamps and are compared byte for byte.
    oracle_->push_message(message);
    sim_->push_message(message);
  }
};

// Walks the length limits of driver commands on both sides, then checks that rejected commands
// left no trace in the device.
TEST_F(Fx2StreamingTest, DriverCommandsGoAsCommandAndReplyWithTheSimulationsErrors) {
  ASSERT_NO_FATAL_FAILURE(plug_fx2());
  // Replies are registered under the first command byte alone, yet they also answer longer
  // commands: {0x20, 9} gets the 16 bytes set for {0x20}. Both simulations need the same script
  // for the comparison to hold.
  for (auto* s : {sim_.get(), oracle_.get()}) {
    s->set_driver_command_reply({0x20}, Bytes(16, 0x42));
    s->set_driver_command_reply({0x21}, {});
    s->set_driver_command_reply({0x22}, Bytes(wire::max_command_reply, 0x17));
  }
  // One command byte followed by 512 data bytes is the longest control data accepted. The i * 3
  // pattern makes lost or shifted bytes visible, and the copy with one more byte is the first
  // length refused.
  Bytes control(1 + 512);
  control[0] = 0x05;
  for (std::size_t i = 1; i < control.size(); ++i) control[i] = static_cast<std::uint8_t>(i * 3);
  Bytes too_much_control = control;
  too_much_control.push_back(1);
  struct Case {
    const char* name;
    Bytes command;
    std::size_t out;
    WinError expected;
  };
  const std::vector<Case> cases{
      {"firmware information", {0x01, 0x00}, 15, win_error::success},
      {"firmware information, one byte short", {0x01, 0x00}, 14, win_error::insufficient_buffer},
      {"firmware information, bad layout", {0x01, 0x01}, 15, win_error::invalid_parameter},
      {"firmware information, too long", {0x01, 0x00, 0x00}, 15, win_error::invalid_parameter},
      {"control data of 512 bytes", control, 16, win_error::success},
      {"control data of 513 bytes", too_much_control, 16, win_error::invalid_parameter},
      {"streaming settings", {0x0B, 0xFF, 0x02, 0x05}, 16, win_error::success},
      {"streaming settings, short", {0x0B, 0xFF, 0x02}, 16, win_error::invalid_parameter},
      {"reply that just fits", {0x20, 9}, 16, win_error::success},
      {"reply one byte too long", {0x20, 9}, 15, win_error::insufficient_buffer},
      {"reply into no output", {0x20}, 0, win_error::insufficient_buffer},
      {"empty reply into no output", {0x21}, 0, win_error::success},
      {"longest reply", {0x22}, wire::max_command_reply, win_error::success},
      {"longest reply, more room", {0x22}, 4096, win_error::success},
      {"unknown command stalls", {0x33, 1}, 16, win_error::gen_failure},
      {"empty command", {}, 16, win_error::invalid_parameter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(both(ioc::driver_request, c.command, c.out).error, c.expected);
  }
  EXPECT_EQ(sim_->control_data(), oracle_->control_data());
  // Exactly one pair is recorded, from bytes 2 and 3 of the accepted command, so the short
  // settings command was refused without being stored.
  EXPECT_EQ(sim_->settings(), (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{0x02, 0x05}}));
  // The firmware information reached the caller whole.
  const Result info = call(h_, ioc::driver_request, {0x01, 0x00}, 15);
  // The encoded information is 15 bytes long, which is why the table above succeeds with room for
  // 15 and fails with 14.
  const auto encoded = Fx2FirmwareInfo{0x37, true, true, 0x66, 0, {0x1234, 0xABCD, 0x0102}}.encode();
  EXPECT_EQ(info.reply, Bytes(encoded.begin(), encoded.end()));
  // A command the wire cannot carry never reaches the device.
  const auto commands = sim_->logged_requests().size();
  // The oversized command starts with 0x20, which has a scripted reply, so only its length can
  // cause the refusal. It goes to the backend alone because the limit belongs to the wire, which
  // the oracle does not use.
  EXPECT_EQ(call(h_, ioc::driver_request, Bytes(wire::max_command + 1, 0x20), 16).error, win_error::invalid_parameter);
  EXPECT_EQ(sim_->logged_requests().size(), commands);
}

// Runs 4 threads of 25 commands each over one shared handle, to show that a command and its reply
// stay paired when callers overlap.
TEST_F(Fx2StreamingTest, CommandsFromManyThreadsEachGetTheirOwnReply) {
  ASSERT_NO_FATAL_FAILURE(plug_fx2());
  constexpr int threads = 4;
  constexpr int rounds = 25;
  // Replies differ in both length and content: thread 0 expects 8 bytes of 0 and thread 3 expects
  // 11 bytes of 3. A reply handed to the wrong thread therefore cannot pass.
  for (int t = 0; t < threads; ++t)
    sim_->set_driver_command_reply({static_cast<std::uint8_t>(0x40 + t)}, Bytes(8 + t, static_cast<std::uint8_t>(t)));
  std::atomic<int> wrong{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // The thread number is captured by value because the loop changes it. Everything else is
    // captured by reference, which holds because all workers are joined before these locals go
    // away.
    workers.push_back(start_thread([&, t] {
      const Bytes command{static_cast<std::uint8_t>(0x40 + t), 0};
      for (int i = 0; i < rounds; ++i) {
        Bytes out(64);
        if (io(h_, ioc::driver_request, command, out, infinite_timeout_ms) != win_error::success ||
            out != Bytes(8 + t, static_cast<std::uint8_t>(t)))
          ++wrong;
      }
    }));
  }
  for (auto& w : workers) join_thread(w);
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(Fx2StreamingTest, ChannelValuesTheStartValueAndRequestsItDoesNotKnow) {
  ASSERT_NO_FATAL_FAILURE(plug_fx2());
  // The last four bytes are a signed little-endian number: 0xFFFFFFFE is -2.
  const Bytes value{3, 0xFE, 0xFF, 0xFF, 0xFF};  // channel 3, -2
  struct Case {
    const char* name;
    std::uint32_t code;
    Bytes in;
    std::size_t out;
    WinError expected;
  };
  const std::vector<Case> cases{
      {"channel value", ioc::channel_value, value, 0, win_error::success},
      {"channel value of 4 bytes", ioc::channel_value, {3, 1, 0, 0}, 0, win_error::invalid_parameter},
      {"channel value of 6 bytes", ioc::channel_value, {3, 1, 0, 0, 0, 0}, 0, win_error::invalid_parameter},
      {"queued read before streaming", ioc::read_queued_messages, {}, 1024, win_error::bad_command},
      {"single read before streaming", ioc::read_message, {}, 1024, win_error::bad_command},
      {"start with 9", ioc::start_streaming, u32(9), 0, win_error::invalid_parameter},
      {"start with 3 bytes", ioc::start_streaming, {10, 0, 0}, 0, win_error::invalid_parameter},
      {"start with 5 bytes", ioc::start_streaming, {10, 0, 0, 0, 0}, 0, win_error::invalid_parameter},
      {"audio driver probe", ioc::audio_driver_values, {}, 32, win_error::driver_invalid_ioctl},
      {"interface version", ioc::driver_interface_version, {}, 4, win_error::driver_invalid_ioctl},
      {"framed read", ioc::read_framed_messages, {}, 1024, win_error::driver_invalid_ioctl},
      {"pipe write", ioc::pipe_write, {1}, 0, win_error::driver_invalid_ioctl},
      {"stop while not streaming", ioc::stop_streaming, {}, 0, win_error::success},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(both(c.code, c.in, c.out).error, c.expected);
  }
  // Only the five-byte request left a value; the ones with four and six bytes were refused before
  // anything was recorded.
  EXPECT_EQ(sim_->channel_values(), (std::vector<std::pair<std::uint8_t, std::int32_t>>{{3, -2}}));
  EXPECT_FALSE(sim_->streaming());
}

// Follows four messages through the queue and checks where a reply stops, what a failed read
// leaves behind and which moment the stamp records.
TEST_F(Fx2StreamingTest, QueuedRepliesCarryAsManyWholeMessagesAsFitStampedAtArrival) {
  ASSERT_NO_FATAL_FAILURE(plug_fx2());
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  EXPECT_TRUE(sim_->streaming());
  const std::vector<Bytes> messages{{4, 1, 2, 3}, {3, 9, 8, 7, 6, 5}, {2, 0x55}, {0xE0, 1}};
  std::vector<std::int64_t> stamps;
  for (const auto& m : messages) {
    // The clock moves before each message so that every stamp is different. Waiting until the
    // message is taken keeps the next step from moving the clock before the backend has stamped
    // this one.
    clock_->advance(std::chrono::microseconds(1700));
    stamps.push_back(query_performance_counter());
    send(m);
    ASSERT_TRUE(all_taken());
  }
  // Two records would fit in one byte more: one comes.
  const std::size_t two = 4 + (12 + messages[0].size()) + (12 + messages[1].size());
  Result r = both(ioc::read_queued_messages, {}, two - 1);
  ASSERT_EQ(r.error, win_error::success);
  ASSERT_EQ(r.reply.size(), 4 + 12 + messages[0].size());
  EXPECT_EQ(le::get32(r.reply.data()), 1u);
  // The record header holds the length at offset 4 and the 64-bit stamp at offset 8, low half
  // first, so the message itself begins at offset 16.
  EXPECT_EQ(le::get32(r.reply.data() + 4), messages[0].size());
  EXPECT_EQ(le::get32(r.reply.data() + 8) | (std::uint64_t{le::get32(r.reply.data() + 12)} << 32),
            static_cast<std::uint64_t>(stamps[0]));
  EXPECT_EQ(Bytes(r.reply.begin() + 16, r.reply.end()), messages[0]);
  // Exactly two records' room: both.
  const std::size_t next_two = 4 + (12 + messages[1].size()) + (12 + messages[2].size());
  r = both(ioc::read_queued_messages, {}, next_two);
  ASSERT_EQ(r.error, win_error::success);
  EXPECT_EQ(r.reply.size(), next_two);
  EXPECT_EQ(le::get32(r.reply.data()), 2u);
  // A single read takes one message, its bytes alone, and only whole.
  r = both(ioc::read_message, {}, messages[3].size() - 1);
  EXPECT_EQ(r.error, win_error::insufficient_buffer);
  r = both(ioc::read_queued_messages, {}, 4 + 12 + messages[3].size() - 1);
  EXPECT_EQ(r.error, win_error::insufficient_buffer);
  r = both(ioc::read_message, {}, messages[3].size());
  ASSERT_EQ(r.error, win_error::success);
  EXPECT_EQ(r.reply, messages[3]);

  // A read that waits gets the next message when it comes.
  Pending pending;
  ASSERT_EQ(pending.begin(h_, ioc::read_queued_messages, 1024), win_error::io_pending);
  // The clock moves while the read is already waiting, so the stamp can match only if it is taken
  // when the message arrives and not when the read was issued.
  clock_->advance(std::chrono::milliseconds(3));
  const std::int64_t stamp = query_performance_counter();
  sim_->push_message({6, 0xAA, 0xBB});
  ASSERT_EQ(h_.overlapped_result(pending.overlapped, &pending.got, true), win_error::success);
  ASSERT_EQ(pending.got, 4u + 12 + 3);
  EXPECT_EQ(le::get32(pending.out.data()), 1u);
  EXPECT_EQ(le::get32(pending.out.data() + 8), static_cast<std::uint32_t>(stamp));
  EXPECT_THAT(Bytes(pending.out.begin() + 16, pending.out.begin() + 19), ::testing::ElementsAre(6, 0xAA, 0xBB));
}

// Covers the transfers that must not become messages, and the longest one that must.
TEST_F(Fx2StreamingTest, MessagesUpToTheLongestCarriedLongerOnesAndEmptyTransfersDropped) {
  ASSERT_NO_FATAL_FAILURE(plug_fx2(2));  // a bulk message endpoint
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  // An empty transfer carries no message.
  sim_->push_raw_reply({});
  ASSERT_TRUE(all_taken());
  // The short timeout shows that nothing was queued: an empty message would have completed this
  // read.
  EXPECT_EQ(call(h_, ioc::read_queued_messages, {}, 1024, 50).error, win_error::wait_timeout);
  // One byte past the longest message overflows the read and is dropped;
  // the next read follows a pause.
  sim_->push_raw_reply(Bytes(wire::max_fx2_message + 1, 0x11));
  // The longest message is 1008 bytes, since the 16 bytes of count and record header bring it to
  // 1024. Its counting pattern reveals any shift or truncation.
  Bytes longest(wire::max_fx2_message);
  for (std::size_t i = 0; i < longest.size(); ++i) longest[i] = static_cast<std::uint8_t>(4 + i);
  sim_->push_message(longest);
  const auto before = clock_->now();
  // The timeout has to outlast the pause that follows the overflow, which the last check puts at
  // 100 ms or more on the test clock.
  const Result r = call(h_, ioc::read_queued_messages, {}, wire::driver_read_size, 5000);
  ASSERT_EQ(r.error, win_error::success);
  // The longest message fills a 1024-byte queued reply exactly.
  ASSERT_EQ(r.reply.size(), wire::driver_read_size);
  EXPECT_EQ(le::get32(r.reply.data()), 1u);
  EXPECT_EQ(Bytes(r.reply.begin() + 16, r.reply.end()), longest);
  EXPECT_GE(clock_->now() - before, std::chrono::milliseconds(100));
}

TEST_F(Fx2StreamingTest, InterfaceWithoutAMessageEndpointRefusesToStream) {
  ASSERT_NO_FATAL_FAILURE(plug_fx2(0));
  // The start fails as a whole, so the device must not be left streaming and a later read is
  // refused as if no start had been made.
  EXPECT_EQ(call(h_, ioc::start_streaming, u32(10), 0).error, win_error::gen_failure);
  EXPECT_FALSE(sim_->streaming());
  EXPECT_EQ(call(h_, ioc::read_message, {}, 64).error, win_error::bad_command);
}

// Both kinds of read are left waiting together, so the stop has to end each of them and not just
// the first.
TEST_F(Fx2StreamingTest, StopEndsWaitingReadsAndLaterReadsAreRefused) {
  ASSERT_NO_FATAL_FAILURE(plug_fx2());
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  Pending queued, single;
  ASSERT_EQ(queued.begin(h_, ioc::read_queued_messages, 1024), win_error::io_pending);
  ASSERT_EQ(single.begin(h_, ioc::read_message, 1024), win_error::io_pending);
  EXPECT_EQ(both(ioc::stop_streaming, {}, 0).error, win_error::success);
  EXPECT_EQ(h_.overlapped_result(queued.overlapped, &queued.got, true), win_error::operation_aborted);
  EXPECT_EQ(h_.overlapped_result(single.overlapped, &single.got, true), win_error::operation_aborted);
  EXPECT_FALSE(sim_->streaming());
  EXPECT_EQ(both(ioc::read_queued_messages, {}, 1024).error, win_error::bad_command);
  // The message read was cancelled on the wire: nothing waits in the device.
  EXPECT_TRUE(eventually([&] { return sim_->pending_reads() == 0; }));

  // Started again, messages flow again; one sent while stopped waits.
  sim_->push_message({3, 1});
  oracle_->push_message({3, 1});
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  const Result r = both(ioc::read_message, {}, 64);
  EXPECT_EQ(r.error, win_error::success);
  EXPECT_EQ(r.reply, (Bytes{3, 1}));
}

TEST_F(Fx2StreamingTest, TimedOutReadLosesNoMessageAndCloseStopsStreaming) {
  ASSERT_NO_FATAL_FAILURE(plug_fx2());
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  // The read gives up before the message is sent. The message must go to the next read and not be
  // lost to the abandoned one.
  EXPECT_EQ(call(h_, ioc::read_message, {}, 64, 200).error, win_error::wait_timeout);
  sim_->push_message({4, 7});
  const Result r = call(h_, ioc::read_message, {}, 64, 1000);
  ASSERT_EQ(r.error, win_error::success);
  EXPECT_EQ(r.reply, (Bytes{4, 7}));

  // The last handle's close ends the read waiting on it and streaming.
  Pending pending;
  ASSERT_EQ(pending.begin(h_, ioc::read_message, 64), win_error::io_pending);
  // The waiting read is already complete when close returns, while the device may see the stop a
  // little later, hence the polling below.
  h_.close();
  EXPECT_TRUE(pending.overlapped.completed());
  EXPECT_TRUE(eventually([&] { return !sim_->streaming(); }));
  EXPECT_TRUE(eventually([&] { return sim_->pending_reads() == 0; }));
}

// An unplugged device must end the waiting read with the removal error and not the abort that a
// stop gives. The handle stays open and later requests on it report the same removal.
TEST_F(Fx2StreamingTest, RemovalMidReadEndsItWithTheRemoval) {
  ASSERT_NO_FATAL_FAILURE(plug_fx2());
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  Pending pending;
  ASSERT_EQ(pending.begin(h_, ioc::read_queued_messages, 1024), win_error::io_pending);
  testbed_.remove(added_);
  EXPECT_EQ(h_.overlapped_result(pending.overlapped, &pending.got, true), win_error::driver_device_removed);
  EXPECT_TRUE(eventually([&] { return !device_bus().present(path_); }));
  EXPECT_EQ(call(h_, ioc::read_queued_messages, {}, 1024).error, win_error::driver_device_removed);
}

// --- Microcontroller ---------------------------------------------------------

class MicrocontrollerStreamingTest : public StreamingTest<SimulatedYqucDevice, YqucDeviceConfig> {
 protected:
  // The configured version matches the backend's own constant, since the oracle answers from this
  // configuration and both replies must be equal.
  void plug_microcontroller() {
    YqucDeviceConfig c;
    c.usb = usb_config(0x1800, 2);
    c.interface_version = UsbBackend::interface_version;
    plug(c, make_microcontroller_translator(), UsbInterfaceRole::microcontroller, microcontroller_class, 4);
  }
  void send(std::uint8_t type, const Bytes& payload) {
    oracle_->push_message(type, payload);
    sim_->push_message(type, payload);
  }
};

TEST_F(MicrocontrollerStreamingTest, InterfaceVersionPipeWritesAndRequestsItDoesNotKnow) {
  ASSERT_NO_FATAL_FAILURE(plug_microcontroller());
  struct Case {
    const char* name;
    std::uint32_t code;
    Bytes in;
    std::size_t out;
    WinError expected;
  };
  const std::vector<Case> cases{
      {"interface version", ioc::driver_interface_version, {}, 4, win_error::success},
      {"interface version, more room", ioc::driver_interface_version, {}, 16, win_error::success},
      {"interface version, one byte short", ioc::driver_interface_version, {}, 3, win_error::insufficient_buffer},
      {"pipe write of one byte", ioc::pipe_write, {0x5A}, 0, win_error::success},
      {"empty pipe write", ioc::pipe_write, {}, 0, win_error::invalid_parameter},
      {"framed read before streaming", ioc::read_framed_messages, {}, 1024, win_error::bad_command},
      {"start with 11", ioc::start_streaming, u32(11), 0, win_error::invalid_parameter},
      {"channel value", ioc::channel_value, {1, 0, 0, 0, 0}, 0, win_error::driver_invalid_ioctl},
      {"queued read", ioc::read_queued_messages, {}, 1024, win_error::driver_invalid_ioctl},
      {"single read", ioc::read_message, {}, 1024, win_error::driver_invalid_ioctl},
      {"audio driver probe", ioc::audio_driver_values, {}, 32, win_error::driver_invalid_ioctl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(both(c.code, c.in, c.out).error, c.expected);
  }
  EXPECT_EQ(call(h_, ioc::driver_interface_version, {}, 4).reply, u32(3));
  // A long write goes out whole on the pipe.
  Bytes data(3000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
  EXPECT_EQ(both(ioc::pipe_write, data, 0).error, win_error::success);
  // The empty write left no entry. The 3000 bytes span six packets of up to 512 bytes (5 * 512 +
  // 440) but are recorded as a single write.
  EXPECT_EQ(sim_->pipe_writes(), (std::vector<Bytes>{{0x5A}, data}));
}

// Frames have a 12-byte header: number at offset 0, type at 8 and payload length at 10, with the
// payload from 12 on. Unlike queued replies, there is no leading count.
TEST_F(MicrocontrollerStreamingTest, FramedRepliesCarryAsManyWholeFramesAsFitNumberedFromOne) {
  ASSERT_NO_FATAL_FAILURE(plug_microcontroller());
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  // The first reaches the message read waiting in the device; the next two
  // come from the device in one reply and go out one per transfer.
  send(0xBD, {1, 2, 3});
  send(0x10, {});
  send(0x22, Bytes(40, 0x77));
  ASSERT_TRUE(all_taken());
  // The first two frames need 15 + 12 = 27 bytes, so 26 bytes of room return only the first.
  const std::size_t two = 12 + 3 + 12;
  Result r = both(ioc::read_framed_messages, {}, two - 1);
  ASSERT_EQ(r.error, win_error::success);
  ASSERT_EQ(r.reply.size(), 15u);
  EXPECT_EQ(le::get32(r.reply.data()), 1u);
  EXPECT_EQ(r.reply[8], 0xBD);
  EXPECT_EQ(le::get16(r.reply.data() + 10), 3u);
  EXPECT_THAT(Bytes(r.reply.begin() + 12, r.reply.end()), ::testing::ElementsAre(1, 2, 3));
  r = both(ioc::read_framed_messages, {}, 12 + 12 + 40);
  ASSERT_EQ(r.error, win_error::success);
  ASSERT_EQ(r.reply.size(), 64u);
  EXPECT_EQ(le::get32(r.reply.data()), 2u);
  EXPECT_EQ(r.reply[8], 0x10);
  // The second frame has no payload, so the third begins right after its header at offset 12.
  // Together they fill 12 + 12 + 40 = 64 bytes.
  EXPECT_EQ(le::get32(r.reply.data() + 12), 3u);
  EXPECT_EQ(le::get16(r.reply.data() + 12 + 10), 40u);

  // The longest payload makes a frame of exactly one 1024-byte read.
  Bytes longest(wire::max_microcontroller_message - 1, 0x3C);
  send(0x44, longest);
  ASSERT_TRUE(all_taken());
  EXPECT_EQ(both(ioc::read_framed_messages, {}, 1023).error, win_error::insufficient_buffer);
  r = both(ioc::read_framed_messages, {}, 1024);
  ASSERT_EQ(r.error, win_error::success);
  EXPECT_EQ(r.reply.size(), 1024u);
  EXPECT_EQ(le::get32(r.reply.data()), 4u);

  // A frame one byte longer overflows the message read and is dropped.
  Bytes frame(12 + wire::max_microcontroller_message, 0x01);
  le::put32(frame.data(), 99);
  le::put32(frame.data() + 4, 0);
  frame[8] = 0x45;
  frame[9] = 0;
  le::put16(frame.data() + 10, static_cast<std::uint16_t>(wire::max_microcontroller_message));
  sim_->push_raw_reply(frame);
  sim_->push_message(0x46, {9});
  // Only the backend's device received these two, so only the backend is read. The surviving frame
  // is number 5: the dropped one neither used a number nor changed the count.
  r = call(h_, ioc::read_framed_messages, {}, 1024, 5000);
  ASSERT_EQ(r.error, win_error::success);
  ASSERT_EQ(r.reply.size(), 13u);
  EXPECT_EQ(r.reply[8], 0x46);
  EXPECT_EQ(le::get32(r.reply.data()), 5u);
}

// One frame is consumed before the stop, so a counter that carried on would give the first frame
// after the restart number 2 instead of 1.
TEST_F(MicrocontrollerStreamingTest, StopEndsWaitingReadsAndAStartCountsFromOneAgain) {
  ASSERT_NO_FATAL_FAILURE(plug_microcontroller());
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  send(0x10, {1});
  ASSERT_TRUE(all_taken());
  EXPECT_EQ(both(ioc::read_framed_messages, {}, 1024).error, win_error::success);
  Pending pending;
  ASSERT_EQ(pending.begin(h_, ioc::read_framed_messages, 1024), win_error::io_pending);
  EXPECT_EQ(both(ioc::stop_streaming, {}, 0).error, win_error::success);
  EXPECT_EQ(h_.overlapped_result(pending.overlapped, &pending.got, true), win_error::operation_aborted);
  EXPECT_EQ(both(ioc::read_framed_messages, {}, 1024).error, win_error::bad_command);

  // Only the backend is started again; the oracle stays stopped, so the message and the read after
  // it also go to the backend alone.
  ASSERT_EQ(call(h_, ioc::start_streaming, u32(10), 0).error, win_error::success);
  sim_->push_message(0x11, {2});
  const Result r = call(h_, ioc::read_framed_messages, {}, 1024, 1000);
  ASSERT_EQ(r.error, win_error::success);
  EXPECT_EQ(le::get32(r.reply.data()), 1u);
  EXPECT_EQ(r.reply[8], 0x11);
}

// The framed read takes the same way out as the queued one when the device is unplugged: it ends
// with the removal error.
TEST_F(MicrocontrollerStreamingTest, RemovalMidReadEndsItWithTheRemoval) {
  ASSERT_NO_FATAL_FAILURE(plug_microcontroller());
  ASSERT_NO_FATAL_FAILURE(start_streaming());
  Pending pending;
  ASSERT_EQ(pending.begin(h_, ioc::read_framed_messages, 1024), win_error::io_pending);
  testbed_.remove(added_);
  EXPECT_EQ(h_.overlapped_result(pending.overlapped, &pending.got, true), win_error::driver_device_removed);
}

}  // namespace
}  // namespace platform
