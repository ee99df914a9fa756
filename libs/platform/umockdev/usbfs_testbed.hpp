#pragma once
// A umockdev testbed with USB devices whose usbfs side (the URBs and the
// other usbdevfs ioctls a program's libusb sends) is answered by simulated
// devices through platform::UsbfsAdapter. The process must run with
// umockdev's preload library (see main.cpp).
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/sim/usb_device.hpp"
#include "platform/testing/file_access.hpp"
#include "platform/sim/usbfs_adapter.hpp"

namespace platform::testing {

class UsbfsTestbed {
 public:
  UsbfsTestbed();
  ~UsbfsTestbed();
  UsbfsTestbed(const UsbfsTestbed&) = delete;
  UsbfsTestbed& operator=(const UsbfsTestbed&) = delete;

  struct Device {
    std::string syspath;
    std::string devnode;
  };

  // Adds a device at `port` of bus 1 (sysfs name "1-<port>", address
  // `address`) with its raw descriptors (device, then every configuration),
  // answered by `adapter`. With `announce`, an "add" uevent follows.
  Device add(int port, int address, const std::vector<std::uint8_t>& descriptors, std::shared_ptr<UsbfsAdapter> adapter,
             bool announce = true);
  // The device leaves: its URBs in flight end with -ENODEV, a "remove"
  // uevent goes out and it leaves sysfs.
  void remove(const Device& device);

  // Interfaces whose claim fails with EBUSY (another driver has them).
  void set_busy_interfaces(const Device& device, std::set<int> numbers);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The testbed's path of a device node (under the testbed's root).
std::string testbed_node_path(const std::string& devnode);

// True on the testbed's thread while it answers an ioctl: a device that
// leaves from there cannot wait for its removal to reach the program.
bool in_usbfs_handler();

// The descriptors attribute of a simulated USB device.
std::vector<std::uint8_t> descriptors_of(const std::vector<std::uint8_t>& device,
                                         const std::vector<std::uint8_t>& configuration);
std::vector<std::uint8_t> descriptors_of(const GenericUsbDevice& device);

}  // namespace platform::testing
