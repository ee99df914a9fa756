// The MIDI layer over the test program's private JACK server, with a
// simulated controller on the other end.
#include "platform/midi.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "platform/sanitizer_sync.hpp"
#include "platform/sim/midi_controller.hpp"
#include "platform/testing/isolated_child.hpp"
#include "platform/testing/jack_server.hpp"
#include "platform/utf.hpp"

namespace {

using namespace platform;
using Bytes = std::vector<std::uint8_t>;

// The running test's simulated controller, through which waits ask the
// server whether it still answers: a server slowed by a busy machine
// stretches a wait, a server that is gone ends it.
SimulatedMidiController* g_controller = nullptr;

// What a handle's callback received, in order.
struct Log {
  struct Entry {
    std::uint32_t message;
    // For short input messages this is the packed message and for an output `done` the header's
    // address; in_callback stores 0 for returned buffers.
    std::uintptr_t param1;
    Bytes bytes;  // a returned buffer's bytes
    // Compares the bytes too, so one comparison of two entry lists checks kinds, values, buffer
    // contents and order together.
    bool operator==(const Entry&) const = default;
    // Lets a failed comparison print readable entries. The hex setting sticks to the stream, so
    // the bytes come out in hex as well, and it is set back to decimal at the end.
    friend std::ostream& operator<<(std::ostream& os, const Entry& e) {
      os << std::hex << e.message << ":" << e.param1 << "[";
      for (auto b : e.bytes) os << int(b) << " ";
      return os << "]" << std::dec;
    }
  };

  // Guards the entries and the two close flags. The callbacks read readd and on_done without it,
  // so a test has to set those before it opens the handle.
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Entry> entries;
  bool readd = false;             // input: add returned buffers with bytes again
  std::function<void()> on_done;  // output: runs in a `done` callback
  bool after_close = false;       // set by the test once close has returned
  bool called_after_close = false;

