#pragma once
// The Bresenham walk of the picture library's lines: from (x0, y0) toward
// (x1, y1), the end point excluded, max(|dx|, |dy|) pixels (none when
// |dy| >= |dx| and dy = 0). x-major when |dy| < |dx|: pixel i is
// (x0 + sx·i, y0 + sy·k_i) with k_i = ⌊(2|dy|·i + |dx|) / (2|dx|)⌋; y-major
// likewise with the axes exchanged. Clipped to an area, the walk enters where
// the line meets it, with the minor step and the error term computed
// arithmetically, and leaves where it ends: the pixels are exactly the
// unclipped line's pixels inside the area, in time proportional to them.
#include <algorithm>
#include <cstdint>

#include "yq/uia/Geometry.hpp"

namespace YQ::UIA::detail {

using Wide = __int128;

// The first step i >= 0 at which k_i reaches k (twoMajor = 2·amaj, etc.).
inline std::int64_t firstStepReaching(std::int64_t k, std::int64_t amaj, std::int64_t amin) {
  if (k <= 0) return 0;
  if (amin == 0) return INT64_MAX;
  const Wide num = Wide{2} * amaj * k - amaj;
  const Wide den = Wide{2} * amin;
  const Wide q = (num + den - 1) / den;  // num > 0
  return q > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(q);
}

template <typename Plot>
void walkLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1, const Rect* area, Plot&& plot) {
  const std::int64_t adx = x1 >= x0 ? std::int64_t{x1} - x0 : std::int64_t{x0} - x1;
  const std::int64_t ady = y1 >= y0 ? std::int64_t{y1} - y0 : std::int64_t{y0} - y1;
  const int sx = x1 < x0 ? -1 : 1;
  const int sy = y1 < y0 ? -1 : 1;
  const bool xMajor = ady < adx;
  if (!xMajor && ady == 0) return;
  const std::int64_t amaj = xMajor ? adx : ady;
  const std::int64_t amin = xMajor ? ady : adx;
  const std::int64_t maj0 = xMajor ? x0 : y0;
  const std::int64_t min0 = xMajor ? y0 : x0;
  const int smaj = xMajor ? sx : sy;
  const int smin = xMajor ? sy : sx;

  std::int64_t lo = 0, hi = amaj;  // steps [lo, hi)
  if (area != nullptr) {
    const std::int64_t majLo = xMajor ? area->left : area->top;
    const std::int64_t majHi = xMajor ? area->right : area->bottom;
    const std::int64_t minLo = xMajor ? area->top : area->left;
    const std::int64_t minHi = xMajor ? area->bottom : area->right;
    if (majLo >= majHi || minLo >= minHi) return;
    // Major coordinate inside [majLo, majHi).
    if (smaj > 0) {
      lo = std::max(lo, majLo - maj0);
      hi = std::min(hi, majHi - maj0);
    } else {
      lo = std::max(lo, maj0 - majHi + 1);
      hi = std::min(hi, maj0 - majLo + 1);
    }
    // Minor coordinate inside [minLo, minHi): k between kEnter and kLeave.
    const std::int64_t kEnter = smin > 0 ? minLo - min0 : min0 - minHi + 1;
    const std::int64_t kLeave = smin > 0 ? minHi - min0 : min0 - minLo + 1;  // first k outside
    if (kLeave <= 0) return;
    lo = std::max(lo, firstStepReaching(kEnter, amaj, amin));
    hi = std::min(hi, firstStepReaching(kLeave, amaj, amin));
    if (lo >= hi) return;
  }
  // State at step lo: k and the error term e = 2·amin·(lo + 1) − amaj − 2·amaj·k.
  std::int64_t k = 0;
  std::int64_t e = 2 * amin - amaj;
  if (lo > 0) {
    const Wide kw = (Wide{2} * amin * lo + amaj) / (Wide{2} * amaj);
    k = static_cast<std::int64_t>(kw);
    e = static_cast<std::int64_t>(Wide{2} * amin - amaj + Wide{2} * amin * lo - Wide{2} * amaj * kw);
  }
  for (std::int64_t i = lo; i < hi; ++i) {
    const auto major = static_cast<std::int32_t>(maj0 + smaj * i);
    const auto minor = static_cast<std::int32_t>(min0 + smin * k);
    if (xMajor)
      plot(major, minor);
    else
      plot(minor, major);
    if (e >= 0) {
      ++k;
      e -= 2 * amaj;
    }
    e += 2 * amin;
  }
}

}  // namespace YQ::UIA::detail
