/*
 * Runs the simulated hardware service on real IPC sockets in a scoped directory and sends it
 * hand-built frames, comparing its answers byte by byte and its recorded violations by their text.
 * A client first speaks to the main port, where one request asks for the version and another opens
 * a session with a request port and a notification port of its own. On the request port a '@C'
 * check must come first; it names the client's listener, and the service connects back to it. The
 * service works on its own threads, so a test waits with wait_until wherever no answer shows that
 * a message has been handled. The second fixture builds a service per test with small limits, on a
 * virtual clock where deadlines matter.
 */
#include "platform/sim/hardware_service.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/ipc_dir.hpp"

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One-shot exchange with a port: connect, send, read one answer (or none).
std::optional<Bytes> call(const std::string& port, const Bytes& wire) {
  // The socket is local, so each call is a connection of its own that ends when the call returns.
  IpcSocket s;
  if (IpcSocket::connect(port, s, IpcDeadline::none()) != IpcResult::ok) return std::nullopt;
  if (s.send(wire, IpcDeadline::none()) != IpcResult::ok) return std::nullopt;
  Bytes reply(2048);
  std::size_t size = 0;
  // A refused connection, a failed send, a closed socket and ten seconds of silence all give the
  // same empty result, so a caller learns only that no answer came.
  if (s.receive(reply, size, IpcDeadline::after(std::chrono::seconds(10))) != IpcResult::ok) return std::nullopt;
  reply.resize(size);
  return reply;
}

// Lays out each word with its lowest byte first: 0x0301 becomes 01 03 00 00.
Bytes words(std::initializer_list<std::uint32_t> ws) {
  Bytes out;
  for (auto w : ws)
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(w >> (8 * i)));
  return out;
}

// Takes `a` by value and appends to that copy, so constants such as kDI can be passed without
// being changed.
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Codes as they travel: c3, c2, c1, version.
const Bytes kSgV{0x56, 0x67, 0x53, 0x03};
// Read from the third byte back, 0x44 and 0x49 spell "DI"; the unused first place is 0 and the
// last byte is the version.
const Bytes kDI{0x00, 0x49, 0x44, 0x03};
const Bytes kDIv2{0x00, 0x49, 0x44, 0x02};

class SimHardwareServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.start()); }
  // Declared before the service, so the directory is in place when the service starts and is
  // removed only after the service is gone.
  testing::ScopedIpcDir dir_;
  SimHardwareService sim_;
};

TEST_F(SimHardwareServiceTest, AnswersVersionAndConnectInTheProtocolsBytes) {
  // The answer is the two values alone, 01 03 00 00 and 03 00 00 00, with no status in front of
  // them.
  sim_.set_version(0x0301, 3);
  EXPECT_EQ(call("YQHWMainHandler", kSgV), words({0x0301, 3}));

  // After the code come four words and a text. The fourth word counts the text's bytes with its
  // terminating zero, here 3 for "ab"; the third is non-zero here, and the extra MIDI request port
  // is looked for at the end.
  const Bytes di = cat(cat(kDI, words({0x1234, 0, 0x4D696469, 3})), {'a', 'b', 0});
  auto reply = call("YQHWMainHandler", di);
  ASSERT_TRUE(reply);
  const std::string first = "SimClient1Request", second = "SimClient1Notification";
  // The expected answer is a four-byte status, then each port name with a length that includes its
  // terminating zero, then a zero word.
  Bytes want = cat(Bytes{0x65, 0x75, 0x72, 0x74}, words({std::uint32_t(first.size() + 1)}));
  want.insert(want.end(), first.begin(), first.end());
  want.push_back(0);
  want = cat(want, words({std::uint32_t(second.size() + 1)}));
  want.insert(want.end(), second.begin(), second.end());
  want.push_back(0);
  want = cat(want, words({0}));
  EXPECT_EQ(*reply, want);
  // The 16 bytes are the status and three words. With names of 17 and 22 characters the answer is
  // 18 + 23 + 16 = 57 bytes long.
  EXPECT_EQ(reply->size(), first.size() + 1 + second.size() + 1 + 16);
  EXPECT_TRUE(sim_.violations().empty());
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "SimClient1RequestMidi"));
}

