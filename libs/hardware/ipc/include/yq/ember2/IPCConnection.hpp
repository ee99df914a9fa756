#pragma once
// The connection of one client object to the hardware service: the version
// query (starting the service when it does not answer), the connect
// handshake ('DI' or 'Du' as a one-shot call to the service's port, then
// '@C' on the request port once the client's notification port serves), the
// requests, and the service's error codes with their texts. Also the two
// subscriptions to device notifications and the service side of the same
// handshake.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "yq/ember2/IPCPort.hpp"
#include "yq/ember2/Message.hpp"

namespace YQ::Ember2 {

// A connect failure: 0 or 'true' for none, the program's own 'snfd' and
// 'ecom', or the status word of a rejecting connect reply.
using ServiceError = std::uint32_t;
namespace ServiceErrors {
inline constexpr ServiceError ecom = fourLetters("ecom");
inline constexpr ServiceError ectl = fourLetters("ectl");
inline constexpr ServiceError erol = fourLetters("erol");
inline constexpr ServiceError oapi = fourLetters("oapi");
inline constexpr ServiceError snfd = fourLetters("snfd");
inline constexpr ServiceError uapi = fourLetters("uapi");
inline constexpr ServiceError vers = fourLetters("vers");
}  // namespace ServiceErrors

// The service's name with the system's service manager.
inline constexpr const char* kHardwareServiceName = "YQHardwareService";

class Connection {
 public:
  using RequestHandler = std::function<bool(std::uint64_t, Message&)>;
  using DroppedHandler = std::function<void(std::uint64_t)>;

  virtual ~Connection() = default;
  virtual bool connect(Message& request, RequestHandler requestHandler, DroppedHandler droppedHandler, bool midi) = 0;
  virtual bool isConnected() const = 0;
  virtual void disconnect() = 0;
  // `replyBytes` receives the answer's byte count (0 without one).
  virtual bool send(Message& message, std::size_t* replyBytes = nullptr) = 0;
  virtual ServiceError lastError() const = 0;
  virtual std::string errorText() const = 0;
  virtual void onConnectionDropped(std::uint64_t tag) = 0;
  virtual void close() = 0;
};

class IPCConnection : public Connection {
 public:
  // A null or empty name selects the default port name (copied now).
  explicit IPCConnection(const char* portName = nullptr);
  explicit IPCConnection(const std::string& portName) : IPCConnection(portName.c_str()) {}
  ~IPCConnection() override;

  bool connect(Message& request, RequestHandler requestHandler, DroppedHandler droppedHandler, bool midi) override;
  bool isConnected() const override { return connected_.load(); }
  void disconnect() override;
  bool send(Message& message, std::size_t* replyBytes = nullptr) override;
  ServiceError lastError() const override { return lastError_.load(); }
  std::string errorText() const override { return serviceErrorText(lastError_.load()); }
  void onConnectionDropped(std::uint64_t tag) override;
  void close() override;

  // 'SgV': the service's version and protocol level (in: the level to
  // assume when the service writes none).
  bool queryServiceVersion(std::uint32_t& serviceVersion, std::uint32_t& protocolLevel);
  const std::string& portName() const { return portName_; }
  std::uint32_t serviceProtocolLevel() const { return protocolLevel_.load(); }

  static void startHardwareService(const std::string& portName);
  static std::string serviceErrorText(ServiceError code);
  static const char* mainHandlerPortName() { return kMainHandlerPortName; }
  static const char* hostIntegrationPortName() { return "com.korvane.YQHostLinkAgent"; }

 private:
  struct Anchor;
  struct Ports {
    std::shared_ptr<MessageSendPort> send, midi;
    std::shared_ptr<MessageReceivePort> receive;
  };
  // Takes the ports out under the lock.
  Ports takePorts();

