#pragma once
// Facts about the host computer and the running process: form factor,
// operating system, processors, memory, graphics adapters, power, the module
// that holds the library and a monotonic nanosecond clock. The queries ask
// the system probe (platform::system_probe()) each time; the costly facts are
// gathered once per process into the snapshot.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/module_handle.hpp"
#include "platform/system_probe.hpp"
#include "yq/version.hpp"

// The GNU dialects define `linux` as a macro; the enumerator needs the name.
#pragma push_macro("linux")
#undef linux

namespace yq::system_info {

enum class form_factor : std::int32_t { unknown = 0, desktop = 1, laptop = 2, mobile = 3 };
enum class operating_system : std::int32_t { unknown = 0, windows = 1, os_x = 2, ios = 3, linux = 4, korvane_os = 5 };
enum class cpu_architecture : std::int32_t { unknown = 0, ia32 = 1, x64 = 2, armv7 = 3, armv8 = 4 };

// The constant texts of the values; "unknown" for any value outside the
// enumeration.
const std::string& form_factor_name(form_factor value);
const std::string& os_name(operating_system value);
const std::string& cpu_architecture_name(cpu_architecture value);

enum class power_state : std::int32_t { unknown = 0, on_battery = 1, charging = 2, on_mains = 3 };

struct process_memory_usage {
  std::uint64_t pagefile_usage = 0;  // committed private memory (resident anonymous + swapped)
  std::uint64_t working_set = 0;     // resident memory
};

class snapshot {
 public:
  std::int32_t form_factor = 0;
  std::int32_t cpu_architecture = 0;
  yq::version os_version;
  std::string vendor_and_model;
  std::string cpu_brand;
  std::uint32_t package_count = 0;
  std::uint32_t core_count = 0;
  std::uint32_t logical_processor_count = 0;
  std::uint32_t max_cpu_mhz = 0;
  std::uint64_t installed_memory = 0;
  std::vector<std::string> adapter_names;
  std::vector<std::uint64_t> adapter_video_memory_list;
  yq::version secondary_version_value;
  bool adapters_read = false;
  bool secondary_version_set = false;

  // The graphics adapters, enumerated on the first of these calls (never
  // again). The first call must not run on two threads at once. An index
  // past the count gives "" and 0.
  std::uint32_t adapter_count();
  const std::string& adapter_name(std::uint32_t index);
  std::uint64_t adapter_video_memory(std::uint32_t index);
  // 2.0.0, set on first request.
  const yq::version& secondary_version();
};

// The process-wide snapshot, built on the first call (thread-safe).
snapshot& instance();

// The snapshot's steps, each on its own; build_snapshot runs them in order.
snapshot build_snapshot();
void detect_form_factor(snapshot& s);
std::string computer_vendor_and_model();
void detect_processors(snapshot& s);
std::vector<platform::ProcessorRecord> processor_information();
std::string cpu_brand_string();
std::uint32_t max_cpu_mhz(std::uint32_t logical_processors);
std::uint32_t count_set_bits(std::uint64_t mask);
std::uint64_t installed_memory();
yq::version os_version();
void enumerate_adapters(snapshot& s);

// Charge as a fraction 0.0 to 1.0; 0.0 when unknown.
float battery_level();
power_state power_source();
// The same two from one power status.
float battery_level_of(const platform::PowerStatus& status);
power_state power_source_of(const platform::PowerStatus& status);

std::uint64_t available_memory();
process_memory_usage process_memory();
std::uint32_t page_size();
// The module that contains the library; the same value as
// YQ::GP::SystemInfo::moduleHandle().
platform::ModuleHandle module_handle();
// The full path of that module (UTF-16).
const std::u16string& module_path();
// Keeps the system and the display awake while on.
void keep_system_awake(bool on);

// A monotonic clock: signed nanoseconds since an arbitrary fixed origin, read
// from the probe's high-resolution counter. Safe on any thread.
std::int64_t monotonic_time_ns();

namespace detail {
// Nanoseconds per tick of a counter running at `frequency` ticks per second.
double nanoseconds_per_tick(std::int64_t frequency);
// A counter reading as nanoseconds: the product, truncated toward zero.
std::int64_t counter_to_ns(std::int64_t counter, double nanoseconds_per_tick);
}  // namespace detail

}  // namespace yq::system_info

#pragma pop_macro("linux")
