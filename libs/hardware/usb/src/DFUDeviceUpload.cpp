// The DFU device's upload side, its vendor-request pagers and the upgrade
// from firmware containers.

#include <yq/ember2/DFUDevice.hpp>
#include <yq/ember2/DFUFirmwareFile.hpp>
#include <yq/ember2/Log.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "platform/usb_driver.hpp"
#include "platform/win_error.hpp"

namespace YQ::Ember2 {

namespace {

constexpr const char* kChannel = "DFUDevice";

/// Vendor requests of the pagers wait up to five seconds for the device.
constexpr std::uint32_t kVendorTimeoutMs = 5000;
constexpr std::uint32_t kPageSize = 256;
/// Buffer size of a read whose caller gives none.
constexpr std::uint32_t kDefaultReadBuffer = 65536;

constexpr std::uint8_t kReadInterfaceType = 0xC1;   // device to host, vendor, interface
constexpr std::uint8_t kWriteInterfaceType = 0x41;  // host to device, vendor, interface
constexpr std::uint8_t kInterfaceRequestBase = 28;
constexpr std::uint8_t kReadSfrType = 0xC0;   // device to host, vendor, device
constexpr std::uint8_t kWriteSfrType = 0x40;  // host to device, vendor, device
constexpr std::uint8_t kSfrRequest = 0x62;
constexpr std::uint16_t kSfrFirstPage = 0x5249;

constexpr std::uint16_t kModelMask = 0xFFF0;

/// Gives the caller's read a buffer: a null one is allocated with `size`
/// bytes (65536 when 0).  False when none can be had or the size is 0.
bool provideBuffer(std::uint8_t*& buffer, std::uint32_t& size) {
  if (!buffer) {
    if (size == 0) size = kDefaultReadBuffer;
    buffer = new (std::nothrow) std::uint8_t[size];
    if (!buffer) {
      size = 0;
      return false;
    }
  }
  return size != 0;
}

/// Makes room for `needed` bytes, the first `used` of which are kept: the
/// buffer is replaced by one of twice the size, doubled until it fits (up to
/// the largest size a 32-bit count can give).  On failure the old buffer
/// stays as it was.
bool growBuffer(std::uint8_t*& buffer, std::uint32_t& capacity, std::uint64_t needed, std::uint32_t used) {
  constexpr std::uint64_t maxSize = std::numeric_limits<std::uint32_t>::max();
  if (needed <= capacity) return true;
  if (needed > maxSize) return false;
  std::uint64_t newSize = capacity != 0 ? capacity : kDefaultReadBuffer;
  while (newSize < needed) newSize *= 2;
  newSize = std::min(newSize, maxSize);
  auto* replacement = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(newSize)];
  if (!replacement) return false;
  if (used != 0) std::memcpy(replacement, buffer, used);
  delete[] buffer;
  buffer = replacement;
  capacity = static_cast<std::uint32_t>(newSize);
  return true;
}

}  // namespace

bool DFUDevice::upload(DFU::TransferBlock& block) {
  // The reply goes into the block's data and can never be larger than it.
  if (block.length > DFU::kMaxTransferData) return false;
  std::uint32_t got = 0;
  if (deviceIoControl(platform::driver_ioctl::dfu_upload, &block.blockNumber, sizeof block.blockNumber, block.data,
                      block.length, &got) != platform::win_error::success)
    return false;
  block.length = static_cast<std::uint16_t>(std::min<std::uint32_t>(got, block.length));
  return true;
}

bool DFUDevice::readImage(std::uint8_t*& buffer, std::uint32_t& size, DFU::GetStatus& status) {
  if (!provideBuffer(buffer, size)) return false;
  std::uint32_t capacity = size;

  status = DFU::GetStatus{};
  status.bStatus = DFU::Status::errUNKNOWN;

  const std::uint32_t transferSize = driverInfo_.transferSize;
  if (transferSize == 0 || transferSize >= DFU::kMaxTransferData) {
    YQ_EMBER_LOG_WARNING("%s: Unsupported wTransferSize (%d)\n", kChannel, static_cast<int>(transferSize));
    size = 0;
    return false;
  }

  DFU::TransferBlock block{};
  block.blockNumber = 0;
  block.length = static_cast<std::uint16_t>(transferSize);
  if (!upload(block)) {
    size = 0;
    return false;
  }

  std::uint32_t total = 0;
  for (;;) {
    if (!getStatus(status)) {
      status.bStatus = DFU::Status::errUNKNOWN;
      size = total;
      return false;
    }
    if (status.bStatus != DFU::Status::OK) {
      size = total;
      return false;
    }
    if (block.length == 0) {
      size = total;
      return total != 0;
    }
    if (!growBuffer(buffer, capacity, std::uint64_t{total} + block.length, total)) {
      size = total;
      return false;
    }
    std::memcpy(buffer + total, block.data, block.length);
    total += block.length;

    ++block.blockNumber;  // wraps from 65535 to 0
    block.length = static_cast<std::uint16_t>(transferSize);
    if (!upload(block)) {
      size = total;
      return false;
    }
  }
}

