/*
 * Carries messages between processes over named local sockets, with an optional answer to a
 * request. A port shares an OSImpl, which owns the socket, listener and worker thread, so the
 * thread can outlive the port that started it. A client connects with open(), and send() writes a
 * record and waits for the answer under ioMutex. A server calls createServer() before its worker
 * starts; the worker then accepts, reads into the port's buffer, calls receive() and sends back
 * what the handler left. The worker shares its state through m and the atomic workerState.
 */
#include "yq/ember2/IPCPort.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <thread>

#include "platform/event_fd.hpp"
#include "platform/ipc_socket.hpp"
#include "platform/thread.hpp"
#include "platform/win_error.hpp"
#include "yq/ember2/Log.hpp"
#include "yq/thread_utils.hpp"

namespace YQ::Ember2 {
namespace {

using platform::IpcDeadline;
using platform::IpcResult;
using platform::IpcSocket;

constexpr const char* kTag = "IPC";
constexpr auto kReplyTimeout = std::chrono::milliseconds(kReplyTimeoutMs);
// How long a client waits for a busy port.
constexpr auto kBusyTimeout = std::chrono::seconds(10);
// The pause of the one-message server after a failed accept.
constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);

// serve() sets this on its own thread before the first read, so a handler it runs sees true from
// isOnReceiveThread().
thread_local bool t_onReceiveThread = false;

// A function-local static is built on first use, so the default name can be set or read during
// static initialisation elsewhere.
std::mutex& defaultNameMutex() {
  static std::mutex m;
  return m;
}
std::string& defaultNameSlot() {
  static std::string name = kMainHandlerPortName;
  return name;
}

// The Windows error number a result stands for, for the log lines.
unsigned long errorNumber(IpcResult r) {
  namespace e = platform::win_error;
  switch (r) {
    case IpcResult::ok:
      return e::success;
    case IpcResult::timed_out:
      return e::sem_timeout;
    case IpcResult::stopped:
      return e::operation_aborted;
    case IpcResult::closed:
      return e::broken_pipe;
    case IpcResult::too_large:
      return e::more_data;
    case IpcResult::not_found:
      return e::file_not_found;
    case IpcResult::busy:
      return e::pipe_busy;
    case IpcResult::refused:
      return e::access_denied;
    case IpcResult::failed:
      return e::gen_failure;
  }
  return e::gen_failure;
}

std::string pipePath(const std::string& name) {
  auto p = platform::ipc_socket_path(name);
  return p ? p->string() : name;
}

}  // namespace

void setDefaultPortName(std::string name) {
  if (name.empty()) return;
  std::lock_guard lock(defaultNameMutex());
  defaultNameSlot() = std::move(name);
}

std::string defaultPortName() {
  std::lock_guard lock(defaultNameMutex());
  // The copy is made before the lock is released, so a later setDefaultPortName() does not touch
  // the caller's string.
  return defaultNameSlot();
}

bool isOnReceiveThread() { return t_onReceiveThread; }

std::shared_ptr<SecurityAttributes> SecurityAttributes::create() { return std::make_shared<SecurityAttributes>(); }

bool SecurityAttributes::allowsPeer(int fd) const { return platform::ipc_peer_allowed(fd); }

// ---- The OS side of a port.

class IPCPort::OSImpl {
 public:
  explicit OSImpl(std::string name) : name(std::move(name)) {}
  // The worker holds a shared_ptr to this object, so the last reference may be dropped on the
  // worker itself. A thread cannot join itself, hence the detach; a std::thread destroyed while
  // joinable would terminate the process.
  ~OSImpl() {
    if (thread.joinable()) {
      if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
      else
        thread.join();
    }
  }

  // Why the socket folder is refused (someone else's, open to others), if it is.
  static void logFolderProblem() {
    const std::string problem = platform::ipc_dir_problem();
    if (!problem.empty()) YQ_EMBER_LOG_WARNING("%s: %s; no pipe is used there\n", kTag, problem.c_str());
  }

