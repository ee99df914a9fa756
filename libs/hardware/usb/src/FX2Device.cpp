/*
 * Drives an FX2 device: it reads firmware information on opening, sends commands, and runs a
 * thread that hands incoming messages to callbacks. startReading asks the driver to stream, sends
 * the settings and then starts the thread, so the device must already be open. The thread prefers
 * queued reads, falls back to single ones, and passes what it gets to dispatch, which picks a
 * callback by the first byte. Setters and dispatch share the callbacks under callbackMutex_, and
 * dispatch calls them with the mutex released.
 */
#include <yq/ember2/FX2Device.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "DeviceThread.hpp"
#include "StreamedMessages.hpp"
#include "USBDeviceOSImpl.hpp"
#include "platform/performance_counter.hpp"
#include "platform/win_error.hpp"

namespace YQ::Ember2 {

namespace {

namespace ioctl = platform::driver_ioctl;
namespace we = platform::win_error;

constexpr std::uint32_t kFirmwareInfoSize = 15;
// Limit for the data alone; the command byte in front makes the longest request 513 bytes.
constexpr std::uint32_t kMaxControlData = 512;
constexpr std::uint8_t kDefaultSettingA = 5;
constexpr std::uint8_t kDefaultSettingB = 2;

/// Truncation toward zero into the 32-bit range.
std::int32_t channelValue(float value) {
  // NaN would fail both range checks below and reach the cast, where converting it to an integer
  // is undefined.
  if (std::isnan(value)) return 0;
  const double v = std::trunc(static_cast<double>(value));
  // The limits are compared as doubles, which hold both 32-bit bounds exactly. 3.9 becomes 3, -3.9
  // becomes -3, and 1e10 is held at 2147483647 instead of overflowing the cast.
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

}  // namespace

// ---------------------------------------------------------------------------

class FX2Device::OSImpl : public USBDevice::OSImpl {
 public:
  explicit OSImpl(FX2Device* owner) : USBDevice::OSImpl(owner), fx2Owner_(owner) {}
  // The thread body uses this object, so the thread is stopped while the members of this class
  // still exist.
  ~OSImpl() override { stopReading(); }

  /// The base open, then the firmware information (whose failure leaves
  /// the information as it was and does not fail the open).
  bool open(const std::u16string& path) override {
    if (!USBDevice::OSImpl::open(path)) return false;
    const std::uint8_t command[2] = {0x01, 0x00};
    std::uint8_t reply[kFirmwareInfoSize] = {};
    std::uint32_t got = 0;
    // A reply of another length is ignored as a whole, so firmware_ is not left half updated.
    if (driverRequest(command, sizeof command, reply, sizeof reply, &got) && got == kFirmwareInfoSize) {
      FX2FirmwareInfo& info = fx2Owner_->firmware_;
      info.firmware = reply[3];
      info.settingAAvailable = reply[4] != 0;
      info.settingBAvailable = reply[5] != 0;
      info.extra[0] = reply[6];
      info.extra[1] = reply[7];
      // Three 16-bit values, high byte first, from reply[8] to reply[13]: the bytes 0x01 0x02 give
      // 0x0102, which is 258.
      for (int i = 0; i < 3; ++i)
        info.values[i] = static_cast<std::uint16_t>((reply[8 + 2 * i] << 8) | reply[9 + 2 * i]);
    }
    return true;
  }

  void startThread() {
    startReading([this](const std::atomic<bool>& released) { inputThread(released); });
  }

