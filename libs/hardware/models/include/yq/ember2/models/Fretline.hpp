#pragma once
// The Fretline guitar foot controller.
//
// Per model: its constant record `kTraits`, its `InterfaceImpl<Base>` over
// Controller or ControllerDevice, and its classes: `Controller`, the
// client of the hardware service, and `Device`, which drives the HID
// interface itself.
#include <cstdint>

#include "yq/ember2/models/ModelParts.hpp"

namespace YQ::Ember2 {

namespace Fretline {
inline constexpr Models::ModelTraits kTraits{
    .name = "Fretline",
    .numLEDs = 9,
    .store = Models::LEDStoreKind::NumLEDsV1,
    .maxLevel = 63,
    .config = Models::uiConfig(9, 9, 3, 0, 0, 0, 0, 0),
    .digits = 4,
    .digitKind = Models::DigitKind::Message,
};

template <class Base>
using InterfaceImpl = Models::ModelImpl<Base, kTraits>;

class Controller : public Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>,
                   public Interfaces::LEDDisplay {
  using Client = Models::ClientOf<InterfaceImpl<YQ::Ember2::Controller>, kTraits>;

 public:
  // The product id and a second value, kept for the numeric display.
  Controller(std::int32_t productId, std::int32_t second);

  Interfaces::LEDDisplay* getLEDDisplay() override { return static_cast<Interfaces::LEDDisplay*>(this); }
  std::uint32_t getNumDigits() override { return kTraits.digits; }
  // Segment bytes in the standard encoding (bit 0 a to bit 6 g). A digit
  // above 3 or an unchanged byte: false, nothing sent. Otherwise the byte
  // is stored and the four digits go out in one 'dsV' message; true
  // whatever the send reports.
  bool setSegments(std::uint32_t digit, std::uint8_t segments) override;
  // Stores the standard-encoding byte of the value (0 to 9) without sending
  // it: the next 'dsV' message carries it. True when the byte changed; a
  // digit above 3 or a value above 9: false. The extra bits are ignored.
  bool setDigit(std::uint32_t digit, std::uint32_t value, std::uint32_t extra) override;

  // Shows 0 to 9999 ('dsV'): at least two digits when the second value is
  // not 0, else at least three. False while not connected and for any
  // other number; true without sending while the service has not reported
  // the device present.
  bool showNumber(std::int32_t number);

  std::int32_t secondValue() const { return second_; }
  // The four digit bytes as last set, digit 3 first (0 at start).
  const std::uint8_t* digitBytes() const { return digits_; }

 private:
  std::int32_t second_;
  std::uint8_t digits_[4] = {};
  Interfaces::FourDigitSegments segments_;
};

}  // namespace Fretline

extern template class Models::ModelImpl<Controller, Fretline::kTraits>;

}  // namespace YQ::Ember2