  // Client end.
  bool openPipe(IPCPort* owner) {
    // ioMutex is taken before m here, and code that needs both must keep that order. It stays held
    // while connect waits, so closeClient() and isOpen() can block for up to kBusyTimeout.
    std::lock_guard io(ioMutex);
    if (!owner || socket.valid()) return false;
    {
      std::lock_guard lock(m);
      port = owner;
    }
    IpcResult r = IpcSocket::connect(name, socket, IpcDeadline::after(kBusyTimeout));
    if (r == IpcResult::busy) {
      YQ_EMBER_LOG_INFO("%s: Could not open pipe %s (busy for more than %d seconds)\n", kTag, name.c_str(), 10);
      return false;
    }
    if (r != IpcResult::ok) {
      YQ_EMBER_LOG_INFO("%s: Could not open pipe %s (GetLastError() == %luL)\n", kTag, name.c_str(), errorNumber(r));
      logFolderProblem();
      return false;
    }
    return true;
  }

  void closeClient() {
    std::lock_guard io(ioMutex);
    socket.close();
  }

  // Returns true when the request went out and, if an answer was asked for, one arrived in time.
  // Nothing here ties an answer to its request except the order, so ioMutex stays held across
  // both.
  bool sendMessage(const std::uint8_t* data, std::size_t size, std::uint8_t* reply, std::size_t replySize,
                   std::size_t* replyBytes) {
    if (replyBytes) *replyBytes = 0;
    if (!data || size == 0) return false;
    std::lock_guard io(ioMutex);
    if (!socket.valid()) return false;
    // Answers that came after their request timed out would be taken for
    // this request's answer.
    if (stale) socket.discard_pending();
    stale = false;
    // The answer's deadline is set before the request leaves, so that a
    // peer's delay always counts against it.
    const IpcDeadline replyDeadline = IpcDeadline::after(kReplyTimeout);
    IpcResult r = socket.send({data, size}, IpcDeadline::after(kReplyTimeout));
    if (r == IpcResult::timed_out) {
      // The peer may still answer this request later, so the next call must clear the socket
      // first.
      stale = true;
      YQ_EMBER_LOG_WARNING("%s: sendMessage on pipe %s timed out after %d ms\n", kTag, name.c_str(), kReplyTimeoutMs);
      return false;
    }
    if (r == IpcResult::closed) {
      // Only the flag is set under ioMutex; MessageSendPort::send() reports the drop once the lock
      // is gone, since the callback may destroy the port.
      dropped = true;
      return false;
    }
    if (r == IpcResult::too_large) {
      YQ_EMBER_LOG_WARNING("%s: message of %zu bytes too large for pipe %s\n", kTag, size, name.c_str());
      return false;
    }
    if (r != IpcResult::ok) return false;
    if (!reply || replySize == 0) return true;
    std::size_t got = 0;
    // Uses the deadline taken before the send: if the send took 200 ms, the answer has
    // kReplyTimeoutMs less 200 ms left.
    r = socket.receive({reply, replySize}, got, replyDeadline);
    if (r == IpcResult::timed_out) {
      stale = true;
      YQ_EMBER_LOG_WARNING("%s: waitForReply on pipe %s timed out after %d ms)\n", kTag, name.c_str(), kReplyTimeoutMs);
      return false;
    }
    if (r == IpcResult::closed) {
      dropped = true;
      return false;
    }
    if (r != IpcResult::ok) return false;
    // got can exceed the buffer when the answer was longer: 600 bytes received into 516 are
    // reported as 516.
    if (replyBytes) *replyBytes = std::min(got, replySize);
    return true;
  }

  // Server end.
  bool createServer(IPCPort* owner, std::span<std::uint8_t> buffer) {
    std::lock_guard lock(m);
    if (!owner || listener.valid()) return false;
    port = owner;
    auto attributes = SecurityAttributes::create();
    IpcResult r = platform::IpcListener::listen(name, listener);
    attributes.reset();
    if (r != IpcResult::ok) {
      YQ_EMBER_LOG_INFO("%s: Could create pipe %s (GetLastError() == %luL)\n", kTag, name.c_str(), errorNumber(r));
      logFolderProblem();
      return false;
    }
    // The buffer is borrowed, so its owner must keep it until the worker has ended.
    readBuffer = buffer;
    return true;
  }

