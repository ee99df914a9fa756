#pragma once
// MIDI records shared by the MIDI ports (midi area), the service messages
// (ipc area) and the controller listener: kept here, below both.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace YQ::Ember2::MIDI {

// One short MIDI event: status, two data bytes and a fourth byte. As a
// little-endian word (status | data1 << 8 | data2 << 16 | extra << 24) it is
// the word the system's MIDI calls take and deliver. A real-time or
// single-byte system message has its status in the first byte and zeros in
// the others.
struct Event {
  std::uint8_t status = 0;
  std::uint8_t data1 = 0;
  std::uint8_t data2 = 0;
  std::uint8_t extra = 0;

  constexpr std::uint32_t word() const {
    return std::uint32_t(status) | std::uint32_t(data1) << 8 | std::uint32_t(data2) << 16 | std::uint32_t(extra) << 24;
  }
  static constexpr Event fromWord(std::uint32_t w) {
    return {std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(w >> 16), std::uint8_t(w >> 24)};
  }
  constexpr std::uint8_t& operator[](std::size_t i) {
    return i == 0 ? status : i == 1 ? data1 : i == 2 ? data2 : extra;
  }
  friend constexpr bool operator==(const Event&, const Event&) = default;
};

// One system-exclusive message without its leading 0xF0 and id bytes. A
// one-byte manufacturer id is stored shifted left by 16 (0x7E is 0x007E0000),
// a three-byte id 00 hh ll as 0x0000hhll; id 0 is invalid. The data may end
// with 0xF7.
struct SysEx {
  std::uint32_t manufacturerId = 0;
  std::vector<std::uint8_t> data;

  // Results of serialize.
  enum SerializeResult : int { Done = 0, BufferFull = 1, BadArguments = 2 };

  // Bytes of the whole message: 0xF0, the id (one byte when the id's low 16
  // bits are 0, else three), the data and a closing 0xF7 unless the data end
  // with one.
  std::size_t serializedSize() const;
  // Writes the message into `buffer` from message position `position` (the
  // bytes already written, kept by the caller between calls) and advances
  // it. Done once the closing 0xF7 is written; BufferFull when the buffer
  // filled up first; BadArguments for id 0, no buffer or size 0.
  int serialize(std::uint8_t* buffer, std::size_t size, std::size_t& position) const;

  // A universal non-real-time identity reply (id 0x7E): device id, 06 02,
  // the manufacturer id (one byte when it is 0x10000 or more, else three),
  // family and model (two bytes each, low first), version (four bytes, low
  // first).
  static SysEx identityReply(std::uint32_t manufacturerId, std::uint16_t family, std::uint16_t model,
                             std::uint32_t version, std::uint8_t deviceId);

  friend bool operator==(const SysEx&, const SysEx&) = default;
};

}  // namespace YQ::Ember2::MIDI
