/*
 * Sets up, uses and takes down the two-way link between a client and the hardware service, seen
 * from both ends. The client sends one request to a connection port, gets two port names back,
 * sends on the first and serves the second, then proves the way back with an '@C' check;
 * ServiceConnection answers these steps with acceptConnection and then acceptCheck. On the way,
 * texts are converted between narrow and UTF-16 for peers that speak version 2. Ports are stored
 * and taken out under a mutex but used and closed outside it, since closing waits for threads and
 * a drop handler may call back in.
 */
#include "yq/ember2/IPCConnection.hpp"

#include <algorithm>
#include <cstring>

#include "platform/ipc_socket.hpp"
#include "platform/little_endian.hpp"
#include "platform/service_launcher.hpp"
#include "platform/utf.hpp"
#include "yq/ember2/Log.hpp"
#include "yq/ember2/MessageCode.hpp"

namespace YQ::Ember2 {
namespace {

constexpr const char* kTag = "IPC";
constexpr std::uint32_t kTextLimit = 1024;

// The narrow text of a long-text request (count at 28, text at 32), up to
// its first zero, within the count and the bytes received.
std::string longRequestText(const Message& m) {
  const std::size_t count = std::min<std::size_t>(m.word(28), kTextLimit);
  // length counts from offset 12 and the text starts at 32, so the first 20 bytes are not text:
  // length 26 leaves 6. Shorter messages give 0 instead of wrapping around.
  const std::size_t received = m.length() > 20 ? m.length() - 20 : 0;
  const std::size_t n = std::min({count, received, m.size() > 32 ? m.size() - 32 : 0});
  const char* text = reinterpret_cast<const char*>(m.data() + 32);
  return std::string(text, strnlen(text, n));
}

// The UTF-16 text at `offset` up to its zero unit, within `limit` bytes.
std::u16string wideTextAt(const Message& m, std::size_t offset, std::size_t limit) {
  std::u16string text;
  // `limit` is an end offset in the record, not a count from `offset`: with 28 and 33 the units at
  // 28 and 30 are read, while the one at 32 would end at 34.
  for (std::size_t at = offset; at + 2 <= limit && m.holds(at, 2); at += 2) {
    const char16_t u = platform::le::get16(m.data() + at);
    if (u == 0) break;
    text.push_back(u);
  }
  return text;
}

// A port name from a connect reply must be a name, not a path.
bool portNameUsable(const std::string& name) {
  auto dir = platform::ipc_dir();
  return dir && platform::ipc_name_valid(name, *dir);
}

}  // namespace

std::optional<std::pair<std::string, std::string>> connectReplyPorts(const Message& reply) {
  // The status comes first because the text readers return "<null>" for a status of 0, which must
  // not be taken for a name. Both names must be usable or none is returned.
  if (connectReplyStatus(reply) != kTrueWord) return std::nullopt;
  auto first = connectReplyText1(reply);
  auto second = connectReplyText2(reply);
  if (!first || !second || !portNameUsable(*first) || !portNameUsable(*second)) return std::nullopt;
  return std::make_pair(std::move(*first), std::move(*second));
}

// Turns the UTF-16 answer in the record into the narrow form of version 3 and updates replyBytes
// to the new size, so callers see one layout.
void narrowWideTextReply(Message& message, std::size_t& replyBytes) {
  if (replyBytes <= 4 || message.word(28) == 0) return;
  // Taken before narrowReplyText rewrites the record. Offset 24 with 14 answer bytes gives 38, so
  // at most the five units from 28 to 36 are read.
  const std::size_t end = message.replyOffset() + replyBytes;
  narrowReplyText(message, platform::utf::utf16_to_utf8(wideTextAt(message, 28, end)));
  message.setCode(MessageCode::letters(message.code()) | 0x03000000u);
  replyBytes = message.replySize();
}

std::optional<std::string> deviceNotificationText(const Message& message) {
  const bool wide = MessageCode::version(message.code()) < 3;
  const std::size_t count = message.word(24);
  // The text starts 16 bytes into the counted part (28 - 12). With length 26 ten bytes remain, so
  // a count of up to 10 narrow characters or 5 UTF-16 units passes; dividing the room instead of
  // doubling the count cannot overflow.
  if (message.length() < 16 || count > (message.length() - 16) / (wide ? 2 : 1)) return std::nullopt;
  if (!wide) return shortText(message);
  auto w = shortWideText(message);
  if (!w) return std::nullopt;
  return platform::utf::utf16_to_utf8(*w);
}

// Outlives the connection for as long as a drop callback holds it. The destructor clears
// `connection` under the lock, so later callbacks find null and one running on another thread is
// waited for. The mutex is recursive because a drop handler may destroy the connection from inside
// the callback, on the thread that already holds the lock.
struct IPCConnection::Anchor {
  explicit Anchor(IPCConnection* c) : connection(c) {}
  std::recursive_mutex m;
  IPCConnection* connection;
};

IPCConnection::IPCConnection(const char* portName)
    : portName_(portName && *portName ? std::string(portName) : defaultPortName()),
      anchor_(std::make_shared<Anchor>(this)) {}

IPCConnection::~IPCConnection() {
  {
    std::lock_guard lock(anchor_->m);
    anchor_->connection = nullptr;
  }
  // The ports go after the lock (a receive port joins its thread).
  takePorts();
}

// Leaves the members null, so a second close() finds nothing, and hands the ports over by value so
// that they can be closed after the lock is gone.
IPCConnection::Ports IPCConnection::takePorts() {
  std::lock_guard lock(portsMutex_);
  return {std::move(sendPort_), std::move(midiSendPort_), std::move(receivePort_)};
}

// Both 0 and "true" mean no error and give an empty text. connect() stores a rejecting service's
// status word unchanged, so an unlisted code can reach the default case.
std::string IPCConnection::serviceErrorText(ServiceError code) {
  switch (code) {
    case 0:
    case kTrueWord:
      return "";
    case ServiceErrors::ecom:
      return "An error occured in the communication between the Korvane Device Link Runtime and this "
             "application.\nPlease restart the application or the computer or contact the Korvane support team.";
    case ServiceErrors::ectl:
      return "The installed version of the Korvane Device Link Runtime does not recognize your hardware "
             "controller.\nPlease install the latest update.";
    case ServiceErrors::erol:
      return "The installed version of the Korvane Device Link Runtime does not recognize this application.\nPlease "
             "install the latest application update.!";
    case ServiceErrors::oapi:
      return "The installed version of the Korvane Device Link Runtime does no longer support this "
             "application.\nPlease install the latest application update.";
    case ServiceErrors::snfd:
      return "The Korvane Device Link Runtime is not running.\nPlease install the latest update.";
    case ServiceErrors::uapi:
      return "The installed version of the Korvane Device Link Runtime seems to be outdated.\nPlease install the "
             "latest update.";
    case ServiceErrors::vers:
      return "This application requires a newer version of the Korvane Device Link Runtime.\nPlease install the "
             "latest update.";
    default:
      return "An unknown error occured when trying to connect to the Korvane Device Link Runtime.";
  }
}

// Only the main port's name leads to a start. A failure is just logged: connect() goes on, and if
// its request then cannot be sent, it ends with snfd.
void IPCConnection::startHardwareService(const std::string& portName) {
  if (portName != kMainHandlerPortName) {
    YQ_EMBER_LOG_INFO("%s: Unable to start service for connection port %s\n", kTag, portName.c_str());
    return;
  }
  const platform::WinError error = platform::service_launcher()->start(kHardwareServiceName);
  if (error != platform::win_error::success)
    YQ_EMBER_LOG_INFO("%s: Cannot start %s (GetLastError() == %dL)\n", kTag, kHardwareServiceName, int(error));
}

// On failure both arguments keep their values, which connect() relies on for its level 2.
bool IPCConnection::queryServiceVersion(std::uint32_t& serviceVersion, std::uint32_t& protocolLevel) {
  Message m(24);
  m.setLength(4);
  m.setReplyOffset(16);
  m.setReplySize(8);
  m.setCode(MessageCode::SgV);
  // Only the code travels (length 4), so this word stays here: it is the level handed back when a
  // 4-byte answer fills just the word at 16.
  m.setWord(20, protocolLevel);
  std::size_t got = 0;
  bool ok = isConnected() && send(m, &got);
  if (!ok) ok = m.sendTo(portName_.c_str(), &got);
  // An answer without even the version word is no answer.
  if (!ok || got < 4) return false;
  serviceVersion = m.word(16);
  protocolLevel = m.word(20);
  return true;
}

// Runs the whole handshake on the calling thread; connected_ is set last, so send() refuses until
// it has succeeded.
bool IPCConnection::connect(Message& request, RequestHandler requestHandler, DroppedHandler droppedHandler, bool midi) {
  if (isConnected()) return false;
  lastError_ = 0;
  // Level 2 holds when the service reports none, which selects the UTF-16 forms.
  std::uint32_t version = 0, level = 2;
  if (!queryServiceVersion(version, level)) {
    startHardwareService(portName_);
    queryServiceVersion(version, level);
  }
  protocolLevel_ = level;

  if (level < 3 && MessageCode::version(request.code()) > 2) {
    const std::uint32_t letters = MessageCode::letters(request.code());
    if (letters == MessageCode::letters(MessageCode::DI)) {
      widenRequestText(request, platform::utf::utf8_to_utf16(longRequestText(request)));
    } else if (letters == MessageCode::letters(MessageCode::Du)) {
      downgradeToVersion2(request);
    } else {
      return false;
    }
  }

  bool connected = false;
  // Runs once; a break at a failed step leads to the common close() below.
  do {
    if (!request.sendTo(portName_.c_str())) {
      lastError_ = ServiceErrors::snfd;
      YQ_EMBER_LOG_ERROR("%s: Unable to send message to connection port\n", kTag);
      break;
    }
    const std::uint32_t status = connectReplyStatus(request);
    if (status != kTrueWord) {
      lastError_ = status;
      YQ_EMBER_LOG_WARNING("%s: Server rejected connection request\n", kTag);
      break;
    }
    const auto names = connectReplyPorts(request);
    if (!names || (midi && !portNameUsable(names->first + "Midi"))) {
      lastError_ = ServiceErrors::ecom;
      YQ_EMBER_LOG_ERROR("%s: Unable to create port %s\n", kTag, connectReplyText2(request).value_or("<null>").c_str());
      break;
    }
    const std::string* first = &names->first;
    const std::string* second = &names->second;
    // The ports may still be in use by a sender after this connection is gone, so the callback
    // holds a weak anchor instead of `this`.
    std::weak_ptr<Anchor> anchor = anchor_;
    auto onDrop = [anchor](std::uint64_t tag) {
      if (auto a = anchor.lock()) {
        std::lock_guard lock(a->m);
        if (a->connection) a->connection->onConnectionDropped(tag);
      }
    };
    auto sendPort = std::make_shared<MessageSendPort>(*first);
    sendPort->open(onDrop);
    std::shared_ptr<MessageSendPort> midiPort;
    if (midi) {
      midiPort = std::make_shared<MessageSendPort>(*first + "Midi");
      midiPort->open(onDrop);
    }
    auto receivePort = std::make_shared<MessageReceivePort>(*second, kDefaultReceiveCapacity);
    {
      std::lock_guard lock(portsMutex_);
      sendPort_ = sendPort;
      midiSendPort_ = midiPort;
      receivePort_ = receivePort;
    }
    // The socket must exist and its thread run before the check goes out, because the service
    // opens this port before it answers the check.
    if (!receivePort->createPipe()) {
      lastError_ = ServiceErrors::ecom;
      YQ_EMBER_LOG_ERROR("%s: Unable to create port %s\n", kTag, second->c_str());
      break;
    }
    receivePort->setHandler(requestHandler);

    Message check(kWideShortTextRecord);
    if (level < 3) {
      // A service below protocol level 3 reads UTF-16 texts.
      initWideTextRequest(check, MessageCode::AtC, platform::utf::utf8_to_utf16(*second));
    } else {
      initTextRequest(check, MessageCode::AtC, *second);
    }
    check.setReplyOffset(16);
    check.setReplySize(4);
    // Starts at 0 so that only the service's answer can make replyIsTrue succeed.
    check.setWord(16, 0);
    std::size_t got = 0;
    if (sendPort->send(check, &got) && got == 4 && replyIsTrue(check)) {
      connected = true;
    } else {
      lastError_ = ServiceErrors::ecom;
      YQ_EMBER_LOG_ERROR("%s: Unable to establish connection with port %s\n", kTag, second->c_str());
    }
  } while (false);

  if (connected) {
    {
      std::lock_guard lock(portsMutex_);
      // Set only on success: a drop during the handshake shows in the return value, not in a
      // handler call.
      droppedHandler_ = std::move(droppedHandler);
    }
    connected_ = true;
  } else {
    close();
  }
  return connected;
}

void IPCConnection::disconnect() {
  if (!isConnected()) return;
  Message m(16);
  initRequest(m, MessageCode::DMinus);
  send(m);
  close();
}

bool IPCConnection::send(Message& message, std::size_t* replyBytes) {
  // Cleared first so that every early return leaves a count of 0.
  if (replyBytes) *replyBytes = 0;
  if (!isConnected()) return false;
  const std::uint32_t letters = MessageCode::letters(message.code());
  std::shared_ptr<MessageSendPort> port;
  bool midiPort = false;
  bool hasReceivePort = false;
  {
    // The ports are read under their lock only: close() empties them.
    std::lock_guard lock(portsMutex_);
    midiPort = letters == MessageCode::letters(MessageCode::MS) && midiSendPort_;
    port = midiPort ? midiSendPort_ : sendPort_;
    hasReceivePort = receivePort_ != nullptr;
  }
  if (!port) return false;
  if (midiPort) return port->send(message, replyBytes);
  // Waiting here would keep a receive thread from serving its port for up to 2000 ms.
  if (message.replySize() != 0 && hasReceivePort && isOnReceiveThread()) return false;

  bool downgraded = false;
  if (protocolLevel_.load() < 3 && MessageCode::version(message.code()) > 2 &&
      letters != MessageCode::letters(MessageCode::SgV)) {
    downgraded = true;
    // Changes the caller's record: after the call it carries version 2, unless narrowWideTextReply
    // restores 3.
    downgradeToVersion2(message);
    if (letters == MessageCode::letters(MessageCode::IsN)) {
      if (auto text = shortText(message); text && !text->empty())
        widenShortText(message, platform::utf::utf8_to_utf16(*text));
    }
  }
  std::size_t got = 0;
  const bool ok = port->send(message, &got);
  // The dropped handler may have destroyed this connection: only the message
  // and locals from here on.
  if (ok && downgraded && letters == MessageCode::letters(MessageCode::cgN)) narrowWideTextReply(message, got);
  if (replyBytes) *replyBytes = got;
  return ok;
}

void IPCConnection::onConnectionDropped(std::uint64_t tag) {
  YQ_EMBER_LOG_WARNING("%s: Connection dropped\n", kTag);
  // Cleared before the handler runs, so it sees a closed link; the ports stay until close() or the
  // destructor.
  connected_ = false;
  DroppedHandler handler;
  {
    std::lock_guard lock(portsMutex_);
    handler = droppedHandler_;
  }
  // The handler may destroy this connection.
  if (handler) handler(tag);
}

void IPCConnection::close() {
  connected_ = false;
  auto [send, midi, receive] = takePorts();
  if (send) send->closePipe();
  if (midi) midi->closePipe();
  if (receive) {
    // closePipe closes the server end only when no receive thread runs, so stop comes first.
    receive->stop();
    receive->closePipe();
  }
}

// ---- IPCSubscription

IPCSubscription::IPCSubscription(std::string portName, Connection::RequestHandler requestHandler,
                                 Connection::DroppedHandler droppedHandler, RequestBuilder requestBuilder)
    : portName_(std::move(portName)),
      requestHandler_(std::move(requestHandler)),
      droppedHandler_(std::move(droppedHandler)),
      requestBuilder_(std::move(requestBuilder)) {
  subscribe();
}

IPCSubscription::~IPCSubscription() {
  unsubscribe();
  std::lock_guard lock(mutex_);
  connection_.reset();
}

bool IPCSubscription::isConnected() const {
  std::lock_guard lock(mutex_);
  return connection_ && connection_->isConnected();
}

bool IPCSubscription::subscribe() {
  std::lock_guard lock(mutex_);
  if (connection_ && connection_->isConnected()) return false;
  connection_ = std::make_unique<IPCConnection>(portName_);
  if (!requestBuilder_) throw std::bad_function_call();
  Message request = requestBuilder_();
  return connection_->connect(
      request, [this](std::uint64_t tag, Message& m) { return requestHandler_ ? requestHandler_(tag, m) : false; },
      [this](std::uint64_t tag) {
        if (droppedHandler_) droppedHandler_(tag);
        std::lock_guard lock(mutex_);
        // Destroys the connection inside its own drop callback, after the handler has run; the
        // anchor's recursive mutex allows it.
        connection_.reset();
      },
      false);
}

void IPCSubscription::unsubscribe() {
  std::lock_guard lock(mutex_);
  if (!connection_ || !connection_->isConnected()) return;
  Message m(16);
  initRequest(m, MessageCode::DMinus);
  connection_->send(m);
  connection_.reset();
}

// ---- Subscription

std::shared_ptr<IPCConnection> Subscription::connection() const {
  std::lock_guard lock(mutex_);
  return connection_;
}

bool Subscription::isConnected() const {
  auto c = connection();
  return c && c->isConnected();
}

bool Subscription::start(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3, SubscriptionCallback* callback,
                         std::shared_ptr<IPCConnection> connection) {
  Callback added, removed;
  if (callback) {
    // Keeps the bare pointer, so the callback object must outlive the subscription's connection.
    added = [callback](std::uint32_t, const std::string& text) { callback->deviceAdded(text); };
    removed = [callback](std::uint32_t, const std::string& text) { callback->deviceRemoved(text); };
  }
  return connect(p1, p2, p3, std::move(added), std::move(removed), std::move(connection));
}

bool Subscription::connect(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3, Callback added, Callback removed,
                           std::shared_ptr<IPCConnection> connection) {
  if (isConnected()) return false;
  Message request(kLongTextRecord);
  initConnectRequest(request, MessageCode::Du, p1, p2, p3);
  if (!connection) connection = std::make_shared<IPCConnection>(portName_);
  {
    std::lock_guard lock(mutex_);
    // Stored before connecting, because the receive thread can deliver notifications while
    // connect() is still running.
    added_ = std::move(added);
    removed_ = std::move(removed);
    connection_ = connection;
  }
  return connection->connect(
      request, [this](std::uint64_t tag, Message& m) { return handleRequest(tag, m); },
      [this](std::uint64_t tag) { onConnectionDropped(tag); }, false);
}

bool Subscription::handleRequest(std::uint64_t, Message& message) {
  // Fewer than 4 bytes hold no full code; the word at 12 could be left from an earlier message.
  if (message.length() < 4) return false;
  const std::uint32_t letters = MessageCode::letters(message.code());
  const bool add = letters == MessageCode::letters(MessageCode::DNPlus);
  if (!add && letters != MessageCode::letters(MessageCode::DNMinus)) return false;
  const auto text = deviceNotificationText(message);
  if (!text) return false;
  Callback callback;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the callback runs without the lock and may call back into this object.
    callback = add ? added_ : removed_;
  }
  if (!callback) return false;
  callback(message.word(20), *text);
  return true;
}

