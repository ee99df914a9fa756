/*
 * Turns the raw reports of a two-deck jogwheel into haptic motor forces, platter indicator reports
 * and change messages. A report is first decoded into each deck's current and previous input; the
 * deck renderers then turn that input into forces, and listeners hear what moved before the
 * platter and motor reports go out. All state sits behind one recursive mutex: public methods take
 * the lock, while the private helpers rely on their caller holding it. Speeds come in as
 * revolutions per minute and are kept as turns per second. Outgoing reports leave through a single
 * callback and are dropped while none is set.
 */
#include "yq/ember2/MotorJogwheelControl.hpp"

#include <bit>
#include <cmath>
#include <utility>

#include "platform/clock.hpp"
#include "platform/little_endian.hpp"
#include "yq/ember2/Log.hpp"
#include "yq/ember2/MessageCode.hpp"

namespace YQ::Ember2 {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Turns per minute to turns per second: 30 rpm becomes 0.5.
constexpr float kPerMinute = 0.016666668f;
// The indicator goes out at most every 20 ms per deck (ticks of 100 ns).
constexpr std::int64_t kPlatterInterval = 200000;
// The drive value for a force of 1.0; it has to stay within 65535, because the magnitude is sent
// as an unsigned 16-bit number.
constexpr float kFullDrive = 60000.0f;
// Only the sign varies with the force. It is sent in two's complement, so the negative direction
// goes out as 0xFEE0.
constexpr std::int16_t kDriveDirection = 288;

// x brought into lo .. lo + span by whole multiples of span.
float wrap(float x, float lo, float span) {
  // Using floor instead of fmod makes this right for values below lo too: wrap(-0.97, -0.5, 1)
  // gives 0.03, and wrap(0.5, -0.5, 1) gives -0.5, since the upper end is excluded.
  float r = x - span * std::floor((x - lo) / span);
  if (r >= lo + span) r -= span;  // rounding just below lo
  return r;
}

// The force limit of the motor report; a force that is not a number drives
// nothing.
float motorForce(float f) {
  if (std::isnan(f)) return 0.0f;
  return hapticLimit(f, -1.0f, 1.0f);
}

std::int64_t monotonicTicks100ns() {
  return std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>>(
             platform::clock()->now().time_since_epoch())
      .count();
}

}  // namespace

// ---- MsgJogwheelsChanged

MsgJogwheelsChanged::MsgJogwheelsChanged(Timestamp time) : Message(kItemsOffset + kMaxItems * kItemSize) {
  // The 64-bit nanosecond time is split over two 32-bit words, high half first, and time() joins
  // them again. The count starts at zero and the length at 16, the base to which append() adds
  // kItemSize per item.
  const auto ns = static_cast<std::uint64_t>(time.nanoseconds());
  setCode(MessageCode::jN);
  setReplyOffset(kPayloadOffset);
  setReplySize(0);
  setWord(16, static_cast<std::uint32_t>(ns >> 32));
  setWord(20, static_cast<std::uint32_t>(ns));
  setWord(kCountOffset, 0);
  setLength(16);
}

Timestamp MsgJogwheelsChanged::time() const {
  // The high word is widened before the shift; a 32-bit value cannot be shifted by 32.
  return Timestamp(static_cast<std::int64_t>(std::uint64_t(word(16)) << 32 | word(20)));
}

// Adds one item behind the existing ones, or returns false and changes nothing when kMaxItems are
// present. The data pointer is fetched after ensureSize, so growth that moves the storage cannot
// leave it stale. Count and length are raised last, once the item's 16 bytes are filled in.
bool MsgJogwheelsChanged::append(const JogwheelItem& item) {
  const std::uint32_t n = count();
  if (n >= kMaxItems) return false;
  const std::size_t at = kItemsOffset + kItemSize * n;
  ensureSize(at + kItemSize);
  std::uint8_t* p = data() + at;
  platform::le::put32(p, item.deck);
  platform::le::put32(p + 4, std::bit_cast<std::uint32_t>(item.value));
  platform::le::put32(p + 8, static_cast<std::uint32_t>(item.moved));
  p[12] = item.source;
  p[13] = item.touched;
  p[14] = p[15] = 0;
  setWord(kCountOffset, n + 1);
  setLength(static_cast<std::uint32_t>(16 + kItemSize * (n + 1)));
  return true;
}

