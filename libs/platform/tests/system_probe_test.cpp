/*
 * Checks the system probe against made-up system trees: a test writes small files like those Linux
 * shows under sys and proc into a scratch folder, makes a probe with that folder as its root and
 * compares the records it returns. A missing power class, memory file or adapter class must come
 * back as a failure or an empty optional, not as a zero. The parsers are tested on plain text, and
 * the counters and the module path on the running system. For keep-awake requests, pipes stand in
 * for the system, so that a test can see whether a request is still held.
 */
#include "platform/system_probe.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/scratch_dir.hpp"
#include "platform/thread.hpp"

namespace {

namespace fs = std::filesystem;
using platform::testing::ScratchDir;

// One entry of the power supply class. An empty field means that its file is not written, which is
// how the cases express an attribute that the kernel does not offer.
struct Supply {
  std::string name, type, status, online, present = {}, capacity = {}, scope = {};
};

// The values end in a line break, as they do in sysfs, so the probe has to strip it before
// comparing. The type is written even when the other fields are empty.
void addSupply(const ScratchDir& dir, const Supply& s) {
  const std::string base = "sys/class/power_supply/" + s.name + "/";
  dir.file(base + "type", s.type + "\n");
  if (!s.status.empty()) dir.file(base + "status", s.status + "\n");
  if (!s.online.empty()) dir.file(base + "online", s.online + "\n");
  if (!s.present.empty()) dir.file(base + "present", s.present + "\n");
  if (!s.capacity.empty()) dir.file(base + "capacity", s.capacity + "\n");
  if (!s.scope.empty()) dir.file(base + "scope", s.scope + "\n");
}

// Each case is a full set of supplies and the record it must give. The value 255 stands for
// unknown in the charge and in the other two fields, and the flag 0x80 goes with having no system
// battery.
TEST(SystemProbePower, SuppliesMapToThePowerStatusRecord) {
  struct Case {
    const char* what;
    std::vector<Supply> supplies;
    int ac, flag, percent;
    bool batteryPresent;
  };
  // Without a mains entry the line state comes from the battery: "Discharging" gives 0, "Charging"
  // gives 1 and "Unknown" gives 255. Without a system battery the machine counts as on mains. A
  // supply with the scope "Device" or with present "0" is not counted as a system battery.
  const Case cases[] = {
      {"desktop without supplies", {}, 1, 0x80, 255, false},
      {"desktop with a mains entry", {{"AC", "Mains", "", "1"}}, 1, 0x80, 255, false},
      {"laptop charging",
       {{"AC", "Mains", "", "1"}, {"BAT0", "Battery", "Charging", "", "1", "80"}},
       1,
       0x08,
       80,
       true},
      {"laptop full on mains",
       {{"AC", "Mains", "", "1"}, {"BAT0", "Battery", "Full", "", "1", "100"}},
       1,
       0,
       100,
       true},
      {"laptop on battery",
       {{"AC", "Mains", "", "0"}, {"BAT0", "Battery", "Discharging", "", "1", "57"}},
       0,
       0,
       57,
       true},
      {"battery without a mains entry", {{"BAT0", "Battery", "Discharging", "", "", "33"}}, 0, 0, 33, true},
      {"battery of unknown state", {{"BAT0", "Battery", "Unknown", "", "", ""}}, 255, 255, 255, true},
      {"absent battery", {{"AC", "Mains", "", "1"}, {"BAT0", "Battery", "Unknown", "", "0", ""}}, 1, 0x80, 255, false},
      {"a mouse's battery is no system battery",
       {{"hidpp_battery_0", "Battery", "Discharging", "", "1", "20", "Device"}},
       1,
       0x80,
       255,
       false},
      {"capacity above 100 is cut", {{"BAT0", "Battery", "Charging", "", "", "140"}}, 1, 0x08, 100, true},
      {"USB-C charger online",
       {{"ucsi", "USB", "", "1"}, {"BAT1", "Battery", "Charging", "", "", "5"}},
       1,
       0x08,
       5,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    // The class folder is made even for a case without supplies, because a missing folder is a
    // failure and not an empty list.
    dir.folder("sys/class/power_supply");
    for (const auto& s : c.supplies) addSupply(dir, s);
    auto probe = platform::make_system_probe(dir.path());
    platform::PowerStatus st;
    ASSERT_TRUE(probe->system_power_status(st));
    EXPECT_EQ(st.ac_line_status, c.ac);
    EXPECT_EQ(st.battery_flag, c.flag);
    EXPECT_EQ(st.battery_life_percent, c.percent);
    platform::PowerCapabilities caps;
    ASSERT_TRUE(probe->power_capabilities(caps));
    EXPECT_EQ(caps.system_batteries_present, c.batteryPresent);
    // None of these trees has a lid entry, so a battery alone must not report a lid.
    EXPECT_FALSE(caps.lid_present);
  }
}

// The same probe fails first and succeeds once the files exist, so it must read the tree at the
// time of the call and not remember an earlier failure.
TEST(SystemProbePower, LidMeansLaptopAndAMissingClassFails) {
  ScratchDir dir;
  auto probe = platform::make_system_probe(dir.path());
  platform::PowerStatus st;
  platform::PowerCapabilities caps;
  EXPECT_FALSE(probe->system_power_status(st));
  EXPECT_FALSE(probe->power_capabilities(caps));
  dir.folder("sys/class/power_supply");
  dir.file("proc/acpi/button/lid/LID0/state", "state:      open\n");
  ASSERT_TRUE(probe->power_capabilities(caps));
  EXPECT_TRUE(caps.lid_present);
  EXPECT_FALSE(caps.system_batteries_present);
}

// Writes the topology of one processor. The siblings are the processors that share its core,
// itself included, in the kernel's list form such as "0,2", and have to agree between the siblings
// for them to count as one core.
void addCpu(const ScratchDir& dir, int n, int package, const std::string& siblings) {
  const std::string base = "sys/devices/system/cpu/cpu" + std::to_string(n) + "/";
  dir.file(base + "topology/physical_package_id", std::to_string(package) + "\n");
  dir.file(base + "topology/core_cpus_list", siblings + "\n");
}

TEST(SystemProbeProcessors, TopologyGivesCoreAndPackageRecords) {
  ScratchDir dir;
  // Two packages; package 0 with two hyper-threaded cores, package 1 with one
  // core of one thread; cpu5 offline (no topology); cpufreq of the first CPU.
  addCpu(dir, 0, 0, "0,2");
  addCpu(dir, 2, 0, "0,2");
  addCpu(dir, 1, 0, "1,3");
  addCpu(dir, 3, 0, "1,3");
  addCpu(dir, 4, 1, "4");
  // A processor folder without topology must add neither a core nor a package.
  dir.folder("sys/devices/system/cpu/cpu5");
  dir.file("sys/devices/system/cpu/cpufreq/policy0/x", "");  // not a CPU
  dir.file("sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "4700000\n");
  auto probe = platform::make_system_probe(dir.path());
  const auto records = probe->processor_information();
  int cores = 0, packages = 0, logical = 0;
  for (const auto& r : records) {
    if (r.relationship == platform::relation_processor_core) {
      ++cores;
      // A core's mask has one bit for each of its threads, so the three cores here add 2 + 2 + 1 =
      // 5 logical processors.
      logical += std::popcount(r.processor_mask);
    }
    if (r.relationship == platform::relation_processor_package) ++packages;
  }
  EXPECT_EQ(cores, 3);
  EXPECT_EQ(packages, 2);
  EXPECT_EQ(logical, 5);
  // The file holds kHz: 4700000 / 1000 = 4700 MHz.
  EXPECT_EQ(probe->processor_max_mhz(), 4700u);
}

// Processor 64 has a number beyond the bits of a 64-bit mask, yet its core must still show two
// threads. The test therefore looks at how many bits are set and not at which ones.
TEST(SystemProbeProcessors, ProcessorsPastSixtyFourStillCount) {
  ScratchDir dir;
  addCpu(dir, 0, 0, "0,64");
  addCpu(dir, 64, 0, "0,64");
  const auto records = platform::make_system_probe(dir.path())->processor_information();
  // One record for the core and one for the package.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(std::popcount(records[0].processor_mask), 2);
  // This tree has no cpufreq file, so the speed is absent rather than 0.
  EXPECT_FALSE(platform::make_system_probe(dir.path())->processor_max_mhz());
}

TEST(SystemProbeMemory, MeminfoAndProcessStatus) {
  ScratchDir dir;
  // MemFree is there as a decoy: the available memory must come from MemAvailable. It is returned
  // in bytes, while the installed memory stays in KiB.
  dir.file("proc/meminfo", "MemTotal:       16384000 kB\nMemFree:  100 kB\nMemAvailable:    8000000 kB\n");
  dir.file("proc/self/status", "Name:\tx\nVmRSS:\t   2048 kB\nRssAnon:\t    1024 kB\nVmSwap:\t      16 kB\n");
  auto probe = platform::make_system_probe(dir.path());
  EXPECT_EQ(probe->installed_memory_kib(), 16384000u);
  EXPECT_EQ(probe->available_memory(), 8000000ull * 1024);
  const auto pm = probe->process_memory();
  ASSERT_TRUE(pm);
  // The page file usage is the anonymous resident memory plus what is swapped out, 1024 + 16 =
  // 1040 KiB, given in bytes. The working set is VmRSS alone.
  EXPECT_EQ(pm->pagefile_usage, (1024u + 16u) * 1024u);
  EXPECT_EQ(pm->working_set_size, 2048u * 1024u);

  // An empty root makes the three memory queries report nothing, so a caller can tell "unknown"
  // from a real amount.
  ScratchDir empty;
  auto none = platform::make_system_probe(empty.path());
  EXPECT_FALSE(none->installed_memory_kib());
  EXPECT_FALSE(none->available_memory());
  EXPECT_FALSE(none->process_memory());
}

TEST(SystemProbeAdapters, DrmCardsWithDriverIdsAndVram) {
  ScratchDir dir;
  // Without the drm class there is no list at all, which differs from a list without entries.
  EXPECT_FALSE(platform::make_system_probe(dir.path())->graphics_adapters());
  dir.file("sys/class/drm/card0/device/vendor", "0x1002\n");
  dir.file("sys/class/drm/card0/device/device", "0x73bf\n");
  dir.file("sys/class/drm/card0/device/mem_info_vram_total", "17163091968\n");
  dir.folder("sys/drivers/amdgpu");
  // The driver's name is taken from where the link points, so the link has to end in a folder
  // called "amdgpu".
  fs::create_directory_symlink(dir.path() / "sys/drivers/amdgpu", dir.path() / "sys/class/drm/card0/device/driver");
  // Connectors and render nodes sit beside the cards in the same folder. Neither this entry nor
  // renderD128 may become an adapter, which leaves the two cards.
  dir.file("sys/class/drm/card0-DP-1/status", "connected\n");
  dir.file("sys/class/drm/card1/device/vendor", "0x8086\n");
  // An unreadable device number does not drop the card: it stays in the list as "unknown", with 0
  // as its memory because it has no such file.
  dir.file("sys/class/drm/card1/device/device", "garbage\n");
  dir.file("sys/class/drm/renderD128/dev", "226:128\n");
  const auto adapters = platform::make_system_probe(dir.path())->graphics_adapters();
  ASSERT_TRUE(adapters);
  ASSERT_EQ(adapters->size(), 2u);
  EXPECT_EQ((*adapters)[0].description, u"amdgpu (PCI 1002:73bf)");
  EXPECT_EQ((*adapters)[0].dedicated_video_memory, 17163091968ull);
  EXPECT_EQ((*adapters)[1].description, u"unknown");
  EXPECT_EQ((*adapters)[1].dedicated_video_memory, 0u);
}

// The text must start with a number. A part that is missing or is no number counts as 0, so "6.x"
// gives 6.0.0, and anything after the third part is ignored. A first part that does not fit 32
// bits fails instead of wrapping.
TEST(SystemProbeParsers, KernelRelease) {
  struct Case {
    const char* text;
    bool ok;
    std::uint32_t major, minor, build;
  };
  const Case cases[] = {{"6.1.0-18-amd64", true, 6, 1, 0},
                        {"5.15.133.1-microsoft", true, 5, 15, 133},
                        {"5.15", true, 5, 15, 0},
                        {"4", true, 4, 0, 0},
                        {"", false, 0, 0, 0},
                        {"v6.1", false, 0, 0, 0},
                        {"6.x", true, 6, 0, 0},
                        {"99999999999.1", false, 0, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto v = platform::parse_kernel_release(c.text);
    ASSERT_EQ(v.has_value(), c.ok);
    if (v) {
      EXPECT_EQ(std::tie(v->major, v->minor, v->build), std::tie(c.major, c.minor, c.build));
    }
  }
}

// The field name must match as a whole and the unit must be kB, so "MemTotalX" and "7 MB" give
// nothing. A number too large for the result is refused too.
TEST(SystemProbeParsers, KibFieldsAndCpuLists) {
  EXPECT_EQ(platform::parse_kib_field("A: 1 kB\nMemTotal:  7 kB\n", "MemTotal"), 7u);
  EXPECT_FALSE(platform::parse_kib_field("MemTotalX: 7 kB\n", "MemTotal"));
  EXPECT_FALSE(platform::parse_kib_field("MemTotal: 7 MB\n", "MemTotal"));
  EXPECT_FALSE(platform::parse_kib_field("MemTotal: kB\n", "MemTotal"));
  EXPECT_FALSE(platform::parse_kib_field("MemTotal: 99999999999999999999999 kB", "MemTotal"));
  EXPECT_EQ(platform::parse_kib_field("MemTotal: 7 kB", "MemTotal"), 7u);  // no final line break

  EXPECT_EQ(platform::parse_cpu_list("0-3,8,10-11\n"), (std::vector<std::uint32_t>{0, 1, 2, 3, 8, 10, 11}));
  // The result is sorted and holds a number once, even if the list names it twice.
  EXPECT_EQ(platform::parse_cpu_list("3,1,3"), (std::vector<std::uint32_t>{1, 3}));
  // One bad part refuses the whole list. The last range is well formed but would expand to
  // 4294967296 entries, so it has to be refused before memory is taken for it.
  for (const char* bad : {"3-1", "1,", ",1", "1-", "a", "1--2", "0-4294967295"})
    EXPECT_FALSE(platform::parse_cpu_list(bad)) << bad;
}

TEST(SystemProbeCounter, SourcesAndTheRealSystem) {
  const auto clock = platform::clock_counter_source();
  // At 10,000,000 counts a second one count is 100 ns, and the monotonic source below counts in
  // single nanoseconds.
  EXPECT_EQ(clock.frequency, 10'000'000);
  const auto mono = platform::monotonic_counter_source();
  EXPECT_EQ(mono.frequency, 1'000'000'000);
  // The two reads happen in the order written, so a is the earlier one. Equal values are allowed,
  // as the clock need not advance between them.
  const auto a = mono.count(), b = mono.count();
  EXPECT_LE(a, b);
  // Without a root the probe reads the real system, so these checks ask for plausible values and
  // not for exact ones.
  auto probe = platform::make_system_probe();
  EXPECT_EQ(probe->counter().frequency, 10'000'000);
  EXPECT_GT(probe->page_size(), 0u);
  EXPECT_TRUE(probe->os_version());
  // The path of the test program itself.
  const auto self = platform::module_path_of(reinterpret_cast<const void*>(&platform::make_system_probe));
  EXPECT_TRUE(self.is_absolute());
  EXPECT_TRUE(fs::exists(self));
  EXPECT_TRUE(platform::module_path_of(nullptr).empty());
  // Without a system bus (or with one), keeping awake neither throws nor hangs.
  probe->keep_awake(true);
  probe->keep_awake(false);
}

// A system that grants every keep-awake request with a pipe: the request is
// held while a copy of the pipe's write end is open, which its read end tells.
class PipeAwakeSystem {
 public:
  ~PipeAwakeSystem() {
    for (const int fd : readEnds_) ::close(fd);
  }
  // The returned function keeps a pointer to this object, so the object must outlive the probe
  // that uses it. The tests declare it before the probe for that reason.
  platform::AwakeRequest request() {
    return [this](const std::function<void(int)>& hold) {
      int fds[2];
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      // The descriptor is closed right after this call, so the holder has to make its own copy
      // during it to keep the request.
      hold(fds[1]);
      ::close(fds[1]);  // the request is the holder's alone from here on
      // Requests come from several threads, so the list is guarded by the mutex here and in the
      // queries below.
      std::lock_guard lock(m_);
      readEnds_.push_back(fds[0]);
    };
  }
  // Counts the requests granted so far. Ended ones stay in the list, so the number does not go
  // down.
  int requests() {
    std::lock_guard lock(m_);
    return static_cast<int>(readEnds_.size());
  }
  // Whether the latest request is still held by someone.
  bool held() {
    std::lock_guard lock(m_);
    if (readEnds_.empty()) return false;
    // Nothing is written to the pipe, so with a writer open the poll finds no event and gives 0 at
    // once. When the last writer closes, the hang-up is reported although it was not asked for.
    pollfd p{readEnds_.back(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;  // no writer left: POLLHUP
  }
  // The descriptors of this process that hold the latest request.
  std::vector<int> holders() {
    std::lock_guard lock(m_);
    std::vector<int> out;
    if (readEnds_.empty()) return out;
    // Both ends of a pipe share one device and inode number, so the write end is found by
    // comparing these across the open descriptors of the process. The read end matches as well and
    // is left out by its number.
    struct stat pipe {};
    ::fstat(readEnds_.back(), &pipe);
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      const int fd = std::stoi(entry.path().filename().string());
      struct stat st {};
      if (fd != readEnds_.back() && ::fstat(fd, &st) == 0 && st.st_ino == pipe.st_ino && st.st_dev == pipe.st_dev)
        out.push_back(fd);
    }
    return out;
  }

 private:
  std::mutex m_;
  std::vector<int> readEnds_;
};

TEST(SystemProbeTest, KeepingAwakeIsARequestOfTheCallingThread) {
  PipeAwakeSystem system;
  auto probe =
      platform::make_system_probe(platform::default_system_root, platform::clock_counter_source(), system.request());
  probe->keep_awake(true);
  ASSERT_TRUE(system.held());
  probe->keep_awake(true);  // a state, not a count: one "off" ends it
  EXPECT_EQ(system.requests(), 1);

  // Another thread's "off" ends only that thread's request.
  platform::start_thread([&] {
    // The first "off" has nothing of this thread's to end. The "on" after it adds this thread to a
    // request that the system has already granted, which is why the count is still 1 afterwards.
    probe->keep_awake(false);
    probe->keep_awake(true);
    probe->keep_awake(false);
  }).join();
  EXPECT_TRUE(system.held());
  EXPECT_EQ(system.requests(), 1);

  // A request of a thread that ends goes with it; the first one still holds.
  platform::start_thread([&] { probe->keep_awake(true); }).join();
  EXPECT_TRUE(system.held());
  // The main thread is now the last one that wants the system awake, so its "off" ends the
  // request.
  probe->keep_awake(false);
  EXPECT_FALSE(system.held());

  // With nobody holding, an "on" needs a new request, the second one. The thread ends without an
  // "off", and the request must still be gone once it is joined.
  platform::start_thread([&] { probe->keep_awake(true); }).join();
  EXPECT_EQ(system.requests(), 2);
  EXPECT_FALSE(system.held());

  // Dropping the probe ends a request that is still on.
  probe->keep_awake(true);
  ASSERT_TRUE(system.held());
  // The main thread goes on running here, so it is the end of the probe that lets go, not the end
  // of a thread.
  probe.reset();
  EXPECT_FALSE(system.held());
}

TEST(SystemProbeTest, TheKeepAwakeDescriptorIsClosedOnExec) {
  PipeAwakeSystem system;
  auto probe =
      platform::make_system_probe(platform::default_system_root, platform::clock_counter_source(), system.request());
  probe->keep_awake(true);
  const std::vector<int> holders = system.holders();
  // The original write end is closed by now, so the one match is the probe's own copy.
  ASSERT_EQ(holders.size(), 1U);
  // The flag belongs to a descriptor and not to the pipe, and a plain dup does not carry it over.
  // Without it a program started by exec would inherit the descriptor and keep the request alive.
  EXPECT_NE(::fcntl(holders.front(), F_GETFD) & FD_CLOEXEC, 0);
  probe->keep_awake(false);
  EXPECT_TRUE(system.holders().empty());
}

}  // namespace
