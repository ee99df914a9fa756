#pragma once

// The platform side of USBDeviceFactory: enumeration of the device bus and
// the device-notification listener.

#include <yq/ember2/USBDeviceFactory.hpp>

#include <map>
#include <string>

#include "platform/device_notify.hpp"
#include "platform/guid.hpp"
#include <yq/gp/notification/DeviceNotification.hpp>

namespace YQ::Ember2 {

class USBDeviceFactory::OSImpl : public YQ::GP::DeviceNotificationListener {
 public:
  explicit OSImpl(USBDeviceFactory* owner);
  /// Stops listening first.
  ~OSImpl() override;

  bool enumerate(const USBDeviceFilter& filter, bool notifications);
  void setNotifications(bool on);
  /// An interface appeared (path as the system reports it).
  void onArrival(const char16_t* path);
  /// An interface went away.
  void onRemoval(const char16_t* path);
  // Hands a refused interface to the owner's refused callback.
  void reportRefusal(std::u16string lower, const USBDeviceFilter& filter, ErrorCode error);
  /// Forgets every interface seen.
  void forgetSeen() { seen_.clear(); }

  void onDeviceInterfaceChange(bool removed, const platform::DeviceInterfaceBroadcast* broadcast) override;

  const USBDeviceFilter& filter() const noexcept { return filter_; }
  const platform::Guid& interfaceClass() const noexcept { return guid_; }
  bool matchByIds() const noexcept { return matchByIds_; }
  bool registered() const noexcept { return registered_; }
  /// Lower-cased path -> accepted.
  const std::map<std::u16string, bool>& seen() const noexcept { return seen_; }

 private:
  USBDeviceFactory* owner_;
  USBDeviceFilter filter_{};
  platform::Guid guid_{};
  bool matchByIds_ = false;
  bool registered_ = false;
  std::map<std::u16string, bool> seen_;
};

}  // namespace YQ::Ember2
