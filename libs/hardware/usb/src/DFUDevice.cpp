// The DFU device: driver requests, reconnect after a detach, and the
// firmware download with its manifestation wait.

#include <yq/ember2/DFUDevice.hpp>

#include <yq/ember2/DeviceClass.hpp>
#include <yq/ember2/DeviceModel.hpp>
#include <yq/ember2/Log.hpp>
#include <yq/ember2/USBDeviceFactory.hpp>
#include <yq/ember2/USBDeviceInfo.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>

#include "platform/clock.hpp"
#include "platform/usb_driver.hpp"
#include "platform/win_error.hpp"

namespace YQ::Ember2 {

namespace {

namespace ioctl = platform::driver_ioctl;

constexpr const char* kChannel = "DFUDevice";

/// After a detach the device needs time to leave the bus before it is
/// looked for; then it is looked for once a second.
constexpr std::chrono::milliseconds kReconnectSettle{5000};
constexpr std::chrono::seconds kReconnectInterval{1};
constexpr int kReconnectAttempts = 15;

/// Wait steps of the manifestation: a tolerant device is asked for its
/// status every second, a device that re-enumerates is looked for every ten.
constexpr std::uint32_t kTolerantWaitSeconds = 1;
constexpr std::uint32_t kRescanWaitSeconds = 10;

/// Product ids of a model: the low four bits tell the mode (0 runtime,
/// 2 DFU).
constexpr std::uint16_t kModelMask = 0xFFF0;
constexpr std::uint16_t kDfuModeBits = 0x0002;

void sleepFor(std::chrono::milliseconds d) { platform::clock()->sleep_for(d); }

bool isTolerant(const DFU::DriverInfo& info) { return (info.bmAttributes & DFU::kAttrManifestationTolerant) != 0; }

/// One spell of busy answers: after each, the device is given at least the
/// time it asked for (it refuses an earlier request); a long wait is cut to
/// what is left of the overall limit.  A device that never finishes must
/// not hold the caller for ever.
class BusySpell {
 public:
  explicit BusySpell(platform::Clock& clock) : clock_(clock) {}

  /// Waits after a busy answer that asked for `askedMs`; false, without a
  /// wait, once the spell has passed kMaxBusyTime or kMaxBusyPolls.
  bool wait(std::uint32_t askedMs) {
    if (answers_ == 0) since_ = clock_.now();
    ++answers_;
    if (answers_ > DFU::kMaxBusyPolls || clock_.now() - since_ >= DFU::kMaxBusyTime) return false;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(DFU::kMaxBusyTime - (clock_.now() - since_));
    std::uint32_t waitMs = askedMs;
    if (waitMs > DFU::kMaxPollIntervalMs)
      waitMs = std::max<std::uint32_t>(DFU::kMaxPollIntervalMs,
                                       std::min<std::uint32_t>(askedMs, static_cast<std::uint32_t>(left.count())));
    if (waitMs != 0) clock_.sleep_for(std::chrono::milliseconds(waitMs));
    return true;
  }

