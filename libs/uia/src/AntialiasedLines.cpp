// Anti-aliased lines: per step along the major axis, the two pixels that
// straddle the ideal line share the colour's alpha.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "PixelRules.hpp"
#include "yq/uia/Picture.hpp"

namespace YQ::UIA {
namespace {

using Wide = __int128;

// Floor division and its non-negative remainder (d > 0).
template <typename T>
void floorDivide(T n, T d, T& q, T& f) {
  q = n / d;
  if (n % d != 0 && n < 0) --q;
  f = n - q * d;
}

// Nothing is drawn when an active clip is empty or misses the line's
// bounding box.
bool clipRejects(const Picture& p, std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1) {
  if (!p.clipActive()) return false;
  const Rect& clip = p.clip();
  if (clip.isEmpty()) return true;
  const std::int64_t left = std::min(x0, x1), top = std::min(y0, y1);
  const std::int64_t right = left + (x0 > x1 ? x0 - x1 : x1 - x0) + 1;
  const std::int64_t bottom = top + (y0 > y1 ? y0 - y1 : y1 - y0) + 1;
  return right <= clip.left || left >= clip.right || bottom <= clip.top || top >= clip.bottom;
}

// Writes pixels of the line by setPixel's rule inside the drawable area.
struct Plotter {
  Picture& picture;
  Rect area;
  bool yMajor;
  std::uint32_t colourBits;
  void operator()(std::int64_t major, std::int64_t minor, std::int64_t alpha) const {
    const std::int64_t x = yMajor ? minor : major;
    const std::int64_t y = yMajor ? major : minor;
    if (x < area.left || x >= area.right || y < area.top || y >= area.bottom) return;
    picture.setPixel(static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                     static_cast<std::uint32_t>(alpha) << 24 | colourBits);
  }
  // The interior steps [from, to) that can fall inside the area.
  void majorRange(std::int64_t& from, std::int64_t& to) const {
    from = std::max<std::int64_t>(from, yMajor ? area.top : area.left);
    to = std::min<std::int64_t>(to, yMajor ? area.bottom : area.right);
  }
};

// (int) of a float in the guarded range (|v| well inside 64 bits).
std::int64_t truncate(float v) { return static_cast<std::int64_t>(v); }

}  // namespace

void Picture::drawAntialiasedLine(std::int32_t x0, std::int32_t y0, std::int32_t x1, std::int32_t y1,
                                  std::uint32_t colour) {
  if (clipRejects(*this, x0, y0, x1, y1)) return;
  const std::int64_t a = colour >> 24;
  const std::int64_t dx = std::int64_t{x1} - x0, dy = std::int64_t{y1} - y0;
  const bool yMajor = std::llabs(dx) < std::llabs(dy);
  std::int64_t majS = yMajor ? y0 : x0, minS = yMajor ? x0 : y0;
  std::int64_t majE = yMajor ? y1 : x1, minE = yMajor ? x1 : y1;
  if (majE < majS) {
    std::swap(majS, majE);
    std::swap(minS, minE);
  }
  const std::int64_t d = majE - majS;
  if (d == 0) return;
  const std::int64_t mi = minE - minS;
  const Plotter plot{*this, drawableArea(), yMajor, colour & 0x00FFFFFFu};
  const std::int64_t endAlpha = a * (d - d / 2) / d;
  plot(majS, minS, endAlpha);
  plot(majE, minE, endAlpha);
  std::int64_t from = majS + 1, to = majE;
  plot.majorRange(from, to);
  for (std::int64_t k = from; k < to; ++k) {
    // N in 128 bits: minor × D and step × Mi each reach 2^63.
    const Wide n = Wide{minS} * d + Wide{k - majS} * mi;
    Wide q, f;
    floorDivide<Wide>(n, d, q, f);
    const auto fl = static_cast<std::int64_t>(f);
    plot(k, static_cast<std::int64_t>(q), a * (d - fl) / d);
    plot(k, static_cast<std::int64_t>(q) + 1, a * fl / d);
  }
}

void Picture::drawAntialiasedLine(float x0, float y0, float x1, float y1, std::uint32_t colour) {
  // Beyond 2^24 a float holds no fraction of a pixel; such coordinates (and
  // non-finite ones) draw nothing.
  constexpr float kLimit = 16777216.0f;
  for (float v : {x0, y0, x1, y1})
    if (!(std::fabs(v) <= kLimit)) return;
  if (clipRejects(*this, truncate(x0), truncate(y0), truncate(x1), truncate(y1))) return;
  const auto a = static_cast<float>(colour >> 24);
  const std::int64_t ai = colour >> 24;
  const std::int64_t scaledDx = truncate((x1 - x0) * a);
  const std::int64_t scaledDy = truncate((y1 - y0) * a);
  const bool yMajor = std::llabs(scaledDx) < std::llabs(scaledDy);
  float majS = yMajor ? y0 : x0, minS = yMajor ? x0 : y0;
  float majE = yMajor ? y1 : x1, minE = yMajor ? x1 : y1;
  if (majE < majS) {
    std::swap(majS, majE);
    std::swap(minS, minE);
  }
  const std::int64_t d = truncate((majE - majS) * a);
  if (d == 0) return;
  const std::int64_t m = truncate((minE - minS) * a);
  const auto df = static_cast<float>(d);
  const auto mf = static_cast<float>(m);
  const Plotter plot{*this, drawableArea(), yMajor, colour & 0x00FFFFFFu};
  std::int64_t q, f, unused;

  // Start.
  const std::int64_t ms = truncate(majS + 0.5f);
  std::int64_t g;
  floorDivide<std::int64_t>(truncate(df * (majS + 0.5f)), d, unused, g);
  const std::int64_t n0 = truncate((static_cast<float>(ms) - majS) * mf + df * minS);
  floorDivide<std::int64_t>(n0, d, q, f);
  plot(ms, q, (d - g) * ((d - f) * ai / d) / d);
  plot(ms, q + 1, (d - g) * (f * ai / d) / d);

  // End.
  const std::int64_t me = truncate(majE + 0.5f);
  std::int64_t ge;
  floorDivide<std::int64_t>(truncate(df * (majE + 0.5f)), d, unused, ge);
  const std::int64_t ne = truncate((static_cast<float>(me) - majE) * mf + df * minE);
  floorDivide<std::int64_t>(ne, d, q, f);
  plot(me, q, ((d - f) * ai / d) * ge / d);
  plot(me, q + 1, (f * ai / d) * ge / d);

  // Interior: N moves by M per step from the start's N.
  std::int64_t from = ms + 1, to = me;
  plot.majorRange(from, to);
  for (std::int64_t k = from; k < to; ++k) {
    const std::int64_t n = n0 + (k - ms) * m;
    floorDivide<std::int64_t>(n, d, q, f);
    plot(k, q, ai * (d - f) / d);
    plot(k, q + 1, ai * f / d);
  }
}

}  // namespace YQ::UIA
