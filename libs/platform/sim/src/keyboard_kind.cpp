// The "dtq7" kind of the simulated-device registry.
#include <cstdio>
#include <limits>

#include "platform/sim/keyboard.hpp"

namespace platform {

namespace {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// Gives nullopt for a missing key, so callers keep their default, and throws SpecError for a value
// that is present but unusable. Signs, spaces and empty text are refused, as just the digits 0 to
// 9 pass the loop.
std::optional<std::uint64_t> decimal(DeviceSpec& spec, std::string_view key, std::uint64_t max) {
  auto v = spec.text(key);
  if (!v) return std::nullopt;
  std::uint64_t value = 0;
  // The largest 64-bit value, 18446744073709551615, has 20 digits. Leading zeros count towards
  // this limit.
  bool ok = !v->empty() && v->size() <= 20;
  for (char c : *v) {
    if (!ok || c < '0' || c > '9') {
      ok = false;
      break;
    }
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, which would wrap silently. With value at
    // 1844674407370955161 a final digit 5 still fits, but 6 lowers the bound to
    // 1844674407370955160 and stops the loop.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      ok = false;
      break;
    }
    value = value * 10 + digit;
  }
  if (!ok) throw SpecError(std::string(key) + ": not a decimal number: " + quoted(*v));
  if (value > max) throw SpecError(std::string(key) + ": " + *v + " is above the largest value " + std::to_string(max));
  return value;
}

// The limit is in milliseconds too; the largest one passed here, 86'400'000, is one day.
std::optional<Clock::duration> milliseconds(DeviceSpec& spec, std::string_view key, std::uint64_t max) {
  auto v = decimal(spec, key, max);
  if (!v) return std::nullopt;
  return std::chrono::milliseconds(*v);
}

// Two spellings of one 16-bit value, so giving both is an error even when they agree. The dotted
// form is packed: 1.2.3 becomes (1 << 8) | (2 << 4) | 3 = 0x0123.
std::optional<std::uint16_t> version_or_rev(DeviceSpec& spec, const char* version_key, const char* rev_key) {
  if (spec.has(version_key) && spec.has(rev_key))
    throw SpecError(std::string(version_key) + " and " + rev_key + " name the same thing: give one");
  // a 0-255 and b, c 0-15: bcdDevice 0xaabc, the way the updater reads a version back.
  if (auto v = spec.dotted(version_key, {255, 15, 15}, "a.b.c (a 0 to 255, b and c 0 to 15)"))
    return static_cast<std::uint16_t>(((*v)[0] << 8) | ((*v)[1] << 4) | (*v)[2]);
  if (auto r = spec.hex(rev_key, 0xFFFF)) return static_cast<std::uint16_t>(*r);
  return std::nullopt;
}

std::optional<std::u16string> string_value(DeviceSpec& spec, std::string_view key) {
  auto v = spec.utf16(key);
  // A USB string descriptor stores its length in one byte and spends two bytes on its header,
  // which leaves room for (255 - 2) / 2 = 126 units.
  if (v && v->size() > 126) throw SpecError(std::string(key) + ": longer than 126 UTF-16 units");
  return v;
}

// The shared_ptr here ends with the call, so the keyboard lives on only through references held by
// the interfaces it returns.
std::vector<PlannedInterface> make_keyboard(DeviceSpec& spec) {
  KeyboardConfig config = keyboard_config_from_spec(spec);
  const std::uint64_t image_size = keyboard_image_size_from_spec(spec);
  auto keyboard = std::make_shared<SimulatedKeyboard>(std::move(config), image_size);
  return keyboard->planned_interfaces();
}

// The image size keyboards of the registry expect unless told otherwise.
std::optional<std::uint64_t>& default_image_size() {
  // One value for the whole process. No lock guards it, so the kind has to be registered before
  // other threads build keyboards from specs.
  static std::optional<std::uint64_t> size;
  return size;
}

}  // namespace

