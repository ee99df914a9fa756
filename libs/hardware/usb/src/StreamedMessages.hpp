#pragma once

// The message layouts of the maker's streaming reads, walked with every
// length checked against the reply: nothing past the reply is ever read.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/little_endian.hpp"

namespace YQ::Ember2 {

/// Size of a read's reply buffer.
inline constexpr std::uint32_t kStreamReplySize = 1024;

/// The packets of an FX2 queued-message reply: uint32 count, then per
/// packet uint32 length n, uint64 tick count, n message bytes.  Calls
/// `packet(bytes, n, ticks)` for each packet that lies whole inside the
/// reply; the walk ends at the count or at the first packet that does not
/// fit.
template <typename Packet>
void forEachQueuedPacket(std::span<const std::uint8_t> reply, Packet&& packet) {
  if (reply.size() < 4) return;
  const std::uint32_t count = platform::le::get32(reply.data());
  std::size_t at = 4;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (reply.size() - at < 12) return;
    const std::uint8_t* p = reply.data() + at;
    const std::uint32_t length = platform::le::get32(p);
    if (length > reply.size() - at - 12) return;
    const std::uint64_t ticks = platform::le::get32(p + 4) | (std::uint64_t{platform::le::get32(p + 8)} << 32);
    packet(p + 12, length, ticks);
    at += 12 + static_cast<std::size_t>(length);
  }
}

/// The messages of a framed reply: a 12-byte header (byte 8 the type, bytes
/// 10-11 the payload length n, little-endian) and n payload bytes each.
/// Calls `frame(header, type, n)` for each message whose payload lies whole
/// inside the reply, while it returns true; a message that runs past the
/// reply ends the walk.
template <typename Frame>
void forEachFramedMessage(std::span<const std::uint8_t> reply, Frame&& frame) {
  std::size_t at = 0;
  while (reply.size() - at >= 12) {
    const std::uint8_t* header = reply.data() + at;
    const std::uint8_t type = header[8];
    const std::uint32_t length = platform::le::get16(header + 10);
    if (length > reply.size() - at - 12) return;
    if (!frame(header, type, length)) return;
    at += 12 + static_cast<std::size_t>(length);
  }
}

}  // namespace YQ::Ember2
