/*
 * Collects the interfaces a simulated keyboard plugs and, once the set is complete, reads the
 * descriptors from the keyboard, adds one USB device to the testbed and waits for the backend to
 * show it on the device bus. Unplugging takes the device away again and waits for its paths to go.
 * The mutex m_ guards the collected interfaces, the current device and the counters, and is
 * released before calls into the keyboard or the testbed. A removal asked for from inside a URB
 * handler goes to the thread remover_, which is joined before the next arrival.
 */
#include "keyboard_on_testbed.hpp"

#include <chrono>
#include <thread>

#include "platform/device_call.hpp"
#include "platform/usb_bus.hpp"
#include "platform/usb_requests.hpp"

namespace platform::testing {

namespace {

// Waits in real time, with virtual time held, for libusb's hotplug thread.
void wait_for(const std::function<bool()>& condition) {
  ClockParticipant hold;
  // Gives up after about 10 s without telling the caller, who goes on in either case.
  for (int i = 0; i < 10000 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::optional<std::uint8_t> interface_number(std::u16string_view path) {
  const std::u16string lower = lower_case_path(path);
  const auto at = lower.find(u"&mi_");
  // Needs two digits after &mi_, so "&mi_0a" gives 10. Paths without that part give nullopt, which
  // plug takes for update mode.
  if (at == std::u16string::npos || at + 6 > lower.size()) return std::nullopt;
  auto hex = [](char16_t c) { return c <= u'9' ? c - u'0' : c - u'a' + 10; };
  return static_cast<std::uint8_t>(hex(lower[at + 4]) * 16 + hex(lower[at + 5]));
}

std::vector<std::uint8_t> read_descriptor(BusDevice& device, const BusInterface& bus, std::uint8_t type,
                                          std::uint8_t index) {
  DescriptorRequest d;
  d.type = type;
  d.index = index;
  const auto in = d.encode();
  std::vector<std::uint8_t> out;
  // The reply is copied inside the callback and out is returned right after, so the callback has
  // to run before call_device returns. A failed request leaves out empty.
  call_device(device, bus, driver_ioctl::get_descriptor, in, 4096,
              [&](WinError status, std::span<const std::uint8_t> reply) {
                if (status == win_error::success) out.assign(reply.begin(), reply.end());
              });
  return out;
}

}  // namespace

std::optional<UsbfsTestbed::Device> KeyboardOnTestbed::device() const {
  std::lock_guard g(m_);
  return device_;
}

std::u16string KeyboardOnTestbed::instance() const {
  const std::string s = "lx&1&" + std::to_string(port_);
  return std::u16string(s.begin(), s.end());
}

int KeyboardOnTestbed::arrivals() const {
  std::lock_guard g(m_);
  return arrivals_;
}

// The backend's interfaces on the bus for the port.
static std::size_t at_port(const std::u16string& instance) {
  // The # on both sides keeps port 1 from matching port 12. Only the path is put in lower case
  // here, so the caller passes instance in lower case already.
  std::size_t n = 0;
  for (const auto& i : device_bus().interfaces())
    if (lower_case_path(i.path).find(u"#" + instance + u"#") != std::u16string::npos) ++n;
  return n;
}

static bool has_port(const std::u16string& instance) { return at_port(instance) > 0; }

// How many interfaces the backend plugs for a configuration without rules:
// its firmware-update and HID interfaces, and the device whole when it has
// no firmware-update interface.
static std::size_t backend_interfaces(const std::vector<std::uint8_t>& configuration) {
  // A configuration with one HID interface and no firmware-update one counts 0 + 1 + 1 = 2; update
  // mode's single firmware-update interface counts 1. Alternate settings other than 0 are skipped,
  // and a length below 2 ends the walk, which a zero would otherwise keep in place for good.
  std::size_t dfu = 0, hid = 0;
  for (std::size_t at = 0; at + 9 <= configuration.size() && configuration[at] >= 2; at += configuration[at]) {
    if (configuration[at + 1] != usb_descriptor::interface || configuration[at + 3] != 0) continue;
    if (configuration[at + 5] == 0xFE && configuration[at + 6] == 1) ++dfu;
    if (configuration[at + 5] == 3) ++hid;
  }
  return dfu + hid + (dfu == 0 ? 1 : 0);
}

WinError KeyboardOnTestbed::plug(const Guid& interface_class, std::u16string path, std::shared_ptr<BusDevice> device) {
  const auto number = interface_number(path);
  UsbfsAdapter::Interface i;
  i.device = device;
  i.bus = BusInterface{interface_class, path};
  i.number = number.value_or(0);
  i.dfu = interface_class == yq_dfu_interface_class;
  bool complete;
  {
    std::lock_guard g(m_);
    interfaces_.push_back(i);
    // Application mode has three interfaces (&mi_00 to &mi_02), update mode one.
    complete = interfaces_.size() == (number ? 3u : 1u);
  }
  device->on_plugged(i.bus);
  if (complete) announce();
  return win_error::success;
}

void KeyboardOnTestbed::announce() {
  std::vector<UsbfsAdapter::Interface> interfaces;
  int address;
  {
    std::lock_guard g(m_);
    if (remover_.joinable()) remover_.join();  // the last removal is through
    interfaces = interfaces_;
    address = next_address_++;
    ++arrivals_;
  }
  const UsbfsAdapter::Interface* dfu_if = nullptr;
  for (const auto& i : interfaces)
    if (i.dfu) dfu_if = &i;
  const auto& source = dfu_if ? *dfu_if : interfaces.front();
  const auto device = read_descriptor(*source.device, source.bus, usb_descriptor::device, 0);
  const auto configuration = read_descriptor(*source.device, source.bus, usb_descriptor::configuration, 1);
  auto adapter = std::make_shared<UsbfsAdapter>(interfaces);
  auto added = testbed_.add(port_, address, descriptors_of(device, configuration), adapter, true);
  {
    std::lock_guard g(m_);
    device_ = added;
  }
  // Every interface of it: the backend plugs them one after the other.
  const std::u16string inst = lower_case_path(instance());
  const std::size_t expected = backend_interfaces(configuration);
  wait_for([&] { return at_port(inst) >= expected; });
}

void KeyboardOnTestbed::withdraw() {
  std::optional<UsbfsTestbed::Device> device;
  {
    std::lock_guard g(m_);
    // Taking the device out under the lock lets one caller remove it; a second withdraw finds
    // nothing and returns.
    device.swap(device_);
  }
  if (!device) return;
  const std::u16string inst = lower_case_path(instance());
  if (!in_usbfs_handler()) {
    testbed_.remove(*device);
    wait_for([&] { return !has_port(inst); });
    return;
  }
  // Pulled while it answers a URB: the testbed takes the device away once
  // the answer is out; virtual time stands still until the program has
  // seen the removal.
  std::lock_guard g(m_);
  // The thread's own code takes no m_, so it can be joined while the lock is held.
  if (remover_.joinable()) remover_.join();
  // The clock hold is made on this thread, before the new one runs, so virtual time cannot move in
  // between. The device is copied because the local one ends with this call.
  remover_ = std::thread([this, device = *device, inst, hold = ClockParticipant::for_new_thread()] {
    testbed_.remove(device);
    for (int i = 0; i < 10000 && has_port(inst); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
}

KeyboardOnTestbed::~KeyboardOnTestbed() {
  std::lock_guard g(m_);
  if (remover_.joinable()) remover_.join();
}

WinError KeyboardOnTestbed::unplug(std::u16string_view path) {
  const std::u16string key = lower_case_path(path);
  std::optional<UsbfsAdapter::Interface> gone;
  bool last;
  {
    std::lock_guard g(m_);
    for (auto it = interfaces_.begin(); it != interfaces_.end(); ++it)
      if (lower_case_path(it->bus.path) == key) {
        gone = *it;
        interfaces_.erase(it);
        break;
      }
    last = interfaces_.empty();
  }
  if (!gone) return win_error::file_not_found;
  // The USB device leaves the testbed with its last interface; until then unplug only tells the
  // interface that it is gone.
  if (last) withdraw();
  gone->device->on_unplugged(gone->bus);
  return win_error::success;
}

std::size_t KeyboardOnTestbed::unplug_device(const BusDevice& device) {
  std::vector<UsbfsAdapter::Interface> gone;
  {
    std::lock_guard g(m_);
    for (auto it = interfaces_.begin(); it != interfaces_.end();)
      if (it->device.get() == &device) {
        gone.push_back(*it);
        it = interfaces_.erase(it);
      } else {
        ++it;
      }
  }
  if (gone.empty()) return 0;
  withdraw();
  for (const auto& i : gone) i.device->on_unplugged(i.bus);
  return gone.size();
}

}  // namespace platform::testing
