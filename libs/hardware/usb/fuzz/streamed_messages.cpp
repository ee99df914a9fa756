// Fuzz target: any reply of the streaming reads, walked as FX2 queued
// packets and as framed messages. Every message handed on must lie inside
// the reply; the copy is exactly the reply's length, so a read past it is
// caught by the sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "StreamedMessages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> reply(data, data + size);
  const std::uint8_t* begin = reply.data();
  const std::uint8_t* end = reply.data() + reply.size();
  std::uint64_t sum = 0;
  YQ::Ember2::forEachQueuedPacket(reply, [&](const std::uint8_t* p, std::uint32_t n, std::uint64_t ticks) {
    if (p < begin || p + n > end) std::abort();
    for (std::uint32_t i = 0; i < n; ++i) sum += p[i];
    sum += ticks;
  });
  YQ::Ember2::forEachFramedMessage(reply, [&](const std::uint8_t* h, std::uint8_t, std::uint32_t n) {
    if (h < begin || h + 12 + n > end) std::abort();
    for (std::uint32_t i = 0; i < 12 + n; ++i) sum += h[i];
    return true;
  });
  return sum == 0xFFFFFFFFFFFFFFFFull ? 1 : 0;
}
