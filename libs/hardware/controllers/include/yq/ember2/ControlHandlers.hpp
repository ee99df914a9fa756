#pragma once
// The control handlers of the direct-USB controllers: buttons, encoders,
// endless knobs (ERP), jog wheels, knobs, faders, pedals, touch strips and
// pads. Each logs what it sees at level 1 on its own channels of the
// hardware log ("Button.Event", "Encoder.Event", "ERP.Data", "ERP.Event",
// "Jogwheel.Event", "Poti.Data", "Poti.Event", "Fader.Data", "Fader.Event",
// "Pedal.Data", "Pedal.Event", "Touch.Event", "Pad.Switch.Event",
// "Pad.Hit.Event", "Pad.Pressure.Event").
//
// The first report after construction or reset initialises encoders, endless
// knobs, jog wheels and analog controls silently; buttons and touch strips
// send an event for every control that reads other than released or (0, 0).
#include <cstdint>
#include <utility>

#include "yq/ember2/ControlHandler.hpp"

namespace YQ::Ember2 {

// One bit per button, least significant bit first: button i is bit i mod 8
// of byte offset + i / 8. Events: Button (pressed).
class ButtonHandler : public ControlHandlerWithState<bool> {
 public:
  ButtonHandler(unsigned count, DeviceEventListener listener, std::uint32_t firstNumber);
  void parse(std::span<const std::uint8_t> payload, unsigned offset) override;
};

// Four bits per encoder: the low nibble of byte offset + i / 2 for an even
// i, the high nibble for an odd one. Events: Encoder with the step, -7 to +8.
class EncoderHandler : public ControlHandlerWithState<int> {
 public:
  static constexpr int kNoValue = -999;
  EncoderHandler(unsigned count, DeviceEventListener listener, std::uint32_t firstNumber);
  void parse(std::span<const std::uint8_t> payload, unsigned offset) override;
};

// An endless knob of 1000 steps a turn: a little-endian 16-bit reading at
// offset + 2i. Events: ERP with the fraction of a turn, -0.5 to +0.5.
class ERPHandler : public ControlHandlerWithState<int> {
 public:
  static constexpr int kNoValue = -999;
  ERPHandler(unsigned count, DeviceEventListener listener, std::uint32_t firstNumber);
  void parse(std::span<const std::uint8_t> payload, unsigned offset) override;
};

// Four bytes per wheel at offset + 4i: a 10-bit position (byte 0 and the low
// two bits of byte 1) and a 22-bit time (the rest of byte 1, bytes 2 and 3).
// Events: Jogwheel with the movement, wrapped into half a turn of `range`
// steps either way, the time as second word and the handler's source byte.
class JogwheelHandler : public ControlHandlerWithState<int> {
 public:
  static constexpr int kNoValue = -999;
  static constexpr std::uint32_t kDefaultRange = 1024;
  JogwheelHandler(unsigned count, std::uint8_t source, std::uint32_t range, DeviceEventListener listener,
                  std::uint32_t firstNumber);
  JogwheelHandler(unsigned count, std::uint8_t source, DeviceEventListener listener, std::uint32_t firstNumber);
  JogwheelHandler(unsigned count, DeviceEventListener listener, std::uint32_t firstNumber);
  void parse(std::span<const std::uint8_t> payload, unsigned offset) override;

  std::uint8_t source() const { return source_; }
  std::uint32_t range() const { return range_; }

 private:
  std::uint8_t source_;
  std::uint32_t range_;
};

// Knobs, faders and pedals: a little-endian 16-bit reading at offset + 2i,
// capped at maxValue - 1. Events of the given kind with reading /
// (maxValue - 1), 0 to 1.
class AnalogControlHandler : public ControlHandlerWithState<unsigned int> {
 public:
  static constexpr unsigned int kNoValue = 0xFFFFFFFF;
  // Throws std::invalid_argument when maxValue is below 2.
  AnalogControlHandler(unsigned count, std::uint32_t maxValue, std::uint32_t kind, DeviceEventListener listener,
                       std::uint32_t firstNumber);
  void parse(std::span<const std::uint8_t> payload, unsigned offset) override;

  // Sends the values the handler knows again, between report brackets,
  // without reading a report and without logging.
  void emitCurrentValues();

  std::uint32_t maxValue() const { return maxValue_; }

 private:
  float scaled(unsigned int reading) const;

  std::uint32_t maxValue_;
  const char* dataTag_;
  const char* eventTag_;
};

class PotiHandler : public AnalogControlHandler {
 public:
  PotiHandler(unsigned count, std::uint32_t maxValue, DeviceEventListener listener, std::uint32_t firstNumber);
};

class FaderHandler : public AnalogControlHandler {
 public:
  FaderHandler(unsigned count, std::uint32_t maxValue, DeviceEventListener listener, std::uint32_t firstNumber);
};

class PedalHandler : public AnalogControlHandler {
 public:
  PedalHandler(unsigned count, std::uint32_t maxValue, DeviceEventListener listener, std::uint32_t firstNumber);
};

// Three little-endian 16-bit words per strip at offset + 6i: a first word
// that travels as the event's second word, and the two readings that make
// the state. Events: Touchstrip with both readings.
class TouchstripHandler : public ControlHandlerWithState<std::pair<std::uint16_t, std::uint16_t>> {
 public:
  TouchstripHandler(unsigned count, DeviceEventListener listener, std::uint32_t firstNumber);
  void parse(std::span<const std::uint8_t> payload, unsigned offset) override;
};

// A list of 3-byte pad records from the offset on, at most maxRecords and
// as many as the payload holds; a record of three zero bytes ends it. Record
// (pad, type << 4 | value bits 8-11, value bits 0-7); types 0 switch on,
// 1 hit on, 2 switch off, 3 hit off, 4 pressure, others skipped. Events carry
// the pad number of the record and the value / 4095. No state; the report
// brackets carry value PadPressure.
class PadHandler : public ControlHandler {
 public:
  PadHandler(DeviceEventListener listener, std::uint32_t maxRecords);
  void reset() override {}
  void reportBegins() override;
  void parse(std::span<const std::uint8_t> payload, unsigned offset) override;
  void reportEnds() override;

  std::uint32_t maxRecords() const { return maxRecords_; }

 private:
  std::uint32_t maxRecords_;
};

}  // namespace YQ::Ember2
