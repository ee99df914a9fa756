#pragma once
// What the USB backend's tests share: the fixture with its testbed and
// virtual clock, paths the backend gives, and requests through a handle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/usb_backend.hpp"
#include "platform/usb_bus.hpp"
#include "platform/usb_driver.hpp"
#include "platform/usb_requests.hpp"
#include "usbfs_testbed.hpp"

namespace platform::testing {

// The class the simulated devices sit under behind the adapter: never one a
// device class enumerates.
inline constexpr Guid device_side_class{0x5A5A0001, 0x0002, 0x0003, {4, 5, 6, 7, 8, 9, 10, 11}};

// Waits in real time (virtual time held still) for a condition that another
// thread of libusb brings about, at most 10 s.
inline bool eventually(const std::function<bool()>& condition) {
  ClockParticipant hold;
  for (int i = 0; i < 10000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return condition();
}

inline std::u16string backend_path(std::uint16_t product_id, const Guid& interface_class,
                                   std::optional<std::uint8_t> interface_number, int port) {
  DeviceInterfacePath p;
  p.vendor_id = 0x2E5C;
  p.product_id = product_id;
  p.interface_number = interface_number;
  const std::string instance = "lx&1&" + std::to_string(port);
  p.instance = std::u16string(instance.begin(), instance.end());
  p.interface_class = interface_class;
  return make_device_interface_path(p);
}

class UsbBackendTest : public ::testing::Test {
 protected:
  void SetUp() override { device_bus().unplug_all(); }
  void TearDown() override {
    backend_.reset();
    device_bus().unplug_all();
  }
  void start(UsbBackendOptions options = {}) {
    std::string why;
    backend_ = UsbBackend::start(std::move(options), &why);
    ASSERT_TRUE(backend_) << why;
  }

  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  ScopedClock scope_{clock_};
  UsbfsTestbed testbed_;
  std::unique_ptr<UsbBackend> backend_;
};

inline WinError io(const DeviceHandle& h, std::uint32_t code, std::span<const std::uint8_t> in,
                   std::vector<std::uint8_t>& out, std::uint32_t timeout_ms = 0) {
  std::uint32_t got = 0;
  const WinError e = device_io_control(h, code, in.data(), static_cast<std::uint32_t>(in.size()), out.data(),
                                       static_cast<std::uint32_t>(out.size()), &got, timeout_ms);
  out.resize(e == win_error::success ? got : 0);
  return e;
}

inline std::vector<std::uint8_t> descriptor_request(std::uint32_t recipient, std::uint8_t type, std::uint8_t index,
                                                    std::uint16_t language = 0) {
  DescriptorRequest d{recipient, type, index, language};
  const auto b = d.encode();
  return {b.begin(), b.end()};
}

}  // namespace platform::testing
