/*
 * Builds simulated USB and other devices from a text of the form "kind:key=value,...;kind:..." and
 * plugs them into the device bus. parse_device_spec cuts the text into entries, and
 * plug_devices_from_spec finds each entry's factory in a process-wide registry, lets it read its
 * parameters through DeviceSpec and plugs the interfaces it returns. DeviceSpec notes which keys
 * were read, so that a key no factory asked for is reported. Errors are collected per entry, and a
 * bad entry does not stop the others.
 */
#include "platform/sim/devices.hpp"

#include "platform/utf.hpp"

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>

#include "platform/sim/usb_device.hpp"
#include "platform/usb_bus.hpp"

namespace platform {

namespace {

// Applied to kinds and to parameter keys alike, so an upper-case letter in either is an error.
bool valid_name(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Control characters are written as hex, so a newline in the text becomes \x0a and an error
// message stays on one line. Bytes of 0x80 and above pass unchanged.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (static_cast<unsigned char>(c) < 0x20) {
      static const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[(c >> 4) & 0xF];
      out += hex[c & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The mutex guards the map. std::less<> allows lookups by string_view without building a string.
struct Registry {
  std::mutex m;
  std::map<std::string, DeviceKindFactory, std::less<>> kinds;
};

std::vector<PlannedInterface> make_usb(DeviceSpec& spec);

Registry& registry() {
  // Allocated once and never freed, so it can still be used while static objects are destroyed.
  // The built-in kind is there before any caller can register one.
  static Registry* r = [] {
    auto* reg = new Registry;
    reg->kinds.emplace("usb", &make_usb);
    return reg;
  }();
  return *r;
}

std::atomic<std::uint32_t> g_instance{0};

bool instance_char(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'&' || c == u'_' ||
         c == u'.' || c == u'-';
}

std::vector<PlannedInterface> make_usb(DeviceSpec& spec) {
  UsbDeviceConfig config;
  config.vendor_id = spec.hex16("vid", 0x2E5C);
  config.product_id = spec.hex16("pid", std::nullopt);
  config.bcd_device = spec.hex16("rev", 0x0100);
  auto string_value = [&](const char* key) -> std::u16string {
    auto v = spec.utf16(key);
    if (!v) return {};
    // A USB string descriptor states its size in one byte: 126 units take 2 + 252 = 254 bytes. A
    // character outside the basic plane counts as two units.
    if (v->size() > 126) throw SpecError(std::string(key) + ": longer than 126 UTF-16 units");
    return *v;
  };
  config.manufacturer = string_value("manufacturer");
  config.product = string_value("product");
  config.serial_number = string_value("serial");
  if (auto d = spec.dotted("driver", {255, 255, 255}, "major.minor.patch (each 0 to 255)"))
    config.driver_version = ((*d)[0] << 24) | ((*d)[1] << 16) | ((*d)[2] << 8);

  DeviceInterfacePath path;
  path.vendor_id = config.vendor_id;
  path.product_id = config.product_id;
  if (spec.flag("path-rev", false)) path.revision = config.bcd_device;
  // Without the key the number stays unset, which differs from 0 in the choice of the instance
  // below.
  if (auto mi = spec.hex("mi", 0xFF)) path.interface_number = static_cast<std::uint8_t>(*mi);
  path.interface_class = usb_device_interface_class;
  if (auto g = spec.guid("class")) path.interface_class = *g;

  if (auto inst = spec.utf16("instance")) {
    if (inst->empty()) throw SpecError("instance: empty");
    for (char16_t c : *inst)
      if (!instance_char(c)) throw SpecError("instance: only letters, digits, '&', '_', '.' and '-' are allowed");
    path.instance = *inst;
  } else {
    // The serial number serves as the instance only for a device without an interface number, and
    // only if all its characters are allowed in a path; a serial with a space falls back to a
    // generated one.
    bool from_serial = !config.serial_number.empty() && !path.interface_number;
    for (char16_t c : config.serial_number) from_serial = from_serial && instance_char(c);
    if (from_serial) {
      path.instance = config.serial_number;
    } else {
      char buf[32];
      // The running number keeps generated paths apart: number 1 without an interface number gives
      // 7&2e5c0001&0&0000.
      std::snprintf(buf, sizeof buf, "7&%08x&0&%04x", 0x2e5c0000u + next_instance_number(),
                    path.interface_number ? *path.interface_number : 0u);
      for (const char* p = buf; *p; ++p) path.instance.push_back(static_cast<char16_t>(*p));
    }
  }

  PlannedInterface planned;
  planned.interface_class = path.interface_class;
  planned.path = make_device_interface_path(path);
  // The configuration is moved away here, so everything taken from it must be read before.
  planned.device = std::make_shared<GenericUsbDevice>(std::move(config));
  return {std::move(planned)};
}

}  // namespace

// Starts at 1; the atomic increment gives concurrent callers different numbers.
std::uint32_t next_instance_number() { return ++g_instance; }

// ---------------------------------------------------------------------------

DeviceSpec::DeviceSpec(std::string kind, std::vector<std::pair<std::string, std::string>> params)
    : kind_(std::move(kind)), params_(std::move(params)), used_(params_.size(), false) {}

// Does not mark the key as read, so a key that is merely tested for still counts as unused.
bool DeviceSpec::has(std::string_view key) const {
  for (const auto& p : params_)
    if (p.first == key) return true;
  return false;
}

// The getters below go through here, which marks the key as read even when its value then proves
// invalid. The pointer refers into params_.
const std::string* DeviceSpec::find(std::string_view key) {
  for (std::size_t i = 0; i < params_.size(); ++i) {
    if (params_[i].first == key) {
      used_[i] = true;
      return &params_[i].second;
    }
  }
  return nullptr;
}

std::optional<std::string> DeviceSpec::text(std::string_view key) {
  if (const std::string* v = find(key)) return *v;
  return std::nullopt;
}

std::optional<std::u16string> DeviceSpec::utf16(std::string_view key) {
  const std::string* v = find(key);
  if (!v) return std::nullopt;
  auto w = utf::utf8_to_utf16_strict(*v);
  if (!w) throw SpecError(std::string(key) + ": not valid UTF-8");
  return w;
}

// Takes exactly three decimal parts of one to three digits, each checked against its own maximum.
// An absent key gives no value; a malformed one throws.
std::optional<std::array<unsigned, 3>> DeviceSpec::dotted(std::string_view key, std::array<unsigned, 3> max,
                                                          std::string_view expected) {
  const std::string* v = find(key);
  if (!v) return std::nullopt;
  std::array<unsigned, 3> parts{0, 0, 0};
  std::size_t part = 0, digits = 0;
  bool ok = !v->empty();
  for (char c : *v) {
    if (c == '.') {
      // A dot needs a digit before it, and a third dot fails. The loop stops at once then, so
      // parts is never indexed past its end.
      ok = digits > 0 && ++part < 3;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 3) {
      parts[part] = parts[part] * 10 + static_cast<unsigned>(c - '0');
      ++digits;
    } else {
      ok = false;
    }
    if (!ok) break;
  }
  // Catches what the loop cannot: too few parts, as in "1.2", and a dot at the end, as in "1.2.".
  ok = ok && part == 2 && digits > 0;
  for (std::size_t i = 0; ok && i < 3; ++i) ok = parts[i] <= max[i];
  if (!ok) throw SpecError(std::string(key) + ": expected " + std::string(expected) + ", got " + quoted(*v));
  return parts;
}

std::optional<std::uint32_t> DeviceSpec::hex(std::string_view key, std::uint32_t max) {
  const std::string* v = find(key);
  if (!v) return std::nullopt;
  std::string_view s = *v;
  // The prefix goes only if something follows it; a bare "0x" stays whole and fails at the x.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  std::uint64_t value = 0;
  // Eight digits at most, so the value fits 32 bits; leading zeros count towards the eight.
  bool ok = !s.empty() && s.size() <= 8;
  for (char c : s) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0 || !ok) {
      ok = false;
      break;
    }
    value = value * 16 + static_cast<unsigned>(d);
  }
  if (!ok) throw SpecError(std::string(key) + ": not a hexadecimal number: " + quoted(*v));
  if (value > max) {
    char buf[64];
    std::snprintf(buf, sizeof buf, ": %s is above the largest value 0x%x", std::string(s).c_str(), max);
    throw SpecError(std::string(key) + buf);
  }
  return static_cast<std::uint32_t>(value);
}

// No fallback means the key is required.
std::uint16_t DeviceSpec::hex16(std::string_view key, std::optional<std::uint16_t> fallback) {
  if (auto v = hex(key, 0xFFFF)) return static_cast<std::uint16_t>(*v);
  if (!fallback) throw SpecError(std::string(key) + ": required");
  return *fallback;
}

// The words are matched exactly, so "Yes" or an empty value throws instead of giving the fallback.
bool DeviceSpec::flag(std::string_view key, bool fallback) {
  const std::string* v = find(key);
  if (!v) return fallback;
  if (*v == "1" || *v == "yes" || *v == "true") return true;
  if (*v == "0" || *v == "no" || *v == "false") return false;
  throw SpecError(std::string(key) + ": expected 1/0, yes/no or true/false, got " + quoted(*v));
}

std::optional<Guid> DeviceSpec::guid(std::string_view key) {
  const std::string* v = find(key);
  if (!v) return std::nullopt;
  auto g = parse_guid(std::string_view(*v));
  if (!g) throw SpecError(std::string(key) + ": not a braced GUID: " + quoted(*v));
  return g;
}

// Meaningful only after the factory has run, since reading a key is what marks it.
std::vector<std::string> DeviceSpec::unused_keys() const {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < params_.size(); ++i)
    if (!used_[i]) out.push_back(params_[i].first);
  return out;
}

