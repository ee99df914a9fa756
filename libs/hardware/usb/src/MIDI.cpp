/*
 * Writes a system exclusive message as bytes and builds the identity reply. The caller starts
 * `position` at 0 and, after BufferFull, calls serialize again with the same position and an
 * unchanged message to get the next piece.
 */
#include "yq/ember2/MIDI.hpp"

namespace YQ::Ember2::MIDI {

namespace {

// Header bytes: 0xF0 and one id byte, or 0xF0 and three id bytes. One rule
// for the size and the writing, so that the two never disagree.
std::size_t headerSize(std::uint32_t id) { return (id & 0xFFFF) == 0 ? 2 : 4; }

// A closing 0xF7 in the data is left out, as serialize adds its own.
std::size_t bodySize(const std::vector<std::uint8_t>& data) {
  return data.empty() || data.back() != 0xF7 ? data.size() : data.size() - 1;
}

}  // namespace

std::size_t SysEx::serializedSize() const { return headerSize(manufacturerId) + bodySize(data) + 1; }

int SysEx::serialize(std::uint8_t* buffer, std::size_t size, std::size_t& position) const {
  if (manufacturerId == 0 || !buffer || size == 0) return BadArguments;
  const std::size_t header = headerSize(manufacturerId);
  const std::size_t body = bodySize(data);
  const std::size_t total = header + body + 1;
  std::size_t at = 0;
  while (position < total) {
    // Checked only while bytes remain, so a buffer that fits exactly gives Done.
    if (at == size) return BufferFull;
    const std::size_t p = position++;
    // Id 0x007E0000 gives the header F0 7E, and 0x00001234 gives F0 00 12 34.
    std::uint8_t b;
    if (p == 0)
      b = 0xF0;
    else if (p < header)
      b = std::uint8_t(manufacturerId >> (header == 2 ? 16 : 8 * (3 - p)));
    else if (p - header < body)
      b = data[p - header];
    else
      b = 0xF7;
    buffer[at++] = b;
  }
  return Done;
}

SysEx SysEx::identityReply(std::uint32_t manufacturerId, std::uint16_t family, std::uint16_t model,
                           std::uint32_t version, std::uint8_t deviceId) {
  SysEx s;
  s.manufacturerId = 0x007E0000;
  // A one-byte id sits in bits 16 to 23; smaller values take three bytes, the first 0x00.
  const bool oneByte = manufacturerId >= 0x10000;
  s.data.reserve(oneByte ? 12 : 14);
  s.data = {deviceId, 0x06, 0x02};
  if (oneByte) {
    s.data.push_back(std::uint8_t(manufacturerId >> 16));
  } else {
    s.data.push_back(0x00);
    s.data.push_back(std::uint8_t(manufacturerId >> 8));
    s.data.push_back(std::uint8_t(manufacturerId));
  }
  // Low byte first: 0x0102 becomes 02 01.
  for (int i = 0; i < 2; ++i) s.data.push_back(std::uint8_t(family >> (8 * i)));
  for (int i = 0; i < 2; ++i) s.data.push_back(std::uint8_t(model >> (8 * i)));
  for (int i = 0; i < 4; ++i) s.data.push_back(std::uint8_t(version >> (8 * i)));
  return s;
}

}  // namespace YQ::Ember2::MIDI
