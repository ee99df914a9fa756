#pragma once
// What the simulated streaming devices (FX2, microcontroller) share: the
// streaming switch and little-endian fields.
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/bus_device.hpp"
#include "platform/sim/message_stream.hpp"

namespace platform::streaming {

inline void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline std::uint32_t get32(std::span<const std::uint8_t> b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// Value the start request carries.
inline constexpr std::uint32_t start_value = 10;

// start_streaming and stop_streaming; `streaming` is guarded by `m`.
inline void start(IoRequest& request, std::mutex& m, bool& streaming) {
  const auto in = request.input();
  if (in.size() != 4 || get32(in) != start_value) return request.fail(win_error::invalid_parameter);
  {
    std::lock_guard g(m);
    streaming = true;
  }
  request.complete();
}

inline void stop(IoRequest& request, std::mutex& m, bool& streaming, MessageStream& stream) {
  {
    std::lock_guard g(m);
    streaming = false;
  }
  stream.fail_reads(win_error::operation_aborted);
  request.complete();
}

inline bool is_streaming(std::mutex& m, const bool& streaming) {
  std::lock_guard g(m);
  return streaming;
}

}  // namespace platform::streaming