// The count is read from the message itself, so it is not enough as a bound: the index must also
// be below kMaxItems and the item's bytes must really be present. Otherwise the result is empty.
std::optional<JogwheelItem> MsgJogwheelsChanged::item(std::size_t i) const {
  if (i >= count() || i >= kMaxItems) return std::nullopt;
  const std::size_t at = kItemsOffset + kItemSize * i;
  if (!holds(at, kItemSize)) return std::nullopt;
  const std::uint8_t* p = data() + at;
  JogwheelItem item;
  item.deck = platform::le::get32(p);
  item.value = std::bit_cast<float>(platform::le::get32(p + 4));
  item.moved = static_cast<std::int32_t>(platform::le::get32(p + 8));
  item.source = p[12];
  item.touched = p[13];
  return item;
}

// ---- MotorJogwheelControl

MotorJogwheelControl::MotorJogwheelControl(float sampleRate)
    : decks_{HapticDriveJogWheelRenderer(sampleRate), HapticDriveJogWheelRenderer(sampleRate)},
      sampleTime_(1.0f / sampleRate) {
  // Both decks start from the default drive settings, worked out for this sample rate.
  HapticDriveCore core;
  core.apply(HapticDriveSettings(), sampleRate);
  for (auto& deck : decks_) deck.setParameters(core);
}

// The callback runs while the mutex is held. The mutex is recursive, so the callback may call back
// into this object on the same thread, but a slow callback holds up the other threads.
void MotorJogwheelControl::setSendReport(SendReport fn) {
  Lock lock(mutex_);
  sendReport_ = std::move(fn);
}

void MotorJogwheelControl::setJogwheelListener(JogwheelListener fn) {
  Lock lock(mutex_);
  jogwheelListener_ = std::move(fn);
}

// Runs one full cycle. Both decks must be ready before the renderers advance, and the message
// follows their update so that it carries the new values. With either deck not ready, the input is
// still stored but no message or force is sent. A payload that is too short returns false and
// leaves the state alone.
bool MotorJogwheelControl::updateFromReport(std::span<const std::uint8_t> payload, const Timestamp& now) {
  Lock lock(mutex_);
  if (payload.size() < kMinPayload) return false;
  readDecks(payload);
  if (ready(0) && ready(1)) {
    const float f0 = decks_[0].update(deckStates_[0].input);
    const float f1 = decks_[1].update(deckStates_[1].input);
    sendJogwheelMessage(now);
    updatePlatter(0, decks_[0].turntable.nominalSpeed * 60.0f);
    updatePlatter(1, decks_[1].turntable.nominalSpeed * 60.0f);
    motorForces(f0, true, f1, true);
  }
  // Runs even if the decks are not ready. With two decks, 1 - selected is the other one.
  if (selectedDeck_ > -1) {
    // Both wheels follow the knob value turned on the selected one.
    const std::size_t selected = index(selectedDeck_);
    clampRendererInput(decks_[1 - selected].jog.damping, decks_[selected].jog.damping.target);
  }
  return true;
}

// Stores the input and tells the listener without advancing the renderers or driving the motors. A
// deck with status 0 can still trigger set-up reports through readDecks.
bool MotorJogwheelControl::updateInputsOnly(std::span<const std::uint8_t> payload, const Timestamp& now) {
  Lock lock(mutex_);
  if (payload.size() < kMinPayload) return false;
  readDecks(payload);
  sendJogwheelMessage(now);
  return true;
}

