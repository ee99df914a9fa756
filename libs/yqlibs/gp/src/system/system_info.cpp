/*
 * Collects facts about the machine through the platform probe, CPUID and WMI. The first call of
 * instance() builds one shared snapshot with form factor, processors, memory and system version;
 * graphics adapters are added to a snapshot only when they are first asked for. Battery, free
 * memory, process memory and time are read afresh on each call, while page size and module data
 * are cached after the first. A failed query mostly yields zero, an empty value or "unknown"
 * instead of an error.
 */
#include "yq/gp/system/system_info.hpp"

#include <algorithm>
#include <bit>
#include <cwctype>
#include <iostream>
#include <locale>
#include <mutex>
#include <stdexcept>

#include "platform/cpuid.hpp"
#include "platform/module_resources.hpp"
#include "platform/utf.hpp"
#include "yq/wmi_connection.hpp"

namespace yq::system_info {

namespace {

const std::string& unknown_text() {
  static const std::string text = "unknown";
  return text;
}

// N is deduced from the array, so the bounds check follows the table when names are added. The
// result refers to a static string and stays valid after the call.
template <std::size_t N>
const std::string& name_of(const std::string (&names)[N], std::int32_t value) {
  if (value < 0 || static_cast<std::size_t>(value) >= N) return unknown_text();
  return names[value];
}

}  // namespace

const std::string& form_factor_name(form_factor value) {
  static const std::string names[] = {"unknown", "Desktop", "Laptop", "Mobile"};
  return name_of(names, static_cast<std::int32_t>(value));
}

const std::string& os_name(operating_system value) {
  static const std::string names[] = {"unknown", "Windows", "OS X", "iOS", "Linux", "KorvaneOS"};
  return name_of(names, static_cast<std::int32_t>(value));
}

const std::string& cpu_architecture_name(cpu_architecture value) {
  static const std::string names[] = {"unknown", "ia32", "x64", "armv7", "armv8"};
  return name_of(names, static_cast<std::int32_t>(value));
}

// ---- the snapshot ----

void detect_form_factor(snapshot& s) {
  platform::PowerCapabilities caps;
  // On failure the form factor and the vendor and model keep the values the snapshot had before.
  if (!platform::system_probe()->power_capabilities(caps)) return;
  // A lid or a system battery is enough to count as a laptop; everything else is a desktop.
  s.form_factor = static_cast<std::int32_t>((caps.lid_present || caps.system_batteries_present) ? form_factor::laptop
                                                                                                : form_factor::desktop);
  s.vendor_and_model = computer_vendor_and_model();
}

std::string computer_vendor_and_model() {
  static constexpr const char* product_class = "Win32_ComputerSystemProduct";
  try {
    yq::wmi_connection wmi("ROOT\\CIMV2");
    const auto instances = wmi.instances_of(product_class);
    if (instances.empty()) {
      std::cerr << "system_info Failed to locate '" << product_class << "' object";
      return "unknown";
    }
    const auto props = wmi.get_properties(instances.front(), {"Vendor", "Name"});
    const auto vendor = props.find("Vendor");
    const auto name = props.find("Name");
    // A property that is null or no text reads as empty: not a usable answer.
    if (vendor != props.end() && name != props.end() && !vendor->second.empty() && !name->second.empty())
      return vendor->second + " " + name->second;
    std::cerr << "system_info Failed to get 'Vendor' and Name properties from " << product_class;
    return "unknown";
  } catch (const std::runtime_error& e) {
    // Only runtime_error and types derived from it end here as "unknown"; other exceptions pass on
    // to the caller.
    std::cerr << "system_info Error encountered while fetching model identifier: " << e.what();
    return "unknown";
  }
}

std::vector<platform::ProcessorRecord> processor_information() {
  return platform::system_probe()->processor_information();
}

std::uint32_t count_set_bits(std::uint64_t mask) { return static_cast<std::uint32_t>(std::popcount(mask)); }

void detect_processors(snapshot& s) {
  // The counters are reset because the loop adds to them; a second run on the same snapshot would
  // otherwise count twice.
  s.package_count = s.core_count = s.logical_processor_count = 0;
  for (const auto& r : processor_information()) {
    if (r.relationship == platform::relation_processor_core) {
      ++s.core_count;
      // Each core record carries one mask bit per logical processor: a mask of binary 11 adds 2.
      s.logical_processor_count += count_set_bits(r.processor_mask);
    } else if (r.relationship == platform::relation_processor_package) {
      ++s.package_count;
    }
  }
  s.cpu_brand = cpu_brand_string();
  // Must follow the loop, since a logical processor count of 0 makes the speed 0 without asking
  // the probe.
  s.max_cpu_mhz = max_cpu_mhz(s.logical_processor_count);
}

std::string cpu_brand_string() {
  std::string brand;
  // Leaf 0x80000000 returns the highest extended leaf in its first register. The brand string
  // needs leaves 0x80000002 to 0x80000004, 16 bytes each and 48 in all.
  if (platform::cpuid(0x80000000u)[0] < 0x80000004u) return brand;
  char bytes[48];
  for (std::uint32_t i = 0; i < 3; ++i) {
    const auto r = platform::cpuid(0x80000002u + i);
    std::copy_n(reinterpret_cast<const char*>(r.data()), 16, bytes + 16 * i);
  }
  // The text ends at the first NUL, or after all 48 bytes if there is none.
  brand.assign(bytes, std::find(bytes, bytes + 48, '\0'));
  const auto& facet = std::use_facet<std::ctype<char>>(std::locale());
  auto is_space = [&](char c) { return facet.is(std::ctype_base::space, c); };
  const auto first = std::find_if_not(brand.begin(), brand.end(), is_space);
  // base() turns the reverse position into the forward one just behind the last non-space
  // character. For a string of spaces first is the end and last the beginning, so the test below
  // gives an empty string.
  const auto last = std::find_if_not(brand.rbegin(), brand.rend(), is_space).base();
  return first < last ? std::string(first, last) : std::string();
}

std::uint32_t max_cpu_mhz(std::uint32_t logical_processors) {
  if (logical_processors == 0) return 0;
  return platform::system_probe()->processor_max_mhz().value_or(0);
}

std::uint64_t installed_memory() {
  const auto kib = platform::system_probe()->installed_memory_kib();
  // The probe reports KiB and the snapshot holds bytes; 0 stands for no answer.
  return kib ? *kib * 1024 : 0;
}

yq::version os_version() {
  yq::version v;
  if (const auto n = platform::system_probe()->os_version())
    v = yq::version(static_cast<std::int32_t>(n->major), static_cast<std::int32_t>(n->minor),
                    static_cast<std::int32_t>(n->build));
  return v;
}

snapshot build_snapshot() {
  snapshot s;
  detect_form_factor(s);
  detect_processors(s);
  s.installed_memory = installed_memory();
  s.os_version = os_version();
  s.cpu_architecture = static_cast<std::int32_t>(cpu_architecture::x64);
  return s;
}

snapshot& instance() {
  // Built on the first call, with concurrent first callers waiting for it. If building throws,
  // nothing is stored and the next call tries again.
  static snapshot s = build_snapshot();
  return s;
}

void enumerate_adapters(snapshot& s) {
  // Set before the probe is asked, so a failed query is not repeated and the adapter count stays
  // 0.
  s.adapters_read = true;
  const auto adapters = platform::system_probe()->graphics_adapters();
  if (!adapters) return;
  for (const auto& a : *adapters) {
    // Unpaired surrogates in the description are replaced rather than refused. Name and memory are
    // appended together, so one index means the same adapter in both lists.
    auto text = platform::utf::utf16_to_utf8(a.description, platform::utf::Unpaired::replace);
    s.adapter_names.push_back(std::move(text));
    s.adapter_video_memory_list.push_back(a.dedicated_video_memory);
  }
}

std::uint32_t snapshot::adapter_count() {
  if (!adapters_read) enumerate_adapters(*this);
  return static_cast<std::uint32_t>(adapter_names.size());
}

const std::string& snapshot::adapter_name(std::uint32_t index) {
  static const std::string none;
  // adapter_count() fills the lists if needed, so it has to run before adapter_names is indexed.
  // An index out of range gives an empty string.
  return index < adapter_count() ? adapter_names[index] : none;
}

std::uint64_t snapshot::adapter_video_memory(std::uint32_t index) {
  return index < adapter_count() ? adapter_video_memory_list[index] : 0;
}

const yq::version& snapshot::secondary_version() {
  // The value is set on the first call, with major 2 and minor 0; no query is made.
  if (!secondary_version_set) {
    secondary_version_set = true;
    secondary_version_value.major = 2;
    secondary_version_value.minor = 0;
  }
  return secondary_version_value;
}

// ---- the queries ----

float battery_level_of(const platform::PowerStatus& status) {
  // An unknown charge reads as 0.0, the same as an empty battery; 75 percent becomes 0.75.
  if (status.battery_life_percent == platform::battery_unknown) return 0.0f;
  return static_cast<float>(status.battery_life_percent) * 0.01f;
}

power_state power_source_of(const platform::PowerStatus& st) {
  // Mains power alone does not give on_mains: the battery must also be full, absent or of unknown
  // status. At 100 percent the level is 1.0 and passes; at 80 percent with the charging bit set
  // the result is charging.
  if (st.ac_line_status == 1 && (battery_level_of(st) >= 1.0f || st.battery_flag == platform::battery_unknown ||
                                 (st.battery_flag & platform::battery_flag_no_battery) != 0))
    return power_state::on_mains;
  // Compared as a whole value before the charging bit is looked at, so that an unknown status is
  // not read as a set of flags.
  if (st.battery_flag == platform::battery_unknown) return power_state::unknown;
  return (st.battery_flag & platform::battery_flag_charging) != 0 ? power_state::charging : power_state::on_battery;
}

float battery_level() {
  platform::PowerStatus st;
  if (!platform::system_probe()->system_power_status(st)) return 0.0f;
  return battery_level_of(st);
}

power_state power_source() {
  platform::PowerStatus st;
  if (!platform::system_probe()->system_power_status(st)) return power_state::unknown;
  return power_source_of(st);
}

std::uint64_t available_memory() { return platform::system_probe()->available_memory().value_or(0); }

process_memory_usage process_memory() {
  const auto c = platform::system_probe()->process_memory();
  if (!c) return {};
  return {c->pagefile_usage, c->working_set_size};
}

std::uint32_t page_size() {
  static const std::uint32_t size = platform::system_probe()->page_size();
  return size;
}

platform::ModuleHandle module_handle() {
  static const platform::ModuleHandle handle = platform::current_module();
  return handle;
}

const std::u16string& module_path() {
  static const std::u16string path =
      platform::utf::utf8_to_utf16(platform::module_path_of(reinterpret_cast<const void*>(&module_path)).string());
  return path;
}

void keep_system_awake(bool on) { platform::system_probe()->keep_awake(on); }

namespace detail {

// A frequency of 10,000,000 gives 100 ns per tick, so a counter of 12,345 becomes 1,234,500 ns.
// The frequency must not be 0; monotonic_time_ns() checks that first.
double nanoseconds_per_tick(std::int64_t frequency) { return 1e9 / static_cast<double>(frequency); }

std::int64_t counter_to_ns(std::int64_t counter, double nanoseconds_per_tick) {
  // Going through double drops fractions and keeps about 53 significant bits, so very large
  // counters are rounded.
  return static_cast<std::int64_t>(static_cast<double>(counter) * nanoseconds_per_tick);
}

}  // namespace detail

std::int64_t monotonic_time_ns() {
  // The pointer is held so that the counter reference below stays valid during the reading.
  const std::shared_ptr<platform::SystemProbe> probe = platform::system_probe();
  const platform::CounterSource& source = probe->counter();
  if (source.frequency <= 0 || source.count == nullptr) return 0;
  // The factor of the last counter seen on this thread: computed once per
  // frequency, not on every reading.
  thread_local std::int64_t frequency = 0;
  thread_local double factor = 0.0;
  // The stored frequency starts at 0 and a usable one is above 0, so a thread's first reading
  // always computes the factor. Both values are per thread and need no lock.
  if (source.frequency != frequency) {
    frequency = source.frequency;
    factor = detail::nanoseconds_per_tick(frequency);
  }
  return detail::counter_to_ns(source.count(), factor);
}

}  // namespace yq::system_info
