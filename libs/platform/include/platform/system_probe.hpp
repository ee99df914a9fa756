#pragma once
// What the system-information queries ask the operating system: power,
// processors, memory, version, graphics adapters, the high-resolution
// counter, page size, the module that holds the code, and keeping the system
// awake. The records keep the shapes the callers expect from Windows
// (SYSTEM_POWER_STATUS, processor relationship records, DXGI adapter
// descriptions), filled here from the kernel's files under a root directory
// that tests point at a small fake tree.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/service.hpp"

namespace platform {

// GetPwrCapabilities, the two facts that tell the form factor.
struct PowerCapabilities {
  bool lid_present = false;
  bool system_batteries_present = false;
};

// SYSTEM_POWER_STATUS.
struct PowerStatus {
  std::uint8_t ac_line_status = 255;        // 0 offline, 1 online, 255 unknown
  std::uint8_t battery_flag = 255;          // 0x08 charging, 0x80 no battery, 255 unknown
  std::uint8_t battery_life_percent = 255;  // 0..100, 255 unknown
};
inline constexpr std::uint8_t battery_flag_charging = 0x08;
inline constexpr std::uint8_t battery_flag_no_battery = 0x80;
inline constexpr std::uint8_t battery_unknown = 255;

// One SYSTEM_LOGICAL_PROCESSOR_INFORMATION record: a processor core (0) or
// package (3) and the logical processors it holds.
struct ProcessorRecord {
  std::uint64_t processor_mask = 0;
  std::uint32_t relationship = 0;
};
inline constexpr std::uint32_t relation_processor_core = 0;
inline constexpr std::uint32_t relation_processor_package = 3;

// PROCESS_MEMORY_COUNTERS, the two counts callers read.
struct ProcessMemoryCounters {
  std::uint64_t pagefile_usage = 0;
  std::uint64_t working_set_size = 0;
};

// The operating system's version numbers.
struct OsVersionNumbers {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t build = 0;
};

// DXGI_ADAPTER_DESC, the two fields callers read.
struct AdapterDescription {
  std::u16string description;
  std::uint64_t dedicated_video_memory = 0;
};

// A high-resolution counter: `frequency` ticks per second and a function
// reading the count now.
struct CounterSource {
  std::int64_t frequency = 1;
  std::int64_t (*count)() = nullptr;
};

// The counter of the process-wide clock (platform::clock(), 10 MHz): real
// CLOCK_MONOTONIC time in production, virtual time under a test's clock.
CounterSource clock_counter_source();
// CLOCK_MONOTONIC read directly, 1e9 ticks per second.
CounterSource monotonic_counter_source();

class SystemProbe {
 public:
  virtual ~SystemProbe() = default;

  // Whether the machine reports a lid or a battery; false: the query fails.
  virtual bool power_capabilities(PowerCapabilities& caps) = 0;
  // GetSystemPowerStatus; false: the query fails.
  virtual bool system_power_status(PowerStatus& status) = 0;
  // The core and package records of the online processors.
  virtual std::vector<ProcessorRecord> processor_information() = 0;
  // The highest frequency of the first processor in MHz; none when unknown.
  virtual std::optional<std::uint32_t> processor_max_mhz() = 0;
  // Installed memory in KiB; none when unknown.
  virtual std::optional<std::uint64_t> installed_memory_kib() = 0;
  // Available physical memory in bytes; none when unknown.
  virtual std::optional<std::uint64_t> available_memory() = 0;
  // This process's memory counters; none when unknown.
  virtual std::optional<ProcessMemoryCounters> process_memory() = 0;
  // The kernel's version; none when it cannot be read.
  virtual std::optional<OsVersionNumbers> os_version() = 0;
  // The graphics adapters; none when they cannot be enumerated at all.
  virtual std::optional<std::vector<AdapterDescription>> graphics_adapters() = 0;
  // The memory page size in bytes.
  virtual std::uint32_t page_size() = 0;
  // The number of online logical processors (at least 1).
  virtual std::uint32_t online_processors() = 0;
  // The computer's host name; none when it cannot be read.
  virtual std::optional<std::string> host_name() = 0;
  // Keeps the system (and the display) from going idle while on. The request
  // belongs to the calling thread: the system stays awake while the request
  // of any thread is on, and a thread's request ends with the thread.
  virtual void keep_awake(bool on) = 0;
  // The high-resolution counter. The same object for the life of the probe.
  virtual const CounterSource& counter() = 0;
};

// Asks the system to stay awake: calls `hold` with a descriptor that keeps
// the request while it is open (`hold` makes its own close-on-exec copy
// before it returns); calls nothing when the request is refused.
using AwakeRequest = std::function<void(const std::function<void(int fd)>& hold)>;
// The request of this machine: a block inhibitor of logind for idle and
// sleep; refused without a system bus.
AwakeRequest logind_awake_request();

// The root under which the system probe reads by default.
inline const std::filesystem::path default_system_root = "/";

// The probe of this machine, reading the kernel's files under `root`
// (sys/class/power_supply, sys/devices/system/cpu, proc/meminfo,
// proc/self/status, sys/class/drm, proc/acpi/button/lid) and calling uname,
// sysconf and `awake` (keeping awake) for the rest. `counter` defaults to the
// clock's counter.
std::shared_ptr<SystemProbe> make_system_probe(std::filesystem::path root = default_system_root,
                                               CounterSource counter = clock_counter_source(),
                                               AwakeRequest awake = logind_awake_request());

Service<SystemProbe>& system_probe_service();
inline std::shared_ptr<SystemProbe> system_probe() { return system_probe_service().get(); }

class ScopedSystemProbe : public ScopedService<SystemProbe> {
 public:
  explicit ScopedSystemProbe(std::shared_ptr<SystemProbe> p) : ScopedService(system_probe_service(), std::move(p)) {}
};

// The full path of the loaded module (executable or shared library) that
// contains `address` (dladdr); empty when none does.
std::filesystem::path module_path_of(const void* address);

// Parsers of the kernel's texts, exposed for tests and fuzzing. None throws.

// "6.1.0-18-amd64" gives 6.1.0; "5.15" gives 5.15.0; none without a leading number.
std::optional<OsVersionNumbers> parse_kernel_release(std::string_view release);
// The value in kB of `key` ("MemTotal", "VmRSS") in a /proc meminfo or
// status text; none when absent or malformed.
std::optional<std::uint64_t> parse_kib_field(std::string_view text, std::string_view key);
// A CPU list ("0-3,8,10-11") as CPU numbers, ascending without repeats;
// none when malformed. At most `limit` CPUs are accepted.
std::optional<std::vector<std::uint32_t>> parse_cpu_list(std::string_view text, std::uint32_t limit = 65536);
// A decimal number text (with optional trailing white space); none otherwise.
std::optional<std::uint64_t> parse_decimal(std::string_view text);

// One supply of the power-supply class as its files describe it.
struct PowerSupply {
  std::string type;    // "Mains", "Battery", "USB", ...
  std::string status;  // batteries: "Charging", "Discharging", "Full", "Not charging", "Unknown"
  std::optional<bool> online;
  std::optional<bool> present;
  std::optional<std::uint64_t> capacity;  // percent
  std::string scope;                      // "Device" for peripherals' batteries
};
// The Windows power status of a set of supplies.
PowerStatus power_status_of(const std::vector<PowerSupply>& supplies);

}  // namespace platform
