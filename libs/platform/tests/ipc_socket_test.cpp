/*
 * Exercises named local sockets that live as files in one private folder: which names are
 * accepted, which modes the folder and the files get, and how a message, a closed peer, a stop or
 * a deadline ends a call. Apart from the name check and the fallback-folder test, each test first
 * holds a ScopedIpcDir, because listen and connect find their socket path through the folder it
 * provides. The fallback-folder test runs in child processes, which report by a string: empty for
 * success, otherwise the reason.
 */
#include "platform/ipc_socket.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_fd.hpp"
#include "platform/testing/ipc_dir.hpp"
#include "platform/testing/isolated_child.hpp"

namespace platform {
namespace {

TEST(IpcSocketNames, RefusesPathsAndOverlongNames) {
  // The folder counts towards the length limit, since the whole path has to fit sun_path (108
  // bytes on Linux). This one is 26 characters, so a name of 60 makes 87 with the slash and fits,
  // while one of 120 makes 147 and does not.
  const std::filesystem::path dir = "/run/user/1000/korvane-ipc";
  struct Case {
    // A std::string and not a C string, so that the name with a zero byte inside keeps all three
    // of its characters.
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"YQHWMainHandler", true},
      {"com.korvane.YQHostLinkAgent", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../YQHWMainHandler", false},
      {"a/b", false},
      {std::string("a\0b", 3), false},
      {std::string(60, 'x'), true},
      {std::string(120, 'x'), false},  // beyond sun_path with the folder
  };
  for (const auto& c : cases) EXPECT_EQ(ipc_name_valid(c.name, dir), c.valid) << c.name.size() << " " << c.name;
}

TEST(IpcSocketFolder, PrivateFolderAndOwnerOnlySockets) {
  testing::ScopedIpcDir dir;
  auto path = ipc_socket_path("Port");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->parent_path(), dir.path());
  IpcListener listener;
  ASSERT_EQ(IpcListener::listen("Port", listener), IpcResult::ok);
  struct stat st {};
  ASSERT_EQ(::stat(path->c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  // The mask drops the file type bits that st_mode also carries, leaving the permissions alone to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second live server on the same name is refused; a leftover file of a
  // dead one is replaced.
  IpcListener second;
  EXPECT_NE(IpcListener::listen("Port", second), IpcResult::ok);
  // The refused listen must not have unlinked the path on its way: the first listener is still
  // alive behind it.
  EXPECT_TRUE(std::filesystem::exists(*path));
  listener.close();
  EXPECT_FALSE(std::filesystem::exists(*path));
}

TEST(IpcSocketFolder, FolderOpenToOthersIsRefused) {
  testing::ScopedIpcDir dir;
  // Mode 0755 lets group and others read and search the folder. That alone makes ipc_dir() come
  // back empty, and listen reports it as not_found.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_FALSE(ipc_dir());
  IpcListener listener;
  EXPECT_EQ(IpcListener::listen("Port", listener), IpcResult::not_found);
}

// The process-wide umask as /proc shows it, read without changing it.
std::optional<unsigned> current_umask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The value follows the six characters of "Umask:" and is octal: "Umask:\t0022" leaves "\t0022",
  // stoul skips the tab and base 8 yields 022. Asking umask() itself would mean setting a new
  // value, which is the very change the test looks for.
  while (std::getline(status, line))
    if (line.rfind("Umask:", 0) == 0) return unsigned(std::stoul(line.substr(6), nullptr, 8));
  return std::nullopt;
}

// Listens on many threads at once never change the umask the rest of the
// process makes its files with, not even for a moment.
TEST(IpcSocketFolder, ConcurrentListensKeepTheUmask) {
  testing::ScopedIpcDir dir;
  if (!current_umask()) GTEST_SKIP() << "no Umask line in /proc/self/status";
  // A known mask that differs from what a 0600 socket needs: a listen that narrowed the mask for a
  // moment would show up in the watcher as something other than 022.
  const mode_t old = ::umask(022);
  std::atomic<bool> done{false};
  std::atomic<int> seen_other{0};
  std::thread watcher([&] {
    while (!done)
      if (current_umask() != 022u) ++seen_other;
  });
  std::vector<std::thread> listeners;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run. A thread reuses its own name for 50 rounds, so a round can succeed only if the previous
    // listener gave the name up when it left scope.
    listeners.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        IpcListener l;
        if (IpcListener::listen("Port" + std::to_string(t), l) != IpcResult::ok) ++failures;
        struct stat st {};
        if (::stat(l.path().c_str(), &st) != 0 || (st.st_mode & 0777) != 0600) ++failures;
      }
    });
  }
  for (auto& l : listeners) l.join();
  // Set once the last listener has been joined, so the watcher covers all the rounds; joining it
  // next makes its count final before it is read.
  done = true;
  watcher.join();
  EXPECT_EQ(current_umask(), 022u);
  EXPECT_EQ(seen_other, 0);
  EXPECT_EQ(failures, 0);
  ::umask(old);
}