void Subscription::onConnectionDropped(std::uint64_t) {
  YQ_EMBER_LOG_WARNING("%s: Connection dropped\n", "Subscription");
  // Declared before the lock, so it is destroyed after the lock is released.
  std::shared_ptr<IPCConnection> gone;
  std::lock_guard lock(mutex_);
  gone = std::move(connection_);
  // Released by the send that found the drop, which holds its own reference.
}

bool Subscription::send(Message& message) {
  auto c = connection();
  return c && c->isConnected() && c->send(message);
}

void Subscription::stop() {
  Message m(16);
  initRequest(m, MessageCode::DMinus);
  send(m);
  std::lock_guard lock(mutex_);
  connection_.reset();
}

bool Subscription::sendDqC() {
  Message m(16);
  initRequest(m, MessageCode::DqC);
  return send(m);
}

// ---- ServiceConnection

ServiceConnection::~ServiceConnection() { close(); }

// First half of the handshake. The server ends are created and served before the reply names them,
// because the client opens them as soon as it has the answer.
bool ServiceConnection::acceptConnection(ServiceConnection& c, Message& request, Connection::RequestHandler handler,
                                         Connection::RequestHandler midiHandler, std::size_t capacity) {
  if (c.connected_.load()) return false;
  const std::string requestName = c.baseName_ + "Request";
  auto port = std::make_shared<MessageReceivePort>(requestName, capacity);
  port->createPipe();
  port->setHandler(std::move(handler));
  std::shared_ptr<MessageReceivePort> midiPort;
  if (midiHandler) {
    midiPort = std::make_shared<MessageReceivePort>(requestName + "Midi", kDefaultReceiveCapacity);
    midiPort->createPipe();
    midiPort->setHandler(std::move(midiHandler));
  }
  {
    std::lock_guard lock(c.mutex_);
    c.requestPort_ = std::move(port);
    c.midiRequestPort_ = std::move(midiPort);
    c.peerVersion_ = MessageCode::version(request.code());
  }
  // For a base name "X" the client sends on "XRequest" and serves "XNotification".
  setConnectReply(request, requestName, c.baseName_ + "Notification");
  setReplyWord(request, kTrueWord);
  return true;
}

