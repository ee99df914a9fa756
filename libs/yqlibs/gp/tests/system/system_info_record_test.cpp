/*
 * Checks how SystemInfo::initialize fills its static members from a snapshot, the system probe and
 * the processor identification, and how its other static functions answer. Counts come from the
 * snapshot when it has them and are otherwise worked out from CPUID and the number of online
 * processors. The fixture installs a fake probe, a CPUID table and a fixed environment for each
 * test. The members of SystemInfo are static and outlive a test, so tests that look for an
 * unchanged value first set it themselves.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/cpuid.hpp"
#include "platform/environment.hpp"
#include "platform/testing/fake_system_probe.hpp"
#include "yq/gp/system/SystemInfo.hpp"

namespace {

using YQ::GP::SystemInfo;
namespace si = yq::system_info;

// An Intel processor with hyper-threading: 8 logical processors in 4 cores.
std::shared_ptr<platform::CpuidTable> intelFourCoresTwoThreads() {
  // Registers are in the order EAX, EBX, ECX, EDX. The vendor text is spread over EBX, EDX and
  // ECX, which is why the pieces go to indexes 1, 3 and 2. Leaf 0 also names 4 as the highest
  // leaf, and leaf 4 is needed for the core count.
  auto t = std::make_shared<platform::CpuidTable>();
  platform::CpuidRegisters leaf0{4, 0, 0, 0};
  std::memcpy(&leaf0[1], "Genu", 4);
  std::memcpy(&leaf0[3], "ineI", 4);
  std::memcpy(&leaf0[2], "ntel", 4);
  t->set(0, leaf0);
  // Bits 16 to 23 of EBX hold the logical processor count, 8, and bit 28 of EDX marks
  // hyper-threading.
  t->set(1, {0x6E0, 8u << 16, 0, 1u << 28});
  // The top six bits of EAX hold the core count less one, so 3 stands for 4 cores, and 8 / 4 gives
  // 2 threads per core.
  t->set(4, {3u << 26, 0, 0, 0});
  return t;
}

struct RecordTest : testing::Test {
  // Kept as a member so that tests can change the probe after the scope below has installed it.
  std::shared_ptr<platform::testing::FakeSystemProbe> probe = std::make_shared<platform::testing::FakeSystemProbe>();
  platform::ScopedSystemProbe probeScope{probe};
  platform::ScopedCpuid cpuScope{intelFourCoresTwoThreads()};
  platform::ScopedEnvironment envScope{std::make_shared<platform::FixedEnvironment>()};
};

TEST_F(RecordTest, CountsFromTheSnapshotsProcessorRecords) {
  probe->version = platform::OsVersionNumbers{6, 1, 0};
  probe->host = "buildhost";
  si::snapshot s;
  s.package_count = 1;
  s.core_count = 8;
  s.logical_processor_count = 16;
  s.cpu_brand = "Snapshot CPU";
  s.os_version = yq::version(6, 1, 0);
  ASSERT_TRUE(SystemInfo::initialize(s));
  EXPECT_EQ(SystemInfo::packages, 1u);
  EXPECT_EQ(SystemInfo::cores, 8u);
  EXPECT_EQ(SystemInfo::logicalProcessors, 16u);
  // 8 cores in 1 package, and below 16 / 8 = 2 threads per core. The CPUID table would give 4
  // cores, so these numbers show that the snapshot's records come first.
  EXPECT_EQ(SystemInfo::coresPerPackage, 8u);
  EXPECT_EQ(SystemInfo::threadsPerCore, 2u);
  EXPECT_EQ(SystemInfo::cpuName, "Snapshot CPU");
  EXPECT_EQ(SystemInfo::computerName, "buildhost");
  EXPECT_EQ(SystemInfo::windowsKind, 2);
  EXPECT_EQ(SystemInfo::osMajor, 6u);
  // The same address: the free name is an alias of the member, not a copy that could fall behind.
  EXPECT_EQ(&YQ::GP::windowsMajorVersion, &SystemInfo::osMajor);
}

TEST_F(RecordTest, CountsFromTheProcessorIdentificationWithoutRecords) {
  probe->version = platform::OsVersionNumbers{5, 15, 133};
  probe->online = 8;
  si::snapshot s;  // no records, zero version
  // No host is set on the probe in this test, so this value must survive the call.
  SystemInfo::computerName = "kept";
  ASSERT_TRUE(SystemInfo::initialize(s));
  EXPECT_EQ(SystemInfo::logicalProcessors, 8u);
  EXPECT_EQ(SystemInfo::threadsPerCore, 2u);
  // Derived from 8 online processors: CPUID gives 2 threads per core and 4 cores per package, so
  // there are 8 / 2 = 4 cores and 4 / 4 = 1 package.
  EXPECT_EQ(SystemInfo::coresPerPackage, 4u);
  EXPECT_EQ(SystemInfo::cores, 4u);
  EXPECT_EQ(SystemInfo::packages, 1u);
  EXPECT_EQ(SystemInfo::cpuName, "<Unkown>");
  // The version falls back to the system's own when the snapshot has none.
  EXPECT_EQ(SystemInfo::osMajor, 5u);
  EXPECT_EQ(SystemInfo::osMinor, 15u);
  EXPECT_EQ(SystemInfo::osBuild, 133u);
  // A host name that cannot be read leaves the old one.
  EXPECT_EQ(SystemInfo::computerName, "kept");
}

TEST_F(RecordTest, FailsOnlyWithoutTheSystemVersionAndChangesNothing) {
  // Marker values that differ from what a successful call would leave. The probe has no version
  // here, and the usable counts in the snapshot do not make up for that.
  SystemInfo::windowsKind = 0;
  SystemInfo::cores = 77;
  si::snapshot s;
  s.package_count = 1;
  s.core_count = 1;
  s.logical_processor_count = 1;
  EXPECT_FALSE(SystemInfo::initialize(s));
  EXPECT_EQ(SystemInfo::windowsKind, 0);
  EXPECT_EQ(SystemInfo::cores, 77u);
}

TEST(SystemInfoLanguage, TableOfPrimaryLanguages) {
  struct Case {
    std::uint32_t id;
    SystemInfo::Language language;
  };
  // The low ten bits of an id are the primary language and the rest is the regional variant, so
  // 0x0C0A is Spanish by its 0x0A.
  const Case cases[] = {{0x0409, SystemInfo::English},       {0x040C, SystemInfo::French},
                        {0x0407, SystemInfo::German},        {0x0411, SystemInfo::Japanese},
                        {0x0C0A, SystemInfo::Spanish},       {0x0410, SystemInfo::Italian},
                        {0x0413, SystemInfo::OtherLanguage}, {0, SystemInfo::OtherLanguage}};
  for (const auto& c : cases) EXPECT_EQ(SystemInfo::languageOf(c.id), c.language) << std::hex << c.id;
  // Pins the numbers behind the names, so reordering the enumeration fails here.
  EXPECT_EQ(SystemInfo::languageOf(0x0407), 2);
  EXPECT_EQ(SystemInfo::languageOf(0x0413), 5);
}

TEST(SystemInfoLanguage, FromTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::uint32_t ui, locale;
  };
  // LC_ALL overrides LC_TIME and LANG. Without it, the interface language prefers LANGUAGE, by its
  // first entry, or LC_MESSAGES, while the locale follows LC_TIME; both fall back to LANG. The C
  // locale counts as US English, and an unknown name gives 0.
  const Case cases[] = {
      {{}, 0x0409, 0x0409},
      {{{"LANG", "de_DE.UTF-8"}}, 0x0407, 0x0407},
      {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "fr:en"}}, 0x040C, 0x0407},
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "ja_JP.UTF-8"}, {"LC_TIME", "it_IT.UTF-8"}}, 0x0411, 0x0410},
      {{{"LANG", "en_US.UTF-8"}, {"LC_ALL", "nl_NL.UTF-8"}, {"LC_TIME", "it_IT"}}, 0x0413, 0x0413},
      {{{"LANG", "C.UTF-8"}, {"LANGUAGE", ""}}, 0x0409, 0x0409},
      {{{"LANG", "xx_YY"}}, 0, 0},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so no variable of one case reaches the next.
    platform::ScopedEnvironment env(std::make_shared<platform::FixedEnvironment>(c.env));
    EXPECT_EQ(SystemInfo::userInterfaceLanguageId(), c.ui);
    EXPECT_EQ(SystemInfo::localeLanguageId(), c.locale);
  }
}

TEST(SystemInfoRecord, AccessorsForwardToTheSnapshot) {
  // 17,179,869,184 bytes are 16,777,216 KiB.
  si::snapshot s;
  s.installed_memory = 17'179'869'184ull;
  EXPECT_EQ(s.installed_memory >> 10, 16'777'216u);
  // The process-wide record reads the process-wide snapshot.
  EXPECT_EQ(SystemInfo::installedMemoryKiB(), si::instance().installed_memory >> 10);
  EXPECT_EQ(&SystemInfo::osVersion(), &SystemInfo::osVersion());
  EXPECT_EQ(SystemInfo::osVersion().major, si::instance().os_version.major);
  EXPECT_EQ(SystemInfo::secondaryVersion().to_string(3), "2.0.0");
  EXPECT_EQ(SystemInfo::formFactorName(9), "unknown");
  EXPECT_EQ(SystemInfo::osName(4), "Linux");
  EXPECT_EQ(SystemInfo::cpuArchitectureName(2), "x64");
  EXPECT_EQ(SystemInfo::moduleHandle(), si::module_handle());
  EXPECT_EQ(YQ::GP::moduleHandle(), si::module_handle());
}

}  // namespace