 private:
  platform::Clock& clock_;
  platform::Clock::time_point since_{};
  std::uint32_t answers_ = 0;
};

}  // namespace

namespace DFU {

const char* modeName(std::uint8_t mode) {
  switch (mode) {
    case Mode::None:
      return "No DFU interface available.";
    case Mode::Runtime:
      return "App / Runtime";
    case Mode::DFU:
      return "DFU";
    default:
      return "?unknown?";
  }
}

}  // namespace DFU

DFUDevice::DFUDevice() = default;
DFUDevice::~DFUDevice() = default;

bool DFUDevice::open(const USBDeviceOSHandle& handle) {
  return USBDevice::open(handle) && driverInfo_.mode != DFU::Mode::None;
}

void DFUDevice::onOpened() {
  USBDevice::onOpened();
  readDriverInfo();
}

bool DFUDevice::readDriverInfo() {
  std::uint8_t reply[platform::dfu::driver_info_size] = {};
  std::uint32_t got = 0;
  if (deviceIoControl(ioctl::dfu_driver_info, nullptr, 0, reply, sizeof reply, &got) != platform::win_error::success)
    return false;
  // A short reply would mix fresh bytes with the previous device's values.
  const auto info = platform::dfu::DriverInfo::decode(std::span<const std::uint8_t>(reply, got));
  if (!info) return false;
  driverInfo_.mode = info->mode;
  driverInfo_.bmAttributes = info->attributes;
  driverInfo_.detachTimeout = info->detach_timeout;
  driverInfo_.transferSize = info->transfer_size;
  return true;
}

bool DFUDevice::getDriverInfo(DFU::DriverInfo& info) const {
  if (driverInfo_.mode == DFU::Mode::None) return false;
  info = driverInfo_;
  return true;
}

bool DFUDevice::simpleRequest(std::uint32_t code) {
  return deviceIoControl(code, nullptr, 0, nullptr, 0, nullptr) == platform::win_error::success;
}

bool DFUDevice::detach() { return simpleRequest(ioctl::dfu_detach); }
bool DFUDevice::clearStatus() { return simpleRequest(ioctl::dfu_clear_status); }
bool DFUDevice::abort() { return simpleRequest(ioctl::dfu_abort); }

bool DFUDevice::getState(std::uint8_t& state) {
  std::uint8_t reply = 0;
  std::uint32_t got = 0;
  if (deviceIoControl(ioctl::dfu_get_state, nullptr, 0, &reply, 1, &got) != platform::win_error::success || got < 1)
    return false;
  state = reply;
  return true;
}

bool DFUDevice::getStatus(DFU::GetStatus& status) {
  DFU::GetStatus reply;
  std::uint32_t got = 0;
  if (deviceIoControl(ioctl::dfu_get_status, nullptr, 0, &reply, sizeof reply, &got) != platform::win_error::success ||
      got < sizeof reply)
    return false;
  status = reply;
  return true;
}

bool DFUDevice::download(const DFU::TransferBlock& block) {
  return deviceIoControl(ioctl::dfu_download, &block, sizeof block, nullptr, 0, nullptr) ==
         platform::win_error::success;
}

bool DFUDevice::downloadBlock(const DFU::TransferBlock& block, DFU::GetStatus& status) {
  if (!download(block)) {
    status.bStatus = DFU::Status::errUNKNOWN;
    return false;
  }

  const std::shared_ptr<platform::Clock> heldClock = platform::clock();
  BusySpell busy(*heldClock);
  for (;;) {
    if (!getStatus(status)) {
      // The device's answer is unknown; what `status` held is not it.
      status.bStatus = DFU::Status::errUNKNOWN;
      return false;
    }
    if (status.bStatus != DFU::Status::OK) return false;
    switch (status.bState) {
      case DFU::State::dfuIDLE:
      case DFU::State::dfuDNLOAD_IDLE:
      case DFU::State::dfuMANIFEST_SYNC:
      case DFU::State::dfuMANIFEST:
      case DFU::State::dfuMANIFEST_WAIT_RESET:
        return true;
      case DFU::State::dfuDNBUSY:
        break;
      default:
        return false;
    }
    if (!busy.wait(status.pollTimeout())) {
      status.bStatus = DFU::Status::errUNKNOWN;
      return false;
    }
  }
}

bool DFUDevice::prepareForDownload(DFU::GetStatus& status) {
  const std::shared_ptr<platform::Clock> heldClock = platform::clock();
  BusySpell busy(*heldClock);
  bool cleared = false;
  bool aborted = false;
  auto fail = [&status] {
    status.bStatus = DFU::Status::errUNKNOWN;
    return false;
  };
  for (;;) {
    if (!getStatus(status)) return fail();
    const std::uint8_t state = status.bState;
    if (state == DFU::State::dfuERROR) {
      // A DFU 1.1 device is in dfuIDLE after CLRSTATUS: one that is not
      // will not be brought there by asking again.
      if (cleared || !clearStatus()) return fail();
      cleared = true;
      continue;
    }
    // An error outside dfuERROR is no state DFU 1.1 knows: the device's
    // own word is all there is to report.
    if (status.bStatus != DFU::Status::OK) return false;
    switch (state) {
      case DFU::State::dfuIDLE:
        return true;
      case DFU::State::dfuDNLOAD_IDLE:
      case DFU::State::dfuUPLOAD_IDLE:
        // A transfer left part way.
        if (aborted || !abort()) return fail();
        aborted = true;
        break;
      case DFU::State::dfuDNLOAD_SYNC:
      case DFU::State::dfuDNBUSY:
      case DFU::State::dfuMANIFEST_SYNC:
      case DFU::State::dfuMANIFEST:
        // On its way to an idle state (a block taken, an image manifested):
        // asked again no earlier than it wants.
        if (!busy.wait(status.pollTimeout())) return fail();
        break;
      default:
        // dfuMANIFEST-WAIT-RESET waits for a reset; the runtime states and
        // values DFU 1.1 does not name take no download.
        return fail();
    }
  }
}

bool DFUDevice::returnToRuntime() {
  if (isOpen() && driverInfo_.mode == DFU::Mode::Runtime) return true;
  return simpleRequest(ioctl::dfu_return_to_runtime);
}

// ---------------------------------------------------------------------------
// Finding the device again

void DFUDevice::onReconnectArrival(const USBDeviceOSHandle& handle, const USBDeviceFilter& filter,
                                   const std::string& serialNumber) {
  if (isOpen()) return;
  if (serialNumber.empty()) {
    open(handle);
    return;
  }
  // Only the same keyboard: another one of the same model is left alone.
  USBDeviceInfo arrived;
  if (handle.getInfo(filter, arrived, true) && arrived.serialNumber == serialNumber) open(handle);
}

bool DFUDevice::reconnect() {
  if (isOpen() && driverInfo_.mode == DFU::Mode::DFU) return true;

  USBDeviceInfo identity = info();
  identity.productId = static_cast<std::uint16_t>(identity.productId & kModelMask);
  const USBDeviceFilter* record = findModelInterface(identity.vendorId, identity.productId, DeviceClass::YQUC);
  if (!record) return false;

  if (isOpen()) {
    close();
    sleepFor(kReconnectSettle);
  }

  USBDeviceFilter filter = *record;
  filter.productId = static_cast<std::uint16_t>(identity.productId | kDfuModeBits);

  USBDeviceFactory scanner;
  const std::string serialNumber = identity.serialNumber;
  scanner.setCallbacks(
      [this, serialNumber](const USBDeviceOSHandle& handle, const USBDeviceFilter& arrivedFilter) {
        onReconnectArrival(handle, arrivedFilter, serialNumber);
      },
      {});

  for (int attempt = 0; attempt < kReconnectAttempts; ++attempt) {
    sleepFor(kReconnectInterval);
    scanner.enumerate(filter, false);
    scanner.stop();
    if (isOpen()) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Download

void DFUDevice::writeImageArrivalHandler(const USBDeviceOSHandle& handle, const USBDeviceFilter& filter,
                                         std::uint8_t& state) {
  // The interface is read as a plain USB interface, whatever the scan's
  // filter says: from the driver, strings included.
  USBDeviceFilter plain{};
  plain.deviceClass = DeviceClass::USB;
  USBDeviceInfo arrived;
  if (!handle.getInfo(plain, arrived, true)) return;
  const USBDeviceInfo& mine = info();
  if (arrived.productId != static_cast<std::uint16_t>(mine.productId & kModelMask)) return;
  if (arrived.serialNumber != mine.serialNumber) return;
  close();
  open(handle);
  state = DFU::State::dfuMANIFEST_WAIT_RESET;
}

bool DFUDevice::writeImage(const std::uint8_t* data, std::uint32_t size, DFU::GetStatus& status) {
  status = DFU::GetStatus{};
  if (!data || size == 0) {
    status.bStatus = DFU::Status::errTARGET;
    return false;
  }
  if (driverInfo_.mode != DFU::Mode::DFU) {
    status.bStatus = DFU::Status::errWRITE;
    return false;
  }
  const std::uint32_t transferSize = driverInfo_.transferSize;
  if (transferSize == 0 || transferSize >= DFU::kMaxTransferData) {
    status.bStatus = DFU::Status::errUNKNOWN;
    YQ_EMBER_LOG_WARNING("%s: Unsupported wTransferSize (%d)\n", kChannel, static_cast<int>(transferSize));
    return false;
  }
  const bool tolerant = isTolerant(driverInfo_);

  // The device may still be where an earlier program left it: in a
  // download that program did not finish (it was killed, or the computer
  // lost power), or in an error.  It would refuse block 0 there.
  if (!prepareForDownload(status)) return false;

  // One block on the stack, refilled for every block: the image is sent
  // from the caller's memory and never copied whole.  It starts zeroed so
  // that the bytes past a block's length never carry stack contents.
  DFU::TransferBlock block{};
  const std::uint32_t fullBlocks = size / transferSize;
  const std::uint32_t rest = size % transferSize;
  std::uint16_t number = 0;  // wraps from 65535 to 0
  const std::uint8_t* next = data;

  for (std::uint32_t i = 0; i < fullBlocks; ++i) {
    block.blockNumber = number;
    block.length = static_cast<std::uint16_t>(transferSize);
    std::memcpy(block.data, next, transferSize);
    if (!downloadBlock(block, status)) return false;
    next += transferSize;
    ++number;
    if (downloadObserver_) downloadObserver_(static_cast<std::uint32_t>(next - data));
  }
  if (rest > 0) {
    block.blockNumber = number;
    block.length = static_cast<std::uint16_t>(rest);
    std::memcpy(block.data, next, rest);
    if (!downloadBlock(block, status)) return false;
    if (downloadObserver_) downloadObserver_(size);
    // The zero-length block that follows shares this block's number.
  }

  // The zero-length block ends the download.  A device that leaves the bus
  // for its manifestation may not answer a status request any more.
  block.blockNumber = number;
  block.length = 0;
  if (tolerant) {
    if (!downloadBlock(block, status)) return false;
  } else if (!download(block)) {
    status.bStatus = DFU::Status::errUNKNOWN;
    return false;
  }

  // Manifestation.  A tolerant device told its state in the status of the
  // zero-length block, with the time it needs before the next request; the
  // other one is asked.  A failed GETSTATE leaves dfuERROR.
  std::uint8_t state = DFU::State::dfuERROR;
  std::uint32_t pollMs = 0;
  if (tolerant) {
    state = status.bState;
    pollMs = status.pollTimeout();
  } else {
    getState(state);
  }

  USBDeviceFactory scanner;
  scanner.setCallbacks(
      [this, &state](const USBDeviceOSHandle& handle, const USBDeviceFilter& filter) {
        writeImageArrivalHandler(handle, filter, state);
      },
      {});

  const std::uint32_t waitStep = tolerant ? kTolerantWaitSeconds : kRescanWaitSeconds;
  // The detach time-out is compared with elapsed seconds, as the driver
  // gives it.
  const std::uint32_t rescanLimit = driverInfo_.detachTimeout;
  std::uint64_t elapsedMs = 0;

  while (status.bStatus == DFU::Status::OK) {
    switch (state) {
      case DFU::State::appIDLE:
      case DFU::State::dfuMANIFEST_WAIT_RESET:
        status.bState = state;
        status.bStatus = DFU::Status::OK;
        return true;

      case DFU::State::dfuIDLE:
        if (!getStatus(status)) {
          status.bStatus = DFU::Status::errUNKNOWN;
          return false;
        }
        return status.bStatus == DFU::Status::OK;

      case DFU::State::dfuMANIFEST_SYNC:
        // A device that does not answer here may be on its way off the
        // bus: go on waiting.
        if (getStatus(status)) {
          if (status.bStatus != DFU::Status::OK) return false;
          pollMs = status.pollTimeout();
        }
        state = DFU::State::dfuMANIFEST;
        break;

      case DFU::State::dfuMANIFEST: {
        // Never ask again before the device's poll time-out has passed.
        const std::uint64_t waitMs = std::max<std::uint64_t>(std::uint64_t{waitStep} * 1000, tolerant ? pollMs : 0);
        platform::clock()->sleep_for(std::chrono::milliseconds(waitMs));
        if (tolerant) {
          if (!getStatus(status)) {
            status.bStatus = DFU::Status::errUNKNOWN;
          } else if (status.bStatus == DFU::Status::OK) {
            state = status.bState;
            pollMs = status.pollTimeout();
          }
          elapsedMs += waitMs;
          const bool stillManifesting = state == DFU::State::dfuMANIFEST || state == DFU::State::dfuMANIFEST_SYNC;
          if (status.bStatus == DFU::Status::OK && stillManifesting &&
              elapsedMs >= std::uint64_t{DFU::kMaxManifestationSeconds} * 1000)
            status.bStatus = DFU::Status::errUNKNOWN;
        } else {
          // A wait for the device, not a transfer: the owner may end it.
          if (elapsedMs > std::uint64_t{rescanLimit} * 1000 || stopRequested()) {
            status.bStatus = DFU::Status::errUNKNOWN;
          } else {
            const auto productId = static_cast<std::uint16_t>(info().productId & kModelMask);
            if (const USBDeviceFilter* record = findModelInterfaceByProductId(productId, DeviceClass::YQUC)) {
              scanner.enumerate(*record, false);
              scanner.stop();
            }
          }
          elapsedMs += waitMs;
        }
        break;
      }

      default:
        status.bStatus = DFU::Status::errUNKNOWN;
        break;
    }
  }
  return false;
}

}  // namespace YQ::Ember2
