/*
 * Runs the connection classes against a simulated hardware service in a temporary IPC folder,
 * checking both what the client returns and what the service recorded. A typical test sets up
 * sim_, builds a request with connectRequest, connects, sends, and compares sim_.records() in
 * arrival order; a normal connect accounts for the first three records. Handlers report from other
 * threads through Mailbox, and one-way sends are awaited with wait_until before records are
 * counted. Notifications are assembled byte by byte with Wire, so the client's parser is not
 * checked against its own encoder. The last tests do without the simulator object and use no
 * service, a spawned service process or a ServiceConnection.
 */
#include "yq/ember2/IPCConnection.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/service_launcher.hpp"
#include "platform/sim/hardware_service.hpp"
#include "platform/testing/ipc_dir.hpp"
#include "yq/ember2/MessageCode.hpp"

namespace YQ::Ember2 {
namespace {

using namespace std::chrono_literals;
using platform::sim_code;
using platform::SimHardwareService;
using platform::SimReply;

// Values handed from handler threads to the test, waited for with a cap.
template <class T>
class Mailbox {
 public:
  // Notifies while the lock is held, so a woken waiter cannot return and let the mailbox go out of
  // scope until put is done with cv_.
  void put(T v) {
    std::lock_guard lock(m_);
    items_.push_back(std::move(v));
    cv_.notify_all();
  }
  // True as soon as n items are there, at once if they came before the call; false after 20
  // seconds, so a missing event fails the test instead of hanging it.
  bool waitFor(std::size_t n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 20s, [&] { return items_.size() >= n; });
  }
  // Hands out a copy made under the lock, so a test can compare it while handlers go on adding
  // items.
  std::vector<T> items() {
    std::lock_guard lock(m_);
    return items_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<T> items_;
};

// Wire bytes written out by hand: the code word (c3, c2, c1, version), then
// little-endian words.
struct Wire {
  std::vector<std::uint8_t> bytes;
  // The low byte goes first, so the letters appear reversed on the wire: "SgV" with version 3
  // becomes 'V', 'g', 'S', 3.
  Wire(const char* code, std::uint8_t version) {
    const std::uint32_t c = sim_code(code);
    bytes = {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16), version};
  }
  Wire& word(std::uint32_t w) {
    for (int i = 0; i < 4; ++i) bytes.push_back(std::uint8_t(w >> (8 * i)));
    return *this;
  }
  // The count includes the terminator and no padding follows: "usb:1" is written as the word 6 and
  // then six bytes.
  Wire& narrow(const std::string& text) {
    word(std::uint32_t(text.size() + 1));
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    return *this;
  }
  // The count is in UTF-16 units, not bytes: u"usb:é" has five units, so the word is 6 and twelve
  // bytes follow, the last two being the terminator.
  Wire& wide(const std::u16string& text) {
    word(std::uint32_t(text.size() + 1));
    for (char16_t u : text) bytes.insert(bytes.end(), {std::uint8_t(u), std::uint8_t(u >> 8)});
    bytes.insert(bytes.end(), {0, 0});
    return *this;
  }
};

// Stands in for the system's service start. The name is noted before run_ is called, so failed
// starts count too; without a run_ each start fails with service_does_not_exist. The list has no
// lock, so tests read it after connect has returned.
class CountingLauncher : public platform::ServiceLauncher {
 public:
  explicit CountingLauncher(std::function<platform::WinError()> run = {}) : run_(std::move(run)) {}
  platform::WinError start(std::string_view name) override {
    names.emplace_back(name);
    return run_ ? run_() : platform::win_error::service_does_not_exist;
  }
  std::vector<std::string> names;

 private:
  std::function<platform::WinError()> run_;
};

// An empty text skips setRequestText and leaves the request as initConnectRequest built it. The
// midi flag only marks the request; connect has its own argument for MIDI, and the MIDI tests set
// both.
Message connectRequest(const std::string& text, bool midi = false, std::uint32_t code = MessageCode::DI) {
  Message m(kLongTextRecord);
  initConnectRequest(m, code, 0x1234, 0, midi ? kMidiPort : 0);
  if (!text.empty()) setRequestText(m, text);
  return m;
}

bool ignore(std::uint64_t, Message&) { return false; }

// Formats each record as port, colon, letters, highest letter first. Zero bytes are skipped, so a
// two-letter code prints as "DI". The version byte is left out and has to be checked separately.
std::vector<std::string> codesOf(const std::vector<platform::SimRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) {
    std::string s = r.port + ":";
    for (int shift = 16; shift >= 0; shift -= 8)
      if (char c = char((r.letters() >> shift) & 0xFF)) s.push_back(c);
    out.push_back(s);
  }
  return out;
}

class IPCConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.start()); }
  // Stops the service before reading its violations, so the list can no longer grow, and turns
  // each one into a failure of whichever test caused it.
  void TearDown() override {
    sim_.stop();
    for (const auto& v : sim_.violations()) ADD_FAILURE() << "service saw: " << v;
  }
  // Declared before sim_ so that the folder exists before the service is built and outlives it.
  platform::testing::ScopedIpcDir dir_;
  SimHardwareService sim_;
};

TEST_F(IPCConnectionTest, HandshakeAsksVersionThenConnectsThenChecks) {
  IPCConnection c;
  EXPECT_EQ(c.portName(), "YQHWMainHandler");
  Message request = connectRequest("My App");
  ASSERT_TRUE(c.connect(request, ignore, {}, false));
  EXPECT_TRUE(c.isConnected());
  EXPECT_EQ(c.lastError(), 0u);
  EXPECT_EQ(c.errorText(), "");
  EXPECT_EQ(c.serviceProtocolLevel(), 3u);
  // The first two messages go to the main port; the check already goes to the session's own
  // request port, whose name carries the client number.
  EXPECT_EQ(codesOf(sim_.records()),
            (std::vector<std::string>{"YQHWMainHandler:SgV", "YQHWMainHandler:DI", "SimClient1Request:@C"}));
  EXPECT_TRUE(sim_.session_checked(1));
  Message again = connectRequest("My App");
  EXPECT_FALSE(c.connect(again, ignore, {}, false)) << "already connected";

  c.disconnect();
  EXPECT_FALSE(c.isConnected());
  // The goodbye is one-way, so disconnect can return before the service has recorded it.
  ASSERT_TRUE(sim_.wait_until([](const SimHardwareService& s) { return s.records().size() == 4; }));
  EXPECT_EQ(codesOf(sim_.records()).back(), "SimClient1Request:D-");
  c.disconnect();  // idle: sends nothing
  EXPECT_EQ(sim_.records().size(), 4u);
}

TEST_F(IPCConnectionTest, LevelTwoServiceGetsVersionTwoAndUtf16Texts) {
  sim_.set_version(0x0200, 2);
  IPCConnection c;
  Message request = connectRequest("Grüße");
  ASSERT_TRUE(c.connect(request, ignore, {}, false));
  EXPECT_EQ(c.serviceProtocolLevel(), 2u);
  const auto di = sim_.records()[1];
  EXPECT_EQ(di.version(), 2);
  // Record offsets run 12 ahead of wire offsets, so word 28 is wire byte 16 and the text starts at
  // wire byte 20. "Grüße" has 5 units, 6 with the terminator, which gives the 12 text bytes
  // checked next; as UTF-8 it would take 8.
  EXPECT_EQ(di.word(28), 6u) << "count in UTF-16 units with the terminator";
  EXPECT_EQ(di.wire.size(), 20u + 12u);
  EXPECT_EQ(sim_.records()[2].version(), 2) << "'@C' in the service's form";

  std::uint32_t version = 0, level = 2;
  ASSERT_TRUE(c.queryServiceVersion(version, level));  // 'SgV' keeps version 3
  EXPECT_EQ(version, 0x0200u);

  Message name(kShortTextRecord);
  initTextRequest(name, MessageCode::IsN, "Pad é");
  ASSERT_TRUE(c.send(name));

  Message query(kShortTextRecord);
  initTextQuery(query, MessageCode::cgN);
  std::size_t got = 0;
  ASSERT_TRUE(c.send(query, &got));
  // The answer reads as ordinary narrow text, and the caller's message still carries version 3:
  // the level-2 form stays inside send and does not leak into the caller's request.
  EXPECT_EQ(replyText(query), std::optional<std::string>("Sim"));
  EXPECT_EQ(MessageCode::version(query.code()), 3);
  EXPECT_EQ(got, 8u);

  // Three records from the handshake, then the version query, the name and the text query, which
  // is why the indexes below start at 3.
  ASSERT_TRUE(sim_.wait_until([](const SimHardwareService& s) { return s.records().size() == 6; }));
  const auto records = sim_.records();
  EXPECT_EQ(records[3].letters(), sim_code("SgV"));
  EXPECT_EQ(records[3].version(), 3);
  EXPECT_EQ(records[4].version(), 2);
  // "Pad é" is 5 units plus the terminator, so the count is 6 and 12 bytes of text follow 16 bytes
  // of code and words.
  EXPECT_EQ(records[4].word(24), 6u);
  EXPECT_EQ(records[4].wire.size(), 16u + 12u);
}

