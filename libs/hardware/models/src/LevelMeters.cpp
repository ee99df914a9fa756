/*
 * Shows a level on the LEDs of one meter picked from a list of specs. The spec's rule decides
 * whether LEDs have thresholds of their own or the level is rounded to a bar length, and how an
 * overload appears. The result tells whether some LED call reported a change.
 */
#include <cmath>

#include "yq/ember2/models/LEDOutput.hpp"

namespace YQ::Ember2::Models {

namespace {

// level x scale + 0.5, limited to 0..limit in float before the conversion
// (not a number counts as 0), truncated.
std::uint32_t barCount(float level, std::uint32_t scale, std::uint32_t limit) {
  const float count = level * float(scale) + 0.5f;
  // The negated test also catches a level that is not a number, before the integer conversion.
  if (!(count > 0.0f)) return 0;
  if (count >= float(limit)) return limit;
  return std::uint32_t(count);
}

}  // namespace

bool setMeterLEDs(Interfaces::LEDs& leds, std::span<const MeterSpec> meters, std::uint32_t meter, float level,
                  bool clip) {
  if (meter >= meters.size()) return false;
  const MeterSpec& m = meters[meter];
  const std::uint32_t n = m.count;
  auto led = [&](std::uint32_t k) { return m.first + k * m.stride; };
  auto on = [&](std::uint32_t k) { return leds.setLevel(led(k), 2); };
  auto off = [&](std::uint32_t k) { return leds.turnOff(led(k)); };
  bool changed = false;
  const bool over = level > 1.0f || clip;
  switch (m.rule) {
    case MeterRule::Threshold:
    case MeterRule::ThresholdTopLED:
      for (std::uint32_t k = 0; k < n; ++k) changed |= level > m.thresholds[k] ? on(k) : off(k);
      if (m.rule == MeterRule::Threshold) {
        // Must follow the loop, which may just have turned this last LED off. A level above 1
        // without `clip` does not force it on.
        if (clip) changed |= on(n - 1);
      } else {
        changed |= over ? leds.setLevel(m.top, 2) : leds.turnOff(m.top);
      }
      break;
    case MeterRule::Bar:
    case MeterRule::BarOverLED: {
      const std::uint32_t count = barCount(level, n, n);
      for (std::uint32_t k = 0; k < count; ++k) changed |= on(k);
      for (std::uint32_t k = count; k < n; ++k) changed |= off(k);
      // The overload LED sits one stride past the bar, at k = n.
      if (m.rule == MeterRule::BarOverLED) changed |= over ? on(n) : off(n);
      break;
    }
    case MeterRule::BarTopLED: {
      // The bar leaves out the last LED: with n = 10, level 1.0 lights nine, and the tenth needs a
      // level above 1 or `clip`.
      const std::uint32_t count = barCount(level, n - 1, n - 1);
      for (std::uint32_t k = 0; k < count; ++k) changed |= on(k);
      for (std::uint32_t k = count; k < n; ++k) changed |= off(k);
      if (over) changed |= on(n - 1);
      break;
    }
  }
  return changed;
}

}  // namespace YQ::Ember2::Models
