#pragma once
// Force laws of a motorised jog wheel. Once per input report the wheel's
// kinematic record goes through a renderer, which answers with a force
// between -1 and 1 (a fraction of the motor's drive). The building blocks:
// a second-order low-pass section whose cut-off can follow a speed, a PID
// controller with feed-forward and piecewise-linear force tables; the
// elementary renderers: damping, inertia, detents, ticks, timeline markers,
// a simulated flywheel and a touch-gesture detector.
//
// All arithmetic is single precision unless a comment says otherwise. A
// renderer is used by one thread at a time and allocates nothing while it
// renders; its owner serialises set-up and rendering.
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace YQ::Ember2 {

// The wheel's kinematic record.
struct HapticInput {
  std::uint32_t time = 0;     // device clock, ticks of 10 ns
  std::int32_t counts = 0;    // encoder steps, 0 to 2879
  float position = 0.0f;      // revolutions, 0 <= position < 1
  float velocity = 0.0f;      // revolutions per second
  float acceleration = 0.0f;  // revolutions per second per second
  bool touched = false;       // the wheel's top is touched
};

// x + x^3/3 + 2x^5/15, the tangent's series, used for the filter's prewarp.
float tangentSeries(float x);

// Limits x to lo..hi (a NaN stays NaN).
inline float hapticLimit(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }
// The force limit every renderer ends with.
inline float unitForce(float f) { return hapticLimit(f, -1.0f, 1.0f); }

// The base of every force law. `update` keeps the previous and the current
// record and hands the renderer its own copy of the input, which `render`
// may change (the drive renderers replace its velocity by a filtered one).
class HapticRenderer {
 public:
  explicit HapticRenderer(float sampleRate) : sampleTime(1.0f / sampleRate), sampleRate(sampleRate) {}

  float update(const HapticInput& in) {
    previousInput = input;
    input = in;
    output = render(input);
    return output;
  }

  virtual float render(HapticInput& input) = 0;

  float output = 0.0f;
  HapticInput input;
  HapticInput previousInput;
  float sampleTime;
  float sampleRate;

 protected:
  // Renderers live as members of their owners and are never deleted through
  // the base.
  ~HapticRenderer() = default;
  HapticRenderer(const HapticRenderer&) = default;
  HapticRenderer& operator=(const HapticRenderer&) = default;
};

// How a filter's cut-off is chosen; copied as a whole by the drive settings.
struct AdaptiveFilterMapping {
  bool enabled = true;
  bool adaptive = false;
  bool logarithmic = false;
  float minCutoff = 0.0f;
  float maxCutoff = 1000.0f;
  float velocity1 = 0.0f;
  float velocity2 = 1.0f;
  float cutoff1 = 1.0f;
  float cutoff2 = 1.0f;
  float fixedCutoff = 0.0f;
};

// A second-order low-pass section in state-variable form with trapezoidal
// integration (Butterworth damping). The cut-off is fixed, or mapped from a
// speed, linearly or logarithmically through two points; only the set-up
// operations change it.
class AdaptiveFilter : public AdaptiveFilterMapping {
 public:
  // Returns the low-pass output (the input itself while disabled).
  float process(float x);
  // Returns the high-pass output (the input itself while disabled).
  float processHighPass(float x);
  // One step of the section.
  void tick(float x);
  // The coefficients for `cutoff` at `sampleTime`.
  void updateCoefficients();
  // The cut-off for a speed (the fixed cut-off while not adaptive).
  void setCutoffForVelocity(float v);
  // Fits slope and intercept through both mapping points, then takes the
  // cut-off for velocity2.
  void fitMapping();
  // Stores the mapping points and refits, unless the six numbers are the
  // stored ones (then the flag stays too).
  void setMappingPoints(float cutoff1, float velocity1, float cutoff2, float velocity2, float minCutoff,
                        float maxCutoff, bool logarithmic);
  // Enables a logarithmic mapping and takes the cut-off for velocityNow.
  void configureAdaptive(float velocityNow, float velocity1, float velocity2, float cutoff1, float cutoff2,
                         float minCutoff, float maxCutoff);

  const AdaptiveFilterMapping& mapping() const { return *this; }
  void setMapping(const AdaptiveFilterMapping& m) { static_cast<AdaptiveFilterMapping&>(*this) = m; }

  float state1 = 0.0f;
  float state2 = 0.0f;
  float a1 = 1.0f;
  float a2 = 0.0f;
  float a3 = 0.0f;
  float band = 0.0f;
  float low = 0.0f;
  float delta = 0.0f;
  float lastInput = 0.0f;
  float cutoff = 0.0f;
  float g = 0.0f;
  float k = 1.4142135f;
  float sampleTime = 1.0f;
  float mappedCutoff = 1.0f;
  float slope = -1.0f;
  float intercept = -1.0f;
};

// The eight parameters of a speed controller, copied as one block.
struct HapticFilterParameters {
  float setpoint = 0.0f;
  float kp = 0.0f;
  float ki = 0.0f;
  float integralLimit = 0.5f;
  float kd = 0.0f;
  float kv = 0.0f;
  float kc = 0.0f;
  float outputLimit = 1.0f;
};

// A PID controller with speed (kv) and friction (kc) feed-forward.
class HapticFilterState : public HapticFilterParameters {
 public:
  float update(float measured, float dt);
  void setParameters(const HapticFilterParameters& p) { static_cast<HapticFilterParameters&>(*this) = p; }
  const HapticFilterParameters& parameters() const { return *this; }
  void reset() { previousError = output = integral = derivative = 0.0f; }

  float previousError = 0.0f;
  float output = 0.0f;
  float integral = 0.0f;
  float derivative = 0.0f;
};

// A force table: points sorted by x.
struct ForcePoint {
  float x;
  float y;
};
using ForceTable = std::vector<ForcePoint>;

// Piecewise-linear lookup; below the first or above the last point the end
// value holds; fewer than two points give 0.
float interpolate(const ForceTable& table, float x);

class DampingRenderer : public HapticRenderer {
 public:
  using HapticRenderer::HapticRenderer;
  float render(HapticInput& in) override;

  float target = 0.0f;
  float current = 0.0f;
};

// The damping target, limited to -0.09 .. 1.1 (the knob's range).
inline constexpr float kDampingTargetMin = -0.09f;
inline constexpr float kDampingTargetMax = 1.1f;
inline float clampDampingTarget(float x) { return hapticLimit(x, kDampingTargetMin, kDampingTargetMax); }
void clampRendererInput(DampingRenderer& damping, float x);

class InertiaRenderer : public HapticRenderer {
 public:
  explicit InertiaRenderer(float sampleRate);
  float render(HapticInput& in) override;

  float target = 0.08f;
  float current = 0.0f;
  AdaptiveFilter filter;
};

// A speed-proportional force shaped by the position inside a detent.
class DetentRenderer : public HapticRenderer {
 public:
  // The plain detent.
  explicit DetentRenderer(float sampleRate);
  DetentRenderer(float sampleRate, float width, ForceTable positionTable, float positionGain, ForceTable directionTable,
                 float directionGain, float (*shaper)(float) = nullptr);
  float render(HapticInput& in) override;

  float width;
  ForceTable positionTable;
  float positionGain;
  ForceTable directionTable;
  float directionGain;
  std::int32_t direction = 0;  // 0 both ways, 1 the direction term only forward, 2 only backward
  std::function<float(float)> shaper;
};

class TicksRenderer : public HapticRenderer {
 public:
  explicit TicksRenderer(float sampleRate);
  float render(HapticInput& in) override;

  std::uint32_t tickCount = 0;
  DetentRenderer detent;
};

// A marker of the timeline; the first two words belong to whoever builds
// the list.
struct TimelineMarker {
  std::int32_t first = 0;
  std::int32_t second = 0;
  float time = 0.0f;  // seconds of playback at the nominal speed
};

// Detents at timeline markers: the wheel's movement advances a playback
// position, and within 30 ms of a marker the wheel feels a detent.
class TimelineRenderer : public HapticRenderer {
 public:
  explicit TimelineRenderer(float sampleRate);
  float render(HapticInput& in) override;

  void setRPM(float r);
  void setScale(float s) { scale = s; }
  // Moves the position by the revolutions of one sample at v rev/s; with
  // rpm 0 the position stays.
  float advance(float v);
  // Takes p when the position is more than 50 ms away (or not a number).
  void syncPosition(float p);
  void setMarkers(const std::vector<TimelineMarker>& m) { markers = m; }

  float rpm = 33.333332f;
  float scale = 1.0f;
  float syncedPosition = 0.0f;
  std::vector<TimelineMarker> markers;
  float position = 0.0f;
  DetentRenderer detent;
  float gainScale = 1.0f;
};

// A flywheel that keeps turning after a push and follows the hand.
class AdmittanceInertiaRenderer : public HapticRenderer {
 public:
  using HapticRenderer::HapticRenderer;
  float render(HapticInput& in) override;
  void configure(const HapticFilterParameters& p) {
    baseParameters = p;
    controller.setParameters(p);
  }

  float speed = 0.0f;
  HapticFilterParameters baseParameters;
  float friction = 0.0003f;
  float catchUpFaster = 0.025f;
  float catchUpSlower = 0.01f;
  float catchUpThreshold = 0.06f;
  HapticFilterState controller;
};

// Remembers the inputs at which the wheel became touched or was released
// and answers gesture questions on the current and previous input.
class KinematicGestureDetector : public HapticRenderer {
 public:
  using HapticRenderer::HapticRenderer;
  float render(HapticInput& in) override;

  bool releasedSpinningBackward() const { return !input.touched && previousInput.touched && input.velocity < -2.5f; }
  bool releasedSpinningForward() const { return !input.touched && previousInput.touched && input.velocity > 1.0f; }
  bool movingForwardOrPushed() const { return input.velocity > -0.15f || (input.touched && input.acceleration > 4.5f); }
  bool slowOrTouched() const { return input.velocity < 0.001f || input.touched; }
  bool touchedOrReversing() const { return input.touched || input.velocity < -0.002f; }

  std::array<HapticInput, 4> touchHistory{};    // newest first
  std::array<HapticInput, 4> releaseHistory{};  // newest first
};

}  // namespace YQ::Ember2
