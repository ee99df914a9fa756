#include "yq/gp/text/Encoders.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <istream>
#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "yq/gp/storage/IStorage.hpp"
#include "yq/gp/storage/Stream.hpp"
#include "yq/gp/text/CaseMapping.hpp"

namespace YQ::GP {
namespace {

constexpr std::size_t ChunkSize = 8192;

// The base64 alphabet as a table, so the check keeps pace with the decoder.
constexpr std::array<bool, 256> Base64Letters = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  return table;
}();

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
    if (!m_context || EVP_DigestInit_ex(m_context.get(), md, nullptr) != 1)
      throw std::runtime_error("cannot set up the message digest");
  }
  void update(const void* data, std::size_t size) {
    if (data != nullptr && size != 0) EVP_DigestUpdate(m_context.get(), data, size);
  }
  std::vector<std::uint8_t> finish() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context.get(), out.data(), &length);
    return {out.begin(), out.begin() + length};
  }

 private:
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> m_context;
};

}  // namespace

std::string base64Encode(CharSequence<char> bytes) {
  if (bytes.size == 0) return {};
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
  // OpenSSL's decoder takes '=' anywhere and skips white space, so the text is
  // checked here first: the alphabet only, '=' only in the last two places
  // and, when in the last but one, also in the last.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data);
  std::size_t padding = 0;
  if (p[n - 1] == '=') padding = (p[n - 2] == '=') ? 2 : 1;
  // Checked and decoded in pieces that stay in the cache between the passes.
  constexpr std::uint64_t Piece = 16384;
  std::vector<std::uint8_t> out(n / 4 * 3);
  std::size_t decoded = 0;
  for (std::uint64_t start = 0; start < n; start += Piece) {
    const std::uint64_t length = std::min(Piece, n - start);
    const std::uint64_t checked = start + length == n ? length - padding : length;
    bool valid = true;
    for (std::uint64_t i = 0; i < checked; ++i) valid &= Base64Letters[p[start + i]];
    if (!valid) throw std::logic_error("error: base64 decode error");
    const int got = EVP_DecodeBlock(out.data() + decoded, p + start, static_cast<int>(length));
    if (got < 0) throw std::logic_error("error: base64 decode error");
    decoded += static_cast<std::size_t>(got);
  }
  out.resize(decoded - padding);
  return out;
}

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
  if (bytesRead != nullptr) *bytesRead = 0;
  const EVP_MD* md = digestOf(algorithm);
  if (md == nullptr || !in.good()) return {};
  Digest digest(md);
  std::array<char, ChunkSize> buffer;
  for (;;) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    digest.update(buffer.data(), static_cast<std::size_t>(got));
    if (bytesRead != nullptr) *bytesRead += static_cast<std::uint64_t>(got);
  }
  return digest.finish();
}

std::vector<std::uint8_t> computeHash(const std::filesystem::path& file, HashAlgorithm algorithm) {
  if (digestOf(algorithm) == nullptr) return {};
  std::ifstream in(file, std::ios::in | std::ios::binary);
  if (!in) return {};
  std::uint64_t read = 0;
  std::vector<std::uint8_t> digest = computeHash(in, algorithm, &read);
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(file, error);
  if (error || size != read) return {};
  return digest;
}

std::string toHex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char Digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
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
