#pragma once
// The one class that users of the library hold for any controller of the
// range, in its two flavours: Controller (every operation a request to the
// hardware service, Controller.hpp) and ControllerDevice (the controller's
// HID interface driven directly). It answers which interface parts a model
// has, reads and writes properties by four-character id, switches modes,
// reads and writes the device id, commits user data, sends MIDI and reads
// versions and the serial number.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "yq/ember2/MIDI.hpp"
#include "yq/ember2/Timestamp.hpp"
#include "yq/uia/Geometry.hpp"
#include "yq/uia/Picture.hpp"

namespace YQ::Ember2 {

// The interface parts a model may have; the per-model drivers return theirs.
namespace Interfaces {

// ---- Screens, numeric displays and meters.

// The screens of a controller (display numbers from 0). Pictures are
// 32-bit ARGB; rectangles left, top, right, bottom with right and bottom
// exclusive. Per-model controllers supply the operations without default.
class LCDDisplay {
 public:
  virtual std::uint32_t getNumDisplays() = 0;
  // The pixel-format code of the screens (PixelFormat.hpp).
  virtual std::uint8_t getPixelFormat() = 0;
  // 0 to 1.
  virtual float getContrast(std::uint32_t display) = 0;
  virtual bool setContrast(std::uint32_t display, float value) = 0;
  // 0 to 100.
  virtual std::uint32_t getBacklight(std::uint32_t display) = 0;
  virtual bool setBacklight(std::uint32_t display, std::uint32_t value) = 0;
  virtual bool isInverted(std::uint32_t display) = 0;
  virtual bool setInverted(std::uint32_t display, bool inverted) = 0;
  // Draws the picture, or the rectangle of it (null: the whole screen).
  // `channel` is ignored by the implementations.
  virtual bool drawPicture(std::uint32_t display, const UIA::Picture& picture, std::uint32_t channel,
                           const UIA::Rect* rect) = 0;
  // Draws only what changed since `previous` (null: everything), within the
  // clip when given. True without drawing when nothing changed, when the
  // changes lie outside the clip, or when the pictures differ in size (the
  // caller may call drawPicture then).
  virtual bool drawChangedPicture(std::uint32_t display, const UIA::Picture& picture, const UIA::Rect* clip,
                                  const UIA::Picture* previous);
  // False here.
  virtual bool writeRawData(const std::uint8_t* data, std::size_t size);

  // The bounding rectangle of the pixels in which two pictures of the same
  // size differ, in one pass over the pixel arrays; with `copy` the changed
  // pixels are stored into `previous` on the way. False, `out` unwritten,
  // for pictures of different sizes; false when nothing changed.
  static bool changedPixelBounds(UIA::Picture& previous, const UIA::Picture& picture, UIA::Rect& out, bool copy);
  static bool changedPixelBounds(const UIA::Picture& previous, const UIA::Picture& picture, UIA::Rect& out);

 protected:
  ~LCDDisplay() = default;
};

// A numeric display of seven-segment digits. A segment byte has bit 0 the
// decimal point, 1 G (middle), 2 C, 3 B, 4 A (top), 5 F, 6 E, 7 D (bottom).
class LEDDisplay {
 public:
  // The digit patterns 0 to 9 in that layout.
  static constexpr std::uint8_t kDigitPatterns[10] = {252, 12, 218, 158, 46, 182, 246, 28, 254, 190};

  virtual std::uint32_t getNumDigits() = 0;
  // True when anything changed.
  virtual bool setSegments(std::uint32_t digit, std::uint8_t segments) = 0;
  // setSegments(digit, pattern[value mod 10] OR (extra AND 0xFF)).
  virtual bool setDigit(std::uint32_t digit, std::uint32_t value, std::uint32_t extra);