  void closeServer() {
    std::lock_guard lock(m);
    // Does nothing while a worker is attached, because the worker uses the listener and the
    // buffer; stopThread() has to run first.
    if (thread.joinable()) return;
    listener.close();
    readBuffer = {};
  }

  // The thread's lambda keeps self, so this object lives until the worker returns, even if the
  // port is gone by then.
  void startReceiveThread(std::shared_ptr<OSImpl> self, bool oneShot) {
    int expected = 0;
    // The state leaves 0 in one atomic step, so of two concurrent starts only one makes a thread.
    // A worker that ends by itself leaves the state as it was; stopThread() sets it back to 0.
    if (!workerState.compare_exchange_strong(expected, oneShot ? 3 : 1)) return;
    std::unique_lock lock(m);
    started = false;
    // Clears a signal left from an earlier stop, which would otherwise end the new worker's accept
    // at once.
    stop.consume();
    if (thread.joinable()) thread.detach();  // a thread that ended on its own, stopped from itself
    thread = std::thread([self] { self->threadMain(); });
    // The wait releases m, which threadMain() needs to set started. After five seconds the delay
    // is only logged; the thread is kept.
    if (!startedCv.wait_for(lock, std::chrono::seconds(5), [&] { return started; })) {
      YQ_EMBER_LOG_INFO("%s: Could not start receive thread for pipe %s\n", kTag, name.c_str());
    }
  }

