/*
 * Reports on the machine and the current process: power, processors, memory, kernel version,
 * graphics adapters and module paths. The parsers near the top work on text or records passed in
 * and touch no files. The probe reads files below a configurable root and runs their text through
 * those parsers. Kernel version, page size, processor count and host name come from system calls
 * instead and ignore that root. Keep-awake requests are counted per thread, with one inhibitor
 * descriptor held on behalf of them all.
 */
#include "platform/system_probe.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/utsname.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/performance_counter.hpp"
#include "platform/utf.hpp"
#include "read_file.hpp"

namespace platform {

namespace fs = std::filesystem;

CounterSource clock_counter_source() { return {query_performance_frequency(), &query_performance_counter}; }

namespace {

// Seconds and nanoseconds are joined into one count, so 2 s and 5 ns give 2000000005. The clock is
// monotonic: setting the wall time does not move it backwards.
std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

// The frequency must match the unit of monotonic_ns; changing one means changing the other.
CounterSource monotonic_counter_source() { return {1'000'000'000, &monotonic_ns}; }

// ---- parsers ----

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Leftover characters and values past 64 bits both fail: "12a" gives nullopt, while "12"
  // followed by a newline has already lost it and gives 12.
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// Reads up to three dot-separated numbers and ignores what follows: "6.8.0-45-generic" gives 6, 8
// and 0, and "6.1-rc3" gives 6 and 1 with build left at its default. The parse as a whole fails
// only when the first number is missing or overflows.
std::optional<OsVersionNumbers> parse_kernel_release(std::string_view release) {
  OsVersionNumbers v;
  std::uint32_t* parts[] = {&v.major, &v.minor, &v.build};
  const char* p = release.data();
  const char* end = p + release.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') break;
      ++p;
    }
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc()) {
      if (i == 0) return std::nullopt;
      *parts[i] = 0;
      break;
    }
    p = next;
  }
  return v;
}

// Returns the number in KiB, unconverted: "VmRSS:    1234 kB" yields 1234 for the key "VmRSS". The
// first matching line decides; when its number or unit is malformed the result is nullopt and
// later lines are not tried.
std::optional<std::uint64_t> parse_kib_field(std::string_view text, std::string_view key) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    std::string_view line = text.substr(pos, eol - pos);
    pos = eol + 1;
    // The colon must come straight after the key, so "Mem" does not match "MemTotal:". The size
    // test comes first to keep the index of the colon inside the line.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':') continue;
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
    if (ec != std::errc()) return std::nullopt;
    std::string_view unit = line.substr(static_cast<std::size_t>(p - line.data()));
    while (!unit.empty() && (unit.front() == ' ' || unit.front() == '\t')) unit.remove_prefix(1);
    while (!unit.empty() && std::isspace(static_cast<unsigned char>(unit.back()))) unit.remove_suffix(1);
    if (unit != "kB") return std::nullopt;
    return v;
  }
  return std::nullopt;
}

// Expands the kernel's list format into sorted, distinct numbers: "0-2,8" becomes 0, 1, 2, 8.
// Blank text is a valid empty list, whereas a trailing comma, a reversed range such as "5-3" or
// too many entries gives nullopt.
std::optional<std::vector<std::uint32_t>> parse_cpu_list(std::string_view text, std::uint32_t limit) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::set<std::uint32_t> cpus;
  if (text.empty()) return std::vector<std::uint32_t>{};
  const char* p = text.data();
  const char* end = p + text.size();
  while (true) {
    std::uint32_t first = 0;
    auto r = std::from_chars(p, end, first);
    if (r.ec != std::errc()) return std::nullopt;
    p = r.ptr;
    std::uint32_t last = first;
    if (p != end && *p == '-') {
      r = std::from_chars(p + 1, end, last);
      if (r.ec != std::errc() || last < first) return std::nullopt;
      p = r.ptr;
    }
    // The first test guards the + 1, which would wrap to 0 in 32 bits for the range 0-4294967295.
    // Testing before inserting keeps a huge range from filling the set. Overlaps are counted
    // before they merge, so "0-3,0-3" fails with a limit of 4.
    if (last - first >= limit || cpus.size() + (last - first + 1) > limit) return std::nullopt;
    // The 64-bit counter can step past a last of 4294967295; a 32-bit one would wrap to 0 and loop
    // forever.
    for (std::uint64_t c = first; c <= last; ++c) cpus.insert(static_cast<std::uint32_t>(c));
    if (p == end) break;
    if (*p != ',') return std::nullopt;
    ++p;
  }
  return std::vector<std::uint32_t>(cpus.begin(), cpus.end());
}

