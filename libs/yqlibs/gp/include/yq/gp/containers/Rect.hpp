#pragma once
// A rectangle of the integer plane: left and top inclusive, right and bottom
// exclusive; empty when left >= right or top >= bottom.
#include <algorithm>
#include <cstdint>

namespace YQ::GP {

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  bool isEmpty() const noexcept { return left >= right || top >= bottom; }
  bool contains(const Rect& o) const noexcept {
    return left <= o.left && top <= o.top && right >= o.right && bottom >= o.bottom;
  }
  // This rectangle ∩ o, in place: the larger left and top, the smaller right
  // and bottom. An empty operand or no overlap gives all zeros. Returns
  // whether the result is non-empty.
  bool intersect(const Rect& o) noexcept {
    if (!isEmpty() && !o.isEmpty()) {
      const Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
      if (!r.isEmpty()) {
        *this = r;
        return true;
      }
    }
    *this = Rect{};
    return false;
  }
  friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace YQ::GP