 protected:
  ~LEDDisplay() = default;
};

// Level meters lit by LEDs of the LED part (per model).
class LevelMeter {
 public:
  virtual std::uint32_t getNumMeters() = 0;
  // Level 0 to 1 and the clip LED; true when anything changed.
  virtual bool setLevel(std::uint32_t meter, float level, bool clip) = 0;
  // The same as setLevel.
  bool setMeter(std::uint32_t meter, float level, bool clip) { return setLevel(meter, level, clip); }

 protected:
  ~LevelMeter() = default;
};

// Marks the service-side controllers of the groove boxes with pads.
class PadControl {};

// ---- The LED part of a controller.
//
// A controller's lights are one byte per LED channel. Three encodings:
// - colour-and-level byte (LEDs, and LEDsV1 LEDs of type Indexed): colour
//   number in bits 2 to 7, level 0 to 3 in bits 0 and 1 (colour x 4 + level,
//   low 8 bits);
// - level byte (LEDsV1 LEDs of type Mono): bit 7 set: a percentage in bits 0
//   to 6 (229 to 255 count as 100 %); bit 7 clear: a raw drive value, limited
//   to the maximum raw level;
// - RGB LED (LEDsV1 type RGB): three consecutive bytes red, green, blue, each
//   a 7-bit drive value.

// LED types of an LEDAddress; other values take no colour operations.
namespace LEDType {
inline constexpr std::uint8_t Mono = 0;
inline constexpr std::uint8_t RGB = 1;
inline constexpr std::uint8_t Indexed = 2;
}  // namespace LEDType

// Group kinds of an LEDAddress; 0: a single LED.
namespace LEDGroupKind {
inline constexpr std::uint8_t Cluster = 1;  // LEDs of one control
inline constexpr std::uint8_t Row = 2;      // a bar: meter or strip
inline constexpr std::uint8_t Block = 3;    // LEDs around an encoder or wheel
inline constexpr std::uint8_t Digits = 4;   // segments of seven-segment digits
}  // namespace LEDGroupKind

// What one LED byte is: filled by describeLED and lookupLED, walked by
// nextInGroup and nextInRange. The caller sets `index`.
struct LEDAddress {
  std::uint32_t index = 0;     // byte index in the LED bytes
  std::uint8_t type = 0;       // LEDType
  std::uint8_t component = 0;  // RGB: 0 red, 1 green, 2 blue
  std::uint8_t groupKind = 0;  // LEDGroupKind; 0 for a single LED
  std::uint8_t groupSize = 0;  // positions along the group
  std::uint8_t position = 0;   // position in the group
  std::uint8_t groupRows = 0;  // rows (groups) of the range; 0: one row
  std::uint8_t row = 0;        // row in the range

  friend bool operator==(const LEDAddress&, const LEDAddress&) = default;
};
using LEDDescription = LEDAddress;

// One palette entry: ARGB words (alpha 0xFF). `bright` holds 7-bit components
// for levels 2 and 3, `dim` for levels 0 and 1, `reference` the full-scale
// 8-bit colour of the same hue (not used by the framework).
struct LEDPaletteEntry {
  std::uint32_t bright;
  std::uint32_t dim;
  std::uint32_t reference;
};
// Colour numbers 1 to 19 select entries 0 to 18.
inline constexpr std::size_t kLEDPaletteSize = 19;
using LEDPalette = std::array<LEDPaletteEntry, kLEDPaletteSize>;

// The plain LED part: a colour-and-level byte per LED and a dirty flag. A
// fresh part holds 0x7C in every byte and is dirty, so the first flush sends
// it. Every write goes through setRaw, which marks the part dirty only when a
// byte changes; the setters answer true when a byte changed. Indices at or
// beyond the byte count write nothing and answer false.
//
// Setters may run on any thread while a flush runs on another: the flush
// clears the dirty flag before it copies the bytes, so a change made during a
// flush goes out with the next one.
class LEDs {
 public:
  // Decoded colour-and-level byte.
  struct ColorByte {
    std::uint8_t colour;  // bits 2 to 7
    std::uint8_t level;   // bits 0 and 1
  };

