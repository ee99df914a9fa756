// The model-specific requests of the service-client classes against the
// simulated hardware service: what the service receives, the record header
// each request is built with, and what the operation gives back.
#include "yq/ember2/models/ModelRequests.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/hardware_service.hpp"
#include "platform/testing/ipc_dir.hpp"
#include "yq/ember2/DisplayInterfaces.hpp"
#include "yq/ember2/MessageCode.hpp"
#include "yq/ember2/models/Fretline.hpp"
#include "yq/ember2/models/Ostra.hpp"
#include "yq/ember2/models/Pulsa.hpp"
#include "yq/ember2/models/Tessel.hpp"
#include "yq/ember2/models/Veltra.hpp"

namespace YQ::Ember2 {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::sim_code;
using platform::SimHardwareService;
using platform::SimRecord;
using platform::SimReply;

// A true flag travels as the four letters packed into one word, a false one as 0. A reply word of
// 1 therefore does not read as true, as the 'DgL' case with another word shows.
constexpr std::uint32_t kTrue = fourLetters("true");

// Puts the lowest byte first whatever the byte order of the machine: le(0x0102) is 02 01 00 00.
Bytes le(std::uint32_t w) {
  return {std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(w >> 16), std::uint8_t(w >> 24)};
}

// The first operand is taken by value and the copy grows, so neither argument changes. Two words
// joined this way make the eight bytes of a notification with one payload word.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The code word of three (or two) letters: version 3 above them.
std::uint32_t codeOf(const char* letters) { return 0x03u << 24 | sim_code(letters); }

// Compared as one value, so a single EXPECT_EQ covers the four fields. The code and the length can
// be worked out from the wire bytes, but the place and capacity for the reply can be checked here
// alone.
struct Header {
  std::uint32_t code, length, replyOffset, replySize;
  friend bool operator==(const Header&, const Header&) = default;
};
// gtest uses this operator to print both sides of a failed comparison. The code is written in hex
// and std::dec is set again before the numbers, which also leaves the stream in decimal.
std::ostream& operator<<(std::ostream& os, const Header& h) {
  return os << std::hex << "{code " << h.code << ", length " << std::dec << h.length << ", reply at " << h.replyOffset
            << ", capacity " << h.replySize << "}";
}

// A model controller whose requests leave their record headers behind.
template <class C>
class Recording : public C {
 public:
  // Passes its arguments on to the model's constructor: the Fretline controller takes two, while
  // the other models in these tests are built from none.
  template <class... A>
  explicit Recording(A&&... args) : C(std::forward<A>(args)...) {}
  // The header is copied before the message goes out, so a request whose sending fails is recorded
  // as well. The call names Controller::send outright; a send that C itself overrides would be
  // passed over. A caller that also names Controller::send bypasses the recording, which the
  // marker in run relies on.
  bool send(Message& m, std::size_t* replyBytes = nullptr) override {
    headers.push_back({m.code(), m.length(), m.replyOffset(), m.replySize()});
    return Controller::send(m, replyBytes);
  }
  std::vector<Header> headers;
};

// One expected request: its letters, payload words and raw bytes, and the
// reply place it asks for.
struct Request {
  // A bare pointer is enough because the letters come from string literals, which live as long as
  // the program.
  const char* letters;
  std::vector<std::uint32_t> words;
  Bytes raw = {};
  // Offset 16 is where the payload starts. Together with size 0 this is the header of a request
  // that wants no answer.
  std::uint32_t replyOffset = 16;
  std::uint32_t replySize = 0;

  // Lays out what the service should receive: the code word, the payload words, then the raw
  // bytes, with no padding or length field between them.
  Bytes wire() const {
    Bytes b = le(codeOf(letters));
    for (auto w : words) {
      const Bytes x = le(w);
      b.insert(b.end(), x.begin(), x.end());
    }
    b.insert(b.end(), raw.begin(), raw.end());
    return b;
  }
  // The length counts the code word too, so it equals the size of wire(). For 'jse' with two
  // records that is 4 + 3 * 4 + 24 = 40.
  Header header() const {
    return {codeOf(letters), std::uint32_t(4 + 4 * words.size() + raw.size()), replyOffset, replySize};
  }
};
// A request answered with one word behind its payload.
Request asking(const char* letters, std::vector<std::uint32_t> words) {
  // The reply place follows the payload, so one word gives 16 + 4 = 20 and an empty payload, as
  // for 'Cg#', gives 16. It has to be computed before the words are moved into the request.
  const auto at = std::uint32_t(16 + 4 * words.size());
  return {letters, std::move(words), {}, at, 4};
}

// Tells when the service's claim notification has arrived.
class ClaimListener : public ControllerListener {
 public:
  // The flag changes under the lock, so a waiter cannot check it, miss the notification and then
  // sleep on.
  void onClaimed(bool yes) override {
    std::lock_guard lock(m_);
    claimed_ = yes;
    cv_.notify_all();
  }
  // Waits (real time, capped) for the claim.
  bool waitClaimed() {
    std::unique_lock lock(m_);
    // The condition is tested before sleeping, so a claim that arrived earlier returns at once.
    // After 20 seconds without one the result is false.
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return claimed_; });
  }
  // One listener serves all runs of a test. Without this a claim from the previous run would
  // satisfy the next wait before the new connection was claimed.
  void reset() {
    std::lock_guard lock(m_);
    claimed_ = false;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool claimed_ = false;
};

