/*
 * Runs bulk transfers over WinUSB calls, blocking or with a completion callback, and reads a
 * device's identity from its descriptors. A transfer call looks up its endpoint and claims it
 * under one lock before anything is issued. The end of an asynchronous transfer makes a descriptor
 * readable, which the I/O thread watches through Asio; that thread fetches the result and runs the
 * completion. Closing bars new transfers, aborts pending ones and waits for them. On the I/O
 * thread it cannot wait, so busy endpoints and the thread itself finish after the completion
 * returns.
 */
#include <yq/ember2/ErrorCodes.hpp>
#include <yq/ember2/Log.hpp>
#include <yq/ember2/USBDeviceIdentity.hpp>
#include <yq/thread_utils.hpp>

#include <boost/asio/post.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "DeviceThread.hpp"
#include "USBBulkDeviceOSImpl.hpp"
#include "platform/clock.hpp"
#include "platform/thread.hpp"
#include "platform/usb_requests.hpp"
#include "platform/win_error.hpp"

namespace YQ::Ember2 {

namespace {

namespace we = platform::win_error;

constexpr const char* kChannel = "USBBulkDevice";
/// Shortest transfer time-out.
constexpr std::uint64_t kMinTimeoutMs = 20;
/// A write of a nonzero multiple of this many bytes ends with a zero-length packet.
constexpr std::size_t kPacketSize = 512;
/// The reply buffer of a string descriptor.
constexpr std::size_t kStringBuffer = 512;
constexpr std::uint16_t kUsEnglish = 0x0409;

// The operations as the warnings name them.
constexpr const char* kReadSignature =
    "std::variant<std::error_code, uint64_t> YQ::Ember2::USBBulkDevice::readFromBulkPipe(uint8_t, "
    "std::chrono::milliseconds, std::span<std::byte>)";
constexpr const char* kReadAsyncSignature =
    "bool YQ::Ember2::USBBulkDevice::readFromBulkPipeAsync(uint8_t, std::chrono::milliseconds, "
    "std::span<std::byte>, YQ::Ember2::USBBulkDevice::ReadCompletion)";
constexpr const char* kWriteSignature =
    "YQ::Ember2::USBBulkDevice::SyncWriteResult YQ::Ember2::USBBulkDevice::writeToBulkPipe(uint8_t, "
    "std::chrono::milliseconds, std::span<const std::byte>)";
constexpr const char* kWriteAsyncSignature =
    "bool YQ::Ember2::USBBulkDevice::writeToBulkPipeAsync(uint8_t, std::chrono::milliseconds, "
    "std::span<const std::byte>, YQ::Ember2::USBBulkDevice::WriteCompletion)";

// A negative time-out counts as 0 before the cast, which would otherwise make it enormous. The
// minimum then applies: -1 and 5 both give 20, while 100 stays 100.
std::uint64_t transferTimeout(std::chrono::milliseconds timeout) {
  return std::max<std::uint64_t>(timeout.count() < 0 ? 0 : static_cast<std::uint64_t>(timeout.count()), kMinTimeoutMs);
}

std::int64_t nowNs() { return platform::clock()->now().time_since_epoch().count(); }

/// What is left of `timeoutMs` since `startNs`, at least 20 ms.
std::uint64_t timeLeft(std::uint64_t timeoutMs, std::int64_t startNs) {
  const std::int64_t elapsedMs = (nowNs() - startNs) / 1000000;
  // Signed, so that an overrun comes out negative instead of wrapping. Of 100 ms with 30 gone, 70
  // are left; with 95 gone, the remaining 5 are raised to 20.
  const std::int64_t left = static_cast<std::int64_t>(timeoutMs) - elapsedMs;
  return std::max<std::int64_t>(left, static_cast<std::int64_t>(kMinTimeoutMs));
}

std::span<std::uint8_t> bytes(std::span<std::byte> s) { return {reinterpret_cast<std::uint8_t*>(s.data()), s.size()}; }
std::span<const std::uint8_t> bytes(std::span<const std::byte> s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::error_code reportTransferError(std::error_code error, const char* operation) {
  if (error == std::errc::operation_in_progress)
    YQ_EMBER_LOG_WARNING("%s: %s failed: transfer is already active\n", kChannel, operation);
  else
    YQ_EMBER_LOG_WARNING("%s: %s failed: %s\n", kChannel, operation, error.message().c_str());
  return error;
}

/// The endpoint whose completion the I/O thread is running.
thread_local const OpenEndpointBase* tCallbackEndpoint = nullptr;

}  // namespace

// ---------------------------------------------------------------------------
// OpenEndpointBase

OpenEndpointBase::~OpenEndpointBase() = default;

// Claims the endpoint for one asynchronous transfer. Test and claim share the lock, so two callers
// cannot both succeed; `closing` tells the loser whether the endpoint was closing or merely busy.
// A successful claim must end in markIdle().
bool OpenEndpointBase::tryMarkBusy(bool& closing) {
  std::lock_guard g(stateMutex);
  closing = closing_;
  if (closing_ || !idle_) return false;
  idle_ = false;
  return true;
}

bool OpenEndpointBase::isIdle() {
  std::lock_guard g(stateMutex);
  return idle_;
}

void OpenEndpointBase::markIdle() {
  std::lock_guard g(stateMutex);
  idle_ = true;
  // Notified with the lock held: a waiter may go on to destroy the endpoint once it gets the
  // mutex, so cv_ must not be used after the unlock.
  cv_.notify_all();
}

// Blocking calls are counted rather than exclusive, so several may use one endpoint together, but
// none gets in while an asynchronous transfer holds it. Each success needs one leaveSync().
std::error_code OpenEndpointBase::enterSync() {
  std::lock_guard g(stateMutex);
  if (closing_) return std::make_error_code(std::errc::bad_file_descriptor);
  if (!idle_) return std::make_error_code(std::errc::operation_in_progress);
  ++syncUsers_;
  return {};
}

void OpenEndpointBase::leaveSync() {
  std::lock_guard g(stateMutex);
  --syncUsers_;
  cv_.notify_all();
}

// Must come before markIdle(). The endpoint turns idle before its completion runs, and this count
// is what keeps waitQuiescent() from returning in between.
void OpenEndpointBase::enterCallback() {
  std::lock_guard g(stateMutex);
  ++callbacks_;
}

// True means that this was the last callback of an orphaned endpoint, and the caller must now
// release it. The result is worked out under the lock, so nobody has to look at the endpoint
// again.
bool OpenEndpointBase::leaveCallback() {
  std::lock_guard g(stateMutex);
  --callbacks_;
  cv_.notify_all();
  return orphaned_ && idle_ && callbacks_ == 0;
}

void OpenEndpointBase::setClosing() {
  std::lock_guard g(stateMutex);
  closing_ = true;
}

bool OpenEndpointBase::closing() {
  std::lock_guard g(stateMutex);
  return closing_;
}

// The mutex stays held while the transfer is issued. setClosing() thus falls either before it, and
// nothing starts, or after it, and the abort that follows finds the transfer. `issue` must not
// call a method that takes stateMutex, or it would block on itself. False means closing or a
// failed start; either way no completion will come.
bool OpenEndpointBase::issueUnlessClosing(const std::function<bool()>& issue) {
  std::lock_guard g(stateMutex);
  if (closing_) return false;
  return issue();
}

// The waits below end by what other threads do (a transfer that runs into
// its time-out, a completion): the waiting thread stands aside from the clock.

void OpenEndpointBase::waitNoSync() {
  platform::OffClock off;
  std::unique_lock lock(stateMutex);
  cv_.wait(lock, [this] { return syncUsers_ == 0; });
}

void OpenEndpointBase::waitQuiescent() {
  platform::OffClock off;
  std::unique_lock lock(stateMutex);
  // Being idle is not enough, because a completion may still be running with the endpoint already
  // free for its next transfer.
  cv_.wait(lock, [this] { return idle_ && callbacks_ == 0; });
}

// True leaves the endpoint with the caller, to be destroyed at once. After false it must be kept
// until leaveCallback() returns true. closeEndpoints() calls this on the I/O thread, where
// completions also run, so none can slip in before the endpoint is adopted.
bool OpenEndpointBase::orphan() {
  std::lock_guard g(stateMutex);
  if (idle_ && callbacks_ == 0) return true;
  orphaned_ = true;
  return false;
}

// ---------------------------------------------------------------------------
// USBBulkDevice::OSImpl::OpenEndpoint

USBBulkDevice::OSImpl::OpenEndpoint::OpenEndpoint(boost::asio::io_context& io, std::uint8_t address)
    : address(address), watch(io) {
  // Asio's descriptor closes the handle it was given, so it gets a duplicate and `signal` keeps
  // its own.
  const int fd = ::dup(signal.native_handle());
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "dup");
  watch.assign(fd);
  // Comes last because the destructor, which undoes it, does not run if a step above throws.
  event.mirror_to(&signal);
}

// The body runs before the members are destroyed, so the event no longer refers to `signal` when
// either of them goes.
USBBulkDevice::OSImpl::OpenEndpoint::~OpenEndpoint() { event.mirror_to(nullptr); }

// ---------------------------------------------------------------------------
// USBBulkDevice::OSImpl

USBBulkDevice::OSImpl::OSImpl(std::uint8_t osByte) : osByte_(osByte) {}

USBBulkDevice::OSImpl::~OSImpl() {
  // A thread detached by a close on itself uses this object until it ends.
  waitForDetachedIoThread();
  // The owner closed the device; this covers an OSImpl used on its own.
  if (ioThread_.joinable()) {
    io_.stop();
    platform::join_thread(ioThread_);
  }
}

bool USBBulkDevice::OSImpl::open(const std::u16string& path) {
  // False only on the detached thread itself, which would be waiting for its own end. Any other
  // caller waits here until the earlier close is through.
  if (!waitForDetachedIoThread()) {
    YQ_EMBER_LOG_WARNING("%s: open on the I/O thread of a close still ending\n", kChannel);
    return false;
  }
  if (!USBDevice::OSImpl::open(path)) return false;
  platform::WinError error = 0;
  platform::WinUsbInterface winusb = platform::winusb_initialize(handle_, &error);
  if (!winusb) {
    YQ_EMBER_LOG_WARNING("%s: WinUsb_Initialize failed (%s)\n", kChannel, errorMessage(error).c_str());
    // A failed open leaves no handle behind.
    handle_.close();
    return false;
  }
  winusb_ = std::move(winusb);
  YQ_EMBER_LOG_INFO("%s: opened (%s)\n", kChannel, utf16ToUtf8(path).c_str());
  // An earlier close left the context stopped. Without the restart, the loop in runHandlers()
  // would end before its first handler.
  io_.restart();
  ioThread_ = platform::start_thread([this] { runIoThread(); });
  ioThreadId_.store(ioThread_.get_id());
  return true;
}

// Ends in one of two ways. After a close from another thread it simply returns, and that thread
// joins it and frees the interface. After a close from one of its own completions it is detached,
// nobody joins it, and it has to free the interface itself.
void USBBulkDevice::OSImpl::runIoThread() {
  enterDeviceThread(ioThreadName());
  runHandlers();
  std::unique_lock lock(orphansMutex_);
  if (!detachedIoThread_) return;
  // Closed on this thread: the interface closes now that the closed pipes'
  // completions have run and no pipe call uses it.
  lock.unlock();
  // The owner is null once outliveOwner() has run; there is then no device left to wait for.
  if (auto* owner = static_cast<USBBulkDevice*>(this->owner())) owner->waitForPipeCalls();
  winusb_.free();
  USBDevice::OSImpl::close();
  lock.lock();
  ioThreadId_.store(std::thread::id());
  // Lowered before the deletion below as well: the destructor calls waitForDetachedIoThread() and
  // must find nothing to wait for.
  detachedIoThread_ = false;
  if (deleteWhenDone_) {
    // Its owner is gone: nothing else refers to this object.
    lock.unlock();
    // The lock was released first because its mutex is a member. Nothing may touch the object from
    // here on, so this path skips the notification.
    delete this;
    return;
  }
  // Still under the lock, since a waiting destructor may take the object apart as soon as it gets
  // the mutex.
  orphansCv_.notify_all();
}

void USBBulkDevice::OSImpl::runHandlers() {
  // Without this guard the context would count as out of work, and stop, whenever no handler was
  // pending.
  auto work = boost::asio::make_work_guard(io_);
  // The thread takes part in the process clock's time while it runs a
  // handler, and stands aside while it waits for the next one: only a
  // transfer's end or a new transfer brings one.
  while (!io_.stopped()) {
    {
      platform::OffClock waiting;
      // The handler runs inside run_one(), while `waiting` is still in scope. The pointer lets it
      // put the thread back on the clock through countInForHandler(), and is cleared before
      // `waiting` goes.
      idle_ = &waiting;
      io_.run_one();
      idle_ = nullptr;
    }
    // Looked at after each handler, since only a handler can detach the thread or release an
    // orphan. A detached thread stays until its last orphan has gone.
    std::lock_guard g(orphansMutex_);
    if (detachedIoThread_ && orphans_.empty()) return;
  }
}

void USBBulkDevice::OSImpl::countInForHandler() {
  if (idle_) idle_->back();
}

// Returns false only if called on the detached thread, and true once no such thread is left.
bool USBBulkDevice::OSImpl::waitForDetachedIoThread() {
  std::unique_lock lock(orphansMutex_);
  if (!detachedIoThread_) return true;
  if (onIoThread()) return false;
  platform::OffClock off;
  orphansCv_.wait(lock, [this] { return !detachedIoThread_; });
  return true;
}

void USBBulkDevice::OSImpl::close() {
  if (ioThread_.joinable() && onIoThread()) {
    // A completion closes its own device: the thread cannot wait for
    // itself.  It ends once the closed pipes' completions have run.
    std::lock_guard g(orphansMutex_);
    // From here the thread owns the cleanup: runHandlers() sees the flag after the current
    // handler, and runIoThread() then closes the interface.
    detachedIoThread_ = true;
    ioThread_.detach();
    return;
  }
  if (!waitForDetachedIoThread()) return;  // closed on this thread already: it closes the interface
  if (ioThread_.joinable()) {
    {
      // Endpoints closed from the I/O thread go with their last completion.
      platform::OffClock off;
      std::unique_lock lock(orphansMutex_);
      // The orphans' completions need the running loop, so the context may be stopped only when
      // the list is empty.
      orphansCv_.wait(lock, [this] { return orphans_.empty(); });
    }
    io_.stop();
    platform::join_thread(ioThread_);
    ioThreadId_.store(std::thread::id());
  }
  // On this path the I/O thread has ended, so no onTransferEvent() can still be asking the
  // interface for a result.
  winusb_.free();
  USBDevice::OSImpl::close();
}

// For an owner destroyed from within a completion. True means that runIoThread() will delete this
// object, so the caller must give up its pointer without deleting. The owner is cleared so that
// the thread does not call into a destroyed device.
bool USBBulkDevice::OSImpl::outliveOwner() {
  std::lock_guard g(orphansMutex_);
  if (!detachedIoThread_ || !onIoThread()) return false;
  deleteWhenDone_ = true;
  owner_ = nullptr;
  return true;
}

bool USBBulkDevice::OSImpl::readInfo(USBDeviceInfo& info) { return readWinUsbInfo(winusb_, info, true); }

// Keeps a closed endpoint alive while its transfer or callback is outstanding; releaseOrphan()
// ends that.
void USBBulkDevice::OSImpl::adoptOrphan(std::unique_ptr<OpenEndpointBase> endpoint) {
  std::lock_guard g(orphansMutex_);
  orphans_.push_back(std::move(endpoint));
}

void USBBulkDevice::OSImpl::releaseOrphan(const OpenEndpointBase* endpoint) {
  std::unique_ptr<OpenEndpointBase> gone;
  {
    std::lock_guard g(orphansMutex_);
    auto it = std::find_if(orphans_.begin(), orphans_.end(), [&](const auto& e) { return e.get() == endpoint; });
    if (it == orphans_.end()) return;
    // Taken out under the lock but destroyed after it, so the endpoint's destructor runs without
    // orphansMutex_ held.
    gone = std::move(*it);
    orphans_.erase(it);
  }
  gone.reset();
  orphansCv_.notify_all();
}

// Searches interface setting 0 for a pipe with this address and accepts it only if it is a bulk
// pipe. A null result covers a failed query, a wrong type and an address that is not there.
std::unique_ptr<USBBulkDevice::OSImpl::OpenEndpoint> USBBulkDevice::OSImpl::openEndpoint(std::uint8_t endpoint) {
  platform::UsbInterfaceDescriptor setting;
  platform::WinError error = platform::winusb_query_interface_settings(winusb_, 0, setting);
  if (error != we::success) {
    YQ_EMBER_LOG_WARNING("%s: WinUsb_QueryInterfaceSettings failed (%s)\n", kChannel, errorMessage(error).c_str());
    return nullptr;
  }
  for (std::uint8_t index = 0; index < setting.num_endpoints; ++index) {
    platform::PipeInformation pipe;
    error = platform::winusb_query_pipe(winusb_, 0, index, pipe);
    if (error != we::success) {
      YQ_EMBER_LOG_WARNING("%s: WinUsb_QueryPipe failed (%s)\n", kChannel, errorMessage(error).c_str());
      // One unreadable pipe does not end the search; the wanted one may come later.
      continue;
    }
    if (pipe.pipe_id != endpoint) continue;
    if (pipe.pipe_type != platform::UsbPipeType::bulk) {
      YQ_EMBER_LOG_WARNING("%s: openBulkPipe failed: wrong type\n", kChannel);
      return nullptr;
    }
    return std::make_unique<OpenEndpoint>(io_, endpoint);
  }
  return nullptr;
}

bool USBBulkDevice::OSImpl::closeEndpoint(OpenEndpoint& endpoint) {
  const platform::WinError error = platform::winusb_abort_pipe(winusb_, endpoint.address);
  if (error != we::success) {
    YQ_EMBER_LOG_INFO("%s: WinUsb_AbortPipe failed (%s)\n", kChannel, errorMessage(error).c_str());
    return false;
  }
  return true;
}

void USBBulkDevice::OSImpl::setPipeTimeout(OpenEndpoint& endpoint, std::uint64_t timeoutMs) {
  // Blocking calls on several threads may share the endpoint, so the remembered value and the
  // driver's setting change together under this lock.
  std::lock_guard g(endpoint.policyMutex);
  // The policy holds 32 bits. A time-out of 5,000,000,000 ms becomes 4,294,967,295 instead of
  // wrapping to 705,032,704.
  const auto value = static_cast<std::int64_t>(std::min<std::uint64_t>(timeoutMs, 0xFFFFFFFFu));
  // Repeated transfers with the same time-out spare the driver call.
  if (value == endpoint.policyTimeoutMs) return;
  endpoint.policyTimeoutMs = value;
  const platform::WinError error =
      platform::winusb_set_pipe_timeout(winusb_, endpoint.address, static_cast<std::uint32_t>(value));
  if (error != we::success)
    YQ_EMBER_LOG_WARNING("%s: WinUsb_SetPipePolicy failed (%s)\n", kChannel, errorMessage(error).c_str());
}

namespace {
void logReadFailure(platform::WinError error) {
  // An abort is how a pending read ends when its pipe is closed, so it does not deserve a warning.
  if (error == we::operation_aborted)
    YQ_EMBER_LOG_INFO("%s: WinUsb_ReadPipe ended (%s)\n", kChannel, errorMessage(error).c_str());
  else
    YQ_EMBER_LOG_WARNING("%s: WinUsb_ReadPipe failed (%s)\n", kChannel, errorMessage(error).c_str());
}
}  // namespace

std::variant<std::error_code, std::uint64_t> USBBulkDevice::OSImpl::readPipeSync(OpenEndpoint& endpoint,
                                                                                 std::uint64_t timeoutMs,
                                                                                 std::span<std::byte> buffer) {
  setPipeTimeout(endpoint, timeoutMs);
  std::uint32_t got = 0;
  // No overlapped record is passed, so the call returns only when the transfer has ended.
  const platform::WinError error = platform::winusb_read_pipe(winusb_, endpoint.address, bytes(buffer), &got);
  if (error == we::success) return static_cast<std::uint64_t>(got);
  logReadFailure(error);
  return makeErrorCode(error);
}

USBBulkDevice::SyncWriteResult USBBulkDevice::OSImpl::writePipeSync(OpenEndpoint& endpoint, std::uint64_t timeoutMs,
                                                                    std::span<const std::byte> data) {
  setPipeTimeout(endpoint, timeoutMs);
  std::uint32_t written = 0;
  const platform::WinError error = platform::winusb_write_pipe(winusb_, endpoint.address, bytes(data), &written);
  SyncWriteResult result;
  // Filled in on failure too, so the caller can tell how much went out before the error.
  result.bytesWritten = written;
  if (error != we::success) {
    YQ_EMBER_LOG_WARNING("%s: WinUsb_WritePipe failed (%s)\n", kChannel, errorMessage(error).c_str());
    result.error = makeErrorCode(error);
  }
  return result;
}

// The buffer must stay valid until the completion has run. False means that nothing was armed and
// the caller has to take back its claim.
bool USBBulkDevice::OSImpl::readPipeAsync(OpenEndpoint& endpoint, std::span<std::byte> buffer) {
  setPipeTimeout(endpoint, endpoint.timeoutMs);
  endpoint.writing = false;
  endpoint.readBuffer = buffer;
  const platform::WinError error =
      platform::winusb_read_pipe(winusb_, endpoint.address, bytes(buffer), nullptr, &endpoint.overlapped);
  // Pending is the normal case. A transfer that succeeds at once is armed as well, so its
  // completion also runs on the I/O thread and not inside this call.
  if (error != we::success && error != we::io_pending) {
    logReadFailure(error);
    return false;
  }
  arm(endpoint);
  return true;
}

// Also sends the zero-length packet, with an empty span. As with a read, the data must outlast the
// transfer.
bool USBBulkDevice::OSImpl::writePipeAsync(OpenEndpoint& endpoint, std::span<const std::byte> data) {
  setPipeTimeout(endpoint, endpoint.timeoutMs);
  endpoint.writing = true;
  const platform::WinError error =
      platform::winusb_write_pipe(winusb_, endpoint.address, bytes(data), nullptr, &endpoint.overlapped);
  if (error != we::success && error != we::io_pending) {
    YQ_EMBER_LOG_WARNING("%s: WinUsb_WritePipe failed (%s)\n", kChannel, errorMessage(error).c_str());
    return false;
  }
  arm(endpoint);
  return true;
}

void USBBulkDevice::OSImpl::arm(OpenEndpoint& endpoint) {
  // The descriptor stays readable once the transfer has ended, so the wait
  // may be armed after the transfer started. It is armed on the I/O thread,
  // which alone touches the descriptor while a transfer runs.
  boost::asio::post(io_, [this, &endpoint] {
    countInForHandler();
    endpoint.watch.async_wait(boost::asio::posix::descriptor_base::wait_read,
                              [this, &endpoint](const boost::system::error_code& ec) {
                                countInForHandler();
                                // The wait was cancelled, which also happens when an endpoint is
                                // destroyed, so `endpoint` must not be touched here.
                                if (ec == boost::asio::error::operation_aborted) return;
                                onTransferEvent(endpoint);
                              });
  });
}

void USBBulkDevice::OSImpl::onTransferEvent(OpenEndpoint& endpoint) {
  // Cleared before the result is fetched. If the transfer ends just after the check below, it
  // makes the descriptor readable again and the newly armed wait sees it.
  endpoint.signal.consume();
  std::uint32_t got = 0;
  const platform::WinError result = platform::winusb_overlapped_result(winusb_, endpoint.overlapped, &got, false);
  // Woken although the transfer is still running: wait again, with the endpoint still claimed.
  if (result == we::io_incomplete) {
    arm(endpoint);
    return;
  }
  endpoint.enterCallback();
  tCallbackEndpoint = &endpoint;
  std::error_code error;
  if (result != we::success) {
    YQ_EMBER_LOG_WARNING("%s: GetOverlappedResult failed (%s)\n", kChannel, errorMessage(result).c_str());
    error = makeErrorCode(result);
  }

  // Has to be the last step on every path, because it may destroy the endpoint.
  auto leave = [this, &endpoint] {
    tCallbackEndpoint = nullptr;
    if (endpoint.leaveCallback()) releaseOrphan(&endpoint);
  };

  if (!endpoint.writing) {
    // Moved to a local because the completion may start the next read on this endpoint, which
    // stores a new function in the same member.
    auto completion = std::move(endpoint.readCompletion);
    endpoint.readCompletion = nullptr;
    // After an error the completion gets an empty span; otherwise the count is held within the
    // buffer.
    const std::size_t n = error ? 0 : std::min<std::size_t>(got, endpoint.readBuffer.size());
    const std::span<const std::byte> data(endpoint.readBuffer.data(), n);
    // The endpoint is freed before the completion runs, so that the completion can start another
    // transfer on it. Whatever is needed from its fields has been copied by now.
    endpoint.markIdle();
    try {
      if (completion) completion(error, data);
      // Whatever the completion captured is destroyed while the callback still counts, so a close
      // waiting on another thread returns only afterwards.
      completion = nullptr;
    } catch (const std::exception& e) {
      YQ_EMBER_LOG_WARNING("%s: readFromBulkPipeAsync exception caught in error handler: %s\n", kChannel, e.what());
    }
    leave();
    return;
  }

  // Added up over both parts of a write. For 1024 bytes the first event brings 1024 and starts the
  // empty packet, the second brings 0, and the completion is told 1024.
  endpoint.bytesWritten += got;
  if (endpoint.zeroLengthPacketPending && !error) {
    endpoint.zeroLengthPacketPending = false;
    // The packet gets what the data left of the caller's time-out, not a full one of its own.
    endpoint.timeoutMs = timeLeft(endpoint.timeoutMs, endpoint.writeStartNs);
    endpoint.writeStartNs = std::numeric_limits<std::int64_t>::min();
    if (endpoint.issueUnlessClosing(endpoint.sendZeroLengthPacketAsync)) {
      // Its completion comes back here with the mark cleared.
      leave();
      return;
    }
    YQ_EMBER_LOG_WARNING("%s: writeToBulkPipeAsync failed while sending 0-length packet\n", kChannel);
  }
  auto completion = std::move(endpoint.writeCompletion);
  endpoint.writeCompletion = nullptr;
  // Read before markIdle(), since the next write on this endpoint sets the count back to 0.
  const std::uint64_t written = endpoint.bytesWritten;
  endpoint.markIdle();
  try {
    if (completion) completion(error, written);
    completion = nullptr;
  } catch (const std::exception& e) {
    YQ_EMBER_LOG_WARNING("%s: writeToBulkPipeAsync exception caught in write-completed callback: %s\n", kChannel,
                         e.what());
  }
  leave();
}

// ---------------------------------------------------------------------------
// USBBulkDevice

USBBulkDevice::USBBulkDevice(std::uint8_t osByte) : USBDevice(std::make_unique<OSImpl>(osByte), DeviceClass::Bulk) {}

USBBulkDevice::~USBBulkDevice() {
  // The endpoints watch the I/O thread's context: they go first.
  close();
}

USBBulkDevice::OSImpl& USBBulkDevice::bulkImpl() const noexcept { return static_cast<OSImpl&>(osImpl()); }

bool USBBulkDevice::openBulkPipe(std::uint8_t endpoint) {
  // Counted as a pipe call, so that a close on another thread keeps the interface until the
  // queries below are done.
  if (!enterPipeCall()) return false;
  const bool opened = openEndpoint(endpoint);
  leavePipeCall();
  return opened;
}

bool USBBulkDevice::openEndpoint(std::uint8_t endpoint) {
  OSImpl& impl = bulkImpl();
  std::unique_ptr<OSImpl::OpenEndpoint> opened = impl.openEndpoint(endpoint);
  if (!opened) return false;
  OSImpl::OpenEndpoint* raw = opened.get();
  // The function holds a bare pointer to the endpoint that stores it, so it cannot outlive its
  // target.
  opened->sendZeroLengthPacketAsync = [&impl, raw] { return impl.writePipeAsync(*raw, {}); };
  opened->sendZeroLengthPacketSync = [&impl, raw](std::chrono::milliseconds timeout) {
    return impl.writePipeSync(*raw, static_cast<std::uint64_t>(timeout.count()), {});
  };
  std::lock_guard g(endpointsMutex_);
  // A device that is closing takes no new pipe: its I/O thread is stopping.
  if (!acceptingPipes_) return false;
  // The list is kept sorted by address: after opening 0x81 and then 0x02 it holds 0x02, 0x81.
  auto it = std::lower_bound(endpoints_.begin(), endpoints_.end(), endpoint,
                             [](const auto& entry, std::uint8_t address) { return entry.first < address; });
  // An endpoint that is open already stays; the new one goes.
  if (it != endpoints_.end() && it->first == endpoint) return true;
  endpoints_.emplace(it, endpoint, std::move(opened));
  return true;
}

bool USBBulkDevice::closeBulkPipe(std::uint8_t endpoint) {
  std::vector<std::pair<std::uint8_t, std::unique_ptr<OpenEndpointBase>>> closing;
  {
    std::lock_guard g(endpointsMutex_);
    auto it = std::find_if(endpoints_.begin(), endpoints_.end(), [&](const auto& e) { return e.first == endpoint; });
    if (it == endpoints_.end() || closing_) return false;
    // Out of the list, the endpoint can no longer be found by a new transfer or by a second close.
    closing.push_back(std::move(*it));
    endpoints_.erase(it);
    // Counted in the same locked section as the removal, so close() cannot see the endpoint gone
    // and the count still at zero. enterPipeCall() would lock the same mutex again.
    ++pipeCalls_;
  }
  closeEndpoints(closing);
  // The endpoint goes before the count drops, because it watches the I/O context and a waiting
  // close() may then proceed.
  closing.clear();
  leavePipeCall();
  return true;
}

// Refuses once a close has begun, so the count that waitForPipeCalls() waits for can then only
// fall. Each success needs one leavePipeCall().
bool USBBulkDevice::enterPipeCall() {
  std::lock_guard g(endpointsMutex_);
  if (closing_) return false;
  ++pipeCalls_;
  return true;
}

void USBBulkDevice::waitForPipeCalls() {
  platform::OffClock off;
  std::unique_lock lock(endpointsMutex_);
  pipeCallsDone_.wait(lock, [this] { return pipeCalls_ == 0; });
}

void USBBulkDevice::leavePipeCall() {
  {
    std::lock_guard g(endpointsMutex_);
    --pipeCalls_;
  }
  pipeCallsDone_.notify_all();
}

// On return the caller may destroy what is left in the vector. Endpoints that went to the orphan
// list have left a null pointer there.
void USBBulkDevice::closeEndpoints(std::vector<std::pair<std::uint8_t, std::unique_ptr<OpenEndpointBase>>>& endpoints) {
  OSImpl& impl = bulkImpl();
  for (auto& entry : endpoints) {
    auto& endpoint = static_cast<OSImpl::OpenEndpoint&>(*entry.second);
    // No transfer starts from now on; the pending ones end aborted.
    endpoint.setClosing();
    if (!impl.closeEndpoint(endpoint)) {
      // Without the abort the pending transfer must still end before the
      // endpoint goes: cancel it on its own record.
      platform::winusb_cancel(impl.winusb(), endpoint.overlapped);
    }
    if (impl.onIoThread()) {
      // Called from a completion: the I/O thread cannot wait for itself.
      // The endpoint goes with its last completion.
      if (!endpoint.orphan()) impl.adoptOrphan(std::move(entry.second));
      continue;
    }
    // setClosing() keeps new users out, so both waits end once the present ones have left.
    // Afterwards neither a blocking call nor a completion refers to the endpoint.
    endpoint.waitNoSync();
    endpoint.waitQuiescent();
  }
}

// Finds the endpoint and claims it for one transfer. A null result comes with `error` set and
// needs no cleanup. Otherwise a blocking caller owes leaveSync(), and an asynchronous one owes
// markIdle() if the transfer does not start.
OpenEndpointBase* USBBulkDevice::startTransfer(std::uint8_t endpoint, std::chrono::milliseconds timeout, bool async,
                                               bool write, std::size_t length, const char* operation,
                                               std::error_code& error) {
  OpenEndpointBase* found = nullptr;
  {
    // Lookup and claim share this lock. Between two separate locks a close could take the endpoint
    // away and destroy it; once claimed, the close waits for it.
    std::lock_guard g(endpointsMutex_);
    auto it = std::find_if(endpoints_.begin(), endpoints_.end(), [&](const auto& e) { return e.first == endpoint; });
    if (it != endpoints_.end()) {
      found = it->second.get();
      if (async) {
        bool closing = false;
        if (!found->tryMarkBusy(closing))
          error = std::make_error_code(closing ? std::errc::bad_file_descriptor : std::errc::operation_in_progress);
      } else {
        error = found->enterSync();
      }
    }
  }
  if (!found) {
    YQ_EMBER_LOG_INFO("%s: endpoint %x not opened\n", kChannel, static_cast<unsigned>(endpoint));
    error = std::make_error_code(std::errc::bad_file_descriptor);
    return nullptr;
  }
  if (error) {
    reportTransferError(error, operation);
    return nullptr;
  }
  // Blocking calls leave these fields alone, as several may share the endpoint; they keep their
  // times in locals.
  if (async) {
    // The endpoint is ours until the completion: its transfer fields too.
    found->timeoutMs = transferTimeout(timeout);
    // A write of 1024 bytes sets the mark; 1000 bytes, an empty write and a read do not.
    found->zeroLengthPacketPending = write && length != 0 && length % kPacketSize == 0;
    found->writeStartNs = found->zeroLengthPacketPending ? nowNs() : std::numeric_limits<std::int64_t>::min();
    found->bytesWritten = 0;
  }
  return found;
}

std::variant<std::error_code, std::uint64_t> USBBulkDevice::readFromBulkPipe(std::uint8_t endpoint,
                                                                             std::chrono::milliseconds timeout,
                                                                             std::span<std::byte> buffer) {
  std::error_code error;
  OpenEndpointBase* found = startTransfer(endpoint, timeout, false, false, buffer.size(), kReadSignature, error);
  if (!found) return error;
  // The lower limit on the time-out is applied here, since startTransfer() stores it only for
  // asynchronous transfers.
  auto result = bulkImpl().readPipeSync(static_cast<OSImpl::OpenEndpoint&>(*found), transferTimeout(timeout), buffer);
  found->leaveSync();
  return result;
}

std::error_code USBBulkDevice::readFromBulkPipeAndVisit(
    std::uint8_t endpoint, std::chrono::milliseconds timeout, std::size_t maxLength,
    const std::function<void(std::span<const std::byte>)>& visitor) {
  auto readAndVisit = [&](std::span<std::byte> buffer) -> std::error_code {
    auto result = readFromBulkPipe(endpoint, timeout, buffer);
    if (auto* error = std::get_if<std::error_code>(&result)) return *error;
    const auto n = static_cast<std::size_t>(std::get<std::uint64_t>(result));
    // The view is good only during the call, because the buffer goes when this function returns.
    // The endpoint has been released already, so the visitor may use it. After an error it is not
    // called.
    if (visitor) visitor(std::span<const std::byte>(buffer.data(), std::min(n, buffer.size())));
    return {};
  };
  // Small reads use a fixed array on the stack and avoid an allocation; only the first maxLength
  // bytes are offered to the read.
  if (maxLength <= kMaxStackRead) {
    std::array<std::byte, kMaxStackRead> buffer;
    return readAndVisit(std::span<std::byte>(buffer.data(), maxLength));
  }
  std::vector<std::byte> buffer(maxLength);
  return readAndVisit(buffer);
}

bool USBBulkDevice::readFromBulkPipeAsync(std::uint8_t endpoint, std::chrono::milliseconds timeout,
                                          std::span<std::byte> buffer, ReadCompletion completion) {
  std::error_code error;
  OpenEndpointBase* found = startTransfer(endpoint, timeout, true, false, buffer.size(), kReadAsyncSignature, error);
  if (!found) return false;
  auto& open = static_cast<OSImpl::OpenEndpoint&>(*found);
  // Stored before the transfer is issued, since the I/O thread may pick it up at any moment after
  // that.
  open.readCompletion = completion.function();
  if (open.issueUnlessClosing([&] { return bulkImpl().readPipeAsync(open, buffer); })) return true;
  // The transfer did not start, so the completion is dropped uncalled. It is cleared before
  // markIdle(), after which another caller may own the field. Without markIdle() the endpoint
  // would stay busy and a close would wait forever.
  open.readCompletion = nullptr;
  open.markIdle();
  return false;
}

USBBulkDevice::SyncWriteResult USBBulkDevice::writeToBulkPipe(std::uint8_t endpoint, std::chrono::milliseconds timeout,
                                                              std::span<const std::byte> data) {
  std::error_code error;
  OpenEndpointBase* found = startTransfer(endpoint, timeout, false, true, data.size(), kWriteSignature, error);
  if (!found) return SyncWriteResult{error, 0};
  auto& open = static_cast<OSImpl::OpenEndpoint&>(*found);
  const std::uint64_t timeoutMs = transferTimeout(timeout);
  const bool zeroLengthPacket = !data.empty() && data.size() % kPacketSize == 0;
  // Taken before the data goes out. If 1024 bytes with a 100 ms time-out need 40 ms, the empty
  // packet gets 60.
  const std::int64_t start = nowNs();
  SyncWriteResult result = bulkImpl().writePipeSync(open, timeoutMs, data);
  if (zeroLengthPacket && !result.error) {
    const SyncWriteResult zlp = open.sendZeroLengthPacketSync(std::chrono::milliseconds(timeLeft(timeoutMs, start)));
    if (zlp.error) {
      // The call then reports an error although bytesWritten still holds the full data count.
      result.error = zlp.error;
      YQ_EMBER_LOG_WARNING("%s: writeToBulkPipeSync failed while sending 0-length packet\n", kChannel);
    }
  }
  found->leaveSync();
  if (result.error) reportTransferError(result.error, kWriteSignature);
  return result;
}

bool USBBulkDevice::writeToBulkPipeAsync(std::uint8_t endpoint, std::chrono::milliseconds timeout,
                                         std::span<const std::byte> data, WriteCompletion completion) {
  std::error_code error;
  OpenEndpointBase* found = startTransfer(endpoint, timeout, true, true, data.size(), kWriteAsyncSignature, error);
  if (!found) return false;
  auto& open = static_cast<OSImpl::OpenEndpoint&>(*found);
  open.writeCompletion = completion.function();
  // True promises one later completion, and `data` must stay valid until then. On false the claim
  // is undone as for a read.
  if (open.issueUnlessClosing([&] { return bulkImpl().writePipeAsync(open, data); })) return true;
  open.writeCompletion = nullptr;
  open.markIdle();
  return false;
}

void USBBulkDevice::close() {
  std::vector<std::pair<std::uint8_t, std::unique_ptr<OpenEndpointBase>>> endpoints;
  {
    std::lock_guard g(endpointsMutex_);
    // Stays false until onOpened(), whereas closing_ is only up while this function runs. Both
    // change together with the swap, so no pipe can join a list that has already been taken.
    acceptingPipes_ = false;
    closing_ = true;
    endpoints.swap(endpoints_);
  }
  closeEndpoints(endpoints);
  // A pipe opening or closing on another thread still uses the interface
  // and, closing, the I/O thread. Closed from a completion, the I/O thread
  // waits for them once the completion has returned: a pipe closing
  // elsewhere may be waiting for that very completion.
  if (!bulkImpl().onIoThread()) waitForPipeCalls();
  USBDevice::close();
  endpoints.clear();
  std::lock_guard g(endpointsMutex_);
  closing_ = false;
}

void USBBulkDevice::onOpened() {
  {
    std::lock_guard g(endpointsMutex_);
    // Set before the base class is told, so that code it runs can already open pipes.
    acceptingPipes_ = true;
  }
  USBDevice::onOpened();
}

// ---------------------------------------------------------------------------
// Identity

namespace {
/// readWinUsbString with the error it met (invalid_data: no text in the reply).
platform::WinError readWinUsbStringWithError(const platform::WinUsbInterface& winusb, std::uint8_t index,
                                             std::string& text) {
  // On any failure the caller finds an empty text, not an old one.
  text.clear();
  std::array<std::uint8_t, kStringBuffer> reply{};
  std::uint32_t got = 0;
  const platform::WinError error =
      platform::winusb_get_descriptor(winusb, platform::usb_descriptor::string, index, kUsEnglish, reply, &got);
  if (error != we::success) return error;
  // Fewer than 2 bytes hold no header, let alone text.
  if (got < 2) return we::invalid_data;
  got = std::min<std::uint32_t>(got, reply.size());
  // Two header bytes, then two bytes per character, low byte first: 10 bytes hold 4 characters, 2
  // bytes none. An odd last byte is dropped.
  std::u16string wide(got / 2 - 1, u'\0');
  for (std::size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<char16_t>(reply[2 + 2 * i] | (reply[3 + 2 * i] << 8));
  text = utf16ToUtf8(wide);
  return we::success;
}
}  // namespace

bool readWinUsbString(const platform::WinUsbInterface& winusb, std::uint8_t index, std::string& text) {
  return readWinUsbStringWithError(winusb, index, text) == we::success;
}

// Fills `info` from the 18-byte device descriptor and, if asked, from the strings it refers to.
// False leaves `info` untouched. A string that cannot be read is only logged and stays empty.
bool readWinUsbInfo(const platform::WinUsbInterface& winusb, USBDeviceInfo& info, bool withStrings) {
  std::array<std::uint8_t, 18> d{};
  std::uint32_t got = 0;
  const platform::WinError error =
      platform::winusb_get_descriptor(winusb, platform::usb_descriptor::device, 0, 0, d, &got);
  if (error != we::success || got != d.size()) {
    YQ_EMBER_LOG_WARNING("%s: WinUsb_GetDescriptor failed (%s)\n", kChannel,
                         errorMessage(error != we::success ? error : we::invalid_data).c_str());
    return false;
  }
  // Descriptor fields are little-endian: bytes 0x34, 0x12 give 0x1234.
  info.vendorId = static_cast<std::uint16_t>(d[8] | (d[9] << 8));
  info.productId = static_cast<std::uint16_t>(d[10] | (d[11] << 8));
  info.bcdDevice = static_cast<std::uint16_t>(d[12] | (d[13] << 8));
  if (withStrings) {
    struct Field {
      std::uint8_t index;
      std::string* text;
      const char* warning;
    };
    const Field fields[] = {
        {d[14], &info.manufacturer, "%s: WinUsb_GetDescriptor(manufacturer) failed (%s)\n"},
        {d[15], &info.product, "%s: WinUsb_GetDescriptor(product) failed (%s)\n"},
        {d[16], &info.serialNumber, "%s: WinUsb_GetDescriptor(serialNumber) failed (%s)\n"},
    };
    for (const Field& f : fields) {
      f.text->clear();
      // Index 0 means that the device has no such string, which is not an error.
      if (f.index == 0) continue;
      const platform::WinError stringError = readWinUsbStringWithError(winusb, f.index, *f.text);
      if (stringError != we::success && logLevel() <= 2)
        logPrintf(2, f.warning, kChannel, errorMessage(stringError).c_str());
    }
  }
  return true;
}

// Opens the path just for this reading and needs no open device object. A path that does not open
// gives false without a log entry.
bool readWinUsbInfoAtPath(const std::u16string& path, USBDeviceInfo& info, bool withStrings) {
  platform::DeviceHandle handle = platform::open_device(path);
  if (!handle) return false;
  platform::WinError error = 0;
  platform::WinUsbInterface winusb = platform::winusb_initialize(handle, &error);
  if (!winusb) {
    YQ_EMBER_LOG_WARNING("%s: WinUsb_Initialize failed (%s)\n", kChannel, errorMessage(error).c_str());
    return false;
  }
  const bool ok = readWinUsbInfo(winusb, info, withStrings);
  // Released while the handle it was made from is still open.
  winusb.free();
  return ok;
}

}  // namespace YQ::Ember2
