#pragma once
// Helpers of the USB device tests: a virtual clock with an emptied device
// bus, devices whose answers a test scripts, a generic USB device whose
// string descriptors a test may replace with raw bytes, a HID device that
// answers the HID class driver's requests, and the capture of the
// hardware log.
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
#include "platform/usb_bus.hpp"
#include "platform/usb_driver.hpp"

namespace usb_test {

// A virtual clock and an empty bus for the length of a test.
struct BusScope {
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped{clock};
  BusScope() { platform::device_bus().unplug_all(); }
  ~BusScope() { platform::device_bus().unplug_all(); }

  platform::Clock::duration elapsedSince(platform::Clock::time_point t0) const { return clock->now() - t0; }
};

using hardware_test::LogCapture;

// A device that answers with the test's handler (unknown codes without one).
class ScriptedDevice : public platform::BusDevice {
 public:
  using Handler = std::function<void(platform::IoRequest&)>;
  explicit ScriptedDevice(Handler h = {}) : handler_(std::move(h)) {}

  void io_control(platform::IoRequest& r) override {
    Handler h;
    {
      std::lock_guard g(m_);
      ++requests_;
      codes_.push_back(r.code());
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
    return refuseOpen_;
  }
  void on_close(const platform::BusInterface&) override {
    std::lock_guard g(m_);
    ++closes_;
  }

  void setHandler(Handler h) {
    std::lock_guard g(m_);
    handler_ = std::move(h);
  }
  void refuseOpen(platform::WinError e) {
    std::lock_guard g(m_);
    refuseOpen_ = e;
  }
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
  std::vector<std::uint32_t> codes() {
    std::lock_guard g(m_);
    return codes_;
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
  std::vector<std::uint32_t> codes_;
  int requests_ = 0, opens_ = 0, closes_ = 0;
  platform::WinError refuseOpen_ = platform::win_error::success;
};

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
