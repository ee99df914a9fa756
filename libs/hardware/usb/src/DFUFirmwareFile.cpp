// Firmware containers: payload, 16-byte suffix and checksum.

#include <yq/ember2/DFUFirmwareFile.hpp>
#include <yq/gp/files/FileReplacement.hpp>

#include <boost/crc.hpp>

#include <cerrno>
#include <cstdio>
#include <new>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>

namespace YQ::Ember2 {

namespace {

/// The container checksum: the reflected CRC-32 of polynomial 0xEDB88320
/// (0x04C11DB7 unreflected), started at 0xFFFFFFFF, without the final
/// inversion.  Boost's table-driven CRC uses the standard table order, so
/// this is ~crc32 of the same bytes.
using ContainerCrc = boost::crc_optimal<32, 0x04C11DB7, 0xFFFFFFFF, 0x00000000, true, true>;

/// Closes a C runtime file when it leaves scope (unless released).
class FileCloser {
 public:
  explicit FileCloser(std::FILE* f) noexcept : f_(f) {}
  ~FileCloser() {
    if (f_) std::fclose(f_);
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  std::FILE* f_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Suffix

std::uint32_t DFUFirmwareFile::Suffix::tagValue() const noexcept {
  return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(tag[0])) << 24) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(tag[1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(tag[2])) << 8);
}

void DFUFirmwareFile::Suffix::setTag(std::uint32_t value) noexcept {
  tag[0] = static_cast<char>(value >> 24);
  tag[1] = static_cast<char>(value >> 16);
  tag[2] = static_cast<char>(value >> 8);
}

std::array<std::uint8_t, DFUFirmwareFile::kSuffixSize> DFUFirmwareFile::Suffix::recordBytes() const noexcept {
  auto put16 = [](std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
  };
  std::array<std::uint8_t, kSuffixSize> b{};
  b[0] = static_cast<std::uint8_t>(checksum);
  b[1] = static_cast<std::uint8_t>(checksum >> 8);
  b[2] = static_cast<std::uint8_t>(checksum >> 16);
  b[3] = static_cast<std::uint8_t>(checksum >> 24);
  b[4] = suffixLength;
  b[5] = static_cast<std::uint8_t>(tag[0]);
  b[6] = static_cast<std::uint8_t>(tag[1]);
  b[7] = static_cast<std::uint8_t>(tag[2]);
  put16(&b[8], dfuVersion);
  put16(&b[10], vendorId);
  put16(&b[12], productId);
  put16(&b[14], deviceRelease);
  return b;
}

DFUFirmwareFile::Suffix DFUFirmwareFile::Suffix::fromRecordBytes(
    std::span<const std::uint8_t, kSuffixSize> b) noexcept {
  auto get16 = [](const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); };
  Suffix s;
  s.checksum = static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
               (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
  s.suffixLength = b[4];
  s.tag[0] = static_cast<char>(b[5]);
  s.tag[1] = static_cast<char>(b[6]);
  s.tag[2] = static_cast<char>(b[7]);
  s.dfuVersion = get16(&b[8]);
  s.vendorId = get16(&b[10]);
  s.productId = get16(&b[12]);
  s.deviceRelease = get16(&b[14]);
  return s;
}

// ---------------------------------------------------------------------------
// Container

std::uint32_t DFUFirmwareFile::checksum(std::span<const std::uint8_t> bytes) noexcept {
  ContainerCrc crc;
  crc.process_bytes(bytes.data(), bytes.size());
  return crc.checksum();
}

DFUFirmwareFile::DFUFirmwareFile(std::vector<std::uint8_t> payload, Suffix& suffix) : bytes_(std::move(payload)) {
  // The file carries the record's bytes in reversed order: bytes 15 down
  // to 4, then the checksum of everything before it, then bytes 3 to 0.
  const auto record = suffix.recordBytes();
  bytes_.reserve(bytes_.size() + kSuffixSize);
  for (std::size_t i = kSuffixSize; i-- > 4;) bytes_.push_back(record[i]);
  suffix.checksum = checksum(bytes_);
  const auto withChecksum = suffix.recordBytes();
  for (std::size_t i = 4; i-- > 0;) bytes_.push_back(withChecksum[i]);
}

bool DFUFirmwareFile::load(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  FileCloser closer(f);
  // Only a regular file has a size to go by (a folder "opens" too).
  struct stat st {};
  if (::fstat(::fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::fseeko(f, 0, SEEK_END) != 0) return false;
  const off_t end = ::ftello(f);
  if (end <= 0 || ::fseeko(f, 0, SEEK_SET) != 0) return false;
  if (static_cast<std::uint64_t>(end) > bytes_.max_size()) return false;
  // The vector is only replaced by a complete read; a file too large for
  // memory is a failure, not an exception.
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(end));
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) return false;
  bytes_ = std::move(bytes);
  return true;
}

bool DFUFirmwareFile::save(const std::string& path) const {
  // The file is written beside the old one and takes its place only when
  // every byte is on the disk: a failed save leaves the old file as it was.
  // The reason of a failure is left in errno, once the replacement has
  // cleaned up after itself.
  std::error_code ec;
  {
    yq::filesystem::file_replacement replacement;
    if (replacement.begin(path, ec)) {
      if (bytes_.empty() || yq::filesystem::write_all(replacement.fd(), bytes_.data(), bytes_.size())) {
        if (replacement.commit(ec)) return true;
      } else {
        ec.assign(errno, std::generic_category());
      }
    }
  }
  errno = yq::filesystem::save_errno(ec);
  return false;
}

std::size_t DFUFirmwareFile::payloadSize() const noexcept {
  return bytes_.size() > kSuffixSize ? bytes_.size() - kSuffixSize : 0;
}

std::uint32_t DFUFirmwareFile::tag() const noexcept {
  if (bytes_.size() <= kSuffixSize) return 0;
  const std::uint8_t* end = bytes_.data() + bytes_.size();
  return (static_cast<std::uint32_t>(end[-6]) << 24) | (static_cast<std::uint32_t>(end[-7]) << 16) |
         (static_cast<std::uint32_t>(end[-8]) << 8);
}

DFUFirmwareFile::Suffix DFUFirmwareFile::suffix() const noexcept {
  if (bytes_.size() <= kSuffixSize) return Suffix{};
  std::array<std::uint8_t, kSuffixSize> record{};
  const std::uint8_t* end = bytes_.data() + bytes_.size();
  for (std::size_t i = 0; i < kSuffixSize; ++i) record[i] = end[-1 - static_cast<std::ptrdiff_t>(i)];
  return Suffix::fromRecordBytes(record);
}

bool DFUFirmwareFile::hasKnownTag() const noexcept {
  if (bytes_.size() <= kSuffixSize) return false;
  switch (tag()) {
    case kTagDFU:
    case kTagIMG:
    case kTagPGA:
    case kTagPIC:
    case kTagSFR:
      return true;
    default:
      return false;
  }
}

bool DFUFirmwareFile::checkCrc() const noexcept {
  if (bytes_.size() <= kSuffixSize) return false;
  return checksum(std::span(bytes_.data(), bytes_.size() - 4)) == suffix().checksum;
}

bool DFUFirmwareFile::isValid() const noexcept { return bytes_.size() > kSuffixSize && hasKnownTag() && checkCrc(); }

}  // namespace YQ::Ember2
