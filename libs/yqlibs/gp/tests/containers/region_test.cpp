/*
 * Compares Region, a set of pixels kept as rectangles in horizontal bands, with a plain bitmap of
 * 32 by 32 pixels. Each random step is applied to both, and expectRegion then checks the pixels,
 * the extents, the emptiness and the band layout. Literal cases pin down the exact rectangles,
 * since different layouts can cover the same pixels. The fixture also compares the shared node
 * pool's count before and after each test, so a region that keeps or loses nodes is noticed.
 */
#include "yq/gp/containers/Region.hpp"

#include <gtest/gtest.h>

#include <bitset>
#include <random>
#include <vector>

#include "yq/gp/memory/RegularAllocator.hpp"

namespace {

using YQ::GP::Rect;
using YQ::GP::Region;

// Pixel (x, y) is bit y * 32 + x. Edges may be 32, because right and bottom are exclusive.
constexpr int grid = 32;
using Bits = std::bitset<grid * grid>;

// Clips to the grid, so pixels outside it are not seen by the comparison. Empty and reversed
// rectangles give no bits.
Bits bitsOf(const Rect& r) {
  Bits b;
  for (int y = std::max(r.top, 0); y < std::min(r.bottom, grid); ++y)
    for (int x = std::max(r.left, 0); x < std::min(r.right, grid); ++x) b.set(y * grid + x);
  return b;
}

// The pixels of a region; fails when two of its rectangles overlap.
Bits bitsOf(const Region& region) {
  Bits b;
  for (const Rect& r : region.rects()) {
    EXPECT_FALSE(r.isEmpty());
    const Bits piece = bitsOf(r);
    EXPECT_TRUE((b & piece).none()) << "rectangles overlap";
    b |= piece;
  }
  return b;
}

Rect boundingBox(const Bits& b) {
  // Starts inside out, so that the first pixel found sets all four edges. Bit 70 alone is x = 6, y
  // = 2 and gives {6, 2, 7, 3}.
  Rect box{grid, grid, -1, -1};
  for (int i = 0; i < grid * grid; ++i) {
    if (!b.test(i)) continue;
    box.left = std::min(box.left, i % grid);
    box.right = std::max(box.right, i % grid + 1);
    box.top = std::min(box.top, i / grid);
    box.bottom = std::max(box.bottom, i / grid + 1);
  }
  return b.none() ? Rect{} : box;
}

// The band rules; `coalesced` also asks that no two touching bands hold the
// same intervals (what the set operations guarantee).
void expectBands(const Region& region, bool coalesced) {
  // A region of one rectangle has no nodes, yet rects() returns that rectangle, so the count
  // comparison below would not hold for it.
  if (region.nodeCount() == 0) return;
  const std::vector<Rect> v = region.rects();
  ASSERT_EQ(static_cast<int>(v.size()), region.nodeCount());
  // The previous band is the index range from previousStart up to, but not including, previousEnd.
  std::size_t previousStart = 0, previousEnd = 0;
  for (std::size_t i = 0; i < v.size();) {
    std::size_t end = i + 1;
    while (end < v.size() && v[end].top == v[i].top) ++end;
    for (std::size_t k = i; k < end; ++k) {
      ASSERT_EQ(v[k].bottom, v[i].bottom) << "a band with two bottoms";
      if (k > i) {
        // Strictly greater: intervals that merely touch, such as 0-5 and 5-9, must have been
        // joined into one.
        ASSERT_GT(v[k].left, v[k - 1].right) << "intervals overlap or touch within a band";
      }
    }
    if (i > 0) {
      ASSERT_GE(v[i].top, v[previousStart].bottom) << "bands overlap or are out of order";
      // Bands can only be merged when they touch and have equally many intervals; the loop then
      // compares the edges pair by pair.
      if (coalesced && v[i].top == v[previousStart].bottom && end - i == previousEnd - previousStart) {
        bool same = true;
        for (std::size_t k = 0; k < end - i; ++k)
          same = same && v[i + k].left == v[previousStart + k].left && v[i + k].right == v[previousStart + k].right;
        EXPECT_FALSE(same) << "touching bands with the same intervals were not coalesced";
      }
    }
    previousStart = i;
    previousEnd = end;
    i = end;
  }
}

// True when no two touching bands hold the same intervals.
bool isCoalesced(const Region& region) {
  const std::vector<Rect> v = region.rects();
  std::size_t previousStart = 0, previousEnd = 0;
  for (std::size_t i = 0; i < v.size();) {
    std::size_t end = i + 1;
    while (end < v.size() && v[end].top == v[i].top) ++end;
    // The first band has none above it to compare with, so a region with fewer than two bands
    // counts as coalesced.
    if (i > 0 && v[i].top == v[previousStart].bottom && end - i == previousEnd - previousStart) {
      bool same = true;
      for (std::size_t k = 0; k < end - i; ++k)
        same = same && v[i + k].left == v[previousStart + k].left && v[i + k].right == v[previousStart + k].right;
      if (same) return false;
    }
    previousStart = i;
    previousEnd = end;
    i = end;
  }
  return true;
}

// Callers wrap this in ASSERT_NO_FATAL_FAILURE, because a fatal failure in expectBands only
// returns from that function and would not stop the test by itself.
void expectRegion(const Region& region, const Bits& expected, bool coalesced) {
  EXPECT_EQ(bitsOf(region), expected);
  EXPECT_EQ(region.extents(), boundingBox(expected));
  EXPECT_EQ(region.isEmpty(), expected.none());
  expectBands(region, coalesced);
}

// Sorts the edges, so the result is never reversed, but equal edges give an empty rectangle now
// and then, which the operations must accept too.
Rect randomRect(std::mt19937& rng) {
  std::uniform_int_distribution<int> coord(0, grid);
  int l = coord(rng), r = coord(rng), t = coord(rng), b = coord(rng);
  if (l > r) std::swap(l, r);
  if (t > b) std::swap(t, b);
  return Rect{l, t, r, b};
}

std::uint64_t nodesInUse() {
  // The pool is shared, so the count is read under its mutex.
  std::lock_guard lock(YQ::GP::DA::sharedAllocator.mutex());
  return YQ::GP::DA::sharedAllocator.blocksInUse();
}

class RegionTest : public ::testing::Test {
 protected:
  void SetUp() override { before_ = nodesInUse(); }
  // Runs after the regions local to the test body are destroyed, so all their nodes must be back
  // by then.
  void TearDown() override { EXPECT_EQ(nodesInUse(), before_) << "nodes were not given back to the shared pool"; }