// The refusal comes after the version query, once the service's level is known, so that query is
// the one record. lastError stays 0, which means a caller has to look at connect's result and not
// at the error alone.
TEST_F(IPCConnectionTest, ConnectRequestWithoutDowngradeIsRefusedSilently) {
  sim_.set_version(0x0200, 2);
  IPCConnection c;
  Message request = connectRequest("", false, MessageCode::DC);
  EXPECT_FALSE(c.connect(request, ignore, {}, false));
  EXPECT_EQ(c.lastError(), 0u);
  EXPECT_EQ(codesOf(sim_.records()), (std::vector<std::string>{"YQHWMainHandler:SgV"}));
}

TEST_F(IPCConnectionTest, RejectionKeepsTheServicesCodeAndText) {
  sim_.set_connect_status(ServiceErrors::vers);
  IPCConnection c;
  Message request = connectRequest("App");
  EXPECT_FALSE(c.connect(request, ignore, {}, false));
  EXPECT_EQ(c.lastError(), ServiceErrors::vers);
  EXPECT_EQ(c.errorText(),
            "This application requires a newer version of the Korvane Device Link Runtime.\nPlease install the "
            "latest update.");
  // A rejected request must not leave a session behind in the service.
  EXPECT_EQ(sim_.sessions(), 0u);
}

TEST_F(IPCConnectionTest, ErrorTexts) {
  // kTrueWord is the success value and maps to no text; a code that is not in the table, such as
  // "zzzz" below, gets the general message instead of an empty one.
  EXPECT_EQ(IPCConnection::serviceErrorText(kTrueWord), "");
  EXPECT_EQ(IPCConnection::serviceErrorText(ServiceErrors::snfd),
            "The Korvane Device Link Runtime is not running.\nPlease install the latest update.");
  EXPECT_EQ(IPCConnection::serviceErrorText(fourLetters("zzzz")),
            "An unknown error occured when trying to connect to the Korvane Device Link Runtime.");
  EXPECT_STREQ(IPCConnection::hostIntegrationPortName(), "com.korvane.YQHostLinkAgent");
  EXPECT_STREQ(IPCConnection::mainHandlerPortName(), "YQHWMainHandler");
}

TEST_F(IPCConnectionTest, SilentServiceIsStartedOnceAndAskedTwice) {
  sim_.set_version_silent(true);
  // Built without a run function, so the start reports failure. Connect nevertheless asks a second
  // time and goes on, so the launcher's result alone does not end the attempt.
  auto launcher = std::make_shared<CountingLauncher>();
  platform::ScopedServiceLauncher scoped(launcher);
  IPCConnection c;
  Message request = connectRequest("App");
  ASSERT_TRUE(c.connect(request, ignore, {}, false));
  EXPECT_EQ(launcher->names, (std::vector<std::string>{"YQHardwareService"}));
  EXPECT_EQ(sim_.version_queries(), 2u);
  EXPECT_EQ(c.serviceProtocolLevel(), 2u);
  // Records 0 and 1 are the two unanswered version queries, which puts the connect request at
  // index 2.
  EXPECT_EQ(sim_.records()[2].version(), 2) << "treated as a level-2 service";
}

// The connect request itself is accepted here and the final check fails, so this covers the
// undoing of a handshake that was nearly complete.
TEST_F(IPCConnectionTest, RefusedCheckIsACommunicationError) {
  sim_.set_check_accepted(false);
  IPCConnection c;
  Message request = connectRequest("App");
  EXPECT_FALSE(c.connect(request, ignore, {}, false));
  EXPECT_EQ(c.lastError(), ServiceErrors::ecom);
  EXPECT_FALSE(c.isConnected());
}

