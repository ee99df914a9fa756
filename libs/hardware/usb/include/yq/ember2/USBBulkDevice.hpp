#pragma once

// The USB device of a WinUSB interface: bulk pipes opened by endpoint
// address, synchronous transfers with a time-out, asynchronous transfers
// whose completions run on the device's own I/O thread, and the zero-length
// packet that ends a write of whole 512-byte packets.

#include <yq/ember2/USBDevice.hpp>
#include <yq/nonnull_function.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace platform {
class WinUsbInterface;
}

namespace YQ::Ember2 {

class OpenEndpointBase;

/// A WinUSB device interface (device class 4).
///
/// Results are std::error_code values (makeErrorCode of the WinUSB error;
/// std::errc::bad_file_descriptor for an endpoint that is not open,
/// std::errc::operation_in_progress while an asynchronous transfer runs on
/// it).  One asynchronous transfer per endpoint at a time; its completion is
/// called exactly once, on the I/O thread, and never after closeBulkPipe or
/// close has returned.
class USBBulkDevice : public USBDevice {
 public:
  class OSImpl;

  struct SyncWriteResult {
    std::error_code error;
    std::uint64_t bytesWritten = 0;
  };

  using ReadCompletion = yq::nonnull_function<void(std::error_code, std::span<const std::byte>)>;
  using WriteCompletion = yq::nonnull_function<void(std::error_code, std::uint64_t)>;

  /// `osByte` is carried by the platform part and not used.
  explicit USBBulkDevice(std::uint8_t osByte = 255);
  ~USBBulkDevice() override;

  /// Opens the bulk pipe of an endpoint address of alternate setting 0.
  /// False when there is no such pipe or it is not a bulk pipe; true (the
  /// open endpoint kept) when it is open already.
  bool openBulkPipe(std::uint8_t endpoint);
  /// Aborts the pipe's transfers, waits for a pending completion to have run
  /// and forgets the endpoint.  False when it was not open.
  bool closeBulkPipe(std::uint8_t endpoint);

  /// Reads up to buffer.size() bytes: the error, or the number of bytes read.
  std::variant<std::error_code, std::uint64_t> readFromBulkPipe(std::uint8_t endpoint,
                                                                std::chrono::milliseconds timeout,
                                                                std::span<std::byte> buffer);
  /// Reads up to maxLength bytes into a temporary buffer (on the stack up to
  /// 16383 bytes) and hands them to the visitor.
  std::error_code readFromBulkPipeAndVisit(std::uint8_t endpoint, std::chrono::milliseconds timeout,
                                           std::size_t maxLength,
                                           const std::function<void(std::span<const std::byte>)>& visitor);
  /// True when the read was started; `completion` then gets the error, or no
  /// error and the bytes read from `buffer`, which must stay valid until then.
  bool readFromBulkPipeAsync(std::uint8_t endpoint, std::chrono::milliseconds timeout, std::span<std::byte> buffer,
                             ReadCompletion completion);

  SyncWriteResult writeToBulkPipe(std::uint8_t endpoint, std::chrono::milliseconds timeout,
                                  std::span<const std::byte> data);
  /// True when the write was started; `completion` then gets the error and
  /// the bytes written.  `data` must stay valid until then.
  bool writeToBulkPipeAsync(std::uint8_t endpoint, std::chrono::milliseconds timeout, std::span<const std::byte> data,
                            WriteCompletion completion);

  /// Closes every open endpoint as closeBulkPipe does, then the device.
  /// Called on the I/O thread it throws std::system_error.
  void close() override;
  /// Lets pipes be opened from now on.
  void onOpened() override;

  /// Largest read of readFromBulkPipeAndVisit kept on the stack.
  static constexpr std::size_t kMaxStackRead = 16383;

 private:
  OSImpl& bulkImpl() const noexcept;
  /// Looks an endpoint up (under the mutex) and readies it for a transfer.
  OpenEndpointBase* startTransfer(std::uint8_t endpoint, std::chrono::milliseconds timeout, bool async, bool write,
                                  std::size_t length, const char* operation, std::error_code& error);
  void closeEndpoints(std::vector<std::pair<std::uint8_t, std::unique_ptr<OpenEndpointBase>>>& endpoints);
  /// openBulkPipe's work once the call is counted.
  bool openEndpoint(std::uint8_t endpoint);

  std::mutex endpointsMutex_;
  std::vector<std::pair<std::uint8_t, std::unique_ptr<OpenEndpointBase>>> endpoints_;
  /// Whether pipes may be opened: from a successful open until close starts.
  bool acceptingPipes_ = false;
  /// openBulkPipe and closeBulkPipe calls under way: close waits for them
  /// before it frees the interface and stops the I/O thread (which runs the
  /// last completions of a closing pipe); calls made meanwhile fail at once.
  int pipeCalls_ = 0;
  bool closing_ = false;
  std::condition_variable pipeCallsDone_;
  /// Counts a pipe call for its length; false while close runs.
  bool enterPipeCall();
  void leavePipeCall();
  /// Waits until no pipe call is under way.
  void waitForPipeCalls();
};

/// The identity of a WinUSB device: ids from its device descriptor and,
/// with strings, its manufacturer, product and serial-number strings (an
/// index of 0 leaves a string empty without a request).
bool readWinUsbInfo(const platform::WinUsbInterface& winusb, USBDeviceInfo& info, bool withStrings);
/// String descriptor `index` in US English as UTF-8; false (text empty)
/// when it cannot be read or the reply holds no text.
bool readWinUsbString(const platform::WinUsbInterface& winusb, std::uint8_t index, std::string& text);
/// Opens the path, initialises WinUSB on it and reads the identity.
bool readWinUsbInfoAtPath(const std::u16string& path, USBDeviceInfo& info, bool withStrings);

}  // namespace YQ::Ember2
