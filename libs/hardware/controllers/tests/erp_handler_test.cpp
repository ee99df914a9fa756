/*
 * Feeds raw knob readings to ERPHandler and checks the events and log text that come out. A
 * reading is a 16-bit position from 0 to 999, and an event carries the shorter way round from the
 * last one as a fraction of a turn. Because the handler remembers each knob's last reading, the
 * order of the steps in a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "support/handler_test_support.hpp"
#include "yq/ember2/ControlHandlers.hpp"

namespace YQ::Ember2 {
namespace {

using namespace handler_test;

DeviceEvent erp(int number, float turn) { return DeviceEvent(DeviceEvent::ERP, number, turn); }

// From 990 to 10 is +20 steps, or 0.02 of a turn. Exactly half a turn counts as positive: 0 to 500
// gives 0.5, while 0 to 501 gives -0.499.
TEST(ERPHandler, StepsWrapAtHalfATurnOfAThousand) {
  Recorder rec;
  ERPHandler h(2, rec.listener(), 5);
  runSteps(h, rec, 0,
           {
               {le16({990, 10}), {}, "ERP.Data: 05: initializing to 990\nERP.Data: 06: initializing to 010\n"},
               {le16({10, 990}),
                {erp(5, 0.02f), erp(6, -0.02f)},
                "ERP.Data: 05:      changed to 010\nERP.Event: 05 changed by 0.020000\n"
                "ERP.Data: 06:      changed to 990\nERP.Event: 06 changed by -0.020000\n"},
               {le16({10, 990}), {}, ""},
               {le16({0, 0}),
                {erp(5, -0.01f), erp(6, 0.01f)},
                "ERP.Data: 05:      changed to 000\nERP.Event: 05 changed by -0.010000\n"
                "ERP.Data: 06:      changed to 000\nERP.Event: 06 changed by 0.010000\n"},
               {le16({500, 501}),
                {erp(5, 0.5f), erp(6, -0.499f)},
                "ERP.Data: 05:      changed to 500\nERP.Event: 05 changed by 0.500000\n"
                "ERP.Data: 06:      changed to 501\nERP.Event: 06 changed by -0.499000\n"},
               // One byte of knob 1 is missing: it keeps its reading.
               {Bytes{0xF4, 0x01, 0x00}, {}, ""},
               {le16({501, 502}),
                {erp(5, 0.001f), erp(6, 0.001f)},
                "ERP.Data: 05:      changed to 501\nERP.Event: 05 changed by 0.001000\n"
                "ERP.Data: 06:      changed to 502\nERP.Event: 06 changed by 0.001000\n"},
           });
  h.reset();
  EXPECT_EQ(h.state(1), ERPHandler::kNoValue);
}

// Over every pair of readings of one turn: the step stays within half a turn
// and lands on the new reading modulo 1000.
TEST(ERPHandler, EveryPairOfReadings) {
  Recorder rec;
  ERPHandler h(1, rec.listener(), 0);
  // Rounds back to whole steps, because a fraction such as 0.001 is not exact in a float and
  // truncation could lose a step.
  expectStepsWrap(
      h, rec, 1000, -500, 500, [](int r) { return le16({r}); },
      [](const DeviceEvent& e) { return static_cast<int>(std::lround(e.floatValue() * 1000.0f)); });
}

}  // namespace
}  // namespace YQ::Ember2
