/*
 * Encodes and decodes base64, computes message digests through OpenSSL, writes bytes as hex and
 * converts UUIDs to and from text. The computeHash overloads for raw memory, Stream, istream and
 * file path each pick an EVP digest with digestOf, feed a Digest object and return its raw bytes.
 * An algorithm without a digest, or a source that cannot be used, gives an empty vector, which the
 * computeHashHex wrappers turn into an empty string. Bad base64 input raises std::logic_error
 * instead.
 */
#include "yq/gp/text/Encoders.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "yq/gp/storage/IStorage.hpp"
#include "yq/gp/storage/Stream.hpp"
#include "yq/gp/text/CaseMapping.hpp"
#include "text/FileBlocks.hpp"

namespace YQ::GP {
namespace {

constexpr std::size_t ChunkSize = 8192;

// Base64 text is checked and decoded in blocks of this many characters (a
// multiple of 4), so that the decoder finds each block in the cache.
constexpr std::uint64_t DecodeBlock = 32 * 1024;

// Null stands for "no digest" (HashAlgorithm::None falls here). The computeHash functions test for
// it before they build a Digest, because the constructor passes the pointer straight to OpenSSL.
const EVP_MD* digestOf(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::MD5:
      return EVP_md5();
    case HashAlgorithm::SHA1:
      return EVP_sha1();
    case HashAlgorithm::SHA256:
      return EVP_sha256();
    default:
      return nullptr;
  }
}

struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// One digest in progress; the context is freed however the digest ends.
class Digest {
 public:
  explicit Digest(const EVP_MD* md) : m_context(EVP_MD_CTX_new()) {
    // A failed allocation and a failed initialisation raise the same exception, so a Digest that
    // exists has a context ready for update().
    if (!m_context || EVP_DigestInit_ex(m_context.get(), md, nullptr) != 1)
      throw std::runtime_error("cannot set up the message digest");
  }
  void update(const void* data, std::size_t size) {
    // Empty input leaves the digest as it is, so hashing zero bytes gives the algorithm's digest
    // of the empty message, not an empty vector.
    if (data != nullptr && size != 0) EVP_DigestUpdate(m_context.get(), data, size);
  }
  // Ends the digest, so it is called once, after the last update(). OpenSSL reports the real
  // length and only that part of the buffer is returned: 16 bytes for MD5, 20 for SHA1, 32 for
  // SHA256.
  std::vector<std::uint8_t> finish() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context.get(), out.data(), &length);
    return {out.begin(), out.begin() + length};
  }

 private:
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> m_context;
};

// Owns the descriptor and closes it on every way out of the scope, exceptions included. A copy
// would close the same descriptor twice.
struct FileDescriptor {
  int fd;
  ~FileDescriptor() { ::close(fd); }
};

}  // namespace

std::string base64Encode(CharSequence<char> bytes) {
  if (bytes.size == 0) return {};
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. For 4 bytes that is 4 * 2 + 1 = 9; the resize below then drops the NUL
  // and leaves 8.
  std::string out(4 * ((bytes.size + 2) / 3) + 1, ' ');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data), static_cast<int>(bytes.size));
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

std::vector<std::uint8_t> base64Decode(CharSequence<char> text) {
  const std::uint64_t n = text.size;
  if (n % 4 != 0) throw std::logic_error("error: missing padding in base64 input string");
  if (n == 0) return {};
  // OpenSSL's block decoder refuses every byte outside the alphabet except
  // three kinds: it reads '=' anywhere as a zero digit, skips white space at
  // the start of a block and drops white space, line ends and '-' at its end.
  // So only those are checked here: no '=' before the padding, and every
  // block decoded to its full length (nothing was skipped or dropped).
  const auto* p = reinterpret_cast<const unsigned char*>(text.data);
  // Looking back two characters is in range because n is at least 4 here. "TQ==" has padding 2: it
  // decodes to 3 bytes, of which the last resize keeps 1.
  std::size_t padding = 0;
  if (p[n - 1] == '=') padding = (p[n - 2] == '=') ? 2 : 1;
  std::vector<std::uint8_t> out(n / 4 * 3);
  for (std::uint64_t start = 0; start < n; start += DecodeBlock) {
    const std::uint64_t length = std::min(DecodeBlock, n - start);
    // Only the block that ends the text may hold padding, so only there the final '=' characters
    // are left out of the search.
    const std::uint64_t checked = start + length == n ? length - padding : length;
    if (std::memchr(p + start, '=', checked) != nullptr) throw std::logic_error("error: base64 decode error");
    // DecodeBlock is a multiple of 4, so each block starts on a group boundary and its output at
    // exactly start / 4 * 3. The block at 32768 writes from byte 24576.
    const int got = EVP_DecodeBlock(out.data() + start / 4 * 3, p + start, static_cast<int>(length));
    if (got < 0 || static_cast<std::uint64_t>(got) != length / 4 * 3)
      throw std::logic_error("error: base64 decode error");
  }
  out.resize(out.size() - padding);
  return out;
}

// Gives names to MD5 and SHA1; every other value, SHA256 included, gives an empty string.
std::string hashAlgorithmName(HashAlgorithm algorithm) {
  switch (algorithm) {
    case HashAlgorithm::MD5:
      return "md5";
    case HashAlgorithm::SHA1:
      return "sha-1";
    default:
      return {};
  }
}

