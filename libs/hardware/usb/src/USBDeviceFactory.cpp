/*
 * Finds the interfaces of one class and reports them through callbacks. A scan stores its filter,
 * class GUID and matching mode, then feeds each interface already present through the same arrival
 * path that later notifications use. Arrivals are tested by ids or by a trial open, and the
 * outcome is kept in a map under the lower-cased path. A removal looks up that map, so the removed
 * callback runs only for interfaces that were accepted.
 */
#include "USBDeviceFactoryOSImpl.hpp"

#include <yq/ember2/DeviceClass.hpp>
#include <yq/ember2/USBDeviceIdentity.hpp>

#include <string_view>
#include <utility>
#include <vector>

#include "platform/usb_bus.hpp"
#include "platform/usb_driver.hpp"

namespace YQ::Ember2 {

namespace {

/// Interface classes whose scans match device ids although their keys are
/// GUID texts: the driver interfaces of two keyboard lines shared by several
/// models each.
constexpr std::string_view kSharedClassKeys[] = {"{2C009A99-0473-25c3-5B0E-ACF3BA6CBD01}",
                                                 "{F1862394-0302-13BE-80C8-60B7D59D1425}"};

/// A filter product id that stands for two products.
constexpr std::uint16_t kPairedProductId = 0x1100;
constexpr std::uint16_t kPairedProductIdPartner = 0x1101;

// Zero accepts every product. The pairing works one way: a wanted 0x1100 also accepts 0x1101, but
// a wanted 0x1101 does not accept 0x1100.
bool productMatches(std::uint16_t wanted, std::uint16_t found) {
  return wanted == 0 || wanted == found || (wanted == kPairedProductId && found == kPairedProductIdPartner);
}

}  // namespace

std::optional<platform::Guid> guidFromString(const std::string& text) { return platform::parse_guid(text); }

// ---------------------------------------------------------------------------
// USBDeviceFactory::OSImpl

USBDeviceFactory::OSImpl::OSImpl(USBDeviceFactory* owner) : owner_(owner) {}

USBDeviceFactory::OSImpl::~OSImpl() { setNotifications(false); }

bool USBDeviceFactory::OSImpl::enumerate(const USBDeviceFilter& filter, bool notifications) {
  // A key that names no interface class fails the scan: there is no class
  // to list.
  platform::Guid guid;
  if (!filter.interfaceGuid(guid)) return false;

  // A named key compares ids only if the filter gives one; with both ids zero, being able to open
  // the interface is enough. For other keys the device class or the shared list decides.
  bool byIds;
  if (filter.hasMagicKey()) {
    byIds = filter.vendorId != 0 || filter.productId != 0;
  } else {
    byIds = filter.deviceClass == DeviceClass::Bulk;
    for (std::string_view shared : kSharedClassKeys) byIds = byIds || filter.interfaceKey == shared;
  }

  const std::vector<std::u16string> present = platform::device_bus().enumerate(guid);

  // These must be set before the loop below, because onArrival reads the mode and the filter. A
  // scan that failed above leaves the former ones in force.
  guid_ = guid;
  matchByIds_ = byIds;
  filter_ = filter;
  if (notifications) setNotifications(true);

  for (const std::u16string& path : present) onArrival(path.c_str());
  return true;
}

// The flag keeps calls balanced: repeating the same value neither adds the listener twice nor
// removes it twice.
void USBDeviceFactory::OSImpl::setNotifications(bool on) {
  if (on && !registered_) {
    registered_ = true;
    YQ::GP::addDeviceNotificationListener(this);
  } else if (!on && registered_) {
    registered_ = false;
    YQ::GP::removeDeviceNotificationListener(this);
  }
}

void USBDeviceFactory::OSImpl::onArrival(const char16_t* path) {
  if (!path) return;
  const std::u16string reported(path);
  std::u16string lower = platform::lower_case_path(reported);
  // Recorded as not accepted until every test has passed, so an interface rejected below goes away
  // later without a removed callback.
  seen_[lower] = false;

  // A copy, since a callback may start another scan and replace filter_ while this one is still in
  // use.
  const USBDeviceFilter filter = filter_;
  ErrorCode refused = ErrorCodes::Success;
  if (matchByIds_) {
    USBDeviceInfo info;
    const bool identified = USBDeviceOSHandle(lower).getInfo(filter, info, false, &refused);
    if (!identified) {
      if (refused == ErrorCodes::Success) return;
      // It refused to open: its ids are those in its path.
      parseIdsFromPath(lower, info);
    }
    // Ids taken from the path are tested too, so a refusal is reported only for a device the
    // filter wants.
    if (filter.vendorId != 0 && filter.vendorId != info.vendorId) return;
    if (!productMatches(filter.productId, info.productId)) return;
    if (!identified) return reportRefusal(std::move(lower), filter, refused);
  } else {
    platform::DeviceHandle handle = platform::open_device(reported, &refused);
    if (!handle.valid()) {
      if (refused != ErrorCodes::Success) reportRefusal(std::move(lower), filter, refused);
      return;
    }
    // The open was only a test; the handle is closed before the arrived callback runs.
    handle.close();
  }

  // Set before the callback, which may call stop() and empty the map, and before the path is moved
  // away.
  seen_[lower] = true;
  if (owner_->arrived_) owner_->arrived_(USBDeviceOSHandle(std::move(lower)), filter);
}

void USBDeviceFactory::OSImpl::reportRefusal(std::u16string lower, const USBDeviceFilter& filter, ErrorCode error) {
  if (owner_->refused_) owner_->refused_(USBDeviceOSHandle(std::move(lower)), filter, error);
}

void USBDeviceFactory::OSImpl::onRemoval(const char16_t* path) {
  if (!path) return;
  std::u16string lower = platform::lower_case_path(path);
  const auto it = seen_.find(lower);
  if (it == seen_.end()) return;
  const bool accepted = it->second;
  // Forget it before the callback, which may stop or rescan.
  seen_.erase(it);
  if (accepted && owner_->removed_) {
    const USBDeviceFilter filter = filter_;
    owner_->removed_(USBDeviceOSHandle(std::move(lower)), filter);
  }
}

void USBDeviceFactory::OSImpl::onDeviceInterfaceChange(bool removed,
                                                       const platform::DeviceInterfaceBroadcast* broadcast) {
  // Broadcasts for other interface classes are dropped; the class compared is that of the last
  // scan that had a valid key.
  if (!broadcast || broadcast->class_guid != guid_) return;
  if (removed)
    onRemoval(broadcast->name);
  else
    onArrival(broadcast->name);
}

// ---------------------------------------------------------------------------
// USBDeviceFactory

USBDeviceFactory::USBDeviceFactory() : impl_(std::make_unique<OSImpl>(this)) {}

USBDeviceFactory::~USBDeviceFactory() {
  stop();
  impl_.reset();
}

void USBDeviceFactory::setCallbacks(Callback arrived, Callback removed) {
  arrived_ = std::move(arrived);
  removed_ = std::move(removed);
}

void USBDeviceFactory::setRefusedCallback(RefusedCallback refused) { refused_ = std::move(refused); }

bool USBDeviceFactory::enumerate(const USBDeviceFilter& filter, bool notifications) {
  result_ = impl_->enumerate(filter, notifications);
  return result_;
}

// Forgetting the interfaces runs no removed callbacks. The stored filter stays, so getInfo still
// uses it afterwards.
void USBDeviceFactory::stop() {
  result_ = false;
  impl_->forgetSeen();
  impl_->setNotifications(false);
}

bool USBDeviceFactory::getInfo(const USBDeviceOSHandle& handle, USBDeviceInfo& info, bool withStrings) const {
  return handle.getInfo(impl_->filter(), info, withStrings);
}

}  // namespace YQ::Ember2
