#pragma once
// A simulated keyboard on a umockdev testbed instead of the process bus:
// when it plugs its interfaces it becomes a USB device of the testbed (its
// descriptors read from it, its URBs answered by it through a
// UsbfsAdapter) announced with an "add" uevent; when it leaves, a "remove"
// uevent follows. Each arrival takes a new address on the same port. The
// arrival and removal wait, with virtual time held, until the backend's
// interfaces for the port have come or gone, so that the program sees the
// keyboard at the virtual time it came.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/keyboard.hpp"
#include "platform/sim/usbfs_adapter.hpp"
#include "usbfs_testbed.hpp"

namespace platform::testing {

class KeyboardOnTestbed final : public InterfacePlugTarget {
 public:
  KeyboardOnTestbed(UsbfsTestbed& testbed, int port) : testbed_(testbed), port_(port) {}
  ~KeyboardOnTestbed() override;

  WinError plug(const Guid& interface_class, std::u16string path, std::shared_ptr<BusDevice> device) override;
  WinError unplug(std::u16string_view path) override;
  std::size_t unplug_device(const BusDevice& device) override;

  // The instance part of the backend's paths for this port.
  std::u16string instance() const;
  int arrivals() const;
  // The testbed's device while the keyboard is plugged (its device node, for
  // its mode, and for set_busy_interfaces).
  std::optional<UsbfsTestbed::Device> device() const;

 private:
  void announce();
  void withdraw();

  UsbfsTestbed& testbed_;
  const int port_;
  mutable std::mutex m_;
  int next_address_ = 2;
  int arrivals_ = 0;
  std::vector<UsbfsAdapter::Interface> interfaces_;
  std::optional<UsbfsTestbed::Device> device_;
  std::thread remover_;
};

}  // namespace platform::testing
