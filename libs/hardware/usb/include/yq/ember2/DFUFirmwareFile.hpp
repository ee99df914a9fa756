#pragma once

// A firmware container: a payload followed by a 16-byte suffix with the
// payload's kind tag, the target's identity and a 32-bit checksum, all held
// as one byte vector.
//
// The suffix in the file, from its first byte (16 bytes before the end) to
// its last, with every number most significant byte first:
//
//   -16  2  device release
//   -14  2  product id
//   -12  2  vendor id
//   -10  2  DFU version
//    -8  3  kind tag, its three characters in reverse order ("UFD" for DFU)
//    -5  1  suffix length (not examined when reading)
//    -4  4  checksum
//
// The Suffix record is exactly these 16 bytes in reversed order, so its
// fields read naturally (little-endian) in memory.
//
// The checksum runs over every byte of the container except the last four:
// start with 0xFFFFFFFF, then for each byte value = (value >> 8) ^
// T[(value ^ byte) & 0xFF], with no final inversion.  T is the table of the
// reflected CRC-32 (polynomial 0xEDB88320) in its standard order, so the
// checksum is the bitwise complement of the usual CRC-32 of the same bytes
// (the CRC-32 of "123456789" is 0xCBF43926, its checksum here 0x340BC6D9).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace YQ::Ember2 {

class DFUFirmwareFile {
 public:
  /// Kind tags: the three tag characters as the top three bytes.
  static constexpr std::uint32_t kTagDFU = 0x44465500;  ///< an image for writeImage
  static constexpr std::uint32_t kTagIMG = 0x494D4700;  ///< interface data
  static constexpr std::uint32_t kTagPGA = 0x50474100;  ///< interface data
  static constexpr std::uint32_t kTagPIC = 0x50494300;  ///< interface data
  static constexpr std::uint32_t kTagSFR = 0x53465200;  ///< SFR data

  static constexpr std::size_t kSuffixSize = 16;

  /// The suffix as a record: the file's 16 suffix bytes in reversed order.
  struct Suffix {
    std::uint32_t checksum = 0;
    std::uint8_t suffixLength = 0;
    char tag[3] = {};  ///< the tag's characters in reading order ('D', 'F', 'U')
    std::uint16_t dfuVersion = 0;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t deviceRelease = 0;

    /// The tag as its 32-bit value (kTagDFU ...).
    std::uint32_t tagValue() const noexcept;
    /// Sets the three tag characters from a 32-bit tag value.
    void setTag(std::uint32_t value) noexcept;

    /// The record's 16 bytes (little-endian fields, in record order).
    std::array<std::uint8_t, kSuffixSize> recordBytes() const noexcept;
    static Suffix fromRecordBytes(std::span<const std::uint8_t, kSuffixSize> bytes) noexcept;

    friend bool operator==(const Suffix&, const Suffix&) = default;
  };
  static_assert(sizeof(Suffix) == kSuffixSize);

  /// An empty container (for load).
  DFUFirmwareFile() = default;
  /// Builds a container: takes over the payload, appends the suffix and its
  /// checksum.  The computed checksum is stored into `suffix` too.
  DFUFirmwareFile(std::vector<std::uint8_t> payload, Suffix& suffix);

  /// Reads a whole file (path in the C runtime's narrow form).  False for a
  /// file that cannot be opened, sized or read whole, and for an empty one.
  bool load(const std::string& path);
  /// Writes all bytes to the file through a temporary beside it, which
  /// replaces the file only once every byte is durable.  A failed save gives
  /// false, leaves an existing file as it was and leaves nothing behind;
  /// errno then tells why, as open(2) or write(2) would (EACCES, EINVAL for
  /// /dev/stdout, ENOSPC, ...).
  bool save(const std::string& path) const;

  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::size_t size() const noexcept { return bytes_.size(); }
  const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

  /// The size without the suffix; 0 for 16 bytes or less.
  std::size_t payloadSize() const noexcept;
  /// The kind tag's value; 0 for 16 bytes or less.
  std::uint32_t tag() const noexcept;
  /// The suffix record; all zero for 16 bytes or less.
  Suffix suffix() const noexcept;

  /// More than 16 bytes and one of the five tags.
  bool hasKnownTag() const noexcept;
  /// More than 16 bytes and the stored checksum matches the bytes.
  bool checkCrc() const noexcept;
  /// More than 16 bytes, a known tag and a matching checksum.
  bool isValid() const noexcept;

  /// The container checksum of `bytes` (see the file comment).
  static std::uint32_t checksum(std::span<const std::uint8_t> bytes) noexcept;

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace YQ::Ember2
