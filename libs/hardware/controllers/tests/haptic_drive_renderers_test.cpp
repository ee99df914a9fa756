/*
 * Checks the two behaviours of a motorised wheel, a jog wheel and a turntable platter, and the
 * deck renderer that holds both. Each test feeds samples at 500 Hz and compares the returned force
 * with fields of the sub-renderers. The deck hands parameters, motor state and markers to both
 * behaviours and advances both on every sample; mode 1 returns the jog force, mode 2 the turntable
 * force, and modes 0 and 3 return zero. Without parameters the renderers stay silent. Gesture
 * modes carry over between samples, so the order of update calls matters.
 */
#include "yq/ember2/HapticDriveRenderers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#define PLATFORM_TESTING_ALLOCATION_COUNTER_ONLY
#include "platform/testing/allocation_counter.hpp"
#include "support/haptic_test_support.hpp"

namespace {

using namespace YQ::Ember2;

constexpr float kRate = 500.0f;
constexpr float kThirtyThree = 0.5555556f;  // 33 1/3 rpm in rev/s

using haptic_test::at;
using haptic_test::expectNear;

// Applying the settings is what makes a core active; a core that was only constructed reports
// active as false.
HapticDriveCore defaultCore() {
  HapticDriveCore core;
  core.apply(HapticDriveSettings(), kRate);
  return core;
}

TEST(HapticDriveCore, AppliesTheDefaultSettings) {
  const HapticDriveSettings s;
  EXPECT_EQ(s.controllerA.kp, 2.7f);
  EXPECT_EQ(s.controllerA.outputLimit, 0.2f);
  EXPECT_EQ(s.controllerB.outputLimit, 1.0f);
  EXPECT_EQ(s.controllerB.kc, s.controllerA.kc);
  EXPECT_FALSE(s.filter2.enabled);
  EXPECT_EQ(s.filter2.maxCutoff, 0.0f);

  HapticDriveCore core;
  EXPECT_FALSE(core.active);
  core.apply(s, kRate);
  EXPECT_TRUE(core.active);
  EXPECT_EQ(core.filter0.cutoff, 20.0f);
  EXPECT_EQ(core.filter1.cutoff, 40.0f);
  EXPECT_EQ(core.filter1.sampleTime, 1.0f / 500.0f);
  EXPECT_EQ(core.controllerA.ki, 50.0f);
  EXPECT_EQ(core.controllerB.outputLimit, 1.0f);
  EXPECT_EQ(core.filter2.process(0.75f), 0.75f);  // the third section passes its input
  core.setSetpoints(0.3f);
  EXPECT_EQ(core.controllerA.setpoint, 0.3f);
  EXPECT_EQ(core.controllerB.setpoint, 0.3f);
}

TEST(HapticDriveJogWheelRenderer, SilentBeforeParameters) {
  JogRenderer jog(kRate);
  TurntableRenderer turntable(kRate);
  HapticDriveJogWheelRenderer deck(kRate);
  jog.setMotorOn(true);
  turntable.setMotorOn(true);
  deck.setMotorOn(true);
  jog.ticks.tickCount = 16;
  for (int mode : {1, 2}) {
    deck.mode = mode;
    for (const HapticInput& in : {at(0.3f, 0.5f), at(0.01f, -2.0f, true, 10.0f), at(0.9f, 0.0f)}) {
      EXPECT_EQ(jog.update(in), 0.0f);
      EXPECT_EQ(turntable.update(in), 0.0f);
      EXPECT_EQ(deck.update(in), 0.0f);
    }
  }
  // With parameters the motor drives a platter at rest.
  deck.setParameters(defaultCore());
  EXPECT_EQ(deck.update(at(0.0f, 0.0f)), 1.0f);
}

TEST(HapticDriveJogWheelRenderer, OtherModesAreSilentWhileBothBehavioursAdvance) {
  for (int silentMode : {0, 3}) {
    SCOPED_TRACE(silentMode);
    HapticDriveJogWheelRenderer silent(kRate), reference(kRate);
    for (auto* d : {&silent, &reference}) {
      d->setParameters(defaultCore());
      d->setMotorOn(true);
      d->jog.ticks.tickCount = 16;
      d->setMarkers({{0, 0, 0.01f}});
    }
    // The returned zero says nothing about the state inside, so the loop below also compares the
    // sub-renderers' own outputs with those of a deck running in mode 1.
    silent.mode = silentMode;
    reference.mode = 1;
    float position = 0.0f;
    for (int i = 0; i < 300; ++i) {
      position = std::fmod(position + 0.0011f, 1.0f);
      const HapticInput in = at(position, 0.55f, i > 150, float(i % 9) - 4.0f);
      EXPECT_EQ(silent.update(in), 0.0f);
      const float expected = reference.update(in);
      ASSERT_EQ(silent.jog.output, expected);
      ASSERT_EQ(silent.turntable.output, reference.turntable.output);
    }
    silent.mode = 1;
    // If the silent deck had skipped any state while muted, its first audible sample would differ
    // here. 0.0390625 × 16 ticks = 0.625 of a tick, a spot where the detent gives force.
    const HapticInput next = at(0.0390625f, 0.6f);  // inside a tick's detent
    EXPECT_EQ(silent.update(next), reference.update(next));
    EXPECT_NE(reference.jog.output, 0.0f);
    silent.mode = 2;
    reference.mode = 2;
    EXPECT_EQ(silent.update(next), reference.update(next));
  }
}

TEST(JogRenderer, KnobModeTurnsTheDampingTarget) {
  JogRenderer jog(kRate);
  jog.setParameters(defaultCore());
  jog.knobMode = true;
  // Two revolutions at one revolution per second: about one unit.
  float position = 0.0f;
  // Each step moves 1 / 500 = 0.002 of a revolution, so 1000 steps make two revolutions in two
  // seconds, which puts about half a unit on each revolution.
  for (int i = 0; i < 1000; ++i) {
    position = std::fmod(position + 1.0f / kRate, 1.0f);
    jog.update(at(position, 1.0f));
  }
  EXPECT_NEAR(jog.damping.target, 1.0f, 0.02f);
  EXPECT_LT(jog.damping.target, 1.0f);
  // The position is held at 0 while the velocity stays at 1, so the target follows velocity alone.
  // Another unit would bring it to about 2, but it stops at the upper bound 1.1; the 3000 backward
  // steps below would take off about three units and stop at -0.09.
  for (int i = 0; i < 1000; ++i) jog.update(at(0.0f, 1.0f));
  EXPECT_EQ(jog.damping.target, 1.1f);
  // Turning back lowers it to the bottom of the range.
  for (int i = 0; i < 3000; ++i) jog.update(at(0.0f, -1.0f));
  EXPECT_EQ(jog.damping.target, -0.09f);
  EXPECT_EQ(jog.ticks.input.velocity, 0.0f);  // ticks are not rendered in knob mode
}

TEST(JogRenderer, TicksWhileFreeAndInertiaAfterABackwardThrow) {
  JogRenderer jog(kRate);
  jog.setParameters(defaultCore());
  jog.setMotorOn(true);
  jog.ticks.tickCount = 16;
  clampRendererInput(jog.damping, 0.5f);
  float r = 0.0f;
  for (int i = 0; i < 50; ++i) r = jog.update(at(0.0390625f, 0.5f));  // the filtered speed settles
  EXPECT_EQ(jog.ticks.detent.directionGain, 3.0f);
  EXPECT_NE(jog.ticks.output, 0.0f);
  expectNear(r, jog.ticks.output + jog.damping.output);

  // Touched spinning backward, then released.
  jog.update(at(0.1f, -3.0f, true));
  // The release is recognised from a touched sample followed by an untouched one, so both updates
  // are needed, in this order. While gesture mode 1 lasts, the inertia force is returned alone,
  // without ticks or damping.
  jog.update(at(0.1f, -3.0f, false));
  EXPECT_EQ(jog.gestureMode, 1);
  EXPECT_EQ(jog.output, jog.inertia.output);

  struct Exit {
    std::string name;
    HapticInput in;
    int modeAfter;
  };
  const Exit exits[] = {
      {"still spinning backward", at(0.1f, -1.0f), 1},
      {"slow backward, untouched", at(0.1f, -0.1f), 0},
      {"touched, pushed forward", at(0.1f, -1.0f, true, 5.0f), 0},
      {"touched, not pushed", at(0.1f, -1.0f, true, 1.0f), 1},
  };
  for (const Exit& e : exits) {
    SCOPED_TRACE(e.name);
    // Working on a copy starts each row from the sample just after the throw; updating jog itself
    // would let one row's gesture mode leak into the next.
    JogRenderer j = jog;
    j.update(e.in);
    EXPECT_EQ(j.gestureMode, e.modeAfter);
    if (e.modeAfter == 1) {
      EXPECT_EQ(j.output, j.inertia.output);
    }
  }
  // A forward throw frees the wheel of ticks.
  JogRenderer f = jog;
  f.update(at(0.1f, 2.0f, true));
  f.update(at(0.1f, 2.0f, false));
  EXPECT_EQ(f.gestureMode, 2);
  expectNear(f.output, f.damping.output);
}

TEST(JogRenderer, SetMotorOnCancelsAGesture) {
  HapticDriveJogWheelRenderer deck(kRate);
  deck.jog.gestureMode = 1;
  // Only a change of motor state clears the gesture. The motor starts off, so this call leaves
  // mode 1 in place, while switching it on resets the mode to 0.
  deck.setMotorOn(false);  // unchanged: nothing happens
  EXPECT_EQ(deck.jog.gestureMode, 1);
  deck.setMotorOn(true);
  EXPECT_EQ(deck.jog.gestureMode, 0);
  EXPECT_TRUE(deck.jog.motorOn);
  EXPECT_TRUE(deck.turntable.motorOn);
}

TEST(TurntableRenderer, MotorHoldsTheSpeedGentlyWhileTouched) {
  TurntableRenderer t(kRate);
  t.setParameters(defaultCore());
  EXPECT_EQ(t.inertia.target, 0.08f);
  EXPECT_EQ(t.flywheel.baseParameters.outputLimit, 1.0f);
  EXPECT_EQ(t.update(at(0.0f, 0.0f)), 0.0f);  // motor off
  t.setMotorOn(true);
  EXPECT_EQ(t.update(at(0.0f, 0.0f)), 1.0f);  // controller B toward 0.5555556 rev/s
  EXPECT_EQ(t.core.controllerB.setpoint, kThirtyThree);
  TurntableRenderer touched(kRate);
  touched.setParameters(defaultCore());
  touched.setMotorOn(true);
  EXPECT_EQ(touched.update(at(0.0f, 0.0f, true)), 0.2f);  // controller A, no marker
  // Held at the motor speed, the drive settles to the feed-forward.
  TurntableRenderer held(kRate);
  held.setParameters(defaultCore());
  held.setMotorOn(true);
  float f = 0.0f;
  for (int i = 0; i < 2000; ++i) f = held.update(at(0.0f, kThirtyThree));
  EXPECT_GT(f, 0.0f);
  EXPECT_LT(f, 1.0f);
}

TEST(TurntableRenderer, FlywheelEndConditions) {
  struct Case {
    std::string name;
    float motorSpeed;
    HapticInput in;
    int modeAfter;
  };
  const Case cases[] = {
      {"free at speed", kThirtyThree, at(0.0f, kThirtyThree), 2},
      {"touched", kThirtyThree, at(0.0f, kThirtyThree, true), 0},
      {"reversing", kThirtyThree, at(0.0f, -0.01f), 0},
      {"barely reversing", kThirtyThree, at(0.0f, -0.001f), 2},
      {"flywheel too slow", 0.02f, at(0.0f, 0.02f), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TurntableRenderer t(kRate);
    t.setParameters(defaultCore());
    t.setMotorOn(true);
    t.motorSpeed = c.motorSpeed;
    // startFlywheel copies the motor speed into the flywheel and enters gesture mode 2. An
    // untouched platter at 0.5555556 stays there, while one started at 0.02 leaves on its first
    // sample because the flywheel itself is too slow.
    t.startFlywheel();
    EXPECT_EQ(t.flywheel.speed, c.motorSpeed);
    EXPECT_EQ(t.gestureMode, 2);
    // EXPECT_EQ takes its arguments by reference, so flywheel.output is read after update has run,
    // whatever order the arguments are evaluated in.
    EXPECT_EQ(t.update(c.in), t.flywheel.output);  // the sample that ends it still uses it
    EXPECT_EQ(t.gestureMode, c.modeAfter);
  }
}

TEST(HapticDriveJogWheelRenderer, CurrentValue) {
  HapticDriveJogWheelRenderer deck(kRate);
  deck.turntable.filteredSpeed = 0.5f;
  deck.turntable.nominalSpeed = kThirtyThree;
  deck.jog.input.velocity = 0.25f;
  struct Case {
    int mode;
    float nominal, value;
  };
  // In mode 2 the value is filtered over nominal speed: 0.5 / 0.5555556 = 0.9. A nominal speed of
  // 0 gives 0 instead of a division, mode 1 reports the jog velocity, and modes 0 and 3 report 0.
  for (const Case& c : {Case{2, kThirtyThree, 0.9f}, Case{2, 0.0f, 0.0f}, Case{1, kThirtyThree, 0.25f},
                        Case{0, kThirtyThree, 0.0f}, Case{3, kThirtyThree, 0.0f}}) {
    deck.mode = c.mode;
    deck.turntable.nominalSpeed = c.nominal;
    expectNear(deck.currentValue(), c.value);
  }
}

TEST(HapticDriveJogWheelRenderer, TimelineOperationsReachTheirRenderers) {
  HapticDriveJogWheelRenderer deck(kRate);
  deck.setMarkers({{1, 2, 3.0f}});
  deck.syncPosition(4.0f);
  deck.setTimelineScale(2.0f);
  deck.setTimelineHaptics(true);
  for (const TimelineRenderer* t : {&deck.jog.timeline, &deck.turntable.timeline}) {
    ASSERT_EQ(t->markers.size(), 1u);
    EXPECT_EQ(t->markers[0].time, 3.0f);
    EXPECT_EQ(t->position, 4.0f);
  }
  EXPECT_EQ(deck.turntable.timeline.scale, 2.0f);
  EXPECT_EQ(deck.jog.timeline.scale, 1.0f);
  EXPECT_EQ(deck.jog.timeline.rpm, 60.0f);
  EXPECT_TRUE(deck.jog.timelineHaptics);
  EXPECT_TRUE(deck.turntable.timelineHaptics);
}

TEST(HapticDriveJogWheelRenderer, NoNominalSpeedKeepsEverythingFinite) {
  HapticDriveJogWheelRenderer deck(kRate);
  deck.setParameters(defaultCore());
  deck.mode = 2;
  deck.setMotorOn(true);
  // Speeds and gains are scaled by these nominal values, so zero is the input that could turn a
  // force into infinity or NaN; the timeline must stand still at 0 although the platter turns.
  deck.turntable.nominalSpeed = 0.0f;
  deck.turntable.timeline.setRPM(0.0f);
  deck.setMarkers({{0, 0, 0.0f}});
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(std::isfinite(deck.update(at(0.0f, 0.5f))));
  EXPECT_EQ(deck.turntable.timeline.position, 0.0f);
  EXPECT_EQ(deck.currentValue(), 0.0f);
}

TEST(HapticDriveJogWheelRenderer, RendersWithoutAllocating) {
  HapticDriveJogWheelRenderer deck(kRate);
  deck.setParameters(defaultCore());
  deck.setMotorOn(true);
  deck.setTimelineHaptics(true);
  deck.jog.ticks.tickCount = 24;
  deck.setMarkers({{0, 0, 0.0f}, {0, 0, 0.02f}, {0, 0, 1.0f}});
  float sum = 0.0f;
  platform::testing::AllocationCounter counter;
  for (int i = 0; i < 4000; ++i) {
    // The pattern covers both modes in turns of 1000 samples, starts the flywheel halfway through
    // each turn, and switches touch every 40 samples, so that gestures begin and end inside the
    // counted loop.
    deck.mode = 1 + (i / 1000) % 2;
    if (i % 1000 == 500) deck.turntable.startFlywheel();
    sum += deck.update(at(float(i % 360) / 360.0f, float(i % 11) - 5.0f, (i / 40) % 2 == 0, float(i % 13) - 6.0f));
  }
  EXPECT_EQ(counter.count(), 0u);
  EXPECT_TRUE(std::isfinite(sum));
}

}  // namespace
