#pragma once

// What a scan for device interfaces looks for, and the form in which the
// device-model table stores the interfaces of each model.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "platform/guid.hpp"

namespace YQ::Ember2 {

/// A text of at most `Capacity` characters stored in place: one length byte,
/// the characters and a terminating zero.  The unused tail is kept zeroed.
/// Two fixed strings are equal when their lengths and their characters are.
template <std::size_t Capacity>
struct FixedString {
  static_assert(Capacity > 0 && Capacity <= 255, "the length must fit one byte");

  std::uint8_t length = 0;
  char chars[Capacity + 1] = {};

  constexpr FixedString() = default;

  /// Builds the text from a string literal; a literal that is too long does
  /// not compile.
  template <std::size_t N>
  constexpr FixedString(const char (&literal)[N])  // NOLINT(google-explicit-constructor)
  {
    static_assert(N >= 1 && N - 1 <= Capacity, "text too long for this fixed string");
    assignUnchecked(std::string_view(literal, N - 1));
  }

  /// Builds the text from any text; throws std::length_error when it does
  /// not fit (a programming error).
  constexpr explicit FixedString(std::string_view text) {
    if (!assign(text)) throw std::length_error("text too long for a fixed string");
  }

  /// Replaces the text; false (and nothing changed) when it does not fit.
  constexpr bool assign(std::string_view text) noexcept {
    if (text.size() > Capacity) return false;
    assignUnchecked(text);
    return true;
  }

  static constexpr std::size_t capacity() noexcept { return Capacity; }
  constexpr std::size_t size() const noexcept { return length; }
  constexpr bool empty() const noexcept { return length == 0; }
  constexpr const char* c_str() const noexcept { return chars; }
  constexpr std::string_view view() const noexcept { return {chars, length}; }

  friend constexpr bool operator==(const FixedString& a, const FixedString& b) noexcept { return a.view() == b.view(); }
  template <typename Text>
  requires std::convertible_to<const Text&, std::string_view>
  friend constexpr bool operator==(const FixedString& a, const Text& b) noexcept {
    return a.view() == std::string_view(b);
  }

 private:
  constexpr void assignUnchecked(std::string_view text) noexcept {
    length = static_cast<std::uint8_t>(text.size());
    std::size_t i = 0;
    for (; i < text.size(); ++i) chars[i] = text[i];
    for (; i <= Capacity; ++i) chars[i] = '\0';
  }
};

/// Interface keys that stand for a whole interface class rather than a GUID.
namespace InterfaceKeys {
inline constexpr std::string_view usb = "usb-guid-magic";      ///< all USB device interfaces
inline constexpr std::string_view hid = "hid-guid-magic";      ///< all HID interfaces
inline constexpr std::string_view yqdfu = "yqdfu-guid-magic";  ///< the maker's firmware-update interfaces
inline constexpr std::string_view yqiap = "yqiap-guid-magic";
inline constexpr std::string_view yqbd = "yqbd-guid-magic";  ///< the maker's bulk-display interfaces
}  // namespace InterfaceKeys

/// The interface classes behind the magic keys.
namespace InterfaceClasses {
/// {A5DCBF10-6530-11D2-901F-00C04FB951ED}: USB device interfaces ("usb-guid-magic").
inline constexpr platform::Guid usb = platform::usb_device_interface_class;
/// {F7402EBF-C310-0DA9-2402-283B7D86195A}: the maker's firmware-update interfaces ("yqdfu-guid-magic").
inline constexpr platform::Guid yqdfu{0xF7402EBF, 0xC310, 0x0DA9, {0x24, 0x02, 0x28, 0x3B, 0x7D, 0x86, 0x19, 0x5A}};
/// {A591D914-DC5E-E8A7-E3AA-D1DCCEDBBC51} ("yqiap-guid-magic").
inline constexpr platform::Guid yqiap{0xA591D914, 0xDC5E, 0xE8A7, {0xE3, 0xAA, 0xD1, 0xDC, 0xCE, 0xDB, 0xBC, 0x51}};
/// {52A7E7EA-647A-6B37-17EC-EF6B44CDA77E}: the maker's bulk-display interfaces ("yqbd-guid-magic").
inline constexpr platform::Guid yqbd{0x52A7E7EA, 0x647A, 0x6B37, {0x17, 0xEC, 0xEF, 0x6B, 0x44, 0xCD, 0xA7, 0x7E}};
}  // namespace InterfaceClasses

/// The HID interface class as the HID class driver reports it ("hid-guid-magic");
/// asked once per process and then kept.
const platform::Guid& hidInterfaceGuid();

/// One interface class to look for (plain copyable record).
struct USBDeviceFilter {
  /// Device class code of the layer serving the interface
  /// (0 USB, 1 FX2, 2 HID, 3 the maker's own driver, 4 WinUSB bulk).
  std::int32_t deviceClass = 0;
  std::uint16_t vendorId = 0;   ///< vendor id to match, 0 = any
  std::uint16_t productId = 0;  ///< product id to match, 0 = any
  /// A magic key (see InterfaceKeys) or a braced GUID text of 38 characters.
  FixedString<38> interfaceKey;
  /// Driver class name of the interface on another platform; carried and
  /// copied, not consulted here.
  FixedString<52> osClassName;

  /// Fills `guid` with the interface class that the key names: the class of
  /// a magic key, or the key read as a braced GUID text of 38 characters.
  /// False (and `guid` unchanged) when the key is neither.
  bool interfaceGuid(platform::Guid& guid) const;

  /// Whether the key is one of the five magic keys.
  bool hasMagicKey() const noexcept;

  friend constexpr bool operator==(const USBDeviceFilter&, const USBDeviceFilter&) = default;
};

}  // namespace YQ::Ember2
