#pragma once
// The picture library's rectangle and point. A rectangle is the general
// library's: left and top inclusive, right and bottom exclusive, empty when
// left >= right or top >= bottom, `intersect` in place with all zeros for no
// overlap.
#include <cstdint>

#include "yq/gp/containers/Rect.hpp"

namespace YQ::UIA {

using Rect = YQ::GP::Rect;

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

}  // namespace YQ::UIA
