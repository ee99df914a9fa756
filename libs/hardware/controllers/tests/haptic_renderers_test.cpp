/*
 * Tests the stages that turn wheel motion into force, from filtering and control through force
 * tables up to detents, timeline markers, a simulated flywheel and touch gestures. A sample
 * carries position, velocity, touch and acceleration, and each renderer is driven alone, one
 * update per 2 ms sample. Ticks and the timeline convert the position and set the gains for an
 * inner detent renderer. Filters, controllers and renderers keep state between samples, so tests
 * reuse an object where that state matters and build a new one where it would disturb the next
 * case.
 */
#include "yq/ember2/HapticRenderers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#define PLATFORM_TESTING_ALLOCATION_COUNTER_ONLY
#include "platform/testing/allocation_counter.hpp"
#include "support/haptic_test_support.hpp"

namespace {

using namespace YQ::Ember2;

constexpr float kRate = 500.0f;

using haptic_test::at;
using haptic_test::expectNear;

// ---- AdaptiveFilter

TEST(AdaptiveFilter, DisabledPassesTheInputAndFixedMappingTakesTheFixedCutoff) {
  AdaptiveFilter f;
  f.enabled = false;
  f.cutoff = 10.0f;
  f.sampleTime = 0.002f;
  f.updateCoefficients();
  for (float x : {0.0f, 1.5f, -3.25f}) {
    EXPECT_EQ(f.process(x), x);
    EXPECT_EQ(f.processHighPass(x), x);
  }
  EXPECT_EQ(f.state1, 0.0f);

  AdaptiveFilter g;
  g.fixedCutoff = 25.0f;
  g.velocity2 = 7.0f;
  g.fitMapping();
  EXPECT_EQ(g.cutoff, 25.0f);
  EXPECT_EQ(g.mappedCutoff, 25.0f);
}

TEST(AdaptiveFilter, MappingsThroughTwoPoints) {
  struct Case {
    bool logarithmic;
    float v1, c1, v2, c2, maxCutoff;
    float slope, intercept;
    float speed, cutoff;
  };
  // Each row fits a line of cut-off over speed. Linear: slope (110 - 10) / 10 = 10 and intercept
  // 10, so speed -5 counts as 5 and gives 60, and speed 7 gives 80, cut to 50. Logarithmic rows
  // fit log10 of the cut-off: slope 2 - 1 = 1 and intercept 1, so 0.5 gives 10^1.5 = 31.62 and 2.5
  // gives 10^3.5, cut to 1000.
  const Case cases[] = {
      {false, 0.0f, 10.0f, 10.0f, 110.0f, 1000.0f, 10.0f, 10.0f, -5.0f, 60.0f},
      {false, 0.0f, 10.0f, 10.0f, 110.0f, 1000.0f, 10.0f, 10.0f, 10.0f, 110.0f},
      {false, 0.0f, 10.0f, 10.0f, 110.0f, 50.0f, 10.0f, 10.0f, 7.0f, 50.0f},
      {true, 0.0f, 10.0f, 1.0f, 100.0f, 1000.0f, 1.0f, 1.0f, 0.5f, 31.622776f},
      {true, 0.0f, 10.0f, 1.0f, 100.0f, 1000.0f, 1.0f, 1.0f, -1.0f, 100.0f},
      {true, 0.0f, 10.0f, 1.0f, 100.0f, 1000.0f, 1.0f, 1.0f, 2.5f, 1000.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "log " << c.logarithmic << " speed " << c.speed);
    AdaptiveFilter f;
    f.sampleTime = 0.002f;
    f.adaptive = true;
    f.setMappingPoints(c.c1, c.v1, c.c2, c.v2, 0.0f, c.maxCutoff, c.logarithmic);
    expectNear(f.slope, c.slope);
    expectNear(f.intercept, c.intercept);
    // Both mapping points lie on the fitted line.
    f.setCutoffForVelocity(c.v1);
    expectNear(f.cutoff, std::fmin(c.c1, c.maxCutoff));
    f.setCutoffForVelocity(c.speed);
    expectNear(f.cutoff, c.cutoff);
    expectNear(f.mappedCutoff, c.cutoff);
  }
}

TEST(AdaptiveFilter, SameMappingPointsKeepTheFlag) {
  AdaptiveFilter f;
  f.adaptive = true;
  f.setMappingPoints(10.0f, 0.0f, 110.0f, 10.0f, 0.0f, 1000.0f, false);
  // With unchanged points the call does nothing, and the new flag is not taken either: a
  // logarithmic refit would have given a slope near 0.104 instead of 10. The third call moves a
  // point, so its flag counts.
  f.setMappingPoints(10.0f, 0.0f, 110.0f, 10.0f, 0.0f, 1000.0f, true);
  EXPECT_FALSE(f.logarithmic);
  expectNear(f.slope, 10.0f);
  f.setMappingPoints(10.0f, 0.0f, 100.0f, 1.0f, 0.0f, 1000.0f, true);
  EXPECT_TRUE(f.logarithmic);
  expectNear(f.slope, 1.0f);
}

TEST(AdaptiveFilter, ConfigureAdaptiveUsesTheLogarithmicMappingAtTheGivenSpeed) {
  AdaptiveFilter f;
  f.enabled = false;
  f.sampleTime = 0.002f;
  f.configureAdaptive(0.5f, 0.0f, 1.0f, 10.0f, 100.0f, 0.0f, 1000.0f);
  EXPECT_TRUE(f.enabled);
  EXPECT_TRUE(f.adaptive);
  EXPECT_TRUE(f.logarithmic);
  expectNear(f.cutoff, 31.622776f);
  // process never changes the cut-off.
  for (int i = 0; i < 10; ++i) f.process(float(i));
  expectNear(f.cutoff, 31.622776f);
}

// Steady-state gain of a sine through the filter, from the first Fourier
// coefficients over whole periods after the transient.
double measuredGain(AdaptiveFilter& f, double frequency, double rate, bool highPass) {
  // The sums cover whole periods when the rate holds a whole number of samples per period, as in
  // 2000 / 2.5 = 800; otherwise rounding leaves a partial period in them.
  const int perPeriod = int(std::lround(rate / frequency));
  const int settle = 40 * perPeriod;
  const int periods = 10;
  double s = 0.0, c = 0.0;
  for (int n = 0; n < settle + periods * perPeriod; ++n) {
    const double phase = 2.0 * std::numbers::pi * frequency * n / rate;
    const float x = float(std::sin(phase));
    const float y = highPass ? f.processHighPass(x) : f.process(x);
    if (n >= settle) {
      s += y * std::sin(phase);
      c += y * std::cos(phase);
    }
  }
  const double count = periods * perPeriod;
  // Over whole periods sin² sums to count / 2, hence the factor 2, and taking the hypotenuse of
  // both sums makes the result independent of the filter's phase shift.
  return 2.0 * std::hypot(s, c) / count;
}

// The Butterworth responses under the bilinear transform, prewarped at the
// cut-off.
double warped(double f, double fc, double rate) {
  return std::tan(std::numbers::pi * f / rate) / std::tan(std::numbers::pi * fc / rate);
}

TEST(AdaptiveFilter, SteadyStateGainIsButterworth) {
  const double rate = 2000.0, fc = 10.0;
  for (bool highPass : {false, true}) {
    for (double ratio : {0.25, 0.5, 1.0, 2.0, 4.0, 10.0}) {
      SCOPED_TRACE(testing::Message() << "high pass " << highPass << " f/fc " << ratio);
      AdaptiveFilter f;
      f.sampleTime = float(1.0 / rate);
      f.cutoff = float(fc);
      f.updateCoefficients();
      const double r = warped(ratio * fc, fc, rate);
      // r is 1 at the cut-off, giving 1 / sqrt(2) = 0.707 for both halves. At twice the cut-off r
      // is about 2, so the low pass leaves 1 / sqrt(17) = 0.243 and the high pass 4 / sqrt(17) =
      // 0.970.
      const double expected = (highPass ? r * r : 1.0) / std::sqrt(1.0 + r * r * r * r);
      EXPECT_NEAR(measuredGain(f, ratio * fc, rate, highPass), expected, 2e-3);
    }
  }
  // At the cut-off both halves are 3 dB down; the low pass falls above it.
  AdaptiveFilter f;
  f.sampleTime = float(1.0 / rate);
  f.cutoff = float(fc);
  f.updateCoefficients();
  EXPECT_NEAR(measuredGain(f, fc, rate, false), 1.0 / std::numbers::sqrt2, 2e-3);
  double previous = 1.0;
  for (double ratio : {1.5, 3.0, 6.0}) {
    AdaptiveFilter g = AdaptiveFilter();
    g.sampleTime = float(1.0 / rate);
    g.cutoff = float(fc);
    g.updateCoefficients();
    const double gain = measuredGain(g, ratio * fc, rate, false);
    EXPECT_LT(gain, previous);
    previous = gain;
  }
}

TEST(AdaptiveFilter, PassesDirectCurrent) {
  AdaptiveFilter f;
  f.sampleTime = 0.002f;
  f.cutoff = 5.0f;
  f.updateCoefficients();
  float y = 0.0f;
  for (int i = 0; i < 2000; ++i) y = f.process(2.0f);
  EXPECT_NEAR(y, 2.0f, 1e-5f);
  // The high pass starts from the state the low pass has settled into. On a fresh filter the first
  // sample of 2.0 would be a step and pass nearly whole.
  EXPECT_NEAR(f.processHighPass(2.0f), 0.0f, 1e-5f);
}

TEST(AdaptiveFilter, PrewarpSeriesIsCloseToTheTangentForSmallArguments) {
  for (float x : {0.0f, 0.01f, 0.1f, 0.3f}) EXPECT_NEAR(tangentSeries(x), std::tan(x), 2e-3f * x * x * x + 1e-7f);
}

// ---- HapticFilterState

TEST(HapticFilterState, ControllerSteps) {
  struct Case {
    HapticFilterParameters p;
    float measured, dt, expected;
  };
  auto params = [](float setpoint, float kp, float ki, float integralLimit, float kd, float kv, float kc,
                   float outputLimit) {
    return HapticFilterParameters{setpoint, kp, ki, integralLimit, kd, kv, kc, outputLimit};
  };
  // Every row starts from a new state, so the previous error is 0. The fourth row shows that the
  // integral limit applies after ki: the error summed over 0.1 s is at most 0.1, below the limit
  // of 0.2, yet the term is held at 0.2. The derivative row is 0.01 × (1 - 0) / 0.002 = 5. The
  // last is 0.2 × 0.5 + 0.05 = 0.15, and the friction term takes the sign of the setpoint, as the
  // -0.1 in the second row shows.
  const Case cases[] = {
      {params(1.0f, 2.0f, 0, 0.5f, 0, 0, 0, 1.0f), 0.2f, 0.002f, 1.0f},       // 1.6 limited
      {params(-1.0f, 0, 0, 0.5f, 0, 0, 0.1f, 1.0f), -1.0f, 0.002f, -0.1f},    // friction feed-forward only
      {params(1.0f, 0, 10.0f, 0.5f, 0, 0, 0, 1.0f), 0.0f, 0.1f, 0.5f},        // integral 0.5
      {params(1.0f, 0, 100.0f, 0.2f, 0, 0, 0, 1.0f), 0.0f, 0.1f, 0.2f},       // integral limited
      {params(1.0f, 0, 0, 0.5f, 0.01f, 0, 0, 10.0f), 0.0f, 0.002f, 5.0f},     // derivative
      {params(0.5f, 0, 0, 0.5f, 0, 0.2f, 0.05f, 1.0f), 0.5f, 0.002f, 0.15f},  // speed and friction feed-forward
  };
  for (const Case& c : cases) {
    HapticFilterState s;
    s.setParameters(c.p);
    const float u = s.update(c.measured, c.dt);
    expectNear(u, c.expected);
    EXPECT_EQ(s.output, u);
  }
  HapticFilterState s;
  s.setParameters(params(1.0f, 1.0f, 0, 0.5f, 0, 0, 0, 2.0f));
  s.update(0.0f, 0.002f);
  EXPECT_EQ(s.previousError, 1.0f);
  // New parameters must not disturb a running controller: clearing previousError here would cause
  // a jump in the derivative term. It takes reset to clear the state.
  s.setParameters(params(0.0f, 0, 0, 0.5f, 0, 0, 0, 1.0f));
  EXPECT_EQ(s.previousError, 1.0f);  // the state stays
  s.reset();
  EXPECT_EQ(s.previousError, 0.0f);
  EXPECT_EQ(s.output, 0.0f);
}

// ---- Force tables

TEST(Interpolate, PiecewiseLinear) {
  const ForceTable table = {{-1.0f, 0.0f}, {-0.5f, 1.0f}, {0.5f, -1.0f}, {1.0f, 0.0f}};
  struct Case {
    float x, y;
  };
  for (const Case& c : {Case{-2.0f, 0.0f}, Case{-1.0f, 0.0f}, Case{-0.75f, 0.5f}, Case{-0.5f, 1.0f}, Case{0.0f, 0.0f},
                        Case{0.25f, -0.5f}, Case{0.75f, -0.5f}, Case{1.0f, 0.0f}, Case{3.0f, 0.0f}}) {
    expectNear(interpolate(table, c.x), c.y);
  }
  // A table needs two points to define a segment; with none or one the force is 0, even exactly on
  // the single point. Outside a table the nearest end value holds: at -1 the line would
  // extrapolate to 3, but 5 is returned.
  EXPECT_EQ(interpolate({}, 0.0f), 0.0f);
  EXPECT_EQ(interpolate({{0.0f, 5.0f}}, 0.0f), 0.0f);
  EXPECT_EQ(interpolate({{0.0f, 5.0f}, {1.0f, 7.0f}}, -1.0f), 5.0f);
}

// ---- Damping and inertia

TEST(DampingRenderer, SmoothsItsTargetAndLimitsTheForce) {
  DampingRenderer d(kRate);
  clampRendererInput(d, 1.1f);
  // 2 % of 1.1 is 0.022, and times the speed 2 that is 0.044, negative because damping opposes
  // motion. Once settled, 1.1 × 2 = 2.2 is cut to 1, and after 401 samples the remaining gap is
  // 1.1 × 0.98^401, about 0.0003.
  expectNear(d.update(at(0.0f, 2.0f)), -0.044f);  // 2 % of the way
  float f = 0.0f;
  for (int i = 0; i < 400; ++i) f = d.update(at(0.0f, 2.0f));
  EXPECT_EQ(f, -1.0f);
  expectNear(d.current, 1.1f, 1e-3f);

  struct Case {
    float in, target;
  };
  for (const Case& c : {Case{2.0f, 1.1f}, Case{-1.0f, -0.09f}, Case{0.5f, 0.5f}, Case{1.1f, 1.1f}}) {
    clampRendererInput(d, c.in);
    EXPECT_EQ(d.target, c.target);
  }
}

TEST(InertiaRenderer, StaysWithinItsLimit) {
  InertiaRenderer r(kRate);
  r.target = 5.0f;
  float largest = 0.0f;
  for (int i = 0; i < 2000; ++i) {
    const float a = (i / 50) % 2 ? 400.0f : -400.0f;
    const float f = r.update(at(0.0f, 0.0f, false, a));
    ASSERT_LE(std::fabs(f), 0.4f);
    largest = std::fmax(largest, std::fabs(f));
  }
  // Reaching exactly 0.4 proves that the alternating acceleration really hits the limit; otherwise
  // the bound checked in the loop could hold for a force that stays tiny.
  EXPECT_EQ(largest, 0.4f);
  // It opposes the filtered acceleration.
  InertiaRenderer q(kRate);
  for (int i = 0; i < 100; ++i) q.update(at(0.0f, 0.0f, false, 1.0f));
  EXPECT_LT(q.output, 0.0f);
}

// ---- Detents

TEST(TicksRenderer, DirectionGainFollowsTheTickCount) {
  // Position 0.0390625 is 5/8 of a sixteenth: 0.125 inside the tick, x = 0.625
  // at width 0.2; the tables give -0.8846154 (position) and -0.1607143
  // (direction) there.
  struct Case {
    unsigned ticks;
    float position, gain, force;
  };
  // 16 ticks give gain 3.0 and 15 give 2.5. Position 1.625 / 15 lands on the same fraction of a
  // tick as the first row, so only the gain differs: the forces are -0.0442 + 0.2411 = 0.1968 and
  // -0.0442 + 0.2009 = 0.1567.
  const Case cases[] = {
      {16, 0.0390625f, 3.0f, -0.8846154f * 0.1f * 0.5f + 0.1607143f * 3.0f * 0.5f},
      {15, 1.625f / 15.0f, 2.5f, -0.8846154f * 0.1f * 0.5f + 0.1607143f * 2.5f * 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    TicksRenderer t(kRate);
    t.tickCount = c.ticks;
    expectNear(t.update(at(c.position, 0.5f)), c.force, 1e-5f);
    EXPECT_EQ(t.detent.directionGain, c.gain);
    expectNear(t.detent.input.position, 0.125f, 1e-5f);
  }
  TicksRenderer none(kRate);
  EXPECT_EQ(none.update(at(0.3f, 0.5f)), 0.0f);
  EXPECT_EQ(none.detent.directionGain, 2.0f);
}

TEST(DetentRenderer, SpeedProportionalAndDirectional) {
  DetentRenderer d(kRate);
  // Below 0.08 rev/s there is no force; beyond the detent neither.
  EXPECT_EQ(d.update(at(0.05f, 0.07f)), 0.0f);
  EXPECT_EQ(d.update(at(0.15f, 0.5f)), 0.0f);
  // x = 0.5: position table -0.7142857, direction table -0.2142857.
  const float both = d.update(at(0.05f, 0.5f));
  expectNear(both, -0.7142857f * 0.1f * 0.5f + 0.2142857f * 0.5f, 1e-5f);
  // With both terms the force is -0.0357 + 0.1071 = 0.0714. The velocity of 0.5 is forward, so
  // direction 2 drops the second term and leaves -0.0357.
  d.direction = 2;  // the direction term only while turning backward
  expectNear(d.update(at(0.05f, 0.5f)), -0.7142857f * 0.1f * 0.5f, 1e-5f);
  // Above 1 rev/s the span is a whole turn.
  d.direction = 0;
  expectNear(d.update(at(0.5f, 2.0f)), -0.7142857f * 0.1f * 2.0f + 0.2142857f * 2.0f, 1e-5f);
}

TEST(TimelineRenderer, MarkerWindow) {
  TimelineRenderer t(kRate);
  t.setMarkers({{0, 0, 10.0f}});
  t.position = 10.005f;
  const float f = t.update(at(0.0f, 0.5f));
  // 5 ms past the marker maps to 0.005 / 0.03 = 0.1667. A float near 10 has a spacing of about
  // 1e-6, which the division enlarges to some 3e-5, hence the tolerance of 1e-4.
  expectNear(t.detent.input.position, 0.16667f, 1e-4f);  // x = 0.5556 at width 0.3
  EXPECT_NE(f, 0.0f);
  EXPECT_EQ(t.detent.positionGain, 5.5f);

  TimelineRenderer far(kRate);
  far.setMarkers({{0, 0, 10.0f}});
  far.position = 10.04f;
  EXPECT_EQ(far.update(at(0.0f, 0.5f)), 0.0f);
  EXPECT_EQ(far.detent.input.position, 0.0f);  // the detent was not asked

  // Gains scale with the nominal speed.
  t.setRPM(60.0f);
  t.update(at(0.0f, 0.5f));
  expectNear(t.detent.directionGain, 33.333332f / 60.0f * 5.5f);
}

TEST(TimelineRenderer, AdvancesInPlaybackSeconds) {
  TimelineRenderer t(kRate);
  t.setRPM(33.333332f);
  // At nominal speed one second of samples advances one second of playback; with scale 2 the same
  // turning counts double, so the second loop adds 2 s and ends at 3.
  for (int i = 0; i < 500; ++i) t.advance(33.333332f / 60.0f);
  EXPECT_NEAR(t.position, 1.0f, 1e-4f);
  t.setScale(2.0f);
  for (int i = 0; i < 500; ++i) t.advance(33.333332f / 60.0f);
  EXPECT_NEAR(t.position, 3.0f, 1e-4f);

  // A small sync error is recorded in syncedPosition but does not move the position, so playback
  // does not jump; the later sync is 2 s away and is taken over at once.
  t.syncPosition(3.04f);  // within 50 ms: kept
  EXPECT_NEAR(t.position, 3.0f, 1e-4f);
  EXPECT_EQ(t.syncedPosition, 3.04f);
  t.syncPosition(5.0f);
  EXPECT_EQ(t.position, 5.0f);
}

TEST(TimelineRenderer, WithoutNominalSpeedThePositionStays) {
  TimelineRenderer t(kRate);
  t.setRPM(0.0f);
  EXPECT_EQ(t.gainScale, 1.0f);
  t.position = 2.0f;
  for (float v : {0.5f, -3.0f, 0.0f}) EXPECT_EQ(t.advance(v), 2.0f);
  // A position that is not a number is repaired by the next sync.
  t.position = std::numeric_limits<float>::quiet_NaN();
  // Comparisons with NaN are false, so a sync that only asked whether the difference exceeds 50 ms
  // would keep the NaN for good.
  t.syncPosition(1.5f);
  EXPECT_EQ(t.position, 1.5f);
}

// ---- Flywheel and gestures

TEST(AdmittanceInertiaRenderer, FollowsTheHandAndSlowsByFriction) {
  AdmittanceInertiaRenderer r(kRate);
  r.configure({0.0f, 2.7f, 50.0f, 0.05f, 0.007f, 0.086396f, 0.026215f, 1.0f});
  r.speed = 0.5f;
  // Hand at the flywheel's speed: only friction acts.
  r.update(at(0.0f, 0.5f));
  // Friction takes 0.0003 of the speed per sample: 0.5 becomes 0.49985. The controller then aims
  // at the flywheel's speed, not at the hand's.
  expectNear(r.speed, 0.5f - 0.0003f * 0.5f);
  expectNear(r.controller.setpoint, r.speed);
  expectNear(r.controller.kp, 2.7f);  // gain 1 at half a turn per second
  // A hand faster than the flywheel pulls it up by 2.5 % of the difference.
  r.speed = 0.5f;
  r.update(at(0.0f, 1.5f));
  const float s = 0.5f - 0.0003f * 0.5f;
  expectNear(r.speed, s + (1.5f - s) * 0.025f);
  // A slow flywheel gets the lower gain and the extra slow-down.
  r.speed = 0.02f;
  r.update(at(0.0f, 0.02f));
  expectNear(r.controller.kp, 2.7f * (0.04f + 0.3f));
  const float s2 = 0.02f - 0.0003f * 0.02f;
  expectNear(r.speed, s2 + (12.0f * 0.04f - 1.0f) * s2 * (8.0f * 0.0003f));
}

// The catch-up: a hand more than 0.06 turns per second faster than the
// flywheel pulls it up by 2.5 % of the difference, one that slower by 1 %;
// within 0.06 either way only friction acts.
TEST(AdmittanceInertiaRenderer, CatchesUpFasterThanItFallsBack) {
  const float s = 0.5f - 0.0003f * 0.5f;  // the flywheel after friction
  struct Case {
    const char* what;
    float hand;
    float speed;
  };
  const Case cases[] = {
      {"a faster hand", s + 0.5f, s + 0.5f * 0.025f},
      {"a slower hand", s - 0.4f, s - 0.4f * 0.01f},
      {"a hand standing still", 0.0f, s - s * 0.01f},
      {"slightly faster", s + 0.05f, s},
      {"slightly slower", s - 0.05f, s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AdmittanceInertiaRenderer r(kRate);
    r.configure({0.0f, 2.7f, 50.0f, 0.05f, 0.007f, 0.086396f, 0.026215f, 1.0f});
    r.speed = 0.5f;
    r.update(at(0.0f, c.hand));
    expectNear(r.speed, c.speed);
    expectNear(r.controller.setpoint, c.speed);
  }
}

TEST(KinematicGestureDetector, ReleaseSpinningBackwardLastsOneSample) {
  KinematicGestureDetector g(kRate);
  g.update(at(0.0f, -3.0f, true));
  EXPECT_FALSE(g.releasedSpinningBackward());
  EXPECT_TRUE(g.touchHistory[0].touched);
  g.update(at(0.0f, -3.0f, false));
  EXPECT_TRUE(g.releasedSpinningBackward());
  EXPECT_FALSE(g.releasedSpinningForward());
  EXPECT_EQ(g.releaseHistory[0].velocity, -3.0f);
  // The flag marks only the edge from touched to untouched, so a second free sample clears it and
  // a caller has to ask after every update.
  g.update(at(0.0f, -3.0f, false));
  EXPECT_FALSE(g.releasedSpinningBackward());

  struct Case {
    HapticInput now;
    bool forwardOrPushed, slowOrTouched, touchedOrReversing;
  };
  const Case cases[] = {
      {at(0.0f, -0.1f), true, true, true},
      {at(0.0f, -0.2f), false, true, true},
      {at(0.0f, -0.2f, true, 5.0f), true, true, true},
      {at(0.0f, 0.5f), true, false, false},
      {at(0.0f, 0.0005f), true, true, false},
  };
  for (const Case& c : cases) {
    g.update(c.now);
    EXPECT_EQ(g.movingForwardOrPushed(), c.forwardOrPushed);
    EXPECT_EQ(g.slowOrTouched(), c.slowOrTouched);
    EXPECT_EQ(g.touchedOrReversing(), c.touchedOrReversing);
  }
}

TEST(KinematicGestureDetector, KeepsTheLastFourTouches) {
  KinematicGestureDetector g(kRate);
  for (int i = 1; i <= 6; ++i) {
    HapticInput in = at(0.0f, float(i), true);
    in.counts = i;
    g.update(in);
    // The untouched sample between two touches makes the next one a new touch. Six touches go in
    // and the newest comes first, so the slots hold 6, 5, 4 and 3, while 1 and 2 have dropped out.
    g.update(at(0.0f, 0.0f, false));
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(g.touchHistory[i].counts, 6 - i);
}

// ---- No allocation while rendering

TEST(HapticRenderers, RenderWithoutAllocating) {
  DampingRenderer damping(kRate);
  InertiaRenderer inertia(kRate);
  DetentRenderer detent(kRate);
  TicksRenderer ticks(kRate);
  ticks.tickCount = 16;
  TimelineRenderer timeline(kRate);
  timeline.setMarkers({{0, 0, 0.0f}, {0, 0, 0.01f}, {0, 0, 0.5f}});
  AdmittanceInertiaRenderer flywheel(kRate);
  KinematicGestureDetector gestures(kRate);
  {
    // Without this check a counter that never counts would let the test pass; three ints in a
    // vector need exactly one allocation.
    platform::testing::AllocationCounter probe;  // the counter sees allocations
    std::vector<int> v(3);
    EXPECT_EQ(probe.count(), 1u);
  }
  float sum = 0.0f;
  platform::testing::AllocationCounter counter;
  for (int i = 0; i < 3000; ++i) {
    const HapticInput in = at(float(i % 100) / 100.0f, float(i % 7) - 3.0f, i % 3 == 0, float(i % 5));
    timeline.advance(in.velocity);
    sum += damping.update(in) + inertia.update(in) + detent.update(in) + ticks.update(in) + timeline.update(in) +
           flywheel.update(in) + gestures.update(in);
  }
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_TRUE(std::isfinite(sum));
}

}  // namespace