// The fallback folder /tmp/korvane-ipc-<uid> made first by someone else is
// never used, and the reason says whose it is. Both sides play in a child
// whose /tmp is a private tmpfs: the machine's /tmp is never touched.
TEST(IpcSocketFolder, SquattedFallbackFolderFailsClosed) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  constexpr uid_t victim = 65534;
  const std::string folder = "/tmp/korvane-ipc-" + std::to_string(victim);
  const auto outcome = testing::run_in_child([&]() -> std::string {
    // Mode 01777 is that of a usual /tmp: the other user may create entries there, but the sticky
    // bit stops them from removing or renaming root's folder.
    if (std::string refused = testing::mount_private_tmpfs("/tmp", 1 << 20, 01777); !refused.empty()) return refused;
    // With mode 0700 the permissions are in order, which leaves the owner as the one thing that
    // can be wrong with the folder.
    if (::mkdir(folder.c_str(), 0700) != 0) return "cannot make the folder";  // root's: someone else's to the victim
    ::unsetenv(ipc_dir_variable);
    ::unsetenv("XDG_RUNTIME_DIR");
    // A second child is needed because giving up root cannot be taken back, and the outer one must
    // still be root afterwards to look into a 0700 folder of root's.
    const auto asVictim = testing::run_in_child([&]() -> std::string {
      if (std::string refused = testing::become_user(victim); !refused.empty()) return refused;
      if (ipc_dir()) return "the squatted folder was taken";
      IpcListener l;
      if (IpcListener::listen("Port", l) != IpcResult::not_found) return "a listener started in the squatted folder";
      const std::string problem = ipc_dir_problem();
      const std::string expected = "the socket folder " + folder + " belongs to someone else (uid 0)";
      if (problem != expected) return "the reason is \"" + problem + "\", not \"" + expected + "\"";
      return "";
    });
    // The inner run has stripped the skip prefix from the text, so it is put back for the outer
    // run to recognise a skip as well.
    if (asVictim.result == testing::ChildOutcome::skipped) return testing::child_skip_prefix + asVictim.text;
    if (asVictim.result != testing::ChildOutcome::passed) return asVictim.text;
    if (!std::filesystem::is_empty(folder)) return "something was made in the squatted folder";
    return "";
  });
  if (outcome.result == testing::ChildOutcome::skipped) GTEST_SKIP() << outcome.text;
  EXPECT_EQ(outcome.result, testing::ChildOutcome::passed) << outcome.text;
}

TEST(IpcSocketFolder, ProblemsAreNamed) {
  testing::ScopedIpcDir dir;
  EXPECT_EQ(ipc_dir_problem(), "");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0750), 0);
  EXPECT_EQ(ipc_dir_problem(), "the socket folder " + dir.path().string() + " is open to others");
  // The mode is repaired first, so that the next problem reported can come from the owner alone.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    EXPECT_EQ(ipc_dir_problem(), "the socket folder " + dir.path().string() + " belongs to someone else (uid 65534)");
    ASSERT_EQ(::chown(dir.path().c_str(), 0, 0), 0);
  }
}

