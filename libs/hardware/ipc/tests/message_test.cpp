// Golden bytes of every payload layout, from small hand-written fixtures, and
// the readers on records as they may come from outside.
#include "yq/ember2/Message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace YQ::Ember2;
using Bytes = std::vector<std::uint8_t>;

Bytes wire(const Message& m) { return Bytes(m.wire().begin(), m.wire().end()); }
// Offsets count from the start of the record, not of the wire bytes, so offset 12 here is wire
// index 0. Nothing checks the range; offset + n must stay within the record.
Bytes at(const Message& m, std::size_t offset, std::size_t n) {
  return Bytes(m.data() + offset, m.data() + offset + n);
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(MessageTest, WordLayoutTravelsFromTheCodeOn) {
  Message sgv;
  initRequest(sgv, MessageCode::SgV);
  EXPECT_EQ(sgv.length(), 4u);
  EXPECT_EQ(wire(sgv), (Bytes{0x56, 0x67, 0x53, 0x03}));

  Message dsm;
  initRequest(dsm, MessageCode::DsM, {0, kModeApp});
  // The length counts from the code at offset 12: 4 bytes of code and two words make 12. Words
  // travel low byte first.
  EXPECT_EQ(wire(dsm), (Bytes{0x4D, 0x73, 0x44, 0x03, 0, 0, 0, 0, 0x20, 0x50, 0x50, 0x41}));
  // The reply is placed at 20, the offset of the request's second word, so that word and the reply
  // share the same bytes.
  expectWordReply(dsm, 20);
  EXPECT_EQ(dsm.replyOffset(), 20u);
  EXPECT_EQ(dsm.replySize(), 4u);
  // The first 12 bytes never travel; a received message rebuilds them.
  const Message received = Message::fromWire(dsm.wire(), 64);
  // The 12 wire bytes need a record of only 24; the second argument of fromWire makes it larger.
  EXPECT_EQ(received.size(), 64u);
  EXPECT_EQ(received.length(), 12u);
  EXPECT_EQ(received.code(), MessageCode::DsM);
  EXPECT_EQ(received.word(20), kModeApp);
}

TEST(MessageTest, ShortTextLayout) {
  Message m;
  initTextRequest(m, MessageCode::IsN, "abc");
  EXPECT_EQ(m.replyOffset(), 16u);
  EXPECT_EQ(m.replySize(), 0u);
  // Two zero words follow the code, then the count at 24 and the text at 28. The count includes
  // the terminator, so "abc" gives 4 and the length is 16 + 4 = 20.
  EXPECT_EQ(wire(m), (Bytes{0x4E, 0x73, 0x49, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 'a', 'b', 'c', 0}));
  EXPECT_EQ(shortText(m), "abc");

  initTextRequest(m, MessageCode::IsN, std::string(600, 'x'));  // cut to 511 and a zero
  EXPECT_EQ(m.word(24), 512u);
  EXPECT_EQ(m.length(), 528u);
  EXPECT_EQ(m.data()[28 + 510], 'x');
  EXPECT_EQ(m.data()[28 + 511], 0);

  Message wide;
  // The wide form changes the code's version byte from 3 to 2 and counts UTF-16 units, not bytes:
  // two characters and the terminator are 3 units in 6 bytes.
  initWideTextRequest(wide, MessageCode::DNPlus, u"h\u00e9");
  EXPECT_EQ(wire(wide), (Bytes{0x2B, 0x4E, 0x44, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 'h', 0, 0xE9, 0, 0, 0}));
  EXPECT_EQ(shortWideText(wide), u"h\u00e9");
  initWideTextRequest(wide, MessageCode::DNPlus, std::u16string(600, u'y'));  // 512 units as they are
  EXPECT_EQ(wide.word(24), 512u);
  // The count is 512 units but the length is in bytes, hence 2 * 512. Offset 28 + 1022 is the low
  // byte of the last unit, which shows that no terminator replaced it.
  EXPECT_EQ(wide.length(), 16u + 1024u);
  EXPECT_EQ(wide.data()[28 + 1022], 'y');
}

TEST(MessageTest, ConnectRequestAndLongTextLayout) {
  Message m;
  initConnectRequest(m, MessageCode::DI, 0x1234, 0x5678, kMidiPort);
  EXPECT_EQ(m.length(), 20u);
  EXPECT_EQ(m.replyOffset(), 24u);
  // From 24 on, a status word, a count, 512 bytes of text, a second count and 508 bytes of text
  // add up to 4 + 4 + 512 + 4 + 508 = 1032.
  EXPECT_EQ(m.replySize(), 1032u);
  // The text adds its count of 3 at 28 and its bytes from 32, so the length grows from 20 to 23.
  setRequestText(m, "ab");
  EXPECT_EQ(wire(m), (Bytes{0x00, 0x49, 0x44, 0x03, 0x34, 0x12, 0, 0, 0x78, 0x56, 0, 0,
                            0x69, 0x64, 0x69, 0x4D, 3,    0,    0, 0, 'a',  'b',  0}));

  // 2,000 characters: count 1024, copied as they are, no terminator inside.
  std::string text;
  for (int i = 0; i < 2000; ++i) text += char('a' + i % 26);
  initConnectRequest(m, MessageCode::DI, 1, 2, 3);
  setRequestText(m, text);
  EXPECT_EQ(m.word(28), 1024u);
  EXPECT_EQ(m.length(), 1044u);
  EXPECT_EQ(at(m, 32, 1024), Bytes(text.begin(), text.begin() + 1024));
  EXPECT_EQ(m.wire().size(), 1044u);

  initConnectRequest(m, MessageCode::Du, 1, 2, 3);
  widenRequestText(m, u"ab");
  EXPECT_EQ(MessageCode::version(m.code()), 2);
  // Three units take 6 bytes after the 20 bytes of code, three words and count.
  EXPECT_EQ(m.length(), 26u);
  EXPECT_EQ(at(m, 28, 10), (Bytes{3, 0, 0, 0, 'a', 0, 'b', 0, 0, 0}));
}

TEST(MessageTest, ConnectReplyCutsTheNamesToTheirLimits) {
  Message m;
  initConnectRequest(m, MessageCode::DI, 0, 0, 0);
  const std::string first(600, 'p'), second = "notify0123";
  setConnectReply(m, first, second);
  EXPECT_EQ(at(m, 24, 4), (Bytes{0x65, 0x75, 0x72, 0x74}));  // "true"
  EXPECT_EQ(m.word(28), 512u);
  EXPECT_EQ(m.data()[32 + 510], 'p');
  EXPECT_EQ(m.data()[32 + 511], 0);
  // The second count directly follows the first text, so its place depends on the first count: 32
  // + 512 = 544, with the second name at 548.
  EXPECT_EQ(m.word(32 + 512), 11u);
  EXPECT_EQ(at(m, 548, 11), (Bytes{'n', 'o', 't', 'i', 'f', 'y', '0', '1', '2', '3', 0}));
  EXPECT_EQ(m.replyOffset(), 24u);
  EXPECT_EQ(m.replySize(), 539u);
  EXPECT_EQ(connectReplyStatus(m), kTrueWord);
  EXPECT_EQ(connectReplyText1(m), std::string(511, 'p'));
  EXPECT_EQ(connectReplyText2(m), second);

  // One empty name is enough to turn the whole reply into a failure: the status is 0 and the other
  // name is dropped too. Both readers then give the text "<null>", which differs from the nullopt
  // they return for a malformed record.
  for (const auto& [a, b] : {std::pair<std::string, std::string>{"", "x"}, {"x", ""}}) {
    Message e;
    initConnectRequest(e, MessageCode::DI, 0, 0, 0);
    setConnectReply(e, a, b);
    EXPECT_EQ(e.word(24), 0u);
    EXPECT_EQ(e.word(28), 0u);
    EXPECT_EQ(e.data()[32], 0);
    EXPECT_EQ(e.replySize(), 12u);
    EXPECT_EQ(connectReplyText1(e), "<null>");
    EXPECT_EQ(connectReplyText2(e), "<null>");
  }
}

TEST(MessageTest, ReadersStayWithinTheirCountsAndTheRecord) {
  // A reply as a peer may send it: each case is the record's bytes from 24.
  struct Case {
    const char* what;
    Bytes reply;
    std::optional<std::string> first, second;
  };
  const Bytes t = {0x65, 0x75, 0x72, 0x74};
  // The first count decides where the second one lies, so a bad first count refuses both texts,
  // while a bad second count leaves the first readable. In the first case "abc" ends at 35, the
  // second count is read from that unaligned offset, and ZZ lies outside both counts. The limits
  // are passed by 0x0259 = 601 and 0x01FD = 509.
  const Case cases[] = {
      {"no terminators inside the counts", t + Bytes{3, 0, 0, 0, 'a', 'b', 'c', 2, 0, 0, 0, 'd', 'e', 'Z', 'Z'}, "abc",
       "de"},
      {"a first count beyond its limit", t + Bytes{0x59, 2, 0, 0}, std::nullopt, std::nullopt},
      {"a first count beyond the record", t + Bytes{40, 0, 0, 0, 'a'}, std::nullopt, std::nullopt},
      {"a second count beyond its limit", t + Bytes{1, 0, 0, 0, 0, 0xFD, 1, 0, 0}, "", std::nullopt},
      {"a second count beyond the record", t + Bytes{1, 0, 0, 0, 0, 9, 0, 0, 0, 'x'}, "", std::nullopt},
      {"the record ends inside the second count", t + Bytes{1, 0, 0, 0, 0, 9}, "", std::nullopt},
      {"the record ends inside the first count", t + Bytes{1, 0}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Message m = Message::fromWire(Bytes(12, 0) + c.reply);
    EXPECT_EQ(connectReplyText1(m), c.first);
    EXPECT_EQ(connectReplyText2(m), c.second);
  }

  EXPECT_EQ(replyText(Message::fromWire(Bytes(12, 0) + Bytes{4, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'})), "abcd");
  // The bytes 1, 2 make a count of 513, one more than the limit.
  EXPECT_EQ(replyText(Message::fromWire(Bytes(12, 0) + Bytes{1, 2, 0, 0})), std::nullopt);
  EXPECT_EQ(replyText(Message::fromWire(Bytes(12, 0) + Bytes{8, 0, 0, 0, 'a'})), std::nullopt);
  // Two units need 4 bytes and only 3 are there.
  EXPECT_EQ(shortWideText(Message::fromWire(Bytes(12, 0) + Bytes{2, 0, 0, 0, 'a', 0, 'b'})), std::nullopt);
  // Half of the status word does not count as true, even though the bytes present match.
  EXPECT_FALSE(replyIsTrue(Message::fromWire(Bytes{0x00, 0x44, 0x47, 0x03, 0x65, 0x75})));
  EXPECT_TRUE(replyIsTrue(Message::fromWire(Bytes{0x00, 0x44, 0x47, 0x03, 0x65, 0x75, 0x72, 0x74})));
}

// Each reader's count limit, in a record of the real 2,080-byte size (so
// the record holds a count one past the limit): 512 for the first text and
// the short texts, 508 for the second name; one more is refused.
TEST(MessageTest, ReadersTakeTheirLargestCountsAndNotOneMore) {
  constexpr std::size_t kRecord = kLongTextRecord;
  static_assert(kRecord == 2080);
  // A record of `x` bytes from 12 on with little-endian words at the given
  // record offsets.
  auto record = [](std::vector<std::pair<std::size_t, std::uint32_t>> words) {
    Bytes wire(kRecord - 12, 'x');
    // These are record bytes 12 to 23, the code and two words. The offsets in `words` must lie
    // between 12 and kRecord - 4, since 12 is subtracted from them without a check.
    std::fill(wire.begin(), wire.begin() + 12, 0);
    for (const auto& [at, value] : words)
      for (int i = 0; i < 4; ++i) wire[at - 12 + i] = static_cast<std::uint8_t>(value >> (8 * i));
    return Message::fromWire(wire);
  };
  constexpr std::uint32_t kTrue = 0x74727565;
  struct Case {
    const char* what;
    std::uint32_t count;
    bool taken;
  };
  for (const Case& c : {Case{"at the limit", 512, true}, Case{"one past it", 513, false}}) {
    SCOPED_TRACE(c.what);
    const Message text = record({{24, c.count}});
    // Makes sure that 513 wide units would fit, so a refusal below can only come from the count
    // limit and not from the record's end.
    ASSERT_TRUE(text.holds(28, 2 * 513));
    EXPECT_EQ(replyText(text), c.taken ? std::optional(std::string(512, 'x')) : std::nullopt);
    EXPECT_EQ(shortText(text), replyText(text));
    EXPECT_EQ(shortWideText(text), c.taken ? std::optional(std::u16string(512, u'\u7878')) : std::nullopt);
    // The second count, 1, is placed right behind the first text, at 544 or 545. Were the first
    // count not checked, the second reader would find a valid one-character name there.
    const Message first = record({{24, kTrue}, {28, c.count}, {32 + c.count, 1}});
    EXPECT_EQ(connectReplyText1(first), c.taken ? std::optional(std::string(512, 'x')) : std::nullopt);
    // The second name's reader checks the first count too.
    EXPECT_EQ(connectReplyText2(first), c.taken ? std::optional(std::string(1, 'x')) : std::nullopt);
  }
  for (const Case& c : {Case{"at the limit", 508, true}, Case{"one past it", 509, false}}) {
    SCOPED_TRACE(c.what);
    const Message second = record({{24, kTrue}, {28, 512}, {32 + 512, c.count}});
    ASSERT_TRUE(second.holds(36 + 512, 509));
    EXPECT_EQ(connectReplyText2(second), c.taken ? std::optional(std::string(508, 'x')) : std::nullopt);
  }
}

// A received message counts only its first 12 + length bytes, whatever the
// record holds behind them.
TEST(MessageTest, ReceivedBytesEndAtTheLength) {
  Message m(64);
  for (std::size_t at = 0; at + 4 <= m.size(); at += 4) m.setWord(at, 0x66666666);
  m.setLength(10);  // the code, one word, half a word
  m.setWord(16, 7);
  EXPECT_EQ(m.receivedEnd(), 22u);
  EXPECT_EQ(m.receivedWord(16), 7u);
  // The word at 20 needs bytes up to 24 but the received ones end at 12 + 10 = 22, so it reads as
  // 0. word() looks at the record alone and still sees the old fill.
  EXPECT_EQ(m.receivedWord(20), 0u) << "half a word";
  EXPECT_EQ(m.word(20), 0x66666666u);
  EXPECT_TRUE(m.received(20, 2));
  EXPECT_FALSE(m.received(20, 3));
  // Even an empty range is refused when it starts behind the end.
  EXPECT_FALSE(m.received(23, 0));
  // Adding 12 to this length in 32 bits would wrap around to 11, so the end has to be limited
  // without relying on that sum.
  m.setLength(0xFFFFFFFF);  // more than the record: the record's end
  EXPECT_EQ(m.receivedEnd(), 64u);
  EXPECT_EQ(m.receivedWord(60), 0x66666666u);
  EXPECT_EQ(m.receivedWord(64), 0u);
}

TEST(MessageTest, TextQueryAndReplies) {
  // The record starts smaller than the query needs; initTextQuery has to enlarge it to hold the
  // reply, a count and 512 bytes of text from offset 24.
  Message m(8);
  initTextQuery(m, MessageCode::DgD);
  EXPECT_EQ(m.length(), 4u);
  EXPECT_EQ(m.replyOffset(), 24u);
  EXPECT_EQ(m.replySize(), 516u);
  EXPECT_EQ(at(m, 28, 512), Bytes(512, 0));
  narrowReplyText(m, "Ductor");
  // The reply shrinks from 516 bytes to what is used: 4 for the count and 7 for the text with its
  // terminator.
  EXPECT_EQ(m.replySize(), 11u);
  EXPECT_EQ(Bytes(m.reply().begin(), m.reply().end()), (Bytes{7, 0, 0, 0, 'D', 'u', 'c', 't', 'o', 'r', 0}));
  EXPECT_EQ(replyText(m), "Ductor");

  Message word;
  initRequest(word, MessageCode::SgV);
  word.setReplyOffset(16);
  word.setReplySize(8);
  // A reply range that is already set stays as it is, and the word still goes to 24. Only the
  // fresh record below gets the range 24 and 4 from this call.
  setReplyWord(word, 0xAABBCCDD);
  EXPECT_EQ(word.replyOffset(), 16u);
  EXPECT_EQ(word.replySize(), 8u);
  EXPECT_EQ(word.word(24), 0xAABBCCDDu);
  Message fresh;
  setReplyWord(fresh, 7);
  EXPECT_EQ(fresh.replyOffset(), 24u);
  EXPECT_EQ(fresh.replySize(), 4u);

  setReplyBool(fresh, true);
  // A bool reply lies at 16, not at 24 like a word reply, so the call moves the offset that
  // setReplyWord had set.
  EXPECT_EQ(fresh.replyOffset(), 16u);
  EXPECT_EQ(at(fresh, 16, 4), (Bytes{0x65, 0x75, 0x72, 0x74}));
  EXPECT_TRUE(replyIsTrue(fresh));
  setReplyBool(fresh, false);
  EXPECT_FALSE(replyIsTrue(fresh));
}

TEST(MessageTest, MidiLayout) {
  const Timestamp time(0x0000000100000002);
  // The code is followed by the time, upper half first, and then by the two numbers 3 and 9. That
  // is 20 bytes, so the count of words comes at record offset 32.
  const Bytes header = {0x00, 0x53, 0x4D, 0x03, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 9, 0, 0, 0};
  Message m;
  initMidiEvent(m, time, 3, 9, 0x643C90);
  EXPECT_EQ(wire(m), header + Bytes({1, 0, 0, 0, 0x90, 0x3C, 0x64, 0}));

  const Message bytes = buildMidiBytes(time, 3, 9, {0x643C90, 0xF8});
  EXPECT_EQ(bytes.length(), 32u);
  // Each event takes a whole word, even the one-byte 0xF8, so the length is 20 + 4 + 2 * 4 = 32.
  EXPECT_EQ(wire(bytes), header + Bytes({2, 0, 0, 0, 0x90, 0x3C, 0x64, 0, 0xF8, 0, 0, 0}));
  EXPECT_GE(buildMidiBytes(time, 3, 9, {}).size(), 40u);

  // Five data bytes, one-byte id: N = 4.
  const auto sysEx = buildSysEx(time, 3, 9, MIDI::SysEx{0x00410000, {1, 2, 3, 4, 5}});
  ASSERT_TRUE(sysEx);
  EXPECT_EQ(sysEx->length(), 40u);
  // The four words are 0xF0 with the id, the number of data bytes, and two words for the data.
  // Five bytes are padded with zeros to eight, but the size word keeps 5, so a reader can tell
  // data from padding.
  EXPECT_EQ(wire(*sysEx), header + Bytes({4, 0, 0, 0, 0xF0, 0x41, 0, 0, 5, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0}));
  // An id with a zero in its upper byte is written as three bytes, 00 20 21. The 0xF7 is part of
  // the data as given: it is counted in the size of 2 and no other is added.
  const auto three = buildSysEx(time, 3, 9, MIDI::SysEx{0x00002021, {0x10, 0xF7}});
  ASSERT_TRUE(three);
  EXPECT_EQ(wire(*three), header + Bytes({3, 0, 0, 0, 0xF0, 0x00, 0x20, 0x21, 2, 0, 0, 0, 0x10, 0xF7, 0, 0}));
  // An id of 0 yields no message at all.
  EXPECT_FALSE(buildSysEx(time, 3, 9, MIDI::SysEx{0, {1}}));

  const Message words = allocWords(time, 3, 9, 3);
  EXPECT_EQ(words.word(32), 3u);
  EXPECT_EQ(words.length(), 36u);
  EXPECT_GE(words.size(), 48u);
}

TEST(MessageTest, DisplayRegionLayout) {
  const RegionRect rect{10, 20, 110, 84};
  Message m;
  displayRegionHeader(m, 1, rect);
  // The rectangle travels as four 16-bit values: 20 and 10, the start with its coordinates
  // swapped, then the extents 84 - 20 = 64 and 110 - 10 = 100. displayRegionRect has to add the
  // start back to return the same rectangle.
  EXPECT_EQ(wire(m), (Bytes{0x44, 0x73, 0x64, 0x03, 1, 0, 0, 0, 0x14, 0, 0x0A, 0, 0x40, 0, 0x64, 0, 0, 0, 0, 0}));
  EXPECT_EQ(m.replyOffset(), 16u);
  EXPECT_EQ(m.replySize(), 4u);
  EXPECT_EQ(displayRegionRect(m), rect);

  auto region = allocDisplayRegion(2, rect, 6);
  EXPECT_EQ(region.message.size(), 38u);
  EXPECT_EQ(region.data, region.message.data() + 32);
  EXPECT_EQ(region.message.length(), 26u);
  // Reserving 3 of the 6 allocated bytes lowers both the count at 28 and the length, 20 + 3 = 23,
  // so the unused rest does not travel.
  std::uint8_t* data = reserveData(region.message, 3);
  data[0] = 0xAB;
  EXPECT_EQ(region.message.word(28), 3u);
  EXPECT_EQ(region.message.length(), 23u);
  EXPECT_EQ(wire(region.message).back(), 0);
  EXPECT_EQ(wire(region.message)[20], 0xAB);
}

TEST(MessageTest, BlockAndLedLayouts) {
  std::array<std::uint8_t, 24> block;
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = std::uint8_t(i + 1);
  Message m;
  initPsCRequest(m, &block);
  EXPECT_EQ(m.length(), 40u);
  EXPECT_EQ(wire(m),
            (Bytes{0x43, 0x73, 0x70, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 24, 0, 0, 0} + Bytes(block.begin(), block.end())));
  Message t;
  initTsCRequest(t);
  EXPECT_EQ(t.length(), 56u);
  EXPECT_EQ(at(t, 24, 4), (Bytes{40, 0, 0, 0}));
  EXPECT_EQ(at(t, 28, 40), Bytes(40, 0));
  EXPECT_EQ(t.replySize(), 0u);

  std::array<std::uint8_t, 103> leds{};
  // Only the first and last entries are set, so a copy that is shifted or one byte short shows up.
  leds[0] = 0x7F;
  leds[102] = 0x01;
  Message l;
  ledState103(l, leds);
  EXPECT_EQ(l.length(), 111u);
  EXPECT_EQ(at(l, 12, 8), (Bytes{0x00, 0x75, 0x6C, 0x03, 103, 0, 0, 0}));
  EXPECT_EQ(at(l, 20, 103), Bytes(leds.begin(), leds.end()));
}

TEST(MessageTest, DowngradeMakesVersion2WhateverTheVersionWas) {
  // The same letters under versions 3, 7 and 0: the version byte must be replaced, since
  // subtracting 1 or clearing a bit would give 2 for the first code only.
  for (std::uint32_t code : {MessageCode::DNPlus, 0x07444E2Bu, 0x00444E2Bu}) {
    Message m;
    initRequest(m, MessageCode::SgV);
    m.setCode(code);
    downgradeToVersion2(m);
    EXPECT_EQ(m.code(), 0x02444E2Bu);
    EXPECT_EQ(at(m, 12, 4), (Bytes{0x2B, 0x4E, 0x44, 0x02}));
  }
}

}  // namespace
