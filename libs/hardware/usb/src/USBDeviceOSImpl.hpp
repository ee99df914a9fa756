#pragma once

// The platform side of USBDevice: the open handle, the driver I/O primitive,
// the descriptor and version caches and the input thread of derived devices.
// Derived device classes derive their own OSImpl from this one.

#include <yq/ember2/ThreadOverlappedMap.hpp>
#include <yq/ember2/USBDevice.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/event.hpp"
#include "platform/usb_driver.hpp"

namespace YQ::Ember2 {

class USBDevice::OSImpl {
 public:
  explicit OSImpl(USBDevice* owner = nullptr);
  virtual ~OSImpl();
  OSImpl(const OSImpl&) = delete;
  OSImpl& operator=(const OSImpl&) = delete;

  /// Opens the interface (read/write, shared, overlapped).  False (and no
  /// handle) when it cannot be opened.
  virtual bool open(const std::u16string& path);
  /// Stops the input thread, closes the handle and drops the
  /// configuration-descriptor cache.
  virtual void close();
  /// The identity through the driver; for device class 0 the ids of the
  /// path when the driver cannot be asked.
  virtual bool readInfo(USBDeviceInfo& info);
  /// The driver version, read from the driver once and then cached.
  virtual bool readDriverVersion(std::uint32_t& version);
  /// Called by the owner's destructor.  True when this object is to outlive
  /// its owner because the owner goes on a thread of this object that still
  /// has work to end: that thread then deletes this object.
  virtual bool outliveOwner() { return false; }

  std::uint32_t deviceIoControl(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                                std::uint32_t outSize, std::uint32_t* bytesReturned, std::uint32_t timeoutMs = 0,
                                platform::Event* cancelEvent = nullptr);

  bool driverRequest(const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                     std::uint32_t* bytesReturned);
  bool readStringDescriptor(std::uint8_t index, std::u16string& text);
  bool readAudioDriverValues(std::int32_t& first, std::int32_t& second);

  const std::uint8_t* getDeviceDescriptor(std::uint32_t& length);
  const std::uint8_t* getConfigurationDescriptor(std::uint32_t& length);

  /// Starts the input thread of a derived device, taking part in the process
  /// clock's time; a thread that ended by itself is joined first.  The
  /// thread gets its release flag: once it is set, the device may be gone,
  /// and the thread ends without touching it again.  It is checked first
  /// after every callback.
  void startReading(std::function<void(const std::atomic<bool>& released)> inputThread);
  /// Ends the input thread of a derived device: sets the stop flag, signals
  /// the stop event, joins the thread and resets the event.  Called on the
  /// input thread itself (a callback closing or destroying its device), it
  /// sets the thread's release flag and detaches it instead: the thread ends
  /// when the callback returns.  Ends with the stop flag cleared in every
  /// case.
  void stopReading();
  /// Whether the calling thread is this device's input thread.
  bool onReaderThread() const noexcept;

  USBDevice* owner() const noexcept { return owner_; }
  void setOwner(USBDevice* owner) noexcept { owner_ = owner; }
  bool isOpen() const noexcept { return handle_.valid(); }
  const platform::DeviceHandle& handle() const noexcept { return handle_; }

  std::thread& readerThread() noexcept { return readerThread_; }
  platform::Event& stopEvent() noexcept { return stopEvent_; }
  std::atomic<bool>& stopFlag() noexcept { return stopFlag_; }
  const ThreadOverlappedMap& overlappedMap() const noexcept { return overlapped_; }

 protected:
  /// What a device does, on its input thread, when a callback stops reading
  /// there: the thread itself no longer touches the device afterwards.
  virtual void stoppedOnReaderThread() {}

  USBDevice* owner_;
  platform::DeviceHandle handle_;
  std::array<std::uint8_t, 18> deviceDescriptor_{};
  std::unique_ptr<std::uint8_t[]> configDescriptor_;
  std::uint32_t configDescriptorLength_ = 0;
  std::uint32_t driverVersion_ = 0;
  std::thread readerThread_;
  ThreadOverlappedMap overlapped_{OverlappedPair::WriteEvents};
  platform::Event stopEvent_{platform::Event::Reset::manual, false};
  std::atomic<bool> stopFlag_{false};
  /// The current input thread's release flag, shared with the thread.
  std::shared_ptr<std::atomic<bool>> released_;
};

}  // namespace YQ::Ember2