void MotorJogwheelControl::readDecks(std::span<const std::uint8_t> payload) {
  for (std::size_t i = 0; i < 2; ++i) {
    const std::uint8_t* b = payload.data() + kDeckBlockSize * i;
    DeckState& s = deckStates_[i];
    // Kept before anything is overwritten, because movement, velocity and acceleration are all
    // differences from the last report.
    s.previousInput = s.input;
    const HapticInput& prev = s.previousInput;
    HapticInput& in = s.input;

    s.status = b[3];
    // Set-up and indicator reports are repeated for each input report that still shows status 0;
    // both helpers do nothing for a deck that is not ready.
    if (s.status == 0) {
      motorSetup(i);
      platterState(i);
    }
    in.time = platform::le::get32(b + 7);
    in.counts = platform::le::get16(b + 15);
    in.position = wrap(static_cast<float>(in.counts) / static_cast<float>(countsPerTurn), 0.0f, 1.0f);
    // Takes the shorter way round: going from 0.98 to 0.01 is a raw step of -0.97, which wraps to
    // +0.03 of a turn.
    const float d = wrap(in.position - prev.position, -0.5f, 1.0f);
    const float dt = static_cast<float>(in.time - prev.time) * tickSeconds_;
    // A repeated or backward time stamp must not reach the divisions. The last velocity is kept
    // and the acceleration set to zero, so the renderer gets no spike.
    if (dt > 0.0f) {
      in.velocity = d / dt;
      in.acceleration = (in.velocity - prev.velocity) / dt;
    } else {
      YQ_EMBER_LOG_INFO("%s: Erroneous time delta detected when processing Jogwheel haptics: %f\n", "Debug",
                        static_cast<double>(dt));
      in.velocity = prev.velocity;
      in.acceleration = 0.0f;
    }
    in.touched = (b[4] & 1) != 0;
  }
}

void MotorJogwheelControl::sendJogwheelMessage(const Timestamp& now) {
  MsgJogwheelsChanged message(now);
  for (std::size_t i = 0; i < 2; ++i) {
    const DeckState& s = deckStates_[i];
    const float value = decks_[i].currentValue();
    // Movement in counts, wrapped to half a turn either way. Going from the last count of a turn,
    // 2 * halfTurn - 1, to 0 thus counts as +1.
    const float e = wrap(static_cast<float>(s.input.counts) - static_cast<float>(s.previousInput.counts),
                         -static_cast<float>(halfTurn), 2.0f * static_cast<float>(halfTurn));
    const auto moved = static_cast<std::int32_t>(e);
    // A touch or release without movement still makes an item, with moved at 0.
    if (moved == 0 && s.input.touched == s.previousInput.touched) continue;
    message.append({static_cast<std::uint32_t>(i), value, moved, MsgJogwheelsChanged::kSourceMotor,
                    static_cast<std::uint8_t>(s.input.touched ? 1 : 0)});
    YQ_EMBER_LOG_INFO("%s: MoJo %d (%03X) changed by %d @%d\n", "Jogwheel.Event", static_cast<int>(i),
                      static_cast<unsigned>(s.input.counts), moved, static_cast<int>(s.input.time));
  }
  // The listener is called for each report, even when the message holds no items.
  if (jogwheelListener_) jogwheelListener_(message);
}

void MotorJogwheelControl::updatePlatter(std::size_t deck, float rpm) {
  DeckState& s = deckStates_[deck];
  const HapticDriveJogWheelRenderer& r = decks_[deck];
  // The indicator follows the nominal speed only while the motor turns the wheel undisturbed. A
  // touch or one of these gestures makes it follow the measured counts instead.
  const bool spinning = r.mode == 1 && r.motorOn && !s.input.touched && r.turntable.gestureMode != 1 &&
                        r.jog.gestureMode != 1 && r.jog.gestureMode != 2;
  // The fraction of a step is carried from report to report, so the
  // indicator keeps the platter's speed instead of losing the fraction of
  // every step.
  float p;
  // When spinning, the step is the distance covered in one sample period: at 30 rpm, half of
  // countsPerTurn times sampleTime_. Otherwise it is the plain count difference; a jump across
  // zero is off by a whole turn, which the wrap below removes.
  if (spinning)
    p = static_cast<float>(countsPerTurn) * sampleTime_ * (rpm * kPerMinute) + s.platterExact;
  else
    p = static_cast<float>(s.input.counts - s.previousInput.counts) + s.platterExact;
  // A value that is not finite would be carried into every later step, so the last good position
  // is kept.
  if (!std::isfinite(p)) p = s.platterExact;
  p = wrap(p, 0.0f, static_cast<float>(countsPerTurn));
  s.platterExact = p;
  s.platterPosition = static_cast<std::uint16_t>(p);

  const std::int64_t now = monotonicTicks100ns();
  // Only sending is held back; the position above advances on each call, so the next report sent
  // is up to date.
  if (now - s.lastPlatterReport >= kPlatterInterval) {
    sendPlatter(deck, s.platterPosition);
    s.lastPlatterReport = now;
  }
}