// Merges the supplies into one status. The first system battery in the given order decides the
// flag and the percentage. Mains counts as online when at least one mains or USB supply says so:
// an adapter at 0 beside a USB port at 1 gives 1.
PowerStatus power_status_of(const std::vector<PowerSupply>& supplies) {
  std::vector<const PowerSupply*> batteries;
  std::optional<bool> mains_online;
  for (const auto& s : supplies) {
    if (s.type == "Battery") {
      // A mouse's or a headset's battery does not power the system.
      if (s.scope != "Device" && s.present.value_or(true)) batteries.push_back(&s);
    } else if (s.type == "Mains" || s.type.rfind("USB", 0) == 0) {
      // mains_online stays empty until a supply reports a state, which keeps "offline" apart from
      // "not known" for the fallbacks below.
      if (s.online) mains_online = mains_online.value_or(false) || *s.online;
    }
  }
  PowerStatus st;
  if (batteries.empty()) {
    st.battery_flag = battery_flag_no_battery;
    st.battery_life_percent = battery_unknown;
    // A machine without a battery runs on mains.
    st.ac_line_status = mains_online.value_or(true) ? 1 : 0;
    return st;
  }
  const PowerSupply& b = *batteries.front();
  if (b.status == "Charging")
    st.battery_flag = battery_flag_charging;
  else if (b.status == "Discharging" || b.status == "Full" || b.status == "Not charging")
    st.battery_flag = 0;
  else
    st.battery_flag = battery_unknown;
  // Readings above 100 are capped before the narrowing to eight bits, where 300 would turn into
  // 44. Without a reading the field keeps its default.
  if (b.capacity) st.battery_life_percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(*b.capacity, 100));
  // A reported mains state wins over the battery's status, which is consulted only when no supply
  // gave one; 255 remains for when neither tells.
  if (mains_online)
    st.ac_line_status = *mains_online ? 1 : 0;
  else if (b.status == "Discharging")
    st.ac_line_status = 0;
  else if (b.status == "Charging" || b.status == "Full" || b.status == "Not charging")
    st.ac_line_status = 1;
  else
    st.ac_line_status = 255;
  return st;
}

// ---- the probe of this machine ----

