// Crash dumps: what a dump written in-process holds, the reader's refusal of
// every damaged form, the signal codes, and a filter that sees the record
// before the signal's default action ends a forked child.
#include "platform/crash.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

std::vector<std::uint8_t> dumpToBytes(std::uint32_t kind, const platform::ExceptionPointers* pointers,
                                      const platform::CrashDumpOptions& options = {}) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  EXPECT_TRUE(platform::write_crash_dump(fileno(f), kind, pointers, 77, options));
  std::fflush(f);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::ftell(f)));
  std::rewind(f);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
  return bytes;
}

// A marker in writable private memory, so the full dump must hold it.
char marker[] = "crash-dump-marker-1234";

TEST(CrashDump, MiniAndFullDumpsReadBack) {
  platform::ExceptionRecord record{platform::status::breakpoint, SIGTRAP, 0, 0xABC};
  platform::ExceptionPointers pointers{&record, nullptr, nullptr};
  const auto mini = dumpToBytes(platform::crash_dump::kind_mini, &pointers);
  std::string error;
  auto info = platform::read_crash_dump(mini, &error);
  ASSERT_TRUE(info) << error;
  EXPECT_EQ(info->kind, 1u);
  EXPECT_EQ(info->signal, SIGTRAP);
  EXPECT_EQ(info->code, platform::status::breakpoint);
  EXPECT_EQ(info->fault_address, 0xABCu);
  EXPECT_EQ(info->time, 77);
  EXPECT_EQ(info->thread_id, static_cast<std::uint64_t>(::gettid()));
  ASSERT_EQ(info->records.size(), 3u);  // no context: no registers
  EXPECT_EQ(info->records[0].type, platform::crash_dump::record_memory_map);
  const std::string maps(mini.begin() + static_cast<long>(info->records[0].offset),
                         mini.begin() + static_cast<long>(info->records[0].offset + info->records[0].length));
  EXPECT_NE(maps.find("[stack]"), std::string::npos);
  EXPECT_EQ(info->records[1].type, platform::crash_dump::record_memory);
  EXPECT_LE(info->records[1].length - 8, platform::crash_dump::mini_stack_limit);
  EXPECT_FALSE(platform::write_crash_dump(1, 3, nullptr, 0));

  // The full dump stays within its bounds, also under the address
  // sanitizer, whose shadow memory is terabytes of private writable mappings.
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer maps its shadow piecewise beside each mapping: the
  // full dump would copy up to its whole total bound of it.
  GTEST_SKIP() << "a full dump would copy up to 1 GiB of the thread sanitizer's shadow memory";
#endif
  const auto full = dumpToBytes(platform::crash_dump::kind_full, &pointers);
  info = platform::read_crash_dump(full, &error);
  ASSERT_TRUE(info) << error;
  EXPECT_GT(info->records.size(), 4u);
  std::uint64_t copied = 0;
  for (std::size_t i = 2; i < info->records.size(); ++i) {
    if (info->records[i].type != platform::crash_dump::record_memory) continue;
    EXPECT_LE(info->records[i].length - 8, platform::crash_dump::full_mapping_limit);
    copied += info->records[i].length - 8;
  }
  EXPECT_LE(copied, platform::crash_dump::full_total_limit);
  const std::string all(full.begin(), full.end());
  EXPECT_NE(all.find(marker), std::string::npos);
  EXPECT_EQ(std::string(mini.begin(), mini.end()).find(marker), std::string::npos);
}

