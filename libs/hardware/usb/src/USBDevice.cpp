#include "USBDeviceOSImpl.hpp"

#include <yq/ember2/Log.hpp>
#include <yq/ember2/USBDeviceIdentity.hpp>

#include <boost/format.hpp>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/thread.hpp"
#include "platform/usb_requests.hpp"
#include "platform/win_error.hpp"

namespace YQ::Ember2 {

namespace {

namespace ioctl = platform::driver_ioctl;
namespace we = platform::win_error;

constexpr const char* kChannel = "USBDevice";

/// Scratch size of a driver request whose caller wants no reply.
constexpr std::uint32_t kDriverReplyScratch = 512;
/// A string descriptor reply: at most 255 bytes, three spare.
constexpr std::uint32_t kStringDescriptorBuffer = 258;
/// Configuration-descriptor buffers: 512 bytes first, doubled while below this.
constexpr std::uint32_t kFirstConfigBuffer = 512;
constexpr std::uint32_t kConfigBufferLimit = 65536;

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

/// Clears a flag when it leaves scope.
class BusyGuard {
 public:
  explicit BusyGuard(bool& flag) noexcept : flag_(flag) { flag_ = true; }
  ~BusyGuard() { flag_ = false; }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  bool& flag_;
};

}  // namespace

// ---------------------------------------------------------------------------
// USBDevice::OSImpl

USBDevice::OSImpl::OSImpl(USBDevice* owner) : owner_(owner) {}

USBDevice::OSImpl::~OSImpl() {
  stopReading();
  handle_.close();
}

bool USBDevice::OSImpl::open(const std::u16string& path) {
  platform::DeviceHandle opened = platform::open_device(path);
  if (!opened.valid()) return false;
  handle_ = std::move(opened);
  return true;
}

void USBDevice::OSImpl::close() {
  stopReading();
  handle_.close();
  configDescriptor_.reset();
  configDescriptorLength_ = 0;
}

bool USBDevice::OSImpl::readInfo(USBDeviceInfo& info) {
  if (readInfoFromDriver(handle_, info, true)) return true;
  if (owner_ && owner_->deviceClass() == DeviceClass::USB) {
    // readInfoFromDriver left the strings empty: only the ids are known.
    parseIdsFromPath(owner_->path(), info);
    return true;
  }
  return false;
}

bool USBDevice::OSImpl::readDriverVersion(std::uint32_t& version) {
  if (driverVersion_ == 0) {
    std::uint8_t reply[platform::driver_version_reply_size] = {};
    std::uint32_t got = 0;
    const std::uint32_t result =
        deviceIoControl(ioctl::driver_version, nullptr, 0, reply, sizeof reply, &got, kIdentityTimeoutMs);
    if (result != we::success || got < platform::driver_version_reply_size) return false;
    driverVersion_ = platform::decode_driver_version(reply);
  }
  version = driverVersion_;
  return true;
}

std::uint32_t USBDevice::OSImpl::deviceIoControl(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                                                 std::uint32_t outSize, std::uint32_t* bytesReturned,
                                                 std::uint32_t timeoutMs, platform::Event* cancelEvent) {
  if (timeoutMs == 0) timeoutMs = kDefaultIoTimeoutMs;
  std::uint32_t scratch = 0;
  if (!bytesReturned) bytesReturned = &scratch;
  *bytesReturned = 0;

  OverlappedPair& pair = overlapped_.get(ThreadOverlappedMap::currentThreadId());

  // A thread re-entering while its own record carries a request (a clock
  // timer or a device answer running inside the wait of the primitive) gets
  // a record of its own for this one request.
  std::uint32_t result;
  if (pair.writeBusy || !pair.writeEvent()) {
    platform::Event ownEvent(platform::Event::Reset::manual, false);
    platform::Overlapped ownRecord(&ownEvent);
    result = platform::device_io_control(handle_, code, in, inSize, out, outSize, bytesReturned, ownRecord, timeoutMs,
                                         cancelEvent);
  } else {
    BusyGuard busy(pair.writeBusy);
    result = platform::device_io_control(handle_, code, in, inSize, out, outSize, bytesReturned, pair.write(),
                                         timeoutMs, cancelEvent);
  }

  if (result == we::wait_timeout)
    YQ_EMBER_LOG_INFO("%s: deviceIoControl timed out after %d ms)\n", kChannel, static_cast<int>(timeoutMs));
  // The display request reports a general failure for what it has done.
  if (result == we::gen_failure && code == ioctl::display_request) return we::success;
  return result;
}

bool USBDevice::OSImpl::driverRequest(const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                                      std::uint32_t* bytesReturned) {
  std::uint8_t scratch[kDriverReplyScratch];
  if (!out) {
    out = scratch;
    outSize = kDriverReplyScratch;
  }
  return deviceIoControl(ioctl::driver_request, in, inSize, out, outSize, bytesReturned) == we::success;
}

bool USBDevice::OSImpl::readStringDescriptor(std::uint8_t index, std::u16string& text) {
  text.clear();
  std::uint8_t reply[kStringDescriptorBuffer] = {};
  std::uint32_t got = 0;
  const auto languages = platform::DescriptorRequest{0, platform::usb_descriptor::string, 0, 0}.encode();
  if (deviceIoControl(ioctl::get_descriptor, languages.data(), languages.size(), reply, sizeof reply, &got) !=
          we::success ||
      got < 4)
    return false;
  const std::uint16_t language = le16(reply + 2);

  std::memset(reply, 0, sizeof reply);
  got = 0;
  const auto request = platform::DescriptorRequest{0, platform::usb_descriptor::string, index, language}.encode();
  if (deviceIoControl(ioctl::get_descriptor, request.data(), request.size(), reply, sizeof reply, &got) != we::success)
    return false;
  return stringDescriptorText(reply, got, text);
}

bool USBDevice::OSImpl::readAudioDriverValues(std::int32_t& first, std::int32_t& second) {
  std::uint8_t reply[32] = {};
  std::uint32_t got = 0;
  // Both values must have come from the driver: a short reply is a failure.
  if (deviceIoControl(ioctl::audio_driver_values, nullptr, 0, reply, sizeof reply, &got) != we::success || got < 5)
    return false;
  first = reply[0];
  second = reply[4];
  return true;
}

const std::uint8_t* USBDevice::OSImpl::getDeviceDescriptor(std::uint32_t& length) {
  length = 0;
  const auto request = platform::DescriptorRequest{0, platform::usb_descriptor::device, 0, 0}.encode();
  std::uint32_t got = 0;
  if (deviceIoControl(ioctl::get_descriptor, request.data(), request.size(), deviceDescriptor_.data(),
                      deviceDescriptor_.size(), &got) != we::success ||
      got < deviceDescriptor_.size())
    return nullptr;
  // The descriptor's own length byte, but never more than was read into the
  // buffer.
  length = std::min<std::uint32_t>({deviceDescriptor_[0], got, static_cast<std::uint32_t>(deviceDescriptor_.size())});
  return deviceDescriptor_.data();
}

const std::uint8_t* USBDevice::OSImpl::getConfigurationDescriptor(std::uint32_t& length) {
  if (configDescriptor_) {
    length = configDescriptorLength_;
    return configDescriptor_.get();
  }
  length = 0;
  const auto request = platform::DescriptorRequest{0, platform::usb_descriptor::configuration, 1, 0}.encode();
  for (std::uint32_t size = kFirstConfigBuffer; size < kConfigBufferLimit; size *= 2) {
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[size]());
    if (!buffer) return nullptr;
    std::uint32_t got = 0;
    const std::uint32_t result =
        deviceIoControl(ioctl::get_descriptor, request.data(), request.size(), buffer.get(), size, &got);
    if (result == we::success) {
      // wTotalLength must describe exactly the bytes the device sent.
      const std::uint32_t total = got >= 4 ? le16(buffer.get() + 2) : 0;
      if (total != got) {
        YQ_EMBER_LOG_WARNING("%s: configuration descriptor: wTotalLength %u, %u bytes read\n", kChannel,
                             static_cast<unsigned>(total), static_cast<unsigned>(got));
        return nullptr;
      }
      configDescriptor_ = std::move(buffer);
      configDescriptorLength_ = got;
      length = got;
      return configDescriptor_.get();
    }
    if (result != we::insufficient_buffer && result != we::invalid_user_buffer) return nullptr;
  }
  return nullptr;
}

