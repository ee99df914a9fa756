// Crash logs: names from the folders, clock and pictures in force at set-up,
// the state machine of set-up, disable and the filter, the dump order through
// a fake writer, one writer among racing threads, and a real crash in a
// forked child that leaves a readable mini dump.
#include <yq/gp/diagnostics/CrashLogs.hpp>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "platform/testing/table_known_folders.hpp"
#include "platform/utf.hpp"
#include "platform/win_time.hpp"

namespace {

using namespace YQ::GP;
namespace fs = std::filesystem;
using platform::testing::TableKnownFolders;
using platform::utf::utf16_to_utf8;

// Records every dump it is asked for; fails the kinds it is told to.
class FakeWriter final : public CrashDumpWriter {
 public:
  struct Call {
    std::string path;
    int kind;
  };
  bool write(const char* path, int kind, const platform::ExceptionPointers*, bool (*)(int)) override {
    std::lock_guard lock(m);
    calls.push_back({path, kind});
    return kind != failKind;
  }
  std::mutex m;
  std::vector<Call> calls;
  int failKind = 0;
};

std::atomic<int> boxes{0};
std::string lastBoxCaption, lastBoxText;
void recordBox(const char* caption, const char* text) {
  if (boxes.fetch_add(1) == 0) {
    lastBoxCaption = caption;
    lastBoxText = text;
  }
}

class CrashLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) oldTz = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    known->folders[platform::known_folder::documents] = scratch.path() / "Docs";
    env->set("TMPDIR", (scratch.path() / "tmp").string());
    fs::create_directories(scratch.path() / "tmp");
    boxes = 0;
    previousBox = setCrashBoxWriter(&recordBox);
  }
  void TearDown() override {
    disableCrashLogs();
    setCrashBoxWriter(previousBox);
    if (oldTz.empty())
      ::unsetenv("TZ");
    else
      ::setenv("TZ", oldTz.c_str(), 1);
    ::tzset();
  }

  platform::testing::ScratchDir scratch;
  std::shared_ptr<TableKnownFolders> known = std::make_shared<TableKnownFolders>();
  std::shared_ptr<platform::FixedEnvironment> env = std::make_shared<platform::FixedEnvironment>();
  platform::ScopedKnownFolders knownScope{known};
  platform::ScopedEnvironment envScope{env};
  // 2026-12-14 23:05:09 UTC
  platform::ScopedCalendarClock clock{std::make_shared<platform::FixedCalendarClock>(1797289509)};
  platform::ScopedLocaleFormats formats{platform::locale_formats_for("en_US")};
  std::shared_ptr<FakeWriter> writer = std::make_shared<FakeWriter>();
  platform::ScopedService<CrashDumpWriter> writerScope{crashDumpWriterService(), writer};
  CrashBoxWriter previousBox = nullptr;
  std::string oldTz;
};

TEST_F(CrashLogs, NamesComeFromTheFoldersClockAndPictures) {
  ASSERT_TRUE(initializeCrashLogs("Vid:eo/Tool", "1.0", 2));
  const fs::path dir = scratch.path() / "Docs/Korvane/Vid:eo/Tool/Crashlogs";
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(utf16_to_utf8(getCrashLogFolder()), dir.string());
  const std::string stem = "12_14_2026 23_05_09 - Vid_eo_Tool (1.0)";
  EXPECT_EQ(utf16_to_utf8(DETAIL::crashFullDumpPath()), (dir / (stem + "-full.yqcrash")).string());
  EXPECT_EQ(utf16_to_utf8(DETAIL::crashMiniDumpPath()), (dir / (stem + "-mini.yqcrash")).string());
  EXPECT_EQ(utf16_to_utf8(DETAIL::crashMessageText()),
            "Vid:eo/Tool has encountered a major problem and has been terminated.\n\n"
            "A crashlog file has been created at the following location:\n\n" +
                (dir / (stem + "-full.yqcrash")).string() +
                "\n\nPlease provide this crashlog to the Korvane technical support.\n\n"
                "Thank you for your cooperation!");
}

