#pragma once
// The jog and turntable behaviours of one motorised deck, built from the
// force laws of HapticRenderers.hpp. A jog wheel is a free wheel with ticks,
// timeline markers, damping and inertia, or a knob; a turntable platter is
// held at a set speed by the motor, slowed or pushed by the hand, and handed
// over to simulated inertia after a push or a backward throw.
// HapticDriveJogWheelRenderer feeds both behaviours every sample and returns
// the force of the selected one.
#include <cstdint>
#include <vector>

#include "yq/ember2/HapticRenderers.hpp"

namespace YQ::Ember2 {

// The settings of a drive core, copied as a whole.
struct HapticDriveSettings {
  HapticDriveSettings();

  HapticFilterParameters controllerA;
  HapticFilterParameters controllerB;
  AdaptiveFilterMapping filter0;
  AdaptiveFilterMapping filter1;
  AdaptiveFilterMapping filter2;  // disabled: passes its input through
  float inertiaAmount = 0.08f;
};

// Two speed controllers and three low-pass sections. Silent (`active`
// false) until settings are applied.
struct HapticDriveCore {
  void apply(const HapticDriveSettings& s, float sampleRate);
  void setSampleRate(int fs);
  void setSetpoints(float x) { controllerA.setpoint = controllerB.setpoint = x; }

  HapticFilterState controllerA;
  HapticFilterState controllerB;
  AdaptiveFilter filter0;
  AdaptiveFilter filter1;
  AdaptiveFilter filter2;
  HapticDriveSettings settings;
  bool active = false;
};

// The jog wheel: ticks while free and the motor is on, timeline markers
// while touched (when enabled), damping always, inertia after a backward
// throw; in knob mode the wheel turns the damping target instead.
class JogRenderer : public HapticRenderer {
 public:
  explicit JogRenderer(float sampleRate);
  float render(HapticInput& in) override;
  void setParameters(const HapticDriveCore& c);
  void setMotorOn(bool b) {
    motorOn = b;
    gestureMode = 0;
  }

  HapticDriveCore core;
  KinematicGestureDetector gestures;
  bool motorOn = false;
  TicksRenderer ticks;
  TimelineRenderer timeline;
  bool timelineHaptics = false;
  InertiaRenderer inertia;
  DampingRenderer damping;
  bool knobMode = false;
  std::int32_t gestureMode = 0;  // 0 none, 1 inertia after a backward throw, 2 free after a forward throw
};

// The turntable platter.
class TurntableRenderer : public HapticRenderer {
 public:
  explicit TurntableRenderer(float sampleRate);
  float render(HapticInput& in) override;
  void setParameters(const HapticDriveCore& c);
  void setMotorOn(bool b) {
    motorOn = b;
    gestureMode = 0;
  }
  void startFlywheel() {
    flywheel.speed = motorSpeed;
    gestureMode = 2;
  }

  HapticDriveCore core;
  KinematicGestureDetector gestures;
  bool motorOn = false;
  float filteredSpeed = 1.0f;
  float nominalSpeed = 0.5555556f;  // revolutions per second of playback at pitch 0
  float motorSpeed = 0.5555556f;    // revolutions per second the motor holds
  TimelineRenderer timeline;
  bool timelineHaptics = false;
  InertiaRenderer inertia;
  AdmittanceInertiaRenderer flywheel;
  std::int32_t gestureMode = 0;  // 0 none, 1 inertia after a backward throw, 2 flywheel
};

// One deck: both behaviours, `mode` 1 jog, 2 turntable, any other silent.
class HapticDriveJogWheelRenderer : public HapticRenderer {
 public:
  explicit HapticDriveJogWheelRenderer(float sampleRate);
  float render(HapticInput& in) override;
  void setParameters(const HapticDriveCore& c);
  void setMotorOn(bool b);
  // The value reported with the wheel's movement: the jog's filtered speed,
  // or the platter's speed relative to the nominal one (0 without one).
  float currentValue() const;
  void setMarkers(const std::vector<TimelineMarker>& markers);
  void syncPosition(float p);
  void setTimelineScale(float s) { turntable.timeline.setScale(s); }
  void setTimelineHaptics(bool b) { jog.timelineHaptics = turntable.timelineHaptics = b; }

  bool motorOn = false;
  std::int32_t mode = 0;
  HapticDriveCore core;
  TurntableRenderer turntable;
  JogRenderer jog;
};

}  // namespace YQ::Ember2