void USBDevice::OSImpl::startReading(std::function<void(const std::atomic<bool>& released)> inputThread) {
  if (readerThread_.joinable()) stopReading();
  struct Run {
    std::atomic<bool> released{false};
    std::mutex started;  // held until the thread is known as this device's
  };
  auto run = std::make_shared<Run>();
  std::unique_lock started(run->started);
  // The thread owns its release flag and its function: a device released
  // from its own callback leaves both to the thread. It waits until it is
  // stored as the device's reader, so that a callback stopping it at once
  // finds it there.
  readerThread_ = platform::start_thread([run, inputThread = std::move(inputThread)] {
    { std::lock_guard wait(run->started); }
    inputThread(run->released);
  });
  released_ = std::shared_ptr<std::atomic<bool>>(run, &run->released);
  started.unlock();
}

bool USBDevice::OSImpl::onReaderThread() const noexcept {
  return readerThread_.joinable() && readerThread_.get_id() == std::this_thread::get_id();
}

void USBDevice::OSImpl::stopReading() {
  if (readerThread_.joinable()) {
    stopFlag_.exchange(true);
    stopEvent_.set();
    if (onReaderThread()) {
      // A callback closes or destroys its own device: the thread cannot
      // join itself.  It ends when the callback returns.
      stoppedOnReaderThread();
      released_->store(true);
      readerThread_.detach();
    } else {
      platform::join_thread(readerThread_);
    }
    stopEvent_.reset();
  }
  released_.reset();
  stopFlag_.store(false);
}

// ---------------------------------------------------------------------------
// USBDevice

USBDevice::USBDevice() : USBDevice(std::make_unique<OSImpl>(), DeviceClass::USB) {}

