/*
 * Parses, prints and generates UUIDs. Random ones come from two sources: a ChaCha20 keystream kept
 * per thread and keyed from std::random_device, and one taus88 engine shared by the process. The
 * shared engine is guarded by an atomic flag, and a caller that finds it busy takes a UUID from
 * its own thread's keystream instead of waiting. Both paths finish in set_random_uuid_bits, which
 * stamps the version and variant over the random bytes.
 */
#include "yq/uuid.hpp"

#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <new>
#include <random>
#include <stdexcept>

#include <boost/random/taus88.hpp>
#include <boost/uuid/string_generator.hpp>

namespace yq {

namespace {

constexpr const char* not_a_uuid = "input string cannot be interpreted as UUID (must contain exactly 32 hex digits)";

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Fixes the byte order whatever the host's is: 0x01020304 is stored as 04 03 02 01.
void store_le(std::uint8_t* out, std::uint32_t word) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

std::array<std::uint32_t, 12> random_seed() {
  std::random_device device;
  std::array<std::uint32_t, 12> seed{};
  for (auto& word : seed) word = device();
  return seed;
}

}  // namespace

// Characters other than hex digits are skipped wherever they stand, so braces, hyphens and spaces
// are all accepted. A 33rd digit throws at once, which also keeps the write inside the array;
// fewer than 32 throw after the loop.
uuid uuid_from_string(std::string_view text) {
  char digits[32];
  std::size_t count = 0;
  for (char c : text) {
    if (!is_hex_digit(c)) continue;
    if (count == sizeof digits) throw std::invalid_argument(not_a_uuid);
    digits[count++] = c;
  }
  if (count != sizeof digits) throw std::invalid_argument(not_a_uuid);
  return boost::uuids::string_generator()(digits, digits + sizeof digits);
}

uuid uuid_from_string(const std::string& text) { return uuid_from_string(std::string_view(text)); }

// A string_view must not be built from a null pointer, so null becomes an empty view, which then
// throws for having no digits.
uuid uuid_from_string(const char* text) { return uuid_from_string(text ? std::string_view(text) : std::string_view()); }

std::string to_string(const uuid& value) { return boost::uuids::to_string(value); }

namespace detail {

// Byte 8 keeps its low six bits under the variant bits 10, byte 6 its low four under version 4:
// 0xFF becomes 0xBF and 0x4F.
void set_random_uuid_bits(uuid& value) {
  value.data[8] = static_cast<std::uint8_t>((value.data[8] & 0x3F) | 0x80);
  value.data[6] = static_cast<std::uint8_t>((value.data[6] & 0x0F) | 0x40);
}

struct chacha_uuid_generator::impl {
  // Keystream bytes are made a block of UUIDs at a time.
  static constexpr std::size_t buffer_size = 1024;

  EVP_CIPHER_CTX* ctx = nullptr;
  std::uint8_t buffer[buffer_size];
  // Starting out as fully used makes the first draw call refill.
  std::size_t used = buffer_size;

  ~impl() { EVP_CIPHER_CTX_free(ctx); }

  void refill() {
    // Encrypting zeros yields the bare keystream. The context keeps its position between calls, so
    // each refill continues the stream.
    static const std::uint8_t zeros[buffer_size] = {};
    int written = 0;
    if (EVP_EncryptUpdate(ctx, buffer, &written, zeros, static_cast<int>(buffer_size)) != 1 ||
        written != static_cast<int>(buffer_size))
      throw std::runtime_error("ChaCha20 keystream failed");
    used = 0;
  }
};

chacha_uuid_generator::chacha_uuid_generator(const std::array<std::uint32_t, 12>& seed)
    : impl_(std::make_unique<impl>()) {
  std::uint8_t key[32];
  std::uint8_t iv[16];
  // Words 0 to 7 of the seed form the 32-byte key, words 8 to 11 the 16-byte IV.
  for (int i = 0; i < 8; ++i) store_le(key + 4 * i, seed[i]);
  for (int i = 0; i < 4; ++i) store_le(iv + 4 * i, seed[8 + i]);
  impl_->ctx = EVP_CIPHER_CTX_new();
  if (!impl_->ctx) throw std::bad_alloc();
  if (EVP_EncryptInit_ex(impl_->ctx, EVP_chacha20(), nullptr, key, iv) != 1)
    throw std::runtime_error("ChaCha20 is not available");
}

chacha_uuid_generator::~chacha_uuid_generator() = default;

uuid chacha_uuid_generator::operator()() {
  // The buffer holds exactly 64 UUIDs of 16 bytes, so the test for equality cannot be stepped
  // over.
  if (impl_->used == impl::buffer_size) impl_->refill();
  uuid value;
  std::memcpy(value.data, impl_->buffer + impl_->used, sizeof value.data);
  impl_->used += sizeof value.data;
  set_random_uuid_bits(value);
  return value;
}

}  // namespace detail

uuid make_random_uuid() {
  // A thread's keystream is good for 2^32 blocks of 64 bytes; it is re-keyed
  // long before that.
  constexpr std::uint64_t uuids_per_key = std::uint64_t{1} << 30;
  thread_local std::unique_ptr<detail::chacha_uuid_generator> generator;
  thread_local std::uint64_t drawn = 0;
  // Generator and counter belong to the thread, so no lock is needed. 2^30 UUIDs of 16 bytes use
  // 2^28 blocks.
  if (!generator || drawn == uuids_per_key) {
    generator = std::make_unique<detail::chacha_uuid_generator>(random_seed());
    drawn = 0;
  }
  ++drawn;
  return (*generator)();
}

namespace commons {

uuid fastRandomUuid() {
  struct shared_generator {
    boost::random::taus88 engine{std::random_device()()};
    std::atomic<int> busy{0};
  };
  static shared_generator shared;

  // Only the caller that changes the flag from 0 may touch the engine and later clear the flag.
  if (shared.busy.exchange(1) != 0) return make_random_uuid();
  uuid value;
  for (int i = 0; i < 4; ++i) store_le(value.data + 4 * i, static_cast<std::uint32_t>(shared.engine()));
  shared.busy.store(0);
  detail::set_random_uuid_bits(value);
  return value;
}

}  // namespace commons

}  // namespace yq
