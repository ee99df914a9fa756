#include <gtest/gtest.h>

#include "support/handler_test_support.hpp"
#include "yq/ember2/ControlHandlers.hpp"

namespace YQ::Ember2 {
namespace {

using namespace handler_test;

TEST(TouchstripHandler, SendsEveryChangeOfTheReadingPair) {
  Recorder rec;
  TouchstripHandler h(2, rec.listener(), 30);
  const Bytes pre{0xEE, 0xEE};
  runSteps(h, rec, 2,
           {
               // (0, 0) is the start state: strip 0 sends nothing, strip 1's
               // first reading is sent at once.
               {pre + le16({0x1111, 0, 0, 0x2222, 0x00AB, 0x0C00}),
                {touchEvent(31, 0x00AB, 0x0C00, 0x2222)},
                "Touch.Event: 31 changed to (00ab, 0c00)\n"},
               // Only the first word changed: nothing.
               {pre + le16({0x3333, 0, 0, 0x4444, 0x00AB, 0x0C00}), {}, ""},
               {pre + le16({0x5555, 0, 1, 0x6666, 0x00AB, 0x0C01}),
                {touchEvent(30, 0, 1, 0x5555), touchEvent(31, 0x00AB, 0x0C01, 0x6666)},
                "Touch.Event: 30 changed to (0000, 0001)\nTouch.Event: 31 changed to (00ab, 0c01)\n"},
               // Strip 1's last word is missing: it keeps its pair.
               {pre + le16({0x7777, 2, 1, 0x8888, 0xFFFF}),
                {touchEvent(30, 2, 1, 0x7777)},
                "Touch.Event: 30 changed to (0002, 0001)\n"},
           });
  EXPECT_EQ(h.state(1), (std::pair<std::uint16_t, std::uint16_t>{0x00AB, 0x0C01}));
  h.reset();
  EXPECT_EQ(h.state(1), (std::pair<std::uint16_t, std::uint16_t>{0, 0}));
  h.parse(le16({0, 2, 1}), 0);
  EXPECT_EQ(rec.take(), (Events{touchEvent(30, 2, 1, 0)}));
}

}  // namespace
}  // namespace YQ::Ember2
