/*
 * Finds what kind of drive holds a path: the path, or its nearest parent that statfs accepts,
 * yields a file system magic number, and a fixed table turns it into a DriveKind. The query object
 * keeps no state between calls and is handed out through a process-wide service.
 */
#include "platform/drive_kind.hpp"

#include <sys/vfs.h>

#include <system_error>

namespace platform {

DriveKind drive_kind_of_magic(std::int64_t type) {
  // The cast drops sign extension: 0xFF534D42 held in a signed 32-bit field would widen to a
  // negative 64-bit value and match no case.
  switch (static_cast<std::uint32_t>(type)) {
    case 0x9660:      // ISO 9660
    case 0x15013346:  // UDF
      return DriveKind::cdrom;
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x5346414F:  // AFS
    case 0x00C36400:  // Ceph
    case 0x01021997:  // 9P
      return DriveKind::remote;
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
      return DriveKind::ramdisk;
    default:
      return DriveKind::fixed;
  }
}

namespace {

class StatfsDriveKind final : public DriveKindQuery {
 public:
  DriveKind kind_of(const std::filesystem::path& path) override {
    if (!path.is_absolute()) return DriveKind::no_root_dir;
    std::filesystem::path p = path;
    while (true) {
      struct statfs st {};
      if (::statfs(p.c_str(), &st) == 0) return drive_kind_of_magic(static_cast<std::int64_t>(st.f_type));
      if (p == p.root_path()) return DriveKind::no_root_dir;
      // A path that does not exist yet is judged by its parent, and so on up to the root.
      p = p.parent_path();
    }
  }
};

}  // namespace

std::shared_ptr<DriveKindQuery> make_statfs_drive_kind() { return std::make_shared<StatfsDriveKind>(); }

Service<DriveKindQuery>& drive_kind_service() {
  static Service<DriveKindQuery> service(&make_statfs_drive_kind);
  return service;
}

}  // namespace platform