 private:
  std::uint64_t before_ = 0;
};

TEST_F(RegionTest, RandomOperationsMatchAPixelModel) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    Region a, b;
    Bits ba, bb;
    // Zero to five rectangles, so empty operands and single rectangles come up as well.
    for (int k = std::uniform_int_distribution<int>(0, 5)(rng); k > 0; --k) {
      const Rect r = randomRect(rng);
      a.addRect(r);
      ba |= bitsOf(r);
      ASSERT_NO_FATAL_FAILURE(expectRegion(a, ba, false));
    }
    for (int k = std::uniform_int_distribution<int>(0, 5)(rng); k > 0; --k) {
      const Rect r = randomRect(rng);
      Region piece;
      piece.setRect(r);
      // The destination is also the first operand, so this loop exercises aliasing while it builds
      // b.
      Region::unite(b, b, piece);
      bb |= bitsOf(r);
      ASSERT_NO_FATAL_FAILURE(expectRegion(b, bb, true));
    }

    // The set operations coalesce what they build; operands built by addRect
    // may carry touching bands with the same intervals into a copy.
    const bool coalesced = isCoalesced(a) && isCoalesced(b);
    struct Case {
      void (*op)(Region&, const Region&, const Region&);
      Bits expected;
    };
    // In pixels, unite is OR, intersect is AND, and subtract is a AND NOT b.
    const Case cases[] = {{&Region::unite, ba | bb}, {&Region::intersect, ba & bb}, {&Region::subtract, ba & ~bb}};
    for (const Case& c : cases) {
      Region separate;
      separate.setRect(Rect{1, 1, 3, 3});  // the old contents must go
      c.op(separate, a, b);
      ASSERT_NO_FATAL_FAILURE(expectRegion(separate, c.expected, coalesced));

      // Fresh copies, since each call overwrites an operand. The destination is first the left and
      // then the right operand, which matters for subtract, and the rectangles must equal those of
      // the separate result, not only the pixels.
      Region intoA(a), intoB(b);
      c.op(intoA, intoA, b);
      ASSERT_NO_FATAL_FAILURE(expectRegion(intoA, c.expected, coalesced));
      EXPECT_EQ(intoA.rects(), separate.rects());
      c.op(intoB, a, intoB);
      ASSERT_NO_FATAL_FAILURE(expectRegion(intoB, c.expected, coalesced));
      EXPECT_EQ(intoB.rects(), separate.rects());

      Region self(a);
      // With one region in all three places, unite and intersect must give it back and subtract
      // must empty it.
      c.op(self, self, self);
      const Bits selfExpected = c.op == &Region::subtract ? Bits{} : ba;
      ASSERT_NO_FATAL_FAILURE(expectRegion(self, selfExpected, false));
    }

