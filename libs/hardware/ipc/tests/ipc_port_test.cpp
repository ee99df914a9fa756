/*
 * Tests the pipe ports by pairing a MessageReceivePort with a MessageSendPort, or with the
 * one-shot Message::sendTo, under a shared name in a folder made for each test. The usual course
 * is createPipe, then setHandler, then open and send. A request asks for an answer by setting its
 * reply offset and size; the handler writes the answer into the message and sets the same two
 * fields. Handlers run on the port's own thread, so results come back through Counter, atomics or
 * a mutex. The time limit is checked once on the real clock and once on a virtual one.
 */
#include "yq/ember2/IPCPort.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/ipc_socket.hpp"
#include "platform/testing/ipc_dir.hpp"
#include "yq/ember2/MessageCode.hpp"
#include "yq/ember2/testing/LogCapture.hpp"

namespace YQ::Ember2 {
namespace {

using namespace std::chrono_literals;

// Counts calls and lets a test wait for a number of them (a generous cap,
// not a timing assumption).
class Counter {
 public:
  void bump() {
    std::lock_guard lock(m_);
    ++n_;
    cv_.notify_all();
  }
  // Looks at the total since construction, so calls that were counted before the wait are
  // included; false after 20 seconds.
  bool waitFor(int n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 20s, [&] { return n_ >= n; });
  }
  int count() {
    std::lock_guard lock(m_);
    return n_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int n_ = 0;
};

// Lays out 24 bytes with the word at 16 and room for an answer at 20. A replySize of 0 leaves the
// reply fields alone and makes the message one-way. The length is 8: the code and one word.
Message wordRequest(std::uint32_t code, std::uint32_t word, std::uint32_t replySize) {
  Message m(24);
  initRequest(m, code, {word});
  if (replySize) {
    m.setReplyOffset(20);
    m.setReplySize(replySize);
  }
  return m;
}

// A server that answers every request with its word + 1 at 20 (four bytes,
// or `answerSize` bytes from 20).
std::shared_ptr<MessageReceivePort> serveIncrement(const std::string& name, Counter& calls, bool oneShot = false,
                                                   std::uint32_t answerSize = 4) {
  auto port = std::make_shared<MessageReceivePort>(name, oneShot, 0);
  EXPECT_TRUE(port->createPipe());
  // The size is captured by value because the handler outlives this function; the counter is
  // captured by reference and so must outlive the port, which is why tests declare it first.
  port->setHandler([&calls, answerSize](std::uint64_t, Message& m) {
    m.setWord(20, m.word(16) + 1);
    // Fills the answer beyond its first word: with 12 bytes the words at 24 and 28 get the
    // pattern, with 4 the loop does not run.
    for (std::uint32_t at = 24; at < 20 + answerSize; at += 4) m.setWord(at, 0x5A5A5A5A);
    m.setReplyOffset(20);
    m.setReplySize(answerSize);
    calls.bump();
    return true;
  });
  return port;
}

class IPCPortTest : public ::testing::Test {
 protected:
  platform::testing::ScopedIpcDir dir_;
};

// A socket folder of someone else's is not used, and the log says why.
TEST_F(IPCPortTest, AFolderOfSomeoneElseIsNamedInTheLog) {
  // Giving a folder to another user takes root, so an ordinary run skips the test.
  if (::geteuid() != 0) GTEST_SKIP() << "a folder of another user needs root";
  ASSERT_EQ(::chown(dir_.path().c_str(), 65534, 65534), 0);
  hardware_test::LogCapture log(2, {});
  MessageSendPort client("Anywhere");
  EXPECT_FALSE(client.open({}));
  MessageReceivePort server("Mine", 0);
  EXPECT_FALSE(server.createPipe());
  // Gives the folder back before the fixture's folder object is destroyed.
  ASSERT_EQ(::chown(dir_.path().c_str(), 0, 0), 0);
  const std::string line = "IPC: the socket folder " + dir_.path().string() +
                           " belongs to someone else (uid 65534); no pipe is used there\n";
  // One line comes from the client's open and one from the server's createPipe.
  EXPECT_EQ(log.text(), line + line);
}

TEST_F(IPCPortTest, CapacityIsAtLeast32768) {
  // Smaller requests are raised to the minimum. The buffer is 12 bytes larger than the capacity,
  // and a fresh record has length 4, the code word alone, with its reply offset right behind that
  // at 16.
  for (std::size_t capacity : {0u, 100u, 32768u}) {
    MessageReceivePort port("Cap", capacity);
    EXPECT_EQ(port.capacity(), 32768u);
    EXPECT_EQ(port.bufferSize(), 32780u);
    EXPECT_EQ(port.record().length(), 4u);
    EXPECT_EQ(port.record().replyOffset(), 16u);
  }
  EXPECT_EQ(MessageReceivePort("Big", 300000).capacity(), 300000u);
}

TEST_F(IPCPortTest, RequestsWithAndWithoutAnswer) {
  Counter calls;
  auto server = serveIncrement("Server", calls);
  MessageSendPort client("Server");
  ASSERT_TRUE(client.open({}));
  EXPECT_FALSE(client.open({})) << "a second open must not replace the open socket";
  EXPECT_TRUE(client.isOpen());

  Message ask = wordRequest(MessageCode::Vgu, 41, 4);
  std::size_t got = 0;
  ASSERT_TRUE(client.send(ask, &got));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(ask.word(20), 42u);

  Message tell = wordRequest(MessageCode::Ist, 7, 0);
  ASSERT_TRUE(client.send(tell, &got));
  // The size still holds 4 from the call before, so this shows that a one-way send writes 0 to it.
  EXPECT_EQ(got, 0u);
  // The one-way send does not wait for the handler, so its call has to be awaited.
  EXPECT_TRUE(calls.waitFor(2));
}

TEST_F(IPCPortTest, LongerAnswerFillsOnlyReplySize) {
  Counter calls;
  auto server = serveIncrement("Server", calls, false, 12);
  MessageSendPort client("Server");
  ASSERT_TRUE(client.open({}));
  Message ask = wordRequest(MessageCode::Vgu, 1, 4);
  // A marker behind the four reply bytes; the server's 12-byte answer would overwrite it if it
  // were copied whole.
  ask.setWord(24, 0x11111111);
  std::size_t got = 0;
  ASSERT_TRUE(client.send(ask, &got));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(ask.word(20), 2u);
  EXPECT_EQ(ask.word(24), 0x11111111u) << "bytes beyond replySize stay untouched";
}

TEST_F(IPCPortTest, SilentPeerFailsAfterTwoSecondsOfRealTime) {
  auto server = std::make_shared<MessageReceivePort>("Silent", 0);
  ASSERT_TRUE(server->createPipe());
  // Returning true without setting a reply size sends nothing back, so the client runs into its
  // limit.
  server->setHandler([](std::uint64_t, Message&) { return true; });  // never answers
  MessageSendPort client("Silent");
  ASSERT_TRUE(client.open({}));
  hardware_test::LogCapture log(2, {});
  Message ask = wordRequest(MessageCode::Vgu, 1, 4);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client.send(ask));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 2000ms);
  // The lower bound is the rule under test; the upper one is loose so that a busy machine does not
  // fail it.
  EXPECT_LT(took, 15s);
  EXPECT_NE(log.text().find("waitForReply on pipe Silent timed out after 2000 ms"), std::string::npos);
}

