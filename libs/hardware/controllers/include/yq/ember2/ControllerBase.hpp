#pragma once
// The one class that users of the library hold for any controller of the
// range, in its two flavours: Controller (every operation a request to the
// hardware service, Controller.hpp) and ControllerDevice (the controller's
// HID interface driven directly). It answers which interface parts a model
// has, reads and writes properties by four-character id, switches modes,
// reads and writes the device id, commits user data, sends MIDI and reads
// versions and the serial number.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "yq/ember2/MIDI.hpp"
#include "yq/ember2/Timestamp.hpp"

namespace YQ::Ember2 {

// The interface parts a model may have; the per-model drivers return theirs.
namespace Interfaces {
class LEDs;
class LEDsV1;
class LCDDisplay;
class LEDDisplay;
class LevelMeter;
}  // namespace Interfaces

// Eight per-model values, copied whole into every controller. The first is
// the LED count; the drivers fill the others with their control counts. The
// framework does not read them. All zero by default.
struct ControllerUIConfig {
  std::uint32_t numLEDs = 0;
  std::uint32_t numButtons = 0;
  std::uint32_t numPedals = 0;
  std::uint32_t numEndlessKnobs = 0;
  std::uint32_t numAnalogControls = 0;
  std::uint32_t numEncoders = 0;
  std::uint32_t numPads = 0;
  std::uint32_t numTouchStrips = 0;

  friend bool operator==(const ControllerUIConfig&, const ControllerUIConfig&) = default;
};

// Debug selector words that switch the event-timing log on.
inline constexpr std::uint32_t kDebugSelectorAll = 0x416C6C20;  // "All "
inline constexpr std::uint32_t kDebugSelectorIPC = 0x69706320;  // "ipc "

// The user-data commit property: setUnsignedValue("FUsr", 1).
inline constexpr std::uint32_t kValueCommitUserData = 0x46557372;  // "FUsr"

class ControllerBase {
 public:
  // Copies the record; debug selector 0, timing threshold 5 ms.
  explicit ControllerBase(const ControllerUIConfig& config);
  virtual ~ControllerBase();
  ControllerBase(const ControllerBase&) = delete;
  ControllerBase& operator=(const ControllerBase&) = delete;

  // ---- Interface parts: null unless the model has the part.
  virtual Interfaces::LEDs* getLEDs();
  virtual Interfaces::LEDsV1* getLEDsV1();
  virtual Interfaces::LCDDisplay* getLCDDisplay();
  virtual Interfaces::LEDDisplay* getLEDDisplay();
  virtual Interfaces::LevelMeter* getLevelMeter();

  // ---- Properties by four-character id. A getter leaves `out` as it was
  // when it fails.
  virtual bool getUnsignedValue(std::uint32_t id, std::uint32_t& out) = 0;
  virtual bool setUnsignedValue(std::uint32_t id, std::uint32_t value) = 0;
  virtual bool getFloatValue(std::uint32_t id, float& out) = 0;
  virtual bool setFloatValue(std::uint32_t id, float value) = 0;

  // Mode words: "APP " (0x41505020), "MIDI" (0x4D494449). Does nothing here.
  virtual void setMode(std::uint32_t mode);
  // setUnsignedValue("FUsr", 1) here.
  virtual void commitUserData();
  // 255 and false here.
  virtual bool getDeviceID(std::uint8_t& out);
  // Does nothing here.
  virtual void setDeviceID(std::uint8_t id);

  // ---- MIDI to one of the controller's ports, with a parameter word.
  virtual bool sendMIDIEvent(const MIDI::Event& event, std::uint8_t port, std::uint32_t parameter) = 0;
  virtual void sendMIDIEvents(const std::vector<std::uint32_t>& events, std::uint8_t port, std::uint32_t parameter) = 0;
  virtual void sendSysEx(const MIDI::SysEx& message, std::uint8_t port, std::uint32_t parameter) = 0;

  // ---- Further requests (their effect lies with the service or device).
  virtual bool sendMuWord(std::uint32_t value) = 0;
  virtual bool getIgtFlag() = 0;
  virtual bool setIstFlag(bool on) = 0;
  // The service's version (its protocol level is not returned).
  virtual bool getServiceVersion(std::uint32_t& out) = 0;
  // The hardware revision word.
  virtual bool getCgRWord(std::uint32_t& out) = 0;
  virtual bool getFirmwareVersion(std::uint32_t& out) = 0;
  virtual bool getDgDText(std::string& out) = 0;
  virtual bool getSerialNumber(std::string& out) = 0;
  // Asks for the current values of the controls. Does nothing here.
  virtual void requestCurrentValues();

  // The hardware revision: the same as getCgRWord (drivers override that).
  bool getHardwareRevision(std::uint32_t& out) { return getCgRWord(out); }

  const ControllerUIConfig& uiConfig() const { return config_; }

  // ---- Event timing. With the debug selector "All " or "ipc ", the service
  // client times the events it receives; logEventTiming reports those whose
  // total time reached the threshold (milliseconds).
  std::uint32_t debugSelector() const { return debugSelector_.load(); }
  void setDebugSelector(std::uint32_t selector) { debugSelector_.store(selector); }
  bool eventTimingEnabled() const;
  double timingThreshold() const { return timingThreshold_.load(); }
  void setTimingThreshold(double milliseconds) { timingThreshold_.store(milliseconds); }

  // Writes the timing line of an event sent at `sent` and received at
  // `arrived` ("Debug" channel, level 1) when now - sent reached the
  // threshold.
  void logEventTiming(const Timestamp& sent, const Timestamp& arrived) const;

 private:
  const ControllerUIConfig config_;
  std::atomic<std::uint32_t> debugSelector_{0};
  std::atomic<double> timingThreshold_{5.0};
};

}  // namespace YQ::Ember2
