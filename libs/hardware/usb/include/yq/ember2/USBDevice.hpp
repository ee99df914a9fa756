#pragma once

// The base of every device object of the hardware layer: one device
// interface opened by its path, its identity, and the requests of the
// maker's USB kernel driver.

#include <yq/ember2/DeviceClass.hpp>
#include <yq/ember2/USBDeviceInfo.hpp>
#include <yq/ember2/USBDeviceOSHandle.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class Event;
}

namespace YQ::Ember2 {

/// A USB control transfer sent through the driver's vendor-request call.
struct VendorRequest {
  std::uint8_t bmRequestType = 0;  ///< bit 7 direction (1 device-to-host), bits 5-6 type, bits 0-1 recipient
  std::uint8_t bRequest = 0;
  std::uint16_t wValue = 0;
  std::uint16_t wIndex = 0;
  std::uint16_t wLength = 0;      ///< bytes of `data`
  void* data = nullptr;           ///< wLength bytes: sent (host-to-device) or received (device-to-host)
  std::uint32_t transferred = 0;  ///< written by the call: bytes received
};

/// Time-out of a driver request that the caller leaves to the default (0),
/// the default itself, and "no limit".
inline constexpr std::uint32_t kDefaultIoTimeoutMs = 500;
inline constexpr std::uint32_t kInfiniteIoTimeoutMs = 0xFFFFFFFF;

/// An opened USB device interface with its driver I/O.
///
/// Device operations give bool or a Windows error number (0 success); none
/// throws.  Any number of threads may send requests at once; opening,
/// closing and the descriptor reads belong to one thread.
class USBDevice {
 public:
  class OSImpl;

  /// Closed, device class 0, empty path and info.
  USBDevice();
  virtual ~USBDevice();
  USBDevice(const USBDevice&) = delete;
  USBDevice& operator=(const USBDevice&) = delete;

  /// Opens the interface behind the handle and reads the device's identity.
  /// A device whose identity cannot be read is closed again and false
  /// returned (onOpened is then not called).  On success onOpened runs and
  /// the result is whether the device is still open afterwards.  A device
  /// that is open is closed first.
  bool open(const USBDeviceOSHandle& handle);

  /// Empties the path, clears the open flag and closes the interface.  The
  /// info stays.
  virtual void close();

  /// Sends a control transfer; `timeoutMs` 0 means the default 500 ms.
  /// Gives 0 or a Windows error number; request.transferred receives the
  /// bytes of a device-to-host transfer, never more than wLength.
  virtual std::uint32_t vendorRequest(VendorRequest& request, std::uint32_t timeoutMs = 0);

  /// Called after a successful open; does nothing here.
  virtual void onOpened();

  /// One driver request through the calling thread's overlapped record:
  /// 0 on success, otherwise a Windows error number, 258 after the
  /// time-out (0 meaning 500 ms), 1223 when `cancelEvent` was set first.
  /// Nothing is written into `out` after the call has returned.
  std::uint32_t deviceIoControl(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                                std::uint32_t outSize, std::uint32_t* bytesReturned, std::uint32_t timeoutMs = 0,
                                platform::Event* cancelEvent = nullptr);

  /// Raw command bytes to the driver (request 0x80892018) with the default
  /// time-out; a null `out` takes the reply into a 512-byte scratch buffer.
  bool driverRequest(const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                     std::uint32_t* bytesReturned);

  /// The driver version as "major.minor.patch"; false when it cannot be read.
  bool driverVersionString(std::string& text);
  /// The driver version (major << 24 | minor << 16 | patch << 8), read once.
  bool readDriverVersion(std::uint32_t& version);

  /// The 18-byte device descriptor, read anew on every call; `length` its
  /// bLength.  Null with length 0 on failure.
  const std::uint8_t* getDeviceDescriptor(std::uint32_t& length);
  /// The whole first configuration descriptor, read once per open.  Null
  /// with length 0 on failure.
  const std::uint8_t* getConfigurationDescriptor(std::uint32_t& length);
  /// String descriptor `index` in the device's first language, as UTF-8.
  bool getStringDescriptor(std::uint8_t index, std::string& text);

  /// Data-less requests of the firmware-update driver; true on success.
  bool dfuDetachRequest();
  bool dfuReturnToRuntimeRequest();
  bool dfuRequest909();
  bool dfuRequest90A();

  bool isOpen() const noexcept { return open_.load(std::memory_order_acquire); }
  std::int32_t deviceClass() const noexcept { return deviceClass_; }
  const std::u16string& path() const noexcept { return path_; }
  const USBDeviceInfo& info() const noexcept { return info_; }

 protected:
  /// For derived classes: their own OSImpl (made with this object as
  /// owner) and their device class code.
  USBDevice(std::unique_ptr<OSImpl> impl, std::int32_t deviceClass);

  OSImpl& osImpl() const noexcept { return *impl_; }

 private:
  std::unique_ptr<OSImpl> impl_;
  // Read by other threads (a driver's settings) while the device opens.
  std::atomic<bool> open_{false};
  std::int32_t deviceClass_ = DeviceClass::USB;
  std::u16string path_;
  USBDeviceInfo info_;
};

}  // namespace YQ::Ember2