TEST(IpcSocket, KeepsMessageBoundariesAndReportsCutAndClosedPeers) {
  testing::ScopedIpcDir dir;
  IpcListener listener;
  ASSERT_EQ(IpcListener::listen("Echo", listener), IpcResult::ok);
  IpcSocket client;
  // Connecting succeeds before anyone accepts, as the connection waits in the listener's queue.
  // This lets a single thread play both sides.
  ASSERT_EQ(IpcSocket::connect("Echo", client, IpcDeadline::none()), IpcResult::ok);
  IpcSocket server;
  ASSERT_EQ(listener.accept(server, IpcDeadline::after(std::chrono::seconds(10))), IpcResult::ok);

  const std::vector<std::uint8_t> a{1, 2, 3}, b(300000, 7);
  ASSERT_EQ(client.send(a, IpcDeadline::none()), IpcResult::ok);
  // Nothing reads while this thread sends, so both messages have to fit in the socket's buffer or
  // the call would wait forever.
  ASSERT_EQ(client.send(b, IpcDeadline::none()), IpcResult::ok);  // fits the doubled buffer
  std::vector<std::uint8_t> buf(16);
  std::size_t size = 0;
  ASSERT_EQ(server.receive(buf, size, IpcDeadline::none()), IpcResult::ok);
  EXPECT_EQ(size, 3u);
  ASSERT_EQ(server.receive(buf, size, IpcDeadline::none()), IpcResult::ok);
  EXPECT_EQ(size, b.size());  // cut to 16 bytes, its whole size reported

  const std::vector<std::uint8_t> huge(500000, 1);
  // A message that can never fit is refused at once; without a deadline, waiting for room would
  // never end.
  EXPECT_EQ(client.send(huge, IpcDeadline::none()), IpcResult::too_large);

  server.close();
  EXPECT_EQ(client.receive(buf, size, IpcDeadline::none()), IpcResult::closed);
  EXPECT_EQ(client.send(a, IpcDeadline::none()), IpcResult::closed);
}

TEST(IpcSocket, WaitEndsOnStopAndOnVirtualDeadline) {
  testing::ScopedIpcDir dir;
  IpcListener listener;
  ASSERT_EQ(IpcListener::listen("Quiet", listener), IpcResult::ok);
  IpcSocket client;
  ASSERT_EQ(IpcSocket::connect("Quiet", client, IpcDeadline::none()), IpcResult::ok);
  std::vector<std::uint8_t> buf(8);
  std::size_t size = 0;

  EventFd stop;
  stop.signal();
  EXPECT_EQ(client.receive(buf, size, IpcDeadline::none(), stop.native_handle()), IpcResult::stopped);

  // On virtual time the deadline passes when the clock gets there, at once
  // in real time.
  auto vc = std::make_shared<VirtualClock>();
  // The virtual clock has to be in place before the deadline is made, so that the two seconds are
  // counted on it.
  ScopedClock scoped(vc);
  const auto deadline = IpcDeadline::after(std::chrono::seconds(2));
  // Advancing by 3 s passes the 2 s deadline whether the clock moves before the receive starts or
  // while it is waiting.
  std::thread mover([&] { vc->advance(std::chrono::seconds(3)); });
  EXPECT_EQ(client.receive(buf, size, deadline), IpcResult::timed_out);
  mover.join();
  EXPECT_GE(vc->now(), *deadline.at);
}

TEST(IpcSocket, ConnectToMissingPortFails) {
  testing::ScopedIpcDir dir;
  IpcSocket s;
  EXPECT_EQ(IpcSocket::connect("Nobody", s, IpcDeadline::none()), IpcResult::not_found);
  // A name that is refused as invalid gives the same result as a port that nobody listens on.
  EXPECT_EQ(IpcSocket::connect("../etc", s, IpcDeadline::none()), IpcResult::not_found);
}

}  // namespace
}  // namespace platform