// The lookup uses a lower-case copy, so "SHA-1" and "sha-1" both match. An unknown name gives
// None, for which computeHash returns an empty vector.
HashAlgorithm hashAlgorithmFromName(const std::string& name) {
  static const std::map<std::string, HashAlgorithm> names{{"md5", HashAlgorithm::MD5}, {"sha-1", HashAlgorithm::SHA1}};
  std::string lower = name;
  toLowerInPlace(lower);
  const auto found = names.find(lower);
  return found != names.end() ? found->second : HashAlgorithm::None;
}

std::vector<std::uint8_t> computeHash(const void* data, std::size_t size, HashAlgorithm algorithm) {
  const EVP_MD* md = digestOf(algorithm);
  if (md == nullptr) return {};
  Digest digest(md);
  digest.update(data, size);
  return digest.finish();
}

std::vector<std::uint8_t> computeHash(const std::string& data, HashAlgorithm algorithm) {
  return computeHash(data.data(), data.size(), algorithm);
}

std::vector<std::uint8_t> computeHash(const std::vector<std::uint8_t>& data, HashAlgorithm algorithm) {
  return computeHash(data.data(), data.size(), algorithm);
}

std::vector<std::uint8_t> computeHash(Stream& stream, HashAlgorithm algorithm) {
  const EVP_MD* md = digestOf(algorithm);
  IStorage* storage = stream.storage();
  if (md == nullptr || storage == nullptr) return {};
  // A storage already at its end is accepted too: when its first read gives 0 bytes, the result is
  // the digest of the empty message.
  if (storage->state() != StorageOk && storage->state() != StorageAtEnd) return {};
  Digest digest(md);
  std::array<char, ChunkSize> buffer;
  for (;;) {
    const std::uint64_t got = storage->read(buffer.data(), buffer.size());
    if (got == 0) break;
    digest.update(buffer.data(), static_cast<std::size_t>(got));
  }
  return digest.finish();
}

std::vector<std::uint8_t> computeHash(std::istream& in, HashAlgorithm algorithm, std::uint64_t* bytesRead) {
  // Set before the first return, so the caller gets 0 and not an old count when nothing is hashed.
  if (bytesRead != nullptr) *bytesRead = 0;
  const EVP_MD* md = digestOf(algorithm);
  if (md == nullptr || !in.good()) return {};
  Digest digest(md);
  std::array<char, ChunkSize> buffer;
  for (;;) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last, short read sets the stream's fail bit although it delivered bytes, so the count
    // decides and not the stream state. 10000 bytes arrive as 8192, 1808 and then 0. The stream is
    // left with its end and fail bits set.
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    digest.update(buffer.data(), static_cast<std::size_t>(got));
    if (bytesRead != nullptr) *bytesRead += static_cast<std::uint64_t>(got);
  }
  return digest.finish();
}

std::vector<std::uint8_t> computeHash(const std::filesystem::path& file, HashAlgorithm algorithm) {
  const EVP_MD* md = digestOf(algorithm);
  if (md == nullptr) return {};
  // Read with the system's read in large blocks (a large file on a second
  // thread, overlapping the digest). The file is not mapped, so that a file
  // shortened meanwhile or a read error of its medium is a failed read, not a
  // bus error.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const FileDescriptor closer{fd};
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Digest digest(md);
  const std::optional<std::uint64_t> read =
      DETAIL::readFileBlocks(fd, [&digest](const char* data, std::size_t size) { digest.update(data, size); });
  // A read error may come after some blocks have gone into the digest, so the partial digest is
  // dropped.
  if (!read) return {};
  std::error_code error;
  // The size is asked for again after reading. If it differs from the bytes digested, for example
  // because the file grew meanwhile, no digest is returned.
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error || size != *read) return {};
  return digest.finish();
}

std::string toHex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    // The high four bits come first, so 0xA5 becomes "a5" and the text has twice as many
    // characters as there are bytes.
    out.push_back(Digits[b >> 4]);
    out.push_back(Digits[b & 0x0F]);
  }
  return out;
}

std::string computeHashHex(const void* data, std::size_t size, HashAlgorithm algorithm) {
  return toHex(computeHash(data, size, algorithm));
}
std::string computeHashHex(const std::string& data, HashAlgorithm algorithm) {
  return toHex(computeHash(data, algorithm));
}
std::string computeHashHex(const std::vector<std::uint8_t>& data, HashAlgorithm algorithm) {
  return toHex(computeHash(data, algorithm));
}
std::string computeHashHex(Stream& stream, HashAlgorithm algorithm) { return toHex(computeHash(stream, algorithm)); }
std::string computeHashHex(std::istream& in, HashAlgorithm algorithm, std::uint64_t* bytesRead) {
  return toHex(computeHash(in, algorithm, bytesRead));
}
std::string computeHashHex(const std::filesystem::path& file, HashAlgorithm algorithm) {
  return toHex(computeHash(file, algorithm));
}

UUID::UUID(const std::string& text) : m_value(yq::uuid_from_string(text)) {}
UUID::UUID(const char* text) : m_value(yq::uuid_from_string(text)) {}

std::string UUID::toString() const { return yq::to_string(m_value); }

UUID randomUUID() { return UUID(yq::make_random_uuid()); }

}  // namespace YQ::GP