TEST_F(IPCPortTest, DelayedAnswerTimesOutOnVirtualTime) {
  auto vc = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped(vc);
  auto server = std::make_shared<MessageReceivePort>("Slow", 0);
  ASSERT_TRUE(server->createPipe());
  // The answer's delay starts once the client waits for it (the clock's one
  // timer): the test's thread takes no part in time, so a delay that started
  // earlier could pass before the client's wait began, and an answer that is
  // there when a wait begins counts as in time.
  server->setHandler([vc](std::uint64_t, Message& m) {
    // Gives up after about ten real seconds, so a client that sets no timer cannot block the
    // handler for good.
    for (int i = 0; i < 10000 && vc->pending_timers() == 0; ++i) std::this_thread::sleep_for(1ms);
    platform::clock()->sleep_for(2500ms);
    setReplyBool(m, true);
    return true;
  });
  MessageSendPort client("Slow");
  ASSERT_TRUE(client.open({}));
  const auto start = vc->now();
  Message ask = wordRequest(MessageCode::DgC, 0, 0);
  // Cuts the request down to its code and moves the reply to 16, where the dropped word was.
  ask.setLength(4);
  ask.setReplyOffset(16);
  ask.setReplySize(4);
  EXPECT_FALSE(client.send(ask));
  EXPECT_GE(vc->now() - start, 2000ms);
}