TEST_F(IPCConnectionTest, MidiGoesToTheMidiPortOnlyWhenAskedFor) {
  IPCConnection withMidi, without;
  Message a = connectRequest("A", true), b = connectRequest("B");
  ASSERT_TRUE(withMidi.connect(a, ignore, {}, true));
  ASSERT_TRUE(without.connect(b, ignore, {}, false));
  Message midi(64);
  initMidiEvent(midi, Timestamp{}, 0, 0, 0x7F3C90);
  ASSERT_TRUE(withMidi.send(midi));
  ASSERT_TRUE(without.send(midi));
  // MIDI sends are one-way, hence the wait. Client numbers follow the order of the connects.
  // Client 2 has no MIDI port, so its event lands on the ordinary request port behind the check,
  // at index 1.
  ASSERT_TRUE(sim_.wait_until([](const SimHardwareService& s) {
    return s.records_on("SimClient1RequestMidi").size() == 1 && s.records_on("SimClient2Request").size() == 2;
  }));
  EXPECT_EQ(sim_.records_on("SimClient1RequestMidi")[0].word(36), 0x7F3C90u);
  EXPECT_EQ(sim_.records_on("SimClient2Request")[1].letters(), sim_code("MS"));
}

// MIDI events sent while another thread closes the connection: the MIDI
// port is only ever read under the lock that close() empties it under (the
// thread sanitizer run sees every access).
TEST_F(IPCConnectionTest, MidiSentWhileTheConnectionClosesUsesThePortsUnderTheirLock) {
  // Repeated because each round lets the close fall at a different point of the sender's loop.
  for (int round = 0; round < 20; ++round) {
    IPCConnection c;
    Message request = connectRequest("A", true);
    ASSERT_TRUE(c.connect(request, ignore, {}, true));
    std::atomic<int> sent{0};
    // Lets the waiting loop below end if a send fails early; the test then fails on the count
    // instead of spinning forever.
    std::atomic<bool> stopped{false};
    std::thread sender([&] {
      Message midi(64);
      initMidiEvent(midi, Timestamp{}, 0, 0, 0x90);
      while (c.send(midi)) ++sent;
      stopped = true;
    });
    // The sender is under way when the connection closes.
    while (sent.load() < 3 && !stopped.load()) std::this_thread::yield();
    EXPECT_GE(sent.load(), 3);
    // Close has to come before join: the sender leaves its loop only when a send fails, and
    // closing is what makes it fail.
    c.close();
    sender.join();
    EXPECT_FALSE(c.isConnected());
    Message midi(64);
    initMidiEvent(midi, Timestamp{}, 0, 0, 0x90);
    EXPECT_FALSE(c.send(midi));
  }
}

TEST_F(IPCConnectionTest, NotificationHandlerMayNotWaitForAnswersButAnswersQueries) {
  IPCConnection c;
  Mailbox<bool> sent;
  auto handler = [&](std::uint64_t, Message& m) {
    if (MessageCode::letters(m.code()) == sim_code("sN")) {
      Message ask(20);
      initRequest(ask, MessageCode::DgC);
      // Asking for a reply is what makes this send one that would have to wait, and so one that is
      // refused inside a notification handler.
      expectWordReply(ask, 16);
      sent.put(c.send(ask));
      return true;
    }
    if (MessageCode::letters(m.code()) == sim_code("#g?")) {
      // Answers in place: the value goes to offset 20 and the reply fields point at those four
      // bytes. Sent low byte first, 0x69706320 reaches the service as 20 63 70 69.
      m.setWord(20, 0x69706320);
      m.setReplyOffset(20);
      m.setReplySize(4);
      return true;
    }
    return false;
  };
  Message request = connectRequest("App");
  ASSERT_TRUE(c.connect(request, handler, {}, false));
  ASSERT_EQ(sim_.notify(1, Wire("sN", 3).word(0).word(0).word(0).bytes), platform::IpcResult::ok);
  ASSERT_TRUE(sent.waitFor(1));
  EXPECT_EQ(sent.items(), (std::vector<bool>{false}));
  auto answer = sim_.query(1, Wire("#g?", 3).bytes, 4);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, (std::vector<std::uint8_t>{0x20, 0x63, 0x70, 0x69}));
  // Three is the count after the handshake alone.
  EXPECT_EQ(sim_.records().size(), 3u) << "the refused request was not sent";
}

