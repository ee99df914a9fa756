#pragma once

// The firmware-update interface of a device: USB Device Firmware Upgrade
// (DFU 1.1) through the maker's DFU kernel driver.  The driver turns the DFU
// class requests into device I/O control requests; DFUDevice wraps each of
// them, keeps the driver's DFU information of the opened interface, finds the
// device again after it re-enumerates between its runtime firmware and its
// DFU mode, and downloads a firmware image block by block with status
// polling and a manifestation wait.  It also reads images back (upload),
// reads and writes device memory in 256-byte pages through vendor requests,
// and upgrades from firmware-container files (DFUFirmwareFile.hpp).

#include <yq/ember2/USBDevice.hpp>
#include <yq/ember2/USBDeviceFilter.hpp>
#include <yq/ember2/USBDeviceOSHandle.hpp>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "platform/dfu_requests.hpp"

namespace YQ::Ember2 {

class DFUFirmwareFile;

namespace DFU {

/// Modes of the driver's DFU information.
namespace Mode {
inline constexpr std::uint8_t None = platform::dfu::mode::none;        ///< no DFU interface
inline constexpr std::uint8_t Runtime = platform::dfu::mode::runtime;  ///< runtime (application) firmware
inline constexpr std::uint8_t DFU = platform::dfu::mode::dfu;          ///< DFU mode
}  // namespace Mode

/// DFU 1.1 states.
namespace State {
inline constexpr std::uint8_t appIDLE = platform::dfu::state::app_idle;
inline constexpr std::uint8_t appDETACH = platform::dfu::state::app_detach;
inline constexpr std::uint8_t dfuIDLE = platform::dfu::state::dfu_idle;
inline constexpr std::uint8_t dfuDNLOAD_SYNC = platform::dfu::state::dnload_sync;
inline constexpr std::uint8_t dfuDNBUSY = platform::dfu::state::dnbusy;
inline constexpr std::uint8_t dfuDNLOAD_IDLE = platform::dfu::state::dnload_idle;
inline constexpr std::uint8_t dfuMANIFEST_SYNC = platform::dfu::state::manifest_sync;
inline constexpr std::uint8_t dfuMANIFEST = platform::dfu::state::manifest;
inline constexpr std::uint8_t dfuMANIFEST_WAIT_RESET = platform::dfu::state::manifest_wait_reset;
inline constexpr std::uint8_t dfuUPLOAD_IDLE = platform::dfu::state::upload_idle;
inline constexpr std::uint8_t dfuERROR = platform::dfu::state::error;
}  // namespace State

/// DFU 1.1 status codes (the ones this layer produces itself).
namespace Status {
inline constexpr std::uint8_t OK = platform::dfu::status::ok;
inline constexpr std::uint8_t errTARGET = platform::dfu::status::err_target;  ///< writeImage: no image
inline constexpr std::uint8_t errWRITE =
    platform::dfu::status::err_write;  ///< writeImage: the device is not in DFU mode
inline constexpr std::uint8_t errUNKNOWN =
    platform::dfu::status::err_unknown;  ///< a failed request, a time-out, an unexpected state
}  // namespace Status

/// bmAttributes bit of a device that stays on the bus through manifestation.
inline constexpr std::uint8_t kAttrManifestationTolerant = platform::dfu::attribute::manifestation_tolerant;

/// The most data one transfer block carries; transfer sizes of 1 to 8191
/// bytes are accepted for download and upload.
inline constexpr std::uint32_t kMaxTransferData = platform::dfu::transfer_data_size;

/// A device in dfuDNBUSY is asked again after at least its bwPollTimeout (a
/// DFU 1.1 device refuses an earlier request); a wait longer than this is
/// cut to what is left of kMaxBusyTime, but never below this.
inline constexpr std::uint32_t kMaxPollIntervalMs = 1000;

/// How long one block may keep the device in dfuDNBUSY before the download
/// gives up with errUNKNOWN: two minutes of busy time (far above what an
/// erase of even a large flash sector takes), or more than 120,000
/// consecutive busy answers, whichever comes first.  The count bounds a device that keeps
/// saying "busy, ask again at once" (bwPollTimeout 0): a status request takes
/// at least a bus frame, so that many answers take at least as long again on
/// a real bus.
inline constexpr std::chrono::seconds kMaxBusyTime{120};
inline constexpr std::uint32_t kMaxBusyPolls = 120000;

/// Longest manifestation wait in seconds for a tolerant device: ten minutes.
/// A tolerant device that keeps reporting dfuMANIFEST fails after this; a
/// device that re-enumerates is rescanned until its detach time-out (read as
/// seconds) passes, or until the owner asks the download to stop.
inline constexpr std::uint32_t kMaxManifestationSeconds = 600;

/// The driver's DFU information of the opened interface.
struct DriverInfo {
  std::uint8_t mode = 0;            ///< Mode::None, Mode::Runtime or Mode::DFU
  std::uint8_t bmAttributes = 0;    ///< DFU attribute bits (kAttrManifestationTolerant)
  std::uint16_t detachTimeout = 0;  ///< as the driver reports it
  std::uint16_t transferSize = 0;   ///< bytes per download or upload block