TEST_F(CrashLogs, EmptyVersionAndTemporaryFallback) {
  known->folders.clear();
  ASSERT_TRUE(initializeCrashLogs("App", 1));
  const fs::path dir = scratch.path() / "tmp/Korvane/App/Crashlogs";
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(utf16_to_utf8(DETAIL::crashMiniDumpPath()), (dir / "12_14_2026 23_05_09 - App-mini.yqcrash").string());
  EXPECT_NE(utf16_to_utf8(DETAIL::crashMessageText()).find("-mini.yqcrash"), std::string::npos);
}

TEST_F(CrashLogs, MessageNamesTheFullDumpOnlyForFlagsTwo) {
  for (int flags : {0, 1, 2, 3, 6}) {
    disableCrashLogs();
    initializeCrashLogs("App", flags);
    const bool full = utf16_to_utf8(DETAIL::crashMessageText()).find("-full.yqcrash") != std::string::npos;
    EXPECT_EQ(full, flags == 2) << flags;
  }
}

TEST_F(CrashLogs, LongNamesAreCutToTheBuffers) {
  const std::string name(5000, 'n');
  EXPECT_THROW(initializeCrashLogs(name, 1), fs::filesystem_error);  // no such long folder name
  EXPECT_EQ(DETAIL::crashLogState(), 1);
  EXPECT_EQ(utf16_to_utf8(DETAIL::crashMessageText()), "");
  disableCrashLogs();
  // A deep folder of short names: the message holds both insertions whole.
  std::string deep;
  for (int i = 0; i < 20; ++i) deep += std::string(150, 'd') + "/";
  deep += "app";
  ASSERT_TRUE(initializeCrashLogs(deep, 1));
  const std::string text = utf16_to_utf8(DETAIL::crashMessageText());
  EXPECT_NE(text.find("Thank you for your cooperation!"), std::string::npos);
  EXPECT_EQ(text.find(deep + " has encountered"), 0u);
}

TEST_F(CrashLogs, StateMachine) {
  EXPECT_EQ(DETAIL::crashLogState(), 0);
  platform::ExceptionRecord record{platform::status::access_violation, SIGSEGV, 0, 0};
  platform::ExceptionPointers pointers{&record, nullptr, nullptr};
  EXPECT_EQ(crashExceptionFilter(&pointers), 0);  // not prepared: nothing
  EXPECT_TRUE(writer->calls.empty());

  initializeCrashLogs("First", 1);
  initializeCrashLogs("Second", 2);  // changes nothing
  EXPECT_EQ(utf16_to_utf8(getCrashLogFolder()), (scratch.path() / "Docs/Korvane/First/Crashlogs").string());

  platform::ExceptionRecord invalid{platform::status::invalid_handle, 0, 0, 0};
  platform::ExceptionPointers invalidPointers{&invalid, nullptr, nullptr};
  EXPECT_EQ(crashExceptionFilter(&invalidPointers), 0);
  EXPECT_EQ(DETAIL::crashLogState(), 1);
  EXPECT_EQ(boxes, 0);

  EXPECT_EQ(crashExceptionFilter(&pointers), 0);
  EXPECT_EQ(DETAIL::crashLogState(), 2);
  ASSERT_EQ(writer->calls.size(), 1u);
  EXPECT_EQ(writer->calls[0].kind, 1);
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(lastBoxCaption, "First");
  EXPECT_EQ(crashExceptionFilter(&pointers), 0);  // after a first crash: nothing
  EXPECT_EQ(writer->calls.size(), 1u);
  EXPECT_EQ(boxes, 1);

  disableCrashLogs();
  initializeCrashLogs("Second", 2);
  EXPECT_EQ(utf16_to_utf8(getCrashLogFolder()), (scratch.path() / "Docs/Korvane/Second/Crashlogs").string());
}

