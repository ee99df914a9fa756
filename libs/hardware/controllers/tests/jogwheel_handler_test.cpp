#include <gtest/gtest.h>

#include "support/handler_test_support.hpp"
#include "yq/ember2/ControlHandlers.hpp"

namespace YQ::Ember2 {
namespace {

using namespace handler_test;

// Four bytes of one wheel: a 10-bit position and a 22-bit time.
Bytes wheel(int position, std::uint32_t time) {
  return {static_cast<std::uint8_t>(position), static_cast<std::uint8_t>(((position >> 8) & 3) | ((time & 0x3F) << 2)),
          static_cast<std::uint8_t>(time >> 6), static_cast<std::uint8_t>(time >> 14)};
}

TEST(JogwheelHandler, MovementsWrapAtHalfTheRange) {
  Recorder rec;
  JogwheelHandler h(2, 'J', 1024, rec.listener(), 7);
  runSteps(h, rec, 0,
           {
               {wheel(1023, 1) + wheel(0, 2), {}, ""},
               {wheel(1, 0x3FFFFF) + wheel(512, 0x123456),
                {jogEvent(7, 2, 0x3FFFFF, 'J'), jogEvent(8, 512, 0x123456, 'J')},
                "Jogwheel.Event: 7 (001) changed by 2 @4194303\nJogwheel.Event: 8 (200) changed by 512 @1193046\n"},
               {wheel(1023, 5) + wheel(0, 6),
                {jogEvent(7, -2, 5, 'J'), jogEvent(8, -512, 6, 'J')},
                "Jogwheel.Event: 7 (3FF) changed by -2 @5\nJogwheel.Event: 8 (000) changed by -512 @6\n"},
               // Only the time changed: nothing.
               {wheel(1023, 9) + wheel(0, 9), {}, ""},
               // The second wheel's bytes are cut short: it keeps its position.
               {Bytes{0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00},
                {jogEvent(7, 1, 0, 'J')},
                "Jogwheel.Event: 7 (000) changed by 1 @0\n"},
               {wheel(0, 0) + wheel(5, 0), {jogEvent(8, 5, 0, 'J')}, "Jogwheel.Event: 8 (005) changed by 5 @0\n"},
           });
}

TEST(JogwheelHandler, ConstructorsDefaultSourceAndRange) {
  Recorder rec;
  JogwheelHandler plain(1, rec.listener(), 0);
  JogwheelHandler sourced(1, 'M', rec.listener(), 0);
  EXPECT_EQ(plain.source(), 0);
  EXPECT_EQ(plain.range(), 1024u);
  EXPECT_EQ(sourced.source(), 'M');
  EXPECT_EQ(sourced.range(), 1024u);
  EXPECT_EQ(plain.eventKind(), DeviceEvent::Jogwheel);

  // A smaller range wraps sooner: 100 steps a turn.
  JogwheelHandler small(1, 0, 100, rec.listener(), 0);
  small.parse(wheel(95, 0), 0);
  small.parse(wheel(3, 0), 0);
  small.parse(wheel(60, 0), 0);
  EXPECT_EQ(rec.take(), (Events{jogEvent(0, 8, 0, 0), jogEvent(0, -43, 0, 0)}));
}

// Over every pair of positions with the default range: the movement stays
// within half a turn and lands on the new position modulo the range.
TEST(JogwheelHandler, EveryPairOfPositions) {
  Recorder rec;
  JogwheelHandler h(1, rec.listener(), 0);
  expectStepsWrap(
      h, rec, 1024, -512, 512, [](int p) { return wheel(p, 0); }, [](const DeviceEvent& e) { return e.intValue(); });
}

}  // namespace
}  // namespace YQ::Ember2