  // The flag is tested under the lock the test holds when it sets it, so a callback is clearly
  // either before or after that moment.
  void add(Entry e) {
    std::lock_guard lock(mutex);
    if (after_close) called_after_close = true;
    entries.push_back(std::move(e));
    cv.notify_all();
  }
  // Waits until pred holds for the entries, and gives false if that did not come about. pred runs
  // with the mutex held, so it must work on its argument and not call snapshot() or count on
  // another lock of this log, which would deadlock.
  bool wait(const std::function<bool(const std::vector<Entry>&)>& pred) {
    if (!g_controller) {
      ADD_FAILURE() << "a wait without a server to ask";
      return false;
    }
    // The lock is taken inside the lambda, afresh for each check, so that callbacks can add
    // entries between two checks.
    return g_controller->wait_while_server_answers([&] {
      std::lock_guard lock(mutex);
      return pred(entries);
    });
  }
  // Returns a copy, so a test can compare at leisure while callbacks go on adding.
  std::vector<Entry> snapshot() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

std::size_t count(const std::vector<Log::Entry>& e, std::uint32_t message) {
  std::size_t n = 0;
  for (const auto& x : e) n += x.message == message;
  return n;
}

// The instance value is the address of the Log that was given at open, so the log has to outlive
// the handle.
void in_callback(MidiInHandle h, std::uint32_t message, std::uintptr_t instance, std::uintptr_t p1, std::uintptr_t) {
  auto* log = reinterpret_cast<Log*>(instance);
  // For a returned buffer p1 is the header's address, which differs from run to run; 0 is stored
  // in its place so that expected entries can be written down as constants.
  Log::Entry e{message, message == midi_message::long_data ? 0 : p1, {}};
  if (message == midi_message::long_data) {
    auto* header = reinterpret_cast<MidiHeader*>(p1);
    // The bytes are copied here because the buffer may be filled anew as soon as it is added again
    // below.
    e.bytes.assign(header->data, header->data + header->bytes_recorded);
    EXPECT_TRUE(header->flags & midi_header_flag::done);
    EXPECT_FALSE(header->flags & midi_header_flag::in_queue);
  }
  // Worked out before the entry is moved away, which would leave its bytes empty. Empty buffers
  // are what a reset hands back; adding those again would keep them queued and make the unprepare
  // and close that follow fail with still_playing.
  const bool readd = log->readd && !e.bytes.empty();
  log->add(std::move(e));
  if (readd) {
    EXPECT_EQ(midi_in_add_buffer(h, reinterpret_cast<MidiHeader*>(p1)), midi_error::success);
  }
}

// The entry goes into the log before on_done runs, so a test can see the `done` even while on_done
// blocks the callback thread.
void out_callback(MidiOutHandle, std::uint32_t message, std::uintptr_t instance, std::uintptr_t p1, std::uintptr_t) {
  auto* log = reinterpret_cast<Log*>(instance);
  log->add({message, p1, {}});
  if (message == midi_message::done && log->on_done) log->on_done();
}

// An input buffer of the test's.
struct Buffer {
  // The header points into the storage of bytes. Moving a Buffer keeps that pointer right, as a
  // moved vector takes its storage along, but a copy's header would still point at the original.
  // The header's own address does change on a move, so tests fill their vector of buffers
  // completely before they hand a header to the layer.
  explicit Buffer(std::size_t size) : bytes(size) {
    header.data = bytes.data();
    header.buffer_length = static_cast<std::uint32_t>(size);
  }
  Bytes bytes;
  MidiHeader header;
};

// A failed query gives an empty name, which matches none of the ports the tests look for.
std::string source_port(std::uint32_t device) {
  MidiInCaps caps;
  return midi_in_get_dev_caps(device, caps) == midi_error::success ? utf::utf16_to_utf8(caps.product_name) : "";
}
std::string destination_port(std::uint32_t device) {
  MidiOutCaps caps;
  return midi_out_get_dev_caps(device, caps) == midi_error::success ? utf::utf16_to_utf8(caps.product_name) : "";
}

class MidiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(platform::testing::private_jack_server(why)) << why;
    // Directions swap between the two ends: the controller's two outputs are the layer's input
    // devices, and its single input is the layer's output device.
    controller_ = SimulatedMidiController::start(
        {"Simulated controller", {"Veltra Ductor TQ7 MK2 MIDI", "Pulsa 2 MIDI"}, {"Veltra Ductor TQ7 MK2 MIDI In"}});
    ASSERT_NE(controller_, nullptr);
    g_controller = controller_.get();
  }
  // Clears the global before the fixture destroys the controller it points to, so that a later
  // wait fails with a message and does not touch a dead object.
  void TearDown() override { g_controller = nullptr; }

  std::uint32_t input_device(const std::string& name) {
    for (std::uint32_t i = 0; i < midi_in_get_num_devs(); ++i)
      if (source_port(i) == name) return i;
    ADD_FAILURE() << "no input device " << name;
    // After the failure is recorded, this index lies far beyond the devices there are, so the open
    // that follows is refused and does not pick a wrong port.
    return ~0u;
  }
  std::uint32_t output_device(const std::string& name) {
    for (std::uint32_t i = 0; i < midi_out_get_num_devs(); ++i)
      if (destination_port(i) == name) return i;
    ADD_FAILURE() << "no output device " << name;
    return ~0u;
  }

  std::unique_ptr<SimulatedMidiController> controller_;
};

