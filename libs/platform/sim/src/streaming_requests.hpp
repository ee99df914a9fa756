#pragma once
// What the simulated streaming devices (FX2, microcontroller) share: the
// streaming switch and how replies grow.
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "platform/bus_device.hpp"
#include "platform/little_endian.hpp"
#include "platform/sim/message_stream.hpp"
#include "platform/sim/usb_device.hpp"

namespace platform::streaming {

inline void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
  b.resize(b.size() + 4);
  le::put32(b.data() + b.size() - 4, v);
}

// The streaming devices record every request.
inline UsbDeviceConfig with_request_log(UsbDeviceConfig c) {
  c.log_requests = true;
  return c;
}

// Value the start request carries.
inline constexpr std::uint32_t start_value = 10;

// start_streaming and stop_streaming; `streaming` is guarded by `m`.
inline void start(IoRequest& request, std::mutex& m, bool& streaming) {
  const auto in = request.input();
  if (in.size() != 4 || le::get32(in.data()) != start_value) return request.fail(win_error::invalid_parameter);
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
