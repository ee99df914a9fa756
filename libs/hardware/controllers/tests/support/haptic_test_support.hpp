#pragma once
// Helpers of the haptic renderer tests: kinematic records and a relative
// comparison of float results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "yq/ember2/HapticRenderers.hpp"

namespace haptic_test {

// |a - b| within `rel` of |b| (or of 1 for values near 0).
inline void expectNear(float a, float b, float rel = 1e-6f) { EXPECT_NEAR(a, b, rel * std::max(1.0f, std::fabs(b))); }

inline YQ::Ember2::HapticInput at(float position, float velocity, bool touched = false, float acceleration = 0.0f) {
  YQ::Ember2::HapticInput in;
  in.position = position;
  in.velocity = velocity;
  in.acceleration = acceleration;
  in.touched = touched;
  return in;
}

}  // namespace haptic_test