// The two lists describe the same requests from both ends, the service's and the client's, in
// sending order, so entry i of one belongs to entry i of the other.
struct Outcome {
  std::string result;
  std::vector<SimRecord> received;
  std::vector<Header> built;
};

std::string result(bool ok) { return ok ? "true" : "false"; }
// Joins the return value and the output into one string, so that a case checks both, for instance
// "false 255". A byte must be converted to int by the caller, or the stream would print it as a
// character.
template <class T>
std::string result(bool ok, const T& out) {
  std::ostringstream s;
  s << (ok ? "true " : "false ") << out;
  return s.str();
}

class ModelRequestsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim_.start());
    ASSERT_TRUE(host_.start());
  }
  void TearDown() override {
    // Both services are stopped before their violations are read; each violation then becomes a
    // failure of the test that caused it.
    sim_.stop();
    host_.stop();
    for (const auto& v : sim_.violations()) ADD_FAILURE() << "service saw: " << v;
    for (const auto& v : host_.violations()) ADD_FAILURE() << "host service saw: " << v;
  }

  // Static because the member host_ is initialized from it while the fixture is still being built.
  // Its own port and base name let the second service run beside the first.
  static SimHardwareService::Options hostOptions() {
    SimHardwareService::Options o;
    o.main_port = hostIntegrationPortName();
    o.base_name = "SimHost";
    return o;
  }

  // Connects a fresh `C` (built from `args`), lets `call` act on it and
  // collects what the service received and the headers built, up to a
  // marker request sent behind them.
  template <class C, class... A>
  Outcome run(const std::function<std::string(C&)>& call, A... args) {
    Recording<C> c(args...);
    Outcome out;
    // The host models talk to the host agent's port.
    const bool host = c.portName() != nullptr;
    // The model decides through portName which service it needs. Each service numbers its own
    // sessions, so the matching counter is picked along with it.
    SimHardwareService& sim = host ? host_ : sim_;
    std::size_t& session = host ? hostSession_ : session_;
    listener_.reset();
    if (!c.connect("Model requests test", 0x20, 0, &listener_)) {
      ADD_FAILURE() << "no connection";
      return out;
    }
    // Must rise exactly once for each successful connection, starting at 1, because notify and
    // session_base below find the client by this number.
    ++session;
    if (claimed_) {
      // Stands in for the device being handed to this client: a 'CN' notification with the true
      // word. Waiting for the listener keeps the call under test from running while the device is
      // still unavailable.
      EXPECT_EQ(sim.notify(session, le(codeOf("CN")) + le(kTrue)), platform::IpcResult::ok);
      EXPECT_TRUE(listener_.waitClaimed());
      EXPECT_TRUE(c.deviceAvailable());
    }
    const std::string port = sim.session_base(session) + "Request";
    // Remembers how many requests connecting and claiming have already left on the port, so that
    // they can be cut off below.
    const std::size_t from = sim.records_on(port).size();
    // The same cut on the client's side: headers recorded while connecting do not belong to the
    // call under test.
    c.headers.clear();
    out.result = call(c);
    out.built = c.headers;
    Message mark(24);
    initRequest(mark, MessageCode::ksV, {0x4D41524B});
    // The qualified call goes past Recording::send, so the marker does not show up among the
    // recorded headers. Those were copied before it in any case.
    EXPECT_TRUE(c.Controller::send(mark));
    // The marker shares the port with the call's requests, so once it is the last record they have
    // arrived as well. This is also how a call that sends nothing is proved without a fixed delay.
    // The payload word is compared too, because a case below sends 'ksV' itself, with 7.
    EXPECT_TRUE(sim.wait_until([&](const SimHardwareService& s) {
      auto r = s.records_on(port);
      return !r.empty() && r.back().letters() == sim_code("ksV") && r.back().word(16) == 0x4D41524B;
    }));
    auto all = sim.records_on(port);
    // Keeps what lies between the records from connecting and the marker, which is the last entry
    // and is left out.
    out.received.assign(all.begin() + std::ptrdiff_t(from), all.end() - 1);
    c.disconnect();
    return out;
  }

  static void expectRequests(const Outcome& o, const std::vector<Request>& want) {
    // The sizes have to agree before the loop indexes both lists by the expected count. ASSERT
    // leaves this function but not the calling test, which goes on with its next case.
    ASSERT_EQ(o.received.size(), want.size());
    ASSERT_EQ(o.built.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(o.received[i].wire, want[i].wire());
      EXPECT_EQ(o.built[i], want[i].header());
    }
  }

  // Scripts an answer on both services.
  void setReply(const char* letters, const SimReply& reply) {
    // The class under test determines which service it talks to, so both must hold the answer.
    sim_.set_reply(sim_code(letters), reply);
    host_.set_reply(sim_code(letters), reply);
  }

  // Declared above the services so that it is constructed before them and destroyed after them.
  platform::testing::ScopedIpcDir dir_;
  SimHardwareService sim_;
  SimHardwareService host_{hostOptions()};
  ClaimListener listener_;
  std::size_t session_ = 0;
  std::size_t hostSession_ = 0;
  // Off unless a test sets it; run then has the service announce a claim after connecting.
  bool claimed_ = false;
};