TEST_F(CrashLogs, FullDumpFirstAndNoMiniAfterAFailure) {
  struct Case {
    int flags;
    int failKind;
    std::vector<int> kinds;
    bool result;
  };
  const Case cases[] = {
      {3, 0, {2, 1}, true}, {3, 2, {2}, false}, {3, 1, {2, 1}, false},
      {1, 0, {1}, true},    {0, 0, {}, true},   {2, 2, {2}, false},
  };
  for (const Case& c : cases) {
    disableCrashLogs();
    initializeCrashLogs("App", c.flags);
    writer->calls.clear();
    writer->failKind = c.failKind;
    boxes = 0;
    EXPECT_EQ(writeCrashDumps(nullptr), c.result) << c.flags << "/" << c.failKind;
    std::vector<int> kinds;
    for (const auto& call : writer->calls) kinds.push_back(call.kind);
    EXPECT_EQ(kinds, c.kinds) << c.flags << "/" << c.failKind;
    EXPECT_EQ(boxes, 1);
  }
  EXPECT_FALSE(writeMiniDump(u"/nowhere", 4, nullptr));
  EXPECT_TRUE(crashDumpCallback(0));
  EXPECT_TRUE(crashDumpCallback(4));
  EXPECT_FALSE(crashDumpCallback(5));
  EXPECT_FALSE(crashDumpCallback(-1));
}

TEST_F(CrashLogs, OneOfManyRacingThreadsWrites) {
  initializeCrashLogs("App", 3);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      platform::ExceptionRecord record{platform::status::access_violation, SIGSEGV, 0, 0};
      platform::ExceptionPointers pointers{&record, nullptr, nullptr};
      while (!go) std::this_thread::yield();
      EXPECT_EQ(crashExceptionFilter(&pointers), 0);
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(writer->calls.size(), 2u);
  EXPECT_EQ(boxes, 1);
}

TEST_F(CrashLogs, ForkedChildDereferencingNullLeavesAMiniDump) {
  platform::ScopedService<CrashDumpWriter> realWriter{crashDumpWriterService(), makeFileCrashDumpWriter()};
  const pid_t child = ::fork();
  ASSERT_NE(child, -1);
  const fs::path errFile = scratch.path() / "stderr.txt";
  if (child == 0) {
    const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    setCrashBoxWriter(nullptr);
    initializeCrashLogs("Crasher", 1);
    platform::install_crash_filter(&crashExceptionFilter);
    volatile int* bad = reinterpret_cast<volatile int*>(0x10);
    *bad = 1;
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  std::ifstream err(errFile);
  const std::string box((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_EQ(box.find("Crasher\n\nCrasher has encountered a major problem"), 0u) << box;

  const fs::path dir = scratch.path() / "Docs/Korvane/Crasher/Crashlogs";
  std::vector<fs::path> files(fs::directory_iterator(dir), fs::directory_iterator{});
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].filename().string().find("-mini.yqcrash"), std::string::npos);
  std::ifstream in(files[0], std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  const auto dump = platform::read_crash_dump(bytes, &error);
  ASSERT_TRUE(dump.has_value()) << error;
  EXPECT_EQ(dump->kind, 1u);
  EXPECT_EQ(dump->signal, SIGSEGV);
  EXPECT_EQ(dump->code, platform::status::access_violation);
  EXPECT_EQ(dump->fault_address, 0x10u);
  EXPECT_EQ(dump->time, 1797289509);
  std::vector<std::uint32_t> types;
  std::uint64_t stackBytes = 0;
  for (const auto& r : dump->records) {
    types.push_back(r.type);
    if (r.type == platform::crash_dump::record_memory) stackBytes = r.length - 8;
  }
  EXPECT_EQ(types, (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_GT(stackBytes, 0u);
  EXPECT_LE(stackBytes, platform::crash_dump::mini_stack_limit);
}

}  // namespace
