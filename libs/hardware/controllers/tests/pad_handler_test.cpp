/*
 * Feeds byte buffers to PadHandler and compares the events its listener receives, and in the first
 * test the printed text as well. A buffer is a list of three-byte records that the handler turns
 * into events one by one without remembering earlier ones. The remaining tests check the limit on
 * records for each call and the pair of events that brackets a report.
 */
#include <gtest/gtest.h>

#include "support/handler_test_support.hpp"
#include "yq/ember2/ControlHandlers.hpp"

namespace YQ::Ember2 {
namespace {

using namespace handler_test;

DeviceEvent pad(std::uint32_t kind, int number, float v) { return DeviceEvent(kind, number, v); }

// A record is the pad number, then a type in the top four bits and a 12-bit value. 6, 0x18, 0x00
// is pad 6, type 1 (hit on), value 0x800, so 2048 / 4095.
TEST(PadHandler, RecordsByType) {
  Recorder rec;
  PadHandler h(rec.listener(), 16);
  // The 1 is the offset where parsing starts, so the leading 0xEE of each buffer is passed over.
  runSteps(
      h, rec, 1,
      {
          {{0xEE, 5, 0x0F, 0xFF, 6, 0x18, 0x00, 7, 0x20, 0x00, 8, 0x30, 0x12, 9, 0x40, 0x01},
           {pad(DeviceEvent::PadSwitchOn, 5, 1.0f), pad(DeviceEvent::PadHitOn, 6, 2048.0f / 4095),
            DeviceEvent(DeviceEvent::PadSwitchOff, 7), DeviceEvent(DeviceEvent::PadHitOff, 8),
            pad(DeviceEvent::PadPressure, 9, 1.0f / 4095)},
           "Pad.Switch.Event:  5 ON: 1.000000\n"
           "Pad.Hit.Event:     6 ON: 0.500122\n"
           "Pad.Switch.Event:  7 OFF\n"
           "Pad.Hit.Event:     8 OFF\n"
           "Pad.Pressure.Event:  9: 0.000244\n"},
          // A type-5 record between two hits is skipped; the same
          // records again are sent again (no state).
          {{0xEE, 12, 0x10, 0x00, 13, 0x5F, 0xFF, 14, 0x1F, 0xFF},
           {pad(DeviceEvent::PadHitOn, 12, 0.0f), pad(DeviceEvent::PadHitOn, 14, 1.0f)},
           "Pad.Hit.Event:    12 ON: 0.000000\nPad.Hit.Event:    14 ON: 1.000000\n"},
          {{0xEE, 12, 0x10, 0x00, 13, 0x5F, 0xFF, 14, 0x1F, 0xFF},
           {pad(DeviceEvent::PadHitOn, 12, 0.0f), pad(DeviceEvent::PadHitOn, 14, 1.0f)},
           "Pad.Hit.Event:    12 ON: 0.000000\nPad.Hit.Event:    14 ON: 1.000000\n"},
          // Three zero bytes end the list.
          {{0xEE, 1, 0x20, 0x00, 0, 0, 0, 2, 0x20, 0x00},
           {DeviceEvent(DeviceEvent::PadSwitchOff, 1)},
           "Pad.Switch.Event:  1 OFF\n"},
          // A partial record at the end is not read.
          {{0xEE, 1, 0x20, 0x00, 2, 0x20}, {DeviceEvent(DeviceEvent::PadSwitchOff, 1)}, "Pad.Switch.Event:  1 OFF\n"},
          {{0xEE, 1, 0x20}, {}, ""},
          // An offset at or past the end reads nothing.
          {{0xEE}, {}, ""},
          {{}, {}, ""},
      });
}

TEST(PadHandler, ReadsAtMostMaxRecords) {
  Recorder rec;
  PadHandler h(rec.listener(), 2);
  // Three complete records arrive but the limit is two, so pad 3 produces no event. A limit of 0
  // reads nothing at all.
  h.parse(Bytes{1, 0x20, 0, 2, 0x20, 0, 3, 0x20, 0}, 0);
  EXPECT_EQ(rec.take(), (Events{DeviceEvent(DeviceEvent::PadSwitchOff, 1), DeviceEvent(DeviceEvent::PadSwitchOff, 2)}));
  PadHandler none(rec.listener(), 0);
  none.parse(Bytes{1, 0x20, 0}, 0);
  EXPECT_TRUE(rec.take().empty());
}

TEST(PadHandler, BracketsCarryPressureAndResetKeepsNothing) {
  Recorder rec;
  PadHandler h(rec.listener(), 4);
  h.reportBegins();
  // A reset between the brackets must send no event of its own, or the count of two below would
  // not hold.
  h.reset();
  h.reportEnds();
  const Events events = rec.take();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], begins(DeviceEvent::PadPressure));
  EXPECT_EQ(events[0].intValue(), 13);
  // The bracket belongs to the report as a whole and not to one pad, so the pad number stays 0.
  EXPECT_EQ(events[0].number, 0);
  EXPECT_EQ(events[1], ends(DeviceEvent::PadPressure));
}

}  // namespace
}  // namespace YQ::Ember2
