#pragma once
// A device whose every answer comes from a byte stream, for fuzz targets: the
// bytes of a fuzz input decide, request by request, what the code under test
// hears back. For each request it reads one byte that picks the outcome:
//   0-3  success with a reply: the next byte is its length, then that many
//        bytes (whatever the stream still holds); a reply longer than the
//        caller's buffer ends the request with insufficient_buffer
//   4    success with no data
//   5    gen_failure (a stall)
//   6    insufficient_buffer
//   7    the device is gone (driver_device_removed)
// When the stream is used up every request fails with gen_failure. It never
// keeps a request pending, so nothing waits for a time-out.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

#include "platform/bus_device.hpp"
#include "platform/guid.hpp"
#include "platform/usb_bus.hpp"

namespace platform {

class FuzzedDevice : public BusDevice {
 public:
  // `answers` must outlive the device.
  explicit FuzzedDevice(std::span<const std::uint8_t> answers) noexcept : answers_(answers) {}

  void io_control(IoRequest& request) override;

  std::size_t requests() const;
  // Bytes of the stream not used yet.
  std::size_t left() const;

 private:
  std::uint8_t take();

  mutable std::mutex m_;
  std::span<const std::uint8_t> answers_;
  std::size_t used_ = 0;
  std::size_t requests_ = 0;
};

// A device path of the maker's kind for a fuzzed device: vendor 0x2E5C,
// `product_id`, instance `instance`, under `interface_class`.
std::u16string fuzzed_device_path(std::uint16_t product_id, const Guid& interface_class,
                                  std::u16string_view instance = u"fuzz");

}  // namespace platform
