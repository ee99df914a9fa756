#include "platform/elevated_broker.hpp"

#include "platform/little_endian.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

using namespace platform::broker_protocol;
namespace hr = platform::hresult;

TEST(BrokerProtocol, AcceptablePaths) {
  struct Case {
    const char* path;
    bool ok;
  };
  const Case cases[] = {
      {"/tmp/x", true},  {"/tmp/x/", true},  {"/a", true},           {"/", false},        {"//", false},
      {"", false},       {"tmp/x", false},   {"/tmp/../etc", false}, {"/tmp/./x", false}, {"/tmp/..", false},
      {"/tmp/.x", true}, {"/tmp/..x", true}, {"/tmp/\xff", false},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(acceptable_path(c.path), c.ok) << c.path;
  EXPECT_FALSE(acceptable_path(std::string_view("/tmp/a\0b", 8)));
}

TEST(BrokerProtocol, RequestsRoundTripAndMalformedOnesAreRefused) {
  Request open;
  open.op = Op::open_file;
  open.mode = 0x23;
  open.path = "/tmp/f";
  Request read;
  read.op = Op::read;
  read.count = 16;
  Request write;
  write.op = Op::write;
  write.data = {1, 2, 3};
  for (const Request& r : {open, read, write}) {
    const auto bytes = encode_request(r);
    const auto back = parse_request(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->op, r.op);
    EXPECT_EQ(back->path, r.path);
    EXPECT_EQ(back->mode, r.mode);
    EXPECT_EQ(back->count, r.count);
    EXPECT_EQ(back->data, r.data);
  }
  const std::vector<std::vector<std::uint8_t>> bad = {
      {},                              // nothing
      {8},                             // unknown operation
      {0, 1},                          // hello with a payload
      {3, 0x21, 0},                    // open without a whole mode
      {6, 1, 0, 0},                    // short read count
      {6, 0, 0, 0x20, 0, 0, 0, 0, 0},  // read beyond one transfer
  };
  for (const auto& b : bad) EXPECT_FALSE(parse_request(b));
}

TEST(BrokerProtocol, ServerAnswersMalformedRequestsAndEndsWhenTheSocketCloses) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::thread server([&] { serve(fds[1]); });
  ASSERT_TRUE(send_message(fds[0], {9}));
  auto reply = receive_message(fds[0]);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->size(), 4u);
  EXPECT_EQ(static_cast<platform::HResult>(platform::le::get32(reply->data())), hr::e_invalidarg);
  // Reading without an open file.
  Request r;
  r.op = Op::read;
  r.count = 4;
  ASSERT_TRUE(send_message(fds[0], encode_request(r)));
  reply = receive_message(fds[0]);
  ASSERT_TRUE(reply);
  EXPECT_EQ(static_cast<platform::HResult>(platform::le::get32(reply->data())), hr::e_handle);
  // A length beyond any message ends the conversation.
  const std::uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0x7F};
  ASSERT_EQ(::send(fds[0], huge, 4, MSG_NOSIGNAL), 4);
  server.join();
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(BrokerConnector, OnlyTheBrokersElevationMoniker) {
  auto connector = platform::make_broker_connector();
  std::shared_ptr<platform::IElevatedBroker> broker;
  EXPECT_EQ(connector->get_object(u"new:{6D1F3C52-8E0B-4C8B-9A1E-3B5C7E2D9F41}", broker), hr::mk_e_syntax);
  EXPECT_EQ(connector->get_object(u"Elevation:Administrator!new:{00000000-0000-0000-0000-000000000000}", broker),
            hr::regdb_e_classnotreg);
  EXPECT_EQ(broker, nullptr);
}

}  // namespace
