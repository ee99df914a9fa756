#include "usb_backend_internal.hpp"

namespace platform::usb_backend_detail {

namespace {

class PlaceholderInterface final : public InterfaceDevice {
 public:
  using InterfaceDevice::InterfaceDevice;
  void io_control(IoRequest& request) override { request.fail(win_error::invalid_function); }
};

}  // namespace

std::shared_ptr<InterfaceDevice> make_streaming_interface(std::shared_ptr<DeviceLink> link, InterfacePlan plan) {
  return std::make_shared<PlaceholderInterface>(std::move(link), std::move(plan));
}

}  // namespace platform::usb_backend_detail
