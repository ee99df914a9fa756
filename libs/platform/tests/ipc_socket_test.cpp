#include "platform/ipc_socket.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>

#include "platform/event_fd.hpp"
#include "platform/testing/ipc_dir.hpp"

namespace platform {
namespace {

TEST(IpcSocketNames, RefusesPathsAndOverlongNames) {
  const std::filesystem::path dir = "/run/user/1000/korvane-ipc";
  struct Case {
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
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A second live server on the same name is refused; a leftover file of a
  // dead one is replaced.
  IpcListener second;
  EXPECT_NE(IpcListener::listen("Port", second), IpcResult::ok);
  EXPECT_TRUE(std::filesystem::exists(*path));
  listener.close();
  EXPECT_FALSE(std::filesystem::exists(*path));
}

TEST(IpcSocketFolder, FolderOpenToOthersIsRefused) {
  testing::ScopedIpcDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_FALSE(ipc_dir());
  IpcListener listener;
  EXPECT_EQ(IpcListener::listen("Port", listener), IpcResult::not_found);
}

TEST(IpcSocket, KeepsMessageBoundariesAndReportsCutAndClosedPeers) {
  testing::ScopedIpcDir dir;
  IpcListener listener;
  ASSERT_EQ(IpcListener::listen("Echo", listener), IpcResult::ok);
  IpcSocket client;
  ASSERT_EQ(IpcSocket::connect("Echo", client, IpcDeadline::none()), IpcResult::ok);
  IpcSocket server;
  ASSERT_EQ(listener.accept(server, IpcDeadline::after(std::chrono::seconds(10))), IpcResult::ok);

  const std::vector<std::uint8_t> a{1, 2, 3}, b(300000, 7);
  ASSERT_EQ(client.send(a, IpcDeadline::none()), IpcResult::ok);
  ASSERT_EQ(client.send(b, IpcDeadline::none()), IpcResult::ok);  // fits the doubled buffer
  std::vector<std::uint8_t> buf(16);
  std::size_t size = 0;
  ASSERT_EQ(server.receive(buf, size, IpcDeadline::none()), IpcResult::ok);
  EXPECT_EQ(size, 3u);
  ASSERT_EQ(server.receive(buf, size, IpcDeadline::none()), IpcResult::ok);
  EXPECT_EQ(size, b.size());  // cut to 16 bytes, its whole size reported

  const std::vector<std::uint8_t> huge(500000, 1);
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
  ScopedClock scoped(vc);
  const auto deadline = IpcDeadline::after(std::chrono::seconds(2));
  std::thread mover([&] { vc->advance(std::chrono::seconds(3)); });
  EXPECT_EQ(client.receive(buf, size, deadline), IpcResult::timed_out);
  mover.join();
  EXPECT_GE(vc->now(), *deadline.at);
}

TEST(IpcSocket, ConnectToMissingPortFails) {
  testing::ScopedIpcDir dir;
  IpcSocket s;
  EXPECT_EQ(IpcSocket::connect("Nobody", s, IpcDeadline::none()), IpcResult::not_found);
  EXPECT_EQ(IpcSocket::connect("../etc", s, IpcDeadline::none()), IpcResult::not_found);
}

}  // namespace
}  // namespace platform
