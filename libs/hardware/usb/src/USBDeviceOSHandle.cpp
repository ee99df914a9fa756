/*
 * Picks the way to identify the device at the stored path from the filter's device class: driver
 * requests, HID requests or, as a fallback for two classes, the path's own text. The path is
 * opened anew for each query. The error from opening is reported apart from the result, because a
 * query can succeed from the path alone although the device could not be opened.
 */
#include <yq/ember2/DeviceClass.hpp>
#include <yq/ember2/USBDeviceIdentity.hpp>
#include <yq/ember2/USBDeviceOSHandle.hpp>

#include "platform/usb_driver.hpp"

namespace YQ::Ember2 {

bool USBDeviceOSHandle::getInfo(const USBDeviceFilter& filter, USBDeviceInfo& info, bool withStrings,
                                ErrorCode* openError) const {
  // Needed here as well as in the readers: with an invalid handle or an unlisted class no reader
  // runs to clear it.
  info = USBDeviceInfo{};
  platform::WinError refused = platform::win_error::success;
  const bool read = readInfo(filter, info, withStrings, refused);
  // Written on success and failure alike. An unlisted class returns false with the success code
  // here, since nothing was opened.
  if (openError) *openError = refused;
  return read;
}

bool USBDeviceOSHandle::readInfo(const USBDeviceFilter& filter, USBDeviceInfo& info, bool withStrings,
                                 std::uint32_t& refused) const {
  switch (filter.deviceClass) {
    case DeviceClass::USB:
    case DeviceClass::Bulk: {
      platform::DeviceHandle handle = platform::open_device(path_, &refused);
      const bool read = handle.valid() && readInfoFromDriver(handle, info, withStrings);
      handle.close();
      if (read) return true;
      // The driver cannot be asked: the ids are in the path, the strings
      // are nowhere.
      parseIdsFromPath(path_, info);
      // The ids are filled in even when this returns false; false then says only that the wanted
      // strings are missing.
      return !withStrings;
    }
    case DeviceClass::FX2:
    case DeviceClass::YQUC: {
      platform::DeviceHandle handle = platform::open_device(path_, &refused);
      return handle.valid() && readInfoFromDriver(handle, info, withStrings);
    }
    case DeviceClass::HID: {
      platform::DeviceHandle handle = platform::open_device(path_, &refused);
      return handle.valid() && readHidInfo(handle, info, withStrings);
    }
    default:
      return false;
  }
}

bool getInfo(const USBDeviceFilter& filter, const USBDeviceOSHandle& handle, USBDeviceInfo& info, bool withStrings) {
  return handle.getInfo(filter, info, withStrings);
}

}  // namespace YQ::Ember2