 private:
  void inputThread(const std::atomic<bool>& released) {
    enterDeviceThread(inputThreadName(*fx2Owner_));
    // Local to the thread, so each new start tries queued reads again. Once cleared, it stays
    // cleared until this thread ends.
    bool queued = true;
    std::array<std::uint8_t, kStreamReplySize> reply{};
    // The release flag comes first: a callback may have destroyed the device.
    while (!released.load() && !stopFlag_.load()) {
      // Cleared, so that a callback reading past a short message finds
      // zeros and never the bytes of an earlier read.
      reply.fill(0);
      std::uint32_t got = 0;
      // The read has no time limit of its own; stopEvent_ is passed along so that a stop can end
      // the wait.
      const std::uint32_t result =
          deviceIoControl(queued ? ioctl::read_queued_messages : ioctl::read_message, nullptr, 0, reply.data(),
                          kStreamReplySize, &got, kInfiniteIoTimeoutMs, &stopEvent_);
      if (result == we::success) {
        // The reported count is capped at the buffer size, so the span cannot reach past reply.
        const std::span<const std::uint8_t> bytes(reply.data(), std::min(got, kStreamReplySize));
        if (queued) {
          forEachQueuedPacket(
              bytes, [this, &released](const std::uint8_t* message, std::uint32_t length, std::uint64_t ticks) {
                // One queued read can hold several packets, and the callback for an earlier one
                // may have destroyed the device. The flag is therefore tested before fx2Owner_ is
                // used for the next.
                if (!released.load()) fx2Owner_->dispatch(message, length, ticks);
              });
        } else {
          // A single read brings no tick count, so the message is stamped on arrival, in the
          // performance counter units dispatch expects.
          const auto now = static_cast<std::uint64_t>(platform::query_performance_counter());
          fx2Owner_->dispatch(bytes.data(), static_cast<std::uint32_t>(bytes.size()), now);
        }
        continue;
      }
      // The test of queued matters: if single reads are refused with the same error, control goes
      // on to the pause below instead of looping at once.
      if (result == we::driver_invalid_ioctl && queued) {
        // The driver has no queued reads: single reads from now on.
        queued = false;
        continue;
      }
      // Not ready, aborted, removed, or anything else: a device that keeps
      // failing must not keep this thread spinning. A stop cuts it short.
      pauseInputThread(stopEvent_, kReadRetryPauseMs);
    }
  }