TEST_F(SimHardwareServiceTest, FlagsWhatTheServiceWouldRefuse) {
  struct Case {
    const char* what;
    std::uint32_t level;
    Bytes wire;
    const char* flagged;
  };
  // The needed lengths follow from the layout: code and four words take 20 bytes, so a count of 9
  // needs 29 while 24 are sent. In a version-2 DI a character takes two bytes, so a count of 3
  // needs 20 + 6 = 26, and three single bytes give 23.
  const Case cases[] = {
      {"SgV with a payload", 3, cat(kSgV, words({2})), "length 8, framing needs 4"},
      {"DI count beyond its bytes", 3, cat(kDI, words({0, 0, 0, 9, 0})), "length 24, framing needs 29"},
      {"DI count above 1024", 3, cat(kDI, words({0, 0, 0, 2000})), "above 1024"},
      {"unknown code", 3, Bytes{0, 'z', 'Z', 3}, "unexpected code 'Zz'"},
      {"request code on the main port", 3, Bytes{'C', 'g', 'D', 3}, "unexpected code 'DgC'"},
      {"version 3 at level 2", 2, cat(cat(kDI, words({0, 0, 0, 2})), {'a', 0}), "of version 3 at protocol level 2"},
      {"UTF-8 text in a version-2 DI", 2, cat(cat(kDIv2, words({0, 0, 0, 3})), {'a', 'b', 0}),
       "length 23, framing needs 26"},
  };
  for (const auto& c : cases) {
    sim_.set_version(0x0300, c.level);
    // One service runs through all the cases and its violations pile up, so each case waits for
    // the list to grow and then looks at the last entry.
    const auto before = sim_.violations().size();
    call("YQHWMainHandler", c.wire);
    ASSERT_TRUE(sim_.wait_until([&](const SimHardwareService& s) { return s.violations().size() > before; })) << c.what;
    EXPECT_NE(sim_.violations().back().find(c.flagged), std::string::npos)
        << c.what << ": " << sim_.violations().back();
  }
}

TEST_F(SimHardwareServiceTest, RequestsBeforeTheCheckAreFlaggedAndTheCheckConnectsBack) {
  // A count of 0 is a valid DI without text; it opens session 1, whose request port is used below.
  ASSERT_TRUE(call("YQHWMainHandler", cat(kDI, words({0, 0, 0, 0}))));
  IpcListener notification;
  // The listener must be up before the check is sent, since the service connects to the name the
  // check carries.
  ASSERT_EQ(IpcListener::listen("MyNotes", notification), IpcResult::ok);
  IpcSocket request;
  ASSERT_EQ(IpcSocket::connect("SimClient1Request", request, IpcDeadline::none()), IpcResult::ok);

  // A well-formed request sent too early is flagged but does not end the connection: the check
  // goes over the same socket and is answered.
  ASSERT_EQ(request.send(Bytes{'t', 's', 'I', 3, 1, 0, 0, 0}, IpcDeadline::none()), IpcResult::ok);
  ASSERT_TRUE(sim_.wait_until([](const SimHardwareService& s) { return s.violations().size() == 1; }));
  EXPECT_NE(sim_.violations()[0].find("before '@C'"), std::string::npos);

  // The third word, 8, is the length of "MyNotes" with its terminating zero.
  const Bytes check = cat(cat(Bytes{0, 'C', '@', 3}, words({0, 0, 8})), {'M', 'y', 'N', 'o', 't', 'e', 's', 0});
  ASSERT_EQ(request.send(check, IpcDeadline::none()), IpcResult::ok);
  Bytes answer(16);
  std::size_t size = 0;
  ASSERT_EQ(request.receive(answer, size, IpcDeadline::after(std::chrono::seconds(10))), IpcResult::ok);
  // The buffer is cut to what arrived, so the comparison also shows that nothing follows the four
  // status bytes.
  answer.resize(size);
  EXPECT_EQ(answer, (Bytes{0x65, 0x75, 0x72, 0x74}));
  EXPECT_TRUE(sim_.session_checked(1));
  IpcSocket service;
  ASSERT_EQ(notification.accept(service, IpcDeadline::after(std::chrono::seconds(10))), IpcResult::ok);

  // Notifications reach the client's port; '#g?' answers come back.
  ASSERT_EQ(sim_.notify(1, Bytes{0, 'N', 'D', 3, 0x75, 0x65, 0x72, 0x74}), IpcResult::ok);
  Bytes note(16);
  ASSERT_EQ(service.receive(note, size, IpcDeadline::after(std::chrono::seconds(10))), IpcResult::ok);
  EXPECT_EQ(size, 8u);
  // Still the one violation from the early request: the check and the notification added none.
  EXPECT_EQ(sim_.violations().size(), 1u);
}