TEST_F(IPCConnectionTest, RequestsGetScriptedAnswersAndReportTheirSize) {
  IPCConnection c;
  Message request = connectRequest("App");
  ASSERT_TRUE(c.connect(request, ignore, {}, false));
  // The scripted bytes 1, 2, 0, 0 are read low byte first, giving 0x0201. The request has its
  // parameter at 16 and its reply space at 20.
  sim_.set_reply(sim_code("Vgu"), {SimReply::Kind::value, {1, 2, 0, 0}, {}});
  Message ask(24);
  initRequest(ask, MessageCode::Vgu, {kValueKeys});
  expectWordReply(ask, 20);
  std::size_t got = 0;
  ASSERT_TRUE(c.send(ask, &got));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(ask.word(20), 0x0201u);

  sim_.set_reply(sim_code("Vgu"), {SimReply::Kind::short_, {}, {}});
  ask.setWord(20, 0);
  // A short answer still counts as success, so callers that need the whole value must compare the
  // reported size with the one they asked for.
  ASSERT_TRUE(c.send(ask, &got));
  EXPECT_EQ(got, 1u) << "a short answer is reported as short";

  sim_.set_reply(sim_code("Vgu"), {SimReply::Kind::oversized, {}, {}});
  // A marker directly behind the reply field at 20 to 23. It survives because the oversized answer
  // is cut to the four bytes asked for.
  ask.setWord(24, 0x77777777);
  ASSERT_TRUE(c.send(ask, &got));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(ask.word(24), 0x77777777u);
}

TEST_F(IPCConnectionTest, AnswerLaterThanTwoSecondsFailsOnVirtualTime) {
  auto vc = std::make_shared<platform::VirtualClock>();
  // The virtual clock is in place before the connection is made, so the 2500 ms delay and the 2000
  // ms limit are both measured on it and the test need not really wait.
  platform::ScopedClock scoped(vc);
  IPCConnection c;
  Message request = connectRequest("App");
  ASSERT_TRUE(c.connect(request, ignore, {}, false));
  sim_.set_reply(sim_code("DgC"), {SimReply::Kind::delayed, {0x65, 0x75, 0x72, 0x74}, 2500ms});
  Message ask(20);
  initRequest(ask, MessageCode::DgC);
  expectWordReply(ask, 16);
  const auto start = vc->now();
  // Starts at a value that is not zero, to show that a failed send resets the size.
  std::size_t got = 7;
  EXPECT_FALSE(c.send(ask, &got));
  EXPECT_EQ(got, 0u);
  EXPECT_GE(vc->now() - start, 2000ms);
  EXPECT_TRUE(c.isConnected()) << "a late answer is no drop";
}

TEST_F(IPCConnectionTest, DroppedServiceCallsTheDroppedHandler) {
  IPCConnection c;
  Mailbox<std::uint64_t> drops;
  Message request = connectRequest("App");
  ASSERT_TRUE(c.connect(
      request, ignore, [&](std::uint64_t tag) { drops.put(tag); }, false));
  sim_.set_reply(sim_code("DgC"), {SimReply::Kind::close, {}, {}});
  Message ask(20);
  initRequest(ask, MessageCode::DgC);
  expectWordReply(ask, 16);
  EXPECT_FALSE(c.send(ask));
  EXPECT_FALSE(c.isConnected());
  // Read without waiting: the dropped handler has to have run by the time the failing send
  // returns.
  EXPECT_EQ(drops.items(), (std::vector<std::uint64_t>{0}));
  EXPECT_FALSE(c.send(ask)) << "a dropped connection sends nothing";
}