// Starts from the defaults of KeyboardConfig and mostly overwrites a field only when its key is
// given. The first bad value throws, so a caller never gets a half-read configuration.
KeyboardConfig keyboard_config_from_spec(DeviceSpec& spec) {
  KeyboardConfig c;
  // The limit of 1000 keeps the cast to int in range while near misses such as 76 still reach the
  // message that lists the real sizes.
  if (auto keys = decimal(spec, "keys", 1000)) {
    auto size = keyboard_size_for_keys(static_cast<int>(*keys));
    if (!size) throw SpecError("keys: 49, 61 or 88, got " + std::to_string(*keys));
    c.size = *size;
  }
  if (auto v = version_or_rev(spec, "version", "rev")) c.bcd_device = *v;
  if (auto v = version_or_rev(spec, "new-version", "new-rev")) c.updated_bcd_device = *v;

  if (auto s = string_value(spec, "serial")) {
    c.serial_number = *s;
  } else {
    // Needs c.size, so "keys" must be read first. A 61-key keyboard with instance number 12 gets
    // TQ761-000012; the number wraps after 999999, and none is drawn when the spec gives a serial.
    char buf[32];
    std::snprintf(buf, sizeof buf, "TQ7%d-%06u", keyboard_keys(c.size), next_instance_number() % 1000000u);
    for (const char* p = buf; *p; ++p) c.serial_number.push_back(static_cast<char16_t>(*p));
  }
  if (auto s = string_value(spec, "manufacturer")) c.manufacturer = *s;
  if (auto s = string_value(spec, "product")) c.product = *s;

  if (auto m = spec.text("mode")) {
    if (*m == "app" || *m == "application")
      c.start_mode = KeyboardMode::application;
    else if (*m == "dfu" || *m == "update")
      c.start_mode = KeyboardMode::update;
    else
      throw SpecError("mode: app or dfu, got " + quoted(*m));
  }
  c.manifestation_tolerant = spec.flag("tolerant", false);
  if (auto v = decimal(spec, "transfer", 0xFFFF)) {
    // A keyboard without a transfer size cannot take a block.
    if (*v == 0) throw SpecError("transfer: 1 to 65535 bytes (0 is no transfer size)");
    c.transfer_size = static_cast<std::uint16_t>(*v);
  }
  if (auto v = decimal(spec, "detach-timeout", 0xFFFF)) c.detach_timeout = static_cast<std::uint16_t>(*v);
  // 0xFFFFFF is the largest poll time a DFU status reply can carry, since its timeout field has
  // three bytes. The two delays further down are not bound to that field and may last a day.
  if (auto v = milliseconds(spec, "poll", 0xFFFFFF)) c.block_poll_time = *v;
  if (auto v = milliseconds(spec, "manifest", 0xFFFFFF)) c.manifest_poll_time = *v;
  if (auto v = milliseconds(spec, "detach-delay", 86'400'000)) c.detach_delay = *v;
  if (auto v = milliseconds(spec, "reenumerate", 86'400'000)) c.reenumeration_delay = *v;
  // On unless the spec turns it off, unlike the other flags read here.
  c.strict_poll_timing = spec.flag("strict", true);
  // The parts fill the upper three bytes and the lowest stays zero: 1.2.3 becomes 0x01020300.
  if (auto d = spec.dotted("driver", {255, 255, 255}, "major.minor.patch (each 0 to 255)"))
    c.driver_version = ((*d)[0] << 24) | ((*d)[1] << 16) | ((*d)[2] << 8);

  KeyboardFaultPlan& f = c.faults;
  if (auto v = decimal(spec, "error-at-block", 0xFFFFFFFF)) f.error_at_block = static_cast<std::uint32_t>(*v);
  // DFU status codes run from 0 to 15, and 0 means OK, so it cannot stand for a failure.
  if (auto v = decimal(spec, "error-status", 15)) {
    if (*v == 0) throw SpecError("error-status: 1 to 15 (0 is no error)");
    f.error_status = static_cast<std::uint8_t>(*v);
  }
  if (auto v = decimal(spec, "busy-at-block", 0xFFFFFFFF)) f.busy_forever_at_block = static_cast<std::uint32_t>(*v);
  if (auto v = decimal(spec, "hold-at-block", 0xFFFFFFFF)) f.hold_at_block = static_cast<std::uint32_t>(*v);
  if (auto s = spec.text("hold-file")) f.hold_file = *s;
  // Throws when exactly one of the two is set. An empty hold-file counts as not given.
  if (f.hold_at_block.has_value() != !f.hold_file.empty())
    throw SpecError("hold-at-block and hold-file: give both (the block, and the file whose existence holds it)");
  f.manifest_forever = spec.flag("manifest-forever", false);
  if (auto v = decimal(spec, "remove-at-block", 0xFFFFFFFF)) f.remove_at_block = static_cast<std::uint32_t>(*v);
  if (auto s = spec.text("stay-away")) {
    if (*s == "detach" || *s == "both") f.stay_away_after_detach = true;
    if (*s == "update" || *s == "both") f.stay_away_after_update = true;
    if (*s != "detach" && *s != "update" && *s != "both")
      throw SpecError("stay-away: detach, update or both, got " + quoted(*s));
  }
  // Assigned even when the key is missing: nullopt then means that no replacement serial was asked
  // for.
  f.serial_after_detach = string_value(spec, "serial-after-detach");
  f.serial_after_update = string_value(spec, "serial-after-update");
  if (auto s = spec.text("refuse-open")) {
    if (*s == "access-denied")
      f.refuse_open = win_error::access_denied;
    else if (*s == "busy")
      f.refuse_open = win_error::busy;
    else
      throw SpecError("refuse-open: access-denied or busy, got " + quoted(*s));
  }
  return c;
}

// The spec's own size wins over the registered default. With neither, building the keyboard fails
// here rather than with a guessed size.
std::uint64_t keyboard_image_size_from_spec(DeviceSpec& spec) {
  if (auto v = decimal(spec, "image-size", std::numeric_limits<std::uint64_t>::max())) return *v;
  if (default_image_size()) return *default_image_size();
  throw SpecError("image-size: the size of a complete image is needed (no program size was given)");
}

bool register_simulated_keyboard_kind(std::optional<std::uint64_t> image_size) {
  // Stored before the kind is registered, so a keyboard built right afterwards finds it. A later
  // call replaces the value, and nullopt clears it.
  default_image_size() = image_size;
  register_device_kind(keyboard_device_kind, &make_keyboard);
  return device_kind_registered(keyboard_device_kind);
}

}  // namespace platform
