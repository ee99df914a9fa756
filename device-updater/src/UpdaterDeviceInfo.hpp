#pragma once
// What the upgrade logic knows about the connected keyboard and the firmware
// it carries; filled by YQ::UpdaterUpgradeLogic::getDeviceInfo.
#include <cstdint>
#include <string>

struct UpdaterDeviceInfo {
  // Why a keyboard that the last scan found could not be opened.
  enum class OpenFailure {
    none,          // none was refused (or one is open)
    accessDenied,  // the user may not open its device node: the udev rule is missing or not applied yet
    busy,          // another program holds it
    other,         // any other refusal (openError says which)
  };

  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::uint16_t bcdDevice = 0;  // the device's release number
  std::string manufacturer;     // string descriptors, UTF-8
  std::string product;
  std::string serialNumber;
  std::string installedVersion;  // "major.minor.patch" from bcdDevice, empty without a device
  std::string newestVersion;     // the version this program carries
  bool updateAvailable = false;
  std::string imagePath;           // below the program's resource folder, e.g. "DTQ7/pictures/device.png"
  std::string troubleshootingUrl;  // web address of the support article
  // Without an open keyboard: a keyboard of the line that the last scan
  // found and could not open, its error number and that number's name.
  OpenFailure openFailure = OpenFailure::none;
  std::uint32_t openError = 0;
  std::string openErrorName;

  bool operator==(const UpdaterDeviceInfo&) const = default;
};
