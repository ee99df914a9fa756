#pragma once
// One control event, as a controller's listener receives it.
#include <cstdint>
#include <cstring>
#include <functional>

namespace YQ::Ember2 {

class HIDReport;

struct DeviceEvent {
  enum Kind : std::uint32_t {
    RawReport = 0,      // the input report (const HIDReport*), valid while the listener runs
    ReportBegin = 1,    // signed 32-bit: the kind of the events that follow, or 0
    ReportEnd = 2,      // as ReportBegin
    Button = 3,         // bool: pressed
    Encoder = 4,        // signed 32-bit steps, -7 to +8
    ERP = 5,            // float: fraction of a turn, -0.5 to +0.5
    Poti = 6,           // float 0 to 1
    Fader = 7,          // float 0 to 1
    Pedal = 8,          // float 0 to 1
    PadSwitchOn = 9,    // float 0 to 1
    PadHitOn = 10,      // float 0 to 1
    PadSwitchOff = 11,  // no value
    PadHitOff = 12,     // no value
    PadPressure = 13,   // float 0 to 1
    Jogwheel = 14,      // signed 32-bit movement, a second 32-bit word; source and flag
    Touchstrip = 15,    // two unsigned 16-bit readings, a second 32-bit word
    IntValue = 16,      // signed 32-bit; number is a four-character code
    FloatValue = 17,    // float
    None = 18,          // nothing
  };

  // Every constructor sets kind and number, clears the value, source and
  // flag, then stores what the value's kind takes; a kind that takes no such
  // value keeps the cleared value.
  DeviceEvent();                             // None, number 0
  explicit DeviceEvent(std::uint32_t kind);  // number 0
  DeviceEvent(std::uint32_t kind, std::int32_t number);
  // A report bracket: number := reportId; kinds 1 and 2 store `following`.
  DeviceEvent(std::uint32_t kind, std::uint32_t following, std::uint8_t reportId);
  // 3: v != 0; 4, 14, 16: v; 15: the low 16 bits of v as the first reading;
  // 17: v as a float.
  DeviceEvent(std::uint32_t kind, std::int32_t number, std::int32_t v);
  // As the signed form; kind 17 converts v as an unsigned number.
  DeviceEvent(std::uint32_t kind, std::int32_t number, std::uint32_t v);
  // 3: v != 0 (a NaN gives false); 5 to 10, 13, 17: v.
  DeviceEvent(std::uint32_t kind, std::int32_t number, float v);
  // 3: v; 16: 0 or 1.
  DeviceEvent(std::uint32_t kind, std::int32_t number, bool v);
  // number 0; kind 0: the pointer.
  DeviceEvent(std::uint32_t kind, const HIDReport* report);

  // The value's views. Each reads the bytes the kind's value occupies.
  bool pressed() const { return value[0] != 0; }
  std::int32_t intValue() const { return load<std::int32_t>(0); }
  float floatValue() const { return load<float>(0); }
  std::uint16_t firstReading() const { return load<std::uint16_t>(0); }
  std::uint16_t secondReading() const { return load<std::uint16_t>(2); }
  std::uint32_t secondWord() const { return load<std::uint32_t>(4); }
  const HIDReport* report() const { return load<const HIDReport*>(0); }

  void setPressed(bool v) { value[0] = v ? 1 : 0; }
  void setIntValue(std::int32_t v) { store(0, v); }
  void setFloatValue(float v) { store(0, v); }
  void setReadings(std::uint16_t first, std::uint16_t second) {
    store(0, first);
    store(2, second);
  }
  void setSecondWord(std::uint32_t v) { store(4, v); }
  void setReport(const HIDReport* r) { store(0, r); }

  // By kind: pointers, integers, bools or floats within 1e-5; kinds 11 and
  // 12 carry nothing and are equal; 14 and 15 also compare the second word,
  // source and flag; events of kinds above 18 are never equal.
  friend bool operator==(const DeviceEvent& a, const DeviceEvent& b);

  std::uint32_t kind;
  std::int32_t number;
  unsigned char value[8];
  std::uint8_t source;
  std::uint8_t flag;

 private:
  template <typename T>
  T load(std::size_t at) const {
    static_assert(sizeof(T) <= sizeof(value));
    T v;
    std::memcpy(&v, value + at, sizeof(T));
    return v;
  }
  template <typename T>
  void store(std::size_t at, T v) {
    static_assert(sizeof(T) <= sizeof(value));
    std::memcpy(value + at, &v, sizeof(T));
  }
};

// The listener of a controller's events.
using DeviceEventListener = std::function<void(const DeviceEvent&)>;

}  // namespace YQ::Ember2