TEST_F(IPCPortTest, OversizedMessageIsDroppedWholeAndTheNextArrivesIntact) {
  std::vector<std::uint32_t> seen;
  std::mutex m;
  Counter calls;
  auto server = std::make_shared<MessageReceivePort>("Small", 0);
  ASSERT_TRUE(server->createPipe());
  server->setHandler([&](std::uint64_t, Message& msg) {
    std::lock_guard lock(m);
    seen.push_back(msg.length());
    seen.push_back(msg.word(16));
    calls.bump();
    return true;
  });
  hardware_test::LogCapture log(2, {});
  MessageSendPort client("Small");
  ASSERT_TRUE(client.open({}));
  std::vector<std::uint8_t> leds(40000, 0x33);
  Message big(16);
  initLedState(big, leds);
  // 40000 bytes of data and 8 more make 40008, above the 32768 capacity. The send still succeeds:
  // the receiver drops the message, and the sender is not told.
  ASSERT_TRUE(client.send(big));
  Message small = wordRequest(MessageCode::Ist, 0xCAFE, 0);
  ASSERT_TRUE(client.send(small));
  ASSERT_TRUE(calls.waitFor(1));
  std::lock_guard lock(m);
  // Length 8 and the right word show that reading resumed exactly at the start of the next
  // message, with nothing left over from the dropped one.
  EXPECT_EQ(seen, (std::vector<std::uint32_t>{8, 0xCAFE}));
  EXPECT_NE(log.text().find("message of 40008 bytes on pipe Small exceeds"), std::string::npos) << log.text();
}

TEST_F(IPCPortTest, ClosedPeerFiresDroppedOnEveryLaterSend) {
  Counter calls;
  auto server = serveIncrement("Peer", calls);
  MessageSendPort client("Peer");
  int drops = 0;
  ASSERT_TRUE(client.open([&](std::uint64_t tag) {
    EXPECT_EQ(tag, 0u);
    ++drops;
  }));
  Message ask = wordRequest(MessageCode::Vgu, 1, 4);
  ASSERT_TRUE(client.send(ask));
  // Stopping joins the thread and the reset releases the port, so the peer is gone before the
  // first send below.
  server->stop();
  EXPECT_FALSE(server->threadRunning());
  server.reset();
  for (int i = 1; i <= 3; ++i) {
    Message again = wordRequest(MessageCode::Ist, 1, 0);
    EXPECT_FALSE(client.send(again));
    // The handler runs inside the failing send, on this thread, so a plain int is enough. It fires
    // once per attempt, not once per connection.
    EXPECT_EQ(drops, i);
    EXPECT_TRUE(client.dropped());
  }
}

TEST_F(IPCPortTest, OneMessageServerAnswersClientAfterClient) {
  Counter calls;
  auto server = serveIncrement("Once", calls, true);
  // Each sendTo makes its own connection, so the one-shot server has to accept anew after every
  // message. With i = 3 the word is 300 and the answer 301.
  for (std::uint32_t i = 0; i < 5; ++i) {
    Message ask = wordRequest(MessageCode::Vgu, 100 * i, 4);
    std::size_t got = 0;
    ASSERT_TRUE(ask.sendTo("Once", &got)) << i;
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(ask.word(20), 100 * i + 1);
  }
  EXPECT_FALSE(Message(wordRequest(MessageCode::Vgu, 1, 4)).sendTo("Nobody"));
}

// A peer that reads the request and closes without answering has handled
// the call: success, no reply bytes, no warning.
TEST_F(IPCPortTest, AOneShotCallToAPeerThatClosesWithoutAnsweringSucceeds) {
  platform::IpcListener listener;
  ASSERT_EQ(platform::IpcListener::listen("Silent", listener), platform::IpcResult::ok);
  std::atomic<std::size_t> requestBytes{0};
  std::thread peer([&] {
    platform::IpcSocket socket;
    // The long deadlines let the thread end by itself if no client arrives, so the join below
    // cannot hang forever.
    if (listener.accept(socket, platform::IpcDeadline::after(std::chrono::seconds(60))) != platform::IpcResult::ok)
      return;
    std::uint8_t buffer[256];
    std::size_t got = 0;
    if (socket.receive(buffer, got, platform::IpcDeadline::after(std::chrono::seconds(60))) == platform::IpcResult::ok)
      requestBytes = got;
    socket.close();
  });
  hardware_test::LogCapture log(2, {});
  Message ask = wordRequest(MessageCode::Vgu, 7, 4);
  const std::uint32_t before = ask.word(20);
  // Preset to 99 so that the 0 expected afterwards must have been written by the call.
  std::size_t got = 99;
  EXPECT_TRUE(ask.sendTo("Silent", &got));
  peer.join();
  EXPECT_EQ(got, 0u);
  // The bytes on the wire are those that length() counts, starting at the code; the part of the
  // record before it is not sent.
  EXPECT_EQ(requestBytes.load(), ask.length());
  EXPECT_EQ(ask.word(20), before);
  EXPECT_EQ(log.text(), "");
}