// ---------------------------------------------------------------------------

bool register_device_kind(std::string name, DeviceKindFactory factory) {
  if (!valid_name(name) || !factory) return false;
  Registry& r = registry();
  std::lock_guard g(r.m);
  // emplace leaves an existing kind as it is and yields false, so a kind must be unregistered
  // before it can be replaced.
  return r.kinds.emplace(std::move(name), std::move(factory)).second;
}

bool unregister_device_kind(std::string_view name) {
  Registry& r = registry();
  std::lock_guard g(r.m);
  auto it = r.kinds.find(name);
  if (it == r.kinds.end()) return false;
  r.kinds.erase(it);
  return true;
}

bool device_kind_registered(std::string_view name) {
  Registry& r = registry();
  std::lock_guard g(r.m);
  return r.kinds.find(name) != r.kinds.end();
}

// In alphabetical order, as the map keeps them.
std::vector<std::string> device_kinds() {
  Registry& r = registry();
  std::lock_guard g(r.m);
  std::vector<std::string> out;
  for (const auto& k : r.kinds) out.push_back(k.first);
  return out;
}

// Works in two stages: entries are cut at ';' first, then each one is cut into pairs and its
// escapes are resolved. With product=a\;b the first stage keeps the backslash, and the second
// yields the value a;b.
ParsedSpec parse_device_spec(std::string_view text) {
  ParsedSpec result;
  // Split at unescaped ';', keeping escapes for the next stage.
  std::vector<std::string> raw_entries;
  {
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
      // Copying the escaped character along with its backslash keeps it from ending the entry. A
      // lone backslash at the end of the text is copied by the last branch and reported in the
      // second stage.
      if (text[i] == '\\' && i + 1 < text.size()) {
        current += text[i];
        current += text[++i];
      } else if (text[i] == ';') {
        raw_entries.push_back(std::move(current));
        current.clear();
      } else {
        current += text[i];
      }
    }
    raw_entries.push_back(std::move(current));
  }

  // Counts the entries that are not blank, bad ones included: in ";;usb:pid=1" the device is entry
  // 1.
  std::size_t number = 0;
  for (const auto& raw : raw_entries) {
    const std::string_view entry = trim(raw);
    if (entry.empty()) continue;
    ++number;
    auto fail = [&](const std::string& why) {
      result.errors.push_back("entry " + std::to_string(number) + " " + quoted(entry) + ": " + why);
    };

    const std::size_t colon = entry.find(':');
    // Without a colon the whole entry is the kind, with no parameters.
    const std::string kind(trim(entry.substr(0, colon)));
    if (!valid_name(kind)) {
      fail("the kind must be lower-case letters, digits, '-' or '_', got " + quoted(kind));
      continue;
    }
    std::vector<std::pair<std::string, std::string>> params;
    bool ok = true;
    if (colon != std::string_view::npos) {
      const std::string_view rest = entry.substr(colon + 1);
      // Walk key=value pairs separated by unescaped ','.
      std::string key, value;
      bool in_value = false, seen_any = false;
      // Ends the pair read so far, or reports why it is wrong and returns false. The key is
      // trimmed, but the value is kept as it stands, spaces included.
      auto close_pair = [&]() -> bool {
        const std::string k(trim(key));
        if (!in_value) {
          if (k.empty() && !seen_any) return true;  // "kind:" with nothing after it
          fail(k.empty() ? std::string("empty parameter") : "parameter " + quoted(k) + " has no '='");
          return false;
        }
        if (!valid_name(k)) {
          fail("the key must be lower-case letters, digits, '-' or '_', got " + quoted(k));
          return false;
        }
        for (const auto& p : params)
          if (p.first == k) {
            fail("key " + quoted(k) + " given twice");
            return false;
          }
        params.emplace_back(k, value);
        key.clear();
        value.clear();
        in_value = false;
        return true;
      };
      for (std::size_t i = 0; i < rest.size() && ok; ++i) {
        char c = rest[i];
        if (c == '\\') {
          if (i + 1 >= rest.size()) {
            fail("a backslash ends the entry");
            ok = false;
            break;
          }
          (in_value ? value : key) += rest[++i];
          continue;
        }
        if (c == ',') {
          ok = close_pair();
          // From here on an empty parameter is an error, so "usb:pid=1," is refused while "usb:"
          // parses.
          seen_any = true;
          continue;
        }
        // Only the first unescaped '=' separates: product=a=b gives the value a=b.
        if (c == '=' && !in_value) {
          in_value = true;
          continue;
        }
        (in_value ? value : key) += c;
      }
      // The last pair has no comma after it. Skipped after a failure, so an entry reports one
      // parse error at most.
      if (ok) ok = close_pair();
    }
    if (!ok) continue;
    result.entries.push_back(ParsedSpec::Entry{number, std::string(entry), DeviceSpec(kind, std::move(params))});
  }
  return result;
}