  FX2Device* fx2Owner_;
};

// ---------------------------------------------------------------------------

FX2Device::FX2Device()
    : USBDevice(std::make_unique<OSImpl>(this), DeviceClass::FX2), fx2Impl_(static_cast<OSImpl*>(&osImpl())) {}

// The thread calls dispatch, which uses the callbacks and their mutex. Those members are destroyed
// before the base class, so the thread has to stop here.
FX2Device::~FX2Device() { fx2Impl_->stopReading(); }

bool FX2Device::startReading() {
  if (!isOpen()) return false;
  if (!YQ::Ember2::startStreaming(*this)) return false;
  // B comes before A. A setting the firmware does not report as available is sent as its default:
  // with neither available the bytes are 0B FF 02 05.
  const std::uint8_t settings[4] = {0x0B, 0xFF, firmware_.settingBAvailable ? firmware_.settingB : kDefaultSettingB,
                                    firmware_.settingAAvailable ? firmware_.settingA : kDefaultSettingA};
  if (!driverRequest(settings, sizeof settings, nullptr, 0, nullptr)) return false;
  fx2Impl_->startThread();
  return true;
}

void FX2Device::stopReading() { fx2Impl_->stopReading(); }

// The value goes out as a signed 32-bit integer, low byte first, after the channel: -2.5 is cut to
// -2, or 0xFFFFFFFE, and sent as FE FF FF FF. The unsigned copy keeps the shifts free of sign
// extension.
bool FX2Device::sendChannelValue(std::uint8_t channel, float value) {
  const auto v = static_cast<std::uint32_t>(channelValue(value));
  const std::uint8_t request[5] = {channel, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  return deviceIoControl(ioctl::channel_value, request, sizeof request, nullptr, 0, nullptr) == we::success;
}

bool FX2Device::sendControlData(const void* data, std::uint32_t length) {
  // Zero length is accepted, even with a null pointer, and sends the command byte alone. The limit
  // check also protects the fixed buffer below.
  if (length > kMaxControlData || (length > 0 && !data)) return false;
  std::uint8_t command[1 + kMaxControlData];
  command[0] = 0x05;
  if (length > 0) std::memcpy(command + 1, data, length);
  return driverRequest(command, 1 + length, nullptr, 0, nullptr);
}

bool FX2Device::writeRam(std::uint32_t address, const void* data, std::uint32_t length) {
  // Address and length travel in 16-bit fields; without this check, address 0x10000 would be cut
  // to 0 and write to the wrong place.
  if (address > 0xFFFF || length > 0xFFFF) return false;
  VendorRequest request;
  request.bmRequestType = 0x40;  // host-to-device, vendor, device
  request.bRequest = 0xA0;
  request.wValue = static_cast<std::uint16_t>(address);
  request.wIndex = 0;
  request.wLength = static_cast<std::uint16_t>(length);
  // The request structure takes a non-const pointer for both directions; this transfer is host to
  // device, so the buffer is a source.
  request.data = const_cast<void*>(data);
  return vendorRequest(request, 0) == we::success;
}

// Stores an empty callback as a null pointer, which dispatch skips. The shared pointer lets a call
// in progress keep its function alive while another thread replaces it.
void FX2Device::setMessageCallback(int slot, MessageCallback callback) {
  auto shared = callback ? std::make_shared<const MessageCallback>(std::move(callback)) : nullptr;
  std::lock_guard lock(callbackMutex_);
  if (slot < 4)
    callbacks_[slot] = std::move(shared);
  else
    auxiliaryCallback_ = std::move(shared);
}

void FX2Device::setType3Callback(MessageCallback callback) { setMessageCallback(0, std::move(callback)); }
void FX2Device::setInputDataCallback(MessageCallback callback) {
  // Wrapping an empty callback would produce a lambda that counts as set, so clearing is handled
  // first. Both input data setters write the same member, and the later call wins.
  if (!callback) return setInputDataCallbackWithLength(nullptr);
  setInputDataCallbackWithLength([callback = std::move(callback)](const unsigned char* payload, std::uint32_t,
                                                                  const Timestamp& time) { callback(payload, time); });
}

void FX2Device::setInputDataCallbackWithLength(InputDataCallback callback) {
  auto shared = callback ? std::make_shared<const InputDataCallback>(std::move(callback)) : nullptr;
  std::lock_guard lock(callbackMutex_);
  inputDataCallback_ = std::move(shared);
}
void FX2Device::setType2Callback(MessageCallback callback) { setMessageCallback(2, std::move(callback)); }
void FX2Device::setTypeE0Callback(MessageCallback callback) { setMessageCallback(3, std::move(callback)); }
void FX2Device::setAuxiliaryCallback(MessageCallback callback) { setMessageCallback(4, std::move(callback)); }

void FX2Device::setType6And7Callback(KindCallback callback) {
  auto shared = callback ? std::make_shared<const KindCallback>(std::move(callback)) : nullptr;
  std::lock_guard lock(callbackMutex_);
  kindCallback_ = std::move(shared);
}

// Runs on the input thread. The first byte selects the callback and is left out of the payload;
// types without a case are dropped.
void FX2Device::dispatch(const unsigned char* message, std::uint32_t length, std::uint64_t ticks) {
  if (length == 0) return;  // not even a type byte
  const Timestamp time = Timestamp::fromPerformanceCounter(ticks);
  const unsigned char* payload = message + 1;
  const std::uint8_t type = message[0];
  int slot = -1;
  switch (type) {
    case 3:
      slot = 0;
      break;
    case 4: {
      std::shared_ptr<const InputDataCallback> callback;
      {
        // The lock covers just the copy of the pointer. A callback can then call a setter without
        // deadlock, and the copy keeps the function alive if it replaces itself.
        std::lock_guard lock(callbackMutex_);
        callback = inputDataCallback_;
      }
      // This callback gets the payload length without the type byte: a 10-byte message gives 9.
      if (callback) (*callback)(payload, length - 1, time);
      return;
    }
    case 2:
      slot = 2;
      break;
    case 0xE0:
      // The total includes the type byte, so the payload is 68 bytes. The callback is given no
      // length, and messages of another size are dropped.
      if (length == 69) slot = 3;
      break;
    case 6:
    case 7: {
      std::shared_ptr<const KindCallback> callback;
      {
        std::lock_guard lock(callbackMutex_);
        callback = kindCallback_;
      }
      // Types 6 and 7 share one callback, which tells them apart by its first argument: 1 for type
      // 6, 2 for type 7.
      if (callback) (*callback)(type == 6 ? 1 : 2, payload, time, true);
      return;
    }
    default:
      break;
  }
  if (slot < 0) return;
  std::shared_ptr<const MessageCallback> callback;
  {
    std::lock_guard lock(callbackMutex_);
    callback = callbacks_[slot];
  }
  if (callback) (*callback)(payload, time);
}

}  // namespace YQ::Ember2