TEST_F(IPCPortTest, StopJoinsAndLaterMessagesAreNotHandled) {
  Counter calls;
  auto server = serveIncrement("Stop", calls, true);
  Message ask = wordRequest(MessageCode::Vgu, 1, 4);
  ASSERT_TRUE(ask.sendTo("Stop"));
  server->stop();
  EXPECT_FALSE(server->threadRunning());
  // Stopping ends the thread; removing the pipe is a step of its own, after which a late client
  // finds nothing to connect to.
  server->closePipe();
  EXPECT_FALSE(server->hasPipe());
  Message late = wordRequest(MessageCode::Vgu, 1, 4);
  EXPECT_FALSE(late.sendTo("Stop"));
  EXPECT_EQ(calls.count(), 1);
}

TEST_F(IPCPortTest, TwoThreadsOnOnePortEachGetTheirOwnAnswer) {
  Counter calls;
  auto server = serveIncrement("Shared", calls);
  auto client = std::make_shared<MessageSendPort>("Shared");
  ASSERT_TRUE(client->open({}));
  std::atomic<int> wrong{0};
  // The two ranges of 300 words do not overlap, so an answer given to the wrong thread shows up:
  // 1000005 must come back as 1000006, not as a value above 2000000.
  auto run = [&](std::uint32_t base) {
    for (std::uint32_t i = 0; i < 300; ++i) {
      Message ask = wordRequest(MessageCode::Vgu, base + i, 4);
      if (!client->send(ask) || ask.word(20) != base + i + 1) ++wrong;
    }
  };
  std::thread a(run, 1000000), b(run, 2000000);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(IPCPortTest, HandlerReleasingItsOwnPortDetachesItsThread) {
  auto port = std::make_shared<MessageReceivePort>("Self", 0);
  std::weak_ptr<MessageReceivePort> weak = port;
  ASSERT_TRUE(port->createPipe());
  Counter released;
  std::shared_ptr<MessageReceivePort> holder = port;
  port->setHandler([&](std::uint64_t, Message&) {
    // A thread cannot join itself, so a port released here has to let its thread run to its end
    // alone. The closure is still used on the next line, so the port must stay alive until the
    // handler has returned.
    holder.reset();  // the last owner goes on the port's own thread
    released.bump();
    return true;
  });
  // Leaves holder as the one owner outside the port's thread, so that the reset in the handler
  // really is the last.
  port.reset();
  MessageSendPort client("Self");
  ASSERT_TRUE(client.open({}));
  Message tell = wordRequest(MessageCode::Ist, 1, 0);
  ASSERT_TRUE(client.send(tell));
  ASSERT_TRUE(released.waitFor(1));
  // The port goes once its thread lets go of it (a generous cap).
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (!weak.expired() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  EXPECT_TRUE(weak.expired());
}

TEST_F(IPCPortTest, ReceivePortWithoutHandlerRaisesOnReceive) {
  MessageReceivePort port("Bare", 0);
  const std::uint8_t* reply = nullptr;
  std::size_t size = 0;
  // Called directly, without a pipe or a thread. An empty std::function throws
  // std::bad_function_call, so a port without a handler reports that and does not drop the message
  // quietly.
  EXPECT_THROW(port.receive(4, &reply, &size), std::bad_function_call);
  IPCReceivePort raw("Raw", false);
  EXPECT_THROW(raw.receive(4, &reply, &size), std::bad_function_call);
}

TEST_F(IPCPortTest, DefaultPortName) {
  EXPECT_EQ(defaultPortName(), "YQHWMainHandler");
  // An empty name is ignored and the current one stays.
  setDefaultPortName("");
  EXPECT_EQ(defaultPortName(), "YQHWMainHandler");
  setDefaultPortName("Other");
  EXPECT_EQ(defaultPortName(), "Other");
  // The name is shared by the whole process, so it is put back for the tests that run afterwards.
  setDefaultPortName("YQHWMainHandler");
}

}  // namespace
}  // namespace YQ::Ember2
