/*
 * Computes force sample by sample from the position, velocity, acceleration and touch of a wheel.
 * The renderers for damping, inertia, detents, ticks, timeline markers and a simulated mass build
 * on three tools: a two-state filter, a PID controller with feed-forward, and interpolated force
 * tables. Ticks and timeline each own a detent and hand it a copy of the input with the position
 * remapped around the nearest tick or marker. The gesture detector adds no force and only records
 * touches and releases. Much of the state advances by a fixed share per call, so the renderers
 * rely on a steady call rate.
 */
#include "yq/ember2/HapticRenderers.hpp"

#include <cmath>
#include <utility>

namespace YQ::Ember2 {

namespace {

constexpr float kPi = 3.1415927f;

ForceTable plainDetentPositions() { return {{-1.0f, 0.0f}, {-0.7f, 1.0f}, {0.0f, 0.0f}, {0.7f, -1.0f}, {1.0f, 0.0f}}; }

ForceTable plainDetentDirections() {
  return {{-1.0f, 0.0f},  {-0.3f, 0.3f}, {-0.2f, 0.4f}, {-0.05f, 1.0f}, {0.0f, 0.0f},
          {0.05f, -1.0f}, {0.2f, -0.4f}, {0.3f, -0.3f}, {1.0f, 0.0f}};
}

DetentRenderer tickDetent(float sampleRate) {
  return DetentRenderer(sampleRate, 0.2f,
                        {{-1.0f, 0.0f}, {-0.7f, 1.0f}, {-0.05f, 0.0f}, {0.05f, 0.0f}, {0.7f, -1.0f}, {1.0f, 0.0f}},
                        0.1f,
                        {{-1.0f, 0.0f},
                         {-0.3f, 0.3f},
                         {-0.2f, 0.4f},
                         {-0.1f, 1.0f},
                         {-0.05f, 0.0f},
                         {0.05f, 0.0f},
                         {0.1f, -1.0f},
                         {0.2f, -0.4f},
                         {0.3f, -0.3f},
                         {1.0f, 0.0f}},
                        2.0f);
}

// The odd power keeps the sign and flattens weak forces: 0.5 becomes 0.025, while 1 becomes 0.8.
float markerShaper(float x) {
  const float x2 = x * x;
  return 0.8f * (x2 * x2 * x);
}

DetentRenderer markerDetent(float sampleRate) {
  return DetentRenderer(sampleRate, 0.3f,
                        {{-1.0f, 0.0f}, {-0.7f, 1.0f}, {-0.1f, 0.0f}, {0.1f, 0.0f}, {0.7f, -1.0f}, {1.0f, 0.0f}}, 5.5f,
                        {{-1.0f, 0.0f},
                         {-0.3f, 0.3f},
                         {-0.2f, 0.4f},
                         {-0.1f, 1.0f},
                         {-0.05f, 0.0f},
                         {0.0f, 0.0f},
                         {0.05f, 0.0f},
                         {0.1f, -1.0f},
                         {0.2f, -0.4f},
                         {0.3f, -0.3f},
                         {1.0f, 0.0f}},
                        5.5f, &markerShaper);
}

}  // namespace

// The first three terms of the tangent series, close for small x only: 0.5 gives 0.5458 where the
// tangent is 0.5463.
float tangentSeries(float x) {
  const float x3 = x * x * x;
  const float x5 = x3 * x * x;
  return x + x3 * 0.33333334f + x5 * 0.13333334f;
}

// ---- AdaptiveFilter

float AdaptiveFilter::process(float x) {
  // A disabled filter passes its input through and leaves its states alone, so it resumes from the
  // old ones when enabled again.
  if (!enabled) return x;
  tick(x);
  return low;
}

float AdaptiveFilter::processHighPass(float x) {
  if (!enabled) return x;
  // Advances the same states as process, so only one of the two may be called per sample.
  tick(x);
  return lastInput - k * band - low;
}

void AdaptiveFilter::tick(float x) {
  lastInput = x;
  delta = x - state2;
  // Both outputs are computed from the old states, which is why the states are written last. With
  // a constant input, band settles at 0 and low at the input.
  band = a1 * state1 + a2 * delta;
  low = state2 + a2 * state1 + a3 * delta;
  state1 = 2.0f * band - state1;
  state2 = 2.0f * low - state2;
}

void AdaptiveFilter::updateCoefficients() {
  // Must run after each change of cutoff, sampleTime or k. A cutoff of 0 gives g 0, a1 1, and a2
  // and a3 0, so low holds its last state.
  g = tangentSeries(kPi * cutoff * sampleTime);
  a1 = 1.0f / ((g + k) * g + 1.0f);
  a2 = g * a1;
  a3 = g * a2;
}

void AdaptiveFilter::setCutoffForVelocity(float v) {
  float fc;
  if (adaptive) {
    const float x = std::fabs(v);
    // The logarithmic form works on the exponent, with intercept as a shift of the velocity. The
    // sign of v is ignored.
    fc = logarithmic ? std::pow(10.0f, (x + intercept) * slope) : slope * x + intercept;
    if (fc < minCutoff) fc = minCutoff;
    if (fc > maxCutoff) fc = maxCutoff;
  } else {
    fc = fixedCutoff;
  }
  mappedCutoff = fc;
  cutoff = fc;
  updateCoefficients();
}

// Fits slope and intercept so that the curve passes through both points; the two velocities must
// differ. Logarithmic example: cutoff 10 at velocity 0 and 100 at 1 give slope 1 and intercept 1,
// and velocity 1 then yields 10 to the power 2, or 100. In that form a cutoff of 0 or less keeps
// the previous fit.
void AdaptiveFilter::fitMapping() {
  if (adaptive) {
    if (!logarithmic) {
      slope = (cutoff2 - cutoff1) / (velocity2 - velocity1);
      intercept = cutoff1 - velocity1 * slope;
    } else if (cutoff1 > 0.0f && cutoff2 > 0.0f) {
      const float l1 = std::log10(cutoff1);
      const float l2 = std::log10(cutoff2);
      slope = (l1 - l2) / (velocity1 - velocity2);
      intercept = slope != 0.0f ? l1 / slope - velocity1 : 0.0f;
    }
  }
  // Leaves a cutoff and coefficients that match the mapping until the next velocity arrives.
  setCutoffForVelocity(velocity2);
}

void AdaptiveFilter::setMappingPoints(float c1, float v1, float c2, float v2, float minC, float maxC, bool log) {
  if (c1 == cutoff1 && v1 == velocity1 && c2 == cutoff2 && v2 == velocity2 && minC == minCutoff && maxC == maxCutoff)
    return;
  cutoff1 = c1;
  velocity1 = v1;
  cutoff2 = c2;
  velocity2 = v2;
  minCutoff = minC;
  maxCutoff = maxC;
  logarithmic = log;
  fitMapping();
}

void AdaptiveFilter::configureAdaptive(float velocityNow, float v1, float v2, float c1, float c2, float minC,
                                       float maxC) {
  enabled = true;
  // Has to be set before the points, as fitMapping fits a line only for an adaptive filter. The
  // current velocity comes last, since fitting leaves the cutoff of velocity2.
  adaptive = true;
  setMappingPoints(c1, v1, c2, v2, minC, maxC, true);
  setCutoffForVelocity(velocityNow);
}

// ---- HapticFilterState

float HapticFilterState::update(float measured, float dt) {
  const float e = setpoint - measured;
  // Trapezoidal integration: errors 1 and 3 with dt 0.001 and ki 50 add 2 * 0.05 = 0.1. The limit
  // keeps a lasting error from winding the integral up.
  integral = hapticLimit((previousError + e) * 0.5f * (dt * ki) + integral, -integralLimit, integralLimit);
  // dt must not be 0. previousError is still that of the last call here and is replaced only at
  // the end.
  derivative = kd / dt * (e - previousError);
  float u = e * kp + integral + derivative;
  // Feed-forward: a part proportional to the setpoint plus a constant kc with its sign. It is left
  // out at setpoint 0, so a stopped target gets no push.
  if (std::fabs(setpoint) > 0.0f) u = u + setpoint * kv + (setpoint >= 0.0f ? 1.0f : -1.0f) * kc;
  u = hapticLimit(u, -outputLimit, outputLimit);
  previousError = e;
  output = u;
  return u;
}

// ---- Force tables

float interpolate(const ForceTable& table, float x) {
  // The points must ascend in x. Outside them the end values apply. In plainDetentPositions, 0.35
  // lies halfway between 0 and 0.7 and gives -0.5.
  if (table.size() < 2) return 0.0f;
  if (x < table.front().x) return table.front().y;
  if (x > table.back().x) return table.back().y;
  std::size_t i = 1;
  while (i < table.size() - 1 && !(x < table[i].x)) ++i;
  const ForcePoint& p = table[i - 1];
  const ForcePoint& q = table[i];
  return p.y + (q.y - p.y) * (x - p.x) / (q.x - p.x);
}

// ---- Renderers

void clampRendererInput(DampingRenderer& damping, float x) { damping.target = clampDampingTarget(x); }

float DampingRenderer::render(HapticInput& in) {
  // Closes 2% of the gap per call, so a new target does not make the force jump: from 0 towards 1
  // it goes 0.02, 0.0396 and so on.
  current = current + (target - current) * 0.02f;
  return unitForce(-(current * in.velocity));
}

InertiaRenderer::InertiaRenderer(float sampleRate) : HapticRenderer(sampleRate) {
  filter.sampleTime = sampleTime;
  filter.cutoff = 10.0f;
  filter.updateCoefficients();
}

float InertiaRenderer::render(HapticInput& in) {
  const float a = filter.process(in.acceleration);
  current = current + (target - current) * 0.02f;
  return hapticLimit(-(current * a), -0.4f, 0.4f);
}

DetentRenderer::DetentRenderer(float sampleRate)
    : DetentRenderer(sampleRate, 0.1f, plainDetentPositions(), 0.1f, plainDetentDirections(), 1.0f) {}

DetentRenderer::DetentRenderer(float sampleRate, float width, ForceTable positionTable, float positionGain,
                               ForceTable directionTable, float directionGain, float (*shaper)(float))
    : HapticRenderer(sampleRate),
      width(width),
      positionTable(std::move(positionTable)),
      positionGain(positionGain),
      directionTable(std::move(directionTable)),
      directionGain(directionGain) {
  // A null shaper leaves the member's own default in place; the parameter hides the member, hence
  // this->.
  if (shaper) this->shaper = shaper;
}

float DetentRenderer::render(HapticInput& in) {
  const float v = in.velocity;
  // Above speed 1 the detent spans the full range instead of width. With width 0.2, position 0.1
  // is x 0.5 at low speed but 0.1 at high speed.
  const float span = std::fabs(v) > 1.0f ? 1.0f : width;
  const float x = in.position / span;
  if (std::fabs(x) > 1.0f) return 0.0f;
  // Both forces are multiplied by w, so below speed 0.08 they vanish and a resting wheel is not
  // pushed.
  const float w = std::fabs(v) >= 0.08f ? v : 0.0f;
  const float b = -(interpolate(directionTable, x) * directionGain * w);
  const float a = interpolate(positionTable, x) * positionGain * w;
  // Direction 0 applies the direction table both ways, 1 only for v of 0 or more, 2 only for v of
  // 0 or less. The position force acts in all cases.
  const bool withDirection = direction == 0 || (direction == 1 && v >= 0.0f) || (direction == 2 && v <= 0.0f);
  float f = withDirection ? a + b : a;
  if (shaper) f = shaper(f);
  return unitForce(f);
}

TicksRenderer::TicksRenderer(float sampleRate) : HapticRenderer(sampleRate), detent(tickDetent(sampleRate)) {}

float TicksRenderer::render(HapticInput& in) {
  if (tickCount == 0) return 0.0f;
  const float n = static_cast<float>(tickCount);
  HapticInput inTick = in;
  // Scales one tick interval to 0..1 and shifts it so that the detent sits in the middle. With 4
  // ticks, position 0.35 is 0.1 past a boundary and gives 0.1 * 4 - 0.5 = -0.1.
  inTick.position = std::fmod(in.position, 1.0f / n) * n - 0.5f;
  detent.directionGain = tickCount > 15 ? 3.0f : 2.5f;
  return unitForce(detent.update(inTick));
}

TimelineRenderer::TimelineRenderer(float sampleRate) : HapticRenderer(sampleRate), detent(markerDetent(sampleRate)) {}

void TimelineRenderer::setRPM(float r) {
  rpm = r;
  // A gain of 1 belongs to 33.33 rpm; 60 rpm gives about 0.56.
  gainScale = r != 0.0f ? 33.333332f / r : 1.0f;
}

// One revolution lasts 60 / rpm seconds, so at 60 rpm and scale 1 a velocity of 1 held for a
// second moves the position by 1.
float TimelineRenderer::advance(float v) {
  // Without a nominal speed the playback position does not move.
  if (rpm != 0.0f) position = position + (60.0f / rpm) * (v * sampleTime) * scale;
  return position;
}

void TimelineRenderer::syncPosition(float p) {
  syncedPosition = p;
  // Differences up to 0.05 are left to the renderer's own integration. The finite check is needed
  // because a comparison with not a number is false and would never correct it.
  if (!std::isfinite(position) || std::fabs(position - p) > 0.05f) position = p;
}

float TimelineRenderer::render(HapticInput& in) {
  detent.positionGain = detent.directionGain = gainScale * 5.5f;
  float sum = 0.0f;
  for (const TimelineMarker& marker : markers) {
    const float m = marker.time;
    if (std::fabs(position - m) < 0.03f) {
      HapticInput inWindow = in;
      // Maps the window of 0.03 on either side of the marker to -1..1: marker 1 and position 1.015
      // give 0.5. Markers with overlapping windows add up.
      inWindow.position = (position - (m - 0.03f)) * 33.333332f - 1.0f;
      sum = sum + detent.update(inWindow);
    }
  }
  return unitForce(sum);
}

float AdmittanceInertiaRenderer::render(HapticInput& in) {
  const float m = std::fmin(std::fabs(2.0f * speed), 1.0f);
  const float g = hapticLimit(m + 0.3f, 0.0f, 1.0f);
  // Starts from the base gains on each call, so the scaling by g, 0.3 at rest up to 1 from speed
  // 0.5, does not accumulate.
  HapticFilterParameters p = baseParameters;
  p.kp = p.kp * g;
  p.kd = p.kd * g;
  controller.setParameters(p);
  const float h = hapticLimit(12.0f * m, 0.0f, 1.0f);
  float s = speed - friction * speed;
  // Below a speed of about 0.042 h drops under 1 and adds up to eight times the friction, which
  // brings a slow mass to rest sooner.
  s = s + (h - 1.0f) * s * (8.0f * friction);
  const float d = in.velocity - s;
  // Small differences from the wheel leave the simulated speed alone. Beyond the threshold it
  // takes over a share of the difference, set separately for speeding up and slowing down.
  if (std::fabs(d) > catchUpThreshold) s = d > 0.0f ? s + d * catchUpFaster : s + d * catchUpSlower;
  speed = s;
  controller.setpoint = s;
  return unitForce(controller.update(in.velocity, sampleTime));
}

float KinematicGestureDetector::render(HapticInput& in) {
  const auto push = [&in](std::array<HapticInput, 4>& history) {
    // Shifts from the old end so that no entry is overwritten before it has moved; index 0 is the
    // newest.
    for (std::size_t i = history.size() - 1; i > 0; --i) history[i] = history[i - 1];
    history[0] = in;
  };
  if (in.touched && !previousInput.touched) push(touchHistory);
  if (!in.touched && previousInput.touched) push(releaseHistory);
  return 0.0f;
}

}  // namespace YQ::Ember2
