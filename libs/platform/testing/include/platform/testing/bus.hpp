#pragma once
// Helpers of the device-bus tests: a virtual clock, an emptied bus, and a
// device whose answers each test writes as a lambda.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.hpp"
#include "platform/usb_bus.hpp"
#include "platform/usb_driver.hpp"

namespace bus_test {

// A device that answers with the test's handler (unknown codes without one),
// counting requests, opens and closes; a test may swap the handler while
// other threads send requests.
class ScriptedDevice : public platform::BusDevice {
 public:
  using Handler = std::function<void(platform::IoRequest&)>;
  explicit ScriptedDevice(Handler h = {}) : handler_(std::move(h)) {}

  void io_control(platform::IoRequest& r) override {
    Handler h;
    {
      std::lock_guard g(m_);
      ++requests_;
      h = handler_;
    }
    if (h)
      h(r);
    else
      reject_unknown(r);
  }
  platform::WinError on_open(const platform::BusInterface&) override {
    std::lock_guard g(m_);
    ++opens_;
    return refuse_open_;
  }
  void on_close(const platform::BusInterface&) override {
    std::lock_guard g(m_);
    ++closes_;
  }

  void set_handler(Handler h) {
    std::lock_guard g(m_);
    handler_ = std::move(h);
  }
  // Opens fail with `e` from now on (success: they succeed again).
  void refuse_open(platform::WinError e) {
    std::lock_guard g(m_);
    refuse_open_ = e;
  }
  // Keeps a deferred request for the test.
  void hold(platform::PendingIo p) {
    std::lock_guard g(m_);
    held_.push_back(std::move(p));
  }
  std::vector<platform::PendingIo> held() {
    std::lock_guard g(m_);
    return held_;
  }
  int requests() {
    std::lock_guard g(m_);
    return requests_;
  }
  int opens() {
    std::lock_guard g(m_);
    return opens_;
  }
  int closes() {
    std::lock_guard g(m_);
    return closes_;
  }

 private:
  std::mutex m_;
  Handler handler_;
  std::vector<platform::PendingIo> held_;
  int requests_ = 0, opens_ = 0, closes_ = 0;
  platform::WinError refuse_open_ = platform::win_error::success;
};

// A virtual clock and an empty bus for the length of a test.
struct BusScope {
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped{clock};
  BusScope() { platform::device_bus().unplug_all(); }
  ~BusScope() { platform::device_bus().unplug_all(); }

  platform::Clock::duration elapsed_since(platform::Clock::time_point t0) const { return clock->now() - t0; }
};

inline std::u16string test_path(const char16_t* instance, std::uint16_t pid = 0x2110) {
  platform::DeviceInterfacePath p;
  p.vendor_id = 0x2E5C;
  p.product_id = pid;
  p.interface_number = 0;
  p.instance = instance;
  p.interface_class = platform::usb_device_interface_class;
  return platform::make_device_interface_path(p);
}

}  // namespace bus_test