TEST_F(IPCConnectionTest, SubscriptionTakesDeviceNotificationsInBothVersions) {
  Mailbox<std::string> events;
  Subscription sub;
  ASSERT_TRUE(sub.connect(
      1, 2, 3, [&](std::uint32_t v, const std::string& t) { events.put("+" + std::to_string(v) + t); },
      [&](std::uint32_t v, const std::string& t) { events.put("-" + std::to_string(v) + t); }));
  // A subscription goes through the same handshake, with 'Du' in the place of the connect request.
  EXPECT_EQ(codesOf(sim_.records())[1], "YQHWMainHandler:Du");
  ASSERT_EQ(sim_.notify(1, Wire("DN+", 3).word(0).word(7).narrow("usb:1").bytes), platform::IpcResult::ok);
  // The version byte of each notification decides how its text is read: version 2 carries UTF-16,
  // and the handler still gets UTF-8.
  ASSERT_EQ(sim_.notify(1, Wire("DN-", 2).word(0).word(8).wide(u"usb:é").bytes), platform::IpcResult::ok);
  // A count beyond the message is not read.
  auto bad = Wire("DN+", 3).word(0).word(9).narrow("x").bytes;
  // Byte 12 is the low byte of the count, after the code and two words. The count becomes 200
  // while two text bytes follow.
  bad[12] = 200;
  ASSERT_EQ(sim_.notify(1, bad), platform::IpcResult::ok);
  // Notifications arrive in order, so once "last" is there the bad one has been dealt with, and
  // the exact list of three proves that it raised no event.
  ASSERT_EQ(sim_.notify(1, Wire("DN-", 3).word(0).word(10).narrow("last").bytes), platform::IpcResult::ok);
  ASSERT_TRUE(events.waitFor(3));
  EXPECT_EQ(events.items(), (std::vector<std::string>{"+7usb:1", "-8usb:é", "-10last"}));
  sub.stop();
  ASSERT_TRUE(sim_.wait_until([](const SimHardwareService& s) { return s.records().size() == 4; }));
  EXPECT_EQ(codesOf(sim_.records()).back(), "SimClient1Request:D-");
  EXPECT_FALSE(sub.isConnected());
  EXPECT_FALSE(sub.sendDqC());
}

TEST_F(IPCConnectionTest, IPCSubscriptionSubscribesAtOnceAndUnsubscribes) {
  Mailbox<std::uint32_t> seen;
  // The constructor connects by itself, using the request that the last function builds. The first
  // handler gets the raw message; word 20 is the second word after the code, here 5.
  IPCSubscription sub(
      "YQHWMainHandler",
      [&](std::uint64_t, Message& m) {
        seen.put(m.word(20));
        return true;
      },
      {},
      [] {
        Message m(kLongTextRecord);
        initConnectRequest(m, MessageCode::Du, 0, 0, 0);
        return m;
      });
  ASSERT_TRUE(sub.isConnected());
  EXPECT_FALSE(sub.subscribe()) << "already subscribed";
  ASSERT_EQ(sim_.notify(1, Wire("DN+", 3).word(0).word(5).narrow("a").bytes), platform::IpcResult::ok);
  ASSERT_TRUE(seen.waitFor(1));
  sub.unsubscribe();
  EXPECT_FALSE(sub.isConnected());
  ASSERT_TRUE(sim_.wait_until([](const SimHardwareService& s) { return s.records().size() == 4; }));
  EXPECT_EQ(codesOf(sim_.records()).back(), "SimClient1Request:D-");
}

// No simulator runs in this folder and the launcher cannot start one, so both attempts find no
// port.
TEST(IPCConnectionWithoutService, StartsTheServiceOnceAndReportsItMissing) {
  platform::testing::ScopedIpcDir dir;
  auto launcher = std::make_shared<CountingLauncher>();
  platform::ScopedServiceLauncher scoped(launcher);
  IPCConnection c;
  Message request = connectRequest("App");
  EXPECT_FALSE(c.connect(request, ignore, {}, false));
  EXPECT_EQ(launcher->names.size(), 1u);
  EXPECT_EQ(c.lastError(), ServiceErrors::snfd);

  IPCConnection other("SomeOtherPort");  // only the main port's service is started
  Message again = connectRequest("App");
  EXPECT_FALSE(other.connect(again, ignore, {}, false));
  EXPECT_EQ(launcher->names.size(), 1u);
}

