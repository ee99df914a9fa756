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

  /// For the failure record of a spell that ended.
  void describe(DFU::Failure& failure) const {
    failure.busyAnswers = answers_;
    failure.busyTime = answers_ == 0 ? std::chrono::milliseconds(0)
                                     : std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - since_);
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

const char* requestName(std::uint32_t code) {
  switch (code) {
    case ioctl::dfu_detach:
      return "DFU_DETACH";
    case ioctl::dfu_download:
      return "DFU_DNLOAD";
    case ioctl::dfu_upload:
      return "DFU_UPLOAD";
    case ioctl::dfu_get_status:
      return "DFU_GETSTATUS";
    case ioctl::dfu_clear_status:
      return "DFU_CLRSTATUS";
    case ioctl::dfu_get_state:
      return "DFU_GETSTATE";
    case ioctl::dfu_abort:
      return "DFU_ABORT";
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

std::uint32_t DFUDevice::dfuRequest(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                                    std::uint32_t outSize, std::uint32_t* bytesReturned) {
  lastRequest_ = code;
  lastResult_ = deviceIoControl(code, in, inSize, out, outSize, bytesReturned);
  return lastResult_;
}

void DFUDevice::failRequest() {
  failure_.cause = lastResult_ == platform::win_error::success ? DFU::Failure::Cause::ShortReply
                                                               : DFU::Failure::Cause::RequestFailed;
  failure_.request = lastRequest_;
  failure_.error = lastResult_;
  failure_.timeoutMs = kDefaultIoTimeoutMs;  // every DFU request waits the default
}

void DFUDevice::failAnswer(DFU::Failure::Cause cause, const DFU::GetStatus& status) {
  failure_.cause = cause;
  failure_.request = lastRequest_;
  failure_.bStatus = status.bStatus;
  failure_.bState = status.bState;
}

bool DFUDevice::simpleRequest(std::uint32_t code) {
  return dfuRequest(code, nullptr, 0, nullptr, 0, nullptr) == platform::win_error::success;
}

bool DFUDevice::detach() { return simpleRequest(ioctl::dfu_detach); }
bool DFUDevice::clearStatus() { return simpleRequest(ioctl::dfu_clear_status); }
bool DFUDevice::abort() { return simpleRequest(ioctl::dfu_abort); }

bool DFUDevice::getState(std::uint8_t& state) {
  std::uint8_t reply = 0;
  std::uint32_t got = 0;
  if (dfuRequest(ioctl::dfu_get_state, nullptr, 0, &reply, 1, &got) != platform::win_error::success || got < 1)
    return false;
  state = reply;
  return true;
}

bool DFUDevice::getStatus(DFU::GetStatus& status) {
  DFU::GetStatus reply;
  std::uint32_t got = 0;
  if (dfuRequest(ioctl::dfu_get_status, nullptr, 0, &reply, sizeof reply, &got) != platform::win_error::success ||
      got < sizeof reply)
    return false;
  status = reply;
  return true;
}

bool DFUDevice::download(const DFU::TransferBlock& block) {
  return dfuRequest(ioctl::dfu_download, &block, sizeof block, nullptr, 0, nullptr) == platform::win_error::success;
}

bool DFUDevice::downloadBlock(const DFU::TransferBlock& block, DFU::GetStatus& status) {
  using Cause = DFU::Failure::Cause;
  failure_ = DFU::Failure{};
  if (!download(block)) {
    failRequest();
    status.bStatus = DFU::Status::errUNKNOWN;
    return false;
  }

  const std::shared_ptr<platform::Clock> heldClock = platform::clock();
  BusySpell busy(*heldClock);
  for (;;) {
    if (!getStatus(status)) {
      failRequest();
      // The device's answer is unknown; what `status` held is not it.
      status.bStatus = DFU::Status::errUNKNOWN;
      return false;
    }
    if (status.bStatus != DFU::Status::OK) {
      failAnswer(Cause::DeviceStatus, status);
      return false;
    }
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
        failAnswer(Cause::UnexpectedState, status);
        return false;
    }
    if (!busy.wait(status.pollTimeout())) {
      failAnswer(Cause::StillBusy, status);
      busy.describe(failure_);
      status.bStatus = DFU::Status::errUNKNOWN;
      return false;
    }
  }
}

bool DFUDevice::prepareForDownload(DFU::GetStatus& status) {
  using Cause = DFU::Failure::Cause;
  failure_ = DFU::Failure{};
  const std::shared_ptr<platform::Clock> heldClock = platform::clock();
  BusySpell busy(*heldClock);
  bool cleared = false;
  bool aborted = false;
  auto fail = [&status] {
    status.bStatus = DFU::Status::errUNKNOWN;
    return false;
  };
  // The device's answer that keeps it from dfuIDLE.
  auto failWith = [&](Cause cause) {
    failAnswer(cause, status);
    return fail();
  };
  // A CLRSTATUS or ABORT that failed.
  auto failedRequest = [&] {
    failRequest();
    return fail();
  };
  for (;;) {
    if (!getStatus(status)) return failedRequest();
    const std::uint8_t state = status.bState;
    if (state == DFU::State::dfuERROR) {
      // A DFU 1.1 device is in dfuIDLE after CLRSTATUS: one that is not
      // will not be brought there by asking again.
      if (cleared) return failWith(status.bStatus != DFU::Status::OK ? Cause::DeviceStatus : Cause::UnexpectedState);
      if (!clearStatus()) return failedRequest();
      cleared = true;
      continue;
    }
    // An error outside dfuERROR is no state DFU 1.1 knows: the device's
    // own word is all there is to report.
    if (status.bStatus != DFU::Status::OK) {
      failAnswer(Cause::DeviceStatus, status);
      return false;
    }
    switch (state) {
      case DFU::State::dfuIDLE:
        return true;
      case DFU::State::dfuDNLOAD_IDLE:
      case DFU::State::dfuUPLOAD_IDLE:
        // A transfer left part way.
        if (aborted) return failWith(Cause::UnexpectedState);
        if (!abort()) return failedRequest();
        aborted = true;
        break;
      case DFU::State::dfuDNLOAD_SYNC:
      case DFU::State::dfuDNBUSY:
      case DFU::State::dfuMANIFEST_SYNC:
      case DFU::State::dfuMANIFEST:
        // On its way to an idle state (a block taken, an image manifested):
        // asked again no earlier than it wants.
        if (!busy.wait(status.pollTimeout())) {
          failAnswer(Cause::StillBusy, status);
          busy.describe(failure_);
          return fail();
        }
        break;
      default:
        // dfuMANIFEST-WAIT-RESET waits for a reset; the runtime states and
        // values DFU 1.1 does not name take no download.
        return failWith(Cause::UnexpectedState);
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
  using Cause = DFU::Failure::Cause;
  using Phase = DFU::Failure::Phase;
  status = DFU::GetStatus{};
  failure_ = DFU::Failure{};
  if (!data || size == 0) {
    failure_.cause = Cause::NoImage;
    status.bStatus = DFU::Status::errTARGET;
    return false;
  }
  if (driverInfo_.mode != DFU::Mode::DFU) {
    failure_.cause = Cause::NotInDfuMode;
    status.bStatus = DFU::Status::errWRITE;
    return false;
  }
  const std::uint32_t transferSize = driverInfo_.transferSize;
  if (transferSize == 0 || transferSize >= DFU::kMaxTransferData) {
    failure_.cause = Cause::UnsupportedTransferSize;
    status.bStatus = DFU::Status::errUNKNOWN;
    YQ_EMBER_LOG_WARNING("%s: Unsupported wTransferSize (%d)\n", kChannel, static_cast<int>(transferSize));
    return false;
  }
  const bool tolerant = isTolerant(driverInfo_);
  // Where a failure happened, for its record.
  auto failedAt = [this](Phase phase, std::uint32_t block) {
    failure_.phase = phase;
    failure_.block = block;
    return false;
  };

  // The device may still be where an earlier program left it: in a
  // download that program did not finish (it was killed, or the computer
  // lost power), or in an error.  It would refuse block 0 there.
  if (!prepareForDownload(status)) return failedAt(Phase::Preparation, 0);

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
    if (!downloadBlock(block, status)) return failedAt(Phase::Block, i);
    next += transferSize;
    ++number;
    if (downloadObserver_) downloadObserver_(static_cast<std::uint32_t>(next - data));
  }
  if (rest > 0) {
    block.blockNumber = number;
    block.length = static_cast<std::uint16_t>(rest);
    std::memcpy(block.data, next, rest);
    if (!downloadBlock(block, status)) return failedAt(Phase::Block, fullBlocks);
    if (downloadObserver_) downloadObserver_(size);
    // The zero-length block that follows shares this block's number.
  }

  // The zero-length block ends the download.  A device that leaves the bus
  // for its manifestation may not answer a status request any more.
  const std::uint32_t blocksSent = fullBlocks + (rest > 0 ? 1 : 0);
  block.blockNumber = number;
  block.length = 0;
  if (tolerant) {
    if (!downloadBlock(block, status)) return failedAt(Phase::ZeroLengthBlock, blocksSent);
  } else if (!download(block)) {
    failRequest();
    status.bStatus = DFU::Status::errUNKNOWN;
    return failedAt(Phase::ZeroLengthBlock, blocksSent);
  }
  failure_ = DFU::Failure{};
  failure_.phase = Phase::Manifestation;
  failure_.block = blocksSent;

  // Manifestation.  A tolerant device told its state in the status of the
  // zero-length block, with the time it needs before the next request; the
  // other one is asked.  A failed GETSTATE leaves dfuERROR.
  std::uint8_t state = DFU::State::dfuERROR;
  std::uint32_t pollMs = 0;
  // The request that told the state, and what it answered (a failed
  // GETSTATE: its own failure).
  bool stateUnknown = false;
  if (tolerant) {
    state = status.bState;
    pollMs = status.pollTimeout();
  } else {
    stateUnknown = !getState(state);
    if (stateUnknown) failRequest();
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

  // The record of a device answer in the manifestation.
  auto answered = [this, &status](Cause cause) {
    failAnswer(cause, status);
    return false;
  };
  while (status.bStatus == DFU::Status::OK) {
    switch (state) {
      case DFU::State::appIDLE:
      case DFU::State::dfuMANIFEST_WAIT_RESET:
        status.bState = state;
        status.bStatus = DFU::Status::OK;
        failure_ = DFU::Failure{};
        return true;

      case DFU::State::dfuIDLE:
        if (!getStatus(status)) {
          failRequest();
          status.bStatus = DFU::Status::errUNKNOWN;
          return false;
        }
        if (status.bStatus != DFU::Status::OK) return answered(Cause::DeviceStatus);
        failure_ = DFU::Failure{};
        return true;

      case DFU::State::dfuMANIFEST_SYNC:
        // A device that does not answer here may be on its way off the
        // bus: go on waiting.
        if (getStatus(status)) {
          if (status.bStatus != DFU::Status::OK) return answered(Cause::DeviceStatus);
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
            failRequest();
            status.bStatus = DFU::Status::errUNKNOWN;
          } else if (status.bStatus == DFU::Status::OK) {
            state = status.bState;
            pollMs = status.pollTimeout();
          } else {
            failAnswer(Cause::DeviceStatus, status);
          }
          elapsedMs += waitMs;
          const bool stillManifesting = state == DFU::State::dfuMANIFEST || state == DFU::State::dfuMANIFEST_SYNC;
          if (status.bStatus == DFU::Status::OK && stillManifesting &&
              elapsedMs >= std::uint64_t{DFU::kMaxManifestationSeconds} * 1000) {
            failAnswer(Cause::ManifestationTooLong, status);
            status.bStatus = DFU::Status::errUNKNOWN;
          }
        } else {
          // A wait for the device, not a transfer: the owner may end it.
          if (elapsedMs > std::uint64_t{rescanLimit} * 1000 || stopRequested()) {
            failure_.cause = stopRequested() ? Cause::Stopped : Cause::NotBack;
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
        // A state the manifestation does not pass through (or none: a
        // failed GETSTATE, whose failure is recorded already).
        if (!stateUnknown) {
          failure_.cause = Cause::UnexpectedState;
          failure_.request = tolerant ? ioctl::dfu_get_status : ioctl::dfu_get_state;
          failure_.bStatus = DFU::Status::OK;
          failure_.bState = state;
        }
        status.bStatus = DFU::Status::errUNKNOWN;
        break;
    }
  }
  return false;
}

}  // namespace YQ::Ember2