SpecLoadResult plug_devices_from_spec(std::string_view text) {
  SpecLoadResult result;
  ParsedSpec parsed = parse_device_spec(text);
  // Parse errors come first in the result, ahead of those found while building and plugging.
  result.errors = std::move(parsed.errors);
  for (auto& entry : parsed.entries) {
    DeviceSpec& spec = entry.spec;
    const std::string where = "entry " + std::to_string(entry.number) + " " + quoted(entry.text) + ": ";
    DeviceKindFactory factory;
    {
      Registry& r = registry();
      std::lock_guard g(r.m);
      auto it = r.kinds.find(spec.kind());
      // The factory is copied under the lock and called without it, so it may use the registry
      // itself, and unregistering the kind meanwhile does not destroy the copy.
      if (it != r.kinds.end()) factory = it->second;
    }
    if (!factory) {
      result.errors.push_back(where + "unknown kind " + quoted(spec.kind()));
      continue;
    }
    std::vector<PlannedInterface> planned;
    try {
      // A SpecError already names the key and is reported as it is; other standard exceptions get
      // a prefix.
      planned = factory(spec);
    } catch (const SpecError& e) {
      result.errors.push_back(where + e.what());
      continue;
    } catch (const std::exception& e) {
      result.errors.push_back(where + "cannot be built: " + e.what());
      continue;
    }
    // Checked after the factory has read its keys and before anything is plugged, so a misspelt
    // optional key refuses the entry instead of being ignored.
    if (auto unused = spec.unused_keys(); !unused.empty()) {
      std::string list;
      for (const auto& k : unused) list += (list.empty() ? "" : ", ") + quoted(k);
      result.errors.push_back(where + "unknown key" + (unused.size() > 1 ? "s " : " ") + list);
      continue;
    }
    if (planned.empty()) {
      result.errors.push_back(where + "the kind made no interface");
      continue;
    }
    // Plug all of the entry or none of it.
    std::vector<std::u16string> plugged;
    std::string failure;
    for (auto& p : planned) {
      if (!p.device || p.path.empty()) {
        failure = "the kind made an interface without device or path";
        break;
      }
      const WinError e = device_bus().plug(p.interface_class, p.path, p.device);
      if (e == win_error::already_exists) {
        failure = "a device with the same path is present already";
        break;
      }
      if (e != win_error::success) {
        failure = "cannot be plugged (error " + std::to_string(e) + ")";
        break;
      }
      // Holds only paths this entry plugged itself, so the rollback never unplugs a device that
      // was there before with the same path.
      plugged.push_back(p.path);
    }
    if (!failure.empty()) {
      for (const auto& path : plugged) device_bus().unplug(path);
      result.errors.push_back(where + failure);
      continue;
    }
    ++result.entries_plugged;
    result.interfaces_plugged += plugged.size();
  }
  return result;
}

// An unset or empty variable plugs nothing and is no error. The messages go to the given stream,
// or to std::cerr for null, and are also in the returned result.
SpecLoadResult plug_devices_from_environment(std::ostream* errors) {
  const char* value = std::getenv(simulated_devices_variable);
  if (!value || !*value) return {};
  SpecLoadResult result = plug_devices_from_spec(value);
  std::ostream& out = errors ? *errors : std::cerr;
  for (const auto& e : result.errors) out << simulated_devices_variable << ": " << e << '\n';
  return result;
}

}  // namespace platform