  void stopThread() {
    std::unique_lock lock(m);
    if (!thread.joinable()) return;
    // The state is cleared before the signal, so a worker woken by it finds its loop condition
    // false.
    workerState = 0;
    stop.signal();
    // The persistent server blocks in its read without watching the stop
    // descriptor (one call per message on the hot path); shutting its
    // socket down ends that read.
    if (servingFd >= 0) ::shutdown(servingFd, SHUT_RDWR);
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // a handler stops its own port: the thread ends after it
      return;
    }
    // The worker locks m on its way out of serve(), so joining with m held would deadlock.
    std::thread t = std::move(thread);
    lock.unlock();
    t.join();
  }

  // After this, dispatch() finds no port and drops the message. It does not wait for a handler
  // that is already running; stopThread() does that.
  void detachPort() {
    std::lock_guard lock(m);
    port = nullptr;
  }

  bool hasServer() const {
    std::lock_guard lock(m);
    return listener.valid();
  }
  bool running() const {
    std::lock_guard lock(m);
    return thread.joinable();
  }

  std::string name;
  std::mutex ioMutex;  // one request (write and answer) at a time; guards `socket`
  IpcSocket socket;
  bool stale = false;  // a request timed out: its answer may still come
  std::atomic<bool> dropped{false};

  mutable std::mutex m;  // guards the rest
  std::condition_variable startedCv;
  bool started = false;
  std::thread thread;
  platform::EventFd stop;
  IPCPort* port = nullptr;
  platform::IpcListener listener;
  std::span<std::uint8_t> readBuffer;
  int servingFd = -1;  // the persistent server's client socket while it reads
  // 0 is idle, 1 a persistent server with one client, 3 a server that takes one message per
  // connection. Each worker loop runs only while its own value stands.
  std::atomic<int> workerState{0};

 private:
  void threadMain() {
    yq::set_current_thread_name(name);
    platform::set_thread_priority(platform::ThreadHandle::current(), platform::ThreadPriority::highest);
    const int state = workerState.load();
    {
      std::lock_guard lock(m);
      started = true;
    }
    startedCv.notify_all();
    if (state == 1)
      serve();
    else if (state == 3)
      serveOneShot();
  }

  // Hands a message of `count` bytes to the port and sends its answer back.
  void dispatch(IpcSocket& client, std::size_t count) {
    // Declared at function scope because the reply may point into the port's record, which has to
    // live until the send is done.
    std::shared_ptr<IPCPort> keep;
    IPCReceivePort* receiver = nullptr;
    {
      // m is held only to fetch the port. The handler runs without it, so it can call stop() or
      // hasPipe(), which lock m themselves.
      std::lock_guard lock(m);
      if (!port) return;
      receiver = static_cast<IPCReceivePort*>(port);
      keep = port->weak_from_this().lock();  // the handler may release the port's last owner
    }
    const std::uint8_t* reply = nullptr;
    std::size_t replySize = 0;
    receiver->receive(count, &reply, &replySize);
    if (reply && replySize != 0) {
      IpcResult r = client.send({reply, replySize}, IpcDeadline::after(kReplyTimeout), stop.native_handle());
      if (r == IpcResult::too_large)
        YQ_EMBER_LOG_WARNING("%s: reply of %zu bytes too large for pipe %s\n", kTag, replySize, name.c_str());
    }
  }

  // Reads one message; false when the connection is over. `count` is 0 for
  // a message that did not fit the buffer (dropped whole).
  IpcResult readOne(IpcSocket& client, std::size_t& count, const IpcDeadline& deadline, int stopFd) {
    std::size_t size = 0;
    IpcResult r = client.receive(readBuffer, size, deadline, stopFd);
    count = 0;
    if (r != IpcResult::ok) return r;
    // The reported size can exceed the buffer. With a 1024-byte buffer, a message of 1500 bytes
    // gives ok and a count of 0, so the callers skip dispatch without taking it for a broken
    // connection.
    if (size > readBuffer.size()) {
      YQ_EMBER_LOG_WARNING("%s: message of %zu bytes on pipe %s exceeds the buffer of %zu bytes, dropped\n", kTag, size,
                           name.c_str(), readBuffer.size());
      return r;
    }
    count = size;
    return r;
  }

  // Serves a single client: after the accept it reads until the connection ends or the state
  // changes, and does not accept again.
  void serve() {
    IpcSocket client;
    IpcResult r = listener.accept(client, IpcDeadline::none(), stop.native_handle());
    if (r == IpcResult::stopped) return;
    if (r != IpcResult::ok) {
      YQ_EMBER_LOG_INFO("%s: ConnectNamedPipe(%s) failed, giving up (GetLastError() == %luL)\n", kTag, name.c_str(),
                        errorNumber(r));
      return;
    }
    {
      std::lock_guard lock(m);
      // The state is checked and the descriptor published under one lock. A stop that came earlier
      // is seen here; one that comes later finds servingFd and shuts it down, so the blocking read
      // below still ends.
      if (workerState.load() != 1) return;
      servingFd = client.fd();
    }
    t_onReceiveThread = true;
    while (workerState.load() == 1) {
      std::size_t count = 0;
      r = readOne(client, count, IpcDeadline::none(), -1);
      if (r != IpcResult::ok) break;
      if (count != 0) dispatch(client, count);
    }
    // servingFd is cleared before client is destroyed at the end of the function, so stopThread()
    // cannot shut down a descriptor number that the system has reused.
    std::lock_guard lock(m);
    servingFd = -1;
  }

  void serveOneShot() {
    while (workerState.load() == 3) {
      IpcSocket client;
      IpcResult r = listener.accept(client, IpcDeadline::none(), stop.native_handle());
      if (r == IpcResult::stopped) return;
      if (r != IpcResult::ok) {
        // Do not spin on a failing accept, and still hear a stop.
        if (platform::ipc_wait(stop.native_handle(), POLLIN, -1, IpcDeadline::after(kAcceptRetryPause)) ==
            IpcResult::ok)
          return;
        // The pause ended without a stop signal, so the accept is tried again.
        continue;
      }
      std::size_t count = 0;
      // The deadline keeps a client that connects but sends nothing from holding up the others:
      // after kReplyTimeoutMs the pass ends and the next accept follows.
      r = readOne(client, count, IpcDeadline::after(kReplyTimeout), stop.native_handle());
      if (r == IpcResult::stopped) return;
      if (r == IpcResult::ok && count != 0) dispatch(client, count);
    }
  }
};

// ---- Ports.

IPCPort::IPCPort(std::string name) : name_(std::move(name)), impl_(std::make_shared<OSImpl>(name_)) {}

IPCPort::~IPCPort() { impl_->detachPort(); }

IPCSendPort::IPCSendPort(std::string name) : IPCPort(std::move(name)) {}

IPCSendPort::~IPCSendPort() { impl_->closeClient(); }

bool IPCSendPort::open(DroppedCallback dropped) {
  {
    std::lock_guard lock(callbackMutex_);
    droppedCallback_ = std::move(dropped);
  }
  return impl_->openPipe(this);
}

