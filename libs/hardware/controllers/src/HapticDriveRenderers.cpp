/*
 * Combines the single-effect renderers into the force of a jog wheel and of a turntable, and
 * returns one of the two by mode. Settings travel down as a core: apply fills its filters and
 * controllers, and each setParameters takes a copy and sets it to the renderer's own sample rate.
 * Until apply has made the core active, each render here returns 0. The jog and turntable renders
 * show the gestures the raw velocity first, then put the filtered one into the input for the
 * effects that follow.
 */
#include "yq/ember2/HapticDriveRenderers.hpp"

namespace YQ::Ember2 {

namespace {

// A mapping block with every field 0 (disabled, fixed cut-off 0).
AdaptiveFilterMapping zeroMapping() {
  AdaptiveFilterMapping m;
  m.enabled = false;
  m.adaptive = false;
  m.logarithmic = false;
  m.minCutoff = m.maxCutoff = m.velocity1 = m.velocity2 = m.cutoff1 = m.cutoff2 = m.fixedCutoff = 0.0f;
  return m;
}

// With adaptive left false, the filter uses fixedCutoff at any velocity.
AdaptiveFilterMapping fixedMapping(float cutoff) {
  AdaptiveFilterMapping m = zeroMapping();
  m.enabled = true;
  m.fixedCutoff = cutoff;
  return m;
}

}  // namespace

HapticDriveSettings::HapticDriveSettings()
    : controllerA{0.0f, 2.7f, 50.0f, 0.05f, 0.007f, 0.086396f, 0.026215f, 0.2f},
      controllerB{0.0f, 2.7f, 50.0f, 0.05f, 0.007f, 0.086396f, 0.026215f, 1.0f},
      filter0(fixedMapping(20.0f)),
      filter1(fixedMapping(40.0f)),
      filter2(zeroMapping()) {}

void HapticDriveCore::apply(const HapticDriveSettings& s, float sampleRate) {
  settings = s;
  // The sample rate has to be set before the mappings, because fitMapping ends by computing
  // coefficients from sampleTime.
  setSampleRate(static_cast<int>(sampleRate));
  controllerA.setParameters(s.controllerA);
  controllerB.setParameters(s.controllerB);
  filter0.setMapping(s.filter0);
  filter0.fitMapping();
  filter1.setMapping(s.filter1);
  filter1.fitMapping();
  filter2.setMapping(s.filter2);
  filter2.fitMapping();
  active = true;
}

// fs must be above 0, since sampleTime is its reciprocal. The coefficients depend on sampleTime
// and are recomputed along with it.
void HapticDriveCore::setSampleRate(int fs) {
  for (AdaptiveFilter* f : {&filter0, &filter1, &filter2}) {
    f->sampleTime = 1.0f / static_cast<float>(fs);
    f->updateCoefficients();
  }
}

// ---- JogRenderer

JogRenderer::JogRenderer(float sampleRate)
    : HapticRenderer(sampleRate),
      gestures(sampleRate),
      ticks(sampleRate),
      timeline(sampleRate),
      inertia(sampleRate),
      damping(sampleRate) {
  timeline.setScale(1.0f);
  timeline.setRPM(60.0f);
}

void JogRenderer::setParameters(const HapticDriveCore& c) {
  core = c;
  core.setSampleRate(static_cast<int>(sampleRate));
  // Drops the damping target built up in knob mode; the damping itself glides to the new target
  // during rendering.
  clampRendererInput(damping, 0.0f);
}

float JogRenderer::render(HapticInput& in) {
  if (!core.active) return 0.0f;
  gestures.update(in);
  in.velocity = core.filter1.process(in.velocity);
  float r = 0.0f;
  if (knobMode) {
    // Half a unit per revolution, within the knob's range.
    clampRendererInput(damping, in.velocity * sampleTime * 0.5f + damping.target);
  } else {
    // Ticks and timeline are both updated before one is chosen, so the playback position keeps
    // moving while the wheel is not touched.
    const float t = ticks.update(in);
    timeline.advance(in.velocity);
    const float m = timeline.update(in);
    if (gestures.releasedSpinningBackward())
      gestureMode = 1;
    else if (gestures.releasedSpinningForward())
      gestureMode = 2;
    else if (gestures.movingForwardOrPushed() && gestures.slowOrTouched())
      gestureMode = 0;
    if (in.touched)
      r = timelineHaptics ? m : 0.0f;
    else
      r = motorOn && gestureMode != 2 ? t : 0.0f;
  }
  r = r + damping.update(in);
  const float i = inertia.update(in);
  // In gesture mode 1 inertia replaces the whole sum, damping included.
  if (gestureMode == 1) r = i;
  return unitForce(r);
}

// ---- TurntableRenderer

TurntableRenderer::TurntableRenderer(float sampleRate)
    : HapticRenderer(sampleRate),
      gestures(sampleRate),
      timeline(sampleRate),
      inertia(sampleRate),
      flywheel(sampleRate) {}

void TurntableRenderer::setParameters(const HapticDriveCore& c) {
  core = c;
  core.setSampleRate(static_cast<int>(sampleRate));
  inertia.target = core.settings.inertiaAmount;
  flywheel.configure(core.settings.controllerB);
}

float TurntableRenderer::render(HapticInput& in) {
  if (!core.active) return 0.0f;
  gestures.update(in);
  // Both filters need the raw velocity, so it is saved before in.velocity is overwritten. The
  // output of filter1 feeds the controllers and effects, that of filter0 moves the timeline.
  const float v = in.velocity;
  in.velocity = core.filter1.process(v);
  filteredSpeed = core.filter0.process(v);
  core.setSetpoints(motorOn ? motorSpeed : 0.0f);
  // Both controllers run on each pass although at most one is used, so a touch or release does not
  // switch to one with stale state.
  const float a = core.controllerA.update(in.velocity, sampleTime);
  const float b = core.controllerB.update(in.velocity, sampleTime);
  timeline.advance(filteredSpeed);
  const float t = timeline.update(in);
  float r;
  if (motorOn)
    r = in.touched ? t + a : b;
  else
    r = in.touched && timelineHaptics ? t : 0.0f;
  const float i = inertia.update(in);
  const float f = flywheel.update(in);
  // Mode 1 gives the force to inertia until the wheel moves forward or is pushed. Mode 2 gives it
  // to the flywheel until a touch, a reversal or a speed below 0.03. The pass that ends a mode
  // still returns that mode's force.
  if (gestures.releasedSpinningBackward()) gestureMode = 1;
  if (gestureMode == 1) {
    r = i;
    if (gestures.movingForwardOrPushed()) gestureMode = 0;
  } else if (gestureMode == 2) {
    r = f;
    if (gestures.touchedOrReversing() || static_cast<double>(flywheel.speed) < 0.03) gestureMode = 0;
  }
  return unitForce(r);
}

// ---- HapticDriveJogWheelRenderer

HapticDriveJogWheelRenderer::HapticDriveJogWheelRenderer(float sampleRate)
    : HapticRenderer(sampleRate), turntable(sampleRate), jog(sampleRate) {}

void HapticDriveJogWheelRenderer::setParameters(const HapticDriveCore& c) {
  core = c;
  core.setSampleRate(static_cast<int>(sampleRate));
  jog.setParameters(c);
  turntable.setParameters(c);
}

void HapticDriveJogWheelRenderer::setMotorOn(bool b) {
  if (b == motorOn) return;
  motorOn = b;
  jog.setMotorOn(b);
  turntable.setMotorOn(b);
}

float HapticDriveJogWheelRenderer::currentValue() const {
  if (mode == 1) return jog.input.velocity;
  // A speed relative to nominal, so 1 means nominal speed; a nominal speed of 0 gives 0 instead of
  // a division by zero.
  if (mode == 2) return turntable.nominalSpeed != 0.0f ? turntable.filteredSpeed / turntable.nominalSpeed : 0.0f;
  return 0.0f;
}

void HapticDriveJogWheelRenderer::setMarkers(const std::vector<TimelineMarker>& markers) {
  jog.timeline.setMarkers(markers);
  turntable.timeline.setMarkers(markers);
}

void HapticDriveJogWheelRenderer::syncPosition(float p) {
  jog.timeline.syncPosition(p);
  turntable.timeline.syncPosition(p);
}

float HapticDriveJogWheelRenderer::render(HapticInput& in) {
  if (!core.active) return 0.0f;
  // Both renderers run whichever mode is set, so the timeline, filters and gestures of the idle
  // one are current when the mode changes.
  const float j = jog.update(in);
  const float t = turntable.update(in);
  if (mode == 1) return j;
  if (mode == 2) return t;
  return 0.0f;
}

}  // namespace YQ::Ember2
