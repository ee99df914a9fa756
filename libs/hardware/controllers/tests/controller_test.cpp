/*
 * Runs a Controller against a simulated hardware service and checks both ends of the traffic: what
 * the service receives, and what the controller returns, remembers and passes to its listener. The
 * fixture starts the service, the controller sends through a recording subclass, and a spy
 * listener logs the calls that notifications cause. Requests and notifications cross threads, so a
 * test waits for a marker request or a number of listener calls before it compares anything. A few
 * tests use virtual time, which makes timestamps exact, and one needs no service because it covers
 * the unconnected state.
 */
#include "yq/ember2/Controller.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/sim/hardware_service.hpp"
#include "platform/testing/ipc_dir.hpp"
#include "support/controller_test_support.hpp"
#include "yq/ember2/MessageCode.hpp"
#include "yq/ember2/testing/LogCapture.hpp"

namespace YQ::Ember2 {
namespace {

using namespace std::chrono_literals;
using controller_test::Bytes;
using controller_test::SpyListener;
using controller_test::Wire;
using platform::sim_code;
using platform::SimHardwareService;
using platform::SimRecord;
using platform::SimReply;
using Calls = std::vector<std::string>;

// The word that counts as yes in answers and notifications. Other words count as no: 1 makes
// getModelFlagL false, and a 'CN' carrying this word plus one ends the claim.
constexpr std::uint32_t kTrue = 0x74727565;

// Splits a word into its four wire bytes, low byte first: le(0x0213) gives 13 02 00 00.
Bytes le(std::uint32_t w) {
  return {std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(w >> 16), std::uint8_t(w >> 24)};
}

// The record header of every request the controller sends.
class RecordingController : public Controller {
 public:
  using Controller::Controller;
  // A copy of the header fields, taken at send time, so that a test can still compare them after
  // the Message is gone.
  struct Header {
    std::uint32_t code, length, replyOffset, replySize;
    friend bool operator==(const Header&, const Header&) = default;
  };
  // Requests reach this through the virtual call. The header is stored before the base class
  // sends, so a failed send is recorded too, and a request the service has received is already in
  // the list. The lock ends before the base send, so headers() can be read while a request waits
  // for its answer.
  bool send(Message& m, std::size_t* replyBytes = nullptr) override {
    {
      std::lock_guard lock(m_);
      headers_.push_back({m.code(), m.length(), m.replyOffset(), m.replySize()});
    }
    return Controller::send(m, replyBytes);
  }
  // Returns a copy made under the lock, so the caller can index it while another thread sends,
  // such as the one that answers a ping.
  std::vector<Header> headers() const {
    std::lock_guard lock(m_);
    return headers_;
  }

 private:
  mutable std::mutex m_;
  std::vector<Header> headers_;
};

// GoogleTest finds this operator by argument lookup and uses it to print both headers when a
// comparison fails.
std::ostream& operator<<(std::ostream& os, const RecordingController::Header& h) {
  return os << std::hex << "{code " << h.code << ", length " << h.length << ", replyOffset " << h.replyOffset
            << ", replySize " << h.replySize << "}";
}

// Member order matters here: members are destroyed in reverse, so the controller goes first, while
// the listener it points to and the service still exist.
class ControllerTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs against a service
  // that did not start.
  void SetUp() override { ASSERT_TRUE(sim_.start()); }
  // The controller disconnects while the service still runs, and the violations are read last, so
  // they include whatever the service noted about the disconnect.
  void TearDown() override {
    c_.disconnect();
    sim_.stop();
    for (const auto& v : sim_.violations()) ADD_FAILURE() << "service saw: " << v;
  }

  // The value 0x20 and `second` travel as the words at 20 and 24 of the 'DI' connect request,
  // which the MIDI port test checks.
  void connect(std::uint32_t second = 0) {
    ASSERT_TRUE(c_.connect("Controller test", 0x20, second, &spy_));
    ASSERT_TRUE(c_.isConnected());
  }
  // Sessions count from 1, and each new connection gets the next number. A test that reconnects
  // has to name the later session.
  std::string requestPort(std::size_t session = 1) const { return sim_.session_base(session) + "Request"; }

  // The requests the service received on the session's request port from
  // `from` on, up to a marker request sent after them.
  std::vector<SimRecord> requestsSince(std::size_t from, std::size_t session = 1) {
    // A marker of its own each time, sent past the recording.
    const std::uint32_t marker = ++markers_;
    Message mark(24);
    initRequest(mark, MessageCode::ksV, {marker});
    EXPECT_TRUE(c_.Controller::send(mark));
    const std::string port = requestPort(session);
    auto marked = [&](const SimHardwareService& s) {
      auto r = s.records_on(port);
      return !r.empty() && r.back().letters() == sim_code("ksV") && r.back().word(16) == marker;
    };
    // The marker is sent after the requests in question and on the same port, so once it is the
    // last record, those before it have arrived. This also lets a test prove that nothing was
    // sent, without waiting for a timeout.
    EXPECT_TRUE(sim_.wait_until(marked));
    auto all = sim_.records_on(port);
    // Drops the marker at the end. With 3 old records, 2 new ones and the marker, `from` = 3
    // returns the records at 3 and 4.
    return {all.begin() + std::ptrdiff_t(std::min(from, all.size())), all.end() - 1};
  }
  // Earlier markers are counted too. Take the count after the previous requestsSince call, or its
  // marker shows up among the new requests.
  std::size_t requestCount(std::size_t session = 1) const { return sim_.records_on(requestPort(session)).size(); }