// Second half: opens the way back to the port the client named. Past the first test the record
// gets its answer in both cases, and a 0 word makes the client give up with ecom.
bool ServiceConnection::acceptCheck(ServiceConnection& c, Message& check, Connection::DroppedHandler dropped) {
  if (c.connected_.load()) return false;
  std::string name;
  if (MessageCode::version(check.code()) < 3) {
    if (auto w = shortWideText(check)) name = platform::utf::utf16_to_utf8(*w);
  } else if (auto t = shortText(check)) {
    name = *t;
  }
  auto port = std::make_shared<MessageSendPort>(name);
  ServiceConnection* self = &c;
  const bool open = !name.empty() && port->open([self](std::uint64_t tag) { self->onConnectionDropped(tag); });
  check.setReplyOffset(16);
  check.setReplySize(4);
  check.setWord(16, open ? kTrueWord : 0);
  if (!open) return false;
  {
    std::lock_guard lock(c.mutex_);
    c.sendPort_ = std::move(port);
    c.dropped_ = std::move(dropped);
  }
  c.connected_ = true;
  return true;
}

bool ServiceConnection::send(Message& message) {
  if (!connected_.load()) return false;
  std::shared_ptr<MessageSendPort> port;
  std::uint32_t peer;
  {
    std::lock_guard lock(mutex_);
    port = sendPort_;
    peer = peerVersion_;
  }
  if (!port) return false;
  const std::uint32_t letters = MessageCode::letters(message.code());
  if (peer <= 2 &&
      (letters == MessageCode::letters(MessageCode::DNPlus) || letters == MessageCode::letters(MessageCode::DNMinus))) {
    const std::uint32_t value = message.word(20);
    const std::string text = shortText(message).value_or("");
    // A separate record, so the caller's message keeps its narrow text.
    Message wide(kWideShortTextRecord);
    initWideTextRequest(wide, letters, platform::utf::utf8_to_utf16(text));
    // The builder fills in the count at 24 and the text from 28, so the word at 20 is carried over
    // by hand.
    wide.setWord(20, value);
    return port->send(wide);
  }
  return port->send(message);
}

void ServiceConnection::close() {
  connected_ = false;
  std::shared_ptr<MessageSendPort> send;
  std::shared_ptr<MessageReceivePort> request, midi;
  {
    // Held only for the moves: stop() joins a thread whose handler may be in send(), which takes
    // mutex_ as well.
    std::lock_guard lock(mutex_);
    send = std::move(sendPort_);
    request = std::move(requestPort_);
    midi = std::move(midiRequestPort_);
  }
  if (send) send->closePipe();
  for (auto* p : {&request, &midi}) {
    if (*p) {
      (*p)->stop();
      (*p)->closePipe();
    }
  }
}

void ServiceConnection::onConnectionDropped(std::uint64_t tag) {
  YQ_EMBER_LOG_WARNING("%s: Connection dropped\n", kTag);
  Connection::DroppedHandler dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = dropped_;
  }
  if (dropped) dropped(tag);
  close();
}

}  // namespace YQ::Ember2
