#pragma once
// Helpers of the USB device tests: the device-bus helpers (a virtual clock
// with an emptied bus, devices whose answers a test scripts), a generic USB
// device whose string descriptors a test may replace with raw bytes, a HID
// device that answers the HID class driver's requests, and the capture of
// the hardware log.
#include <yq/ember2/testing/LogCapture.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/guid.hpp"
#include "platform/hid_requests.hpp"
#include "platform/sim/usb_device.hpp"
#include "platform/testing/bus.hpp"
#include "platform/usb_bus.hpp"
#include "platform/usb_driver.hpp"

namespace usb_test {

using bus_test::BusScope;
using bus_test::ScriptedDevice;
using hardware_test::LogCapture;

// A GenericUsbDevice whose string descriptors may be replaced by raw reply
// bytes (to send malformed ones), whose descriptor reads may be refused
// (so that its identity cannot be read) and which may refuse to be opened.
class TestUsbDevice : public platform::GenericUsbDevice {
 public:
  explicit TestUsbDevice(platform::UsbDeviceConfig config) : GenericUsbDevice(std::move(config)) {}

  void setRawString(std::uint8_t index, std::vector<std::uint8_t> bytes) {
    std::lock_guard g(m_);
    rawStrings_[index] = std::move(bytes);
  }
  // Every get_descriptor fails with `error` (0: answered normally).
  void refuseDescriptors(platform::WinError error) {
    std::lock_guard g(m_);
    refuseDescriptors_ = error;
  }
  void refuseOpen(platform::WinError e) {
    std::lock_guard g(m_);
    refuseOpen_ = e;
  }
  platform::WinError on_open(const platform::BusInterface&) override {
    std::lock_guard g(m_);
    return refuseOpen_;
  }

 protected:
  void get_descriptor(platform::IoRequest& request, const platform::DescriptorRequest& what) override {
    std::vector<std::uint8_t> raw;
    {
      std::lock_guard g(m_);
      if (refuseDescriptors_ != 0) return request.fail(refuseDescriptors_);
      if (what.recipient == 0 && what.type == platform::usb_descriptor::string) {
        auto it = rawStrings_.find(what.index);
        if (it != rawStrings_.end()) raw = it->second;
      }
    }
    if (!raw.empty()) return reply_descriptor(request, raw);
    GenericUsbDevice::get_descriptor(request, what);
  }

 private:
  std::mutex m_;
  std::map<std::uint8_t, std::vector<std::uint8_t>> rawStrings_;
  platform::WinError refuseDescriptors_ = 0;
  platform::WinError refuseOpen_ = 0;
};

// A HID interface as the HID class driver presents it: attributes and the
// three strings (an empty string is one the device does not have).
class HidTestDevice : public platform::BusDevice {
 public:
  HidTestDevice(std::uint16_t vendorId, std::uint16_t productId, std::uint16_t version, std::u16string manufacturer,
                std::u16string product, std::u16string serial)
      : manufacturer_(std::move(manufacturer)), product_(std::move(product)), serial_(std::move(serial)) {
    attributes_.descriptor_size = 64;
    attributes_.vendor_id = vendorId;
    attributes_.product_id = productId;
    attributes_.version_number = version;
  }

  void io_control(platform::IoRequest& r) override {
    switch (r.code()) {
      case platform::hid_ioctl::get_collection_information: {
        if (failAttributes_) return r.fail(platform::win_error::gen_failure);
        const auto b = attributes_.encode();
        return r.reply(b);
      }
      case platform::hid_ioctl::get_manufacturer_string:
        return replyString(r, manufacturer_);
      case platform::hid_ioctl::get_product_string:
        return replyString(r, product_);
      case platform::hid_ioctl::get_serial_number_string:
        return replyString(r, serial_);
      default:
        return reject_unknown(r);
    }
  }

  void failAttributes(bool on) { failAttributes_ = on; }

 private:
  static void replyString(platform::IoRequest& r, const std::u16string& text) {
    if (text.empty()) return r.fail(platform::win_error::invalid_parameter);
    std::vector<std::uint8_t> b;
    for (char16_t c : text) {
      b.push_back(static_cast<std::uint8_t>(c));
      b.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    if (b.size() + 2 <= r.output().size()) {
      b.push_back(0);
      b.push_back(0);
    }
    r.reply(b);
  }

  platform::HidCollectionInformation attributes_;
  std::u16string manufacturer_, product_, serial_;
  bool failAttributes_ = false;
};

// A USB device path of the Windows form (lower case).
inline std::u16string usbPath(const std::u16string& instance, std::uint16_t vid, std::uint16_t pid,
                              const platform::Guid& interfaceClass = platform::usb_device_interface_class,
                              std::optional<std::uint16_t> rev = std::nullopt) {
  platform::DeviceInterfacePath p;
  p.vendor_id = vid;
  p.product_id = pid;
  p.revision = rev;
  p.instance = instance;
  p.interface_class = interfaceClass;
  return platform::make_device_interface_path(p);
}

inline platform::UsbDeviceConfig usbConfig(std::uint16_t vid, std::uint16_t pid, std::u16string serial = u"",
                                           std::uint16_t bcd = 0x0100) {
  platform::UsbDeviceConfig c;
  c.vendor_id = vid;
  c.product_id = pid;
  c.bcd_device = bcd;
  c.manufacturer = u"Korvane";
  c.product = u"Test Device";
  c.serial_number = std::move(serial);
  return c;
}

// Plugs a device under `path` and returns it.
template <typename Device>
std::shared_ptr<Device> plug(const platform::Guid& interfaceClass, const std::u16string& path,
                             std::shared_ptr<Device> device) {
  const auto e = platform::device_bus().plug(interfaceClass, path, device);
  if (e != platform::win_error::success) throw std::runtime_error("plug failed");
  return device;
}

}  // namespace usb_test
