#pragma once

// Finding present device interfaces that match a filter, and hearing of
// later arrivals and removals of the same interface class.

#include <yq/ember2/DeviceClass.hpp>
#include <yq/ember2/ErrorCodes.hpp>
#include <yq/ember2/USBDeviceFilter.hpp>
#include <yq/ember2/USBDeviceInfo.hpp>
#include <yq/ember2/USBDeviceOSHandle.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/guid.hpp"

namespace YQ::Ember2 {

/// One scan for device interfaces.
///
/// enumerate() reports every present interface of the filter's class that
/// passes the filter to the arrived callback, inside the call.  With
/// notifications it also listens, through the general-purpose library's
/// device notifications, for later arrivals (reported the same way) and
/// removals of reported interfaces (to the removed callback).  Callbacks run
/// on the thread that calls enumerate and, for notifications, on the thread
/// that delivers them; the factory has no lock of its own, so callers keep
/// enumerate, stop and the delivery on one thread.  Exceptions of a callback
/// pass out of the call that ran it.
class USBDeviceFactory {
 public:
  using Callback = std::function<void(const USBDeviceOSHandle&, const USBDeviceFilter&)>;
  /// A present interface of the filter's class that refused to open (the
  /// handle of its lower-cased path, the filter, the open's error number).
  using RefusedCallback = std::function<void(const USBDeviceOSHandle&, const USBDeviceFilter&, ErrorCode)>;
  class OSImpl;

  USBDeviceFactory();
  /// Stops first.
  ~USBDeviceFactory();
  USBDeviceFactory(const USBDeviceFactory&) = delete;
  USBDeviceFactory& operator=(const USBDeviceFactory&) = delete;

  void setCallbacks(Callback arrived, Callback removed);
  /// Hears of the interfaces that an arrival leaves out because they refuse
  /// to open (the user may not open them, another program holds them, ...):
  /// when ids are matched, those in the path must pass the filter. Runs where
  /// the arrived callback would have run; never for an interface that
  /// opened. Empty by default.
  void setRefusedCallback(RefusedCallback refused);

  /// Scans for the filter's interfaces (see the class comment); false when
  /// the filter's key names no interface class or the class cannot be
  /// listed, and then no callback runs.  The result is kept until stop().
  bool enumerate(const USBDeviceFilter& filter, bool notifications);

  /// Forgets every interface seen and stops listening; the filter of the
  /// last scan stays.
  void stop();

  /// The handle's identity read with the filter of the current scan (a
  /// zeroed filter, device class 0, before the first enumerate).
  bool getInfo(const USBDeviceOSHandle& handle, USBDeviceInfo& info, bool withStrings) const;

  /// Result of the last enumerate; false after stop().
  bool enumerated() const noexcept { return result_; }

 private:
  friend class OSImpl;

  std::unique_ptr<OSImpl> impl_;
  bool result_ = false;
  Callback arrived_;
  Callback removed_;
  RefusedCallback refused_;
};

/// A GUID text read as the system reads class ids ("{XXXXXXXX-XXXX-XXXX-
/// XXXX-XXXXXXXXXXXX}", 38 characters, either letter case); no value when it
/// is not one.
std::optional<platform::Guid> guidFromString(const std::string& text);

}  // namespace YQ::Ember2