  explicit LEDs(std::size_t count);
  LEDs(const LEDs&) = delete;
  LEDs& operator=(const LEDs&) = delete;

  // byte := colour x 4 + (byte AND 3): a new colour, the level kept.
  virtual bool setColorIndex(std::uint32_t index, std::uint32_t colour);
  // byte := colour x 4 + level.
  virtual bool setColor(std::uint32_t index, std::uint32_t colour, std::uint32_t level);
  // byte := k + level, k the colour bits (byte AND 0x7C), or 0x7C when 0.
  virtual bool setLevel(std::uint32_t index, std::uint32_t level);
  // byte := 0.
  virtual bool turnOff(std::uint32_t index);
  // Every byte 0; true when one changed.
  virtual bool allOff();
  // Sends the bytes when dirty or forced; the flavour decides how.
  virtual void flush(bool force) = 0;
  // An index below the byte count: a single Mono LED, true. Otherwise false,
  // the record untouched. The per-model drivers describe their maps.
  virtual bool describeLED(LEDAddress& address);
  // Control to first LED: false here (the per-model drivers map controls).
  virtual bool lookupLED(std::uint8_t controlType, std::uint32_t controlNumber, LEDAddress& address);
  // The next position of the group (index + 3 for RGB, else + 1); false and
  // the record unchanged at the group's end, for a single LED, or for an
  // index at or beyond the byte count.
  virtual bool nextInGroup(LEDAddress& address);
  // The next row of the range: index + (3 for RGB, else 1) x groupSize -
  // position, row + 1; false and unchanged at the last row, without rows, or
  // for an index at or beyond the byte count.
  virtual bool nextInRange(LEDAddress& address);
  // Stores `value` and sets the dirty flag when the byte differs (true);
  // false when it already holds it or the index is out of range.
  virtual bool setRaw(std::uint32_t index, std::uint8_t value);
  virtual ~LEDs();

  // The same as turnOff.
  bool setOff(std::uint32_t index) { return turnOff(index); }

  static ColorByte decodeColorByte(std::uint8_t byte) { return {std::uint8_t(byte >> 2), std::uint8_t(byte & 3)}; }
  // The byte of an LED index; false for an index out of range.
  bool decodeColorByte(std::uint32_t index, ColorByte& out) const;

  std::size_t numLEDs() const { return bytes_.size(); }
  // The byte at `index` (0 out of range).
  std::uint8_t raw(std::uint32_t index) const;
  // Copies the first out.size() bytes (at most the byte count); the count
  // copied.
  std::size_t copyBytes(std::span<std::uint8_t> out) const;
  bool isDirty() const { return dirty_.load() != 0; }

 protected:
  // Clears the dirty flag; whether it was set.
  bool takeDirty() { return dirty_.exchange(0) != 0; }
  void markDirty() { dirty_.store(1); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::atomic<std::uint8_t> dirty_{1};
};

// The LED part of the later models: LEDs of three types (describeLED), a
// palette of 19 colours, 7-bit drive values and a brightness model
// (brightness and dimming in percent). A fresh part holds 0 in every byte;
// brightness 100, dimming 0, maximum raw level 127.
class LEDsV1 : public LEDs {
 public:
  explicit LEDsV1(std::size_t count);