TEST(IPCConnectionWithoutService, LauncherHookStartsTheServiceProgram) {
  platform::testing::ScopedIpcDir dir;
  int pid = -1;
  auto launcher = std::make_shared<CountingLauncher>([&] {
    pid = platform::spawn_sim_hardware_service(YQ_SIM_HARDWARE_SERVICE, {"--level", "3"});
    return pid > 0 ? platform::win_error::success : platform::win_error::service_does_not_exist;
  });
  platform::ScopedServiceLauncher scoped(launcher);
  {
    // The connection lives in its own block so that it is gone before the service process is
    // ended.
    IPCConnection c;
    Message request = connectRequest("App");
    EXPECT_TRUE(c.connect(request, ignore, {}, false));
    EXPECT_EQ(c.serviceProtocolLevel(), 3u);
    Message ask(20);
    initRequest(ask, MessageCode::DgC);
    expectWordReply(ask, 16);
    EXPECT_TRUE(c.send(ask));
  }
  // Stops here if nothing was spawned, so that -1 is not passed on as a process to end.
  ASSERT_GT(pid, 0);
  platform::end_sim_hardware_service(pid);
}

TEST(ServiceConnectionTest, AnswersTheProgramsOwnClient) {
  platform::testing::ScopedIpcDir dir;
  ServiceConnection service("Ctl");
  Mailbox<std::string> requests;
  auto main = std::make_shared<MessageReceivePort>("CtlMain", true, 0);
  ASSERT_TRUE(main->createPipe());
  // Plays the main port by hand. The version query is answered with two words from offset 16,
  // version 0x0300 and level 3, eight bytes in all. The connect request is passed to
  // acceptConnection, which gets one handler for requests and one for MIDI.
  main->setHandler([&](std::uint64_t, Message& m) {
    const std::uint32_t letters = MessageCode::letters(m.code());
    if (letters == MessageCode::letters(MessageCode::SgV)) {
      m.setWord(16, 0x0300);
      m.setWord(20, 3);
      m.setReplyOffset(16);
      m.setReplySize(8);
    } else if (letters == MessageCode::letters(MessageCode::DI)) {
      ServiceConnection::acceptConnection(
          service, m,
          [&](std::uint64_t, Message& r) {
            // The client's check arrives on the new request port and completes the connection
            // through acceptCheck, so it has to be picked out before the message is noted as a
            // request.
            if (MessageCode::letters(r.code()) == MessageCode::letters(MessageCode::AtC))
              return ServiceConnection::acceptCheck(service, r, {});
            requests.put("request:" + std::to_string(r.word(16)));
            return true;
          },
          [&](std::uint64_t, Message& r) {
            requests.put("midi:" + std::to_string(r.word(36)));
            return true;
          },
          0);
    }
    return true;
  });

  Mailbox<std::string> notes;
  IPCConnection client("CtlMain");
  Message request = connectRequest("App", true);
  ASSERT_TRUE(client.connect(
      request,
      [&](std::uint64_t, Message& m) {
        notes.put(shortText(m).value_or("?"));
        return true;
      },
      {}, true));
  EXPECT_TRUE(service.isConnected());

  Message midi(64);
  initMidiEvent(midi, Timestamp{}, 0, 0, 0x90);
  ASSERT_TRUE(client.send(midi));
  Message word(20);
  initRequest(word, MessageCode::Ist, {77});
  ASSERT_TRUE(client.send(word));
  ASSERT_TRUE(requests.waitFor(2));
  auto got = requests.items();
  // Requests and MIDI come in over separate ports, so their order is not fixed; sorting makes the
  // comparison independent of it. 0x90 is 144.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"midi:144", "request:77"}));

  Message note(kShortTextRecord);
  initTextRequest(note, MessageCode::DNPlus, "usb:9");
  // The opposite direction: the service side sends and the client's notification handler receives.
  ASSERT_TRUE(service.send(note));
  ASSERT_TRUE(notes.waitFor(1));
  EXPECT_EQ(notes.items(), (std::vector<std::string>{"usb:9"}));

  Message check(kShortTextRecord);
  initTextRequest(check, MessageCode::AtC, "CtlNotification");
  EXPECT_FALSE(ServiceConnection::acceptCheck(service, check, {})) << "already connected";
  client.close();
  service.close();
  // The handler of main refers to service and requests, so it is stopped while both still exist.
  main->stop();
}

}  // namespace
}  // namespace YQ::Ember2
