#pragma once
// Base64, message digests with their hexadecimal text, and UUID values.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include <yq/uuid.hpp>

#include "yq/gp/text/CharSequence.hpp"

namespace YQ::GP {

class Stream;

// Padded base64 text of the bytes.
std::string base64Encode(CharSequence<char> bytes);
// The bytes of padded base64 text. Throws std::logic_error "error: missing
// padding in base64 input string" when the length is not a multiple of 4, and
// "error: base64 decode error" for a character outside the alphabet or a '='
// anywhere but the last one or two places.
std::vector<std::uint8_t> base64Decode(CharSequence<char> text);

// Any value other than these behaves as None.
enum class HashAlgorithm : int { None = 0, MD5 = 1, SHA1 = 2, SHA256 = 3 };

// "md5" for MD5, "sha-1" for SHA1, empty for every other value.
std::string hashAlgorithmName(HashAlgorithm algorithm);
// The name, lower-cased, looked up ("md5", "sha-1"); None for anything else.
HashAlgorithm hashAlgorithmFromName(const std::string& name);

// Digests; empty for None (or an unknown value).
std::vector<std::uint8_t> computeHash(const void* data, std::size_t size, HashAlgorithm algorithm);
std::vector<std::uint8_t> computeHash(const std::string& data, HashAlgorithm algorithm);
std::vector<std::uint8_t> computeHash(const std::vector<std::uint8_t>& data, HashAlgorithm algorithm);
// The bytes from the storage's position to its end; empty unless the stream
// has a storage in state 1 or 2.
std::vector<std::uint8_t> computeHash(Stream& stream, HashAlgorithm algorithm);
// The bytes to the end of the stream; empty unless it is good at the start.
// `bytesRead`, when given, receives the count read.
std::vector<std::uint8_t> computeHash(std::istream& in, HashAlgorithm algorithm, std::uint64_t* bytesRead = nullptr);
// The file's bytes; empty when the file cannot be read whole.
std::vector<std::uint8_t> computeHash(const std::filesystem::path& file, HashAlgorithm algorithm);

// Lower-case hexadecimal, two digits per byte.
std::string toHex(const std::vector<std::uint8_t>& bytes);

std::string computeHashHex(const void* data, std::size_t size, HashAlgorithm algorithm);
std::string computeHashHex(const std::string& data, HashAlgorithm algorithm);
std::string computeHashHex(const std::vector<std::uint8_t>& data, HashAlgorithm algorithm);
std::string computeHashHex(Stream& stream, HashAlgorithm algorithm);
std::string computeHashHex(std::istream& in, HashAlgorithm algorithm, std::uint64_t* bytesRead = nullptr);
std::string computeHashHex(const std::filesystem::path& file, HashAlgorithm algorithm);

// 16 bytes in text order; the nil UUID until a text is given. The text must
// hold exactly 32 hexadecimal digits (everything else is skipped), else
// std::invalid_argument is thrown. A null pointer reads as the empty text.
class UUID {
 public:
  UUID() : m_value() {}
  explicit UUID(const std::string& text);
  explicit UUID(const char* text);
  explicit UUID(const yq::uuid& value) : m_value(value) {}

  // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case.
  std::string toString() const;

  const std::uint8_t* bytes() const { return m_value.data; }
  const yq::uuid& value() const { return m_value; }

  friend bool operator==(const UUID& a, const UUID& b) { return a.m_value == b.m_value; }
  friend bool operator!=(const UUID& a, const UUID& b) { return !(a == b); }
  friend bool operator<(const UUID& a, const UUID& b) { return a.m_value < b.m_value; }

 private:
  yq::uuid m_value;
};

// A new random UUID of version 4 (RFC 4122 variant).
UUID randomUUID();

}  // namespace YQ::GP