bool DFUDevice::readVendorPages(std::uint8_t*& buffer, std::uint32_t& size, VendorRequest& request) {
  if (!provideBuffer(buffer, size)) return false;
  std::uint32_t capacity = size;
  std::uint32_t total = 0;

  for (;;) {
    // Every page gets a whole page of room, the first one too, whatever
    // the size of the caller's buffer.
    if (!growBuffer(buffer, capacity, std::uint64_t{total} + kPageSize, total)) {
      size = total;
      return false;
    }
    request.data = buffer + total;
    request.wLength = kPageSize;
    if (vendorRequest(request, kVendorTimeoutMs) != platform::win_error::success) {
      size = total;
      return false;
    }
    const std::uint32_t got = std::min(request.transferred, kPageSize);
    total += got;
    if (got < kPageSize) {
      size = total;
      return total != 0;
    }
    // Pages are numbered in wValue; past its last value there is no page
    // that could be asked for without reading an earlier one again.
    if (request.wValue == std::numeric_limits<std::uint16_t>::max()) {
      size = total;
      return false;
    }
    ++request.wValue;
  }
}

bool DFUDevice::writeVendorPages(const std::uint8_t* data, std::uint32_t length, VendorRequest& request) {
  if (!data || length == 0 || driverInfo_.mode != DFU::Mode::DFU) return false;

  const std::uint32_t fullPages = length / kPageSize;
  const std::uint32_t firstPage = request.wValue;
  // Every page, the last one too, must get its own wValue: refuse before
  // sending anything rather than send only part of the data.
  if (firstPage + fullPages > std::numeric_limits<std::uint16_t>::max()) return false;

  auto* next = const_cast<std::uint8_t*>(data);  // host-to-device: only read
  request.wLength = kPageSize;
  for (std::uint32_t page = 0; page < fullPages; ++page) {
    request.wValue = static_cast<std::uint16_t>(firstPage + page);
    request.data = next;
    if (vendorRequest(request, kVendorTimeoutMs) != platform::win_error::success) return false;
    next += kPageSize;
  }
  request.wValue = static_cast<std::uint16_t>(firstPage + fullPages);
  request.wLength = static_cast<std::uint16_t>(length % kPageSize);
  request.data = next;
  return vendorRequest(request, kVendorTimeoutMs) == platform::win_error::success;
}

bool DFUDevice::readInterfaceData(std::uint8_t*& buffer, std::uint32_t& size, int selector) {
  VendorRequest request;
  request.bmRequestType = kReadInterfaceType;
  request.bRequest = static_cast<std::uint8_t>(kInterfaceRequestBase + selector);
  request.wValue = 0;
  request.wIndex = interfaceIndex_;
  return readVendorPages(buffer, size, request);
}

bool DFUDevice::readSfrData(std::uint8_t*& buffer, std::uint32_t& size) {
  VendorRequest request;
  request.bmRequestType = kReadSfrType;
  request.bRequest = kSfrRequest;
  request.wValue = kSfrFirstPage;
  request.wIndex = 0;
  return readVendorPages(buffer, size, request);
}

bool DFUDevice::writeInterfaceData(const std::uint8_t* data, std::uint32_t length, int selector) {
  VendorRequest request;
  request.bmRequestType = kWriteInterfaceType;
  request.bRequest = static_cast<std::uint8_t>(kInterfaceRequestBase + selector);
  request.wValue = 0;
  request.wIndex = interfaceIndex_;
  return writeVendorPages(data, length, request);
}

bool DFUDevice::writeSfrData(const std::uint8_t* data, std::uint32_t length) {
  // Pages are counted in wValue from 0x5249, as readSfrData reads them.
  VendorRequest request;
  request.bmRequestType = kWriteSfrType;
  request.bRequest = kSfrRequest;
  request.wValue = kSfrFirstPage;
  request.wIndex = 0;
  return writeVendorPages(data, length, request);
}

bool DFUDevice::upgradeFromFile(const std::string& path, int selector) {
  DFUFirmwareFile container;
  if (!container.load(path)) return false;
  return upgradeFromContainer(container, selector);
}

bool DFUDevice::upgradeFromContainer(const DFUFirmwareFile& container, int selector) {
  if (!container.isValid() || !container.hasKnownTag() || driverInfo_.mode != DFU::Mode::DFU) return false;

  const DFUFirmwareFile::Suffix suffix = container.suffix();
  if (suffix.vendorId != info().vendorId) return false;

  // A container for a model's runtime id fits the same model in DFU mode.
  std::uint16_t expected = info().productId;
  if ((suffix.productId & 0xF) == 0 && (expected & 0xF) == 2)
    expected = static_cast<std::uint16_t>(expected & kModelMask);
  if (suffix.productId != expected) return false;

  const std::size_t payloadSize = container.payloadSize();
  if (payloadSize > std::numeric_limits<std::uint32_t>::max()) return false;
  const auto length = static_cast<std::uint32_t>(payloadSize);

  switch (container.tag()) {
    case DFUFirmwareFile::kTagDFU: {
      DFU::GetStatus status;
      return writeImage(container.data(), length, status);
    }
    case DFUFirmwareFile::kTagIMG:
    case DFUFirmwareFile::kTagPGA:
    case DFUFirmwareFile::kTagPIC:
      return writeInterfaceData(container.data(), length, selector);
    case DFUFirmwareFile::kTagSFR:
      return writeSfrData(container.data(), length);
    default:
      return false;
  }
}

}  // namespace YQ::Ember2
