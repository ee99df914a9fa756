// Round trips on a connected port against a bare SOCK_SEQPACKET socket pair
// ping-pong of the same sizes, in the same run: a one-word request with a
// four-byte answer ('DgC') and a whole region of the largest display
// (480 x 272 at two bytes a pixel, about 261 KB, 'dsD') answered with four
// bytes. The port's cost over the bare sockets is its lock, the poll() on
// the answer and the receive thread's hand-off to the handler.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/testing/ipc_dir.hpp"
#include "yq/ember2/IPCPort.hpp"
#include "yq/ember2/MessageCode.hpp"

namespace {

using namespace YQ::Ember2;

constexpr std::uint32_t kRegionBytes = 480 * 272 * 2;

struct PortPair {
  platform::testing::ScopedIpcDir dir;
  std::shared_ptr<MessageReceivePort> server = std::make_shared<MessageReceivePort>("Bench", 300000);
  MessageSendPort client{"Bench"};
  PortPair() {
    server->createPipe();
    server->setHandler([](std::uint64_t, Message& m) {
      setReplyBool(m, true);
      return true;
    });
    client.open({});
  }
};

void portRoundTrip(benchmark::State& state, Message& m) {
  static PortPair ports;
  for (auto _ : state) {
    m.setWord(16, 0);
    if (!ports.client.send(m) || !replyIsTrue(m)) state.SkipWithError("no answer");
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * m.length());
}

void BM_PortWord(benchmark::State& state) {
  Message m(20);
  initRequest(m, MessageCode::DgC);
  expectWordReply(m, 16);
  portRoundTrip(state, m);
}

void BM_PortRegion(benchmark::State& state) {
  auto region = allocDisplayRegion(0, {0, 0, 480, 272}, kRegionBytes);
  portRoundTrip(state, region.message);
}

// A socket pair whose far end answers every datagram with four bytes.
struct SocketPair {
  int fds[2] = {-1, -1};
  std::thread echo;
  SocketPair() {
    ::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds);
    for (int fd : fds) {
      int size = 212992;
      ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    echo = std::thread([fd = fds[1]] {
      std::vector<std::uint8_t> buf(300000);
      const std::uint8_t answer[4] = {0x65, 0x75, 0x72, 0x74};
      while (::recv(fd, buf.data(), buf.size(), 0) > 0) ::send(fd, answer, 4, MSG_NOSIGNAL);
    });
  }
  ~SocketPair() {
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
  }
};

void socketRoundTrip(benchmark::State& state, std::size_t size) {
  static SocketPair pair;
  std::vector<std::uint8_t> request(size, 0x11);
  std::uint8_t answer[4];
  for (auto _ : state) {
    if (::send(pair.fds[0], request.data(), request.size(), MSG_NOSIGNAL) < 0 ||
        ::recv(pair.fds[0], answer, sizeof answer, 0) != 4)
      state.SkipWithError("socket pair failed");
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
}

void BM_SocketPairWord(benchmark::State& state) { socketRoundTrip(state, 4); }
void BM_SocketPairRegion(benchmark::State& state) { socketRoundTrip(state, 20 + kRegionBytes); }

BENCHMARK(BM_PortWord);
BENCHMARK(BM_SocketPairWord);
BENCHMARK(BM_PortRegion);
BENCHMARK(BM_SocketPairRegion);

}  // namespace

BENCHMARK_MAIN();