  // Indexed only: as LEDs::setColorIndex; other types false.
  bool setColorIndex(std::uint32_t index, std::uint32_t colour) override;
  // Mono: colour 0 or a level above 3 turn the LED off (true); levels 0 to 3
  // give 128, 158, 228, 255. Indexed: (colour AND 0x3F) x 4 + level. RGB:
  // colour 0 is black; colours 1 to 19 the palette entry colour - 1, 30 grey
  // (17), any other white (18); the bright column for levels 2 and 3, the
  // dim column otherwise. Other types false.
  bool setColor(std::uint32_t index, std::uint32_t colour, std::uint32_t level) override;
  // Indexed: level + (byte AND 0x7C). Mono: levels 0 to 3 as in setColor,
  // false for others. Other types false.
  bool setLevel(std::uint32_t index, std::uint32_t level) override;
  // Mono and Indexed: byte 0. RGB named by its first component: black.
  // Otherwise false.
  bool turnOff(std::uint32_t index) override;
  // A value above the maximum raw level becomes the maximum unless its bit 7
  // is set (a percentage); then setRaw.
  virtual bool setRawClamped(std::uint32_t index, std::uint8_t value);
  // RGB only: the three bytes of the LED (index - component onwards) through
  // setRawClamped; true when any changed.
  virtual bool setRGB(std::uint32_t index, std::uint8_t r, std::uint8_t g, std::uint8_t b);
  // The palette of setColor: the base palette here.
  virtual const LEDPalette* colorTable() const;

  // offset := M x a x d, scale := (1 - d) x a x M x 0.01, with a :=
  // brightness x 0.009 + 0.1, d := dimming x 0.004, M the maximum raw level.
  void brightnessFactors(float& offset, float& scale) const;
  // b := clamp(brightness x 0.01, 0.5, 1), x := factor x clamp(dimming x
  // 0.01, 0.25, 0.5); offset := M x b x x, scale := M x b x (1 - x) x 0.01.
  // Returns M.
  std::uint8_t brightnessFactorsClamped(float& offset, float& scale, float factor) const;
  // From two bytes of the device's user data: dimming := dim / full x 250,
  // brightness := (full / M - 0.1) x 111.111115, each rounded half away from
  // zero and limited to 0 to 100. A full level or maximum of 0 changes
  // nothing.
  void setBrightnessFromRaw(std::uint8_t full, std::uint8_t dim);
  // brightness := clamp(full / M, 0.5, 1) x 100, dimming := clamp(dim / full
  // / factor, 0.25, 0.5) x 100, rounded. A full level, maximum or factor of
  // 0 changes nothing. Returns the dimming.
  std::uint32_t setBrightnessFromRawClamped(std::uint8_t full, std::uint8_t dim, float factor);

  // setRawClamped(M x clamp(x, 0, 1), truncated).
  bool setFraction(std::uint32_t index, float x);
  // setRawClamped(0x80 OR round(clamp(100 x, 0, 100))).
  bool setPercent(std::uint32_t index, float x);
  // Hue through hueFraction, saturation and value through levelFraction, to
  // RGB, each component to a drive value (toDrive), then setRGB.
  bool setHSV(std::uint32_t index, std::uint8_t hue, std::uint8_t saturation, std::uint8_t value);
  // The same conversion, the three drive values through setRawClamped to
  // three separate LEDs; true when any changed.
  bool setHSVChannels(std::uint32_t indexR, std::uint32_t indexG, std::uint32_t indexB, std::uint8_t hue,
                      std::uint8_t saturation, std::uint8_t value);

  std::uint32_t brightness() const { return brightness_; }
  std::uint32_t dimming() const { return dimming_; }
  // The brightness and dimming words (0 to 100 as the drivers store them).
  void setBrightness(std::uint32_t value) { brightness_ = value; }
  void setDimming(std::uint32_t value) { dimming_ = value; }
  std::uint8_t maxRawLevel() const { return maxRawLevel_; }

 protected:
  // Models with weaker LEDs lower the maximum raw level.
  void setMaxRawLevel(std::uint8_t level) { maxRawLevel_ = level; }
  // Models whose LEDs start at other levels set brightness and dimming.
  void setBrightnessLevels(std::uint32_t brightness, std::uint32_t dimming) {
    brightness_ = brightness;
    dimming_ = dimming;
  }
  // A level byte to a drive value (NumLEDsV1::mapLevel).
  std::int32_t mapLevelByte(std::uint8_t byte, float offset, float scale) const;

 private:
  std::uint32_t brightness_ = 100;
  std::uint32_t dimming_ = 0;
  std::uint8_t maxRawLevel_ = 127;
};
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