// 'jse' carries the index, the record count n and 0, then n records of 12
// bytes; n is at most 16.
TEST_F(SimHardwareServiceTest, JogRecordsAreFramedByTheirCount) {
  // The records need a checked session, or they would be flagged for coming before '@C' and not
  // for their framing.
  ASSERT_TRUE(call("YQHWMainHandler", cat(kDI, words({0, 0, 0, 0}))));
  IpcListener notification;
  ASSERT_EQ(IpcListener::listen("MyNotes", notification), IpcResult::ok);
  IpcSocket request;
  ASSERT_EQ(IpcSocket::connect("SimClient1Request", request, IpcDeadline::none()), IpcResult::ok);
  const Bytes check = cat(cat(Bytes{0, 'C', '@', 3}, words({0, 0, 8})), {'M', 'y', 'N', 'o', 't', 'e', 's', 0});
  ASSERT_EQ(request.send(check, IpcDeadline::none()), IpcResult::ok);
  Bytes answer(16);
  std::size_t size = 0;
  ASSERT_EQ(request.receive(answer, size, IpcDeadline::after(std::chrono::seconds(10))), IpcResult::ok);

  const Bytes jse{'e', 's', 'j', 3};
  // `n` is the count the frame states and `carried` the records it really holds, so the two can
  // disagree. The frame is 16 + 12 * carried bytes long.
  auto records = [&](std::uint32_t n, std::size_t carried) {
    return cat(cat(jse, words({1, n, 0})), Bytes(12 * carried, 0x5A));
  };
  struct Case {
    const char* what;
    Bytes wire;
    const char* flagged;  // null: accepted
  };
  // Seventeen records are all present, so only the limit is broken there. Two stated and one
  // carried gives 16 + 12 = 28 bytes where 16 + 24 = 40 are needed.
  const Case cases[] = {
      {"none", records(0, 0), nullptr},
      {"sixteen", records(16, 16), nullptr},
      {"seventeen", records(17, 17), "record count 17 above 16"},
      {"fewer bytes than records", records(2, 1), "length 28, framing needs 40"},
      {"no count", jse, "length 4, framing needs 16"},
  };
  // The frames go over one socket, so the violations are expected in the order of sending.
  std::vector<const char*> flagged;
  for (const auto& c : cases) {
    ASSERT_EQ(request.send(c.wire, IpcDeadline::none()), IpcResult::ok) << c.what;
    if (c.flagged) flagged.push_back(c.flagged);
  }
  ASSERT_TRUE(sim_.wait_until([&](const SimHardwareService& s) { return s.records().size() >= std::size(cases) + 1; }));
  // Records and violations are waited for separately, so that the copy taken next holds each
  // expected violation.
  ASSERT_TRUE(sim_.wait_until([&](const SimHardwareService& s) { return s.violations().size() >= flagged.size(); }));
  const auto seen = sim_.violations();
  // An exact count shows that the frames with none and with sixteen records were accepted.
  ASSERT_EQ(seen.size(), flagged.size());
  for (std::size_t i = 0; i < flagged.size(); ++i) EXPECT_NE(seen[i].find(flagged[i]), std::string::npos) << seen[i];
}

TEST_F(SimHardwareServiceTest, SilentVersionGetsNoAnswer) {
  sim_.set_version_silent(true);
  // The call comes back empty, yet the query is counted, so the request arrived and only the
  // answer was withheld.
  EXPECT_FALSE(call("YQHWMainHandler", kSgV));
  EXPECT_EQ(sim_.version_queries(), 1u);
}

// Bounded room for whoever connects: idle connections, sessions, records.
class SimHardwareServiceLimits : public ::testing::Test {
 protected:
  // Starts from the default options, so a test names just the limits it is about.
  static SimHardwareService::Options options(std::function<void(SimHardwareService::Options&)> change) {
    SimHardwareService::Options o;
    change(o);
    return o;
  }
  // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value.
  static IpcSocket idle() {
    IpcSocket s;
    EXPECT_EQ(IpcSocket::connect("YQHWMainHandler", s, IpcDeadline::none()), IpcResult::ok);
    return s;
  }
  // Whether the service closed `s` (waits until it did or `cap` of real time passed).
  static bool closed_by_service(IpcSocket& s, std::chrono::milliseconds cap = std::chrono::seconds(20)) {
    pollfd p{s.fd(), POLLIN, 0};
    // poll reports POLLHUP without being asked for it. A socket that merely has data to read lacks
    // the hang-up bits and counts as open.
    return ::poll(&p, 1, int(cap.count())) == 1 && (p.revents & (POLLHUP | POLLRDHUP)) != 0;
  }
  testing::ScopedIpcDir dir_;
};

