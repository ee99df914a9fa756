#include "yq/ember2/ControllerListener.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/controller_test_support.hpp"

namespace YQ::Ember2 {
namespace {

using controller_test::SpyListener;
using controller_test::Wire;
using Calls = std::vector<std::string>;

// Each notification's default walks its own item layout.
TEST(ControllerListenerTest, ItemWalksOfEachLayout) {
  struct Case {
    const char* code;
    Wire wire;
    void (ControllerListener::*call)(const Message&);
    Calls expected;
  };
  const Case cases[] = {
      {"sN",
       Wire("sN").words({0, 0, 2, 5, 7, 6, 0xFFFFFFFF}),
       &ControllerListener::onsN,
       {"sN", "sN.item 5 7", "sN.item 6 4294967295"}},
      {"pN",
       Wire("pN").words({0, 0, 2, 5}).raw({0x81, 0xEE, 0xEE, 0xEE}).words({6}).raw({3, 0, 0, 0}),
       &ControllerListener::onpN,
       {"pN", "pN.item 5 129", "pN.item 6 3"}},
      {"eN", Wire("eN").words({0, 0, 1, 9}).real(0.5f), &ControllerListener::oneN, {"eN", "eN.item 9 0.5"}},
      {"wN", Wire("wN").words({0, 0, 1, 9}).real(-2.25f), &ControllerListener::onwN, {"wN", "wN.item 9 -2.25"}},
      {"jN",
       Wire("jN").words({0, 0, 2, 1, 10}).real(1.5f).words({2, 20}).real(-1),
       &ControllerListener::onjN,
       {"jN", "jN.item 1 10 1.5", "jN.item 2 20 -1"}},
      {"PN",
       Wire("PN").words({0, 0, 1, 3, 0, 0}).raw({0, 0, 0, 0x44}),
       &ControllerListener::onPN,
       {"PN", "PN.item 3 68"}},
      {"tN",
       Wire("tN").words({0, 0, 1, 4, 0, 0, 0, 0, 0, 0}).raw({0, 0, 0, 0x55}),
       &ControllerListener::ontN,
       {"tN", "tN.item 4 85"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    SpyListener spy;
    const Message m = c.wire.message();
    (spy.*c.call)(m);
    EXPECT_EQ(spy.calls(), c.expected);
  }
}

// A count that runs past the bytes received reads only the items received,
// even when the record behind them holds bytes of an earlier message.
TEST(ControllerListenerTest, ItemWalksStopAtTheBytesReceived) {
  struct Case {
    const char* name;
    Wire wire;
    Calls expected;
  };
  const Case cases[] = {
      {"count 3, two items", Wire("sN").words({0, 0, 3, 1, 10, 2, 20}), {"sN", "sN.item 1 10", "sN.item 2 20"}},
      {"count 2, half an item", Wire("sN").words({0, 0, 2, 1, 10, 2}), {"sN", "sN.item 1 10"}},
      {"huge count", Wire("sN").words({0, 0, 0xFFFFFFFF, 1, 10}), {"sN", "sN.item 1 10"}},
      {"no count", Wire("sN").words({0, 0}), {"sN"}},
      {"code only", Wire("sN"), {"sN"}},
      {"count 1 of 2", Wire("sN").words({0, 0, 1, 1, 10, 2, 20}), {"sN", "sN.item 1 10"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A reused receive record: stale items behind the message.
    Message m(400);
    for (std::size_t at = 12; at + 4 <= m.size(); at += 4) m.setWord(at, 0x66666666);
    std::copy(c.wire.bytes.begin(), c.wire.bytes.end(), m.data() + 12);
    m.setLength(std::uint32_t(c.wire.bytes.size()));
    SpyListener spy;
    spy.onsN(m);
    EXPECT_EQ(spy.calls(), c.expected);
  }
}

// The MIDI words: runs of short events, system-exclusive messages split
// over words, and the ends of the walk.
TEST(ControllerListenerTest, MidiWalk) {
  // The MIDI layout: time stamp, port 2, parameter, the word count, words.
  auto ms = [](std::uint32_t count, std::initializer_list<std::uint32_t> words) {
    return Wire("MS").words({0, 0, 2, 0, count}).words(words);
  };
  struct Case {
    const char* name;
    Wire wire;
    Calls expected;
  };
  const Case cases[] = {
      {"short events only", ms(2, {0x643C90, 0x003C80}), {"MS", "events 2 643c90 3c80"}},
      {"events around a sysex split over words",
       ms(7, {0x643C90, 0x092100F0, 5, 0x04030201, 0xF7, 0x7FB0, 0x3C80}),
       {"MS", "events 2 643c90", "sysex 2 id 2109 data 1 2 3 4 f7", "events 2 7fb0 3c80"}},
      {"empty sysex", ms(3, {0x7EF0, 0, 0x90}), {"MS", "sysex 2 id 7e0000 data", "events 2 90"}},
      {"sysex running past the count", ms(4, {0x90, 0x7EF0, 9, 0x01020304}), {"MS", "events 2 90"}},
      // The data end exactly at the last counted word; one byte more runs
      // past it, though the message holds a word behind the count.
      {"sysex data ending at the last word", ms(3, {0x7EF0, 4, 0x04030201}), {"MS", "sysex 2 id 7e0000 data 1 2 3 4"}},
      {"sysex data one byte past the last word", ms(3, {0x7EF0, 5, 0x04030201, 0x05}), {"MS"}},
      {"0xF0 last", ms(2, {0x90, 0x7EF0}), {"MS", "events 2 90"}},
      {"huge data count", ms(3, {0x7EF0, 0xFFFFFFFF, 1}), {"MS"}},
      {"count past the bytes", ms(50, {0x90, 0x91}), {"MS", "events 2 90 91"}},
      {"no words", Wire("MS").words({0, 0, 2}), {"MS"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpyListener spy;
    spy.onMS(c.wire.message());
    EXPECT_EQ(spy.calls(), c.expected);
  }
}

// A message built by the request side walks back to what went in.
TEST(ControllerListenerTest, MidiWalkReadsWhatTheBuildersWrite) {
  MIDI::SysEx sysEx{0x002109, {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0xF7}};
  auto built = buildSysEx(Timestamp(5), 3, 0, sysEx);
  ASSERT_TRUE(built);
  SpyListener spy;
  spy.onMS(*built);
  EXPECT_EQ(spy.calls(), (Calls{"MS", "sysex 3 id 2109 data 10 20 30 40 50 60 f7"}));

  SpyListener events;
  events.onMS(buildMidiBytes(Timestamp(5), 1, 0, {0x7F3C90, 0x3C80}));
  EXPECT_EQ(events.calls(), (Calls{"MS", "events 1 7f3c90 3c80"}));
}

}  // namespace
}  // namespace YQ::Ember2
