#pragma once
// Named kinds of simulated devices and the text that plugs them onto the
// device bus. The program reads the text from the environment variable
// YQ_SIMULATED_DEVICES; unset or empty leaves the bus empty.
//
// Text: entries separated by ';', each "kind" or "kind:key=value,key=value".
// Spaces around entries, kinds and keys are ignored; values are taken as
// written. A backslash makes the next character literal (so "\,", "\;", "\="
// and "\\" put those characters into a value). Kinds and keys are lower-case
// letters, digits, '-' and '_'. Example:
//   usb:pid=2110,rev=0213,serial=A1B2C3,product=Ostra Ductor TQ7-61
//
// An entry that cannot be read (syntax, unknown kind, unknown or repeated
// key, bad value, a path already present) is reported and skipped; the other
// entries are plugged.
//
// Built-in kind "usb": a GenericUsbDevice behind one USB device interface.
//   vid, pid, rev   hexadecimal ids (vid defaults to 2e5c, rev to 0100;
//                   pid is required); "0x" may precede the digits
//   manufacturer, product, serial
//                   string descriptors (UTF-8 text, at most 126 UTF-16 units)
//   mi              interface number (hexadecimal, 00 to ff): adds &mi_XX
//   path-rev        1/0, yes/no, true/false: adds &rev_XXXX to the path
//   instance        the instance part of the path (letters, digits, '&',
//                   '_', '.', '-'); by default the serial number when it has
//                   only such characters, else a number of this process
//   class           the interface class as a braced GUID (default: the USB
//                   device interface class)
//   driver          driver version "major.minor.patch" (each 0 to 255)
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/guid.hpp"
#include "platform/usb_driver.hpp"

namespace platform {

inline constexpr const char* simulated_devices_variable = "YQ_SIMULATED_DEVICES";

// A value a kind cannot use; its text says which key and why.
class SpecError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One entry of the text: a kind and its key=value pairs. The getters throw
// SpecError for a missing required key or a malformed value, and remember
// which keys were read: keys no getter read are reported as unknown.
class DeviceSpec {
 public:
  DeviceSpec(std::string kind, std::vector<std::pair<std::string, std::string>> params);

  const std::string& kind() const noexcept { return kind_; }
  const std::vector<std::pair<std::string, std::string>>& params() const noexcept { return params_; }
  bool has(std::string_view key) const;

  std::optional<std::string> text(std::string_view key);
  // UTF-8 text as UTF-16.
  std::optional<std::u16string> utf16(std::string_view key);
  // Hexadecimal number with an optional "0x"; no value when absent.
  std::optional<std::uint32_t> hex(std::string_view key, std::uint32_t max);
  std::uint16_t hex16(std::string_view key, std::optional<std::uint16_t> fallback);
  bool flag(std::string_view key, bool fallback);
  std::optional<Guid> guid(std::string_view key);
  // Three dotted decimal numbers ("2.1.3"), each at most its `max`; the
  // error names `expected`, e.g. "major.minor.patch (each 0 to 255)".
  std::optional<std::array<unsigned, 3>> dotted(std::string_view key, std::array<unsigned, 3> max,
                                                std::string_view expected);

  std::vector<std::string> unused_keys() const;

 private:
  const std::string* find(std::string_view key);
  std::string kind_;
  std::vector<std::pair<std::string, std::string>> params_;
  std::vector<bool> used_;
};

// What a kind plugs: one interface each.
struct PlannedInterface {
  Guid interface_class;
  std::u16string path;
  std::shared_ptr<BusDevice> device;
};

// Builds the interfaces of one entry; throws SpecError for bad values. It
// must not touch the bus: the loader plugs what it returns.
using DeviceKindFactory = std::function<std::vector<PlannedInterface>(DeviceSpec& spec)>;

// Adds a kind; false when the name is taken or not a valid kind name.
bool register_device_kind(std::string name, DeviceKindFactory factory);
// Removes a kind; false when it was not registered.
bool unregister_device_kind(std::string_view name);
bool device_kind_registered(std::string_view name);
std::vector<std::string> device_kinds();

struct ParsedSpec {
  struct Entry {
    std::size_t number;  // 1-based position among the non-empty entries
    std::string text;    // as written
    DeviceSpec spec;
  };
  std::vector<Entry> entries;
  std::vector<std::string> errors;
};
// Reads the text only (no kind is consulted).
ParsedSpec parse_device_spec(std::string_view text);

struct SpecLoadResult {
  std::size_t entries_plugged = 0;
  std::size_t interfaces_plugged = 0;
  std::vector<std::string> errors;
};
// Plugs the entries of `text` onto the process-wide bus.
SpecLoadResult plug_devices_from_spec(std::string_view text);
// Plugs what YQ_SIMULATED_DEVICES names and writes each error, prefixed with
// "YQ_SIMULATED_DEVICES: ", as one line to `errors` (standard error by
// default). Register the program's kinds before calling this.
SpecLoadResult plug_devices_from_environment(std::ostream* errors = nullptr);

// An instance number for generated device paths, unique in this process.
std::uint32_t next_instance_number();

}  // namespace platform