TEST(MidiServerTest, WithoutAServerThereAreNoDevices) {
  const char* previous = std::getenv("JACK_DEFAULT_SERVER");
  // The text is copied because setenv may invalidate what getenv returned; from here on, previous
  // serves only to tell whether the variable was set at all.
  const std::string saved = previous ? previous : "";
  ::setenv("JACK_DEFAULT_SERVER", ("yq-nowhere-" + std::to_string(::getpid())).c_str(), 1);
  EXPECT_FALSE(midi_server_running());
  EXPECT_EQ(midi_in_get_num_devs(), 0u);
  EXPECT_EQ(midi_out_get_num_devs(), 0u);
  MidiInCaps caps;
  EXPECT_EQ(midi_in_get_dev_caps(0, caps), midi_error::bad_device_id);
  // Should an open succeed after all, its callbacks find a log of their own.
  Log log;
  // Starts as a value that is not null, so the check below proves that a failed open writes null
  // to the handle.
  MidiInHandle in = reinterpret_cast<MidiInHandle>(1);
  EXPECT_EQ(midi_in_open(&in, 0, in_callback, reinterpret_cast<std::uintptr_t>(&log)), midi_error::bad_device_id);
  EXPECT_EQ(in, nullptr);
  if (in) midi_in_close(in);
  MidiOutHandle out = nullptr;
  EXPECT_EQ(midi_out_open(&out, 0, out_callback, reinterpret_cast<std::uintptr_t>(&log)), midi_error::bad_device_id);
  if (out) midi_out_close(out);
  // Tests that run later in this process must find the variable as it was, and an unset variable
  // is not the same as an empty one.
  if (previous)
    ::setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
  else
    ::unsetenv("JACK_DEFAULT_SERVER");
}

TEST(MidiServerTest, UnknownHandlesAreRefused) {
  // An address that no open has returned. The layer has to look a handle up among its own before
  // using it; following this pointer would crash.
  auto* in = reinterpret_cast<MidiInHandle>(0x1000);
  auto* out = reinterpret_cast<MidiOutHandle>(0x1000);
  MidiHeader h;
  EXPECT_EQ(midi_in_start(in), midi_error::invalid_handle);
  EXPECT_EQ(midi_in_add_buffer(in, &h), midi_error::invalid_handle);
  EXPECT_EQ(midi_in_close(in), midi_error::invalid_handle);
  EXPECT_EQ(midi_out_short_msg(out, 0x90), midi_error::invalid_handle);
  EXPECT_EQ(midi_out_close(out), midi_error::invalid_handle);
}

TEST_F(MidiTest, DevicesAreTheOtherClientsPortsInOrderAndNeverTheLayersOwn) {
  ASSERT_EQ(midi_in_get_num_devs(), 2u);
  EXPECT_EQ(source_port(0), "Veltra Ductor TQ7 MK2 MIDI");
  EXPECT_EQ(source_port(1), "Pulsa 2 MIDI");
  ASSERT_EQ(midi_out_get_num_devs(), 1u);
  EXPECT_EQ(destination_port(0), "Veltra Ductor TQ7 MK2 MIDI In");

  // An open handle's own port is no device.
  Log log;
  MidiInHandle in = nullptr;
  ASSERT_EQ(midi_in_open(&in, 0, in_callback, reinterpret_cast<std::uintptr_t>(&log)), midi_error::success);
  MidiOutHandle out = nullptr;
  ASSERT_EQ(midi_out_open(&out, 0, out_callback, reinterpret_cast<std::uintptr_t>(&log)), midi_error::success);
  EXPECT_EQ(midi_in_get_num_devs(), 2u);
  EXPECT_EQ(midi_out_get_num_devs(), 1u);
  MidiInCaps caps;
  // With two devices the valid indexes are 0 and 1, so 2 is the first one past the end.
  EXPECT_EQ(midi_in_get_dev_caps(2, caps), midi_error::bad_device_id);
  // Starts as a live handle to show that a failed open overwrites it with null. The check before
  // the close further down keeps `in` open, should it still be there, since it is closed later.
  MidiInHandle none = in;
  Log noLog;
  EXPECT_EQ(midi_in_open(&none, 2, in_callback, reinterpret_cast<std::uintptr_t>(&noLog)), midi_error::bad_device_id);
  EXPECT_EQ(none, nullptr);
  if (none && none != in) midi_in_close(none);
  EXPECT_EQ(midi_in_close(none), midi_error::invalid_handle);
  ASSERT_EQ(midi_in_close(in), midi_error::success);
  ASSERT_EQ(midi_out_close(out), midi_error::success);
}