namespace {

constexpr std::size_t max_file_bytes = 64 * 1024;

std::optional<std::string> read_small_file(const fs::path& path) { return read_file_prefix(path, max_file_bytes); }

// Returns the text without surrounding white space. A file that cannot be read gives the same
// empty string as a blank one, so callers cannot tell the two apart.
std::string read_word(const fs::path& path) {
  auto t = read_small_file(path);
  if (!t) return {};
  std::string_view v(*t);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  return std::string(v);
}

std::optional<std::uint64_t> read_number(const fs::path& path, int base = 10) {
  const std::string w = read_word(path);
  std::string_view v(w);
  // from_chars does not accept a 0x prefix, so "0x8086" is cut to "8086" before it is parsed in
  // base 16.
  if (base == 16 && v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) v.remove_prefix(2);
  if (v.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n, base);
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  return n;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Directory entries sorted by name; none when the directory cannot be listed.
std::optional<std::vector<fs::path>> list_dir(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Logical processors in numeric order.
std::vector<std::pair<std::uint32_t, fs::path>> cpu_dirs(const fs::path& root) {
  std::vector<std::pair<std::uint32_t, fs::path>> out;
  auto entries = list_dir(root / "sys/devices/system/cpu");
  if (!entries) return out;
  for (const auto& p : *entries) {
    const std::string name = p.filename().string();
    // Neighbours such as cpufreq and cpuidle share the prefix and drop out because only digits may
    // follow it.
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 || !all_digits(std::string_view(name).substr(3))) continue;
    std::uint32_t n = 0;
    if (std::from_chars(name.data() + 3, name.data() + name.size(), n).ec != std::errc()) continue;
    out.emplace_back(n, p);
  }
  // list_dir sorts by text, which puts cpu10 before cpu2. Sorting by number makes the first entry
  // the lowest-numbered processor.
  std::sort(out.begin(), out.end());
  return out;
}

// The keep-awake requests of the threads: the system request is held while
// at least one thread's request is on. Each thread keeps the requests it
// holds in a thread-local list that gives them back when the thread ends.
class AwakeRequests : public std::enable_shared_from_this<AwakeRequests> {
 public:
  explicit AwakeRequests(AwakeRequest request) : request_(std::move(request)) {}
  ~AwakeRequests() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Turns the calling thread's own request on or off. Repeating a call has no further effect on
  // the count, since the thread-local list shows whether this object is already held.
  void set(bool on) {
    auto& held = thread_requests().held;
    // Purging destroyed objects has to precede the search, because erasing would invalidate the
    // iterator it returns.
    std::erase_if(held, [](const std::weak_ptr<AwakeRequests>& w) { return w.expired(); });
    const auto mine = std::find_if(held.begin(), held.end(),
                                   [this](const std::weak_ptr<AwakeRequests>& w) { return w.lock().get() == this; });
    if (on) {
      std::lock_guard lock(m_);
      if (mine == held.end()) {
        held.push_back(weak_from_this());
        ++holders_;
      }
      if (fd_ < 0) acquire();  // also after a refusal: a later request may be granted
    } else if (mine != held.end()) {
      held.erase(mine);
      drop();
    }
  }

 private:
  struct ThreadRequests {
    std::vector<std::weak_ptr<AwakeRequests>> held;
    // Runs when the thread ends. lock() keeps an object alive during drop() and skips those
    // already destroyed, whose destructor closed the descriptor.
    ~ThreadRequests() {
      for (const auto& w : held)
        if (const auto requests = w.lock()) requests->drop();
    }
  };
  static ThreadRequests& thread_requests() {
    thread_local ThreadRequests requests;
    return requests;
  }

  void drop() {
    std::lock_guard lock(m_);
    // The inhibition lasts while the descriptor is open, so closing waits for the last holder:
    // with two threads on, the first drop leaves the count at 1 and the descriptor alone.
    if (--holders_ == 0 && fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  // Runs with m_ held, so the request must call back before it returns and must not re-enter set()
  // on this object, which would deadlock. After a refusal fd_ stays -1, yet the thread still
  // counts as a holder.
  void acquire() {
    if (!request_) return;
    request_([this](int fd) {
      // The copy is numbered 3 or higher, clear of the standard streams, and closes on exec so
      // that child programs do not prolong the inhibition. Testing fd_ stops a second callback
      // from overwriting, and so leaking, the first copy.
      if (fd >= 0 && fd_ < 0) fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);  // the caller keeps its own descriptor
    });
  }

  AwakeRequest request_;
  std::mutex m_;
  int holders_ = 0;
  int fd_ = -1;
};

class LinuxSystemProbe final : public SystemProbe {
 public:
  LinuxSystemProbe(fs::path root, CounterSource counter, AwakeRequest awake)
      : root_(std::move(root)), counter_(counter), awake_(std::make_shared<AwakeRequests>(std::move(awake))) {}

  bool power_capabilities(PowerCapabilities& caps) override {
    auto supplies = read_supplies();
    if (!supplies) return false;
    // Cleared only after the listing succeeded, so a failure leaves the caller's values untouched.
    caps = {};
    for (const auto& s : *supplies)
      if (s.type == "Battery" && s.scope != "Device" && s.present.value_or(true)) caps.system_batteries_present = true;
    auto lids = list_dir(root_ / "proc/acpi/button/lid");
    caps.lid_present = lids && !lids->empty();
    return true;
  }

  bool system_power_status(PowerStatus& status) override {
    auto supplies = read_supplies();
    if (!supplies) return false;
    status = power_status_of(*supplies);
    return true;
  }

  // Processors that share a core report the same sibling list and so fall into one entry. With the
  // lists "0,4" and "1,5", four processors give two core records with masks 0x11 and 0x22. One
  // record per distinct package follows, with mask 0.
  std::vector<ProcessorRecord> processor_information() override {
    std::map<std::vector<std::uint32_t>, std::uint64_t> cores;  // siblings → mask
    std::set<std::uint64_t> packages;
    for (const auto& [n, dir] : cpu_dirs(root_)) {
      const fs::path topo = dir / "topology";
      auto package = read_number(topo / "physical_package_id");
      auto list = read_small_file(topo / "core_cpus_list");
      if (!list) list = read_small_file(topo / "thread_siblings_list");
      if (!package || !list) continue;  // offline, or no topology
      auto siblings = parse_cpu_list(*list, 4096);
      // An unusable list makes the processor a core of its own instead of dropping it from the
      // count.
      if (!siblings || siblings->empty()) siblings = std::vector<std::uint32_t>{n};
      std::uint64_t& mask = cores[*siblings];
      // Processors past 64 take the next free bit: callers count the bits.
      if (mask != ~std::uint64_t{0}) {
        // Processor 64 starts at bit 0 and, if its sibling 0 holds that, takes bit 1. The test for
        // a full mask is needed because the search would not end without a free bit.
        unsigned k = n % 64;
        while ((mask >> k) & 1u) k = (k + 1) % 64;
        mask |= std::uint64_t{1} << k;
      }
      packages.insert(*package);
    }
    std::vector<ProcessorRecord> out;
    for (const auto& [siblings, mask] : cores) out.push_back({mask, relation_processor_core});
    for (std::size_t i = 0; i < packages.size(); ++i) out.push_back({0, relation_processor_package});
    return out;
  }

  std::optional<std::uint32_t> processor_max_mhz() override {
    auto cpus = cpu_dirs(root_);
    if (cpus.empty()) return std::nullopt;
    // The file gives kHz, so 3600000 becomes 3600 MHz. The lowest-numbered processor speaks for
    // the machine, even where cores differ.
    auto khz = read_number(cpus.front().second / "cpufreq/cpuinfo_max_freq");
    if (!khz) return std::nullopt;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(*khz / 1000, UINT32_MAX));
  }

  std::optional<std::uint64_t> installed_memory_kib() override { return meminfo("MemTotal"); }

  std::optional<std::uint64_t> available_memory() override {
    auto kib = meminfo("MemAvailable");
    if (!kib) return std::nullopt;
    return *kib * 1024;
  }

  // A missing VmSwap counts as 0, but the other two fields are required. With 3000 kB anonymous,
  // 500 kB swapped and 8000 kB resident, the values are 3584000 and 8192000 bytes.
  std::optional<ProcessMemoryCounters> process_memory() override {
    auto text = read_small_file(root_ / "proc/self/status");
    if (!text) return std::nullopt;
    auto rss = parse_kib_field(*text, "VmRSS");
    auto anon = parse_kib_field(*text, "RssAnon");
    if (!rss || !anon) return std::nullopt;
    const std::uint64_t swap = parse_kib_field(*text, "VmSwap").value_or(0);
    return ProcessMemoryCounters{(*anon + swap) * 1024, *rss * 1024};
  }

  std::optional<OsVersionNumbers> os_version() override {
    utsname u{};
    if (::uname(&u) != 0) return std::nullopt;
    return parse_kernel_release(u.release).value_or(OsVersionNumbers{});
  }

  std::optional<std::vector<AdapterDescription>> graphics_adapters() override {
    auto entries = list_dir(root_ / "sys/class/drm");
    if (!entries) return std::nullopt;
    std::vector<AdapterDescription> out;
    for (const auto& p : *entries) {
      const std::string name = p.filename().string();
      if (name.size() < 5 || name.compare(0, 4, "card") != 0 || !all_digits(std::string_view(name).substr(4)))
        continue;  // connectors (card0-HDMI-A-1) and render nodes
      const fs::path dev = p / "device";
      std::error_code ec;
      std::string driver = fs::read_symlink(dev / "driver", ec).filename().string();
      if (ec || driver.empty()) driver = "unknown";
      std::string text = driver;
      auto vendor = read_number(dev / "vendor", 16);
      auto device = read_number(dev / "device", 16);
      // The range check keeps each id to four hex digits, so the text is 16 characters long and
      // fits the buffer: 0x8086 and 0x46a6 give " (PCI 8086:46a6)".
      if (vendor && device && *vendor <= 0xFFFF && *device <= 0xFFFF) {
        char ids[32];
        std::snprintf(ids, sizeof ids, " (PCI %04x:%04x)", static_cast<unsigned>(*vendor),
                      static_cast<unsigned>(*device));
        text += ids;
      }
      out.push_back({utf::utf8_to_utf16(text), read_number(dev / "mem_info_vram_total").value_or(0)});
    }
    return out;
  }

  std::uint32_t page_size() override {
    const long n = ::sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<std::uint32_t>(n) : 4096;
  }

  std::uint32_t online_processors() override {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<std::uint32_t>(n) : 1;
  }

  std::optional<std::string> host_name() override {
    char name[256] = {};
    // The last byte is withheld from the call and stays zero, so the name is terminated even if it
    // was cut short.
    if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    return std::string(name);
  }

  void keep_awake(bool on) override { awake_->set(on); }

  const CounterSource& counter() override { return counter_; }

 private:
  std::optional<std::uint64_t> meminfo(std::string_view key) {
    // Paths joined to root_ must not begin with a slash, since an absolute right-hand side would
    // replace the root.
    auto text = read_small_file(root_ / "proc/meminfo");
    if (!text) return std::nullopt;
    return parse_kib_field(*text, key);
  }

  std::optional<std::vector<PowerSupply>> read_supplies() {
    auto entries = list_dir(root_ / "sys/class/power_supply");
    if (!entries) return std::nullopt;
    std::vector<PowerSupply> out;
    for (const auto& p : *entries) {
      PowerSupply s;
      s.type = read_word(p / "type");
      s.status = read_word(p / "status");
      s.scope = read_word(p / "scope");
      // A missing file leaves the optional empty, which power_status_of treats differently from a
      // stored false.
      if (auto v = read_number(p / "online")) s.online = *v != 0;
      if (auto v = read_number(p / "present")) s.present = *v != 0;
      s.capacity = read_number(p / "capacity");
      out.push_back(std::move(s));
    }
    return out;
  }

  fs::path root_;
  CounterSource counter_;
  std::shared_ptr<AwakeRequests> awake_;
};

std::shared_ptr<SystemProbe> make_default_probe() { return make_system_probe(); }

}  // namespace

fs::path module_path_of(const void* address) {
  Dl_info info{};
  if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  // The executable itself may be named as it was started (relative, or by
  // its bare name): the kernel knows its full path.
  void* main_program = ::dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
  // RTLD_NOLOAD finds only objects already loaded, but a handle it returns still adds a reference;
  // hence the dlclose calls once the handles have been compared.
  void* self = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  const bool is_main = self == nullptr || self == main_program || info.dli_fname[0] != '/';
  if (self != nullptr) ::dlclose(self);
  if (main_program != nullptr) ::dlclose(main_program);
  if (is_main) {
    // If this link cannot be read, the name from dladdr is used below.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) return exe;
  }
  fs::path p = fs::weakly_canonical(info.dli_fname, ec);
  return ec ? fs::path(info.dli_fname) : p;
}

// Asks logind for a blocking idle and sleep inhibitor. hold runs synchronously and at most once;
// when the bus, the call or the reply fails it does not run, and that is the only sign of failure.
AwakeRequest logind_awake_request() {
  return [](const std::function<void(int fd)>& hold) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return;  // no system bus: nothing to ask
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                           "Inhibit", &error, &reply, "ssss", "idle:sleep", "DTQ7 Updater", "An update is in progress",
                           "block") >= 0) {
      int fd = -1;
      if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) hold(fd);  // the reply owns its descriptor
    }
    sd_bus_error_free(&error);
    // Releasing the reply closes its descriptor, so this must come after hold, which has to copy
    // what it wants to keep.
    sd_bus_message_unref(reply);
    sd_bus_unref(bus);
  };
}

std::shared_ptr<SystemProbe> make_system_probe(fs::path root, CounterSource counter, AwakeRequest awake) {
  return std::make_shared<LinuxSystemProbe>(std::move(root), counter, std::move(awake));
}

Service<SystemProbe>& system_probe_service() {
  // Allocated once and never deleted, so code that runs during static destruction can still use
  // the service.
  static Service<SystemProbe>& service = *new Service<SystemProbe>(&make_default_probe);
  return service;
}

}  // namespace platform