// Sends position 0 at once, outside the 20 ms pacing. The carried position is untouched, so the
// next paced report returns to it.
void MotorJogwheelControl::platterState(std::size_t deck) {
  if (ready(deck)) sendPlatter(deck, 0);
}

// Byte 1 is the deck, 2 the mode, 3 and 4 the position in little-endian order, 5 the flag.
void MotorJogwheelControl::sendPlatter(std::size_t deck, std::uint16_t position) {
  const DeckState& s = deckStates_[deck];
  HIDReport report(40, kPlatterReport);
  report[1] = static_cast<std::uint8_t>(deck);
  report[2] = static_cast<std::uint8_t>(s.reportMode);
  platform::le::put16(report.data() + 3, position);
  report[5] = s.reportFlag;
  send(report);
}

void MotorJogwheelControl::motorSetup(std::size_t deck) {
  if (!ready(deck)) return;
  HIDReport report(27, kMotorSetupReport);
  report[1] = static_cast<std::uint8_t>(deck);
  report[2] = 1;
  report[3] = 3;
  send(report);
}

// Each motor has five bytes, from 1 and from 6: enable, signed direction, magnitude. A force of
// 0.5 gives +288 and 30000, -0.25 gives -288 and 15000; zero takes the negative direction with
// magnitude 0. The force is filled in even for a disabled motor.
void MotorJogwheelControl::motorForces(float left, bool enableLeft, float right, bool enableRight) {
  HIDReport report(10, kMotorDriveReport);
  const auto put = [&report](std::size_t at, float force, bool enable) {
    const float f = motorForce(force);
    report[at] = enable ? 1 : 0;
    const std::int16_t direction = f > 0.0f ? kDriveDirection : -kDriveDirection;
    platform::le::put16(report.data() + at + 1, static_cast<std::uint16_t>(direction));
    platform::le::put16(report.data() + at + 3, static_cast<std::uint16_t>(std::fabs(f) * kFullDrive));
  };
  put(1, left, enableLeft);
  put(6, right, enableRight);
  send(report);
}

void MotorJogwheelControl::send(const HIDReport& report) {
  if (sendReport_) sendReport_(report);
}

// Sends at once without asking whether the decks are ready. The next updateFromReport with both
// decks ready sends the rendered forces over it.
void MotorJogwheelControl::sendMotorForces(float left, bool enableLeft, float right, bool enableRight) {
  Lock lock(mutex_);
  motorForces(left, enableLeft, right, enableRight);
}

void MotorJogwheelControl::sendPlatterState(int deck) {
  Lock lock(mutex_);
  platterState(index(deck));
}

void MotorJogwheelControl::sendMotorSetup(int deck) {
  Lock lock(mutex_);
  motorSetup(index(deck));
}

// ---- Set-up

void MotorJogwheelControl::setDriveMode(int deck, int mode) {
  Lock lock(mutex_);
  decks_[index(deck)].mode = mode;
}

int MotorJogwheelControl::getDriveMode(int deck) const {
  Lock lock(mutex_);
  return decks_[index(deck)].mode;
}

void MotorJogwheelControl::setMotorOn(int deck, bool on) {
  Lock lock(mutex_);
  decks_[index(deck)].setMotorOn(on);
}

bool MotorJogwheelControl::isMotorOn(int deck) const {
  Lock lock(mutex_);
  return decks_[index(deck)].motorOn;
}

