/*
 * Checks the in-place intersection of half-open rectangles, first with a table of literal cases
 * and then by comparing it, cell by cell, with membership in both operands.
 */
#include "yq/gp/containers/Rect.hpp"

#include <gtest/gtest.h>

namespace {

using YQ::GP::Rect;

TEST(RectIntersect, CasesInPlace) {
  struct Case {
    Rect a, b, expected;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}},
      {{5, 5, 20, 20}, {0, 0, 10, 10}, {5, 5, 10, 10}},
      {{-10, -10, 100, 100}, {-5, 0, 15, 15}, {-5, 0, 15, 15}},
      {{0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, {}},  // touching edges do not overlap
      {{0, 0, 10, 10}, {0, 10, 10, 20}, {}},
      {{0, 0, 10, 10}, {20, 20, 30, 30}, {}},  // apart
      {{0, 0, 10, 10}, {3, 3, 3, 8}, {}},      // empty operand inside
      {{4, 4, 2, 8}, {0, 0, 10, 10}, {}},      // reversed (empty) operand
      {{0, 0, 0, 0}, {0, 0, 0, 0}, {}},
  };
  for (const Case& c : cases) {
    Rect r = c.a;
    const bool overlap = r.intersect(c.b);
    EXPECT_EQ(r, c.expected) << c.a.left << "," << c.a.top << " ∩ " << c.b.left << "," << c.b.top;
    // The return value must agree with the result: true exactly when something is left.
    EXPECT_EQ(overlap, !c.expected.isEmpty());
  }
}

TEST(RectIntersect, AgreesWithCellByCellIntersectionOnASmallGrid) {
  // Property: a cell lies in the result exactly when it lies in both.
  const auto in = [](const Rect& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
  for (int al = -1; al < 3; ++al)
    for (int ar = -1; ar < 4; ++ar)
      for (int bl = -1; bl < 3; ++bl)
        for (int br = -1; br < 4; ++br) {
          // The rows are fixed at 0-1 and 1-2, so only row 1 is shared. The column edges run
          // through all combinations, including empty and reversed ones such as left 2, right -1.
          const Rect a{al, 0, ar, 2};
          const Rect b{bl, 1, br, 3};
          Rect r = a;
          r.intersect(b);
          for (int y = -1; y < 4; ++y)
            for (int x = -2; x < 5; ++x) EXPECT_EQ(in(r, x, y), in(a, x, y) && in(b, x, y));
          // An empty result has to be the all-zero Rect, not just some rectangle without cells.
          if (r.isEmpty()) {
            EXPECT_EQ(r, Rect{});
          }
        }
}

}  // namespace
