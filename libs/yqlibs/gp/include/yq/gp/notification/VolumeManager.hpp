#pragma once
// The volume manager: a process-wide list of the mounted volumes (drive
// letters) with their types, kept current from the device-notification
// window's volume broadcasts, and volume listeners told of each arrival and
// removal. Beside it: the space of a volume and the file-system type of a
// path's volume. The drives come from platform::drive_provider(); with the
// system's provider, initialize also starts the platform's watcher of the
// mount table, whose volume broadcasts reach the manager through the
// notification window, and shutdown stops it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <yq/gp/notification/DeviceNotification.hpp>

namespace YQ::GP {

enum VolumeType : std::int32_t {
  Unknown = 0,
  Fixed = 1,
  Optical = 2,
  Floppy = 4,
  Removable = 8,
  Network = 16,
  Any = 0xffff,
};

enum FileSystemType : int {
  FileSystemUnknown = 0,
  ExFAT = 2,
  NTFS = 4,
  UDF = 6,
  FAT32 = 7,
};

struct Volume {
  std::string name;  // "E:", UTF-8
  std::int32_t type = Unknown;

  // Names of the same length, equal after lower-casing each byte; the types
  // are not compared.
  bool operator==(const Volume& other) const;

  // Fixed and network volumes are; others when their device cannot be opened
  // or reports media.
  bool isAvailable() const;
  // All free bytes of the volume (0 for optical, network and type-32 volumes,
  // an empty name, and failures); KiB with getFreeSpace.
  std::uint64_t getFreeSpaceInBytes() const;
  std::uint64_t getFreeSpace() const;
  std::uint64_t getTotalSpaceInBytes() const;
  std::uint64_t getTotalSpace() const;
};

class VolumeListener {
 public:
  virtual void onVolumeChange(bool removed, const Volume& volume) = 0;
  virtual ~VolumeListener() = default;
};

// The manager's listener with the notification module.
class DeviceNotificationHelper : public DeviceNotificationListener {
 public:
  void onVolumeChange(bool removed, const char& driveLetter) override;
};

class VolumeManager {
 public:
  static bool initialize();
  static void shutdown();
  static bool rescan();
  static bool rescanInternal();
  static void onVolumeChange(bool removed, const Volume& volume);
  static std::uint32_t getNumVolumes();
  static bool getVolume(std::uint32_t index, Volume& out);
  static void addListener(VolumeListener* listener, const Volume& filter);
  static void addListener(VolumeListener* listener);
  static void removeListener(VolumeListener* listener);
};

// The type of the file system holding the path; 0 when unknown.
int getFileSystemType(const std::filesystem::path& path);

namespace DETAIL {

// Start-up objects (system/StartupGlobals.cpp): the volume list, the
// listener list, the manager's notification listener and the file-system
// name map ("exFAT" 2, "NTFS" 4, "UDF" 6, "FAT32" 7).
struct VolumeList {
  std::recursive_mutex mutex;
  std::vector<Volume> volumes;
};
struct VolumeListenerList {
  struct Registration {
    Volume filter;
    VolumeListener* listener;
    std::uint64_t sequence;  // grows with each registration
  };
  std::recursive_mutex mutex;
  std::vector<Registration> registrations;
  std::uint64_t nextSequence = 1;
};
extern VolumeList volumeList;
extern VolumeListenerList volumeListeners;
extern DeviceNotificationHelper volumeNotificationHelper;
extern const std::map<std::u16string, int> fileSystemNames;

}  // namespace DETAIL
}  // namespace YQ::GP
