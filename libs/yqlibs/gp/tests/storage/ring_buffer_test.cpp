/*
 * Checks a ring buffer of bytes with one or more channels, mainly at its full, wrapped and empty
 * states. put and take move text through channel 0, and the tests compare the counts and indices
 * left behind.
 */
#include "yq/gp/storage/RingBuffer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using YQ::GP::RingBuffer;

std::string take(RingBuffer<unsigned char>& r, std::uint64_t n) {
  std::string out;
  // Stored bytes may lie in two runs, so each pass copies one: take(r, 6) below gets "defgh" from
  // index 3, then "X" from index 0.
  while (n != 0 && !r.empty()) {
    const std::uint64_t k = std::min(n, r.contiguousUsed());
    out.append(reinterpret_cast<const char*>(r.channel(0) + r.readIndex()), k);
    r.consume(k);
    n -= k;
  }
  return out;
}

std::uint64_t put(RingBuffer<unsigned char>& r, const std::string& s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  return r.write(&p, s.size());
}

TEST(RingBufferTest, FullAndEmptyAndTheIndices) {
  RingBuffer<unsigned char> r;
  r.allocate(8, 1);
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(put(r, "abcdefghij"), 8u);  // fills up with read index 0
  EXPECT_TRUE(r.full());
  EXPECT_EQ(r.writeIndex(), 8u);
  EXPECT_EQ(put(r, "x"), 0u);
  EXPECT_EQ(take(r, 3), "abc");
  EXPECT_EQ(r.used(), 5u);
  EXPECT_EQ(put(r, "XYZW"), 3u);  // wraps to the start, up to the read index
  EXPECT_TRUE(r.full());
  EXPECT_EQ(r.readIndex(), 3u);
  // Equal indices also occur when the buffer is empty, so used() has to tell 8 from 0.
  EXPECT_EQ(r.writeIndex(), 3u);
  EXPECT_EQ(r.used(), 8u);
  EXPECT_EQ(take(r, 6), "defghX");
  EXPECT_EQ(take(r, 10), "YZ");
  EXPECT_TRUE(r.empty());
  EXPECT_EQ(r.readIndex(), 0u);
  EXPECT_EQ(r.writeIndex(), 0u);
}

TEST(RingBufferTest, ChannelsMoveTogether) {
  RingBuffer<unsigned char> r;
  r.allocate(4, 2);
  const unsigned char a[] = {1, 2, 3};
  const unsigned char b[] = {10, 20, 30};
  const unsigned char* both[] = {a, b};
  EXPECT_EQ(r.write(both, 3), 3u);
  r.consume(2);
  EXPECT_EQ(r.write(both, 3), 3u);
  EXPECT_EQ(r.used(), 4u);
  // The second write lands at indices 3, 0 and 1.
  EXPECT_EQ(r.channel(0)[0], 2);
  EXPECT_EQ(r.channel(1)[1], 30);
  r.clear();
  EXPECT_EQ(r.capacity(), 0u);
  EXPECT_EQ(r.channelCount(), 0u);
}

}  // namespace
