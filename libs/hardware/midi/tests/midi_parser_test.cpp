/*
 * Checks the parser by feeding it byte streams and comparing what it reports, written as text,
 * with the expected list. A table of short streams covers the message kinds, and each runs both
 * whole and split into single bytes, which must make no difference. Separate tests cover parsing
 * without delivery and the size limit for system-exclusive messages. The log is captured as well,
 * because a cancelled message shows up only there.
 */
#include "yq/ember2/MIDIParser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yq/ember2/testing/LogCapture.hpp"

namespace {

using namespace YQ::Ember2;
using Bytes = std::vector<std::uint8_t>;

// What a parser reported, in order, as text ("E 90 3c 64", "S 007e0000: 01 02").
std::vector<std::string> run(MIDIParser& parser, const Bytes& bytes, bool oneByteAtATime, bool deliver = true) {
  std::vector<std::string> out;
  // Replaces the callbacks but leaves the parser's state alone, so a second run() on the same
  // parser continues the stream. The lambdas refer to the local out, so between runs the parser
  // must not be fed by other means.
  parser.setCallbacks(
      [&](const MIDI::Event& e) {
        char text[32];
        std::snprintf(text, sizeof text, "E %02x %02x %02x", e.status, e.data1, e.data2);
        out.push_back(text);
      },
      [&](const MIDI::SysEx& s) {
        char text[32];
        std::snprintf(text, sizeof text, "S %08x:", s.manufacturerId);
        std::string t = text;
        for (auto b : s.data) {
          std::snprintf(text, sizeof text, " %02x", b);
          t += text;
        }
        out.push_back(t);
      });
  if (oneByteAtATime) {
    for (std::uint8_t b : bytes) parser.parse(&b, 1, deliver);
  } else {
    parser.parse(bytes.data(), bytes.size(), deliver);
  }
  return out;
}

struct Case {
  const char* what;
  // Bit n makes the parser ignore status byte 0xF0 + n: 1 drops 0xF0, and 0xE070 has bits 6, 14
  // and 15 among those set, which drops 0xF6, 0xFE and 0xFF.
  std::uint32_t mask;
  Bytes bytes;
  std::vector<std::string> reported;
  // How many "Cancelled" log lines the stream must cause in one run.
  int cancelLines;
};

// Only a status byte that interrupts a system-exclusive message counts as a cancellation. One
// closed by 0xF7 with its id incomplete vanishes without a log line, and so does a masked one: its
// 0xF0 leaves the parser without status, so the bytes after it are ignored as stray data.
const Case kCases[] = {
    {"running status", 0, {0x90, 0x3C, 0x64, 0x3C, 0x00}, {"E 90 3c 64", "E 90 3c 00"}, 0},
    {"one-byte id", 0, {0xF0, 0x7E, 0x01, 0x02, 0xF7}, {"S 007e0000: 01 02"}, 0},
    {"three-byte id", 0, {0xF0, 0x00, 0x20, 0x21, 0x10, 0xF7}, {"S 00002021: 10"}, 0},
    {"incomplete id", 0, {0xF0, 0x00, 0x20, 0xF7}, {}, 0},
    {"no id at all", 0, {0xF0, 0xF7}, {}, 0},
    {"cut short by a status byte", 0, {0xF0, 0x7E, 0x01, 0x90, 0x3C, 0x64}, {"E 90 3c 64"}, 1},
    {"real-time inside a channel message", 0, {0x90, 0x3C, 0xF8, 0x64}, {"E f8 00 00", "E 90 3c 64"}, 0},
    {"real-time inside system-exclusive", 0, {0xF0, 0x7E, 0xF8, 0x01, 0xF7}, {"E f8 00 00", "S 007e0000: 01"}, 0},
    {"0xFD is never reported", 0, {0xFD, 0xFE}, {"E fe 00 00"}, 0},
    {"port mask: FE FF F6 ignored, sysex kept",
     0xE070,
     {0xFE, 0xF0, 0x7E, 0xFE, 0x05, 0xFF, 0xF7, 0xF6, 0xF8},
     {"S 007e0000: 05", "E f8 00 00"},
     0},
    {"masked system-exclusive", 1, {0xF0, 0x7E, 0x01, 0xF7, 0xC0, 0x05}, {"E c0 05 00"}, 0},
    {"two-byte channel message, running", 0, {0xC3, 0x05, 0x06}, {"E c3 05 00", "E c3 06 00"}, 0},
    {"a new status clears old data bytes", 0, {0x90, 0x3C, 0x64, 0xD0, 0x10}, {"E 90 3c 64", "E d0 10 00"}, 0},
    {"system common has no running status", 0, {0xF2, 0x10, 0x20, 0x30, 0x40}, {"E f2 10 20"}, 0},
    {"song select and tune request", 0, {0xF3, 0x05, 0xF6}, {"E f3 05 00", "E f6 00 00"}, 0},
    {"data without status", 0, {0x10, 0x20, 0xF7, 0x30}, {}, 0},
    {"incomplete message before another", 0, {0x90, 0x3C, 0x80, 0x3C, 0x40}, {"E 80 3c 40"}, 0},
};

TEST(MIDIParserTest, ReportsWhatTheStreamHoldsWholeOrOneByteAtATime) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    for (bool split : {false, true}) {
      // A new capture and a new parser for each run, so neither log lines nor parser state carry
      // over from the run before.
      hardware_test::LogCapture log(1, {"MIDIParser"});
      MIDIParser parser(c.mask);
      EXPECT_EQ(run(parser, c.bytes, split), c.reported) << (split ? "byte by byte" : "whole");
      std::size_t lines = 0;
      const std::string text = log.text();
      // Moving on by one character after each match is enough to keep find() from returning the
      // same line again.
      for (std::size_t at = 0;
           (at = text.find("MIDIParser: Cancelled invalid SysEx message.\n", at)) != std::string::npos; ++at)
        ++lines;
      EXPECT_EQ(lines, std::size_t(c.cancelLines));
    }
  }
}

