// Crash logs: names from the folders, clock and pictures in force at set-up,
// the private fallback folder, the state machine of set-up, disable and the
// filter, the dump order and the crash box through a fake writer, one writer
// among racing threads, what another user can plant, a file-size limit, the
// writer and clock taken at set-up, and real crashes in forked children that
// leave a readable mini dump, also while another thread holds the services'
// locks.
#include <yq/gp/diagnostics/CrashLogs.hpp>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "platform/testing/isolated_child.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "platform/testing/service_lock.hpp"
#include "platform/testing/table_known_folders.hpp"
#include "platform/utf.hpp"
#include "platform/win_time.hpp"

namespace {

using namespace YQ::GP;
namespace fs = std::filesystem;
using platform::testing::ChildOutcome;
using platform::testing::TableKnownFolders;
using platform::utf::utf16_to_utf8;

const std::string pid = std::to_string(::getpid());

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

std::size_t entries(const fs::path& dir) {
  std::error_code ec;
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir, ec), fs::directory_iterator{}));
}

// Records every dump it is asked for; fails the kinds it is told to.
class FakeWriter final : public CrashDumpWriter {
 public:
  struct Call {
    std::string path;
    int kind;
    std::int64_t time;
  };
  bool write(const char* path, int kind, const platform::ExceptionPointers*, bool (*)(int),
             std::int64_t time) override {
    std::lock_guard lock(m);
    calls.push_back({path, kind, time});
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
    known->folders[platform::known_folder::profile] = scratch.path() / "home";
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
  const std::string stem = "12_14_2026 23_05_09 - Vid_eo_Tool (1.0)-" + pid;
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(utf16_to_utf8(DETAIL::crashFullDumpPath()), (dir / (stem + "-full.yqcrash")).string());
  EXPECT_EQ(utf16_to_utf8(DETAIL::crashMiniDumpPath()), (dir / (stem + "-mini.yqcrash")).string());
  EXPECT_EQ(utf16_to_utf8(DETAIL::crashMessageText()),
            "Vid:eo/Tool has encountered a major problem and has been terminated.\n\n"
            "A crashlog file has been created at the following location:\n\n" +
                (dir / (stem + "-full.yqcrash")).string() +
                "\n\nPlease provide this crashlog to the Korvane technical support.\n\n"
                "Thank you for your cooperation!");
}

TEST_F(CrashLogs, WithoutDocumentsThePrivateStateFolder) {
  known->folders.erase(platform::known_folder::documents);
  struct Case {
    const char* stateHome;  // XDG_STATE_HOME, or null
    bool profile;
    const char* expected;  // below the scratch folder; null: crash logs off
  };
  const Case cases[] = {
      {"state", true, "state/Korvane/App/Crashlogs"},
      {nullptr, true, "home/.local/state/Korvane/App/Crashlogs"},
      {"relative/state", true, "home/.local/state/Korvane/App/Crashlogs"},  // not absolute: ignored
      {"state", false, "state/Korvane/App/Crashlogs"},
      {nullptr, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected != nullptr ? c.expected : "off");
    disableCrashLogs();
    fs::remove_all(scratch.path() / "state");
    fs::remove_all(scratch.path() / "home");
    auto caseEnv = std::make_shared<platform::FixedEnvironment>();
    caseEnv->set("TMPDIR", (scratch.path() / "tmp").string());
    if (c.stateHome != nullptr)
      caseEnv->set("XDG_STATE_HOME", c.stateHome[0] == 'r' ? c.stateHome : (scratch.path() / c.stateHome).string());
    platform::ScopedEnvironment scope(caseEnv);
    if (c.profile)
      known->folders[platform::known_folder::profile] = scratch.path() / "home";
    else
      known->folders.erase(platform::known_folder::profile);
    EXPECT_NO_THROW(EXPECT_TRUE(initializeCrashLogs("App", 1)));
    if (c.expected == nullptr) {
      EXPECT_EQ(DETAIL::crashLogState(), 0);
      EXPECT_EQ(getCrashLogFolder(), u"");
      continue;
    }
    const fs::path dir = scratch.path() / c.expected;
    EXPECT_EQ(DETAIL::crashLogState(), 1);
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(utf16_to_utf8(getCrashLogFolder()), dir.string());
    EXPECT_EQ(utf16_to_utf8(DETAIL::crashMiniDumpPath()),
              (dir / ("12_14_2026 23_05_09 - App-" + pid + "-mini.yqcrash")).string());
    EXPECT_NE(utf16_to_utf8(DETAIL::crashMessageText()).find("-mini.yqcrash"), std::string::npos);
  }
  EXPECT_EQ(entries(scratch.path() / "tmp"), 0u);  // never the shared temporary folder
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
  // No such long folder name: crash logs stay off, nothing is thrown.
  EXPECT_NO_THROW(EXPECT_TRUE(initializeCrashLogs(name, 1)));
  EXPECT_EQ(DETAIL::crashLogState(), 0);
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
  initializeCrashLogs("Third", 1);  // a set-up after the crash changes nothing either
  EXPECT_EQ(DETAIL::crashLogState(), 2);
  EXPECT_EQ(crashExceptionFilter(&pointers), 0);
  EXPECT_EQ(writer->calls.size(), 1u);
  EXPECT_EQ(boxes, 1);

  disableCrashLogs();
  initializeCrashLogs("Second", 2);
  EXPECT_EQ(utf16_to_utf8(getCrashLogFolder()), (scratch.path() / "Docs/Korvane/Second/Crashlogs").string());
}

TEST_F(CrashLogs, MiniDumpFirstAndTheBoxNamesOnlyWrittenDumps) {
  struct Case {
    int flags;
    int failKind;
    std::vector<int> kinds;
    bool result;
    const char* named;  // the dump the box names: "mini", "full" or null (none)
  };
  const Case cases[] = {
      {3, 0, {1, 2}, true, "mini"}, {3, 2, {1, 2}, false, "mini"}, {3, 1, {1, 2}, false, "full"},
      {1, 0, {1}, true, "mini"},    {1, 1, {1}, false, nullptr},   {0, 0, {}, true, nullptr},
      {2, 0, {2}, true, "full"},    {2, 2, {2}, false, nullptr},   {6, 0, {2}, true, "full"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.flags) + "/" + std::to_string(c.failKind));
    disableCrashLogs();
    initializeCrashLogs("App", c.flags);
    writer->calls.clear();
    writer->failKind = c.failKind;
    boxes = 0;
    EXPECT_EQ(writeCrashDumps(nullptr), c.result);
    std::vector<int> kinds;
    for (const auto& call : writer->calls) kinds.push_back(call.kind);
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(lastBoxText.find("App has encountered a major problem and has been terminated.\n\n"), 0u);
    if (c.named == nullptr) {
      EXPECT_EQ(lastBoxText,
                "App has encountered a major problem and has been terminated.\n\n"
                "No crashlog file could be created.\n\nThank you for your cooperation!");
    } else {
      const std::u16string path =
          std::string(c.named) == "mini" ? DETAIL::crashMiniDumpPath() : DETAIL::crashFullDumpPath();
      EXPECT_NE(lastBoxText.find("location:\n\n" + utf16_to_utf8(path) + "\n\n"), std::string::npos) << lastBoxText;
    }
  }
  EXPECT_FALSE(writeMiniDump(u"/nowhere", 4, nullptr));
  EXPECT_TRUE(crashDumpCallback(0));
  EXPECT_TRUE(crashDumpCallback(4));
  EXPECT_FALSE(crashDumpCallback(5));
  EXPECT_FALSE(crashDumpCallback(-1));
}

