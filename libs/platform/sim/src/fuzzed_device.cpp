/*
 * Answers device requests from a fixed run of bytes, so that the same bytes give the same sequence
 * of replies and failures. Each request uses up bytes from the front under the mutex, and once
 * they are gone requests fail. A helper builds a device interface path for a given product.
 */
#include "platform/sim/fuzzed_device.hpp"

#include <algorithm>

namespace platform {

// Needs `m_` held, as it moves `used_`.
std::uint8_t FuzzedDevice::take() {
  if (used_ >= answers_.size()) return 0;
  return answers_[used_++];
}

void FuzzedDevice::io_control(IoRequest& request) {
  std::lock_guard g(m_);
  ++requests_;
  if (used_ >= answers_.size()) return request.fail(win_error::gen_failure);
  const std::uint8_t pick = take() % 8;
  switch (pick) {
    case 4:
      return request.complete(0);
    case 5:
      return request.fail(win_error::gen_failure);
    case 6:
      return request.fail(win_error::insufficient_buffer);
    case 7:
      return request.fail(win_error::driver_device_removed);
    default: {
      const std::size_t wanted = take();
      // Taken after `wanted`, since take() moves `used_`: the bytes 2, 5, 9, 9 ask for five and
      // get the two left.
      const std::size_t n = std::min(wanted, answers_.size() - used_);
      const auto reply = answers_.subspan(used_, n);
      used_ += n;
      return request.reply(reply);
    }
  }
}

std::size_t FuzzedDevice::requests() const {
  std::lock_guard g(m_);
  return requests_;
}

std::size_t FuzzedDevice::left() const {
  std::lock_guard g(m_);
  return answers_.size() - used_;
}

std::u16string fuzzed_device_path(std::uint16_t product_id, const Guid& interface_class, std::u16string_view instance) {
  DeviceInterfacePath p;
  p.vendor_id = 0x2E5C;
  p.product_id = product_id;
  p.instance = std::u16string(instance);
  p.interface_class = interface_class;
  return make_device_interface_path(p);
}

}  // namespace platform