  std::shared_ptr<MessageSendPort> sendPort_;
  std::shared_ptr<MessageSendPort> midiSendPort_;
  std::shared_ptr<MessageReceivePort> receivePort_;
  DroppedHandler droppedHandler_;
  std::string portName_;
  std::atomic<bool> connected_{false};
  std::atomic<ServiceError> lastError_{0};
  std::atomic<std::uint32_t> protocolLevel_{0};
  // Guards the ports and the dropped handler against connect, close and
  // the destructor on other threads.
  mutable std::mutex portsMutex_;
  // What the ports' dropped callbacks reach this connection through.
  std::shared_ptr<Anchor> anchor_;
};

// The two port names of an accepting connect reply (its request port and the
// client's notification port), only when both can name a socket: no '/' or
// NUL, not "." or "..", short enough for a socket path.
std::optional<std::pair<std::string, std::string>> connectReplyPorts(const Message& reply);

// Turns the UTF-16 answer of a downgraded text query ('cgN'), `replyBytes`
// of it at replyOffset, back into a narrow text reply of version 3.
void narrowWideTextReply(Message& message, std::size_t& replyBytes);

// The device text of a 'DN+' or 'DN-' notification (narrow for version 3,
// UTF-16 for a lower version), read within the bytes received.
std::optional<std::string> deviceNotificationText(const Message& message);

// The second service port, for the controllers that use it.
inline const char* hostIntegrationPortName() { return IPCConnection::hostIntegrationPortName(); }

// ---- Subscriptions to device notifications.

class IPCSubscription {
 public:
  using RequestBuilder = std::function<Message()>;

  IPCSubscription(std::string portName, Connection::RequestHandler requestHandler,
                  Connection::DroppedHandler droppedHandler, RequestBuilder requestBuilder);
  virtual ~IPCSubscription();

  bool subscribe();
  void unsubscribe();
  bool isConnected() const;

 private:
  std::unique_ptr<IPCConnection> connection_;
  std::string portName_;
  Connection::RequestHandler requestHandler_;
  Connection::DroppedHandler droppedHandler_;
  RequestBuilder requestBuilder_;
  mutable std::recursive_mutex mutex_;
};

class SubscriptionCallback {
 public:
  virtual ~SubscriptionCallback() = default;
  virtual void deviceAdded(const std::string& text) = 0;
  virtual void deviceRemoved(const std::string& text) = 0;
};

class Subscription {
 public:
  using Callback = std::function<void(std::uint32_t, const std::string&)>;

  explicit Subscription(const char* portName = nullptr) : portName_(portName) {}
  virtual ~Subscription() = default;

  bool start(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3, SubscriptionCallback* callback,
             std::shared_ptr<IPCConnection> connection = {});
  bool connect(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3, Callback added, Callback removed,
               std::shared_ptr<IPCConnection> connection = {});
  bool isConnected() const;
  virtual bool send(Message& message);
  void stop();
  bool sendDqC();

 protected:
  virtual bool handleRequest(std::uint64_t tag, Message& message);
  void onConnectionDropped(std::uint64_t tag);

 private:
  std::shared_ptr<IPCConnection> connection() const;

  std::shared_ptr<IPCConnection> connection_;
  Callback added_;
  Callback removed_;
  const char* portName_;
  mutable std::mutex mutex_;
};

// ---- The service side of the handshake.

class ServiceConnection {
 public:
  explicit ServiceConnection(std::string baseName) : baseName_(std::move(baseName)) {}
  ~ServiceConnection();

  // Answers a 'DI' or 'Du' request: serves <base>Request (and
  // <base>RequestMidi with a MIDI handler) and names <base>Notification.
  static bool acceptConnection(ServiceConnection& connection, Message& request, Connection::RequestHandler handler,
                               Connection::RequestHandler midiHandler, std::size_t capacity);
  // Answers '@C': opens the client's notification port.
  static bool acceptCheck(ServiceConnection& connection, Message& check, Connection::DroppedHandler dropped);

  bool send(Message& message);
  void close();
  void onConnectionDropped(std::uint64_t tag);
  bool isConnected() const { return connected_.load(); }
  std::uint32_t peerVersion() const { return peerVersion_; }
  const std::string& baseName() const { return baseName_; }

 private:
  std::string baseName_;
  std::shared_ptr<MessageSendPort> sendPort_;
  std::shared_ptr<MessageReceivePort> requestPort_;
  std::shared_ptr<MessageReceivePort> midiRequestPort_;
  Connection::DroppedHandler dropped_;
  std::atomic<bool> connected_{false};
  std::uint32_t peerVersion_ = 3;
  std::mutex mutex_;
};

}  // namespace YQ::Ember2
