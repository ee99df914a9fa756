/*
 * Pins down which bytes DeviceEvent stores for each pairing of kind and constructor argument, and
 * when two events are equal. The constructor tests pass tables of rows to one checker, which
 * compares all eight value bytes with an expected image made through the setters, and also wants
 * source and flag to be 0. The equality test has its own table and compares each pair in both
 * directions. Where a table gives the kind as a bare number, it also fixes the enumerator's
 * numeric value, such as 4 for Encoder.
 */
#include "yq/ember2/DeviceEvent.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "yq/ember2/HIDReport.hpp"

namespace YQ::Ember2 {
namespace {

using E = DeviceEvent;

// The value's bytes as stored, for exact comparison.
std::vector<unsigned char> bytes(const DeviceEvent& e) { return {e.value, e.value + 8}; }

// Starts from a None event and uses the setters, so the value constructors under test play no part
// in making the expected bytes.
std::vector<unsigned char> intBytes(std::int32_t v, std::uint32_t second = 0) {
  DeviceEvent e(E::None);
  e.setIntValue(v);
  e.setSecondWord(second);
  return bytes(e);
}

std::vector<unsigned char> floatBytes(float v) {
  DeviceEvent e(E::None);
  e.setFloatValue(v);
  return bytes(e);
}

// Also the expected value wherever a kind ignores the argument it is given.
const std::vector<unsigned char> kCleared(8, 0);
// A pressed button is stored as a single 1, whatever was passed in: -3, 0x100 and 2.0f all end up
// as these bytes.
const std::vector<unsigned char> kTrue = {1, 0, 0, 0, 0, 0, 0, 0};

// The event is built in the table by the constructor under test; the other members say what it
// must hold.
struct Row {
  const char* what;
  DeviceEvent event;
  std::uint32_t kind;
  std::int32_t number;
  std::vector<unsigned char> value;
};

void check(const std::vector<Row>& rows) {
  for (const auto& r : rows) {
    // All rows fail on the same source lines, so the trace is what tells which row it was. The
    // checks are EXPECTs, so one bad row does not hide the others.
    SCOPED_TRACE(r.what);
    EXPECT_EQ(r.event.kind, r.kind);
    EXPECT_EQ(r.event.number, r.number);
    EXPECT_EQ(bytes(r.event), r.value);
    EXPECT_EQ(r.event.source, 0);
    EXPECT_EQ(r.event.flag, 0);
  }
}

// A number given without a value goes into number alone: PadHitOff with 42 leaves all eight value
// bytes zero.
TEST(DeviceEvent, KindAndNumberConstructors) {
  check({
      {"default", E(), E::None, 0, kCleared},
      {"kind", E(E::Fader), E::Fader, 0, kCleared},
      {"kind and number", E(E::PadHitOff, 42), E::PadHitOff, 42, kCleared},
      {"raw report", E(E::RawReport, 7), E::RawReport, 7, kCleared},
  });
}

// In this overload the value comes second and the number last, as one byte. Encoder with 0
// therefore stores 4 in the value and 0 in number. The byte widens without a sign: 0x81 becomes
// 129, not a negative number. The exact argument types matter, as they select this overload.
TEST(DeviceEvent, ReportBracketConstructor) {
  check({
      {"handler's begin", E(E::ReportBegin, std::uint32_t{E::Encoder}, std::uint8_t{0}), 1, 0, intBytes(4)},
      {"handler's end", E(E::ReportEnd, std::uint32_t{E::PadPressure}, std::uint8_t{0}), 2, 0, intBytes(13)},
      {"device's begin", E(E::ReportBegin, 0u, std::uint8_t{0x81}), 1, 0x81, kCleared},
      {"device's end", E(E::ReportEnd, 0u, std::uint8_t{255}), 2, 255, kCleared},
      {"other kind keeps the cleared value", E(E::Encoder, 9u, std::uint8_t{3}), 4, 3, kCleared},
  });
}

// The kind decides what becomes of the integer: a button reduces it to 0 or 1, FloatValue converts
// -2 to -2.0f, and Touchstrip keeps the low half, so 0x12345678 leaves 0x5678. Kinds that take no
// integer still get their kind and number, with the value cleared.
TEST(DeviceEvent, SignedValueConstructor) {
  check({
      {"button", E(E::Button, 1, std::int32_t{-3}), 3, 1, kTrue},
      {"button 0", E(E::Button, 1, std::int32_t{0}), 3, 1, kCleared},
      {"encoder", E(E::Encoder, 2, std::int32_t{-7}), 4, 2, intBytes(-7)},
      {"jogwheel", E(E::Jogwheel, 3, std::int32_t{512}), 14, 3, intBytes(512)},
      {"int value", E(E::IntValue, 0x50646C20, std::int32_t{-1}), 16, 0x50646C20, intBytes(-1)},
      {"touch strip: low 16 bits", E(E::Touchstrip, 4, std::int32_t{0x12345678}), 15, 4, intBytes(0x5678)},
      {"float value", E(E::FloatValue, 5, std::int32_t{-2}), 17, 5, floatBytes(-2.0f)},
      {"fader takes no integer", E(E::Fader, 6, std::int32_t{9}), 7, 6, kCleared},
      {"bracket takes no integer here", E(E::ReportBegin, 6, std::int32_t{9}), 1, 6, kCleared},
  });
}

// The first row tells the two integer overloads apart: converted as signed, the same bits would
// give -1.0f instead of about 4.29e9. The button row uses 0x100 because its low byte is zero, so
// cutting the value to a byte before the test would lose the press.
TEST(DeviceEvent, UnsignedValueConstructor) {
  check({
      {"float value converts as unsigned", E(E::FloatValue, 0, 4'294'967'295u), 17, 0, floatBytes(4294967295.0f)},
      {"float value", E(E::FloatValue, 0, 3u), 17, 0, floatBytes(3.0f)},
      {"encoder", E(E::Encoder, 0, 8u), 4, 0, intBytes(8)},
      {"int value keeps the bits", E(E::IntValue, 0, 0xFFFFFFFEu), 16, 0, intBytes(-2)},
      {"button", E(E::Button, 0, 0x100u), 3, 0, kTrue},
  });
}

// NaN must count as released, which a plain "not equal to zero" test would get wrong, since NaN
// differs from everything. For -0.0f the whole value must be zero, so its sign bit must not be
// stored.
TEST(DeviceEvent, FloatValueConstructor) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  check({
      {"button 2.0", E(E::Button, 5, 2.0f), 3, 5, kTrue},
      {"button -0.0", E(E::Button, 5, -0.0f), 3, 5, kCleared},
      {"button NaN", E(E::Button, 5, nan), 3, 5, kCleared},
      {"erp", E(E::ERP, 1, -0.499f), 5, 1, floatBytes(-0.499f)},
      {"poti", E(E::Poti, 1, 0.5f), 6, 1, floatBytes(0.5f)},
      {"pad hit on", E(E::PadHitOn, 1, 1.0f), 10, 1, floatBytes(1.0f)},
      {"pad pressure", E(E::PadPressure, 1, 0.25f), 13, 1, floatBytes(0.25f)},
      {"float value", E(E::FloatValue, 1, 7.5f), 17, 1, floatBytes(7.5f)},
      {"pad switch off takes no value", E(E::PadSwitchOff, 1, 0.75f), 11, 1, kCleared},
      {"encoder takes no float", E(E::Encoder, 1, 3.0f), 4, 1, kCleared},
      {"int value takes no float", E(E::IntValue, 1, 3.0f), 16, 1, kCleared},
  });
}

TEST(DeviceEvent, BoolAndReportConstructors) {
  HIDReport report(4, 0x10);
  DeviceEvent raw(E::RawReport, &report);
  // Checked outside the table, because the stored value is an address and has no fixed bytes to
  // compare with. The event hands back the very pointer it was given, so the report has to outlive
  // it.
  EXPECT_EQ(raw.report(), &report);
  EXPECT_EQ(raw.number, 0);
  // The last row guards against a pointer quietly converting to bool: a button built that way
  // would hold kTrue instead of staying cleared.
  check({
      {"button true", E(E::Button, 8, true), 3, 8, kTrue},
      {"button false", E(E::Button, 8, false), 3, 8, kCleared},
      {"int value from bool", E(E::IntValue, 8, true), 16, 8, intBytes(1)},
      {"pedal takes no bool", E(E::Pedal, 8, true), 8, 8, kCleared},
      {"report pointer on another kind", E(E::Button, &report), 3, 0, kCleared},
  });
}

TEST(DeviceEvent, Equality) {
  HIDReport r1, r2;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Sets every field that jogwheel equality looks at, so that each unequal row below can change
  // just one of them.
  auto jog = [](std::int32_t d, std::uint32_t t, std::uint8_t source, std::uint8_t flag) {
    DeviceEvent e(E::Jogwheel, 0, d);
    e.setSecondWord(t);
    e.source = source;
    e.flag = flag;
    return e;
  };
  auto touch = [](std::uint16_t a, std::uint16_t b, std::uint32_t w) {
    DeviceEvent e(E::Touchstrip, 0);
    e.setReadings(a, b);
    e.setSecondWord(w);
    return e;
  };
  // Takes the event by value and returns the changed copy, which lets a table row alter an event
  // in place.
  auto withSecondWord = [](DeviceEvent e, std::uint32_t w) {
    e.setSecondWord(w);
    return e;
  };
  struct Case {
    const char* what;
    DeviceEvent a, b;
    bool equal;
  };
  // Floats compare with a tolerance: 0.5 and 0.500001 differ by about 1e-6 and are equal, while
  // 0.50002 is about 2e-5 away and is not. The two pad-off kinds ignore their value altogether.
  // Equality is not reflexive everywhere: a NaN value, or a kind above 18, is unequal even to an
  // identical event, so a search by == cannot find one.
  const Case cases[] = {
      {"kinds differ", E(E::Poti, 0, 0.5f), E(E::Fader, 0, 0.5f), false},
      {"numbers differ", E(E::Poti, 0, 0.5f), E(E::Poti, 1, 0.5f), false},
      {"same report", E(E::RawReport, &r1), E(E::RawReport, &r1), true},
      {"other report", E(E::RawReport, &r1), E(E::RawReport, &r2), false},
      {"brackets", E(E::ReportBegin, 4u, std::uint8_t{0}), E(E::ReportBegin, 4u, std::uint8_t{0}), true},
      {"brackets of other kinds", E(E::ReportEnd, 4u, std::uint8_t{0}), E(E::ReportEnd, 5u, std::uint8_t{0}), false},
      {"button 2.0 and true", E(E::Button, 5, 2.0f), E(E::Button, 5, true), true},
      {"button pressed and released", E(E::Button, 5, true), E(E::Button, 5, false), false},
      {"encoder", E(E::Encoder, 0, std::int32_t{3}), E(E::Encoder, 0, std::int32_t{-3}), false},
      {"float within 1e-5", E(E::Poti, 0, 0.5f), E(E::Poti, 0, 0.500001f), true},
      {"float beyond 1e-5", E(E::Fader, 0, 0.5f), E(E::Fader, 0, 0.50002f), false},
      {"NaN is never equal", E(E::FloatValue, 0, nan), E(E::FloatValue, 0, nan), false},
      {"pad switch off always equal", withSecondWord(E(E::PadSwitchOff, 3), 9), E(E::PadSwitchOff, 3), true},
      {"pad hit off always equal", E(E::PadHitOff, 3, std::int32_t{1}), E(E::PadHitOff, 3), true},
      {"pad switch on", E(E::PadSwitchOn, 3, 0.1f), E(E::PadSwitchOn, 3, 0.2f), false},
      {"jogwheel equal", jog(2, 100, 1, 0), jog(2, 100, 1, 0), true},
      {"jogwheel word", jog(2, 100, 1, 0), jog(2, 101, 1, 0), false},
      {"jogwheel source", jog(2, 100, 1, 0), jog(2, 100, 0, 0), false},
      {"jogwheel flag", jog(2, 100, 1, 0), jog(2, 100, 1, 1), false},
      {"touch strip equal", touch(1, 2, 3), touch(1, 2, 3), true},
      {"touch strip second reading", touch(1, 2, 3), touch(1, 4, 3), false},
      {"touch strip word", touch(1, 2, 3), touch(1, 2, 4), false},
      {"int value", E(E::IntValue, 1, true), E(E::IntValue, 1, std::int32_t{1}), true},
      {"int value ignores the second word", withSecondWord(E(E::IntValue, 1, true), 5), E(E::IntValue, 1, true), true},
      {"none", E(), E(E::None, 0), true},
      {"kind above 18, same bytes", E(19, 0), E(19, 0), false},
      {"kind far above 18", E(0xFFFFFFFFu, 2), E(0xFFFFFFFFu, 2), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Both orders are tried, so a comparison that looks at only one side's kind or value shows up.
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
  }
}

}  // namespace
}  // namespace YQ::Ember2
