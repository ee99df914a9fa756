/*
 * Checks the functions that gather facts about the machine: the monotonic clock, name tables,
 * power state, process memory and the snapshot that collects processor, memory, version and vendor
 * data. Most tests install a fake probe, CPUID table, clock or WMI provider through a scope
 * object, and the code under test then reads from it until the scope ends. An optional field of
 * the probe left unset plays a failing system call. build_snapshot() makes a new snapshot from the
 * sources of the moment, while instance() hands out one shared object.
 */
#include "yq/gp/system/system_info.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "platform/clock.hpp"
#include "platform/cpuid.hpp"
#include "platform/testing/fake_system_probe.hpp"
#include "platform/wmi.hpp"

using namespace std::chrono_literals;

namespace {

TEST(MonotonicTimeNs, ConvertsCounterTicksWithTheFrequencyFactor) {
  struct Case {
    std::int64_t frequency, counter, ns;
  };
  // At 10 MHz a tick lasts 1e9 / 1e7 = 100 ns, so 12,345 ticks are 1,234,500 ns. At 3 MHz it lasts
  // 333.33 ns: one tick gives 333, and two give 666 rather than 667.
  const Case cases[] = {
      {10'000'000, 12'345, 1'234'500},
      {10'000'000, 0, 0},
      {1'000'000'000, 987'654'321'012, 987'654'321'012},
      // 1e9 / 3e6 is not exact: the product is truncated, never rounded up.
      {3'000'000, 1, 333},
      {3'000'000, 2, 666},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.frequency << " Hz, " << c.counter);
    EXPECT_EQ(
        yq::system_info::detail::counter_to_ns(c.counter, yq::system_info::detail::nanoseconds_per_tick(c.frequency)),
        c.ns);
  }
}

TEST(MonotonicTimeNs, FollowsTheInstalledClock) {
  auto vc = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scope(vc);
  const auto t0 = yq::system_info::monotonic_time_ns();
  EXPECT_EQ(t0, std::chrono::nanoseconds(vc->now().time_since_epoch()).count());
  vc->advance(1500ms);
  EXPECT_EQ(yq::system_info::monotonic_time_ns() - t0, 1'500'000'000);
  vc->advance(250ns);
  // The clock is read in ticks of 100 ns, so an advance of 250 ns shows as 200.
  EXPECT_EQ(yq::system_info::monotonic_time_ns() - t0, 1'500'000'200);
}

namespace si = yq::system_info;
using platform::testing::FakeSystemProbe;

TEST(MonotonicTimeNs, ReadsTheProbesCounterSource) {
  auto probe = std::make_shared<FakeSystemProbe>();
  probe->counter_source = {10'000'000, [] { return std::int64_t{12'345}; }};
  platform::ScopedSystemProbe scope(probe);
  EXPECT_EQ(si::monotonic_time_ns(), 1'234'500);
  // Another frequency takes its own factor.
  probe->counter_source = {1'000, [] { return std::int64_t{3}; }};
  // A tick at 1,000 Hz is 1,000,000 ns, so 3 ticks are 3,000,000 ns. A factor remembered from the
  // first source would give 300.
  EXPECT_EQ(si::monotonic_time_ns(), 3'000'000);
}

TEST(SystemInfoNames, TablesAndValuesOutside) {
  EXPECT_EQ(si::form_factor_name(si::form_factor::laptop), "Laptop");
  // A value within the range of the underlying type but without a table entry, above or below,
  // yields "unknown" instead of an index outside the table.
  EXPECT_EQ(si::form_factor_name(static_cast<si::form_factor>(7)), "unknown");
  EXPECT_EQ(si::form_factor_name(static_cast<si::form_factor>(-1)), "unknown");
  EXPECT_EQ(si::os_name(si::operating_system::unknown), "unknown");
  EXPECT_EQ(si::os_name(si::operating_system::ios), "iOS");
  EXPECT_EQ(si::os_name(si::operating_system::korvane_os), "KorvaneOS");
  EXPECT_EQ(si::cpu_architecture_name(si::cpu_architecture::x64), "x64");
  EXPECT_EQ(si::cpu_architecture_name(static_cast<si::cpu_architecture>(5)), "unknown");
  // The same constant text each time.
  EXPECT_EQ(&si::os_name(si::operating_system::windows), &si::os_name(si::operating_system::windows));
}

TEST(SystemInfoPower, BatteryLevelAndPowerSource) {
  struct Case {
    std::optional<platform::PowerStatus> status;
    float level;
    si::power_state state;
  };
  // The last number is the charge in percent, and 255 there means not known, which reads as level
  // 0. Bit 0x08 of the middle number reports charging whatever the first number says, and 0x80
  // reports mains. With a first number of 1 and a middle number of 0, a charge of 100 gives mains,
  // but an unknown charge gives battery. No status at all gives level 0 and an unknown source.
  const Case cases[] = {
      {std::nullopt, 0.0f, si::power_state::unknown},
      {platform::PowerStatus{1, 0x00, 255}, 0.0f, si::power_state::on_battery},
      {platform::PowerStatus{0, 0x00, 57}, 0.57f, si::power_state::on_battery},
      {platform::PowerStatus{1, 0x80, 255}, 0.0f, si::power_state::on_mains},
      {platform::PowerStatus{1, 0x08, 80}, 0.8f, si::power_state::charging},
      {platform::PowerStatus{1, 0x01, 80}, 0.8f, si::power_state::on_battery},
      {platform::PowerStatus{1, 0x00, 100}, 1.0f, si::power_state::on_mains},
      {platform::PowerStatus{1, 255, 40}, 0.4f, si::power_state::on_mains},
      {platform::PowerStatus{0, 255, 255}, 0.0f, si::power_state::unknown},
      {platform::PowerStatus{0, 0x08, 50}, 0.5f, si::power_state::charging},
  };
  for (const auto& c : cases) {
    auto probe = std::make_shared<FakeSystemProbe>();
    probe->power = c.status;
    platform::ScopedSystemProbe scope(probe);
    EXPECT_FLOAT_EQ(si::battery_level(), c.level);
    EXPECT_EQ(si::power_source(), c.state);
  }
  // Single-precision arithmetic, exactly.
  EXPECT_EQ(si::battery_level_of({0, 0, 57}), 0.57f);
  EXPECT_EQ(si::battery_level_of({0, 0, 100}), 1.0f);
}

// A WMI provider that counts connections.
class CountingWmi final : public platform::WmiProvider {
 public:
  // Public so that tests can add classes and instances while the provider is installed.
  std::shared_ptr<platform::WmiRepository> repository = std::make_shared<platform::WmiRepository>();
  int connections = 0;
  // Counts the attempt before passing it on, so a connection that fails is counted too.
  platform::HResult connect_server(std::u16string_view ns, std::shared_ptr<platform::WmiServices>& s) override {
    ++connections;
    return repository->connect_server(ns, s);
  }
};

// The power capabilities decide the form factor and come before the vendor query. While they
// cannot be read, form factor and vendor text stay at their defaults and WMI is not contacted.
TEST(SystemInfoSnapshot, FailingPowerQueryMakesNoVendorQuery) {
  auto probe = std::make_shared<FakeSystemProbe>();
  auto wmi = std::make_shared<CountingWmi>();
  platform::ScopedSystemProbe scope(probe);
  platform::ScopedWmiProvider wmiScope(wmi);
  auto s = si::build_snapshot();
  EXPECT_EQ(s.form_factor, 0);
  EXPECT_EQ(s.vendor_and_model, "");
  EXPECT_EQ(wmi->connections, 0);
  // The fields of the snapshot are plain numbers; 2 is the index whose architecture name is "x64".
  EXPECT_EQ(s.cpu_architecture, 2);

  // Only the second flag differs between this value and the one further down: true gives form
  // factor 2, false gives 1.
  probe->capabilities = platform::PowerCapabilities{false, true};
  wmi->repository->add_instance(u"ROOT\\CIMV2", u"Win32_ComputerSystemProduct",
                                platform::WmiObject({{u"Vendor", u"ACME"}, {u"Name", u"Box 5"}}));
  s = si::build_snapshot();
  EXPECT_EQ(s.form_factor, 2);
  EXPECT_EQ(s.vendor_and_model, "ACME Box 5");
  // Vendor and name together cost one connection.
  EXPECT_EQ(wmi->connections, 1);
  probe->capabilities = platform::PowerCapabilities{false, false};
  EXPECT_EQ(si::build_snapshot().form_factor, 1);
}

TEST(SystemInfoSnapshot, VendorAndModelFailures) {
  auto wmi = std::make_shared<CountingWmi>();
  platform::ScopedWmiProvider wmiScope(wmi);
  // The class exists but has no instance, so the query itself works and returns no object. That is
  // a different failure, with a different message, from an object whose properties are unusable.
  wmi->repository->add_class(u"ROOT\\CIMV2", u"Win32_ComputerSystemProduct");
  testing::internal::CaptureStderr();
  EXPECT_EQ(si::computer_vendor_and_model(), "unknown");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "system_info Failed to locate 'Win32_ComputerSystemProduct' object");

  // One null property is enough to give up the whole text: the readable name "Box 5" is not
  // returned alone.
  wmi->repository->add_instance(u"ROOT\\CIMV2", u"Win32_ComputerSystemProduct",
                                platform::WmiObject({{u"Vendor", platform::WmiNull{}}, {u"Name", u"Box 5"}}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(si::computer_vendor_and_model(), "unknown");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "system_info Failed to get 'Vendor' and Name properties from Win32_ComputerSystemProduct");
}

TEST(SystemInfoSnapshot, ProcessorCountsBrandSpeedMemoryAndVersion) {
  auto probe = std::make_shared<FakeSystemProbe>();
  // Each core record carries a mask with one bit per logical processor. 0x3, 0xC and 0x30 have two
  // bits each, which makes 3 cores and 6 logical processors. The eight bits of the cache record
  // must not be added, and the package record counts only as a package.
  probe->processors = {{0x3, platform::relation_processor_core},
                       {0xC, platform::relation_processor_core},
                       {0, platform::relation_processor_package},
                       {0xFF, 2},  // a cache record
                       {0x30, platform::relation_processor_core}};
  probe->max_mhz = 3600;
  // In KiB: 16,777,216 times 1,024 gives the 17,179,869,184 bytes expected below.
  probe->installed_kib = 16 * 1024 * 1024;
  probe->version = platform::OsVersionNumbers{6, 1, 0};
  auto cpu = std::make_shared<platform::CpuidTable>();
  // Names the highest extended leaf. The brand text lies in leaves 0x80000002 to 0x80000004, so it
  // can be read only if this is at least 0x80000004.
  cpu->set(0x80000000u, {0x80000004u, 0, 0, 0});
  const char brand[48] = "   Test CPU @ 3.60GHz   ";
  // Each leaf returns 16 of the 48 bytes in its four registers. The array is filled with NULs
  // after the text, and the blanks around the text are trimmed from the result.
  for (std::uint32_t i = 0; i < 3; ++i) {
    platform::CpuidRegisters r;
    std::memcpy(r.data(), brand + 16 * i, 16);
    cpu->set(0x80000002u + i, r);
  }
  platform::ScopedSystemProbe scope(probe);
  platform::ScopedCpuid cpuScope(cpu);
  auto s = si::build_snapshot();
  EXPECT_EQ(s.core_count, 3u);
  EXPECT_EQ(s.package_count, 1u);
  EXPECT_EQ(s.logical_processor_count, 6u);
  EXPECT_EQ(s.cpu_brand, "Test CPU @ 3.60GHz");
  EXPECT_EQ(s.max_cpu_mhz, 3600u);
  EXPECT_EQ(s.installed_memory, 17'179'869'184ull);
  EXPECT_EQ(s.os_version.to_string(3), "6.1.0");
  // The system reports three numbers, so the fourth part of the version stays 0.
  EXPECT_EQ(s.os_version.fourth, 0);

  // No processors: no speed asked for; highest extended leaf 0x80000003: no brand.
  probe->processors.clear();
  // One leaf short of the full text: the brand is left empty rather than cut to the two parts that
  // could be read.
  cpu->set(0x80000000u, {0x80000003u, 0, 0, 0});
  s = si::build_snapshot();
  EXPECT_EQ(s.max_cpu_mhz, 0u);
  EXPECT_EQ(s.cpu_brand, "");
  // All 64 bits set, the largest count a mask can give.
  EXPECT_EQ(si::count_set_bits(~0ull), 64u);
}

TEST(SystemInfoSnapshot, AdaptersAreEnumeratedOnce) {
  auto probe = std::make_shared<FakeSystemProbe>();
  platform::ScopedSystemProbe scope(probe);
  si::snapshot s;
  EXPECT_EQ(s.adapter_count(), 0u);  // enumeration fails
  probe->adapters = std::vector<platform::AdapterDescription>{{u"amdgpu", 8}};
  // Adapters are there by now, but the failed enumeration is remembered for the life of this
  // snapshot. The count of 1 below confirms that the probe was not asked again.
  EXPECT_EQ(s.adapter_count(), 0u);
  EXPECT_EQ(probe->adapter_queries, 1);

  // A second snapshot keeps its own result, so it asks once more. Its four calls below add one
  // query, which brings the total to 2.
  si::snapshot t;
  EXPECT_EQ(t.adapter_name(0), "amdgpu");
  EXPECT_EQ(t.adapter_video_memory(0), 8u);
  // An index past the last adapter gives an empty name or 0 bytes instead of an error.
  EXPECT_EQ(t.adapter_name(1), "");
  EXPECT_EQ(t.adapter_video_memory(7), 0u);
  EXPECT_EQ(probe->adapter_queries, 2);

  EXPECT_EQ(t.secondary_version().to_string(4), "2.0.0.0");
  EXPECT_TRUE(t.secondary_version_set);
}

TEST(SystemInfoProcess, MemoryPageModuleAndKeepAwake) {
  auto probe = std::make_shared<FakeSystemProbe>();
  // The page file usage comes first and the working set second. The two differ so that a swap
  // would be noticed.
  probe->memory = platform::ProcessMemoryCounters{100, 200};
  probe->available = 12345;
  platform::ScopedSystemProbe scope(probe);
  EXPECT_EQ(si::process_memory().pagefile_usage, 100u);
  EXPECT_EQ(si::process_memory().working_set, 200u);
  EXPECT_EQ(si::available_memory(), 12345u);
  // From here both queries fail, and the functions report 0 rather than the last values read.
  probe->memory.reset();
  probe->available.reset();
  EXPECT_EQ(si::process_memory().working_set, 0u);
  EXPECT_EQ(si::available_memory(), 0u);
  si::keep_system_awake(true);
  si::keep_system_awake(false);
  // Both requests reach the probe, in the order they were made.
  EXPECT_EQ(probe->awake_requests, (std::vector<bool>{true, false}));

  EXPECT_NE(si::module_handle(), nullptr);
  EXPECT_FALSE(si::module_path().empty());
  // The path is handed out by reference to one lasting object, so callers may keep the reference.
  EXPECT_EQ(&si::module_path(), &si::module_path());
}

// No scope is installed, so the numbers come from the machine that runs the test. Only relations
// that hold on different machines can be checked.
TEST(SystemInfoSnapshot, RealSystemSmoke) {
  auto& s = si::instance();
  EXPECT_EQ(&s, &si::instance());
  EXPECT_GE(s.core_count, s.package_count);
  EXPECT_GE(s.logical_processor_count, s.core_count);
  EXPECT_GT(s.os_version.major, 0);
  EXPECT_GT(si::page_size(), 0u);
}

}  // namespace
