#pragma once

// The platform side of USBBulkDevice: the WinUSB interface, the I/O thread
// with its io_context, and the open endpoints with their overlapped records.

#include <yq/ember2/USBBulkDevice.hpp>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "USBDeviceOSImpl.hpp"
#include "platform/event.hpp"
#include "platform/event_fd.hpp"
#include "platform/winusb.hpp"

namespace YQ::Ember2 {

/// One open bulk pipe.
class OpenEndpointBase {
 public:
  OpenEndpointBase() = default;
  virtual ~OpenEndpointBase();
  OpenEndpointBase(const OpenEndpointBase&) = delete;
  OpenEndpointBase& operator=(const OpenEndpointBase&) = delete;

  /// Zero-length packets, bound to the device and the endpoint address.
  std::function<bool()> sendZeroLengthPacketAsync;
  std::function<USBBulkDevice::SyncWriteResult(std::chrono::milliseconds)> sendZeroLengthPacketSync;
  /// The completion of the pending asynchronous transfer.
  std::function<void(std::error_code, std::span<const std::byte>)> readCompletion;
  std::function<void(std::error_code, std::uint64_t)> writeCompletion;

  /// Start of the current asynchronous write on platform::clock(); the
  /// lowest value when no zero-length packet is pending.
  std::int64_t writeStartNs = std::numeric_limits<std::int64_t>::min();
  /// Time-out of the current asynchronous transfer (at least 20 ms).
  std::uint64_t timeoutMs = 20;
  bool zeroLengthPacketPending = false;
  std::uint64_t bytesWritten = 0;

  // The idle event and what closing waits for, under one mutex.
  /// Marks the endpoint busy when it is idle and not closing: one step.
  bool tryMarkBusy(bool& closing);
  bool isIdle();
  void markIdle();
  /// A synchronous transfer starts (no error) or is refused: while an
  /// asynchronous one runs (operation_in_progress) or when closing
  /// (bad_file_descriptor).
  std::error_code enterSync();
  void leaveSync();
  /// The I/O thread runs a completion of this endpoint.
  void enterCallback();
  /// True when the endpoint is now to be destroyed (closed from its own
  /// I/O thread while busy).
  bool leaveCallback();
  /// Refuses new transfers from now on.
  void setClosing();
  bool closing();
  /// Waits until no synchronous transfer runs.
  void waitNoSync();
  /// Waits until idle with no completion running.
  void waitQuiescent();
  /// Runs `issue` (which starts a transfer) unless the endpoint is closing,
  /// so that no transfer starts after closing has aborted the pipe.
  bool issueUnlessClosing(const std::function<bool()>& issue);
  /// Marks the endpoint for destruction by its last completion; true when
  /// nothing runs and it can go at once.
  bool orphan();

  std::mutex stateMutex;

 private:
  std::condition_variable cv_;
  bool idle_ = true;
  bool closing_ = false;
  bool orphaned_ = false;
  int syncUsers_ = 0;
  int callbacks_ = 0;
};

class USBBulkDevice::OSImpl : public USBDevice::OSImpl {
 public:
  class OpenEndpoint;

  explicit OSImpl(std::uint8_t osByte);
  ~OSImpl() override;

  /// Opens the interface and starts the I/O thread; false while an earlier
  /// I/O thread, left to end after a close on itself, still runs and this
  /// is that thread.
  bool open(const std::u16string& path) override;
  /// Stops the I/O thread and closes the interface.  On the I/O thread
  /// itself (a completion closing or releasing its device) the thread is
  /// detached instead: it runs until the completions of the closed pipes
  /// have run, closes the interface and ends.
  void close() override;
  bool readInfo(USBDeviceInfo& info) override;
  /// True on the I/O thread after a close there: the thread deletes this
  /// object when it ends.
  bool outliveOwner() override;

  /// The bulk pipe of an address in alternate setting 0, or null.
  std::unique_ptr<OpenEndpoint> openEndpoint(std::uint8_t endpoint);
  /// Aborts the pipe; false when the abort failed.
  bool closeEndpoint(OpenEndpoint& endpoint);
  void setPipeTimeout(OpenEndpoint& endpoint, std::uint64_t timeoutMs);

  std::variant<std::error_code, std::uint64_t> readPipeSync(OpenEndpoint& endpoint, std::uint64_t timeoutMs,
                                                            std::span<std::byte> buffer);
  USBBulkDevice::SyncWriteResult writePipeSync(OpenEndpoint& endpoint, std::uint64_t timeoutMs,
                                               std::span<const std::byte> data);
  bool readPipeAsync(OpenEndpoint& endpoint, std::span<std::byte> buffer);
  bool writePipeAsync(OpenEndpoint& endpoint, std::span<const std::byte> data);

  /// Whether the calling thread is the I/O thread.
  bool onIoThread() const noexcept { return ioThreadId_.load() == std::this_thread::get_id(); }
  /// Keeps an endpoint closed from the I/O thread until its last completion.
  void adoptOrphan(std::unique_ptr<OpenEndpointBase> endpoint);
  void releaseOrphan(const OpenEndpointBase* endpoint);

  std::uint8_t osByte() const noexcept { return osByte_; }
  const platform::WinUsbInterface& winusb() const noexcept { return winusb_; }
  boost::asio::io_context& ioContext() noexcept { return io_; }

 private:
  void arm(OpenEndpoint& endpoint);
  void onTransferEvent(OpenEndpoint& endpoint);
  void runIoThread();
  void runHandlers();
  /// Waits until an I/O thread detached by a close on itself has ended;
  /// false (at once) on that thread itself.
  bool waitForDetachedIoThread();
  /// First thing of every handler on the I/O thread: the thread counts in
  /// the clock's time again for the handler's run.
  void countInForHandler();

  std::uint8_t osByte_;
  platform::WinUsbInterface winusb_;
  boost::asio::io_context io_;
  std::thread ioThread_;
  std::atomic<std::thread::id> ioThreadId_{};
  /// The I/O thread's stretch off the clock while it waits (I/O thread only).
  platform::OffClock* idle_ = nullptr;
  std::mutex orphansMutex_;
  std::condition_variable orphansCv_;
  std::vector<std::unique_ptr<OpenEndpointBase>> orphans_;
  /// Closed on the I/O thread: the detached thread still ends its work
  /// (under orphansMutex_, as the next one).
  bool detachedIoThread_ = false;
  /// The detached I/O thread deletes this object when it ends.
  bool deleteWhenDone_ = false;
};

class USBBulkDevice::OSImpl::OpenEndpoint : public OpenEndpointBase {
 public:
  OpenEndpoint(boost::asio::io_context& io, std::uint8_t address);
  ~OpenEndpoint() override;

  const std::uint8_t address;
  /// The time-out last given to the pipe's policy (-1: none yet).
  std::int64_t policyTimeoutMs = -1;
  std::mutex policyMutex;
  /// The record of the asynchronous transfers; its auto-reset event is
  /// mirrored to `signal`, which the I/O thread watches.
  platform::EventFd signal;
  platform::Event event{platform::Event::Reset::automatic, false};
  platform::WinUsbOverlapped overlapped{&event};
  boost::asio::posix::stream_descriptor watch;
  /// The current asynchronous transfer.
  bool writing = false;
  std::span<std::byte> readBuffer;
};

}  // namespace YQ::Ember2
