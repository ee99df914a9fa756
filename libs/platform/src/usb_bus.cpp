/*
 * Keeps the process-wide list of plugged-in device interfaces and carries out plugging,
 * unplugging, lookup, fault injection and opening by path. Paths are folded to lower case and
 * compared as keys, so callers may use either case. The bus mutex guards the list, and each
 * interface's own mutex guards its handles and faults; they are taken one after the other, not
 * nested. Device callbacks and broadcasts run with neither held. An unplug first takes the entry
 * off the list, then retires it.
 */
#include "platform/usb_bus.hpp"

#include <algorithm>
#include <mutex>

#include "platform/device_notify.hpp"
#include "usb_internal.hpp"

namespace platform {

// Whoever erases an entry under m is the one who retires it, so concurrent unplugs of one
// interface tell the device once.
struct DeviceBus::Impl {
  mutable std::mutex m;
  std::vector<std::shared_ptr<detail::InterfaceState>> present;  // in plug order

  // The caller must hold m and pass a key that already went through lower_case_path.
  std::shared_ptr<detail::InterfaceState> find(std::u16string_view key) const {
    for (const auto& i : present)
      if (i->key == key) return i;
    return nullptr;
  }
};

namespace {

// The broadcast borrows the characters of info.path, so info must stay alive and unchanged for the
// whole call.
void raise(std::uint32_t event, const BusInterface& info) {
  DeviceInterfaceBroadcast b;
  b.class_guid = info.interface_class;
  b.name = info.path.c_str();
  post_device_change(event, b.header);
}

// Fails everything pending on the interface's handles and tells the device.
void retire(const std::shared_ptr<detail::InterfaceState>& iface) {
  // Strong references are gathered under the lock and used after it, because ending requests runs
  // cancel handlers and completion code.
  std::vector<std::shared_ptr<detail::HandleState>> handles;
  {
    std::lock_guard g(iface->m);
    // Set under the lock that open_device takes to register a handle. Either the handle is already
    // listed and gets abandoned below, or open_device sees the flag and fails.
    iface->removed.store(true, std::memory_order_release);
    for (auto& w : iface->handles)
      if (auto h = w.lock()) handles.push_back(std::move(h));
    iface->handles.clear();
    iface->faults.clear();
    iface->has_faults.store(false, std::memory_order_release);
  }
  // Requests fail with the device's own removal error before it hears on_unplugged. The broadcast
  // comes last, when the path can no longer be looked up.
  const WinError err = iface->device->removed_error();
  for (auto& h : handles) h->abandon(err, nullptr);
  iface->device->on_unplugged(iface->info);
  raise(dbt::device_remove_complete, iface->info);
}

}  // namespace

DeviceBus::DeviceBus() : impl_(std::make_unique<Impl>()) {}
DeviceBus::~DeviceBus() = default;

DeviceBus& device_bus() {
  // Never destroyed: timers and threads that outlive main may still reach it.
  static DeviceBus* bus = new DeviceBus;
  return *bus;
}

// The entry is listed before on_plugged runs, so a device must cope with on_open arriving from
// another thread before on_plugged has returned.
WinError DeviceBus::plug(const Guid& interface_class, std::u16string path, std::shared_ptr<BusDevice> device) {
  if (path.empty() || !device) return win_error::invalid_parameter;
  auto iface = std::make_shared<detail::InterfaceState>();
  // The key must be made before the path is moved from below. info.path keeps the caller's
  // spelling for broadcasts and enumeration.
  iface->key = lower_case_path(path);
  iface->info.interface_class = interface_class;
  iface->info.path = std::move(path);
  iface->device = std::move(device);
  {
    std::lock_guard g(impl_->m);
    // Checked under the same lock as the insertion, so two plugs of one path cannot both succeed.
    if (impl_->find(iface->key)) return win_error::already_exists;
    impl_->present.push_back(iface);
  }
  iface->device->on_plugged(iface->info);
  raise(dbt::device_arrival, iface->info);
  return win_error::success;
}

WinError DeviceBus::unplug(std::u16string_view path) {
  const auto key = lower_case_path(path);
  std::shared_ptr<detail::InterfaceState> iface;
  {
    std::lock_guard g(impl_->m);
    auto it = std::find_if(impl_->present.begin(), impl_->present.end(), [&](const auto& i) { return i->key == key; });
    if (it == impl_->present.end()) return win_error::file_not_found;
    iface = *it;
    impl_->present.erase(it);
  }
  retire(iface);
  return win_error::success;
}

// Looks for this very object rather than its path, so a late call cannot pull out a newer
// interface plugged in under the same path. Does nothing if the interface is already gone.
void detail::unplug_interface(const std::shared_ptr<InterfaceState>& iface) {
  DeviceBus::Impl& impl = *device_bus().impl_;
  {
    std::lock_guard g(impl.m);
    auto it = std::find(impl.present.begin(), impl.present.end(), iface);
    if (it == impl.present.end()) return;
    impl.present.erase(it);
  }
  retire(iface);
}

// One device may stand behind several interfaces; those sharing its address are retired in plug
// order. Returns how many there were, 0 for a device that is not plugged in.
std::size_t DeviceBus::unplug_device(const BusDevice& device) {
  std::vector<std::shared_ptr<detail::InterfaceState>> gone;
  {
    std::lock_guard g(impl_->m);
    for (auto it = impl_->present.begin(); it != impl_->present.end();) {
      if ((*it)->device.get() == &device) {
        gone.push_back(*it);
        it = impl_->present.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& i : gone) retire(i);
  return gone.size();
}

void DeviceBus::unplug_all() {
  std::vector<std::shared_ptr<detail::InterfaceState>> gone;
  {
    std::lock_guard g(impl_->m);
    // The swap empties the list in one step. Interfaces plugged in after it are left alone.
    gone.swap(impl_->present);
  }
  for (auto& i : gone) retire(i);
}

bool DeviceBus::present(std::u16string_view path) const {
  const auto key = lower_case_path(path);
  std::lock_guard g(impl_->m);
  return impl_->find(key) != nullptr;
}

std::vector<std::u16string> DeviceBus::enumerate(const Guid& interface_class) const {
  std::vector<std::u16string> out;
  std::lock_guard g(impl_->m);
  for (const auto& i : impl_->present)
    if (i->info.interface_class == interface_class) out.push_back(i->info.path);
  return out;
}

std::vector<BusInterface> DeviceBus::interfaces() const {
  std::vector<BusInterface> out;
  std::lock_guard g(impl_->m);
  for (const auto& i : impl_->present) out.push_back(i->info);
  return out;
}

// The returned pointer shares ownership, so the device object outlives an unplug for as long as
// the caller holds it.
std::shared_ptr<BusDevice> DeviceBus::device(std::u16string_view path) const {
  const auto key = lower_case_path(path);
  std::lock_guard g(impl_->m);
  auto i = impl_->find(key);
  return i ? i->device : nullptr;
}

std::size_t DeviceBus::open_handles(std::u16string_view path) const {
  const auto key = lower_case_path(path);
  std::shared_ptr<detail::InterfaceState> iface;
  {
    std::lock_guard g(impl_->m);
    iface = impl_->find(key);
  }
  if (!iface) return 0;
  std::lock_guard g(iface->m);
  std::size_t n = 0;
  // Expired entries stay in the list until the next open sweeps them, and a closed handle's state
  // may still be referenced elsewhere, hence both tests.
  for (auto& w : iface->handles)
    if (auto h = w.lock(); h && !h->closed.load()) ++n;
  return n;
}

WinError DeviceBus::inject_fault(std::u16string_view path, const IoFault& fault) {
  const auto key = lower_case_path(path);
  std::shared_ptr<detail::InterfaceState> iface;
  {
    std::lock_guard g(impl_->m);
    iface = impl_->find(key);
  }
  if (!iface) return win_error::file_not_found;
  // Zero is refused because take_fault removes an entry only when a positive count drops to zero.
  if (fault.count == 0) return win_error::invalid_parameter;
  std::lock_guard g(iface->m);
  iface->faults.push_back(fault);
  // Lets io_control skip the interface lock while no fault is queued. It changes only under that
  // lock, in step with the list.
  iface->has_faults.store(true, std::memory_order_release);
  return win_error::success;
}

void DeviceBus::clear_faults(std::u16string_view path) {
  const auto key = lower_case_path(path);
  std::shared_ptr<detail::InterfaceState> iface;
  {
    std::lock_guard g(impl_->m);
    iface = impl_->find(key);
  }
  if (!iface) return;
  std::lock_guard g(iface->m);
  iface->faults.clear();
  iface->has_faults.store(false, std::memory_order_release);
}

DeviceHandle open_device(std::u16string_view path, WinError* error) {
  auto fail = [&](WinError e) {
    if (error) *error = e;
    return DeviceHandle();
  };
  const auto key = lower_case_path(path);
  std::shared_ptr<detail::InterfaceState> iface;
  {
    DeviceBus::Impl& impl = *device_bus().impl_;
    std::lock_guard g(impl.m);
    iface = impl.find(key);
  }
  if (!iface) return fail(win_error::file_not_found);
  // The device may refuse the open with an error of its own. Once it has accepted, the failure
  // path below must call on_close to balance this call.
  if (const WinError refused = iface->device->on_open(iface->info); refused != win_error::success) return fail(refused);
  auto state = std::make_shared<detail::HandleState>();
  state->iface = iface;
  {
    std::lock_guard g(iface->m);
    // The interface may have been retired since the lookup. Testing under iface->m pairs with
    // retire, so no handle is registered after its handles were collected.
    if (!iface->removed.load(std::memory_order_acquire)) {
      std::erase_if(iface->handles, [](const std::weak_ptr<detail::HandleState>& w) { return w.expired(); });
      // Stored as a weak reference: the handle state already owns the interface, and a strong one
      // here would form a cycle.
      iface->handles.push_back(state);
      if (error) *error = win_error::success;
      return DeviceHandle(std::move(state));
    }
  }
  // Pulled out while it was being opened.
  iface->device->on_close(iface->info);
  return fail(win_error::file_not_found);
}

// Folds only ASCII A to Z; other characters pass through unchanged, so no locale affects the keys.
std::u16string lower_case_path(std::u16string_view path) {
  std::u16string out(path);
  for (auto& c : out)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return out;
}

std::u16string make_device_interface_path(const DeviceInterfacePath& p) {
  // Emits exactly the given number of digits, highest first: 0x5a with 4 digits gives 005a. Bits
  // above them are dropped, so 0x12345 with 4 digits gives 2345.
  auto hex = [](unsigned value, int digits) {
    std::u16string s;
    for (int i = digits - 1; i >= 0; --i)
      s.push_back(static_cast<char16_t>(u"0123456789abcdef"[(value >> (4 * i)) & 0xF]));
    return s;
  };
  std::u16string out = u"\\\\?\\";
  out += p.bus;
  out += u"#vid_" + hex(p.vendor_id, 4) + u"&pid_" + hex(p.product_id, 4);
  if (p.revision) out += u"&rev_" + hex(*p.revision, 4);
  if (p.interface_number) out += u"&mi_" + hex(*p.interface_number, 2);
  out += u"#";
  out += p.instance;
  out += u"#";
  out += to_lower_u16string(p.interface_class);
  return lower_case_path(out);
}

}  // namespace platform