// The renderer keeps turns per second while its timeline takes rpm, so both must be set together.
// updateFromReport multiplies by 60 again for the indicator.
void MotorJogwheelControl::setNominalSpeed(int deck, float rpm) {
  Lock lock(mutex_);
  TurntableRenderer& t = decks_[index(deck)].turntable;
  t.nominalSpeed = rpm * kPerMinute;
  t.timeline.setRPM(rpm);
}

// Leaves nominalSpeed alone, which is what the indicator's speed is worked out from.
void MotorJogwheelControl::setMotorSpeed(int deck, float rpm) {
  Lock lock(mutex_);
  decks_[index(deck)].turntable.motorSpeed = rpm * kPerMinute;
}

void MotorJogwheelControl::setTickCount(int deck, unsigned n) {
  Lock lock(mutex_);
  decks_[index(deck)].jog.ticks.tickCount = n;
}

void MotorJogwheelControl::setTimelineHaptics(int deck, bool on) {
  Lock lock(mutex_);
  decks_[index(deck)].setTimelineHaptics(on);
}

void MotorJogwheelControl::setMarkers(int deck, const std::vector<TimelineMarker>& markers) {
  Lock lock(mutex_);
  decks_[index(deck)].setMarkers(markers);
}

void MotorJogwheelControl::syncPosition(int deck, float p) {
  Lock lock(mutex_);
  decks_[index(deck)].syncPosition(p);
}

void MotorJogwheelControl::setTimelineScale(int deck, float s) {
  Lock lock(mutex_);
  decks_[index(deck)].setTimelineScale(s);
}

void MotorJogwheelControl::startFlywheel(int deck) {
  Lock lock(mutex_);
  decks_[index(deck)].turntable.startFlywheel();
}

// Kinds 1 and 2 become report modes 2 and 3, any other kind 0. The change is sent straight away if
// the deck is ready.
void MotorJogwheelControl::setDeckReportMode(int deck, int kind) {
  Lock lock(mutex_);
  const std::size_t i = index(deck);
  deckStates_[i].reportMode = kind == 1 ? 2 : kind == 2 ? 3 : 0;
  platterState(i);
}

void MotorJogwheelControl::setDeckReportFlag(int deck, std::uint8_t value) {
  Lock lock(mutex_);
  const std::size_t i = index(deck);
  deckStates_[i].reportFlag = value;
  platterState(i);
}

// The previous deck leaves knob mode first, so at most one deck is selected. With on false or a
// negative deck nothing stays selected, whichever deck was named: setActiveDeck(0, false) also
// releases deck 1.
void MotorJogwheelControl::setActiveDeck(int deck, bool on) {
  Lock lock(mutex_);
  if (selectedDeck_ > -1) decks_[index(selectedDeck_)].jog.knobMode = false;
  selectedDeck_ = deck;
  if (on && deck > -1)
    decks_[index(deck)].jog.knobMode = true;
  else
    selectedDeck_ = -1;
}

void MotorJogwheelControl::setBothDecks(float value) {
  Lock lock(mutex_);
  for (auto& deck : decks_) clampRendererInput(deck.jog.damping, value);
}

// Deck 1 can stand for both: setBothDecks gives each deck the same input, and the knob coupling in
// updateFromReport either copies into deck 1 or reads from it.
float MotorJogwheelControl::deckPosition() const {
  Lock lock(mutex_);
  return decks_[1].jog.damping.target;
}

bool MotorJogwheelControl::isDeckReady(int deck) const {
  Lock lock(mutex_);
  return ready(index(deck));
}

// Returns a copy, so the caller can read it after the lock is released.
MotorJogwheelControl::DeckState MotorJogwheelControl::deckState(int deck) const {
  Lock lock(mutex_);
  return deckStates_[index(deck)];
}

int MotorJogwheelControl::selectedDeck() const {
  Lock lock(mutex_);
  return selectedDeck_;
}

float MotorJogwheelControl::currentValue(int deck) const {
  Lock lock(mutex_);
  return decks_[index(deck)].currentValue();
}

bool MotorJogwheelControl::knobMode(int deck) const {
  Lock lock(mutex_);
  return decks_[index(deck)].jog.knobMode;
}

}  // namespace YQ::Ember2