// What another local user could do to a victim's crash logs, each refused.
TEST_F(CrashLogs, AnotherUserCannotPlantOrSquat) {
  constexpr uid_t other = 4242;
  known->folders.erase(platform::known_folder::documents);
  const fs::path shared = scratch.folder("shared");
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  env->set("XDG_STATE_HOME", shared.string());

  // A folder made first by another user along the way: crash logs stay off.
  const ChildOutcome squat = platform::testing::run_in_child([&]() -> std::string {
    if (std::string e = platform::testing::become_user(other); !e.empty()) return e;
    return ::mkdir((shared / "Korvane").c_str(), 0777) == 0 ? "" : "mkdir failed";
  });
  if (squat.result == ChildOutcome::skipped) GTEST_SKIP() << squat.text;
  ASSERT_EQ(squat.result, ChildOutcome::passed) << squat.text;
  EXPECT_NO_THROW(initializeCrashLogs("App", 1));
  EXPECT_EQ(DETAIL::crashLogState(), 0);
  EXPECT_FALSE(fs::exists(shared / "Korvane/App"));

  // A link in its place: not followed.
  disableCrashLogs();
  fs::remove(shared / "Korvane");
  const fs::path elsewhere = scratch.folder("elsewhere");
  fs::create_directory_symlink(elsewhere, shared / "Korvane");
  EXPECT_NO_THROW(initializeCrashLogs("App", 1));
  EXPECT_EQ(DETAIL::crashLogState(), 0);
  EXPECT_EQ(entries(elsewhere), 0u);

  // A link planted at the dump's own name: the dump is not written through
  // it, and the victim's file stays as it was.
  disableCrashLogs();
  fs::remove(shared / "Korvane");
  platform::ScopedService<CrashDumpWriter> realWriter{crashDumpWriterService(), makeFileCrashDumpWriter()};
  ASSERT_TRUE(initializeCrashLogs("App", 3));
  const fs::path victim = scratch.file("home/.bashrc", "mine");
  fs::create_symlink(victim, utf16_to_utf8(DETAIL::crashFullDumpPath()));
  boxes = 0;
  EXPECT_FALSE(writeCrashDumps(nullptr));
  EXPECT_EQ(platform::testing::ScratchDir::contents(victim), "mine");
  EXPECT_TRUE(fs::is_symlink(utf16_to_utf8(DETAIL::crashFullDumpPath())));
  // The mini dump went in: a new file of the user's only, in a 0700 folder.
  const fs::path mini = utf16_to_utf8(DETAIL::crashMiniDumpPath());
  EXPECT_EQ(modeOf(mini), 0600u);
  EXPECT_EQ(modeOf(mini.parent_path()), 0700u);
  EXPECT_NE(lastBoxText.find(mini.string()), std::string::npos);
  // A second crash at the same names makes no dump over the first.
  const auto before = fs::file_size(mini);
  EXPECT_FALSE(writeMiniDump(DETAIL::crashMiniDumpPath().c_str(), 1, nullptr));
  EXPECT_EQ(fs::file_size(mini), before);
}

