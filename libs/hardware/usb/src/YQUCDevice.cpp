#include <yq/ember2/YQUCDevice.hpp>
#include <yq/ember2/USBDeviceIdentity.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>

#include "DeviceThread.hpp"
#include "StreamedMessages.hpp"
#include "USBDeviceOSImpl.hpp"
#include "platform/clock.hpp"
#include "platform/little_endian.hpp"
#include "platform/win_error.hpp"

namespace YQ::Ember2 {

namespace {

namespace ioctl = platform::driver_ioctl;
namespace we = platform::win_error;

constexpr std::uint32_t kPipe = 2;
constexpr std::uint32_t kPipeRetryPauseMs = 100;
constexpr std::uint32_t kSupportedInterfaceVersion = 3;
constexpr std::uint8_t kTypeBD = 0xBD;
constexpr std::uint16_t kBabeProductId = 0xBABE;

/// The driver's interface version through an open handle; 0 when the
/// request fails or does not give exactly 4 bytes.
std::uint32_t readInterfaceVersion(const platform::DeviceHandle& handle) {
  std::uint8_t reply[4] = {};
  std::uint32_t got = 0;
  if (platform::device_io_control(handle, ioctl::driver_interface_version, nullptr, 0, reply, sizeof reply, &got,
                                  kIdentityTimeoutMs) != we::success ||
      got != sizeof reply)
    return 0;
  return platform::le::get32(reply);
}

}  // namespace

// ---------------------------------------------------------------------------

class YQUCDevice::OSImpl : public USBDevice::OSImpl {
 public:
  explicit OSImpl(YQUCDevice* owner) : USBDevice::OSImpl(owner) {}
  ~OSImpl() override { stopReading(); }

  /// Streaming start: the start request, then the input thread.
  bool startStreaming() {
    if (!YQ::Ember2::startStreaming(*owner_)) return false;
    startReading([this](const std::atomic<bool>& released) { inputThread(released); });
    return true;
  }

  bool writePipe(const void* data, std::uint32_t length) {
    std::lock_guard lock(writeMutex_);
    std::uint32_t result = deviceIoControl(ioctl::pipe_write, data, length, nullptr, 0, nullptr);
    if (result == we::sem_timeout) {
      platform::clock()->sleep_for(std::chrono::milliseconds(kPipeRetryPauseMs));
      result = deviceIoControl(ioctl::pipe_write, data, length, nullptr, 0, nullptr);
    }
    return result == we::success;
  }

  /// Waits for a pipe write in progress.
  void drainWrites() { std::lock_guard lock(writeMutex_); }

  template <typename Callback>
  void set(std::shared_ptr<const Callback>& slot, Callback callback) {
    auto shared = callback ? std::make_shared<const Callback>(std::move(callback)) : nullptr;
    std::lock_guard lock(callbackMutex_);
    slot = std::move(shared);
  }

  std::shared_ptr<const GeneralCallback> general_;
  std::shared_ptr<const MessageCallback> typeBD_;
  std::shared_ptr<const MessageCallback> kind4_;  ///< kept; no message calls it

 private:
  void stoppedOnReaderThread() override {
    // The thread ends without touching the device again: streaming stops
    // here, as the thread would stop it on its way out.
    deviceIoControl(ioctl::stop_streaming, nullptr, 0, nullptr, 0, nullptr);
  }

  void inputThread(const std::atomic<bool>& released) {
    enterDeviceThread(inputThreadName(*owner_));
    std::array<std::uint8_t, kStreamReplySize> reply{};
    // The release flag comes first: a callback may have destroyed the device.
    while (!released.load() && !stopFlag_.load()) {
      std::uint32_t got = 0;
      const std::uint32_t result = deviceIoControl(ioctl::read_framed_messages, nullptr, 0, reply.data(),
                                                   kStreamReplySize, &got, kInfiniteIoTimeoutMs, &stopEvent_);
      if (result == we::success) {
        deliver(std::span<const std::uint8_t>(reply.data(), std::min(got, kStreamReplySize)), released);
        continue;
      }
      // Not ready, aborted, removed, or anything else: a device that keeps
      // failing must not keep this thread spinning. A stop cuts it short.
      pauseInputThread(stopEvent_, kReadRetryPauseMs);
    }
    if (!released.load()) deviceIoControl(ioctl::stop_streaming, nullptr, 0, nullptr, 0, nullptr);
  }

  void deliver(std::span<const std::uint8_t> reply, const std::atomic<bool>& released) {
    // Copies taken under the lock: a callback replaced meanwhile is never
    // called half-replaced, and the one taken stays alive for this reply.
    std::shared_ptr<const GeneralCallback> general;
    std::shared_ptr<const MessageCallback> typeBD;
    {
      std::lock_guard lock(callbackMutex_);
      general = general_;
      typeBD = typeBD_;
    }
    if (!general && !typeBD) return;
    forEachFramedMessage(reply, [&](const std::uint8_t* header, std::uint8_t type, std::uint32_t length) {
      if (type == kTypeBD) {
        if (!typeBD) return false;  // the rest of the reply is dropped
        (*typeBD)(header + 12, length);
      } else {
        if (!general) return false;
        (*general)(header);
      }
      return !released.load();  // a callback released the device: nothing more of it
    });
  }

  std::mutex writeMutex_;
  std::mutex callbackMutex_;
};

// ---------------------------------------------------------------------------

YQUCDevice::YQUCDevice()
    : USBDevice(std::make_unique<OSImpl>(this), DeviceClass::YQUC), yqucImpl_(static_cast<OSImpl*>(&osImpl())) {}

YQUCDevice::~YQUCDevice() {
  yqucImpl_->stopReading();
  yqucImpl_->drainWrites();
}

bool YQUCDevice::isMessageTypeSupported(std::uint8_t type, std::uint32_t, std::uint32_t) {
  if (type == kTypeBD && info().productId == kBabeProductId) return true;
  return driverInterfaceVersion() == kSupportedInterfaceVersion;
}

void YQUCDevice::reservedOperation() {}

bool YQUCDevice::reservedQuery() { return false; }

bool YQUCDevice::writePipe(std::uint32_t pipe, const void* data, std::uint32_t length) {
  if (pipe != kPipe) return false;
  return yqucImpl_->writePipe(data, length);
}

bool YQUCDevice::setCallback(int kind, MessageCallback callback) {
  if (!callback) return false;
  if (kind == kTypeBDCallback)
    yqucImpl_->set(yqucImpl_->typeBD_, std::move(callback));
  else if (kind == kKind4Callback)
    yqucImpl_->set(yqucImpl_->kind4_, std::move(callback));
  else
    return false;
  if (!isOpen()) return false;
  if (yqucImpl_->readerThread().joinable()) return true;
  return yqucImpl_->startStreaming();
}

void YQUCDevice::clearCallbacks() {
  yqucImpl_->stopReading();
  yqucImpl_->set(yqucImpl_->typeBD_, MessageCallback{});
  yqucImpl_->set(yqucImpl_->kind4_, MessageCallback{});
}

void YQUCDevice::setGeneralCallback(GeneralCallback callback) {
  yqucImpl_->set(yqucImpl_->general_, std::move(callback));
}

std::uint32_t YQUCDevice::driverInterfaceVersion() { return readInterfaceVersion(yqucImpl_->handle()); }

std::uint32_t queryDriverInterfaceVersion(std::u16string_view path) {
  constexpr std::uint32_t kCannotOpen = 255;
  const platform::DeviceHandle handle = platform::open_device(path);
  if (!handle.valid()) return kCannotOpen;
  return readInterfaceVersion(handle);
}

}  // namespace YQ::Ember2
