#pragma once

// The device of the maker's own class driver (a microcontroller device):
// framed input messages on a thread of their own, handed to registered
// callbacks; bulk data on pipe 2.

#include <yq/ember2/USBDevice.hpp>

#include <cstdint>
#include <functional>
#include <string_view>

namespace YQ::Ember2 {

class YQUCDevice : public USBDevice {
 public:
  class OSImpl;
  /// A framed message: its 12-byte header, the payload right behind it.
  using GeneralCallback = std::function<void(const std::uint8_t* header)>;
  /// A message's payload and its length.
  using MessageCallback = std::function<void(const std::uint8_t* payload, std::uint32_t length)>;

  /// Callback kinds of setCallback.
  static constexpr int kTypeBDCallback = 1;
  static constexpr int kKind4Callback = 4;

  /// Closed, device class 3, no callbacks.
  YQUCDevice();
  /// Stops the input thread and waits for a pipe write in progress before
  /// the callbacks go.
  ~YQUCDevice() override;

  /// True for type 0xBD on product id 0xBABE without asking the driver;
  /// otherwise whether the driver's interface version is 3.  The further
  /// arguments are not used.
  virtual bool isMessageTypeSupported(std::uint8_t type, std::uint32_t unused1 = 0, std::uint32_t unused2 = 0);
  virtual void reservedOperation();
  virtual bool reservedQuery();
  /// Only pipe 2.  Writes are serialised; a first semaphore time-out (121)
  /// is retried once after 100 ms.
  virtual bool writePipe(std::uint32_t pipe, const void* data, std::uint32_t length);
  /// Kind 1 (type 0xBD messages) or 4 (kept; the input thread does not call
  /// it).  Starts streaming when the device is open and no input thread
  /// runs.  False for an empty callback, another kind, a closed device, or
  /// streaming that does not start.  May be called while the input thread
  /// runs: it calls the callback that was set when the message arrived.
  virtual bool setCallback(int kind, MessageCallback callback);
  /// Stops the input thread, then forgets the callbacks of kinds 1 and 4.
  virtual void clearCallbacks();
  /// Replaces the general callback (messages of other types), also with an
  /// empty one; neither starts nor stops the input thread.
  void setGeneralCallback(GeneralCallback callback);
  /// The driver's interface version; 0 when it cannot be read.
  virtual std::uint32_t driverInterfaceVersion();

 private:
  OSImpl* yqucImpl_;
};

/// Opens the path, asks the driver's interface version and closes the path
/// again: 255 when the path cannot be opened, 0 when the request fails.
std::uint32_t queryDriverInterfaceVersion(std::u16string_view path);

}  // namespace YQ::Ember2