void IPCSendPort::closePipe() { impl_->closeClient(); }

// Waits for a request in progress, as it takes ioMutex; dropped() reads an atomic and does not
// wait.
bool IPCSendPort::isOpen() const {
  std::lock_guard io(impl_->ioMutex);
  return impl_->socket.valid();
}

bool IPCSendPort::dropped() const { return impl_->dropped.load(); }

// The callback runs outside callbackMutex_, so it may call open(), which locks that mutex again.
void IPCSendPort::reportDrop() {
  if (!impl_->dropped.load()) return;
  DroppedCallback callback;
  {
    std::lock_guard lock(callbackMutex_);
    callback = droppedCallback_;
  }
  // The callback may destroy this port's owner (and the port): nothing of
  // the port is touched after it.
  if (callback) callback(0);
}

MessageSendPort::MessageSendPort(std::string name) : IPCSendPort(std::move(name)) {}

// Writes the answer into the same record at its reply offset, where it may overwrite request
// fields. For a record from initTextQuery() the answer takes up to 516 bytes from offset 24, so
// the record has to reach 540.
bool MessageSendPort::send(Message& message, std::size_t* replyBytes) {
  if (replyBytes) *replyBytes = 0;
  std::shared_ptr<OSImpl> impl = impl_;
  const std::size_t length = message.length();
  if (!message.holds(Message::kWireOffset, length)) return false;
  const std::size_t replyOffset = message.replyOffset();
  const std::size_t replySize = message.replySize();
  // Growing can move the bytes, so the pointers are taken only afterwards.
  if (replySize != 0) message.ensureSize(replyOffset + replySize);
  std::uint8_t* reply = replySize != 0 ? message.data() + replyOffset : nullptr;
  const bool ok = impl->sendMessage(message.data() + Message::kWireOffset, length, reply, replySize, replyBytes);
  reportDrop();
  return ok;
}

IPCReceivePort::IPCReceivePort(std::string name, bool oneMessagePerConnection)
    : IPCPort(std::move(name)), oneShot_(oneMessagePerConnection) {}

// The order matters: closeServer() does nothing while the thread is attached. On the worker's own
// thread stopThread() detaches instead of joining.
IPCReceivePort::~IPCReceivePort() {
  impl_->stopThread();
  impl_->detachPort();
  impl_->closeServer();
}

void IPCReceivePort::receive(std::size_t count, const std::uint8_t** reply, std::size_t* replySize) {
  // The copy keeps the callable alive while it runs, even if the handler releases the port. An
  // empty callback throws and the worker does not catch it, so one must be set before the start.
  ReceiveCallback callback = callback_;
  if (!callback) throw std::bad_function_call();
  callback(count, reply, replySize);
}

// Ignored without a pipe, so createServer() comes first. The callback is stored before the worker
// starts, as a message may arrive at once.
void IPCReceivePort::start(ReceiveCallback callback) {
  if (!impl_->hasServer()) return;
  callback_ = std::move(callback);
  startReceiveThread();
}

void IPCReceivePort::stop() {
  if (impl_->hasServer()) impl_->stopThread();
}

void IPCReceivePort::closePipe() { impl_->closeServer(); }

bool IPCReceivePort::hasPipe() const { return impl_->hasServer(); }

bool IPCReceivePort::threadRunning() const { return impl_->running(); }

bool IPCReceivePort::createServer(std::span<std::uint8_t> readBuffer) { return impl_->createServer(this, readBuffer); }

void IPCReceivePort::startReceiveThread() { impl_->startReceiveThread(impl_, oneShot_); }

namespace {
Message receiveRecord(std::size_t capacity) {
  Message record(capacity + Message::kWireOffset);
  record.setLength(4);
  record.setReplyOffset(16);
  record.setReplySize(0);
  record.setCode(0);
  return record;
}
}  // namespace

MessageReceivePort::MessageReceivePort(std::string name, std::size_t capacity)
    : MessageReceivePort(std::move(name), false, capacity) {}

