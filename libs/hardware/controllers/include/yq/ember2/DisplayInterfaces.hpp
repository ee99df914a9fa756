#pragma once
// The display parts of the service-side controllers: the display client
// that answers the screen properties by requests to the hardware service,
// seven-segment helpers, numeric displays built from LEDs of the LED part,
// and the four-digit segment display sent as one 'dsV' word. (The
// interfaces LCDDisplay, LEDDisplay, LevelMeter and PadControl are defined
// in ControllerBase.hpp.)
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>

#include "yq/ember2/Controller.hpp"
#include "yq/ember2/ControllerBase.hpp"
#include "yq/ember2/Message.hpp"
#include "yq/ember2/MessageCode.hpp"

namespace YQ::Ember2 {

// Decimal digits as seven-segment bytes in the standard layout (bit 0
// segment A to bit 6 segment G), the least significant digit in the lowest
// byte. Digits are produced while the number is not used up or fewer than
// min(digits, 4) were produced; only the lowest four digits are kept.
std::uint32_t encodeSevenSegment(std::uint32_t number, std::uint32_t digits);

namespace Interfaces {

// The screen properties of a service-side controller as requests ('dgC',
// 'dsC', 'dgB', 'dsB', 'dgI', 'dsI'; display at 16, value at 20). Getters
// fall back to contrast 0.5, backlight 0 and not inverted when not connected
// or unanswered; setters answer false when not connected, else the send
// result. T is a model's controller class over Controller (with its LED
// flush); the model supplies getPixelFormat and drawPicture (through
// sendDisplayRegion) and, with more than one screen, getNumDisplays.
template <class T>
class LCDDisplayImplClient : public T, public LCDDisplay {
 public:
  using T::T;

  LCDDisplay* getLCDDisplay() override { return this; }

  std::uint32_t getNumDisplays() override { return 1; }

  float getContrast(std::uint32_t display) override {
    std::uint32_t word = 0;
    return askDisplayWord(MessageCode::dgC, display, word) ? std::bit_cast<float>(word) : 0.5f;
  }
  bool setContrast(std::uint32_t display, float value) override {
    return sendDisplayWords(MessageCode::dsC, display, std::bit_cast<std::uint32_t>(value));
  }
  std::uint32_t getBacklight(std::uint32_t display) override {
    std::uint32_t word = 0;
    return askDisplayWord(MessageCode::dgB, display, word) ? word : 0;
  }
  bool setBacklight(std::uint32_t display, std::uint32_t value) override {
    return sendDisplayWords(MessageCode::dsB, display, value);
  }
  bool isInverted(std::uint32_t display) override {
    std::uint32_t word = 0;
    return askDisplayWord(MessageCode::dgI, display, word) && word == kTrueWord;
  }
  bool setInverted(std::uint32_t display, bool inverted) override {
    return sendDisplayWords(MessageCode::dsI, display, inverted ? kTrueWord : 0);
  }

 private:
  bool askDisplayWord(std::uint32_t code, std::uint32_t display, std::uint32_t& out) {
    if (!this->isConnected()) return false;
    Message m(24);
    initRequest(m, code, {display});
    expectWordReply(m, 20);
    std::size_t got = 0;
    if (!this->send(m, &got) || got < 4) return false;
    out = m.word(20);
    return true;
  }
  bool sendDisplayWords(std::uint32_t code, std::uint32_t display, std::uint32_t value) {
    if (!this->isConnected()) return false;
    Message m(24);
    initRequest(m, code, {display, value});
    return this->send(m);
  }
};

// A numeric display whose segments are LEDs of the LED part: segment bit i
// (firstBit to 7) of digit k is the LED bases[k] + i - firstBit.
struct LEDDigitLayout {
  std::span<const std::uint32_t> bases;  // one per digit
  std::uint8_t firstBit = 0;             // 1: the decimal point is not shown
};

// Sets the digit's LEDs: setLevel(index, 2) for a 1 bit, turnOff for a 0
// bit. True when any LED changed; false for a digit outside the layout.
bool setSegmentLEDs(LEDs& leds, const LEDDigitLayout& layout, std::uint32_t digit, std::uint8_t segments);

// The four-digit segment display of a service-side controller, kept as one
// cached segment word and sent with 'dsV'.
class FourDigitSegments {
 public:
  // Segment bytes d0 to d3 in the standard layout, d0 in the top byte. Not
  // connected: false. Connected without the claim: nothing sent, true.
  // Otherwise the word is cached and sent ('dsV': 0 at 16, the word at 20);
  // the send result.
  bool setAllDigits(Controller& controller, std::uint8_t d0, std::uint8_t d1, std::uint8_t d2, std::uint8_t d3);
  std::uint32_t segmentWord() const { return word_; }

 private:
  std::uint32_t word_ = 0;
};

}  // namespace Interfaces
}  // namespace YQ::Ember2