USBDevice::USBDevice(std::unique_ptr<OSImpl> impl, std::int32_t deviceClass)
    : impl_(std::move(impl)), deviceClass_(deviceClass) {
  impl_->setOwner(this);
}

USBDevice::~USBDevice() {
  // Released on a thread of its own implementation, the implementation is
  // left to that thread, which ends it; otherwise it closes its handle when
  // it goes.
  if (impl_->outliveOwner())
    (void)impl_.release();
  else
    impl_.reset();
}

bool USBDevice::open(const USBDeviceOSHandle& handle) {
  if (open_) close();
  // Whatever this object knew of a device before belongs to that device.
  info_ = USBDeviceInfo{};

  open_ = impl_->open(handle.path());
  if (!open_) return false;
  path_ = handle.path();

  if (impl_->readInfo(info_)) {
    onOpened();
    return open_;
  }
  impl_->close();
  open_ = false;
  path_.clear();
  return false;
}

void USBDevice::close() {
  path_.clear();
  open_ = false;
  impl_->close();
}

std::uint32_t USBDevice::vendorRequest(VendorRequest& request, std::uint32_t timeoutMs) {
  request.transferred = 0;
  const auto header = platform::VendorRequestHeader::from_setup(request.bmRequestType, request.bRequest, request.wValue,
                                                                request.wIndex, request.wLength)
                          .encode();
  constexpr auto headerSize = static_cast<std::uint32_t>(platform::VendorRequestHeader::size);

  if (!request.data || request.wLength == 0)
    return impl_->deviceIoControl(platform::driver_ioctl::vendor_request, header.data(), headerSize, nullptr, 0,
                                  nullptr, timeoutMs);

  if (request.bmRequestType & 0x80) {
    // The caller's buffer holds wLength bytes: the driver gets exactly
    // that much room, and the count reported never exceeds it.
    std::uint32_t got = 0;
    const std::uint32_t result = impl_->deviceIoControl(platform::driver_ioctl::vendor_request, header.data(),
                                                        headerSize, request.data, request.wLength, &got, timeoutMs);
    request.transferred = std::min<std::uint32_t>(got, request.wLength);
    return result;
  }

  const std::uint32_t total = headerSize + request.wLength;
  std::unique_ptr<std::uint8_t[]> packet(new (std::nothrow) std::uint8_t[total]);
  if (!packet) return we::out_of_memory;
  std::memcpy(packet.get(), header.data(), headerSize);
  std::memcpy(packet.get() + headerSize, request.data, request.wLength);
  return impl_->deviceIoControl(platform::driver_ioctl::vendor_request, packet.get(), total, nullptr, 0, nullptr,
                                timeoutMs);
}

void USBDevice::onOpened() {}

std::uint32_t USBDevice::deviceIoControl(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                                         std::uint32_t outSize, std::uint32_t* bytesReturned, std::uint32_t timeoutMs,
                                         platform::Event* cancelEvent) {
  return impl_->deviceIoControl(code, in, inSize, out, outSize, bytesReturned, timeoutMs, cancelEvent);
}

bool USBDevice::driverRequest(const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                              std::uint32_t* bytesReturned) {
  return impl_->driverRequest(in, inSize, out, outSize, bytesReturned);
}

bool USBDevice::driverVersionString(std::string& text) {
  std::uint32_t version = 0;
  if (!readDriverVersion(version)) return false;
  text =
      (boost::format("%d.%d.%d") % ((version >> 24) & 0xFF) % ((version >> 16) & 0xFF) % ((version >> 8) & 0xFF)).str();
  return true;
}

bool USBDevice::readDriverVersion(std::uint32_t& version) { return impl_->readDriverVersion(version); }

const std::uint8_t* USBDevice::getDeviceDescriptor(std::uint32_t& length) { return impl_->getDeviceDescriptor(length); }

const std::uint8_t* USBDevice::getConfigurationDescriptor(std::uint32_t& length) {
  return impl_->getConfigurationDescriptor(length);
}

bool USBDevice::getStringDescriptor(std::uint8_t index, std::string& text) {
  std::u16string wide;
  const bool ok = impl_->readStringDescriptor(index, wide);
  text = utf16ToUtf8(wide);
  return ok;
}

namespace {
bool dataLessRequest(USBDevice::OSImpl& impl, std::uint32_t code) {
  return impl.deviceIoControl(code, nullptr, 0, nullptr, 0, nullptr) == we::success;
}
}  // namespace

bool USBDevice::dfuDetachRequest() { return dataLessRequest(*impl_, platform::driver_ioctl::dfu_detach); }
bool USBDevice::dfuReturnToRuntimeRequest() {
  return dataLessRequest(*impl_, platform::driver_ioctl::dfu_return_to_runtime);
}
bool USBDevice::dfuRequest909() { return dataLessRequest(*impl_, platform::driver_ioctl::dfu_request_909); }
bool USBDevice::dfuRequest90A() { return dataLessRequest(*impl_, platform::driver_ioctl::dfu_request_90a); }

}  // namespace YQ::Ember2
