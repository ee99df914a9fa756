#pragma once
// UUIDs: read from any text that holds their 32 hex digits, written in the
// canonical 36-character form, and made at random (version 4, RFC 4122
// variant) from a per-thread generator or, faster, one shared generator.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>  // operator<< writes the canonical form

namespace yq {

// Bytes in the order of the text form; compares all 16 bytes, orders them as
// unsigned numbers.
using uuid = boost::uuids::uuid;

// Collects the hex digits (0-9, a-f, A-F) of `text` and skips every other
// character; throws std::invalid_argument unless there are exactly 32 of
// them. A null pointer reads as the empty text.
uuid uuid_from_string(std::string_view text);
uuid uuid_from_string(const std::string& text);
uuid uuid_from_string(const char* text);

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", lower case.
std::string to_string(const uuid& value);

// A random version-4 UUID from the calling thread's own generator (a ChaCha20
// keystream keyed from std::random_device on the thread's first call).
uuid make_random_uuid();

namespace commons {
// A random version-4 UUID from the one shared taus88 generator; when another
// thread is using it, from make_random_uuid instead (never waits).
uuid fastRandomUuid();
}  // namespace commons

namespace detail {

// Sets the version (4) and variant (RFC 4122) bits.
void set_random_uuid_bits(uuid& value);

// The per-thread generator: the ChaCha20 keystream whose key is seed words 0-7
// and whose 16-byte counter-and-nonce block is seed words 8-11, each word
// little-endian. Each UUID takes the next 16 bytes.
class chacha_uuid_generator {
 public:
  explicit chacha_uuid_generator(const std::array<std::uint32_t, 12>& seed);
  ~chacha_uuid_generator();
  chacha_uuid_generator(const chacha_uuid_generator&) = delete;
  chacha_uuid_generator& operator=(const chacha_uuid_generator&) = delete;

  uuid operator()();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace detail

}  // namespace yq
