#pragma once
// The two motorised jog wheels of the DJ controller with motor decks. Every
// jog-wheel input report goes through updateFromReport on the device's
// input thread: each deck's block becomes a kinematic record, both decks'
// forces are rendered and sent to the motors (report 0x31), the driver
// hears which wheels moved (a 'jN' message) and the platter indicator on
// the device follows the platter (report 0x32, at most every 20 ms per
// deck). The driver's API sets the decks' behaviour from other threads.
//
// Set-up calls and reports are serialised by one lock, so a change is seen
// by the next report; sendReport and the jog-wheel listener are called with
// the lock held (on the input thread, or on the set-up caller's thread for
// the indicator state) and may call the set-up operations again.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "yq/ember2/HIDReport.hpp"
#include "yq/ember2/HapticDriveRenderers.hpp"
#include "yq/ember2/HapticRenderers.hpp"
#include "yq/ember2/Message.hpp"
#include "yq/ember2/Timestamp.hpp"

namespace YQ::Ember2 {

// One moved wheel of a jog-wheel message.
struct JogwheelItem {
  std::uint32_t deck = 0;
  float value = 0.0f;        // the deck's current value
  std::int32_t moved = 0;    // encoder steps since the last report, -1440 to 1439
  std::uint8_t source = 0;   // 'M'
  std::uint8_t touched = 0;  // 0 or 1
};

// The 'jN' message: event time stamp (high word at 16, low word at 20),
// item count at 24, 16-byte items from 28; length 16 + 16 x count.
class MsgJogwheelsChanged : public Message {
 public:
  static constexpr std::size_t kCountOffset = 24;
  static constexpr std::size_t kItemsOffset = 28;
  static constexpr std::size_t kItemSize = 16;
  static constexpr std::size_t kMaxItems = 8;
  static constexpr std::uint8_t kSourceMotor = 0x4D;  // 'M'

  // An empty message with the time stamp.
  explicit MsgJogwheelsChanged(Timestamp time);

  Timestamp time() const;
  // The count word as stored (a received record may claim more items than
  // it holds; item() keeps to the record).
  std::uint32_t count() const { return word(kCountOffset); }
  // Appends an item; false when eight are there already.
  bool append(const JogwheelItem& item);
  // Item i, when the count covers it and the record holds it.
  std::optional<JogwheelItem> item(std::size_t i) const;
};

class MotorJogwheelControl {
 public:
  using SendReport = std::function<bool(const HIDReport&)>;
  using JogwheelListener = std::function<void(MsgJogwheelsChanged&)>;

  // Per-deck record of the last two reports and the indicator state.
  struct DeckState {
    HapticInput input;
    HapticInput previousInput;
    std::int32_t status = 256;
    std::int32_t reportMode = 0;
    std::uint8_t reportFlag = 0;
    std::uint16_t platterPosition = 0;   // indicator position, encoder steps
    std::int64_t lastPlatterReport = 0;  // monotonic clock, ticks of 100 ns
    float platterExact = 0.0f;           // indicator position with its fraction
  };

  static constexpr std::size_t kDeckBlockSize = 28;
  static constexpr std::size_t kMinPayload = 2 * kDeckBlockSize;
  static constexpr std::uint8_t kMotorSetupReport = 0x30;
  static constexpr std::uint8_t kMotorDriveReport = 0x31;
  static constexpr std::uint8_t kPlatterReport = 0x32;

  explicit MotorJogwheelControl(float sampleRate);
  MotorJogwheelControl(const MotorJogwheelControl&) = delete;
  MotorJogwheelControl& operator=(const MotorJogwheelControl&) = delete;

  // The hooks, installed by the driver (an empty hook drops what it would
  // get). These setters may be used while reports arrive.
  void setSendReport(SendReport fn);
  void setJogwheelListener(JogwheelListener fn);

  // One jog-wheel input report: the bytes behind the report id. A payload
  // shorter than both deck blocks is refused (false) and changes nothing.
  bool updateFromReport(std::span<const std::uint8_t> payload, const Timestamp& now);
  // Reads the decks and sends the jog-wheel message, without forces or
  // indicator.
  bool updateInputsOnly(std::span<const std::uint8_t> payload, const Timestamp& now);

  // ---- Deck set-up. A deck argument of 0 selects the left deck, any other
  // value the right deck.
  void setDriveMode(int deck, int mode);
  int getDriveMode(int deck) const;
  void setMotorOn(int deck, bool on);
  bool isMotorOn(int deck) const;
  void setNominalSpeed(int deck, float rpm);
  void setMotorSpeed(int deck, float rpm);
  void setTickCount(int deck, unsigned n);
  void setTimelineHaptics(int deck, bool on);
  void setMarkers(int deck, const std::vector<TimelineMarker>& markers);
  void syncPosition(int deck, float p);
  void setTimelineScale(int deck, float s);
  void startFlywheel(int deck);
  // kind 1: report mode 2, kind 2: mode 3, otherwise 0; resends the state.
  void setDeckReportMode(int deck, int kind);
  void setDeckReportFlag(int deck, std::uint8_t value);
  // Makes the deck's wheel the knob (on) or no wheel (off).
  void setActiveDeck(int deck, bool on);
  // The knob value of both decks, limited to -0.09 .. 1.1.
  void setBothDecks(float value);
  // The knob value (the right deck's damping target).
  float deckPosition() const;
  bool isDeckReady(int deck) const;

  // ---- Reports. Each goes through sendReport; the deck forms send only
  // while the deck is ready.
  // Motor drive (0x31): each force limited to -1 .. 1.
  void sendMotorForces(float left, bool enableLeft, float right, bool enableRight);
  // Indicator state (0x32) with position 0.
  void sendPlatterState(int deck);
  // Motor set-up (0x30).
  void sendMotorSetup(int deck);

  // Copies for inspection.
  DeckState deckState(int deck) const;
  int selectedDeck() const;
  float currentValue(int deck) const;
  bool knobMode(int deck) const;

  static constexpr std::uint32_t countsPerTurn = 2880;
  static constexpr std::uint32_t halfTurn = 1440;

 private:
  static std::size_t index(int deck) { return deck == 0 ? 0 : 1; }
  bool ready(std::size_t i) const { return deckStates_[i].status <= 3; }

  void readDecks(std::span<const std::uint8_t> payload);
  void sendJogwheelMessage(const Timestamp& now);
  void updatePlatter(std::size_t deck, float rpm);
  void platterState(std::size_t deck);
  // Report 0x32 with the deck's mode and flag and the given position.
  void sendPlatter(std::size_t deck, std::uint16_t position);
  void motorSetup(std::size_t deck);
  void motorForces(float left, bool enableLeft, float right, bool enableRight);
  void send(const HIDReport& report);

  mutable std::recursive_mutex mutex_;
  SendReport sendReport_;
  JogwheelListener jogwheelListener_;
  std::array<HapticDriveJogWheelRenderer, 2> decks_;
  float sampleTime_;
  float tickSeconds_ = 1e-8f;
  std::array<DeckState, 2> deckStates_{};
  std::int32_t selectedDeck_ = -1;
};

}  // namespace YQ::Ember2