  friend constexpr bool operator==(const DriverInfo&, const DriverInfo&) = default;
};

/// The DFU GETSTATUS reply, 6 bytes, filled byte for byte.
struct GetStatus {
  std::uint8_t bStatus = 0;
  std::uint8_t bwPollTimeout[3] = {};  ///< milliseconds, 24 bits little-endian
  std::uint8_t bState = 0;
  std::uint8_t iString = 0;

  std::uint32_t pollTimeout() const noexcept {
    return static_cast<std::uint32_t>(bwPollTimeout[0]) | (static_cast<std::uint32_t>(bwPollTimeout[1]) << 8) |
           (static_cast<std::uint32_t>(bwPollTimeout[2]) << 16);
  }
  void setPollTimeout(std::uint32_t ms) noexcept {
    bwPollTimeout[0] = static_cast<std::uint8_t>(ms);
    bwPollTimeout[1] = static_cast<std::uint8_t>(ms >> 8);
    bwPollTimeout[2] = static_cast<std::uint8_t>(ms >> 16);
  }

  friend bool operator==(const GetStatus&, const GetStatus&) = default;
};
static_assert(sizeof(GetStatus) == platform::dfu::status_size);

/// The input of the download request and the buffer of the upload request:
/// block number and length (little-endian) and up to 8192 data bytes.  The
/// download request always sends all 8196 bytes, whatever the length.
struct TransferBlock {
  std::uint16_t blockNumber = 0;
  std::uint16_t length = 0;
  std::uint8_t data[kMaxTransferData];
};
static_assert(sizeof(TransferBlock) == platform::dfu::transfer_block_size);
// The block goes to the driver as it lies in memory.
static_assert(std::endian::native == std::endian::little, "the driver's layouts are little-endian");

/// "No DFU interface available.", "App / Runtime", "DFU" for modes 0 to 2,
/// "?unknown?" for any other value.
const char* modeName(std::uint8_t mode);

/// The DFU 1.1 name of a DFU driver request ("DFU_DNLOAD", "DFU_GETSTATUS",
/// ...; platform::driver_ioctl codes); "?unknown?" for any other code.
const char* requestName(std::uint32_t code);

/// What ended a failed writeImage (DFUDevice::lastFailure): the step, the
/// request and what the device answered, for the caller's report.
struct Failure {
  enum class Cause : std::uint8_t {
    None,                     ///< no failure: the last call succeeded
    NoImage,                  ///< no data, or size 0 (errTARGET)
    NotInDfuMode,             ///< errWRITE
    UnsupportedTransferSize,  ///< transferSize 0 or 8192 and more
    RequestFailed,            ///< `request` ended with `error` (WAIT_TIMEOUT: no answer within `timeoutMs`)
    ShortReply,               ///< `request` completed with fewer bytes than its reply
    DeviceStatus,             ///< the device answered `request` with `bStatus`, not OK, in `bState`
    UnexpectedState,          ///< the device answered `request` with OK in `bState`, which this step does not take
    StillBusy,                ///< busy for `busyAnswers` answers over `busyTime` (kMaxBusyTime, kMaxBusyPolls)
    ManifestationTooLong,     ///< a tolerant device still manifesting after kMaxManifestationSeconds
    NotBack,                  ///< a device off the bus for its manifestation, not back within its detach time-out
    Stopped,                  ///< the owner stopped the wait for that device (setStopRequested)
  };
  enum class Phase : std::uint8_t {
    Start,            ///< before any request (the refusals)
    Preparation,      ///< bringing the device to dfuIDLE before block 0
    Block,            ///< a block of the image: `block` is its index from 0 (not wrapped at 65536)
    ZeroLengthBlock,  ///< the zero-length block that ends the image: `block` blocks were sent
    Manifestation,    ///< after the zero-length block: `block` blocks were sent
  };
  Cause cause = Cause::None;
  Phase phase = Phase::Start;
  std::uint32_t block = 0;
  std::uint32_t request = 0;    ///< the driver request code; 0 for none
  std::uint32_t error = 0;      ///< RequestFailed: the request's result (a Win32 error number)
  std::uint32_t timeoutMs = 0;  ///< RequestFailed: how long the request was waited for
  std::uint8_t bStatus = 0;     ///< the device's answer (DeviceStatus, UnexpectedState, StillBusy)
  std::uint8_t bState = 0;
  std::uint32_t busyAnswers = 0;  ///< StillBusy
  std::chrono::milliseconds busyTime{0};

