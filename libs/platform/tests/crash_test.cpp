// Crash dumps: what a dump written in-process holds, the reader's refusal of
// every damaged form, the signal codes, and a filter that sees the record
// before the signal's default action ends a forked child.
#include "platform/crash.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

std::vector<std::uint8_t> dumpToBytes(std::uint32_t kind, const platform::ExceptionPointers* pointers) {
  std::FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  EXPECT_TRUE(platform::write_crash_dump(fileno(f), kind, pointers, 77));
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

#if defined(__SANITIZE_THREAD__)
  // A full dump copies every private writable mapping, and the thread
  // sanitizer's shadow memory is tens of terabytes of such mappings.
  GTEST_SKIP() << "a full dump would copy the thread sanitizer's shadow memory";
#endif
  const auto full = dumpToBytes(platform::crash_dump::kind_full, &pointers);
  info = platform::read_crash_dump(full, &error);
  ASSERT_TRUE(info) << error;
  EXPECT_GT(info->records.size(), 4u);
  const std::string all(full.begin(), full.end());
  EXPECT_NE(all.find(marker), std::string::npos);
  EXPECT_EQ(std::string(mini.begin(), mini.end()).find(marker), std::string::npos);
}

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