TEST_F(SimHardwareServiceLimits, IdleConnectionsDoNotHoldUpAVersionQuery) {
  // Idle connections that would hold the port for an hour each.
  SimHardwareService sim(options([](auto& o) { o.connection_idle = std::chrono::hours(1); }));
  ASSERT_TRUE(sim.start());
  // The vector keeps the sockets open; letting them go would end the idle connections under test.
  std::vector<IpcSocket> idlers;
  for (int i = 0; i < 5; ++i) idlers.push_back(idle());
  // A generous cap for a slow machine: the answer comes as soon as the query does.
  IpcSocket q = idle();
  ASSERT_EQ(q.send(kSgV, IpcDeadline::none()), IpcResult::ok);
  Bytes reply(64);
  std::size_t size = 0;
  ASSERT_EQ(q.receive(reply, size, IpcDeadline::after(std::chrono::seconds(20))), IpcResult::ok);
  EXPECT_EQ(size, 8u);
  // An idle connection still gets its answer when it speaks.
  ASSERT_EQ(idlers[0].send(kSgV, IpcDeadline::none()), IpcResult::ok);
  ASSERT_EQ(idlers[0].receive(reply, size, IpcDeadline::after(std::chrono::seconds(20))), IpcResult::ok);
  // One query came from the new connection and one from the first idler.
  EXPECT_EQ(sim.version_queries(), 2u);
}

TEST_F(SimHardwareServiceLimits, AnIdleConnectionIsClosedAtItsDeadlineOnTheClock) {
  auto vc = std::make_shared<VirtualClock>();
  // The virtual clock is installed before the service exists, so the service's deadlines run on it
  // from the start, and it is taken away after the service.
  ScopedClock scoped(vc);
  SimHardwareService sim(options([](auto& o) { o.connection_idle = std::chrono::seconds(2); }));
  ASSERT_TRUE(sim.start());
  IpcSocket early = idle();
  IpcSocket late = idle();
  // Connections are taken in turn: once a later one is answered, both were
  // taken at 0 s, and the service holds them until 2 s.
  ASSERT_EQ(call("YQHWMainHandler", kSgV)->size(), 8u);
  vc->advance(std::chrono::milliseconds(1999));
  ASSERT_EQ(early.send(kSgV, IpcDeadline::none()), IpcResult::ok);
  Bytes reply(64);
  std::size_t size = 0;
  EXPECT_EQ(early.receive(reply, size, IpcDeadline::none()), IpcResult::ok) << "still served at 1.999 s";
  // This completes 2000 ms, the idle limit. `late` has never spoken, so it is the one that must
  // go.
  vc->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(closed_by_service(late)) << "closed at 2 s";
  EXPECT_EQ(sim.version_queries(), 2u);
}

TEST_F(SimHardwareServiceLimits, TheLongestWaitingConnectionMakesRoom) {
  SimHardwareService sim(options([](auto& o) {
    o.connection_idle = std::chrono::hours(1);
    o.max_pending = 2;
  }));
  ASSERT_TRUE(sim.start());
  // With room for two, the third connection pushes out the first; the other two must still be
  // served.
  IpcSocket first = idle();
  IpcSocket second = idle();
  IpcSocket third = idle();
  EXPECT_TRUE(closed_by_service(first));
  for (IpcSocket* s : {&second, &third}) {
    ASSERT_EQ(s->send(kSgV, IpcDeadline::none()), IpcResult::ok);
    Bytes reply(64);
    std::size_t size = 0;
    EXPECT_EQ(s->receive(reply, size, IpcDeadline::after(std::chrono::seconds(20))), IpcResult::ok);
  }
}