  friend bool operator==(const Failure&, const Failure&) = default;
};

}  // namespace DFU

/// A USB device in its firmware-update interface.
///
/// Every driver request waits the default 500 ms and counts as successful
/// when it completes with code 0 and, where a reply is expected, with the
/// whole reply; no request is retried.  No lock: one thread at a time uses
/// the object, as its owner arranges (the thread may change between calls).
/// All waits go through platform::clock().
class DFUDevice : public USBDevice {
 public:
  /// Not open; the DFU information and the interface index are zero.
  DFUDevice();
  ~DFUDevice() override;

  /// Opens the interface and reads the driver's DFU information (through
  /// onOpened).  True only when the device is open and the driver reports a
  /// nonzero mode; a device whose driver reports mode 0 stays open.
  bool open(const USBDeviceOSHandle& handle);

  /// The base hook, then readDriverInfo (its result ignored).
  void onOpened() override;

  /// Asks the driver for the DFU information of the interface.  On failure
  /// (a failed request or a reply shorter than the six bytes used) the
  /// information keeps its previous values.
  bool readDriverInfo();
  /// Copies the DFU information out; false when the mode is 0.
  bool getDriverInfo(DFU::DriverInfo& info) const;
  /// The DFU information as last read (it survives close).
  const DFU::DriverInfo& driverInfo() const noexcept { return driverInfo_; }
  /// The wIndex of the interface-directed vendor requests; always 0.
  std::uint16_t interfaceIndex() const noexcept { return interfaceIndex_; }

  // --- DFU class requests -------------------------------------------------

  bool detach();
  bool clearStatus();
  bool abort();
  /// DFU_GETSTATE; `state` is written only when the request returns its byte.
  bool getState(std::uint8_t& state);
  /// DFU_GETSTATUS; `status` is written only when the request returns all
  /// six bytes, so a failed or short reply never leaves an earlier answer
  /// looking like a fresh one.
  bool getStatus(DFU::GetStatus& status);
  /// One DFU_DNLOAD of the whole 8196-byte block.
  bool download(const DFU::TransferBlock& block);
  /// DFU_DNLOAD, then GETSTATUS until the device has taken the block:
  /// dfuDNBUSY is polled again after bwPollTimeout (see kMaxPollIntervalMs).  True in
  /// dfuIDLE, dfuDNLOAD-IDLE and the manifestation states.  False for a
  /// failed request (bStatus set to errUNKNOWN), a device error (the
  /// device's status), any other state, or a device that stays busy past
  /// kMaxBusyTime / kMaxBusyPolls (errUNKNOWN).
  bool downloadBlock(const DFU::TransferBlock& block, DFU::GetStatus& status);
  /// Return to the runtime firmware: nothing to do (true) when the device
  /// is open in runtime mode, else the driver request (which fails when the
  /// device is not open).
  bool returnToRuntime();

  /// Finds the device again in DFU mode after a detach: closes it, waits
  /// 5 s, then looks once a second, up to 15 times, for the model's DFU-mode
  /// product id with the same serial number and opens it.  True at once
  /// when the device is already open in DFU mode.
  bool reconnect();

  /// Downloads one image (the caller keeps it in memory for the whole
  /// call; it is never copied whole) and waits for the manifestation.
  /// Before the first block the device is asked for its state and brought
  /// to dfuIDLE (see prepareForDownload), so that a download another
  /// program left part way does not refuse this one.
  /// `status` receives the device's last status or this layer's own code:
  /// errTARGET (no image), errWRITE (not in DFU mode), errUNKNOWN
  /// (unsupported transfer size, failed request, time-out, unexpected
  /// state).
  bool writeImage(const std::uint8_t* data, std::uint32_t size, DFU::GetStatus& status);

  /// What ended the last writeImage, downloadBlock or prepareForDownload
  /// that returned false; Cause::None after one that returned true (and
  /// before any).  downloadBlock and prepareForDownload called alone leave
  /// the phase at Start and the block at 0.
  const DFU::Failure& lastFailure() const noexcept { return failure_; }

  /// Brings the device to dfuIDLE, where a download can begin, as DFU 1.1
  /// lets a host do: GETSTATUS tells the state (and moves a device on from
  /// dfuDNLOAD-SYNC and dfuMANIFEST-SYNC); dfuERROR is left with
  /// CLRSTATUS, dfuDNLOAD-IDLE and dfuUPLOAD-IDLE with ABORT, and a busy
  /// state (dfuDNLOAD-SYNC, dfuDNBUSY, dfuMANIFEST-SYNC, dfuMANIFEST) is
  /// asked again after its bwPollTimeout, within kMaxBusyTime /
  /// kMaxBusyPolls.  True once GETSTATUS answers OK in dfuIDLE, with that
  /// answer in `status`.  False, with errUNKNOWN in bStatus, for a failed
  /// request, a device still busy past those limits, a second CLRSTATUS or
  /// ABORT that would be needed (a DFU 1.1 device is in dfuIDLE after
  /// either), or a state that only a reset leaves (dfuMANIFEST-WAIT-RESET,
  /// the runtime states, unknown values); false with the device's own
  /// status when it reports an error outside dfuERROR.
  bool prepareForDownload(DFU::GetStatus& status);