// A forked child that lets go of the MIDI layer (as its exit handlers do
// when it ends through exit()) leaves the parent's JACK client alone: it
// neither waits for the client's threads, which a child does not have, nor
// takes the client off the server; the child's own use of the layer opens a
// client of its own. The parent goes on using its client.
TEST_F(MidiTest, AForkedChildLeavesTheParentsClientAlone) {
#if defined(PLATFORM_TSAN)
  GTEST_SKIP() << "ThreadSanitizer ends a forked child of a threaded process that starts a thread, as the child's "
                  "own JACK client does";
#endif
  // The parent's client is open, held by the layer alone (no handle).
  ASSERT_EQ(midi_in_get_num_devs(), 2u);
  const platform::testing::ChildOutcome outcome = platform::testing::run_in_child([]() -> std::string {
    if (midi_in_get_num_devs() != 2u) return "the child sees " + std::to_string(midi_in_get_num_devs()) + " devices";
    midi_release_server();
    return "";
  });
  EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;

  Log log;
  MidiInHandle in = nullptr;
  ASSERT_EQ(midi_in_open(&in, input_device("Veltra Ductor TQ7 MK2 MIDI"), in_callback,
                         reinterpret_cast<std::uintptr_t>(&log)),
            midi_error::success);
  ASSERT_EQ(midi_in_start(in), midi_error::success);
  controller_->send(0, {0x90, 0x3C, 0x64}, 0);
  // Two entries are awaited: the one for the open and the one for the note. The note 90 3C 64
  // arrives packed as 0x643C90, with the status in the lowest byte and the data bytes above it.
  EXPECT_TRUE(log.wait([](const auto& e) { return e.size() >= 2; }));
  EXPECT_EQ(log.snapshot(),
            (std::vector<Log::Entry>{{midi_message::input_open, 0, {}}, {midi_message::data, 0x643C90, {}}}));
  ASSERT_EQ(midi_in_close(in), midi_error::success);
}

// One script as a MIDI cable carries it: running status, a clock byte between
// the data bytes of a note, active sensing, a system-exclusive message of 20
// bytes spread over 8-byte buffers, a program change and a song position.
const Bytes kScript = {0x90, 0x3C, 0x64, 0x3C, 0x00, 0x80, 0x3C, 0xF8, 0x40, 0xFE, 0xF0, 0x7E, 0x01,
                       0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
                       0x0F, 0x10, 0x11, 0xF7, 0xC5, 0x07, 0xF2, 0x10, 0x20, 0x3C, 0x64};

// What the script must produce with 8-byte buffers. Bytes 3C 00 reuse the status 90 and give
// 0x003C90. The clock F8 comes ahead of the note 80 3C 40 because it arrives before the note's
// last byte. The exclusive message occupies bytes 10 to 29 and returns as pieces of 8, 8 and 4.
// The closing 3C 64 yields nothing.
std::vector<Log::Entry> expected_script_entries() {
  const Bytes sysex(kScript.begin() + 10, kScript.begin() + 30);
  return {
      {midi_message::data, 0x643C90, {}},
      {midi_message::data, 0x003C90, {}},
      {midi_message::data, 0xF8, {}},
      {midi_message::data, 0x403C80, {}},
      {midi_message::data, 0xFE, {}},
      {midi_message::long_data, 0, Bytes(sysex.begin(), sysex.begin() + 8)},
      {midi_message::long_data, 0, Bytes(sysex.begin() + 8, sysex.begin() + 16)},
      {midi_message::long_data, 0, Bytes(sysex.begin() + 16, sysex.end())},
      {midi_message::data, 0x07C5, {}},
      {midi_message::data, 0x2010F2, {}},  // no running status after a system common message
  };
}