TEST(MIDIParserTest, WithoutDeliveringTheStateStillAdvances) {
  MIDIParser parser;
  // Ends inside an open system-exclusive message, after 0xF0 and its id byte, with nothing
  // reported.
  EXPECT_TRUE(run(parser, {0x90, 0x3C, 0x64, 0xF8, 0xF0, 0x7E}, false, false).empty());
  // The system-exclusive message begun above goes on.
  EXPECT_EQ(run(parser, {0x01, 0xF7, 0x3C}, false), (std::vector<std::string>{"S 007e0000: 01"}));
  MIDIParser running;
  // The status and first data byte are taken in without delivery; the delivered 0x64 must still
  // complete the event with them.
  run(running, {0x90, 0x3C}, false, false);
  EXPECT_EQ(run(running, {0x64}, false), (std::vector<std::string>{"E 90 3c 64"}));
}

TEST(MIDIParserTest, AnEndlessSystemExclusiveMessageIsDroppedAtTheCapAndTheParserResynchronises) {
  hardware_test::LogCapture log(1, {"MIDIParser"});
  MIDIParser parser;
  std::vector<std::string> out;
  parser.setCallbacks([&](const MIDI::Event& e) { out.push_back("E"); },
                      [&](const MIDI::SysEx& s) { out.push_back("S " + std::to_string(s.data.size())); });
  const Bytes start = {0xF0, 0x7E};
  parser.parse(start.data(), start.size(), true);
  const Bytes chunk(64 * 1024, 0x11);
  // Three times the limit, yet just one log line is expected: after the drop the parser has no
  // status and skips the remaining data bytes.
  for (std::size_t sent = 0; sent < 3 * MIDIParser::kMaxSysExBytes; sent += chunk.size())
    parser.parse(chunk.data(), chunk.size(), true);
  EXPECT_EQ(log.take(), "MIDIParser: Cancelled invalid SysEx message.\n");
  // The late 0xF7 and the stray 0x11 must have no effect; the note event and the short message
  // behind them are what out then holds.
  const Bytes tail = {0xF7, 0x11, 0x90, 0x3C, 0x64, 0xF0, 0x7E, 0x01, 0xF7};
  parser.parse(tail.data(), tail.size(), true);
  EXPECT_EQ(out, (std::vector<std::string>{"E", "S 1"}));
  // The largest message that fits still comes through whole.
  Bytes full = {0xF0, 0x7E};
  // The 2 stands for 0xF0 and the id byte, which do not count towards the limit.
  full.resize(2 + MIDIParser::kMaxSysExBytes, 0x22);
  full.push_back(0xF7);
  out.clear();
  parser.parse(full.data(), full.size(), true);
  EXPECT_EQ(out, (std::vector<std::string>{"S " + std::to_string(MIDIParser::kMaxSysExBytes)}));
  // One data byte more is one too many: dropped, and the next message comes
  // through.
  EXPECT_EQ(log.take(), "");
  Bytes over = {0xF0, 0x7E};
  over.resize(2 + MIDIParser::kMaxSysExBytes + 1, 0x22);
  over.insert(over.end(), {0xF7, 0xF0, 0x7E, 0x05, 0xF7});
  out.clear();
  parser.parse(over.data(), over.size(), true);
  EXPECT_EQ(log.take(), "MIDIParser: Cancelled invalid SysEx message.\n");
  EXPECT_EQ(out, (std::vector<std::string>{"S 1"}));
}

}  // namespace
