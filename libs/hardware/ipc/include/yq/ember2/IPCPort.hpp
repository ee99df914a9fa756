#pragma once
// The transport to the hardware service: send ports (the client end of a
// port that the other side serves), receive ports (a server end with its own
// receive thread that hands each message to a handler and sends back the
// handler's answer) and the one-shot call (connect, send one message, read
// one answer, close).
//
// A port is a message-mode local socket named after the port
// (platform/ipc_socket.hpp). Every request waits for its answer at most
// 2000 ms. Answers carry no id, so one port serves one request at a time: a
// per-port lock is held across the write and the answer's read, and
// datagrams left over from a request that timed out are dropped before the
// next one goes out.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "yq/ember2/Message.hpp"

namespace YQ::Ember2 {

// The service's main port, the default port name until setDefaultPortName.
inline constexpr const char* kMainHandlerPortName = "YQHWMainHandler";
// Every request's wait for its answer.
inline constexpr int kReplyTimeoutMs = 2000;
// The receive ports' least capacity.
inline constexpr std::size_t kDefaultReceiveCapacity = 32768;

// The default port name (process-wide); an empty name changes nothing.
void setDefaultPortName(std::string name);
std::string defaultPortName();

// Whether the calling thread is a persistent receive thread.
bool isOnReceiveThread();

// The one-shot call: connects to `portName`, sends the request, reads at most
// `replySize` bytes of answer into `reply` (none when `replySize` is 0), and
// closes. `replyBytes`, when given, receives the answer's byte count.
bool callNamedPipe(const std::string& portName, const void* request, std::size_t requestSize, void* reply,
                   std::size_t replySize, std::size_t* replyBytes = nullptr);

// The access policy of a server port: the same user or root may connect;
// the socket file is readable and writable by its owner only.
class SecurityAttributes {
 public:
  static std::shared_ptr<SecurityAttributes> create();
  // Whether the peer of a connected socket is allowed.
  bool allowsPeer(int fd) const;
  unsigned socketMode() const { return 0600; }
};

class IPCPort : public std::enable_shared_from_this<IPCPort> {
 public:
  class OSImpl;

  explicit IPCPort(std::string name);
  virtual ~IPCPort();
  IPCPort(const IPCPort&) = delete;
  IPCPort& operator=(const IPCPort&) = delete;

  const std::string& name() const { return name_; }

 protected:
  std::string name_;
  std::shared_ptr<OSImpl> impl_;
};

class IPCSendPort : public IPCPort {
 public:
  using DroppedCallback = std::function<void(std::uint64_t)>;

  explicit IPCSendPort(std::string name);
  ~IPCSendPort() override;

  // Stores the callback and connects; true when open. Fails without
  // touching an open port.
  bool open(DroppedCallback dropped);
  void closePipe();
  bool isOpen() const;
  // Set once the peer was found gone; never cleared.
  bool dropped() const;

 protected:
  // Calls the dropped callback when the port was found gone.
  void reportDrop();

 private:
  std::mutex callbackMutex_;
  DroppedCallback droppedCallback_;
};

class MessageSendPort : public IPCSendPort {
 public:
  explicit MessageSendPort(std::string name);

  // Sends bytes 12 to 12 + length of the record and, when replySize is not
  // 0, reads the answer into the record at replyOffset (at most replySize
  // bytes). `replyBytes` receives the answer's byte count (0 without one).
  // Every send on a dropped port calls the dropped callback again.
  bool send(Message& message, std::size_t* replyBytes = nullptr);
};

class IPCReceivePort : public IPCPort {
 public:
  // count, reply pointer out, reply size out.
  using ReceiveCallback = std::function<void(std::size_t, const std::uint8_t**, std::size_t*)>;

  IPCReceivePort(std::string name, bool oneMessagePerConnection);
  ~IPCReceivePort() override;

  // Hands `count` received bytes (in the read buffer) on; returns the answer.
  virtual void receive(std::size_t count, const std::uint8_t** reply, std::size_t* replySize);

  // With a server end: stores the callback and starts the receive thread.
  void start(ReceiveCallback callback);
  // With a server end: stops the receive thread (joins it unless called on it).
  void stop();
  // Closes the server end when no receive thread runs; forgets the buffer.
  void closePipe();
  bool oneMessagePerConnection() const { return oneShot_; }
  bool hasPipe() const;
  bool threadRunning() const;

 protected:
  bool createServer(std::span<std::uint8_t> readBuffer);
  void startReceiveThread();

 private:
  bool oneShot_;
  ReceiveCallback callback_;
};

class MessageReceivePort : public IPCReceivePort {
 public:
  using Handler = std::function<bool(std::uint64_t, Message&)>;

  MessageReceivePort(std::string name, std::size_t capacity);
  MessageReceivePort(std::string name, bool oneMessagePerConnection, std::size_t capacity);
  ~MessageReceivePort() override;

  // Creates the server end (the socket file); true when created.
  bool createPipe();
  // Stores the handler and, with a server end, starts the receive thread.
  void setHandler(Handler handler);

  void receive(std::size_t count, const std::uint8_t** reply, std::size_t* replySize) override;

  std::size_t capacity() const { return capacity_; }
  std::size_t bufferSize() const { return record_.size(); }
  const Message& record() const { return record_; }

 private:
  Message record_;
  std::size_t capacity_;
  Handler handler_;
};

}  // namespace YQ::Ember2