TEST_F(MidiTest, InputDeliversShortMessagesAndFillsTheAddedBuffersInOrder) {
  // The same bytes are sent with different event sizes, as the messages delivered must not depend
  // on where the stream is cut.
  for (const std::size_t event_bytes : {std::size_t(0), std::size_t(1), std::size_t(3)}) {
    SCOPED_TRACE(event_bytes);
    Log log;
    // Three pieces have to go through two buffers, so the first one must be added again to receive
    // the third.
    log.readd = true;
    MidiInHandle in = nullptr;
    ASSERT_EQ(midi_in_open(&in, input_device("Veltra Ductor TQ7 MK2 MIDI"), in_callback,
                           reinterpret_cast<std::uintptr_t>(&log)),
              midi_error::success);
    std::vector<Buffer> buffers;
    for (int i = 0; i < 2; ++i) buffers.emplace_back(8);
    // A separate loop after the vector is full: growing it could move the first header while the
    // layer already holds its address.
    for (auto& b : buffers) {
      ASSERT_EQ(midi_in_prepare_header(in, &b.header), midi_error::success);
      ASSERT_EQ(midi_in_add_buffer(in, &b.header), midi_error::success);
    }
    ASSERT_EQ(midi_in_start(in), midi_error::success);
    controller_->send(0, kScript, event_bytes);

    auto expected = expected_script_entries();
    // Opening the handle reports itself through the callback too, ahead of any input.
    expected.insert(expected.begin(), {midi_message::input_open, 0, {}});
    // Waits for at least this many entries; the exact comparison that follows then catches both
    // surplus and wrong ones.
    EXPECT_TRUE(log.wait([&](const auto& e) { return e.size() >= expected.size(); }));
    ASSERT_EQ(log.snapshot(), expected);

    // Reset hands both buffers back, empty, before it returns; they are not
    // added again.
    ASSERT_EQ(midi_in_reset(in), midi_error::success);
    auto after = log.snapshot();
    ASSERT_EQ(after.size(), expected.size() + 2);
    EXPECT_EQ(after[expected.size()], (Log::Entry{midi_message::long_data, 0, {}}));
    EXPECT_EQ(after[expected.size() + 1], (Log::Entry{midi_message::long_data, 0, {}}));
    for (auto& b : buffers) ASSERT_EQ(midi_in_unprepare_header(in, &b.header), midi_error::success);
    ASSERT_EQ(midi_in_close(in), midi_error::success);
    // The close entry is already in the log when close returns, so no wait is needed.
    EXPECT_EQ(log.snapshot().back(), (Log::Entry{midi_message::input_close, 0, {}}));
  }
}

// Walks a header through prepare, add, reset and unprepare, trying the calls that are out of turn
// at each stage. The refused ones must change nothing, as the same header and handle go on to be
// used.
TEST_F(MidiTest, InputHeadersAreCheckedAsTheSystemChecksThem) {
  Log log;
  MidiInHandle in = nullptr;
  ASSERT_EQ(midi_in_open(&in, 0, in_callback, reinterpret_cast<std::uintptr_t>(&log)), midi_error::success);
  Buffer b(16);
  MidiHeader empty;
  // A header without a buffer behind it cannot be prepared.
  EXPECT_EQ(midi_in_prepare_header(in, &empty), midi_error::invalid_parameter);
  EXPECT_EQ(midi_in_add_buffer(in, &b.header), midi_error::unprepared);
  ASSERT_EQ(midi_in_prepare_header(in, &b.header), midi_error::success);
  EXPECT_TRUE(b.header.flags & midi_header_flag::prepared);
  ASSERT_EQ(midi_in_add_buffer(in, &b.header), midi_error::success);
  EXPECT_EQ(midi_in_add_buffer(in, &b.header), midi_error::still_playing);
  EXPECT_EQ(midi_in_unprepare_header(in, &b.header), midi_error::still_playing);
  // A handle with a buffer still queued refuses to close and stays open; the reset that follows is
  // what frees the buffer.
  EXPECT_EQ(midi_in_close(in), midi_error::still_playing);
  ASSERT_EQ(midi_in_reset(in), midi_error::success);
  // Masking both flags and comparing with one checks two things at once: `done` is set and
  // `in_queue` is clear, whatever the prepared flag says.
  EXPECT_EQ(b.header.flags & (midi_header_flag::done | midi_header_flag::in_queue), midi_header_flag::done);
  ASSERT_EQ(midi_in_unprepare_header(in, &b.header), midi_error::success);
  EXPECT_FALSE(b.header.flags & midi_header_flag::prepared);
  ASSERT_EQ(midi_in_close(in), midi_error::success);
  EXPECT_EQ(midi_in_close(in), midi_error::invalid_handle);
}

