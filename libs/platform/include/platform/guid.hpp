#pragma once
// Interface-class identifiers in the Windows GUID layout, with the braced text
// form that CLSIDFromString reads and StringFromGUID2 writes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::array<std::uint8_t, 8> data4{};

  friend bool operator==(const Guid&, const Guid&) = default;
  friend auto operator<=>(const Guid&, const Guid&) = default;

  bool is_null() const { return *this == Guid{}; }
};

// Reads a GUID the way CLSIDFromString reads one: exactly 38 characters,
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", hexadecimal digits in either case.
// Anything else gives no value.
std::optional<Guid> parse_guid(std::u16string_view text);
std::optional<Guid> parse_guid(std::string_view text);

// "{A5DCBF10-6530-11D2-901F-00C04FB951ED}": braced, upper-case digits.
std::u16string to_u16string(const Guid& guid);
std::string to_string(const Guid& guid);
// The lower-case braced form used at the end of device-interface paths.
std::u16string to_lower_u16string(const Guid& guid);

// The USB device interface class ({A5DCBF10-6530-11D2-901F-00C04FB951ED}).
inline constexpr Guid usb_device_interface_class{
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
// The HID interface class that HidD_GetHidGuid reports
// ({4D1E55B2-F16F-11CF-88CB-001111000030}).
inline constexpr Guid hid_interface_class{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// UuidCreate: a random (version 4, RFC 4122 variant) UUID from the kernel's
// random source (getrandom).
Guid uuid_create();

struct GuidHash {
  std::size_t operator()(const Guid& g) const noexcept;
};

}  // namespace platform
