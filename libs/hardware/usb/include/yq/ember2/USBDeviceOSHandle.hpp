#pragma once

// One present device interface as the enumeration hands it over.

#include <yq/ember2/ErrorCodes.hpp>
#include <yq/ember2/USBDeviceFilter.hpp>
#include <yq/ember2/USBDeviceInfo.hpp>

#include <string>
#include <utility>

namespace YQ::Ember2 {

/// The path of one present device interface (lower-cased by the
/// enumeration), passed to arrival callbacks and to USBDevice::open.  The
/// interface kind travels in the USBDeviceFilter of the scan.
class USBDeviceOSHandle {
 public:
  USBDeviceOSHandle() = default;
  explicit USBDeviceOSHandle(std::u16string path) : path_(std::move(path)) {}

  const std::u16string& path() const noexcept { return path_; }

  /// Reads the identity of the device behind the path, by the filter's
  /// device class:
  /// - 0 (USB) and 4 (bulk): open the path and ask the driver; when that
  ///   fails, take the ids from the path: true then only when no strings
  ///   were asked for.
  /// - 1 (FX2) and 3 (YQUC): open the path and ask the driver.
  /// - 2 (HID): open the path and ask the HID class driver.
  /// - any other class: false.
  /// `info` is emptied first, so a failure never leaves another device's
  /// identity in it.  `openError`, when given, receives 0, or the error
  /// number with which the path refused to open (ErrorCodes::AccessDenied
  /// when the user may not open the device, busy (170) when another
  /// program holds it, ...): a present device that cannot be used.
  bool getInfo(const USBDeviceFilter& filter, USBDeviceInfo& info, bool withStrings,
               ErrorCode* openError = nullptr) const;

  friend bool operator==(const USBDeviceOSHandle&, const USBDeviceOSHandle&) = default;

 private:
  bool readInfo(const USBDeviceFilter& filter, USBDeviceInfo& info, bool withStrings, std::uint32_t& refused) const;

  std::u16string path_;
};

/// The same with the filter first.
bool getInfo(const USBDeviceFilter& filter, const USBDeviceOSHandle& handle, USBDeviceInfo& info, bool withStrings);

}  // namespace YQ::Ember2