    // addRect onto a region built by the set operations.
    Region grown;
    Region::unite(grown, a, b);
    Bits bg = ba | bb;
    const Rect extra = randomRect(rng);
    grown.addRect(extra);
    bg |= bitsOf(extra);
    ASSERT_NO_FATAL_FAILURE(expectRegion(grown, bg, false));
  }
}

TEST_F(RegionTest, LongRunsOfAddRectMatchAPixelModel) {
  // Many rectangles into one region: bands split above and below, gaps
  // filled, intervals merged across, bands extended and merged upwards.
  std::mt19937 rng(38);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    Region region;
    Bits bits;
    for (int k = 0; k < 40; ++k) {
      Rect r = randomRect(rng);
      // Caps the width at 3: left 4, right 20 becomes right 7. Taking the minimum keeps an already
      // narrower rectangle as it is.
      if (k % 3 == 0) r.right = std::min(r.right, r.left + 3);  // narrow ones leave gaps between intervals
      region.addRect(r);
      bits |= bitsOf(r);
      ASSERT_NO_FATAL_FAILURE(expectRegion(region, bits, false));
      if (!r.isEmpty()) {
        // The top left corner is inclusive, so it belongs to any rectangle that is not empty.
        ASSERT_TRUE(region.contains(r.left, r.top));
      }
    }
  }
}

TEST_F(RegionTest, SetRectAndEmptyRegions) {
  Region r;
  EXPECT_TRUE(r.isEmpty());
  // Width zero: the region becomes empty and its extents all zero, not {5, 5, 5, 9}.
  r.setRect(Rect{5, 5, 5, 9});
  EXPECT_TRUE(r.isEmpty());
  EXPECT_EQ(r.extents(), Rect{});
  r.setRect(Rect{0, 0, 10, 10});
  EXPECT_TRUE(r.isSingleRect());
  EXPECT_EQ(r.nodeCount(), 0);
  EXPECT_EQ(r.extents(), (Rect{0, 0, 10, 10}));
  // With no nodes to compute from, the extents are the only record of the rectangle and must
  // survive the update.
  r.updateExtents();
  EXPECT_EQ(r.extents(), (Rect{0, 0, 10, 10}));
  r.makeEmpty();
  EXPECT_TRUE(r.isEmpty());
}

std::vector<Rect> unite(const Rect& x, const Rect& y) {
  Region a, b, d;
  a.setRect(x);
  b.setRect(y);
  Region::unite(d, a, b);
  return d.rects();
}