TEST_F(MidiTest, InputStopHandsBackAPartlyFilledBuffer) {
  Log log;
  MidiInHandle in = nullptr;
  ASSERT_EQ(midi_in_open(&in, 0, in_callback, reinterpret_cast<std::uintptr_t>(&log)), midi_error::success);
  Buffer a(64), b(64);
  for (Buffer* x : {&a, &b}) {
    ASSERT_EQ(midi_in_prepare_header(in, &x->header), midi_error::success);
    ASSERT_EQ(midi_in_add_buffer(in, &x->header), midi_error::success);
  }
  ASSERT_EQ(midi_in_start(in), midi_error::success);
  controller_->send(0, {0xF0, 0x7E, 0x01, 0x02, 0xF8});  // unfinished; the clock byte shows it arrived
  // The clock was sent after the four exclusive bytes, so once it is in the log they have reached
  // the layer as well.
  ASSERT_TRUE(log.wait([](const auto& e) { return count(e, midi_message::data) == 1; }));
  ASSERT_EQ(midi_in_stop(in), midi_error::success);
  const auto e = log.snapshot();
  // The open, the clock and the returned buffer. No wait comes before this, so stop must have
  // handed the buffer back before it returned.
  ASSERT_EQ(e.size(), 3u);
  // The clock byte is missing from the bytes: it is delivered as a message of its own and does not
  // interrupt the exclusive message.
  EXPECT_EQ(e[2], (Log::Entry{midi_message::long_data, 0, {0xF0, 0x7E, 0x01, 0x02}}));
  EXPECT_TRUE(b.header.flags & midi_header_flag::in_queue);  // an empty one stays queued
  // The second buffer is still queued, and close would answer still_playing until a reset has
  // returned it.
  ASSERT_EQ(midi_in_reset(in), midi_error::success);
  ASSERT_EQ(midi_in_close(in), midi_error::success);
}

TEST_F(MidiTest, NoCallbackRunsAfterCloseWhileInputFlows) {
  Log log;
  log.readd = true;
  MidiInHandle in = nullptr;
  ASSERT_EQ(midi_in_open(&in, 0, in_callback, reinterpret_cast<std::uintptr_t>(&log)), midi_error::success);
  std::vector<Buffer> buffers;
  for (int i = 0; i < 4; ++i) buffers.emplace_back(32);
  for (auto& b : buffers) {
    ASSERT_EQ(midi_in_prepare_header(in, &b.header), midi_error::success);
    ASSERT_EQ(midi_in_add_buffer(in, &b.header), midi_error::success);
  }
  ASSERT_EQ(midi_in_start(in), midi_error::success);
  Bytes stream;
  // Each round adds 9 bytes, a note and a short exclusive message, for 18000 in all. The test
  // waits for 10 returned buffers out of the 2000 exclusive messages, so that closing falls into
  // the middle of the stream.
  for (int i = 0; i < 2000; ++i) {
    for (std::uint8_t b : {0x90, 0x3C, 0x64}) stream.push_back(b);
    for (std::uint8_t b : {0xF0, 0x7E, 0x01, 0x02, 0x03, 0xF7}) stream.push_back(b);
  }
  controller_->send(0, stream, 64);
  ASSERT_TRUE(log.wait([](const auto& e) { return count(e, midi_message::long_data) >= 10; }));
  ASSERT_EQ(midi_in_reset(in), midi_error::success);
  for (auto& b : buffers) ASSERT_EQ(midi_in_unprepare_header(in, &b.header), midi_error::success);
  ASSERT_EQ(midi_in_close(in), midi_error::success);
  {
    std::lock_guard lock(log.mutex);
    // Set under the log's mutex, so that a callback arriving from now on is sure to see it.
    log.after_close = true;
    EXPECT_EQ(log.entries.back(), (Log::Entry{midi_message::input_close, 0, {}}));
  }
  // Only when the controller has sent the whole stream has a late callback had its chance to run;
  // checking earlier would prove little.
  ASSERT_TRUE(controller_->wait_sent());
  std::lock_guard lock(log.mutex);
  EXPECT_FALSE(log.called_after_close);
}

