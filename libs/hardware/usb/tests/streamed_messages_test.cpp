// The walks over streamed replies: counts and lengths that the reply does
// not hold stay within its bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "StreamedMessages.hpp"

using Bytes = std::vector<std::uint8_t>;
using YQ::Ember2::forEachFramedMessage;
using YQ::Ember2::forEachQueuedPacket;

namespace {

// Appends the low byte first, so 1000 (0x3E8) becomes E8 03 00 00.
void put32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// The 12-byte header holds the length, then the low and high halves of the ticks. `length` is
// written as given and never checked against `bytes`, which lets a case claim more than it
// carries.
Bytes packet(std::uint32_t length, std::uint64_t ticks, Bytes bytes) {
  Bytes p;
  put32(p, length);
  put32(p, static_cast<std::uint32_t>(ticks));
  put32(p, static_cast<std::uint32_t>(ticks >> 32));
  p.insert(p.end(), bytes.begin(), bytes.end());
  return p;
}
// `count` is likewise independent of the packets that follow. Its four bytes plus one packet
// header put the first payload at offset 16.
Bytes queued(std::uint32_t count, std::initializer_list<Bytes> packets) {
  Bytes r;
  put32(r, count);
  for (const auto& p : packets) r.insert(r.end(), p.begin(), p.end());
  return r;
}
// The type sits at byte 8 and the length, low byte first, at 10 and 11: 300 gives 2C 01. The other
// header bytes stay zero.
Bytes frame(std::uint8_t type, std::uint16_t length, Bytes payload) {
  Bytes f(12, 0);
  f[8] = type;
  f[10] = static_cast<std::uint8_t>(length);
  f[11] = static_cast<std::uint8_t>(length >> 8);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// The framed test stores the message type in `ticks`.
struct Seen {
  std::size_t offset, length;
  std::uint64_t ticks;
  friend bool operator==(const Seen&, const Seen&) = default;
};

// Offsets here point at payloads: after a two-byte payload at 16, the next one starts at 16 + 2 +
// 12 = 30. The length 0xFFFFFFF8 matters because adding 12 to it in 32 bits wraps to 4, which
// would pass a naive bounds check.
TEST(StreamedMessagesTest, QueuedPacketsWithinTheReply) {
  struct Case {
    const char* name;
    Bytes reply;
    std::vector<Seen> seen;
  } cases[] = {
      {"two packets", queued(2, {packet(2, 7, {1, 2}), packet(1, 1ull << 40, {3})}), {{16, 2, 7}, {30, 1, 1ull << 40}}},
      {"count larger than the packets", queued(1000, {packet(1, 5, {9})}), {{16, 1, 5}}},
      {"count smaller than the packets", queued(1, {packet(1, 5, {9}), packet(1, 6, {8})}), {{16, 1, 5}}},
      {"length past the reply ends the walk",
       queued(3, {packet(1, 1, {1}), packet(100, 2, {2}), packet(1, 3, {3})}),
       {{16, 1, 1}}},
      {"empty packets", queued(2, {packet(0, 1, {}), packet(0, 2, {})}), {{16, 0, 1}, {28, 0, 2}}},
      {"header cut short", queued(2, {packet(1, 1, {1}), Bytes{1, 0, 0, 0, 0}}), {{16, 1, 1}}},
      {"length near 2^32", queued(1, {packet(0xFFFFFFF8u, 1, {1})}), {}},
      {"no count", Bytes{1, 0, 0}, {}},
      {"empty", Bytes{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Seen> seen;
    forEachQueuedPacket(c.reply, [&](const std::uint8_t* p, std::uint32_t n, std::uint64_t t) {
      const std::size_t offset = static_cast<std::size_t>(p - c.reply.data());
      // A failed ASSERT returns from this lambda only, so the packet goes unrecorded and the
      // comparison below fails too.
      ASSERT_LE(offset + n, c.reply.size());
      seen.push_back({offset, n, t});
    });
    EXPECT_EQ(seen, c.seen);
  }
}

TEST(StreamedMessagesTest, FramedMessagesWithinTheReply) {
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* name;
    Bytes reply;
    std::vector<Seen> seen;  // offset of the header, payload length, type
  } cases[] = {
      {"two frames", cat({frame(0xBD, 2, {1, 2}), frame(0x20, 0, {})}), {{0, 2, 0xBD}, {14, 0, 0x20}}},
      {"payload past the reply", cat({frame(0x20, 1, {1}), frame(0xBD, 300, {1, 2, 3})}), {{0, 1, 0x20}}},
      {"trailing bytes shorter than a header", cat({frame(0x20, 0, {}), Bytes(11, 0xBD)}), {{0, 0, 0x20}}},
      {"largest length", frame(0xBD, 0xFFFF, {1}), {}},
      {"empty", Bytes{}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Seen> seen;
    forEachFramedMessage(c.reply, [&](const std::uint8_t* h, std::uint8_t type, std::uint32_t n) {
      const std::size_t offset = static_cast<std::size_t>(h - c.reply.data());
      // `h` points at the header, hence the extra 12. ASSERT_LE would not compile here, as its
      // bare return conflicts with the bool result.
      EXPECT_LE(offset + 12 + n, c.reply.size());
      seen.push_back({offset, n, type});
      return true;
    });
    EXPECT_EQ(seen, c.seen);
  }
  // A callback that cannot take a message ends the walk.
  int calls = 0;
  // Both frames are complete, so a walk that ignored the false result would make two calls.
  forEachFramedMessage(cat({frame(1, 0, {}), frame(2, 0, {})}), [&](const std::uint8_t*, std::uint8_t, std::uint32_t) {
    ++calls;
    return false;
  });
  EXPECT_EQ(calls, 1);
}

}  // namespace
