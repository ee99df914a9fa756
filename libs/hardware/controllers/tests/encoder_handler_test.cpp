#include <gtest/gtest.h>

#include "support/handler_test_support.hpp"
#include "yq/ember2/ControlHandlers.hpp"

namespace YQ::Ember2 {
namespace {

using namespace handler_test;

DeviceEvent encoder(int number, int step) { return DeviceEvent(DeviceEvent::Encoder, number, std::int32_t{step}); }

TEST(EncoderHandler, StepsWrapIntoMinusSevenToEight) {
  Recorder rec;
  EncoderHandler h(3, rec.listener(), 10);
  runSteps(h, rec, 2,
           {
               // Low nibble for even encoders, high nibble for odd ones; the
               // first reading only initialises.
               {{0xEE, 0xEE, 0x0F, 0x00}, {}, ""},
               {{0xEE, 0xEE, 0x80, 0x08},
                {encoder(10, 1), encoder(11, 8), encoder(12, 8)},
                "Encoder.Event: 10 changed by 1\nEncoder.Event: 11 changed by 8\nEncoder.Event: 12 changed by 8\n"},
               {{0xEE, 0xEE, 0x0F, 0x00},
                {encoder(10, -1), encoder(11, 8), encoder(12, 8)},
                "Encoder.Event: 10 changed by -1\nEncoder.Event: 11 changed by 8\nEncoder.Event: 12 changed by 8\n"},
               {{0xEE, 0xEE, 0x0F, 0x00}, {}, ""},
               {{0xEE, 0xEE, 0x38, 0x0F},
                {encoder(10, -7), encoder(11, 3), encoder(12, -1)},
                "Encoder.Event: 10 changed by -7\nEncoder.Event: 11 changed by 3\nEncoder.Event: 12 changed by -1\n"},
               // Encoder 2's byte is missing: it keeps its reading.
               {{0xEE, 0xEE, 0x39}, {encoder(10, 1)}, "Encoder.Event: 10 changed by 1\n"},
               {{0xEE, 0xEE, 0x39, 0x0E}, {encoder(12, -1)}, "Encoder.Event: 12 changed by -1\n"},
           });
}

TEST(EncoderHandler, FirstReportAfterResetIsSilent) {
  Recorder rec;
  EncoderHandler h(2, rec.listener(), 0);
  h.parse(Bytes{0x21}, 0);
  h.parse(Bytes{0x43}, 0);
  EXPECT_EQ(rec.take().size(), 2u);
  h.reset();
  EXPECT_EQ(h.state(0), EncoderHandler::kNoValue);
  h.parse(Bytes{0x99}, 0);
  EXPECT_TRUE(rec.take().empty());
  EXPECT_EQ(h.state(0), 9);
}

// Over every pair of readings: the step lies in -7..+8 and lands on the new
// reading modulo 16.
TEST(EncoderHandler, EveryPairOfReadings) {
  Recorder rec;
  EncoderHandler h(1, rec.listener(), 0);
  expectStepsWrap(
      h, rec, 16, -7, 8, [](int r) { return Bytes{static_cast<std::uint8_t>(r)}; },
      [](const DeviceEvent& e) { return e.intValue(); });
}

}  // namespace
}  // namespace YQ::Ember2