TEST_F(MidiTest, OutputSendsShortAndLongMessagesByteExact) {
  Log log;
  MidiOutHandle out = nullptr;
  ASSERT_EQ(midi_out_open(&out, output_device("Veltra Ductor TQ7 MK2 MIDI In"), out_callback,
                          reinterpret_cast<std::uintptr_t>(&log)),
            midi_error::success);
  EXPECT_EQ(midi_out_short_msg(out, 0x643C90), midi_error::success);
  // The low byte 3C is below 0x80 and so no status; the layer puts the 90 of the message before in
  // front, which makes 90 3C 00 on the wire.
  EXPECT_EQ(midi_out_short_msg(out, 0x003C), midi_error::success);    // running status, sent with its status
  // A program change takes a single data byte, so C3 05 goes out and the 7F is dropped.
  EXPECT_EQ(midi_out_short_msg(out, 0x7F05C3), midi_error::success);  // two bytes only
  EXPECT_EQ(midi_out_short_msg(out, 0xF8), midi_error::success);
  // An exclusive message has no fixed length and cannot be packed into a short message; it has to
  // go through a header.
  EXPECT_EQ(midi_out_short_msg(out, 0xF0), midi_error::invalid_parameter);

  Bytes sysex = {0xF0, 0x00, 0x20, 0x21};
  // The mask keeps the filler below 0x80, as a higher byte would be taken for a status and end the
  // exclusive message. With its four leading bytes and the F7 the message is 40005 bytes long.
  for (int i = 0; i < 40000; ++i) sysex.push_back(i & 0x7F);  // more than one cycle's port buffer
  sysex.push_back(0xF7);
  MidiHeader header{sysex.data(), static_cast<std::uint32_t>(sysex.size())};
  EXPECT_EQ(midi_out_long_msg(out, &header), midi_error::unprepared);
  ASSERT_EQ(midi_out_prepare_header(out, &header), midi_error::success);
  ASSERT_EQ(midi_out_long_msg(out, &header), midi_error::success);
  // Sent while the long message may still be going out. It must not overtake it, which is why its
  // bytes come last in the expected stream.
  EXPECT_EQ(midi_out_short_msg(out, 0x403C80), midi_error::success);

  Bytes expected = {0x90, 0x3C, 0x64, 0x90, 0x3C, 0x00, 0xC3, 0x05, 0xF8};
  expected.insert(expected.end(), sysex.begin(), sysex.end());
  expected.insert(expected.end(), {0x80, 0x3C, 0x40});
  ASSERT_TRUE(controller_->wait_received(0, expected.size()));
  EXPECT_EQ(controller_->received(0), expected);
  EXPECT_EQ(controller_->stray_bytes(0), 0u);

  ASSERT_TRUE(log.wait([](const auto& e) { return count(e, midi_message::done) == 1; }));
  // Entry 0 belongs to the open, so the `done` is entry 1, and it carries the address of the
  // header that was sent.
  EXPECT_EQ(log.snapshot()[1], (Log::Entry{midi_message::done, reinterpret_cast<std::uintptr_t>(&header), {}}));
  EXPECT_EQ(header.flags & (midi_header_flag::done | midi_header_flag::in_queue), midi_header_flag::done);
  ASSERT_EQ(midi_out_unprepare_header(out, &header), midi_error::success);
  ASSERT_EQ(midi_out_close(out), midi_error::success);
  EXPECT_EQ(log.snapshot().back(), (Log::Entry{midi_message::output_close, 0, {}}));
  EXPECT_EQ(controller_->received(0).size(), expected.size());  // nothing sent twice
}