template <class C>
using Call = std::function<std::string(C&)>;

std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

// A scripted answer of the service to one code.
struct Answer {
  const char* letters;
  SimReply reply;
};
// A full answer of one word. The short answer below it carries no bytes, which drives the calls
// into their fallback results.
Answer word(const char* letters, std::uint32_t w) { return {letters, {SimReply::Kind::value, le(w), {}}}; }
Answer shortAnswer(const char* letters) { return {letters, {SimReply::Kind::short_, {}, {}}}; }

// The run is stored as a function and not as a finished outcome, because the answer has to be
// scripted before the model asks for it. The expected text defaults to "true", the result of a
// plain successful send.
struct Case {
  std::string name;
  std::function<Outcome()> go;
  std::vector<Request> want;
  std::optional<Answer> answer = std::nullopt;
  std::string expected = "true";
};

// Consecutive values make a lost or moved byte visible. counting(40, 0x40) runs from 0x40 to 0x67;
// a longer run would wrap after 0xFF.
Bytes counting(std::size_t n, std::uint8_t from = 1) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = std::uint8_t(from + i);
  return b;
}

// Every request of the service-client classes: the bytes the service
// receives, the header built, and the result.
TEST_F(ModelRequestsTest, RequestsTravelAsTheServiceExpects) {
  using R60 = Veltra::DuctorR60MK3::Controller;
  using Pad = PulsaMK3::Controller;
  using Plus = PulsaPlus::Controller;
  // The class C is deduced from the Call<C> argument, which is why the cases wrap their lambdas: a
  // bare lambda does not match a std::function parameter in deduction. The returned closure copies
  // the call, so it can run later from the loop.
  auto on = [this]<class C>(Call<C> call) { return [this, call] { return run<C>(call); }; };
  auto done = [](bool ok) { return result(ok); };
  std::vector<Models::JogRecord> records(20);
  // Twenty records of 12 bytes number their bytes from 0 to 239. No value repeats, so a record
  // sent twice or out of order would show.
  for (std::size_t i = 0; i < records.size(); ++i)
    for (std::size_t j = 0; j < 12; ++j) records[i][j] = std::uint8_t(i * 12 + j);
  Bytes first16, first2;
  // The expected raw bytes of the capped request: 16 records of 12 bytes, 192 in all. The first 24
  // of them serve for the request with two records.
  for (std::size_t i = 0; i < 16; ++i) first16.insert(first16.end(), records[i].begin(), records[i].end());
  first2.assign(first16.begin(), first16.begin() + 24);
  std::array<std::uint8_t, 24> psC{};
  std::array<std::uint8_t, 40> tsC{};
  const Bytes psCBytes = counting(24), tsCBytes = counting(40, 0x40);
  std::copy(psCBytes.begin(), psCBytes.end(), psC.begin());
  std::copy(tsCBytes.begin(), tsCBytes.end(), tsC.begin());

  // Some expectations to keep in mind: 'jsC' packs two arguments into one word, so 3 and 2 give 4
  // * 3 + 2 = 14; 'jse' cuts twenty records to sixteen in both count and data; and on a short
  // answer 'pgS' gives false while 'pgt' gives true.
  const std::vector<Case> cases = {
      // The motor jog wheels, one letter each.
      {"jsA", on(Call<R60>([&](R60& c) { return done(c.sendJogA(2, true)); })), {{"jsA", {2, kTrue}}}},
      {"jsA off", on(Call<R60>([&](R60& c) { return done(c.sendJogA(2, false)); })), {{"jsA", {2, 0}}}},
      {"jss", on(Call<R60>([&](R60& c) { return done(c.sendJogs(1, 0.5f)); })), {{"jss", {1, bits(0.5f)}}}},
      {"jsx", on(Call<R60>([&](R60& c) { return done(c.sendJogx(1, 77)); })), {{"jsx", {1, 77}}}},
      {"jsC", on(Call<R60>([&](R60& c) { return done(c.sendJogC(0, 3, 2)); })), {{"jsC", {0, 4 * 3 + 2}}}},
      {"jsL", on(Call<R60>([&](R60& c) { return done(c.sendJogL(1, 5)); })), {{"jsL", {1, 5}}}},
      {"jsM", on(Call<R60>([&](R60& c) { return done(c.sendJogM(1, 6)); })), {{"jsM", {1, 6}}}},
      {"jsm", on(Call<R60>([&](R60& c) { return done(c.sendJogm(1, true)); })), {{"jsm", {1, kTrue}}}},
      {"jsS", on(Call<R60>([&](R60& c) { return done(c.sendJogS(0, 1.5f)); })), {{"jsS", {0, bits(1.5f)}}}},
      {"jsT", on(Call<R60>([&](R60& c) { return done(c.sendJogT(0, true)); })), {{"jsT", {0, kTrue}}}},
      {"jsr", on(Call<R60>([&](R60& c) { return done(c.sendJogr(1, false)); })), {{"jsr", {1, 0}}}},
      {"jsp", on(Call<R60>([&](R60& c) { return done(c.sendJogp(0, -2.0f)); })), {{"jsp", {0, bits(-2.0f)}}}},
      {"jst", on(Call<R60>([&](R60& c) { return done(c.sendJogt(1, 0.25f)); })), {{"jst", {1, bits(0.25f)}}}},
      {"jsO built", on(Call<R60>([&](R60& c) { return done(c.sendJsO(2, 3)); })), {{"jsO", {2, 3}}}},
      {"jse two records",
       on(Call<R60>([&](R60& c) { return done(c.sendJogRecords(3, std::span(records).first(2))); })),
       {{"jse", {3, 2, 0}, first2}}},
      {"jse twenty records sends sixteen",
       on(Call<R60>([&](R60& c) { return done(c.sendJogRecords(3, records)); })),
       {{"jse", {3, 16, 0}, first16}}},
      {"jse no records", on(Call<R60>([&](R60& c) { return done(c.sendJogRecords(1, {})); })), {{"jse", {1, 0, 0}}}},
      {"jX", on(Call<R60>([&](R60& c) { return done(c.sendJX(9)); })), {{"jX", {9}}}},
      {"jgO",
       on(Call<R60>([&](R60& c) {
         std::uint32_t out = 0;
         const bool ok = c.queryJgO(4, out);
         return result(ok, out);
       })),
       {asking("jgO", {4})},
       word("jgO", 9),
       "true 9"},
      {"jgO short answer keeps 255",
       on(Call<R60>([&](R60& c) {
         // Starting from 0 shows that the 255 is written by queryJgO itself when the answer is too
         // short.
         std::uint32_t out = 0;
         const bool ok = c.queryJgO(4, out);
         return result(ok, out);
       })),
       {asking("jgO", {4})},
       shortAnswer("jgO"),
       "false 255"},
      // MIDI mode and the 'DgL'/'DsL' pair.
      {"isMIDIMode MIDI",
       on(Call<R60>([&](R60& c) { return done(c.isMIDIMode()); })),
       {asking("Dgs", {0x1720})},
       word("Dgs", kModeMIDI)},
      {"isMIDIMode APP",
       on(Call<R60>([&](R60& c) { return done(c.isMIDIMode()); })),
       {asking("Dgs", {0x1720})},
       word("Dgs", kModeApp),
       "false"},
      {"setMIDIMode on",
       on(Call<R60>([&](R60& c) { return done(c.setMIDIMode(true)); })),
       {{"Dss", {0x1720, kModeMIDI}}}},
      {"setMIDIMode off",
       on(Call<R60>([&](R60& c) { return done(c.setMIDIMode(false)); })),
       {{"Dss", {0x1720, kModeApp}}}},
      {"setDeviceL", on(Call<R60>([&](R60& c) { return done(c.setDeviceL(true)); })), {{"DsL", {0x1720, kTrue}}}},
      {"getDeviceL",
       on(Call<R60>([&](R60& c) { return done(c.getDeviceL()); })),
       {asking("DgL", {0x1720})},
       word("DgL", kTrue)},
      {"getDeviceL other word",
       on(Call<R60>([&](R60& c) { return done(c.getDeviceL()); })),
       {asking("DgL", {0x1720})},
       word("DgL", 1),
       "false"},
      {"TESSEL isMIDIMode takes its product id",
       on(Call<Tessel5Ductor>([&](Tessel5Ductor& c) { return done(c.isMIDIMode()); })),
       {asking("Dgs", {0x4711})},
       word("Dgs", kModeMIDI)},
      {"TESSEL setMIDIMode",
       on(Call<Tessel8Ductor>([&](Tessel8Ductor& c) { return done(c.setMIDIMode(false)); })),
       {{"Dss", {0x4712, kModeApp}}}},
      // Keyboards.
      {"queryKeys",
       on(
           Call<Ostra::DuctorU::Controller>([&](auto& c) {
             int out = 5;
             const bool ok = c.queryKeys(out);
             return result(ok, out);
           })),
       {asking("Vgu", {kValueKeys})},
       word("Vgu", 61),
       "true 61"},
      {"queryRootKey negative",
       on(
           Call<Ostra::DuctorTQ5::Controller>([&](auto& c) {
             // The reply word is read as signed: 0xFFFFFFFD comes back as -3.
             int out = 5;
             const bool ok = c.queryRootKey(out);
             return result(ok, out);
           })),
       {asking("Vgu", {kValueRKey})},
       word("Vgu", std::uint32_t(-3)),
       "true -3"},
      {"queryKeys short answer",
       on(
           Call<Ostra::DuctorTQ6::Controller>([&](auto& c) {
             // Unlike queryJgO, a failed queryKeys leaves the caller's value alone, so the 5 set
             // here must survive.
             int out = 5;
             const bool ok = c.queryKeys(out);
             return result(ok, out);
           })),
       {asking("Vgu", {kValueKeys})},
       shortAnswer("Vgu"),
       "false 5"},
      // Pads and elements.
      {"psO with index",
       on(Call<Pad>([&](Pad& c) { return done(c.sendPsO(2, 0x12345678)); })),
       {{"psO", {2, 0x12345678}}}},
      {"psO with a byte",
       on(Call<PulsaMK1::Controller>([&](auto& c) { return done(c.sendPsO(0x80)); })),
       {{"psO", {0, 0x80}}}},
      {"psO with a byte (Minta MK2)",
       on(Call<PulsaMintaMK2::Controller>([&](auto& c) { return done(c.sendPsO(std::uint8_t(0xFF))); })),
       {{"psO", {0, 0xFF}}}},
      {"psO with index and byte",
       on(Call<Plus>([&](Plus& c) { return done(c.sendPsO(5, 0xFE)); })),
       {{"psO", {5, 0xFE}}}},
      {"pgS true",
       on(Call<Pad>([&](Pad& c) { return done(c.queryPgS(1)); })),
       {asking("pgS", {1})},
       word("pgS", kTrue)},
      {"pgS other word",
       on(Call<Pad>([&](Pad& c) { return done(c.queryPgS(1)); })),
       {asking("pgS", {1})},
       word("pgS", 0),
       "false"},
      {"pgS short answer",
       on(Call<Pad>([&](Pad& c) { return done(c.queryPgS(1)); })),
       {asking("pgS", {1})},
       shortAnswer("pgS"),
       "false"},
      {"pgt true",
       on(Call<Pad>([&](Pad& c) { return done(c.queryPgt(2)); })),
       {asking("pgt", {2})},
       word("pgt", kTrue)},
      {"pgt other word",
       on(Call<Pad>([&](Pad& c) { return done(c.queryPgt(2)); })),
       {asking("pgt", {2})},
       word("pgt", 0),
       "false"},
      {"pgt short answer",
       on(Call<Pad>([&](Pad& c) { return done(c.queryPgt(2)); })),
       {asking("pgt", {2})},
       shortAnswer("pgt"),
       "true"},
      {"psS", on(Call<Pad>([&](Pad& c) { return done(c.sendPsS(3, true)); })), {{"psS", {3, kTrue}}}},
      {"pst", on(Call<Pad>([&](Pad& c) { return done(c.sendPst(3, false)); })), {{"pst", {3, 0}}}},
      {"getPadS",
       on(Call<Pad>([&](Pad& c) { return result(true, c.getPadS()); })),
       {asking("Vgf", {Models::kValuePadS})},
       word("Vgf", bits(0.75f)),
       "true 0.75"},
      {"getPadS short answer",
       on(Call<Plus>([&](Plus& c) { return result(true, c.getPadS()); })),
       {asking("Vgf", {Models::kValuePadS})},
       shortAnswer("Vgf"),
       "true 0"},
      {"setPadS",
       on(Call<Plus>([&](Plus& c) { return done(c.setPadS(0.25f)); })),
       {{"Vsf", {Models::kValuePadS, bits(0.25f)}}}},
      {"psC", on(Call<Plus>([&](Plus& c) { return done(c.sendPsC(psC)); })), {{"psC", {0, 0, 24}, psCBytes}}},
      {"tsC", on(Call<Plus>([&](Plus& c) { return done(c.sendTsC(tsC)); })), {{"tsC", {0, 0, 40}, tsCBytes}}},
      {"ksV", on(Call<Ostra::DuctorTQ6::Controller>([&](auto& c) { return done(c.sendKsV(7)); })), {{"ksV", {7}}}},
      {"setModeSTA",
       on(
           Call<PulsaStudio::Controller>([&](auto& c) {
             // The setter's result is not examined, so the text is fixed and the case rests on the
             // request that was sent.
             c.setModeSTA();
             return std::string("true");
           })),
       {{"DsM", {0, kModeStandalone}}}},
      // Identity.
      {"Cg# low byte",
       on(
           Call<Veltra::DuctorN6MK3::Controller>([&](auto& c) {
             // The id is the low byte of the reply word, so 0x0102 gives 2. The 9 would remain if
             // nothing were written, as in the short answer case that follows.
             std::uint8_t id = 9;
             const bool ok = c.getDeviceID(id);
             return result(ok, int(id));
           })),
       {asking("Cg#", {})},
       word("Cg#", 0x0102),
       "true 2"},
      {"Cg# short answer",
       on(
           Call<PulsaJam::Controller>([&](auto& c) {
             std::uint8_t id = 9;
             const bool ok = c.getDeviceID(id);
             return result(ok, int(id));
           })),
       {asking("Cg#", {})},
       shortAnswer("Cg#"),
       "false 9"},
      {"Cs#",
       on(
           Call<Ostra::DuctorTQ5::Controller>([&](auto& c) {
             c.setDeviceID(3);
             return std::string("true");
           })),
       {{"Cs#", {3}}}},
      {"CgR",
       on(
           Call<Veltra::DuctorL5::Controller>([&](auto& c) {
             std::uint32_t out = 0;
             const bool ok = c.getHardwareRevision(out);
             return result(ok, out);
           })),
       {asking("CgR", {})},
       word("CgR", 0x21),
       "true 33"},
      {"DsM",
       on(
           Call<Veltra::DuctorG3::Controller>([&](auto& c) {
             c.setMode(kModeMIDI);
             return std::string("true");
           })),
       {{"DsM", {0, kModeMIDI}}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The answer must be in place before the run, since the model waits for it inside the call.
    if (tc.answer) setReply(tc.answer->letters, tc.answer->reply);
    const Outcome o = tc.go();
    EXPECT_EQ(o.result, tc.expected);
    expectRequests(o, tc.want);
    // Puts the default reply back, so that a later case with the same letters does not inherit
    // this answer.
    if (tc.answer) setReply(tc.answer->letters, {});
  }
}

// The product id each class carries in its MIDI-mode, 'DgL' and 'DsL'
// requests.
TEST_F(ModelRequestsTest, EachClassAsksForItsOwnProduct) {
  // C appears in no parameter and cannot be deduced, hence the calls through operator() below. The
  // four calls must produce their four requests in this order; their results are ignored because
  // no answers are scripted.
  auto midi = [this]<class C>(std::uint32_t pid) {
    SCOPED_TRACE(pid);
    expectRequests(run<C>(Call<C>([](C& c) {
                     c.isMIDIMode();
                     c.setMIDIMode(true);
                     c.getDeviceL();
                     c.setDeviceL(false);
                     return std::string();
                   })),
                   {asking("Dgs", {pid}), {"Dss", {pid, kModeMIDI}}, asking("DgL", {pid}), {"DsL", {pid, 0}}});
  };
  midi.operator()<Veltra::DuctorL5::Controller>(0x1400);
  midi.operator()<Veltra::DuctorG3::Controller>(0x1120);
  midi.operator()<Veltra::DuctorR16MK1::Controller>(0x1100);
  midi.operator()<Veltra::DuctorR16MK2::Controller>(0x1320);
  midi.operator()<Veltra::DuctorR16MK3::Controller>(0x1710);
  midi.operator()<Veltra::DuctorR19::Controller>(0x1900);
  midi.operator()<Veltra::DuctorR60MK2::Controller>(0x1310);
  midi.operator()<Veltra::DuctorR60MK3::Controller>(0x1720);
  // For these classes getDeviceL alone is checked, with one 'DgL' request carrying the product id.
  auto flagL = [this]<class C>(std::uint32_t pid) {
    SCOPED_TRACE(pid);
    expectRequests(run<C>(Call<C>([](C& c) { return result(c.getDeviceL()); })), {asking("DgL", {pid})});
  };
  flagL.operator()<Veltra::DuctorR60MK1::Controller>(0xBAFF);
  flagL.operator()<Veltra::DuctorR69::Controller>(0x1420);
  flagL.operator()<Veltra::DuctorR90::Controller>(0x1370);
  flagL.operator()<Veltra::DuctorN6MK1::Controller>(0x2305);
  flagL.operator()<Veltra::DuctorN6MK2::Controller>(0x1220);
  flagL.operator()<Veltra::DuctorN6MK3::Controller>(0x2200);
  flagL.operator()<Veltra::DuctorW9::Controller>(0x1210);
  flagL.operator()<Veltra::DuctorW6::Controller>(0x1130);
}

// The eight classes with a device id ask 'Cg#' and set it with 'Cs#'.
TEST_F(ModelRequestsTest, DeviceIdRequestsOnEveryClassThatHasOne) {
  auto ids = [this]<class C>() {
    const Outcome o = run<C>(Call<C>([](C& c) {
      std::uint8_t id = 0;
      const bool ok = c.getDeviceID(id);
      c.setDeviceID(255);
      return result(ok, int(id));
    }));
    EXPECT_EQ(o.result, "true 4");
    expectRequests(o, {asking("Cg#", {}), {"Cs#", {255}}});
  };
  // The upper byte is set to show that it is dropped: 0xFF04 must be read as id 4 by each class.
  setReply("Cg#", {SimReply::Kind::value, le(0xFF04), {}});
  ids.operator()<Veltra::DuctorN6MK1::Controller>();
  ids.operator()<Veltra::DuctorN6MK2::Controller>();
  ids.operator()<Veltra::DuctorN6MK3::Controller>();
  ids.operator()<Veltra::DuctorL5::Controller>();
  ids.operator()<Veltra::DuctorG3::Controller>();
  ids.operator()<Ostra::DuctorTQ5::Controller>();
  ids.operator()<Ostra::DuctorTQ6::Controller>();
  ids.operator()<PulsaJam::Controller>();
  // Any other class keeps the base's answer: 255 and false, nothing sent.
  const Outcome o = run<Veltra::DuctorW6::Controller>(Call<Veltra::DuctorW6::Controller>([](auto& c) {
    // Starts at 0 so that the expected 255 can come only from the base's getDeviceID.
    std::uint8_t id = 0;
    const bool ok = c.getDeviceID(id);
    c.setDeviceID(1);
    return result(ok, int(id));
  }));
  EXPECT_EQ(o.result, "false 255");
  expectRequests(o, {});
}

// The six group sets send their groups' elements in the listed order, all
// with the value; any other group sends nothing.
TEST_F(ModelRequestsTest, ElementGroupsSendTheirElementsInOrder) {
  using Order = std::vector<std::uint32_t>;
  // Both ends are included: range(9, 16) gives eight elements.
  auto range = [](std::uint32_t a, std::uint32_t b) {
    Order o;
    for (std::uint32_t i = a; i <= b; ++i) o.push_back(i);
    return o;
  };
  auto cat = [](Order a, const Order& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  auto groups = [this]<class C, class V>(const std::vector<Order>& want, V value) {
    // The lists hold at most four groups, so index 4 lies just past them and must send nothing. An
    // empty list inside the table expects the same, and group 7 below tries a number further out.
    for (std::uint32_t g = 0; g <= 4; ++g) {
      SCOPED_TRACE(g);
      std::vector<Request> requests;
      if (g < want.size())
        for (auto e : want[g]) requests.push_back({"osO", {e, std::uint32_t(value)}});
      expectRequests(run<C>(Call<C>([&](C& c) {
                       c.sendOsOGroup(g, value);
                       return std::string();
                     })),
                     requests);
    }
    expectRequests(run<C>(Call<C>([&](C& c) {
                     c.sendOsOGroup(7, value);
                     return std::string();
                   })),
                   {});
  };
  {
    SCOPED_TRACE("first");
    groups.operator()<Veltra::DuctorR16MK1::Controller>(std::vector<Order>{{0, 1, 2, 3}, {4, 5, 6, 7}, {}, {}},
                                                        0x12345678u);
  }
  {
    SCOPED_TRACE("second");
    groups.operator()<Veltra::DuctorR16MK2::Controller>(std::vector<Order>{{4, 5, 6, 7}, {0, 1, 2, 3}, {}, {}}, 7u);
  }
  {
    SCOPED_TRACE("third");
    groups.operator()<Veltra::DuctorR60MK2::Controller>(
        std::vector<Order>{{3, 2, 1, 0, 11, 10, 9, 8}, {6, 14, 16, 15, 17, 18, 7}, {19, 20}, {21}}, 1u);
  }
  {
    SCOPED_TRACE("fourth");
    groups.operator()<Veltra::DuctorR19::Controller>(
        std::vector<Order>{range(9, 16), {17, 20, 18, 21, 19, 22, 5, 4}, {1, 7, 8, 2}, {0}}, 2u);
  }
  {
    SCOPED_TRACE("fifth");
    // The second group steps by four and then starts again one higher: 8, 12, 16, 20, then 9, 13,
    // 17, 21, and so on up to 23.
    groups.operator()<Veltra::DuctorL5::Controller>(
        std::vector<Order>{
            range(28, 35), {8, 12, 16, 20, 9, 13, 17, 21, 10, 14, 18, 22, 11, 15, 19, 23}, {24, 25, 26, 27, 1, 2}, {0}},
        3u);
  }
  {
    SCOPED_TRACE("sixth, a byte value");
    // The second group joins 7 to 10, 19 to 34 and then 11, 12, 14, 13, which makes 24 requests.
    // The byte 0xAB is widened to a full payload word without sign extension.
    groups.operator()<Veltra::DuctorG3::Controller>(
        std::vector<Order>{
            {15, 16, 17, 18, 35, 36, 37, 38}, cat(cat({7, 8, 9, 10}, range(19, 34)), {11, 12, 14, 13}), {6, 5}, {}},
        std::uint8_t(0xAB));
  }
}

// The member that subtracts 4: -1 passes unchanged, 4 becomes 0.
TEST_F(ModelRequestsTest, TheLessFourSenderShiftsEveryIndexButAll) {
  using C = Veltra::DuctorR16MK3::Controller;
  expectRequests(run<C>(Call<C>([](C& c) {
                   c.sendOsOLess4(4, 1);
                   c.sendOsOLess4(9, 2);
                   c.sendOsOLess4All(3);
                   // Shifting -1 as well would send 0xFFFFFFFB. The expected 0xFFFFFFFF makes this
                   // call equal to the All form above it, apart from the value.
                   c.sendOsOLess4(Controller::kAllElements, 4);
                   return std::string();
                 })),
                 {{"osO", {0, 1}}, {"osO", {5, 2}}, {"osO", {0xFFFFFFFF, 3}}, {"osO", {0xFFFFFFFF, 4}}});
}

// Without a connection the two truth queries fall back differently and the
// connected-only setters send nothing.
TEST_F(ModelRequestsTest, FallBacksWithoutAConnection) {
  PulsaMK3::Controller pad;
  // The same split as with a short answer: without a connection 'pgS' falls back to false and
  // 'pgt' to true.
  EXPECT_FALSE(pad.queryPgS(1));
  EXPECT_TRUE(pad.queryPgt(1));
  EXPECT_FALSE(pad.sendPsS(1, true));
  EXPECT_FALSE(pad.sendPst(1, true));
  EXPECT_EQ(pad.getPadS(), 0.0f);
  Veltra::DuctorR60MK3::Controller r60;
  EXPECT_FALSE(r60.isMIDIMode());
  EXPECT_FALSE(r60.getDeviceL());
  std::uint32_t out = 0;
  EXPECT_FALSE(r60.queryJgO(1, out));
  // The output is written even though nothing could be asked, while queryKeys below leaves its 32
  // in place.
  EXPECT_EQ(out, 255u);
  Ostra::DuctorHV::Controller hv;
  int keys = 32;
  EXPECT_FALSE(hv.queryKeys(keys));
  EXPECT_EQ(keys, 32);
  // Checked on both services, because the pad, the jog and the keyboard models do not all have to
  // use the same port.
  EXPECT_TRUE(sim_.records().empty());
  EXPECT_TRUE(host_.records().empty());
}

// The numeric display: three digits, or two with a second value, the ones
// digit lowest; nothing outside 0 to 9999.
TEST_F(ModelRequestsTest, ShowNumberSendsTheDigitWord) {
  // The segment patterns come from the encoder, so the rows below test how digits are chosen and
  // placed, not the patterns themselves.
  const std::uint32_t seg0 = encodeSevenSegment(0, 1), seg7 = encodeSevenSegment(7, 1);
  const std::uint32_t seg9 = encodeSevenSegment(9, 1);
  using F = Fretline::Controller;
  // Not connected: false.
  F lone(0x0100, 0);
  EXPECT_FALSE(lone.showNumber(7));
  // Connected without the device: true, unsent.
  {
    const Outcome o = run<F>(Call<F>([](F& c) { return result(c.showNumber(7)); }), 0x0100, 0);
    EXPECT_EQ(o.result, "true");
    expectRequests(o, {});
  }
  // Set after the unclaimed run above, so that the remaining runs have the device and actually
  // send.
  claimed_ = true;
  struct Row {
    std::int32_t second, number;
    std::optional<std::uint32_t> word;  // none: false, unsent
  };
  // With second 0 the number is padded to three digits, so 7 becomes 7, 0, 0 from the lowest byte
  // up. Any nonzero second tried here, 1 or -1, pads to two. Padding is a minimum: 9999 still
  // fills four bytes.
  const Row rows[] = {
      {0, 7, seg7 | seg0 << 8 | seg0 << 16},
      {1, 7, seg7 | seg0 << 8},
      {-1, 7, seg7 | seg0 << 8},
      {0, 0, seg0 | seg0 << 8 | seg0 << 16},
      {0, 9999, seg9 | seg9 << 8 | seg9 << 16 | seg9 << 24},
      {0, 10000, std::nullopt},
      {0, -1, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.second) + " " + std::to_string(r.number));
    std::uint32_t shown = 0;
    const Outcome o = run<F>(Call<F>([&](F& c) {
                               const bool ok = c.showNumber(r.number);
                               const std::uint8_t* d = c.digitBytes();
                               // Rebuilds the word from the model's own digit bytes, lowest first.
                               // The fourth byte is widened to unsigned before the shift, since
                               // shifting it by 24 as an int could reach the sign bit.
                               shown = d[0] | d[1] << 8 | d[2] << 16 | std::uint32_t(d[3]) << 24;
                               return result(ok);
                             }),
                             0x0100, r.second);
    if (r.word) {
      EXPECT_EQ(o.result, "true");
      expectRequests(o, {{"dsV", {0, *r.word}}});
      EXPECT_EQ(shown, *r.word);
    } else {
      EXPECT_EQ(o.result, "false");
      expectRequests(o, {});
      // A refused number must leave the stored digits blank too, not just go unsent.
      EXPECT_EQ(shown, 0u);
    }
  }
}

// The 5-bit packed formats by the index formula, false elsewhere.
TEST(PackedFormatIndex, FiveBitFormatsOnly) {
  for (std::uint32_t code = 24; code <= 31; ++code) {
    SCOPED_TRACE(code);
    // -7 lies outside the results 0 to 7, so an index that was not written would be noticed.
    std::int32_t index = -7;
    ASSERT_TRUE(Models::packedFormatIndex(code, index));
    // Odd codes lie four above their even neighbour, and each pair steps down by one: 27 gives 4 +
    // 3 - 1 = 6, and 28 gives 0 + 3 - 2 = 1.
    EXPECT_EQ(index, std::int32_t(4 * (code % 2) + 3 - (code - 24) / 2));
  }
  // The named table.
  const std::pair<std::uint32_t, std::int32_t> named[] = {{24, 3}, {25, 7}, {26, 2}, {27, 6},
                                                          {28, 1}, {29, 5}, {30, 0}, {31, 4}};
  // Checks the same codes against written-out values, so a mistake shared by the formula above and
  // the function would still show.
  for (auto [code, want] : named) {
    std::int32_t index = -7;
    EXPECT_TRUE(Models::packedFormatIndex(code, index));
    EXPECT_EQ(index, want) << code;
  }
  // 23 and 32 are the nearest codes outside the range. On false the index must keep what the
  // caller put there.
  for (std::uint32_t code : {0u, 23u, 32u, 0x60u, 0xFFFFFFFFu}) {
    std::int32_t index = -7;
    EXPECT_FALSE(Models::packedFormatIndex(code, index)) << code;
    EXPECT_EQ(index, -7);
  }
}

}  // namespace
}  // namespace YQ::Ember2