// A file-size limit stops a dump part way: the incomplete dump is removed,
// and the box names only what was written.
TEST_F(CrashLogs, AnIncompleteDumpIsRemoved) {
  platform::ScopedService<CrashDumpWriter> realWriter{crashDumpWriterService(), makeFileCrashDumpWriter()};
  struct Case {
    int flags;
    rlim_t limit;
    bool result;
    std::vector<std::string> left;  // the kinds of the files left
    const char* named;
  };
  // A mini dump is the maps text and at most 64 KiB of stack; a full dump
  // holds more than 1 MiB (the dump writer's own buffer for the map alone).
  const Case cases[] = {
      {3, 1 << 20, false, {"mini"}, "-mini.yqcrash"},
      {2, 1 << 20, false, {}, nullptr},
      {3, 4096, false, {}, nullptr},
      {1, RLIM_INFINITY, true, {"mini"}, "-mini.yqcrash"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.flags) + "/" + std::to_string(c.limit));
    const fs::path dir = scratch.path() / "Docs/Korvane/App/Crashlogs";
    fs::remove_all(dir);
    const ChildOutcome outcome = platform::testing::run_in_child([&]() -> std::string {
      boxes = 0;
      disableCrashLogs();
      initializeCrashLogs("App", c.flags);
      rlimit limit{c.limit, c.limit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return "setrlimit failed";
      if (writeCrashDumps(nullptr) != c.result) return "unexpected result";
      if (c.named == nullptr)
        return lastBoxText.find("No crashlog file could be created.") != std::string::npos ? "" : lastBoxText;
      return lastBoxText.find(c.named) != std::string::npos ? "" : lastBoxText;
    });
    EXPECT_EQ(outcome.result, ChildOutcome::passed) << outcome.text;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      left.push_back(name.substr(name.size() - 12, 4));
      std::ifstream in(e.path(), std::ios::binary);
      const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(platform::read_crash_dump(bytes).has_value()) << name;  // what is left reads back
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
  }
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

// A crash uses the writer and calendar clock in force when the crash logs
// were prepared, whatever the services hold at the crash (so it takes no
// service's lock); preparing again takes the ones in force then.
TEST_F(CrashLogs, TheCrashUsesTheWriterAndClockOfThePreparation) {
  ASSERT_TRUE(initializeCrashLogs("App", 3));
  auto later = std::make_shared<FakeWriter>();
  {
    platform::ScopedService<CrashDumpWriter> laterWriter{crashDumpWriterService(), later};
    platform::ScopedCalendarClock laterClock{std::make_shared<platform::FixedCalendarClock>(1800000000)};
    EXPECT_TRUE(writeCrashDumps(nullptr));
    ASSERT_EQ(writer->calls.size(), 2u);
    EXPECT_EQ(writer->calls[0].time, 1797289509);
    EXPECT_EQ(writer->calls[1].time, 1797289509);
    EXPECT_TRUE(later->calls.empty());

    disableCrashLogs();
    ASSERT_TRUE(initializeCrashLogs("App", 1));
    EXPECT_TRUE(writeCrashDumps(nullptr));
    ASSERT_EQ(later->calls.size(), 1u);
    EXPECT_EQ(later->calls[0].time, 1800000000);
    EXPECT_EQ(writer->calls.size(), 2u);
  }
  // Its service's scope has ended: the prepared writer is kept and used.
  EXPECT_TRUE(writeCrashDumps(nullptr));
  EXPECT_EQ(later->calls.size(), 2u);
  EXPECT_EQ(writer->calls.size(), 2u);
}

// In a forked child: prepares crash logs for "Crasher" (mini dump) with the
// crash box on standard error, sent to `errFile`, installs the filter, runs
// `beforeCrash`, and writes through a bad address.
ChildOutcome crashInChild(const fs::path& errFile, const std::function<void()>& beforeCrash) {
  return platform::testing::run_in_child([&]() -> std::string {
    const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::dup2(fd, 2) < 0) return "cannot send standard error to the file";
    setCrashBoxWriter(nullptr);
    initializeCrashLogs("Crasher", 1);
    if (!platform::install_crash_filter(&crashExceptionFilter)) return "cannot install the crash filter";
    beforeCrash();
    volatile std::uintptr_t badAddress = 0x10;  // not a constant the compiler could check
    *reinterpret_cast<volatile int*>(badAddress) = 1;
    return "the write through a bad address did not crash";
  });
}