TEST_F(MidiTest, PendingLongMessagesHoldTheirHeadersAndTheHandle) {
  Log log;
  std::mutex gate;
  // The gate is locked before the handle is opened, so that the first `done` is certain to find it
  // shut.
  std::unique_lock held(gate);
  log.on_done = [&] { std::lock_guard wait(gate); };  // the first `done` waits for the test
  MidiOutHandle out = nullptr;
  ASSERT_EQ(midi_out_open(&out, 0, out_callback, reinterpret_cast<std::uintptr_t>(&log)), midi_error::success);
  Bytes first = {0xF0, 0x7E, 0x01, 0xF7}, second = {0xF0, 0x7E, 0x02, 0xF7};
  MidiHeader a{first.data(), 4}, b{second.data(), 4};
  ASSERT_EQ(midi_out_prepare_header(out, &a), midi_error::success);
  ASSERT_EQ(midi_out_prepare_header(out, &b), midi_error::success);
  ASSERT_EQ(midi_out_long_msg(out, &a), midi_error::success);
  ASSERT_EQ(midi_out_long_msg(out, &b), midi_error::success);
  // A header that is still queued cannot be queued a second time.
  EXPECT_EQ(midi_out_long_msg(out, &b), midi_error::still_playing);
  // Two messages of 4 bytes each: once 8 have arrived, both have left the layer and only their
  // callbacks are outstanding.
  ASSERT_TRUE(controller_->wait_received(0, 8));
  // `b` is sent, but its `done` waits behind `a`'s on the callback thread.
  EXPECT_EQ(midi_out_unprepare_header(out, &b), midi_error::still_playing);
  // Bytes that have gone out are not enough: the handle is held until the `done` callbacks have
  // been delivered.
  EXPECT_EQ(midi_out_close(out), midi_error::still_playing);
  held.unlock();
  ASSERT_TRUE(log.wait([](const auto& e) { return count(e, midi_message::done) == 2; }));
  EXPECT_EQ(midi_out_unprepare_header(out, &b), midi_error::success);
  ASSERT_EQ(midi_out_close(out), midi_error::success);
}

TEST_F(MidiTest, OutputResetReturnsWhatHasNotGoneOut) {
  Log log;
  MidiOutHandle out = nullptr;
  ASSERT_EQ(midi_out_open(&out, 0, out_callback, reinterpret_cast<std::uintptr_t>(&log)), midi_error::success);
  Bytes bytes = {0xF0, 0x7E, 0x01, 0xF7};
  // All three headers share one byte array, so it is by their addresses that the returned ones are
  // told apart below.
  std::vector<MidiHeader> headers(3, MidiHeader{bytes.data(), 4});
  for (auto& h : headers) {
    ASSERT_EQ(midi_out_prepare_header(out, &h), midi_error::success);
    ASSERT_EQ(midi_out_long_msg(out, &h), midi_error::success);
  }
  // Some messages may have gone out already and others not; either way their `done` callbacks have
  // run when reset returns, so the log is read without a wait.
  ASSERT_EQ(midi_out_reset(out), midi_error::success);
  // Every header has come back, each once, in order.
  const auto e = log.snapshot();
  ASSERT_EQ(count(e, midi_message::done), 3u);
  // The index is shifted by one because entry 0 is the one for the open.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(e[1 + i].param1, reinterpret_cast<std::uintptr_t>(&headers[i]));
  for (auto& h : headers) EXPECT_EQ(h.flags & midi_header_flag::in_queue, 0u);
  ASSERT_EQ(midi_out_close(out), midi_error::success);
}

}  // namespace
