#pragma once
// The firmware image the updater carries: the executable's resource of type
// "FWPL" named "payload", embedded by the build from the resource script
// DTQ7Updater.rc.in. It is never copied: the device receives it straight
// from the executable's memory.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace YQ {

inline constexpr char kFirmwarePayloadType[] = "FWPL";
inline constexpr char kFirmwarePayloadName[] = "payload";

// The payload's bytes in place, with `size` set to their count; null (and
// `size` untouched) when the executable carries no payload or one too large
// to describe with 32 bits. An empty payload gives its pointer and size 0,
// or null when it has no bytes at all.
const std::uint8_t* loadFirmwarePayload(unsigned& size);

// Lets go of the resident pages of the payload's first `bytes` bytes (those
// already sent or checked): they stay readable and are read from the
// executable file again if they are touched. Only the embedded payload is
// affected; anything else registered under its type and name is left alone.
void releaseFirmwarePayloadPages(std::size_t bytes);

// What is wrong with a firmware image, if anything.
enum class FirmwareImageProblem {
  none,
  missing,                // no image at all
  tooLarge,               // more bytes than a download can describe (32 bits)
  tooShort,               // not even a DFU suffix (16 bytes)
  noDfuSuffix,            // the suffix's place lacks the signature "UFD"
  suffixLengthTooSmall,   // bLength below 16
  suffixLongerThanImage,  // bLength more than the image's size
  noFirmware,             // bLength the image's size: no firmware bytes before the suffix
  anotherDfuVersion,      // bcdDFU not 0x0100, the DFU 1.1 suffix's
  checksumWrong,          // dwCRC does not match the bytes
  anotherVersion,         // bcdDevice names another release than the carried one
};

// The problem as a sentence for messages, e.g. "the CRC of its DFU suffix
// does not match its bytes".
const char* describeFirmwareImageProblem(FirmwareImageProblem problem);

// What checkFirmwareImage asks of an image, as one sentence (the rule is
// said here only).
const char* firmwareImageRequirements();

// Checks an image as the updater carries it: a DFU 1.1 file suffix at its
// end (bcdDevice, idProduct, idVendor, bcdDFU, "UFD", bLength, dwCRC;
// little-endian) with bcdDFU 0x0100, the signature "UFD", a bLength of at
// least 16 and less than the image's size (at least one firmware byte before
// the suffix), a dwCRC over every byte but its own four that matches, and
// `release` as its bcdDevice. The first rule broken is the answer, in that
// order (the CRC, which reads every byte, after the suffix's own fields).
// `progress`, when given, is called with the count of bytes read so far
// while the CRC is computed, a few megabytes at a time.
FirmwareImageProblem checkFirmwareImage(const std::uint8_t* data, std::size_t size, std::uint16_t release,
                                        const std::function<void(std::size_t bytesRead)>& progress = {});

// The size of the payload, if the executable carries one.
std::optional<std::uint64_t> carriedPayloadSize();

}  // namespace YQ