TEST_F(RegionTest, LiteralCases) {
  EXPECT_EQ(unite({0, 0, 10, 10}, {10, 0, 20, 10}), (std::vector<Rect>{{0, 0, 20, 10}}));
  EXPECT_EQ(unite({0, 0, 10, 10}, {0, 10, 10, 20}), (std::vector<Rect>{{0, 0, 10, 20}}));
  // Three bands: rows 0-5 hold only the first rectangle, rows 5-10 both, merged to 0-15, and rows
  // 10-15 only the second.
  EXPECT_EQ(unite({0, 0, 10, 10}, {5, 5, 15, 15}), (std::vector<Rect>{{0, 0, 10, 5}, {0, 5, 15, 10}, {5, 10, 15, 15}}));

  Region a, b, d;
  a.setRect({0, 0, 10, 10});
  b.setRect({10, 0, 20, 10});
  Region::intersect(d, a, b);
  EXPECT_TRUE(d.isEmpty());

  b.setRect({3, 3, 6, 6});
  Region::subtract(d, a, b);
  // The hole leaves a full band above, a left and a right piece beside it, and a full band below,
  // while the extents stay the same.
  EXPECT_EQ(d.rects(), (std::vector<Rect>{{0, 0, 10, 3}, {0, 3, 3, 6}, {6, 3, 10, 6}, {0, 6, 10, 10}}));
  EXPECT_EQ(d.extents(), (Rect{0, 0, 10, 10}));

  // addRect does not coalesce the band it appends; unite does.
  Region added;
  added.addRect({0, 0, 10, 10});
  added.addRect({0, 10, 10, 20});
  EXPECT_EQ(added.rects(), (std::vector<Rect>{{0, 0, 10, 10}, {0, 10, 10, 20}}));
  EXPECT_EQ(added.extents(), (Rect{0, 0, 10, 20}));

  Region inside;
  inside.setRect({0, 0, 10, 10});
  inside.addRect({2, 2, 5, 5});
  EXPECT_EQ(inside.nodeCount(), 0);
  EXPECT_EQ(inside.rects(), (std::vector<Rect>{{0, 0, 10, 10}}));
}

TEST_F(RegionTest, CopyAndTakeKeepNodesInStep) {
  Region source;
  source.addRect({0, 0, 4, 4});
  source.addRect({8, 8, 12, 12});
  // Shares rows 10-12 with the second rectangle, which splits both. The bands are 0-4, 8-10, 10-12
  // with two intervals, and 12-14: five rectangles in all.
  source.addRect({2, 10, 6, 14});
  const auto rects = source.rects();

  Region bigger;  // more nodes than needed: the surplus goes back
  // Six squares on a diagonal, one node more than the five that source needs.
  for (int i = 0; i < 6; ++i) bigger.addRect({i * 4, i * 4, i * 4 + 2, i * 4 + 2});
  source.copyTo(bigger);
  EXPECT_EQ(bigger.rects(), rects);
  EXPECT_EQ(bigger.nodeCount(), static_cast<int>(rects.size()));
  EXPECT_EQ(bigger.extents(), source.extents());

  Region smaller;  // fewer: new ones are added
  smaller.setRect({1, 1, 2, 2});
  source.copyTo(smaller);
  EXPECT_EQ(smaller.rects(), rects);

  Region taker;
  taker.addRect({20, 20, 22, 22});
  taker.addRect({25, 25, 27, 27});
  // The source ends up empty, and the nodes taker held before must return to the pool, which
  // TearDown checks.
  taker.takeFrom(source);
  EXPECT_EQ(taker.rects(), rects);
  EXPECT_TRUE(source.isEmpty());
  EXPECT_EQ(source.nodeCount(), 0);

  Region single;
  single.addRect({1, 1, 3, 3});
  // Passes a single rectangle through a fully aliased unite before it is taken.
  Region::unite(single, single, single);
  Region fromSingle;
  fromSingle.takeFrom(single);
  EXPECT_EQ(fromSingle.rects(), (std::vector<Rect>{{1, 1, 3, 3}}));
  EXPECT_TRUE(single.isEmpty());
}

}  // namespace
