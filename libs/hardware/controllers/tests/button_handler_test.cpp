/*
 * Feeds packed button bits to the handler and checks which presses and releases come out. Each bit
 * is compared with the stored state, and a difference sends one event numbered firstNumber plus
 * the bit index. All buttons start as released, so unlike the analog handlers a first report is
 * not silent: its set bits are sent as presses.
 */
#include <gtest/gtest.h>

#include "support/handler_test_support.hpp"
#include "yq/ember2/ControlHandlers.hpp"

namespace YQ::Ember2 {
namespace {

using namespace handler_test;

DeviceEvent button(int number, bool pressed) { return DeviceEvent(DeviceEvent::Button, number, pressed); }

TEST(ButtonHandler, ReportsEveryChangedBitLeastSignificantFirst) {
  Recorder rec;
  ButtonHandler h(10, rec.listener(), 20);
  // Parsing starts at offset 1, so the first byte of each payload is skipped. Button 9 is bit 1 of
  // the second button byte and reports as 20 + 9 = 29.
  runSteps(h, rec, 1,
           {
               // The first report sends every pressed button.
               {{0xFF, 0b0000'0101, 0b10},
                {button(20, true), button(22, true), button(29, true)},
                "Button.Event: 20 changed to 1\nButton.Event: 22 changed to 1\nButton.Event: 29 changed to 1\n"},
               {{0x00, 0b0000'0101, 0b10}, {}, ""},
               // Bits beyond the count are not buttons.
               {{0x00, 0b0000'0100, 0b1111'1100},
                {button(20, false), button(29, false)},
                "Button.Event: 20 changed to 0\nButton.Event: 29 changed to 0\n"},
               // A payload too short for the second byte: buttons 8 and 9 keep their state.
               {{0x00, 0b1000'0100}, {button(27, true)}, "Button.Event: 27 changed to 1\n"},
               {{0x00, 0b1000'0100, 0b01}, {button(28, true)}, "Button.Event: 28 changed to 1\n"},
               {{0x00}, {}, ""},
           });
  EXPECT_TRUE(h.state(7));
  EXPECT_TRUE(h.state(8));
}

TEST(ButtonHandler, ResetSendsPressedButtonsAgain) {
  Recorder rec;
  ButtonHandler h(3, rec.listener(), 0);
  h.parse(Bytes{0b101}, 0);
  rec.take();
  h.parse(Bytes{0b101}, 0);
  EXPECT_TRUE(rec.take().empty());
  h.reset();
  // Reset clears the state without sending releases; the events checked below are the two new
  // presses alone.
  EXPECT_FALSE(h.state(0));
  h.parse(Bytes{0b101}, 0);
  EXPECT_EQ(rec.take(), (Events{button(0, true), button(2, true)}));
}

TEST(ButtonHandler, BracketsCarryItsKindAndAnEmptyListenerIsSkipped) {
  Recorder rec;
  ButtonHandler h(8, rec.listener(), 4);
  h.reportBegins();
  h.parse(Bytes{1}, 0);
  h.reportEnds();
  const Events events = rec.take();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], begins(DeviceEvent::Button));
  EXPECT_EQ(events[0].number, 0);
  EXPECT_EQ(events[0].intValue(), 3);
  EXPECT_EQ(events[1], button(4, true));
  EXPECT_EQ(events[2], ends(DeviceEvent::Button));

  h.setListener({});
  h.reportBegins();
  // The state follows the payload even with no listener: button 0 is released and button 1
  // pressed, unseen.
  h.parse(Bytes{2}, 0);
  h.reportEnds();
  EXPECT_FALSE(h.state(0));
  EXPECT_TRUE(h.state(1));
  // A new listener receives from then on.
  h.setListener(rec.listener());
  // Only button 1 still changes here, giving number 4 + 1 = 5.
  h.parse(Bytes{0}, 0);
  EXPECT_EQ(rec.take(), (Events{button(5, false)}));
}

TEST(ButtonHandler, LogsOnlyWhenItsChannelIsOn) {
  Recorder rec;
  ButtonHandler h(1, rec.listener(), 0);
  LogCapture log;
  disableLogChannel("Button.Event");
  h.parse(Bytes{1}, 0);
  EXPECT_EQ(log.take(), "");
  enableLogChannel("Button.Event");
  // The channel is on again, but level 2 still holds the line back.
  setLogLevel(2);
  h.parse(Bytes{0}, 0);
  EXPECT_EQ(log.take(), "");
  // Both changes were sent although neither was logged.
  EXPECT_EQ(rec.take().size(), 2u);
}

}  // namespace
}  // namespace YQ::Ember2