  /// Called by writeImage on the downloading thread after each block the
  /// device has taken, with the count of image bytes sent so far; those
  /// bytes are not read again.  Empty (the default): nothing is called.
  using DownloadObserver = std::function<void(std::uint32_t bytesSent)>;
  void setDownloadObserver(DownloadObserver observer) { downloadObserver_ = std::move(observer); }

  /// Asks a running writeImage (from any thread) to stop waiting for a
  /// re-enumerating device after its manifestation; the transfer itself is
  /// never cut short.  Stays set until cleared with false.
  void setStopRequested(bool stop) noexcept { stopRequested_.store(stop, std::memory_order_release); }
  bool stopRequested() const noexcept { return stopRequested_.load(std::memory_order_acquire); }

  // --- Upload, vendor pages and firmware containers ----------------------

  /// One DFU_UPLOAD: the block number goes out, up to `block.length` bytes
  /// (at most 8192) come back into its data; on success the length becomes
  /// the number of bytes returned.  A length above 8192 is refused.
  bool upload(DFU::TransferBlock& block);

  // The read operations take a heap buffer allocated with new[] and its size
  // in bytes.  A null buffer is allocated here (with `size` bytes, or 65536
  // when `size` is 0); a buffer that becomes too small is replaced by one of
  // twice the size (contents copied, the old one freed).  On return `size`
  // holds the number of bytes read; the caller owns the buffer (delete[]).
  // Allocation failures are reported as false, never thrown.

  /// Reads a whole image by DFU upload.
  bool readImage(std::uint8_t*& buffer, std::uint32_t& size, DFU::GetStatus& status);

  /// Reads 256-byte pages with the given request (wValue counting pages
  /// from its starting value) until a page comes back short.
  bool readVendorPages(std::uint8_t*& buffer, std::uint32_t& size, VendorRequest& request);
  /// Writes `length` bytes in 256-byte pages with the given request (wValue
  /// counting pages from its starting value), then the rest in one last
  /// request (wLength 0 when nothing is left).  Only in DFU mode.
  bool writeVendorPages(const std::uint8_t* data, std::uint32_t length, VendorRequest& request);

  bool readInterfaceData(std::uint8_t*& buffer, std::uint32_t& size, int selector);
  bool readSfrData(std::uint8_t*& buffer, std::uint32_t& size);
  bool writeInterfaceData(const std::uint8_t* data, std::uint32_t length, int selector);
  bool writeSfrData(const std::uint8_t* data, std::uint32_t length);

  /// Loads a firmware container and upgrades from it.
  bool upgradeFromFile(const std::string& path, int selector);
  /// Checks the container against this device (valid, known tag, DFU mode,
  /// same vendor id, matching product id) and writes its payload by its
  /// kind: DFU through writeImage, IMG/PGA/PIC as interface data, SFR as
  /// SFR data.
  bool upgradeFromContainer(const DFUFirmwareFile& container, int selector);

  /// The arrived callback of writeImage's manifestation wait: takes over
  /// the device when it comes back in runtime mode with the same serial
  /// number, and sets `state` to dfuMANIFEST-WAIT-RESET.
  void writeImageArrivalHandler(const USBDeviceOSHandle& handle, const USBDeviceFilter& filter, std::uint8_t& state);
  /// The arrived callback of reconnect: opens the device on an arrival
  /// with the remembered serial number (any arrival when it is empty),
  /// unless the device is open already.
  void onReconnectArrival(const USBDeviceOSHandle& handle, const USBDeviceFilter& filter,
                          const std::string& serialNumber);

 private:
  bool simpleRequest(std::uint32_t code);
  /// One DFU driver request with the default time-out; its code and result
  /// are kept for a failure record.
  std::uint32_t dfuRequest(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                           std::uint32_t* bytesReturned);
  /// The failure record of the last DFU request (RequestFailed, or
  /// ShortReply when it completed).
  void failRequest();
  /// The failure record of a device answer to the last request.
  void failAnswer(DFU::Failure::Cause cause, const DFU::GetStatus& status);

  std::atomic<bool> stopRequested_{false};
  DFU::DriverInfo driverInfo_{};
  std::uint16_t interfaceIndex_ = 0;
  DownloadObserver downloadObserver_;
  DFU::Failure failure_{};
  std::uint32_t lastRequest_ = 0;
  std::uint32_t lastResult_ = 0;
};

}  // namespace YQ::Ember2
