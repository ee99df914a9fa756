/*
 * Finds the firmware image carried as a resource of the module, lends it out by pointer and checks
 * that it is whole and of the expected release. The resource functions look the image up anew on
 * each call and keep no state. The check works on any bytes it is given and reports its progress,
 * which lets a caller release the pages already read.
 */
#include "FirmwarePayload.hpp"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "platform/module_resources.hpp"

namespace YQ {

namespace {

// The smallest suffix, and the part at the very end that the check reads; a suffix may state a
// greater length.
constexpr std::size_t kSuffixSize = 16;
// bcdDFU of the DFU 1.1 file suffix.
constexpr std::uint16_t kDfuSuffixVersion = 0x0100;
constexpr std::size_t kChecksumChunk = std::size_t{4} << 20;

// Put together byte by byte, so neither the host's byte order nor the alignment matters: the bytes
// 13 02 (hex) give 0x0213.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

// The pointer leads into the module's resource and must not be freed. On a null return `size` is
// left untouched. The size includes the DFU suffix.
const std::uint8_t* loadFirmwarePayload(unsigned& size) {
  const auto resource = platform::find_module_resource(kFirmwarePayloadType, kFirmwarePayloadName);
  if (!resource || resource->data == nullptr) return nullptr;
  // The download describes an image with 32 bits; a larger one cannot be
  // handed over whole.
  if (resource->size > std::numeric_limits<std::uint32_t>::max() ||
      resource->size > std::numeric_limits<unsigned>::max())
    return nullptr;
  size = static_cast<unsigned>(resource->size);
  return resource->data;
}

// Counts from the start of the image on each call, not from the last release. The check releases
// pages that the download reads later, so the bytes must stay readable.
void releaseFirmwarePayloadPages(std::size_t bytes) {
  const auto resource = platform::find_module_resource(kFirmwarePayloadType, kFirmwarePayloadName);
  if (resource) platform::release_module_resource_pages(*resource, 0, bytes);
}

// Each text completes a sentence such as "the carried firmware image cannot be used: there is no
// image".
const char* describeFirmwareImageProblem(FirmwareImageProblem problem) {
  switch (problem) {
    case FirmwareImageProblem::none:
      return "it is a valid image";
    case FirmwareImageProblem::missing:
      return "there is no image";
    case FirmwareImageProblem::tooLarge:
      return "it is larger than 4294967295 bytes";
    case FirmwareImageProblem::tooShort:
      return "it is shorter than a DFU suffix (16 bytes)";
    case FirmwareImageProblem::noDfuSuffix:
      return "it does not end in a DFU suffix (no signature \"UFD\")";
    case FirmwareImageProblem::suffixLengthTooSmall:
      return "the bLength of its DFU suffix is below 16";
    case FirmwareImageProblem::suffixLongerThanImage:
      return "the bLength of its DFU suffix is larger than the image";
    case FirmwareImageProblem::noFirmware:
      return "it holds no firmware: its DFU suffix is the whole image";
    case FirmwareImageProblem::anotherDfuVersion:
      return "the bcdDFU of its DFU suffix is not 0x0100 (not a DFU 1.1 suffix)";
    case FirmwareImageProblem::checksumWrong:
      return "the CRC of its DFU suffix does not match its bytes";
    case FirmwareImageProblem::anotherVersion:
      return "its DFU suffix names another firmware release than the one the updater carries";
  }
  return "unknown problem";
}

const char* firmwareImageRequirements() {
  return "An image must end in a DFU 1.1 suffix (bcdDevice, idProduct, idVendor, bcdDFU, \"UFD\", bLength, "
         "dwCRC; little-endian) with bcdDFU 0x0100, a bLength of at least 16 and less than the image's size, a "
         "dwCRC that matches the image, and the carried version as its bcdDevice.";
}

// The quick tests come first and the checksum over the whole image near the end. The order also
// guards the reads: the suffix is touched only once the image is known to hold 16 bytes.
FirmwareImageProblem checkFirmwareImage(const std::uint8_t* data, std::size_t size, std::uint16_t release,
                                        const std::function<void(std::size_t bytesRead)>& progress) {
  if (data == nullptr) return FirmwareImageProblem::missing;
  if (size > std::numeric_limits<std::uint32_t>::max()) return FirmwareImageProblem::tooLarge;
  if (size < kSuffixSize) return FirmwareImageProblem::tooShort;

  // bcdDevice, idProduct, idVendor, bcdDFU, "UFD", bLength, dwCRC.
  const std::uint8_t* suffix = data + size - kSuffixSize;
  // Without the signature the other fields mean nothing, so it is tested before any of them is
  // used.
  if (suffix[8] != 'U' || suffix[9] != 'F' || suffix[10] != 'D') return FirmwareImageProblem::noDfuSuffix;
  const std::size_t suffixLength = suffix[11];
  if (suffixLength < kSuffixSize) return FirmwareImageProblem::suffixLengthTooSmall;
  if (suffixLength > size) return FirmwareImageProblem::suffixLongerThanImage;
  // A length of 16 in an image of 16 bytes ends here; in an image of 20 bytes it leaves 4 bytes of
  // firmware and passes.
  if (suffixLength == size) return FirmwareImageProblem::noFirmware;
  if (le16(suffix + 6) != kDfuSuffixVersion) return FirmwareImageProblem::anotherDfuVersion;

  // The CRC over everything but its own four bytes, without the final
  // inversion: the complement of the usual CRC-32.
  const std::size_t covered = size - 4;
  uLong crc = crc32_z(0, nullptr, 0);
  // An image of 10 MiB is read in three steps, with progress at 4194304, 8388608 and 10485756
  // bytes. The last value stays four below the size, because the stored CRC is not covered.
  for (std::size_t done = 0; done < covered;) {
    const std::size_t n = std::min(kChecksumChunk, covered - done);
    crc = crc32_z(crc, data + done, n);
    done += n;
    if (progress) progress(done);
  }
  // zlib inverts its result at the end, so inverting it again gives the form the suffix stores.
  if ((~static_cast<std::uint32_t>(crc)) != le32(suffix + 12)) return FirmwareImageProblem::checksumWrong;
  // Tested last, so this answer means an intact image of a different release.
  if (le16(suffix) != release) return FirmwareImageProblem::anotherVersion;
  return FirmwareImageProblem::none;
}

// Tells only the size, suffix included, and checks nothing; no value means that no image could be
// loaded.
std::optional<std::uint64_t> carriedPayloadSize() {
  unsigned size = 0;
  if (loadFirmwarePayload(size) == nullptr) return std::nullopt;
  return size;
}

}  // namespace YQ