  // Runs the rest of the test on virtual time. The clock stays installed
  // until the service and the connection have stopped in TearDown: their
  // threads read it to the end.
  void useVirtualTime() { clock_.emplace(std::make_shared<platform::VirtualClock>()); }

  // First, so that it goes last.
  std::optional<platform::ScopedClock> clock_;
  // Raised before each marker, so a marker left from an earlier call cannot end the wait too soon.
  std::uint32_t markers_ = 0;
  platform::testing::ScopedIpcDir dir_;
  SimHardwareService sim_;
  SpyListener spy_;
  // The constructor's number is the product id that the connect request carries in its word at 16.
  RecordingController c_{0x1234};
};

std::string result(bool ok) { return ok ? "true" : "false"; }
// Puts the output behind the result even on failure, so a case can check what a failed getter left
// there, as in "false 255". Callers cast byte values to int, because a stream would print them as
// characters.
template <class T>
std::string result(bool ok, const T& out) {
  std::ostringstream s;
  s << (ok ? "true " : "false ") << out;
  return s.str();
}

// Every request: the exact message the service received, the record header
// the controller built, and the result.
TEST_F(ControllerTest, RequestsTravelAsTheServiceExpects) {
  // Has to come before the timestamp below is read. The MIDI requests carry their own send time,
  // and it equals that timestamp only while the clock stands still.
  useVirtualTime();
  connect();
  const auto now = static_cast<std::uint64_t>(Timestamp::now().nanoseconds());
  // MIDI messages carry the time as two words, the high half first.
  const std::uint32_t hi = std::uint32_t(now >> 32), lo = std::uint32_t(now);
  using Call = std::function<std::string(RecordingController&)>;
  // One request, from the call to its result. The wire bytes start at the message code, while the
  // offsets count from the start of the record, where the code sits at 12 and the first argument
  // at 16.
  struct Case {
    const char* name;
    Call call;
    std::optional<Wire> wire;  // what the service receives; none: nothing is sent
    // A request that wants no answer keeps 16 and 0. One that does wants it at 16, at 20 behind
    // one argument word, or at 24 for the two texts.
    std::uint32_t replyOffset = 16, replySize = 0;
    Bytes answer = {};  // the service's answer; empty: its default
    std::string expected = "true";
  };
  // Wraps a getter for one word, so that the table can name the member function alone.
  auto u32 = [](bool (Controller::*get)(std::uint32_t&)) {
    return [get](RecordingController& c) {
      std::uint32_t out = 0;
      const bool ok = (c.*get)(out);
      return result(ok, out);
    };
  };
  // The output starts as "-", so a getter that reports success without writing its text gives
  // "true -" and fails the case.
  auto text = [](bool (Controller::*get)(std::string&)) {
    return [get](RecordingController& c) {
      std::string out = "-";
      const bool ok = (c.*get)(out);
      return result(ok, out);
    };
  };
  // On the wire this takes four words. The start byte F0 and the id bytes 7E 00 00 form 0x7EF0,
  // low byte first; then come the byte count 5 and the five data bytes, padded to two words. That
  // is why the 'MS' case expects a word count of 4.
  const MIDI::SysEx sysEx{0x7E0000, {1, 2, 3, 4, 5}};
  // These requests put the word 0x1220 ahead of their own value, and the controller to send
  // through is passed to each call.
  const ModelRequests& n6 = Veltra::DuctorN6MK2::modelRequests;
  // Some values change on the way. The 'IgT' answer 0x142 gives 66, its low byte 0x42. Text counts
  // include the closing zero: "hello" is sent with 6, and the serial number answer states 8 for
  // seven characters.
  const Case cases[] = {
      {"getUnsignedValue",
       [](auto& c) {
         std::uint32_t out = 0;
         const bool ok = c.getUnsignedValue(kValueKeys, out);
         return result(ok, out);
       },
       Wire("Vgu").word(kValueKeys), 20, 4, le(61), "true 61"},
      {"setUnsignedValue", [](auto& c) { return result(c.setUnsignedValue(kValueRKey, 5)); },
       Wire("Vsu").words({kValueRKey, 5})},
      {"getFloatValue",
       [](auto& c) {
         float out = 0;
         const bool ok = c.getFloatValue(0x50616453, out);
         return result(ok, out);
       },
       Wire("Vgf").word(0x50616453), 20, 4, le(std::bit_cast<std::uint32_t>(0.75f)), "true 0.75"},
      {"setFloatValue", [](auto& c) { return result(c.setFloatValue(0x50616453, 0.25f)); },
       Wire("Vsf").words({0x50616453, std::bit_cast<std::uint32_t>(0.25f)})},
      {"setMode MIDI",
       [](auto& c) {
         // The call returns nothing, so the "true" is fixed text and the received message is the
         // real check. The other void calls in this table work the same way.
         c.setMode(kModeMIDI);
         return std::string("true");
       },
       Wire("DsM").words({0, kModeMIDI})},
      {"commitUserData",
       [](auto& c) {
         c.commitUserData();
         return std::string("true");
       },
       Wire("Ds@").word(0)},
      {"getDeviceID keeps the base default",
       [](auto& c) {
         // Starts at 0, so the 255 in the expected text shows that the default wrote the output
         // although it returned false.
         std::uint8_t id = 0;
         const bool ok = c.getDeviceID(id);
         return result(ok, int(id));
       },
       std::nullopt,
       16,
       0,
       {},
       "false 255"},
      {"sendMIDIEvent",
       [](auto& c) {
         // The event bytes are packed low byte first: 0x90, 60 (0x3C) and 100 (0x64) become
         // 0x643C90. The 2 and 7 go ahead of the word count 1.
         return result(c.sendMIDIEvent({0x90, 60, 100, 0}, 2, 7));
       },
       Wire("MS").words({hi, lo, 2, 7, 1, 0x643C90})},
      {"sendMIDIEvents",
       [](auto& c) {
         c.sendMIDIEvents({0x643C90, 0x3C80, 0xF8}, 1, 0);
         return std::string("true");
       },
       Wire("MS").words({hi, lo, 1, 0, 3, 0x643C90, 0x3C80, 0xF8})},
      {"sendMIDIEvents empty",
       [](auto& c) {
         c.sendMIDIEvents({}, 1, 0);
         return std::string("true");
       },
       std::nullopt},
      {"sendSysEx",
       [&](auto& c) {
         c.sendSysEx(sysEx, 3, 9);
         return std::string("true");
       },
       Wire("MS").words({hi, lo, 3, 9, 4, 0x7EF0, 5, 0x04030201, 0x05})},
      {"sendMuWord", [](auto& c) { return result(c.sendMuWord(9)); }, Wire("Mu").word(9)},
      {"getIgtFlag", [](auto& c) { return result(c.getIgtFlag()); }, Wire("Igt"), 16, 4, le(kTrue)},
      {"setIstFlag",
       [](auto& c) {
         // Reads the flag back as well, because a successful send also has to store it in the
         // controller.
         const bool ok = c.setIstFlag(true);
         return result(ok, c.istFlag());
       },
       Wire("Ist").word(kTrue),
       16,
       0,
       {},
       "true 1"},
      {"getServiceVersion", u32(&Controller::getServiceVersion), Wire("SgV"), 16, 8, {}, "true 768"},
      {"getCgRWord", u32(&Controller::getCgRWord), Wire("CgR"), 16, 4, le(0x21), "true 33"},
      {"getFirmwareVersion", u32(&Controller::getFirmwareVersion), Wire("CgF"), 16, 4, le(0x0213), "true 531"},
      {"getDgDText", text(&Controller::getDgDText), Wire("DgD"), 24, 516, {}, "true Sim"},
      {"getSerialNumber", text(&Controller::getSerialNumber), Wire("CgS"), 24, 516,
       Bytes{8, 0, 0, 0, 'A', 'B', '1', '2', '3', '4', '5', 0}, "true AB12345"},
      {"requestCurrentValues",
       [](auto& c) {
         c.requestCurrentValues();
         return std::string("true");
       },
       Wire("eq0").word(0xFFFFFFFF)},
      {"isDeviceConnected",
       [](auto& c) {
         // No 'DN' notification has come in yet, so the state is unknown and the controller has to
         // ask. The answer is remembered, which the second value shows.
         const bool ok = c.isDeviceConnected();
         return result(ok, c.deviceState());
       },
       Wire("DgC"), 16, 4, le(kTrue), "true 1"},
      {"getIgIWord", [](auto& c) { return result(true, c.getIgIWord()); }, Wire("IgI"), 16, 4, le(0x1234), "true 4660"},
      {"getIgTByte", [](auto& c) { return result(true, int(c.getIgTByte())); }, Wire("IgT"), 16, 4, le(0x142),
       "true 66"},
      {"getJgOWord",
       [](auto& c) {
         std::uint32_t out = 0;
         const bool ok = c.getJgOWord(3, out);
         return result(ok, out);
       },
       Wire("jgO").word(3), 20, 4, le(9), "true 9"},
      {"sendPrWord", [](auto& c) { return result(c.sendPrWord(1)); }, Wire("pr").word(1)},
      {"releaseClaim", [](auto& c) { return result(c.releaseClaim()); }, Wire("C-")},
      {"sendCCWord", [](auto& c) { return result(c.sendCCWord(0x10)); }, Wire("CC").word(0x10)},
      {"sendPXWord", [](auto& c) { return result(c.sendPXWord(0x11)); }, Wire("pX").word(0x11)},
      {"sendIsNText", [](auto& c) { return result(c.sendIsNText("hello")); },
       Wire("IsN").words({0, 0, 6}).raw({'h', 'e', 'l', 'l', 'o', 0})},
      {"sendIsNText empty", [](auto& c) { return result(c.sendIsNText("")); }, std::nullopt, 16, 0, {}, "false"},
      {"sendIsTByte", [](auto& c) { return result(c.sendIsTByte(0xAB)); }, Wire("IsT").word(0xAB)},
      {"getModelFlagL", [&](auto& c) { return result(n6.getModelFlagL(c)); }, Wire("DgL").word(0x1220), 20, 4,
       le(kTrue)},
      {"getModelFlagL other answer", [&](auto& c) { return result(n6.getModelFlagL(c)); }, Wire("DgL").word(0x1220), 20,
       4, le(1), "false"},
      {"setModelFlagL", [&](auto& c) { return result(n6.setModelFlagL(c, true)); }, Wire("DsL").words({0x1220, kTrue})},
      {"getModelMidiMode", [&](auto& c) { return result(n6.getModelMidiMode(c)); }, Wire("Dgs").word(0x1220), 20, 4,
       le(kModeMIDI)},
      {"getModelMidiMode APP", [&](auto& c) { return result(n6.getModelMidiMode(c)); }, Wire("Dgs").word(0x1220), 20, 4,
       le(kModeApp), "false"},
      {"setModelMidiMode", [&](auto& c) { return result(n6.setModelMidiMode(c, false)); },
       Wire("Dss").words({0x1220, kModeApp})},
      {"setModelMidiMode MIDI", [&](auto& c) { return result(n6.setModelMidiMode(c, true)); },
       Wire("Dss").words({0x1220, kModeMIDI})},
      {"sendOsO", [](auto& c) { return result(c.sendOsO(5, 7)); }, Wire("osO").words({5, 7})},
      {"sendOsOAll", [](auto& c) { return result(c.sendOsOAll(7)); }, Wire("osO").words({0xFFFFFFFF, 7})},
      {"sendJsO", [](auto& c) { return result(c.sendJsO(2, 3)); }, Wire("jsO").words({2, 3})},
      {"sendOsOShifted", [](auto& c) { return result(c.sendOsOShifted(10, 1)); }, Wire("osO").words({2, 1})},
      {"sendOsOShiftedAll", [](auto& c) { return result(c.sendOsOShiftedAll(1)); }, Wire("osO").words({0xFFFFFFFF, 1})},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The service looks up replies by the three low bytes of the code, so the fourth byte stays
    // out of the key. The reply has to be in place before the call, which waits for it.
    if (tc.wire && !tc.answer.empty())
      sim_.set_reply(tc.wire->bytes[2] << 16 | tc.wire->bytes[1] << 8 | tc.wire->bytes[0],
                     {SimReply::Kind::value, tc.answer, {}});
    const std::size_t from = requestCount();
    // Both counts are taken before the call, so that the request and its header can be told apart
    // from those of earlier cases.
    const std::size_t headersFrom = c_.headers().size();
    EXPECT_EQ(tc.call(c_), tc.expected);
    const auto received = requestsSince(from);
    const auto headers = c_.headers();
    const std::vector<RecordingController::Header> built(headers.begin() + std::ptrdiff_t(headersFrom), headers.end());
    // Both sides must be empty: nothing arrived, and the controller did not even try to send.
    if (!tc.wire) {
      EXPECT_TRUE(received.empty());
      EXPECT_TRUE(built.empty());
      continue;
    }
    // Stops the test here if the count is wrong, because the checks below read the first element.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].wire, tc.wire->bytes);
    ASSERT_EQ(built.size(), 1u);
    const auto& w = tc.wire->bytes;
    const std::uint32_t code = std::uint32_t(w[0]) | w[1] << 8 | w[2] << 16 | std::uint32_t(w[3]) << 24;
    // The length covers the code and what follows it, which is the size of the wire bytes, and not
    // the record header in front.
    EXPECT_EQ(built[0], (RecordingController::Header{code, std::uint32_t(w.size()), tc.replyOffset, tc.replySize}));
    // Puts an empty reply back, so that a later case with the same code does not get this answer.
    // 'DgL' and 'Dgs' each appear with two different answers.
    if (!tc.answer.empty()) sim_.set_reply(received[0].letters(), {});
  }
}

// Each group sender sends its group's elements in order, all with the
// value; an unknown group sends nothing.
TEST_F(ControllerTest, GroupSendersSendTheirElementsInOrder) {
  connect();
  using Sender = void (Controller::*)(std::uint32_t, std::uint32_t);
  using Order = std::vector<std::uint32_t>;
  // Both ends are included: range(0, 10) gives eleven elements.
  auto range = [](std::uint32_t a, std::uint32_t b) {
    Order o;
    for (std::uint32_t i = a; i <= b; ++i) o.push_back(i);
    return o;
  };
  auto cat = [](Order a, const Order& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    Sender sender;
    // The position in the list is the group number, and an empty entry is a group that sends
    // nothing.
    std::vector<Order> groups;
  };
  // The order is part of what is checked. The third sender does not go upwards: its first group
  // runs from 39 down to 36, then from 23 down to 20.
  const Case cases[] = {
      {"first", &Controller::sendElementGroup1, {range(0, 10), {11, 12}, {13}, {}, {}}},
      {"second", &Controller::sendElementGroup2, {cat(range(0, 21), {25}), {22, 23}, {24}, {}, {}}},
      {"third",
       &Controller::sendElementGroup3,
       {{39, 38, 37, 36, 23, 22, 21, 20},
        {31, 27, 35, 19, 30, 26, 34, 18, 29, 25, 33, 17, 28, 24, 32, 16},
        {2, 1, 3, 0, 10, 9},
        {6},
        {}}},
      {"fourth", &Controller::sendElementGroup4, {range(29, 36), range(5, 28), {0, 1, 2, 3}, {4}, {}}},
      {"fifth", &Controller::sendElementGroup5, {range(13, 20), range(21, 45), range(0, 7), {8, 9, 10, 11}, {12}}},
  };
  for (const auto& tc : cases) {
    // Group 5 lies past the five listed groups, so it stands for an unknown one and must send
    // nothing.
    for (std::uint32_t group = 0; group <= 5; ++group) {
      SCOPED_TRACE(std::string(tc.name) + " group " + std::to_string(group));
      const std::size_t from = requestCount();
      (c_.*tc.sender)(group, 40 + group);
      std::vector<std::uint32_t> elements;
      for (const auto& r : requestsSince(from)) {
        EXPECT_EQ(r.wire.size(), 12u);
        EXPECT_EQ(r.letters(), sim_code("osO"));
        // The value differs from group to group, so a request left over from the previous group
        // would be noticed here.
        EXPECT_EQ(r.word(20), 40 + group);
        elements.push_back(r.word(16));
      }
      EXPECT_EQ(elements, group < tc.groups.size() ? tc.groups[group] : Order{});
    }
  }
}

// Uses no fixture, because no service may be running. The getters differ in what they do to the
// output on failure: some leave it alone, others write a fixed default, and callers may rely on
// either.
TEST(ControllerWithoutServiceTest, RequestsFailWhileNotConnected) {
  RecordingController c(ControllerUIConfig{12}, 0x1234);
  EXPECT_EQ(c.uiConfig().numLEDs, 12u);
  EXPECT_FALSE(c.isConnected());
  std::uint32_t out = 0x77;
  EXPECT_FALSE(c.getUnsignedValue(kValueKeys, out));
  EXPECT_EQ(out, 0x77u);
  float f = 1.5f;
  EXPECT_FALSE(c.getFloatValue(1, f));
  EXPECT_EQ(f, 1.5f);
  std::string text = "kept";
  EXPECT_FALSE(c.getSerialNumber(text));
  EXPECT_EQ(text, "kept");
  EXPECT_FALSE(c.getJgOWord(1, out));
  // Unlike the getters above, this one overwrites the output with 255 when it fails.
  EXPECT_EQ(out, 255u);
  EXPECT_EQ(c.getIgTByte(), 0);
  EXPECT_EQ(c.getIgIWord(), 0u);
  EXPECT_FALSE(c.isDeviceConnected());
  // -1 means that the state is not known, as opposed to 0 for a device reported as absent.
  EXPECT_EQ(c.deviceState(), -1);
  EXPECT_FALSE(c.setIstFlag(true));
  // The flag is stored after a successful send, so a failed one leaves it as it was.
  EXPECT_FALSE(c.istFlag());
  EXPECT_FALSE(c.releaseClaim());
  EXPECT_FALSE(c.sendMIDIEvent({0x90, 1, 2, 0}, 0, 0));
  EXPECT_EQ(c.connectionErrorText(), "");
  // Twenty bytes leave room for a one-word answer at offset 16.
  Message m(20);
  initRequest(m, MessageCode::DgC);
  expectWordReply(m, 16);
  std::size_t got = 5;
  EXPECT_FALSE(c.send(m, &got));
  // Starts at 5 to show that a failed send resets the reply size to 0.
  EXPECT_EQ(got, 0u);
  c.disconnect();  // nothing to disconnect
  EXPECT_FALSE(c.isConnected());
}

// An answer shorter than the value asked for fails the getter and leaves
// its output alone (the record holds no answer to read).
TEST_F(ControllerTest, ShortAnswersFail) {
  connect();
  // Two bytes are too few for the four-byte word that these getters read.
  const Bytes twoBytes{0x01, 0x02};
  for (const char* code : {"Vgu", "Vgf", "CgR", "CgF", "SgV", "jgO", "IgT", "IgI", "DgC", "Igt", "DgL", "Dgs", "DgD"})
    sim_.set_reply(sim_code(code), {SimReply::Kind::value, twoBytes, {}});
  std::uint32_t out = 0x77;
  EXPECT_FALSE(c_.getUnsignedValue(kValueKeys, out));
  EXPECT_FALSE(c_.getCgRWord(out));
  EXPECT_FALSE(c_.getFirmwareVersion(out));
  EXPECT_FALSE(c_.getServiceVersion(out));
  // Has to be checked before getJgOWord below, which replaces the value with its own default.
  EXPECT_EQ(out, 0x77u);
  float f = 2.5f;
  EXPECT_FALSE(c_.getFloatValue(1, f));
  EXPECT_EQ(f, 2.5f);
  EXPECT_FALSE(c_.getJgOWord(1, out));
  EXPECT_EQ(out, 255u);
  EXPECT_EQ(c_.getIgTByte(), 0);
  EXPECT_EQ(c_.getIgIWord(), 0u);
  EXPECT_FALSE(c_.isDeviceConnected());
  // A failed question must not be remembered as an absent device, so the state stays unknown.
  EXPECT_EQ(c_.deviceState(), -1);
  EXPECT_FALSE(c_.getIgtFlag());
  EXPECT_FALSE(Veltra::DuctorW6::modelRequests.getModelFlagL(c_));
  EXPECT_FALSE(Veltra::DuctorW6::modelRequests.getModelMidiMode(c_));
  std::string text = "kept";
  EXPECT_FALSE(c_.getDgDText(text));
  EXPECT_EQ(text, "kept");
  EXPECT_TRUE(c_.isConnected()) << "a short answer is no drop";
}

// 'SgV' answered with the version word alone: the version is the result.
TEST_F(ControllerTest, ServiceVersionFromFourBytes) {
  sim_.set_version(0x0412, 3);
  connect();
  // The getter asks for eight bytes but needs just the first word, so an answer of four is enough.
  sim_.set_version_only(true);
  std::uint32_t version = 0;
  EXPECT_TRUE(c_.getServiceVersion(version));
  EXPECT_EQ(version, 0x0412u);
}

TEST_F(ControllerTest, DeviceStateFromNotificationNeedsNoRequest) {
  connect();
  ASSERT_EQ(sim_.notify(1, Wire("DN").word(kTrue).bytes), platform::IpcResult::ok);
  // The notification arrives on another thread. Reading the state right after this wait relies on
  // the controller storing it before it calls the listener.
  ASSERT_TRUE(spy_.waitFor(1));
  EXPECT_EQ(c_.deviceState(), 1);
  const std::size_t from = requestCount();
  EXPECT_TRUE(c_.isDeviceConnected());
  EXPECT_TRUE(requestsSince(from).empty()) << "no 'DgC'";

  ASSERT_EQ(sim_.notify(1, Wire("DN").word(0).bytes), platform::IpcResult::ok);
  ASSERT_TRUE(spy_.waitFor(2));
  EXPECT_FALSE(c_.isDeviceConnected());
  EXPECT_EQ(spy_.calls(), (Calls{"device 1", "device 0"}));
}

// The first answer is kept and used again until a disconnect clears it, so the second call in each
// session sends nothing.
TEST_F(ControllerTest, IgIIsAskedOnceUntilADisconnect) {
  connect();
  sim_.set_reply(sim_code("IgI"), {SimReply::Kind::value, le(0x5150), {}});
  EXPECT_EQ(c_.getIgIWord(), 0x5150u);
  EXPECT_EQ(c_.getIgIWord(), 0x5150u);
  auto asked = [](const std::vector<SimRecord>& records) {
    return std::count_if(records.begin(), records.end(), [](auto& r) { return r.letters() == sim_code("IgI"); });
  };
  EXPECT_EQ(asked(requestsSince(0)), 1);

  c_.disconnect();
  // The disconnect reports the device as gone although no 'DN' ever announced it.
  EXPECT_EQ(spy_.calls(), (Calls{"device 0"}));
  ASSERT_TRUE(c_.connect("again", 0, 0, &spy_));
  // A different answer than before, so a value kept across the disconnect would show up in the
  // result.
  sim_.set_reply(sim_code("IgI"), {SimReply::Kind::value, le(0x6160), {}});
  EXPECT_EQ(c_.getIgIWord(), 0x6160u);
  EXPECT_EQ(c_.getIgIWord(), 0x6160u);
  EXPECT_EQ(asked(requestsSince(0, 2)), 1);
}

TEST_F(ControllerTest, MidiParameterAsksForTheMidiPort) {
  // Of these three values, kMidiPort alone moves MIDI messages to a port of their own. With the
  // others they share the request port.
  for (std::uint32_t second : {kMidiPort, 0u, kModeMIDI}) {
    SCOPED_TRACE(second);
    connect(second);
    // The service keeps counting sessions over the whole loop, so the total is also the number of
    // the newest one.
    const std::size_t session = sim_.sessions();
    const std::size_t from = requestCount(session);
    ASSERT_TRUE(c_.sendMIDIEvent({0x90, 1, 2, 0}, 0, 0));
    const std::string midiPort = requestPort(session) + "Midi";
    if (second == kMidiPort) {
      // The marker of requestsSince travels on the request port and says nothing about this one,
      // so the test waits for the record itself.
      ASSERT_TRUE(sim_.wait_until([&](const SimHardwareService& s) { return s.records_on(midiPort).size() == 1; }));
      EXPECT_EQ(sim_.records_on(midiPort)[0].letters(), sim_code("MS"));
    } else {
      auto received = requestsSince(from, session);
      ASSERT_EQ(received.size(), 1u);
      EXPECT_EQ(received[0].letters(), sim_code("MS"));
      EXPECT_TRUE(sim_.records_on(midiPort).empty());
    }
    const auto connects = sim_.records_on("YQHWMainHandler");
    ASSERT_FALSE(connects.empty());
    EXPECT_EQ(connects.back().letters(), sim_code("DI"));
    EXPECT_EQ(connects.back().word(16), 0x1234u) << "the product id";
    EXPECT_EQ(connects.back().word(20), 0x20u);
    EXPECT_EQ(connects.back().word(24), second);
    // Needed before the next round, because connecting a connected controller fails.
    c_.disconnect();
  }
}

TEST_F(ControllerTest, ConnectKeepsTheListenerAndTellsWhyItFailed) {
  sim_.set_connect_status(0x76657273);  // "vers"
  EXPECT_FALSE(c_.connect("App", 0, 0, &spy_));
  // The listener is set even though the connection failed.
  EXPECT_EQ(c_.listener(), &spy_);
  EXPECT_EQ(c_.connectionErrorText(), IPCConnection::serviceErrorText(0x76657273));
  EXPECT_NE(c_.connectionErrorText(), "");

  sim_.set_connect_status(kTrue);
  connect();
  // A successful connect clears the error text of the failed attempt.
  EXPECT_EQ(c_.connectionErrorText(), "");
  EXPECT_FALSE(c_.connect("App", 0, 0, &spy_)) << "already connected";
  EXPECT_TRUE(c_.isConnected());
}

// ---- Notifications

TEST_F(ControllerTest, ClaimFollowsTheService) {
  connect();
  ASSERT_EQ(sim_.notify(1, Wire("CN").word(kTrue).bytes), platform::IpcResult::ok);
  ASSERT_TRUE(spy_.waitFor(1));
  EXPECT_TRUE(c_.deviceAvailable());
  EXPECT_TRUE(c_.releaseClaim());
  // Releasing drops the claim at once, without waiting for the service, and the listener hears
  // nothing of it: the three calls below match the three notifications.
  EXPECT_FALSE(c_.deviceAvailable());
  ASSERT_EQ(sim_.notify(1, Wire("CN").word(kTrue).bytes), platform::IpcResult::ok);
  ASSERT_EQ(sim_.notify(1, Wire("CN").word(0x74727566).bytes), platform::IpcResult::ok);
  // The number counts listener calls since the start of the test, not since the last wait.
  ASSERT_TRUE(spy_.waitFor(3));
  EXPECT_FALSE(c_.deviceAvailable());
  EXPECT_EQ(spy_.calls(), (Calls{"claimed 1", "claimed 1", "claimed 0"}));
}

TEST_F(ControllerTest, DisconnectForgetsTheDevice) {
  connect();
  ASSERT_EQ(sim_.notify(1, Wire("DN").word(kTrue).bytes), platform::IpcResult::ok);
  ASSERT_EQ(sim_.notify(1, Wire("CN").word(kTrue).bytes), platform::IpcResult::ok);
  // Both notifications must be in before the disconnect, or the list of calls below would depend
  // on timing.
  ASSERT_TRUE(spy_.waitFor(2));
  ASSERT_TRUE(c_.setIstFlag(true));
  c_.disconnect();
  // The lost claim is not reported: there is a "device 0" but no "claimed 0", although
  // deviceAvailable() turns false.
  EXPECT_EQ(spy_.calls(), (Calls{"device 1", "claimed 1", "device 0"}));
  EXPECT_EQ(c_.deviceState(), -1);
  EXPECT_FALSE(c_.deviceAvailable());
  EXPECT_TRUE(c_.istFlag()) << "not reset by a disconnect";
  EXPECT_FALSE(c_.isConnected());
  ASSERT_TRUE(sim_.wait_until([&](const SimHardwareService& s) {
    auto r = s.records_on(requestPort());
    return !r.empty() && r.back().letters() == sim_code("D-");
  }));
  // The goodbye is the bare four-byte code.
  EXPECT_EQ(sim_.records_on(requestPort()).back().wire.size(), 4u);
}

TEST_F(ControllerTest, DropForgetsTheConnection) {
  connect();
  ASSERT_EQ(sim_.notify(1, Wire("DN").word(kTrue).bytes), platform::IpcResult::ok);
  ASSERT_EQ(sim_.notify(1, Wire("CN").word(kTrue).bytes), platform::IpcResult::ok);
  ASSERT_TRUE(spy_.waitFor(2));
  hardware_test::LogCapture log(2, {});
  sim_.close_session(1);
  std::uint32_t out = 0;
  // The drop shows up when a request fails, perhaps not at the first one. The limit of three keeps
  // the loop from running forever if the controller never notices.
  for (int i = 0; i < 3 && c_.isConnected(); ++i) EXPECT_FALSE(c_.getCgRWord(out));
  EXPECT_FALSE(c_.isConnected());
  EXPECT_EQ(c_.deviceState(), -1);
  EXPECT_FALSE(c_.deviceAvailable());
  EXPECT_NE(log.text().find("Controller: Connection dropped\n"), std::string::npos) << log.text();
  EXPECT_EQ(spy_.calls().size(), 2u) << "the listener is not told";
}

TEST_F(ControllerTest, PingIsAnsweredWithTheSameWords) {
  connect();
  ASSERT_EQ(sim_.notify(1, Wire("@@").words({1, 2}).bytes), platform::IpcResult::ok);
  ASSERT_TRUE(sim_.wait_until([&](const SimHardwareService& s) {
    auto r = s.records_on(requestPort());
    return !r.empty() && r.back().letters() == sim_code("@#");
  }));
  EXPECT_EQ(sim_.records_on(requestPort()).back().wire, Wire("@#").words({1, 2}).bytes);
  // The answer goes out through the virtual send and is therefore recorded. The service already
  // has it, so its header must be in the list. Its length 12 is the code and the two words.
  const auto headers = c_.headers();
  ASSERT_FALSE(headers.empty());
  EXPECT_EQ(headers.back(), (RecordingController::Header{0x03402300, 12, 16, 0}));
}

TEST_F(ControllerTest, ServiceReadsAndWritesTheTimingProperties) {
  connect();
  // Asks the controller as the service would. Gives nothing if no answer comes or if it is not
  // exactly one word.
  auto ask = [&](const char* code) -> std::optional<std::uint32_t> {
    auto answer = sim_.query(1, Wire(code).bytes, 8);
    if (!answer || answer->size() != 4) return std::nullopt;
    return std::uint32_t((*answer)[0]) | (*answer)[1] << 8 | (*answer)[2] << 16 | std::uint32_t((*answer)[3]) << 24;
  };
  EXPECT_EQ(ask("#g?"), 0u);
  EXPECT_EQ(ask("#gI"), 5u);
  // The setters carry a zero word first and the new value second.
  ASSERT_EQ(sim_.notify(1, Wire("#s?").words({0, kDebugSelectorIPC}).bytes), platform::IpcResult::ok);
  ASSERT_EQ(sim_.notify(1, Wire("#sI").words({0, 7}).bytes), platform::IpcResult::ok);
  EXPECT_EQ(ask("#g?"), kDebugSelectorIPC);
  EXPECT_EQ(ask("#gI"), 7u);
  EXPECT_EQ(c_.timingThreshold(), 7.0);
  EXPECT_EQ(c_.debugSelector(), kDebugSelectorIPC);
}

TEST_F(ControllerTest, NotificationsReachTheListener) {
  connect();
  const std::vector<Bytes> pushed = {
      Wire("VNf").words({0x1001, 5}).bytes,
      Wire("VNu").word(0x1002).real(1.5f).bytes,
      Wire("RN").words({0, 0, 0}).raw({0x2A}).bytes,
      Wire("sN").words({0, 0, 2, 1, 10, 2, 20}).bytes,
      Wire("MS").words({0, 0, 4, 0, 2, 0x643C90, 0x3C80}).bytes,
  };
  for (const auto& b : pushed) ASSERT_EQ(sim_.notify(1, b), platform::IpcResult::ok);
  // Five notifications make eight calls: 'sN' adds one for each of its two items, and 'MS' one for
  // its run of events.
  ASSERT_TRUE(spy_.waitFor(8));
  // In "RN 42 17" the 42 is the byte 0x2A, and 17 is the message length: the code, three words and
  // that byte.
  EXPECT_EQ(spy_.calls(), (Calls{"VNf 4097 5", "VNu 4098 1.5", "RN 42 17", "sN", "sN.item 1 10", "sN.item 2 20", "MS",
                                 "events 4 643c90 3c80"}));
}

TEST_F(ControllerTest, UnhandledMessages) {
  connect();
  // Calls the handler directly on the test's thread, so its return value can be checked and no
  // waiting is needed.
  auto handled = [](Controller& c, const Wire& w) {
    Message m = w.message();
    return c.onServiceMessage(0, m);
  };
  EXPECT_FALSE(handled(c_, Wire("xN").words({kTrue})));
  EXPECT_FALSE(handled(c_, Wire("#x?").words({0, 1})));
  Message tooShort = Wire("CN").message();
  // Three bytes do not even hold the four-byte code.
  tooShort.setLength(3);
  EXPECT_FALSE(c_.onServiceMessage(0, tooShort));
  // A setter without its value changes nothing.
  EXPECT_FALSE(handled(c_, Wire("#sI").word(0)));
  EXPECT_EQ(c_.timingThreshold(), 5.0);
  EXPECT_TRUE(spy_.calls().empty());

  Controller alone(0x1);
  EXPECT_FALSE(handled(alone, Wire("CN").word(kTrue))) << "no listener";
  // Without a listener the message is not just refused, the claim it carries is not stored either.
  EXPECT_FALSE(alone.deviceAvailable());
}

// The event-timing log of item notifications, on virtual time.
TEST_F(ControllerTest, EventTimingOfNotifications) {
  useVirtualTime();
  connect();
  hardware_test::LogCapture log(1, {"Debug"});
  // Stamped 10 ms in the past. As virtual time stands still, the log line shows exactly 10.00 ms
  // for the transfer and 0 ns for the processing.
  const auto sent = static_cast<std::uint64_t>(Timestamp::now().nanoseconds() - 10'000'000);
  const Bytes late = Wire("sN").words({std::uint32_t(sent >> 32), std::uint32_t(sent), 0}).bytes;
  // Sent behind the item notification. Once its listener call has been seen, the handling of the
  // earlier message is over and its log line can be read.
  const Bytes sync = Wire("CN").word(0).bytes;

  c_.setDebugSelector(kDebugSelectorIPC);
  ASSERT_EQ(sim_.notify(1, late), platform::IpcResult::ok);
  ASSERT_EQ(sim_.notify(1, sync), platform::IpcResult::ok);
  ASSERT_TRUE(spy_.waitFor(2));
  EXPECT_EQ(log.take(), "Debug: Event Trans.: 10.00 ms, Proc.: 0 ns, Total: 10.00 ms\n");

  // With the selector at 0 the same late message must leave no line.
  c_.setDebugSelector(0);
  ASSERT_EQ(sim_.notify(1, late), platform::IpcResult::ok);
  ASSERT_EQ(sim_.notify(1, sync), platform::IpcResult::ok);
  ASSERT_TRUE(spy_.waitFor(4));
  EXPECT_EQ(log.take(), "");
}

// A controller that goes away while its connection lives on elsewhere is
// no longer reached by that connection's notifications.
TEST_F(ControllerTest, AdoptedConnectionOutlivingItsController) {
  auto shared = std::make_shared<IPCConnection>();
  // Declared outside the block, so that the listener outlives the controller and would still
  // record a call that came too late.
  SpyListener first;
  {
    Controller c(0x42);
    ASSERT_TRUE(c.connect("App", 0, 0, &first, shared));
    ASSERT_EQ(sim_.notify(1, Wire("CN").word(kTrue).bytes), platform::IpcResult::ok);
    // Proves that notifications did arrive through the shared connection while the controller
    // existed, so the silence later means something.
    ASSERT_TRUE(first.waitFor(1));
  }
  ASSERT_TRUE(shared->isConnected());
  ASSERT_EQ(sim_.notify(1, Wire("DN").word(kTrue).bytes), platform::IpcResult::ok);
  // The service's query goes through the same receive thread after the
  // notification; nothing answers it (the service gives up after 2 s).
  EXPECT_FALSE(sim_.query(1, Wire("#g?").bytes, 8));
  EXPECT_EQ(first.calls(), (Calls{"claimed 1"}));
  // The fixture's own controller never used this connection, so TearDown would not close it before
  // the service stops.
  shared->disconnect();
}

}  // namespace
}  // namespace YQ::Ember2