TEST_F(SimHardwareServiceLimits, SessionsAreCappedAndAnEndedOneMakesRoom) {
  SimHardwareService sim(options([](auto& o) { o.max_sessions = 2; }));
  ASSERT_TRUE(sim.start());
  const Bytes di = cat(cat(kDI, words({0x1234, 0, 0, 3})), {'a', 'b', 0});
  // Reduces an answer to its four status bytes. No answer gives an empty value, which matches
  // neither expected status.
  auto status = [&] {
    auto reply = call("YQHWMainHandler", di);
    return reply && reply->size() >= 4 ? Bytes(reply->begin(), reply->begin() + 4) : Bytes{};
  };
  const Bytes accepted{0x65, 0x75, 0x72, 0x74}, rejected{0x6D, 0x6F, 0x63, 0x65};  // "true", "ecom"
  EXPECT_EQ(status(), accepted);
  EXPECT_EQ(status(), accepted);
  EXPECT_EQ(sim.live_sessions(), 2u);
  EXPECT_EQ(status(), rejected);
  // sessions() counts sessions ever opened, and the rejected request opened none; live_sessions()
  // falls again when one ends.
  EXPECT_EQ(sim.sessions(), 2u);
  // A client that connects and goes ends its session.
  {
    // The inner block closes the client's socket, and that is what ends session 1 and frees a
    // place.
    IpcSocket client;
    ASSERT_EQ(IpcSocket::connect(sim.session_base(1) + "Request", client, IpcDeadline::none()), IpcResult::ok);
  }
  ASSERT_TRUE(sim.wait_until([](const SimHardwareService& s) { return s.live_sessions() == 1; }));
  EXPECT_EQ(status(), accepted);
  EXPECT_EQ(sim.sessions(), 3u);
}

// The threads of this process, from /proc.
int thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  // Reached when the file has no "Threads:" line.
  return -1;
}

TEST_F(SimHardwareServiceLimits, AFloodOfConnectsStaysWithinTheDefaultCaps) {
  // Clients that never come are waited for an hour: the cap alone bounds the flood.
  SimHardwareService sim(options([](auto& o) { o.connection_idle = std::chrono::hours(1); }));
  ASSERT_TRUE(sim.start());
  // Taken after the start, so the service's own threads are not counted against the sessions.
  const int before = thread_count();
  const Bytes di = cat(cat(kDI, words({0x1234, 0, 0x4D696469, 3})), {'a', 'b', 0});  // with a MIDI port
  int accepted = 0;
  for (int i = 0; i < 100; ++i) {
    auto reply = call("YQHWMainHandler", di);
    // The first two status bytes are enough: an accepted answer starts 0x65 0x75, a rejected one
    // 0x6D 0x6F.
    if (reply && reply->size() >= 4 && (*reply)[0] == 0x65 && (*reply)[1] == 0x75) ++accepted;
  }
  EXPECT_EQ(accepted, 32);
  EXPECT_EQ(sim.live_sessions(), 32u);
  // With 32 live sessions at most 64 threads may have been added, although 100 were asked for.
  EXPECT_LE(thread_count() - before, 2 * 32) << "two serving threads a session at most";
}

TEST_F(SimHardwareServiceLimits, ASessionWhoseClientNeverComesEnds) {
  auto vc = std::make_shared<VirtualClock>();
  ScopedClock scoped(vc);
  SimHardwareService sim(options([](auto& o) { o.connection_idle = std::chrono::seconds(2); }));
  ASSERT_TRUE(sim.start());
  const Bytes di = cat(cat(kDI, words({0x1234, 0, 0, 3})), {'a', 'b', 0});
  ASSERT_TRUE(call("YQHWMainHandler", di));
  ASSERT_TRUE(call("YQHWMainHandler", di));
  EXPECT_EQ(sim.live_sessions(), 2u);
  vc->advance(std::chrono::milliseconds(1999));
  // The second session's client comes in time; the first one's never does.
  IpcSocket client;
  // The client stays in scope to the end, as closing it would end session 2 too.
  ASSERT_EQ(IpcSocket::connect(sim.session_base(2) + "Request", client, IpcDeadline::none()), IpcResult::ok);
  vc->advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(sim.wait_until([](const SimHardwareService& s) { return s.live_sessions() == 1; }));
  // An ended session also takes its request port's file away; the live session's file stays.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / (sim.session_base(1) + "Request")));
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / (sim.session_base(2) + "Request")));
}

TEST_F(SimHardwareServiceLimits, RecordsKeepTheLatest) {
  SimHardwareService sim(options([](auto& o) { o.max_records = 3; }));
  ASSERT_TRUE(sim.start());
  // The version byte serves as a mark: of 1, 2, 3 and 4, the oldest is dropped and 2 to 4 remain.
  for (std::uint8_t version : {1, 2, 3, 4}) call("YQHWMainHandler", Bytes{0x56, 0x67, 0x53, version});
  // The query counter is not bounded by max_records, so it can reach 4 while only three records
  // are kept.
  ASSERT_TRUE(sim.wait_until([](const SimHardwareService& s) { return s.version_queries() == 4; }));
  const auto records = sim.records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records.front().version(), 2u);
  EXPECT_EQ(records.back().version(), 4u);
}

}  // namespace
}  // namespace platform
