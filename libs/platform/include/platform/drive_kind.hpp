#pragma once
// What kind of volume holds a path (GetDriveTypeW): the file system's type
// tells optical discs and network shares from local disks.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>

#include "platform/service.hpp"

namespace platform {

// The numbers of GetDriveTypeW.
enum class DriveKind : std::uint32_t {
  unknown = 0,
  no_root_dir = 1,  // nothing there
  removable = 2,
  fixed = 3,
  remote = 4,
  cdrom = 5,
  ramdisk = 6,
};

class DriveKindQuery {
 public:
  virtual ~DriveKindQuery() = default;
  // The kind of the volume of `path` (of its nearest existing folder).
  virtual DriveKind kind_of(const std::filesystem::path& path) = 0;
};

// statfs: ISO 9660 and UDF are optical, NFS, SMB/CIFS, AFS, Ceph and 9P are
// remote, tmpfs and ramfs are RAM disks, the rest fixed.
std::shared_ptr<DriveKindQuery> make_statfs_drive_kind();
DriveKind drive_kind_of_magic(std::int64_t statfs_type);

Service<DriveKindQuery>& drive_kind_service();
inline DriveKind drive_kind(const std::filesystem::path& path) { return drive_kind_service().ref().kind_of(path); }

class ScopedDriveKind : public ScopedService<DriveKindQuery> {
 public:
  explicit ScopedDriveKind(std::shared_ptr<DriveKindQuery> q) : ScopedService(drive_kind_service(), std::move(q)) {}
};

}  // namespace platform