// Record and capacity use the same minimum, so the span that createPipe() hands out ends exactly
// at the record's end.
MessageReceivePort::MessageReceivePort(std::string name, bool oneMessagePerConnection, std::size_t capacity)
    : IPCReceivePort(std::move(name), oneMessagePerConnection),
      record_(receiveRecord(std::max(capacity, kDefaultReceiveCapacity))),
      capacity_(std::max(capacity, kDefaultReceiveCapacity)) {}

MessageReceivePort::~MessageReceivePort() {
  // The thread calls receive(), which needs this object whole.
  impl_->stopThread();
  // A worker that was detached from its own handler is not joined, so it must find no port once
  // destruction goes on.
  impl_->detachPort();
}

bool MessageReceivePort::createPipe() { return createServer({record_.data() + Message::kWireOffset, capacity_}); }

void MessageReceivePort::setHandler(Handler handler) {
  handler_ = std::move(handler);
  if (hasPipe()) startReceiveThread();
}

// Runs the handler on the record the worker has just read into, then points the caller at the
// answer inside it. A handler that calls setReplyBool() leaves offset 16 and size 4, so four bytes
// from offset 16 are sent.
void MessageReceivePort::receive(std::size_t count, const std::uint8_t** reply, std::size_t* replySize) {
  *reply = nullptr;
  *replySize = 0;
  Handler handler = handler_;  // the handler may release this port
  if (!handler) throw std::bad_function_call();
  record_.setLength(std::uint32_t(count));
  // Zeroed so that the previous message's answer is not sent again when the handler sets none.
  record_.setReplyOffset(0);
  record_.setReplySize(0);
  const std::uint8_t* before = record_.data();
  handler(0, record_);
  if (record_.data() != before) {
    // The handler grew the record: the next message is read into its new place.
    std::lock_guard lock(impl_->m);
    impl_->readBuffer = {record_.data() + Message::kWireOffset, capacity_};
  }
  const std::size_t offset = record_.replyOffset();
  const std::size_t size = record_.replySize();
  // An answer is sent only from inside the record.
  if (size != 0 && record_.holds(offset, size)) {
    *reply = record_.data() + offset;
    *replySize = size;
  }
}

// ---- One-shot call.

bool callNamedPipe(const std::string& portName, const void* request, std::size_t requestSize, void* reply,
                   std::size_t replySize, std::size_t* replyBytes) {
  // Connect, send and receive each get a fresh timeout, so a call can take about three times
  // kReplyTimeoutMs.
  if (replyBytes) *replyBytes = 0;
  IpcSocket socket;
  IpcResult r = IpcSocket::connect(portName, socket, IpcDeadline::after(kReplyTimeout));
  if (r == IpcResult::ok)
    r = socket.send({static_cast<const std::uint8_t*>(request), requestSize}, IpcDeadline::after(kReplyTimeout));
  if (r == IpcResult::ok && reply && replySize != 0) {
    std::size_t got = 0;
    r = socket.receive({static_cast<std::uint8_t*>(reply), replySize}, got, IpcDeadline::after(kReplyTimeout));
    if (r == IpcResult::ok && replyBytes) *replyBytes = std::min(got, replySize);
  }
  // A peer that took the request and closed the connection (the pipe is no
  // longer connected) has handled the call: success, with the reply bytes
  // that came (none when it closed without answering).
  if (r == IpcResult::closed) r = IpcResult::ok;
  if (r != IpcResult::ok) {
    YQ_EMBER_LOG_WARNING("%s: Error sending message to %s (GetLastError() == %luL)\n", kTag, pipePath(portName).c_str(),
                         errorNumber(r));
    return false;
  }
  return true;
}

// Makes one connection for this message and writes the answer into the same record. A null name
// means kMainHandlerPortName, not the name set by setDefaultPortName().
bool Message::sendTo(const char* portName, std::size_t* replyBytes) {
  if (replyBytes) *replyBytes = 0;
  const std::size_t length = this->length();
  if (!holds(kWireOffset, length)) return false;
  const std::size_t offset = replyOffset();
  const std::size_t size = replySize();
  if (size != 0) ensureSize(offset + size);
  return callNamedPipe(portName ? portName : kMainHandlerPortName, data() + kWireOffset, length,
                       size != 0 ? data() + offset : nullptr, size, replyBytes);
}

}  // namespace YQ::Ember2