// The dumps the crash of crashInChild left, as the files' names.
std::vector<fs::path> crasherDumps(const fs::path& scratch) {
  const fs::path dir = scratch / "Docs/Korvane/Crasher/Crashlogs";
  std::error_code ec;
  return std::vector<fs::path>(fs::directory_iterator(dir, ec), fs::directory_iterator{});
}

platform::CrashDumpInfo readDump(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  auto dump = platform::read_crash_dump(bytes, &error);
  EXPECT_TRUE(dump.has_value()) << file << ": " << error;
  return dump.value_or(platform::CrashDumpInfo{});
}

TEST_F(CrashLogs, ForkedChildDereferencingNullLeavesAMiniDump) {
  platform::ScopedService<CrashDumpWriter> realWriter{crashDumpWriterService(), makeFileCrashDumpWriter()};
  const fs::path errFile = scratch.path() / "stderr.txt";
  const ChildOutcome outcome = crashInChild(errFile, [] {});
  ASSERT_EQ(outcome.signal, SIGSEGV) << outcome.text;

  std::ifstream err(errFile);
  const std::string box((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_EQ(box.find("Crasher\n\nCrasher has encountered a major problem"), 0u) << box;

  const std::vector<fs::path> files = crasherDumps(scratch.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_NE(files[0].filename().string().find("-mini.yqcrash"), std::string::npos);
  const platform::CrashDumpInfo dump = readDump(files[0]);
  EXPECT_EQ(dump.kind, 1u);
  EXPECT_EQ(dump.signal, SIGSEGV);
  EXPECT_EQ(dump.code, platform::status::access_violation);
  EXPECT_EQ(dump.fault_address, 0x10u);
  EXPECT_EQ(dump.time, 1797289509);
  std::vector<std::uint32_t> types;
  std::uint64_t stackBytes = 0;
  for (const auto& r : dump.records) {
    types.push_back(r.type);
    if (r.type == platform::crash_dump::record_memory) stackBytes = r.length - 8;
  }
  EXPECT_EQ(types, (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_GT(stackBytes, 0u);
  EXPECT_LE(stackBytes, platform::crash_dump::mini_stack_limit);
}

// A crash while another thread holds the locks of the writer's and the
// calendar clock's services (as a thread inside get() or set() does) still
// writes its dump and ends the process: the crash neither takes nor waits
// for them.
TEST_F(CrashLogs, ACrashWhileAnotherThreadHoldsTheServicesLocksWritesItsDump) {
  platform::ScopedService<CrashDumpWriter> realWriter{crashDumpWriterService(), makeFileCrashDumpWriter()};
  const fs::path errFile = scratch.path() / "stderr.txt";
  const ChildOutcome outcome = crashInChild(errFile, [] {
    std::promise<void> held;
    std::thread([&held] {
      platform::testing::ServiceLock<CrashDumpWriter> writerLock(crashDumpWriterService());
      platform::testing::ServiceLock<platform::CalendarClock> clockLock(platform::calendar_clock_service());
      held.set_value();
      for (;;) ::pause();  // holds them until the process ends
    }).detach();
    held.get_future().wait();
  });
  ASSERT_EQ(outcome.signal, SIGSEGV) << outcome.text;
  const std::vector<fs::path> files = crasherDumps(scratch.path());
  ASSERT_EQ(files.size(), 1u);
  const platform::CrashDumpInfo dump = readDump(files[0]);
  EXPECT_EQ(dump.kind, 1u);
  EXPECT_EQ(dump.signal, SIGSEGV);
  EXPECT_EQ(dump.time, 1797289509);
}

}  // namespace
