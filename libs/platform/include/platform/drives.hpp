#pragma once
// Drives in place of the Windows volume queries (GetLogicalDriveStringsW,
// GetDriveTypeW, IOCTL_STORAGE_CHECK_VERIFY, GetDiskFreeSpaceExW,
// GetVolumeInformationW) and of the volume broadcasts.
//
// Drive letters stand for mounts: C: for "/", and the lowest free letter from
// D: on for each other mount of a block device or a network file system, kept
// while it stays mounted. The type: network file systems remote; optical
// drives (sr*) and ISO 9660 CD-ROM; tmpfs and ramfs RAM disks; block devices
// the kernel marks removable removable; everything else fixed. File-system names come from the mount table:
// exfat "exFAT", ntfs and ntfs3 "NTFS", udf "UDF", vfat "FAT32" from 65,525
// clusters (fewer: "FAT"), other types as the table names them.
//
// A watcher of the mount table (poll wakes on each change) posts volume
// broadcasts (platform/device_notify.hpp) for letters that arrive or go.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service.hpp"

namespace platform {

// GetDriveTypeW values.
namespace drive_type {
inline constexpr std::uint32_t unknown = 0;
inline constexpr std::uint32_t no_root_dir = 1;
inline constexpr std::uint32_t removable = 2;
inline constexpr std::uint32_t fixed = 3;
inline constexpr std::uint32_t remote = 4;
inline constexpr std::uint32_t cdrom = 5;
inline constexpr std::uint32_t ramdisk = 6;
}  // namespace drive_type

enum class MediaState { cannot_open, present, absent };

struct DiskSpace {
  std::uint64_t free_bytes = 0;  // all free blocks, not only the caller's
  std::uint64_t total_bytes = 0;
};

class DriveProvider {
 public:
  virtual ~DriveProvider() = default;
  // GetLogicalDriveStringsW: each root ("C:\") followed by NUL, in letter
  // order, then one more NUL.
  virtual std::u16string logical_drive_strings() = 0;
  // GetDriveTypeW of a root ("E:\").
  virtual std::uint32_t drive_type(std::u16string_view root) = 0;
  // The same kind for the volume holding a path, lettered or not (an absent
  // tail of the path stays on its nearest folder's volume); no_root_dir for
  // a relative path or one no mount holds.
  virtual std::uint32_t drive_type_of_path(const std::filesystem::path& path) = 0;
  // Opens the drive's device ("\\.\E:") and asks whether media is present.
  virtual MediaState media(char16_t letter) = 0;
  // Of a root; nullopt when the query fails.
  virtual std::optional<DiskSpace> disk_space(std::u16string_view root) = 0;
  // The file-system name of the volume holding the path; nullopt on failure.
  virtual std::optional<std::u16string> file_system_name(const std::filesystem::path& path) = 0;
};

Service<DriveProvider>& drive_provider_service();
inline std::shared_ptr<DriveProvider> drive_provider() { return drive_provider_service().get(); }

class ScopedDriveProvider : public ScopedService<DriveProvider> {
 public:
  explicit ScopedDriveProvider(std::shared_ptr<DriveProvider> p)
      : ScopedService(drive_provider_service(), std::move(p)) {}
};

// One line of a mount table (/proc/self/mounts), octal escapes decoded.
struct MountEntry {
  std::string device;
  std::string mount_point;
  std::string type;
  std::string options;
};

// The lines of a mount table; lines with fewer than four fields or a bad
// escape are skipped.
std::vector<MountEntry> parse_mount_table(std::string_view text);

// Whether a mount gets a letter: "/" and mounts of block devices ("/dev/...")
// or of network file systems.
bool is_lettered_mount(const MountEntry& entry);
bool is_network_file_system(std::string_view type);

// The letters of the lettered mounts: `previous` keeps its letters for mount
// points still mounted; "/" is C:; each new mount gets the lowest free letter
// from D: (none when all are taken). Keyed by mount point.
std::map<std::string, char> assign_drive_letters(const std::vector<MountEntry>& mounts,
                                                 const std::map<std::string, char>& previous);

// The Windows name of a mount-table type; "FAT" for vfat below 65,525
// clusters.
std::string file_system_display_name(std::string_view type, std::uint64_t clusters);

// Bit masks (bit 0 = A:) of the letters that arrived and went between two
// assignments.
struct LetterChanges {
  std::uint32_t arrived = 0;
  std::uint32_t removed = 0;
};
LetterChanges letter_changes(const std::map<std::string, char>& before, const std::map<std::string, char>& after);

// The system's drives, from the mount table at `mounts_path`.
std::shared_ptr<DriveProvider> make_mount_table_drive_provider(std::filesystem::path mounts_path = "/proc/self/mounts");

// Starts the watcher of the mount table: a thread that posts a volume
// broadcast for each set of letters that arrive or go. A second start does
// nothing; stop ends the thread.
bool start_volume_broadcasts(std::filesystem::path mounts_path = "/proc/self/mounts");
void stop_volume_broadcasts();

}  // namespace platform
