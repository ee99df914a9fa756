/*
 * Packs USB request headers and the driver version reply into fixed-size little-endian byte arrays
 * and reads them back. The encode and decode sides of a layout share the same offsets, so a change
 * to one needs the matching change in the other. No state is kept between calls.
 */
#include "platform/usb_requests.hpp"

#include "platform/little_endian.hpp"

namespace platform {

using le::get16;
using le::get32;
using le::put16;
using le::put32;

std::array<std::uint8_t, DescriptorRequest::size> DescriptorRequest::encode() const {
  std::array<std::uint8_t, size> b{};
  put32(&b[0], recipient);
  b[4] = type;
  b[5] = index;
  put16(&b[6], language);
  return b;
}

// Input shorter than the header gives nullopt; bytes past the header are ignored.
std::optional<DescriptorRequest> DescriptorRequest::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < size) return std::nullopt;
  DescriptorRequest r;
  r.recipient = get32(&bytes[0]);
  r.type = bytes[4];
  r.index = bytes[5];
  r.language = get16(&bytes[6]);
  return r;
}

// Splits bm_request_type by bit position: 0xC0 gives direction 1 from bit 7 and type 2 from bits 5
// and 6.
VendorRequestHeader VendorRequestHeader::from_setup(std::uint8_t bm_request_type, std::uint8_t b_request,
                                                    std::uint16_t w_value, std::uint16_t w_index,
                                                    std::uint16_t w_length) {
  VendorRequestHeader h;
  h.direction = (bm_request_type & 0x80) ? 1 : 0;
  h.type = (bm_request_type >> 5) & 3;
  h.recipient = bm_request_type & 3;
  h.request = b_request;
  h.value = w_value;
  h.index = w_index;
  h.length = w_length;
  return h;
}

std::array<std::uint8_t, VendorRequestHeader::size> VendorRequestHeader::encode() const {
  std::array<std::uint8_t, size> b{};
  b[0] = direction;
  // The layout has no padding, so the 32-bit fields sit at the odd offsets 1 and 5 and are written
  // bytewise.
  put32(&b[1], type);
  put32(&b[5], recipient);
  b[9] = request;
  put16(&b[10], value);
  put16(&b[12], index);
  put16(&b[14], length);
  return b;
}

std::optional<VendorRequestHeader> VendorRequestHeader::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < size) return std::nullopt;
  VendorRequestHeader h;
  h.direction = bytes[0];
  h.type = get32(&bytes[1]);
  h.recipient = get32(&bytes[5]);
  h.request = bytes[9];
  h.value = get16(&bytes[10]);
  h.index = get16(&bytes[12]);
  h.length = get16(&bytes[14]);
  return h;
}

// Carries the top 24 bits of version: 0x01020300 puts 1 and 2 in b[2] and b[3], and 0x00010203 in
// the word at offset 4.
std::array<std::uint8_t, driver_version_reply_size> encode_driver_version(std::uint32_t version) {
  std::array<std::uint8_t, driver_version_reply_size> b{};
  b[0] = static_cast<std::uint8_t>(driver_version_reply_size);
  b[2] = static_cast<std::uint8_t>(version >> 24);
  b[3] = static_cast<std::uint8_t>(version >> 16);
  put32(&b[4], (version >> 8) & 0xFFFFFF);
  return b;
}

std::uint32_t decode_driver_version(std::span<const std::uint8_t, driver_version_reply_size> reply) {
  // The word shifted left by 8 lines up with the two high bytes, so for an encoded reply the OR
  // merges equal bits.
  return (static_cast<std::uint32_t>(reply[2]) << 24) | (static_cast<std::uint32_t>(reply[3]) << 16) |
         static_cast<std::uint32_t>(get32(&reply[4]) << 8);
}

}  // namespace platform