// Three private writable regions of 3, 2 and 4 pages, kept apart by
// inaccessible pages so that no neighbour merges with them, each starting
// with its own marker.
class Regions {
 public:
  Regions() {
    page_ = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    base_ = ::mmap(nullptr, 14 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(base_, MAP_FAILED);
    const std::pair<int, int> spans[] = {{1, 3}, {5, 2}, {8, 4}};
    for (int i = 0; i < 3; ++i) {
      char* at = static_cast<char*>(base_) + spans[i].first * page_;
      EXPECT_EQ(::mprotect(at, spans[i].second * page_, PROT_READ | PROT_WRITE), 0);
      std::snprintf(at, 32, "region-%d-marker", i + 1);
      regions_[i] = {reinterpret_cast<std::uint64_t>(at), spans[i].second * page_};
    }
  }
  ~Regions() { ::munmap(base_, 14 * page_); }
  std::uint64_t page() const { return page_; }
  std::uint64_t start(int i) const { return regions_[i - 1].first; }
  std::uint64_t size(int i) const { return regions_[i - 1].second; }
  // A memory-map line for region i (1-based) with `perms`.
  std::string line(int i, const char* perms) const { return line(start(i), start(i) + size(i), perms); }
  static std::string line(std::uint64_t lo, std::uint64_t hi, const char* perms) {
    char text[128];
    std::snprintf(text, sizeof text, "%llx-%llx %s 00000000 00:00 0\n", static_cast<unsigned long long>(lo),
                  static_cast<unsigned long long>(hi), perms);
    return text;
  }

 private:
  void* base_ = nullptr;
  std::uint64_t page_ = 0;
  std::pair<std::uint64_t, std::uint64_t> regions_[3];
};

// The start addresses of the memory records of a full dump taken over `map`.
std::vector<std::uint64_t> copiedRegions(const std::string& map, std::uint64_t mappingLimit, std::uint64_t totalLimit) {
  platform::CrashDumpOptions options;
  options.mapping_limit = mappingLimit;
  options.total_limit = totalLimit;
  options.memory_map = map;
  const auto bytes = dumpToBytes(platform::crash_dump::kind_full, nullptr, options);
  std::string error;
  const auto info = platform::read_crash_dump(bytes, &error);
  EXPECT_TRUE(info) << error;
  std::vector<std::uint64_t> starts;
  if (!info) return starts;
  for (const auto& r : info->records) {
    if (r.type != platform::crash_dump::record_memory) continue;
    starts.push_back(r.address);
    const std::string head(bytes.begin() + static_cast<long>(r.offset + 8),
                           bytes.begin() + static_cast<long>(r.offset + 8 + 15));
    EXPECT_EQ(head.substr(0, 7), "region-");
  }
  return starts;
}

TEST(CrashDump, FullDumpBoundsPerMappingAndInTotal) {
  const Regions r;
  const std::uint64_t p = r.page();
  const std::uint64_t none = ~std::uint64_t{0};
  const std::string inOrder = r.line(1, "rw-p") + r.line(2, "rw-p") + r.line(3, "rw-p");
  struct Case {
    std::string map;
    std::uint64_t mappingLimit, totalLimit;
    std::vector<int> regions;
  };
  const Case cases[] = {
      {inOrder, none, none, {1, 2, 3}},
      // A mapping of exactly the bound is copied; one byte less leaves it out.
      {inOrder, 3 * p, none, {1, 2}},
      {inOrder, 3 * p - 1, none, {2}},
      {inOrder, 4 * p, none, {1, 2, 3}},
      // The total: exactly 9 pages hold all three; a byte less leaves out
      // the one that would pass it, and a later smaller one still fits.
      {inOrder, none, 9 * p, {1, 2, 3}},
      {inOrder, none, 9 * p - 1, {1, 2}},
      {r.line(3, "rw-p") + r.line(1, "rw-p") + r.line(2, "rw-p"), none, 6 * p, {3, 2}},
      {inOrder, none, 0, {}},
      // Only readable, writable, private mappings.
      {r.line(1, "r--p") + r.line(2, "rw-s") + r.line(3, "rw-p"), none, none, {3}},
      {r.line(1, "-w-p") + r.line(2, "rw-p"), none, none, {2}},
  };
  for (const Case& c : cases) {
    std::vector<std::uint64_t> expected;
    for (int i : c.regions) expected.push_back(r.start(i));
    EXPECT_EQ(copiedRegions(c.map, c.mappingLimit, c.totalLimit), expected)
        << c.map << c.mappingLimit << "/" << c.totalLimit;
  }
}

#if defined(__SANITIZE_ADDRESS__)
TEST(CrashDump, FullDumpLeavesOutTheAddressSanitizersShadow) {
  const Regions r;
  std::size_t scale = 0, offset = 0;
  __asan_get_shadow_mapping(&scale, &offset);
  // The shadow of region 1, one page of it, listed as a writable mapping of
  // its own: left out though it is small.
  const std::uint64_t shadow = ((r.start(1) >> scale) + offset) & ~(r.page() - 1);
  const std::string map = r.line(1, "rw-p") + Regions::line(shadow, shadow + r.page(), "rw-p") + r.line(2, "rw-p");
  platform::CrashDumpOptions options;
  options.memory_map = map;
  const auto bytes = dumpToBytes(platform::crash_dump::kind_full, nullptr, options);
  const auto info = platform::read_crash_dump(bytes);
  ASSERT_TRUE(info);
  std::vector<std::uint64_t> starts;
  for (const auto& rec : info->records)
    if (rec.type == platform::crash_dump::record_memory) starts.push_back(rec.address);
  EXPECT_EQ(starts, (std::vector<std::uint64_t>{r.start(1), r.start(2)}));
}
#endif

TEST(CrashDump, ReaderRefusesDamagedDumps) {
  const auto good = dumpToBytes(platform::crash_dump::kind_mini, nullptr);
  for (std::size_t n = 0; n < good.size(); n += 1 + n / 16) {
    std::string error;
    EXPECT_FALSE(platform::read_crash_dump(std::span(good.data(), n), &error)) << n;
    EXPECT_FALSE(error.empty());
  }
  struct Case {
    std::size_t offset;
    std::uint8_t value;
    const char* error;
  };
  const Case cases[] = {
      {0, 'X', "not a crash dump"},   {8, 2, "unknown version"},           {12, 3, "unknown kind"},
      {64, 9, "unknown record type"}, {64 + 15, 0x80, "truncated record"},
  };
  for (const Case& c : cases) {
    auto bad = good;
    bad[c.offset] = c.value;
    std::string error;
    EXPECT_FALSE(platform::read_crash_dump(bad, &error));
    EXPECT_EQ(error, c.error);
  }
  auto extra = good;
  extra.push_back(0);
  std::string error;
  EXPECT_FALSE(platform::read_crash_dump(extra, &error));
  EXPECT_EQ(error, "bytes after the end record");
}

TEST(CrashFilter, SignalCodes) {
  EXPECT_EQ(platform::exception_code_of_signal(SIGSEGV, 0), 0xC0000005u);
  EXPECT_EQ(platform::exception_code_of_signal(SIGBUS, 0), 0xC0000005u);
  EXPECT_EQ(platform::exception_code_of_signal(SIGILL, 0), 0xC000001Du);
  EXPECT_EQ(platform::exception_code_of_signal(SIGFPE, FPE_INTDIV), 0xC0000094u);
  EXPECT_EQ(platform::exception_code_of_signal(SIGFPE, FPE_FLTDIV), 0xC000008Eu);
  EXPECT_EQ(platform::exception_code_of_signal(SIGABRT, 0), 0x40000015u);
  EXPECT_EQ(platform::exception_code_of_signal(SIGTRAP, 0), 0x80000003u);
  EXPECT_EQ(platform::exception_code_of_signal(SIGINT, 0), 0u);
}

int reportCode(platform::ExceptionPointers* p) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "code=%08X", p->record->code);
  (void)::write(2, text, static_cast<std::size_t>(n));
  return 0;
}

TEST(CrashFilterDeathTest, FilterRunsThenTheDefaultActionEndsTheProcess) {
  EXPECT_EXIT(
      {
        platform::install_crash_filter(&reportCode);
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "code=40000015");
  EXPECT_EXIT(
      {
        platform::install_crash_filter(&reportCode);
        __builtin_trap();
      },
      ::testing::KilledBySignal(SIGILL), "code=C000001D");
}

}  // namespace
