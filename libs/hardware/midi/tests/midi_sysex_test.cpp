/*
 * Checks how system-exclusive messages are turned into bytes and back, and how an event maps to
 * the 32-bit word used for short messages. The tests cover size, splitting over several buffers,
 * refused arguments, the identity reply's layout and a round trip through the parser.
 */
#include <gtest/gtest.h>

#include <vector>

#include "yq/ember2/MIDI.hpp"
#include "yq/ember2/MIDIParser.hpp"

namespace {

using namespace YQ::Ember2;
using Bytes = std::vector<std::uint8_t>;

// Serializes into a buffer of exactly serializedSize() bytes, so it also checks that the size and
// the bytes written agree.
Bytes serializeAll(const MIDI::SysEx& s) {
  Bytes out(s.serializedSize());
  std::size_t position = 0;
  EXPECT_EQ(s.serialize(out.data(), out.size(), position), MIDI::SysEx::Done);
  EXPECT_EQ(position, out.size());
  return out;
}

TEST(MIDISysExTest, SerializedSizeCountsHeaderDataAndOneClosingByte) {
  EXPECT_EQ((MIDI::SysEx{0x007E0000, {0x01, 0x02}}.serializedSize()), 5u);
  // A closing 0xF7 already in the data is not counted twice: F0 7E 01 02 F7 is 5 bytes either way.
  EXPECT_EQ((MIDI::SysEx{0x007E0000, {0x01, 0x02, 0xF7}}.serializedSize()), 5u);
  EXPECT_EQ((MIDI::SysEx{0x00002021, {0x10}}.serializedSize()), 6u);
  EXPECT_EQ((MIDI::SysEx{0x00002021, {}}.serializedSize()), 5u);
}

TEST(MIDISysExTest, SerializeResumesWhereTheLastBufferEnded) {
  const MIDI::SysEx s{0x007E0000, {0x01, 0x02}};
  std::uint8_t first[3], second[2];
  std::size_t position = 0;
  EXPECT_EQ(s.serialize(first, 3, position), MIDI::SysEx::BufferFull);
  EXPECT_EQ(Bytes(first, first + 3), (Bytes{0xF0, 0x7E, 0x01}));
  EXPECT_EQ(position, 3u);
  // position carries over from the first call, so this one continues with the fourth byte of the
  // message.
  EXPECT_EQ(s.serialize(second, 2, position), MIDI::SysEx::Done);
  EXPECT_EQ(Bytes(second, second + 2), (Bytes{0x02, 0xF7}));

  EXPECT_EQ(serializeAll({0x00002021, {0x10, 0xF7}}), (Bytes{0xF0, 0x00, 0x20, 0x21, 0x10, 0xF7}));
}

TEST(MIDISysExTest, SerializeRefusesBadArguments) {
  std::uint8_t b[8];
  std::size_t position = 0;
  // An id of 0, a null buffer and a buffer size of 0 are each refused, with the other arguments
  // valid.
  EXPECT_EQ((MIDI::SysEx{0, {1}}.serialize(b, 8, position)), MIDI::SysEx::BadArguments);
  EXPECT_EQ((MIDI::SysEx{0x007E0000, {1}}.serialize(nullptr, 8, position)), MIDI::SysEx::BadArguments);
  EXPECT_EQ((MIDI::SysEx{0x007E0000, {1}}.serialize(b, 0, position)), MIDI::SysEx::BadArguments);
}

TEST(MIDISysExTest, SerializedMessagesParseBackToThemselves) {
  // The bytes between 0xF0 and 0xF7 all stay below 0x80, as the parser would take a higher one for
  // a status or real-time byte.
  for (const MIDI::SysEx& s : {MIDI::SysEx{0x00410000, {0x10, 0x42, 0x12}}, MIDI::SysEx{0x00002021, {0x7F, 0, 1}},
                               MIDI::SysEx::identityReply(0x00002021, 0x1234, 0x0102, 0x04030201, 0x7F)}) {
    const Bytes bytes = serializeAll(s);
    std::vector<MIDI::SysEx> parsed;
    MIDIParser parser;
    parser.setCallbacks({}, [&](const MIDI::SysEx& x) { parsed.push_back(x); });
    parser.parse(bytes.data(), bytes.size(), true);
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0], s);
  }
}

TEST(MIDISysExTest, IdentityReplyCarriesTheIdentityLowByteFirst) {
  const auto one = MIDI::SysEx::identityReply(0x00410000, 0x1234, 0x5678, 0x01020304, 0x10);
  EXPECT_EQ(one.manufacturerId, 0x007E0000u);
  // 0x1234 is stored as 34 12 and 0x01020304 as 04 03 02 01. The one-byte maker id 0x41 takes one
  // byte; the three-byte id below takes three, so its reply has 14 data bytes instead of 12.
  EXPECT_EQ(one.data, (Bytes{0x10, 0x06, 0x02, 0x41, 0x34, 0x12, 0x78, 0x56, 0x04, 0x03, 0x02, 0x01}));
  const auto three = MIDI::SysEx::identityReply(0x00002021, 0x0001, 0x0002, 0x00000003, 0x7F);
  EXPECT_EQ(three.data, (Bytes{0x7F, 0x06, 0x02, 0x00, 0x20, 0x21, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00}));
  EXPECT_EQ(serializeAll(one).back(), 0xF7);
}

TEST(MIDIEventTest, IsTheLittleEndianWordOfTheSystemCalls) {
  const MIDI::Event e{0x90, 0x3C, 0x64, 0x00};
  EXPECT_EQ(e.word(), 0x00643C90u);
  // The top byte, 0x01 here, must survive as the event's fourth byte.
  EXPECT_EQ(MIDI::Event::fromWord(0x01643C90), (MIDI::Event{0x90, 0x3C, 0x64, 0x01}));
}

}  // namespace
