#include "platform/sim/hardware_service.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/ipc_dir.hpp"

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One-shot exchange with a port: connect, send, read one answer (or none).
std::optional<Bytes> call(const std::string& port, const Bytes& wire) {
  IpcSocket s;
  if (IpcSocket::connect(port, s, IpcDeadline::none()) != IpcResult::ok) return std::nullopt;
  if (s.send(wire, IpcDeadline::none()) != IpcResult::ok) return std::nullopt;
  Bytes reply(2048);
  std::size_t size = 0;
  if (s.receive(reply, size, IpcDeadline::after(std::chrono::seconds(10))) != IpcResult::ok) return std::nullopt;
  reply.resize(size);
  return reply;
}

Bytes words(std::initializer_list<std::uint32_t> ws) {
  Bytes out;
  for (auto w : ws)
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(w >> (8 * i)));
  return out;
}

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Codes as they travel: c3, c2, c1, version.
const Bytes kSgV{0x56, 0x67, 0x53, 0x03};
const Bytes kDI{0x00, 0x49, 0x44, 0x03};
const Bytes kDIv2{0x00, 0x49, 0x44, 0x02};

class SimHardwareServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim_.start()); }
  testing::ScopedIpcDir dir_;
  SimHardwareService sim_;
};

TEST_F(SimHardwareServiceTest, AnswersVersionAndConnectInTheProtocolsBytes) {
  sim_.set_version(0x0301, 3);
  EXPECT_EQ(call("YQHWMainHandler", kSgV), words({0x0301, 3}));

  const Bytes di = cat(cat(kDI, words({0x1234, 0, 0x4D696469, 3})), {'a', 'b', 0});
  auto reply = call("YQHWMainHandler", di);
  ASSERT_TRUE(reply);
  const std::string first = "SimClient1Request", second = "SimClient1Notification";
  Bytes want = cat(Bytes{0x65, 0x75, 0x72, 0x74}, words({std::uint32_t(first.size() + 1)}));
  want.insert(want.end(), first.begin(), first.end());
  want.push_back(0);
  want = cat(want, words({std::uint32_t(second.size() + 1)}));
  want.insert(want.end(), second.begin(), second.end());
  want.push_back(0);
  want = cat(want, words({0}));
  EXPECT_EQ(*reply, want);
  EXPECT_EQ(reply->size(), first.size() + 1 + second.size() + 1 + 16);
  EXPECT_TRUE(sim_.violations().empty());
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "SimClient1RequestMidi"));
}

TEST_F(SimHardwareServiceTest, FlagsWhatTheServiceWouldRefuse) {
  struct Case {
    const char* what;
    std::uint32_t level;
    Bytes wire;
    const char* flagged;
  };
  const Case cases[] = {
      {"SgV with a payload", 3, cat(kSgV, words({2})), "length 8, framing needs 4"},
      {"DI count beyond its bytes", 3, cat(kDI, words({0, 0, 0, 9, 0})), "length 24, framing needs 29"},
      {"DI count above 1024", 3, cat(kDI, words({0, 0, 0, 2000})), "above 1024"},
      {"unknown code", 3, Bytes{0, 'z', 'Z', 3}, "unexpected code 'Zz'"},
      {"request code on the main port", 3, Bytes{'C', 'g', 'D', 3}, "unexpected code 'DgC'"},
      {"version 3 at level 2", 2, cat(cat(kDI, words({0, 0, 0, 2})), {'a', 0}), "of version 3 at protocol level 2"},
      {"UTF-8 text in a version-2 DI", 2, cat(cat(kDIv2, words({0, 0, 0, 3})), {'a', 'b', 0}),
       "length 23, framing needs 26"},
  };
  for (const auto& c : cases) {
    sim_.set_version(0x0300, c.level);
    const auto before = sim_.violations().size();
    call("YQHWMainHandler", c.wire);
    ASSERT_TRUE(sim_.wait_until([&](const SimHardwareService& s) { return s.violations().size() > before; })) << c.what;
    EXPECT_NE(sim_.violations().back().find(c.flagged), std::string::npos)
        << c.what << ": " << sim_.violations().back();
  }
}

TEST_F(SimHardwareServiceTest, RequestsBeforeTheCheckAreFlaggedAndTheCheckConnectsBack) {
  ASSERT_TRUE(call("YQHWMainHandler", cat(kDI, words({0, 0, 0, 0}))));
  IpcListener notification;
  ASSERT_EQ(IpcListener::listen("MyNotes", notification), IpcResult::ok);
  IpcSocket request;
  ASSERT_EQ(IpcSocket::connect("SimClient1Request", request, IpcDeadline::none()), IpcResult::ok);

  ASSERT_EQ(request.send(Bytes{'t', 's', 'I', 3, 1, 0, 0, 0}, IpcDeadline::none()), IpcResult::ok);
  ASSERT_TRUE(sim_.wait_until([](const SimHardwareService& s) { return s.violations().size() == 1; }));
  EXPECT_NE(sim_.violations()[0].find("before '@C'"), std::string::npos);

  const Bytes check = cat(cat(Bytes{0, 'C', '@', 3}, words({0, 0, 8})), {'M', 'y', 'N', 'o', 't', 'e', 's', 0});
  ASSERT_EQ(request.send(check, IpcDeadline::none()), IpcResult::ok);
  Bytes answer(16);
  std::size_t size = 0;
  ASSERT_EQ(request.receive(answer, size, IpcDeadline::after(std::chrono::seconds(10))), IpcResult::ok);
  answer.resize(size);
  EXPECT_EQ(answer, (Bytes{0x65, 0x75, 0x72, 0x74}));
  EXPECT_TRUE(sim_.session_checked(1));
  IpcSocket service;
  ASSERT_EQ(notification.accept(service, IpcDeadline::after(std::chrono::seconds(10))), IpcResult::ok);

  // Notifications reach the client's port; '#g?' answers come back.
  ASSERT_EQ(sim_.notify(1, Bytes{0, 'N', 'D', 3, 0x75, 0x65, 0x72, 0x74}), IpcResult::ok);
  Bytes note(16);
  ASSERT_EQ(service.receive(note, size, IpcDeadline::after(std::chrono::seconds(10))), IpcResult::ok);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(sim_.violations().size(), 1u);
}

TEST_F(SimHardwareServiceTest, SilentVersionGetsNoAnswer) {
  sim_.set_version_silent(true);
  EXPECT_FALSE(call("YQHWMainHandler", kSgV));
  EXPECT_EQ(sim_.version_queries(), 1u);
}

}  // namespace
}  // namespace platform
