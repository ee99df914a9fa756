/*
 * Feeds little-endian 16-bit readings to the analog handlers and checks the stored state, the
 * events and the log text. Readings are capped at maxValue - 1 and divided by it to give 0.0 to
 * 1.0. The first reading after construction or reset only sets the state, so a test that wants an
 * event parses twice. Events carry firstNumber plus the index, while state() takes the bare index.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "support/handler_test_support.hpp"
#include "yq/ember2/ControlHandlers.hpp"

namespace YQ::Ember2 {
namespace {

using namespace handler_test;

DeviceEvent fader(int number, float v) { return DeviceEvent(DeviceEvent::Fader, number, v); }

TEST(AnalogControlHandler, FaderReadingsScaleAndCap) {
  Recorder rec;
  FaderHandler h(2, 4096, rec.listener(), 3);
  // Parsing starts at offset 1, so the 0xAA byte in front of the words must never show up in a
  // reading.
  runSteps(h, rec, 1,
           {
               {Bytes{0xAA} + le16({0, 100}),
                {},
                "Fader.Data: 03: initializing to 000\nFader.Data: 04: initializing to 100\n"},
               // 5000 is capped at 4095.
               {Bytes{0xAA} + le16({5000, 100}),
                {fader(3, 1.0f)},
                "Fader.Data: 03:      changed to 4095\nFader.Event: 03 changed to 1.000000\n"},
               {Bytes{0xAA} + le16({4095, 100}), {}, ""},
               {Bytes{0xAA} + le16({65535, 2047}),
                {fader(4, 2047.0f / 4095)},
                "Fader.Data: 04:      changed to 2047\nFader.Event: 04 changed to 0.499878\n"},
               // The second fader's word is cut short: it keeps its reading.
               {Bytes{0xAA, 0x00, 0x00, 0x00},
                {fader(3, 0.0f)},
                "Fader.Data: 03:      changed to 000\nFader.Event: 03 changed to 0.000000\n"},
           });
  // The fourth step's 65535 left fader 0 at 4095, where it already was, so only the last step
  // brought it to 0.
  EXPECT_EQ(h.state(0), 0u);
  EXPECT_EQ(h.state(1), 2047u);
}

// The cap starts at exactly maxValue: maxValue - 1 is the top reading as it
// stands, maxValue and above read as maxValue - 1 (1.0).
TEST(AnalogControlHandler, AReadingOfExactlyMaxValueIsCapped) {
  struct Case {
    unsigned reading;
    unsigned state;
  };
  for (const Case& c : {Case{4094, 4094}, Case{4095, 4095}, Case{4096, 4095}, Case{4097, 4095}}) {
    SCOPED_TRACE(c.reading);
    Recorder rec;
    FaderHandler h(1, 4096, rec.listener(), 0);
    // Primes the fader: without this silent first reading, the next one would be taken as the
    // initial value and send no event.
    h.parse(le16({0}), 0);
    h.parse(le16({static_cast<int>(c.reading)}), 0);
    EXPECT_EQ(h.state(0), c.state);
    // 4094 gives 4094 / 4095, just under 1.0; the other three readings all give exactly 1.0.
    EXPECT_EQ(rec.take(), (Events{fader(0, static_cast<float>(c.state) / 4095)}));
  }
}

TEST(AnalogControlHandler, KindsPickTheirChannels) {
  struct Case {
    std::uint32_t kind;
    std::string log;
  };
  const Case cases[] = {
      {DeviceEvent::Poti,
       "Poti.Data: 00: initializing to 001\nPoti.Data: 00:      changed to 002\n"
       "Poti.Event: 00 changed to 1.000000\n"},
      {DeviceEvent::Pedal,
       "Pedal.Data: 00: initializing to 001\nPedal.Data: 00:      changed to 002\n"
       "Pedal.Event: 00 changed to 1.000000\n"},
      // A kind of no channel logs nothing.
      {DeviceEvent::FloatValue, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    Recorder rec;
    // With maxValue 3 the top reading is 2, so the second parse gives 2 / (3 - 1) = 1.0.
    AnalogControlHandler h(1, 3, c.kind, rec.listener(), 0);
    LogCapture log;
    h.parse(le16({1}), 0);
    h.parse(le16({2}), 0);
    EXPECT_EQ(log.take(), c.log);
    // The event goes out for FloatValue as well: a kind without a channel loses its log lines, not
    // its events.
    EXPECT_EQ(rec.take(), (Events{DeviceEvent(c.kind, 0, 1.0f)}));
  }
  Recorder rec;
  EXPECT_EQ(PotiHandler(1, 2, rec.listener(), 0).eventKind(), DeviceEvent::Poti);
  EXPECT_EQ(PedalHandler(1, 2, rec.listener(), 0).eventKind(), DeviceEvent::Pedal);
}

TEST(AnalogControlHandler, RefusesFewerThanTwoSteps) {
  // The scale divides by maxValue - 1, which would be zero for 1 and would wrap around for an
  // unsigned 0.
  for (std::uint32_t maxValue : {0u, 1u}) {
    EXPECT_THROW(FaderHandler(1, maxValue, {}, 0), std::invalid_argument) << maxValue;
    EXPECT_THROW(AnalogControlHandler(1, maxValue, DeviceEvent::Poti, {}, 0), std::invalid_argument);
  }
  Recorder rec;
  PotiHandler two(1, 2, rec.listener(), 0);
  two.parse(le16({0}), 0);
  // The smallest allowed range has the readings 0 and 1: 7 is capped to 1, and 1 / 1 gives 1.0.
  two.parse(le16({7}), 0);
  EXPECT_EQ(rec.take(), (Events{DeviceEvent(DeviceEvent::Poti, 0, 1.0f)}));
}

// A test handler whose states can be set directly.
class TestFader : public FaderHandler {
 public:
  using FaderHandler::FaderHandler;
  // Writes the state without going through parse, so it sends no event and logs nothing.
  void setState(std::size_t i, unsigned int v) { states_[i] = v; }
};

TEST(AnalogControlHandler, EmitCurrentValuesSendsKnownValuesBetweenBrackets) {
  Recorder rec;
  TestFader h(3, 4096, rec.listener(), 10);
  h.setState(1, 2047);
  // Zero is a known value and must be sent. Fader 0 is left unset, so number 10 is missing from
  // the expected events.
  h.setState(2, 0);
  LogCapture log;
  h.emitCurrentValues();
  EXPECT_EQ(rec.take(),
            (Events{begins(DeviceEvent::Fader), fader(11, 2047.0f / 4095), fader(12, 0.0f), ends(DeviceEvent::Fader)}));
  EXPECT_EQ(log.take(), "");

  // After reset nothing is known, but the brackets still come.
  h.reset();
  h.emitCurrentValues();
  EXPECT_EQ(rec.take(), (Events{begins(DeviceEvent::Fader), ends(DeviceEvent::Fader)}));
}

TEST(AnalogControlHandler, FirstReportAfterResetIsSilent) {
  Recorder rec;
  FaderHandler h(1, 1024, rec.listener(), 0);
  h.parse(le16({10}), 0);
  h.parse(le16({20}), 0);
  EXPECT_EQ(rec.take().size(), 1u);
  h.reset();
  EXPECT_EQ(h.state(0), AnalogControlHandler::kNoValue);
  // 30 differs from the 20 held before the reset, yet it counts as a first reading.
  h.parse(le16({30}), 0);
  EXPECT_TRUE(rec.take().empty());
}

}  // namespace
}  // namespace YQ::Ember2
