// The direct models' own control handlers: status flags with their resets
// and the root-key rule, the crossfader switches, the mixers' 32-bit jog
// wheels, the ERP page, the drive-level mapping and the converter of the
// motor jog wheels' change messages; each with the log lines it writes.
// Then the models' replaceable callback, changed from inside nested calls
// and from a call that throws.
#include "yq/ember2/models/InputHandlers.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "yq/ember2/models/InputMaps.hpp"
#include "yq/ember2/testing/LogCapture.hpp"

namespace YQ::Ember2 {
// googletest looks this printer up through the namespace of the event, so it stands outside the
// anonymous namespace. Failed comparisons then show the fields instead of raw bytes. The source
// and flag are cast to int so that they print as numbers and not as characters.
inline void PrintTo(const DeviceEvent& e, std::ostream* os) {
  *os << "{kind " << e.kind << ", number " << e.number << ", int " << e.intValue() << ", word " << e.secondWord()
      << ", source " << int(e.source) << ", flag " << int(e.flag) << "}";
}
}  // namespace YQ::Ember2

namespace YQ::Ember2::Models {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Events = std::vector<DeviceEvent>;

// Collects what a handler sends. The listener holds a pointer to this object, so the recorder must
// outlive the handler and must not be moved once listener() has been called.
struct Recorder {
  Events events;
  DeviceEventListener listener() {
    return [this](const DeviceEvent& e) { events.push_back(e); };
  }
  // Empties the list as it hands it over, so each check sees just the events sent since the
  // previous take.
  Events take() { return std::exchange(events, {}); }
};

// The array type takes four characters and the terminator, so a literal of another length does not
// compile and a short code needs its trailing space. The code becomes the event's number:
// status("Pdl ", 1) has number 0x50646C20 and value 1.
DeviceEvent status(const char (&code)[5], std::int32_t value) {
  return DeviceEvent(DeviceEvent::IntValue, static_cast<std::int32_t>(fourCC(code)), value);
}

// The second word depends on the handler: for the mixer wheels it is the sample time, for the
// motor wheels the bit pattern of a float.
DeviceEvent jog(std::int32_t number, std::int32_t value, std::uint32_t word, std::uint8_t source, std::uint8_t flag) {
  DeviceEvent e(DeviceEvent::Jogwheel, number, value);
  e.setSecondWord(word);
  e.source = source;
  e.flag = flag;
  return e;
}

// A payload of `length` zero bytes with the given bytes set.
Bytes payload(std::size_t length, std::initializer_list<std::pair<std::size_t, std::uint8_t>> set = {}) {
  Bytes b(length, 0);
  // Positions are not checked against the length, so a caller must keep them below it. For
  // example, length 5 with {0, 2} and {4, 1} gives 02 00 00 00 01.
  for (auto [at, v] : set) b[at] = v;
  return b;
}

// One capture takes all four channels, so a test can compare lines of different channels in the
// order they were written. It must exist before the reports are parsed.
class LogChannels : public hardware_test::LogCapture {
 public:
  LogChannels() : hardware_test::LogCapture(1, {"Detect.Event", "Key.Event", "Switch.Event", "Jogwheel.Event"}) {}
};

TEST(InputHandlers, FourCharacterCodesPutTheFirstCharacterHighest) {
  EXPECT_EQ(fourCC("Keys"), 0x4B657973u);
  // The trailing space is part of the code and fills the lowest byte, 0x20.
  EXPECT_EQ(fourCC("Pdl "), 0x50646C20u);
}

// ---- Status flags

struct FlagCase {
  InputModel model;
  unsigned offset;  // the entry's offset
  std::size_t length;
  // Positions in the whole payload, whatever the offset is: the DuctorU rows set byte 4 while the
  // offset is 28.
  std::vector<std::pair<std::size_t, std::uint8_t>> bytes;
  // The events expected when the bits go from the baseline to set. The way back is derived from
  // the same list.
  Events events;
  std::string log;
};

TEST(InputHandlers, FlagHandlersReportTheirWatchedBitsInTableOrder) {
  // Rows such as 0xFB and 0xBF are the complements of the watched masks 0x04 and 0x40: every other
  // bit is set and nothing may be reported. The two Pulsa rows both set byte 7, but it gives an
  // event just for PulsaPlus.
  const std::vector<FlagCase> cases = {
      {InputModel::DuctorU, 28, 29, {{4, 0x04}}, {status("Pdl ", 1)}, "Detect.Event: Pedal detect changed to 1\n"},
      {InputModel::DuctorU, 28, 29, {{4, 0xFB}}, {}, ""},
      {InputModel::DuctorHV, 4, 37, {{4, 0x04}}, {status("Pdl ", 1)}, "Detect.Event: Pedal detect changed to 1\n"},
      {InputModel::DuctorTQ5,
       4,
       37,
       {{4, 0x18}},
       {status("FS01", 1), status("Pdl1", 1)},
       "Detect.Event: Footswitch detect changed to 1\nDetect.Event: Pedal detect changed to 1\n"},
      {InputModel::DuctorTQ6,
       30,
       31,
       {{8, 0xC9}},
       {status("PdlA", 1), status("PdlB", 1)},
       "Detect.Event: Expression pedal detect changed to 1\nDetect.Event: Sustain pedal detect changed to 1\n"},
      {InputModel::DuctorR19, 9, 21, {{9, 0x40}}, {status("MicD", 1)}, "Switch.Event: Mic/Line D changed to 1\n"},
      {InputModel::DuctorR19, 9, 21, {{9, 0xBF}}, {}, ""},
      {InputModel::DuctorR60MK3,
       16,
       22,
       {{16, 0x41}},
       {status("PhnA", 1), status("MicR", 1)},
       "Switch.Event: Phono/Line A changed to 1\nDetect.Event: Rear Mic detect changed to 1\n"},
      {InputModel::DuctorR60MK3,
       16,
       22,
       {{16, 0xFF}},
       {status("PhnA", 1), status("PhnB", 1), status("PhnC", 1), status("PhnD", 1), status("MicR", 1),
        status("MicF", 1)},
       "Switch.Event: Phono/Line A changed to 1\nSwitch.Event: Phono/Line B changed to 1\n"
       "Switch.Event: Phono/Line C changed to 1\nSwitch.Event: Phono/Line D changed to 1\n"
       "Detect.Event: Rear Mic detect changed to 1\nDetect.Event: Front Mic detect changed to 1\n"},
      {InputModel::PulsaMK3,
       0,
       41,
       {{0, 0x02}, {4, 0x01}, {7, 0x80}},
       {status("Pdl ", 1), status("Mic ", 1)},
       "Detect.Event: Pedal detect changed to 1\nDetect.Event: Mic detect changed to 1\n"},
      {InputModel::PulsaPlus, 0, 41, {{7, 0x80}}, {status("DCIn", 1)}, "Detect.Event: DC IN detect changed to 1\n"},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(inputModelName(c.model));
    InputFlags state;
    Recorder rec;
    // The handler works on the state through a pointer, so the state is declared first and
    // outlives it.
    StatusFlagHandler handler(*flagLayout(c.model), &state, rec.listener());
    LogChannels log;
    // The baseline: all zero, with the keyboards' root key where it starts.
    Bytes zero = payload(c.length);
    // Negative for a layout without a root key, hence the check before it is used as an index.
    const int rootKeyByte = flagLayout(c.model)->rootKeyByte;
    // Zero is itself an acceptable root key and differs from the starting 48, so an all-zero
    // baseline would send a root key event and spoil the check for silence.
    if (rootKeyByte >= 0) zero[static_cast<std::size_t>(rootKeyByte)] = 48;
    handler.parse(zero, c.offset);
    EXPECT_EQ(rec.take(), Events{});
    // Starts from the baseline, not from fresh zeros, so the root key stays at 48 and just the
    // listed bytes differ.
    Bytes p = zero;
    for (auto [at, v] : c.bytes) p[at] = v;
    handler.parse(p, c.offset);
    EXPECT_EQ(rec.take(), c.events);
    EXPECT_EQ(log.take(), c.log);
    // The same report again: nothing.
    handler.parse(p, c.offset);
    EXPECT_EQ(rec.take(), Events{});
    // Back to zero: the same bits report 0.
    handler.parse(zero, c.offset);
    Events back = c.events;
    // Only the value changes; number and order stay, because clearing bits walks the same table as
    // setting them. A row without events expects none on the way back either.
    for (DeviceEvent& e : back) e.setIntValue(0);
    EXPECT_EQ(rec.take(), back);
  }
}

TEST(InputHandlers, FlagStateIsKeptAsTheModelSays) {
  InputFlags r19;
  // The listener is empty: the state is kept up to date even when nobody receives the events.
  StatusFlagHandler r19Handler(*flagLayout(InputModel::DuctorR19), &r19, {});
  r19Handler.parse(payload(21, {{9, 0xFF}}), 9);
  EXPECT_EQ(r19.flags.load(), 0x40);  // masked to bit 6

  InputFlags r60;
  StatusFlagHandler r60Handler(*flagLayout(InputModel::DuctorR60MK3), &r60, {});
  r60Handler.parse(payload(22, {{16, 0x35}}), 16);
  EXPECT_EQ(r60.flags.load(), 0x35);  // whole byte

  InputFlags plus;
  StatusFlagHandler plusHandler(*flagLayout(InputModel::PulsaPlus), &plus, {});
  // Bytes count from the entry's offset.
  plusHandler.parse(payload(45, {{2 + 0, 0x02}, {2 + 4, 0x01}, {2 + 7, 0x80}}), 2);
  // The present entries hold 0 or 1, not the masked byte: 0x02, 0x01 and 0x80 each end up as 1.
  EXPECT_EQ(plus.present[0].load(), 1);
  EXPECT_EQ(plus.present[1].load(), 1);
  EXPECT_EQ(plus.present[2].load(), 1);
}

TEST(InputHandlers, AShortPayloadSkipsOnlyTheFieldsItDoesNotHold) {
  InputFlags state;
  Recorder rec;
  StatusFlagHandler handler(*flagLayout(InputModel::DuctorU), &state, rec.listener());
  // The pedal byte is there, the root key (byte 28) is not.
  handler.parse(payload(28, {{4, 0x04}}), 28);
  EXPECT_EQ(rec.take(), Events{status("Pdl ", 1)});
  // Bytes 0 to 27 are held, so the root key keeps its starting value while the pedal bit from the
  // same report is taken.
  EXPECT_EQ(state.rootKey.load(), 48);
  handler.parse(payload(4), 28);
  EXPECT_EQ(rec.take(), Events{});
  // Four bytes end before byte 4. A missing byte is not read as zero, so the pedal stays set and
  // no event with value 0 is sent.
  EXPECT_EQ(state.flags.load(), 0x04);

  InputFlags pulsa;
  StatusFlagHandler pulsaHandler(*flagLayout(InputModel::PulsaPlus), &pulsa, rec.listener());
  pulsaHandler.parse(payload(5, {{0, 0x02}, {4, 1}}), 0);  // byte 7 missing
  // The first two fields lie within the five bytes and are still reported; the third is passed
  // over.
  EXPECT_EQ(rec.take(), (Events{status("Pdl ", 1), status("Mic ", 1)}));
}

// Parses a report, resets, and parses the same report again. The second round must equal the
// first, which holds only if reset returns each reported field to its starting value.
TEST(InputHandlers, ResetClearsTheStatusSoTheNextReportReportsTheSetBits) {
  struct Case {
    InputModel model;
    unsigned offset;
    std::size_t length;
    std::vector<std::pair<std::size_t, std::uint8_t>> bytes;
  };
  for (const Case& c : std::vector<Case>{{InputModel::DuctorTQ5, 4, 37, {{4, 0x18}, {36, 24}}},
                                         {InputModel::DuctorR60MK3, 16, 22, {{16, 0xC0}}},
                                         {InputModel::PulsaPlus, 0, 41, {{7, 0x80}}}}) {
    SCOPED_TRACE(inputModelName(c.model));
    InputFlags state;
    Recorder rec;
    StatusFlagHandler handler(*flagLayout(c.model), &state, rec.listener());
    Bytes p = payload(c.length);
    for (auto [at, v] : c.bytes) p[at] = v;
    handler.parse(p, c.offset);
    const Events first = rec.take();
    // Without this, a row that reported nothing would pass the final comparison with two empty
    // lists.
    ASSERT_FALSE(first.empty());
    // Neither value is a starting value, so the checks after the reset can tell a cleared field
    // from one that was left alone.
    state.selector = 0x1234;
    state.hardwareRevision = 7;
    handler.reset();
    EXPECT_EQ(rec.take(), Events{});  // a reset sends nothing
    EXPECT_EQ(state.flags.load(), 0);
    EXPECT_EQ(state.rootKey.load(), 48);
    // Of the three models here, only DuctorR60MK3 clears the crossfader word in the flag handler's
    // reset.
    EXPECT_EQ(state.selector.load(), c.model == InputModel::DuctorR60MK3 ? 0 : 0x1234);
    // Likewise, only DuctorTQ5 clears the hardware revision here; the other two keep the 7.
    EXPECT_EQ(state.hardwareRevision.load(), c.model == InputModel::DuctorTQ5 ? 0 : 7);
    handler.parse(p, c.offset);
    EXPECT_EQ(rec.take(), first);
  }
}

// The key is a signed byte, so 0xFD is -3 and 0xFC is -4. In these rows DuctorTQ5 with 49 or 87
// keys takes multiples of 12 (0, 12, 120) and refuses 13. With 88 keys it takes 13 and -3 but not
// -4, as the other keyboards do whatever their key count.
TEST(InputHandlers, RootKeysFollowTheModelsRule) {
  struct Case {
    InputModel model;
    std::uint32_t keyCount;
    std::uint8_t byte;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {InputModel::DuctorTQ5, 49, 12, true},    {InputModel::DuctorTQ5, 49, 13, false},
      {InputModel::DuctorTQ5, 49, 0xFD, false}, {InputModel::DuctorTQ5, 49, 0xFC, false},
      {InputModel::DuctorTQ5, 49, 0, true},     {InputModel::DuctorTQ5, 49, 120, true},
      {InputModel::DuctorTQ5, 88, 0xFD, true},  {InputModel::DuctorTQ5, 88, 13, true},
      {InputModel::DuctorTQ5, 87, 13, false},   {InputModel::DuctorTQ5, 88, 0xFC, false},
      {InputModel::DuctorU, 49, 0xFD, true},    {InputModel::DuctorU, 49, 0xFC, false},
      {InputModel::DuctorHV, 32, 0xFD, true},   {InputModel::DuctorHV, 32, 0xFC, false},
      {InputModel::DuctorTQ6, 49, 0xFD, true},  {InputModel::DuctorTQ6, 49, 0xFC, false},
      {InputModel::DuctorTQ6, 49, 13, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << inputModelName(c.model) << " keys " << c.keyCount << " byte " << int(c.byte));
    const FlagLayout& layout = *flagLayout(c.model);
    InputFlags state;
    // Must be set before parsing, since the rule for DuctorTQ5 depends on it.
    state.keyCount = c.keyCount;
    Recorder rec;
    StatusFlagHandler handler(layout, &state, rec.listener());
    LogChannels log;
    const auto at = static_cast<std::size_t>(layout.rootKeyByte);
    // The shortest payload that holds the key. It is found with offset 0 as well, so its position
    // counts from the payload's start. The other bytes are zero and leave the flags unchanged, so
    // the key is the sole source of events.
    handler.parse(payload(at + 1, {{at, c.byte}}), 0);
    // The same sign conversion as in the expected event: byte 0xFD must come out as -3, not 253.
    const int key = static_cast<std::int8_t>(c.byte);
    if (c.accepted) {
      EXPECT_EQ(rec.take(), Events{status("RKey", key)});
      EXPECT_EQ(state.rootKey.load(), key);
      EXPECT_EQ(log.take(), "Key.Event: Root key changed to " + std::to_string(key) + "\n");
    } else {
      EXPECT_EQ(rec.take(), Events{});
      // A refused key is logged but not stored, so the earlier key stays in force.
      EXPECT_EQ(state.rootKey.load(), 48);
      EXPECT_EQ(log.take(), "Key.Event: Invalid root key " + std::to_string(key) + "\n");
    }
  }
}

// A root key is reported on change, and 48 equals the value the state begins with, so the first
// report is silent.
TEST(InputHandlers, TheStartingRootKeyGivesNothing) {
  InputFlags state;
  Recorder rec;
  StatusFlagHandler handler(*flagLayout(InputModel::DuctorU), &state, rec.listener());
  handler.parse(payload(29, {{28, 48}}), 28);
  EXPECT_EQ(rec.take(), Events{});
}

// ---- Crossfader switches

TEST(InputHandlers, SelectorFieldsComeInTheirOrderWithTheirValues) {
  InputFlags state;
  Recorder rec;
  CrossfaderSelectorHandler handler(&state, rec.listener());
  LogChannels log;
  handler.parse(payload(22, {{17, 0x31}, {18, 0x02}}), 17);
  // The two bytes form 0x0231, low byte first. In pairs of bits from the top of the ten watched
  // ones that is 10 00 11 00 01: curve 2, A 3 and D 1. The two zero pairs equal the starting state
  // and send nothing.
  EXPECT_EQ(rec.take(), (Events{status("XFCV", 2), status("XFAA", 3), status("XFAD", 1)}));
  EXPECT_EQ(log.take(),
            "Switch.Event: XFader Curve changed to 2\nSwitch.Event: XFader A assigment changed to 3\n"
            "Switch.Event: XFader D assigment changed to 1\n");
  EXPECT_EQ(state.selector.load(), 0x0231);
  // Every field, then bits 10-15 alone: stored, watched by nothing.
  handler.parse(payload(22, {{17, 0xFF}, {18, 0x03}}), 17);
  // The word goes from 0x0231 to 0x03FF. A was already 3, so it is absent from the list while the
  // other four fields report 3.
  EXPECT_EQ(rec.take(), (Events{status("XFCV", 3), status("XFAB", 3), status("XFAC", 3), status("XFAD", 3)}));
  handler.parse(payload(22, {{17, 0xFF}, {18, 0xFF}}), 17);
  EXPECT_EQ(rec.take(), Events{});
  EXPECT_EQ(state.selector.load(), 0xFFFF);
  // The handler's reset leaves the word (the flag handler clears it).
  handler.reset();
  EXPECT_EQ(state.selector.load(), 0xFFFF);
  // A payload without both bytes changes nothing.
  handler.parse(payload(18), 17);
  // Eighteen bytes hold byte 17 but not byte 18; half a word is not used, so the stored one stays
  // whole.
  EXPECT_EQ(rec.take(), Events{});
  EXPECT_EQ(state.selector.load(), 0xFFFF);
}

// ---- Mixer jog wheels

Bytes wheels(std::uint32_t t0, std::int32_t p0, std::uint32_t t1, std::int32_t p1) {
  // The report holds a time and a position for each wheel, four bytes each: wheel 0 at 3 and 7,
  // wheel 1 at 11 and 15. The last byte is 18, hence 19 bytes.
  Bytes b(19, 0);
  auto put = [&b](std::size_t at, std::uint32_t v) {
    // Lowest byte first: 950, or 0x3B6, is stored as B6 03 00 00.
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  put(3, t0);
  // The conversion to unsigned keeps the bit pattern of a negative position.
  put(7, static_cast<std::uint32_t>(p0));
  put(11, t1);
  put(15, static_cast<std::uint32_t>(p1));
  return b;
}

// A turn is 960 steps and the shorter way round is taken. From 100 to 950 is +850, which is more
// than half a turn, so 850 - 960 = -110. From 900 to 20 is -880, so -880 + 960 = 80. Exactly half
// a turn keeps its sign: 480 and -480 both stand.
TEST(InputHandlers, MixerWheelsMoveWithinHalfATurn) {
  struct Case {
    // Held in 64 bits because the distance between the 32-bit extremes, 4294967295, does not fit
    // in 32.
    std::int64_t from, to;
    std::int32_t moved;
  };
  const std::vector<Case> cases = {
      {100, 950, -110},
      {900, 20, 80},
      {0, 480, 480},
      {480, 0, -480},
      {0, 481, -479},
      {481, 0, 479},
      {0, 960, 0},
      {0, 1441, 481 - 960},
      {0, -1441, 479},
      // 2^32 - 1 steps: 255 beyond whole turns.
      {INT32_MIN, INT32_MAX, 255},
      {INT32_MAX, INT32_MIN, -255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    EXPECT_EQ(MixerJogwheelHandler::movement(c.from, c.to), c.moved);
  }
  // Every result lies within -480..480 (a property over a sweep).
  for (std::int64_t d = -5000; d <= 5000; d += 7) {
    const std::int32_t m = MixerJogwheelHandler::movement(0, d);
    EXPECT_LE(m, 480);
    EXPECT_GE(m, -480);
    // What was taken off must be whole turns. For d = 481 the result is -479 and the difference is
    // 960.
    EXPECT_EQ(((d - m) % 960 + 960) % 960, 0) << d;
  }
}

TEST(InputHandlers, MixerWheelsSendTheMovementWithTheSampleTime) {
  Recorder rec;
  MixerJogwheelHandler handler(2, rec.listener(), 0);
  LogChannels log;
  // The first report sets the positions silently.
  handler.parse(wheels(1, 100, 2, 900), 3);
  // There is no earlier position to measure from, so reporting here would send a movement that
  // never took place.
  EXPECT_EQ(rec.take(), Events{});
  handler.parse(wheels(7, 950, 8, 20), 3);
  // Each event carries its own wheel's sample time, 7 and 8, in the second word.
  EXPECT_EQ(rec.take(), (Events{jog(0, -110, 7, 0, 0), jog(1, 80, 8, 0, 0)}));
  // The log shows the new position as three hexadecimal digits: 950 is 3B6 and 20 is 014.
  EXPECT_EQ(log.take(), "Jogwheel.Event: 0 (3B6) changed by -110 @7\nJogwheel.Event: 1 (014) changed by 80 @8\n");
  // A whole turn moves nothing, and the position is kept.
  handler.parse(wheels(9, 950 + 960, 9, 20), 3);
  EXPECT_EQ(rec.take(), Events{});
  // The position is stored as it arrived, not reduced to one turn, and is updated even though no
  // event was sent.
  EXPECT_EQ(handler.state(0), 950 + 960);
  // The extremes stay defined.
  handler.parse(wheels(10, INT32_MIN, 10, INT32_MAX), 3);
  handler.parse(wheels(11, INT32_MAX, 11, INT32_MIN), 3);
  // Two reports with two wheels each, and no distance is a whole number of turns, so all four
  // movements are sent. The second report gives the 255 and -255 of the table above.
  EXPECT_EQ(rec.take().size(), 4u);
  // After reset the next report is silent again.
  handler.reset();
  handler.parse(wheels(12, 5, 12, 6), 3);
  EXPECT_EQ(rec.take(), Events{});
  // Brackets of kind Jogwheel.
  handler.reportBegins();
  handler.reportEnds();
  EXPECT_EQ(rec.take(), (Events{DeviceEvent(DeviceEvent::ReportBegin, std::uint32_t{14}, std::uint8_t{0}),
                                DeviceEvent(DeviceEvent::ReportEnd, std::uint32_t{14}, std::uint8_t{0})}));
}

TEST(InputHandlers, MixerWheelsBeyondThePayloadAreSkipped) {
  Recorder rec;
  MixerJogwheelHandler handler(2, rec.listener(), 0);
  handler.parse(wheels(1, 100, 2, 200), 3);
  Bytes shortReport = wheels(3, 110, 4, 210);
  // Wheel 1's position takes bytes 15 to 18, so 18 bytes cut it short although its time is
  // complete.
  shortReport.resize(18);  // wheel 1 lacks its last byte
  handler.parse(shortReport, 3);
  EXPECT_EQ(rec.take(), Events{jog(0, 10, 3, 0, 0)});
  // The skipped wheel keeps its last full position, the base for its next movement.
  EXPECT_EQ(handler.state(1), 200);
}

// ---- Pads, ERP page, drive level

TEST(InputHandlers, PadHandlersTakeTwentyOneEntries) { EXPECT_EQ(makePadHandler({})->maxRecords(), 21u); }

// The first byte is the page. It is compared with the page in the state, which begins at 0, so a
// report of page 0 gives nothing at first.
TEST(InputHandlers, TheErpPageReportsEachNewPageOnce) {
  InputFlags state;
  // The line is written under the tag passed to the call and not under one of the event channels,
  // so it needs its own capture.
  hardware_test::LogCapture ownTag(1, {"OstraDuctorTQ5"});
  EXPECT_EQ(erpPageChange(Bytes{0, 0, 0}, state, "OstraDuctorTQ5"), std::nullopt);
  const auto change = erpPageChange(Bytes{2, 0, 0}, state, "OstraDuctorTQ5");
  // Stops the test here if there is no value, because the next line dereferences it.
  ASSERT_TRUE(change);
  EXPECT_EQ(*change, status("CPag", 2));
  EXPECT_EQ(ownTag.take(), "OstraDuctorTQ5: ERP page changed to 2\n");
  // One byte is enough to hold the page; this one is silent because page 2 is already stored.
  EXPECT_EQ(erpPageChange(Bytes{2}, state, "OstraDuctorTQ5"), std::nullopt);
  EXPECT_EQ(erpPageChange(Bytes{}, state, "OstraDuctorTQ5"), std::nullopt);
  // The empty payload did not set the page back to 0.
  EXPECT_EQ(state.erpPage.load(), 2);
}

TEST(InputHandlers, MapRangeIsLinearWithoutClamping) {
  // 100 + (5 - 0) * (200 - 100) / (10 - 0) = 150. With 20, outside the input range, the same line
  // runs on to 300.
  EXPECT_FLOAT_EQ(mapRange(5, 0, 10, 100, 200), 150);
  EXPECT_FLOAT_EQ(mapRange(20, 0, 10, 100, 200), 300);
  EXPECT_FLOAT_EQ(mapRange(255, 0, 255, -0.09f, 1.1f), 1.1f);
  EXPECT_FLOAT_EQ(mapRange(0, 0, 255, -0.09f, 1.1f), -0.09f);
}

// The level maps the decks' range from -0.09 to 1.1 back onto 0 to 255, the reverse of the
// mapRange call used below.
TEST(InputHandlers, TheDriveLevelFollowsTheDecks) {
  MotorJogwheelControl motor(500.0f);
  motor.setBothDecks(1.1f);
  EXPECT_EQ(jogDriveLevel(motor), 255);
  motor.setBothDecks(-0.09f);
  EXPECT_EQ(jogDriveLevel(motor), 0);
  motor.setBothDecks(5.0f);  // the decks clamp
  EXPECT_EQ(jogDriveLevel(motor), 255);
  // 100 becomes 100 * 1.19 / 255 - 0.09, about 0.3767. Going there and back in floating point can
  // land just below 100, and truncation then gives 99, so both results are accepted.
  motor.setBothDecks(mapRange(100, 0, 255, -0.09f, 1.1f));
  const std::int32_t level = jogDriveLevel(motor);
  EXPECT_TRUE(level == 99 || level == 100) << level;  // truncated, never rounded up past 100
}

// ---- Motor jog-wheel messages

TEST(InputHandlers, TheConverterBracketsMotorRecordsAndSkipsOthers) {
  Recorder rec;
  auto converter = makeJogwheelConverter(rec.listener());
  ASSERT_TRUE(converter);
  MsgJogwheelsChanged message{Timestamp(5)};
  message.append({0, 0.5f, 12, 'M', 1});
  // Its source is not 'M', so the converter drops this record while keeping the ones before and
  // after it in order.
  message.append({1, 0.25f, -3, 'X', 0});
  message.append({1, -0.09f, -700, 'M', 0});
  converter(message);
  const DeviceEvent begins(DeviceEvent::ReportBegin, std::uint32_t{14}, std::uint8_t{0});
  const DeviceEvent ends(DeviceEvent::ReportEnd, std::uint32_t{14}, std::uint8_t{0});
  // The record's float travels as its bit pattern in the second word, so the comparison is exact;
  // converting it to an integer would turn 0.5 into 0.
  EXPECT_EQ(rec.take(), (Events{begins, jog(0, 12, std::bit_cast<std::uint32_t>(0.5f), 'M', 1),
                                jog(1, -700, std::bit_cast<std::uint32_t>(-0.09f), 'M', 0), ends}));
  // In a bracket the 14 is the integer value and the number stays 0, unlike the status events,
  // where the argument after the kind is the number.
  EXPECT_EQ(begins.number, 0);
  EXPECT_EQ(begins.intValue(), 14);
  // Only other sources, or no record: the brackets alone.
  MsgJogwheelsChanged other{Timestamp(6)};
  other.append({0, 0.5f, 1, 'X', 1});
  converter(other);
  EXPECT_EQ(rec.take(), (Events{begins, ends}));
  MsgJogwheelsChanged none{Timestamp(7)};
  converter(none);
  EXPECT_EQ(rec.take(), (Events{begins, ends}));
}

TEST(InputHandlers, AnEmptyListenerGivesNoConverter) { EXPECT_FALSE(makeJogwheelConverter({})); }

// ---- The replaceable callback

// The callback calls itself (a filter that feeds a report in again) and
// replaces itself in the nested call: the outermost call still runs the
// first, and so does a nested call after the one that made the change; the
// next outermost call runs the second.
TEST(InputHandlers, AReplaceableCallbackChangedInANestedCallTakesOverAfterTheOutermost) {
  ReplaceableCallback<int(int)> callback;
  std::vector<std::string> calls;
  callback.set([&callback, &calls](int depth) {
    // Copied to the stack: a closure destroyed while it runs is not read.
    auto* const self = &callback;
    auto* const log = &calls;
    log->push_back("first " + std::to_string(depth));
    if (depth == 1) {
      // The new closure takes the log pointer by value, so it does not depend on the closure it
      // replaces, which may be gone when it runs.
      self->set([log](int d) {
        log->push_back("second " + std::to_string(d));
        return -d;
      });
    } else if (depth == 0) {
      (*self)(1);
      (*self)(2);
    }
    return depth;
  });
  // The second callable would also give 0 for 0, so the list of calls below is what shows which
  // one ran.
  EXPECT_EQ(callback(0), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"first 0", "first 1", "first 2"}));
  // The outermost call has returned, so the replacement is now in force and answers with the
  // negated argument.
  EXPECT_EQ(callback(3), -3);
  EXPECT_EQ(calls.back(), "second 3");
}

// A callable that replaces itself and throws: the change is applied as the
// call unwinds, and the next call runs the new one.
TEST(InputHandlers, AReplaceableCallbackThatThrowsAfterReplacingItselfHandsOver) {
  ReplaceableCallback<int(int)> callback;
  // The return type is spelled out because the body only throws; it would otherwise be deduced as
  // void, which does not fit int(int).
  callback.set([&callback](int) -> int {
    callback.set([](int v) { return v + 1; });
    throw std::runtime_error("the filter failed");
  });
  EXPECT_THROW(callback(0), std::runtime_error);
  // 41 + 1 shows that the replacement made before the throw survived the unwinding.
  EXPECT_EQ(callback(41), 42);
  // Nothing is kept running: a change now applies at once.
  callback.set({});
  EXPECT_FALSE(callback);
}

}  // namespace
}  // namespace YQ::Ember2::Models
