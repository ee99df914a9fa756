/*
 * Presents mounted file systems as lettered drives and answers for their type, space, media and
 * file system name. Queries read the mount table afresh, then either map mounts to letters or look
 * for the longest mount point above a path. The letters of the last reading go back into the
 * assignment, so a mount keeps its letter while it stays listed. A watcher thread polls the table
 * with a letter map of its own and posts removals and arrivals from the difference between two
 * readings. Starting and stopping that thread share one mutex.
 */
#include "platform/drives.hpp"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <thread>

#include "platform/device_notify.hpp"
#include "platform/utf.hpp"
#include "read_file.hpp"

namespace platform {

namespace {

// The mount table writes a blank inside a field as a backslash and three octal digits:
// "/mnt/my\040disk" becomes "/mnt/my disk", as 0*64 + 4*8 + 0 = 32. On false, `out` holds only the
// part decoded before the malformed escape.
bool decode_field(std::string_view in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out += in[i];
      continue;
    }
    if (in.size() - i < 4) return false;
    int v = 0;
    for (std::size_t k = 1; k <= 3; ++k) {
      const char c = in[i + k];
      if (c < '0' || c > '7') return false;
      v = v * 8 + (c - '0');
    }
    // Three octal digits reach 511 (\777), but a byte ends at 255 (\377).
    if (v > 255) return false;
    out += static_cast<char>(v);
    i += 3;
  }
  return true;
}

// A sysfs attribute or the mount table; a table beyond this size is no
// mount table.
std::string read_file(const std::filesystem::path& p) { return read_file_prefix(p, 64 << 20).value_or(std::string()); }

// The kernel's name of a block device's disk ("sdb" for "/dev/sdb1").
std::string sys_block_attribute(const std::string& device, const char* attribute) {
  // Sources that are no block device node, such as "tmpfs" or "host:/share", give an empty text.
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  const std::string base =
      "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  std::string value = read_file(base + "/" + attribute);
  // The entry of a partition links to a folder inside its disk's folder, so ".." reaches the disk,
  // which has the attributes a partition lacks.
  if (value.empty()) value = read_file(base + "/../" + attribute);  // a partition: its disk
  while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
  return value;
}

bool is_optical(const MountEntry& m) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  const std::string name = m.device.substr(m.device.rfind('/') + 1);
  return name.rfind("sr", 0) == 0 || name.rfind("scd", 0) == 0 || m.type == "iso9660";
}

class MountTableDriveProvider final : public DriveProvider {
 public:
  explicit MountTableDriveProvider(std::filesystem::path path) : path_(std::move(path)) {}

  // Each root is followed by a zero and the list by one more, in letter order. Without drives the
  // result is a single zero.
  std::u16string logical_drive_strings() override {
    std::u16string out;
    for (const auto& [letter, mount] : refresh()) {
      out += static_cast<char16_t>(letter);
      out += u":\\";
      out += u'\0';
    }
    out += u'\0';
    return out;
  }

  std::uint32_t drive_type(std::u16string_view root) override {
    const auto m = mount_of(root);
    return m ? type_of(*m) : drive_type::no_root_dir;
  }

  std::uint32_t drive_type_of_path(const std::filesystem::path& path) override {
    const auto m = mount_holding(path);
    return m ? type_of(*m) : drive_type::no_root_dir;
  }

  MediaState media(char16_t letter) override {
    const std::u16string root{letter, u':', u'\\'};
    const auto m = mount_of(root);
    // Network shares and memory file systems have no device node to open.
    if (!m || m->device.rfind("/dev/", 0) != 0) return MediaState::cannot_open;
    // O_NONBLOCK lets an optical drive open with no disc in it, so that its status can be asked.
    const int fd = ::open(m->device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return MediaState::cannot_open;
    MediaState state = MediaState::present;
    if (is_optical(*m)) {
      state = ::ioctl(fd, CDROM_DRIVE_STATUS, CDSL_CURRENT) == CDS_DISC_OK ? MediaState::present : MediaState::absent;
    } else {
      std::uint64_t size = 0;
      // Only a size that was read and is zero means an empty reader; a failed ioctl leaves the
      // state at present.
      if (::ioctl(fd, BLKGETSIZE64, &size) == 0 && size == 0) state = MediaState::absent;
    }
    ::close(fd);
    return state;
  }

  std::optional<DiskSpace> disk_space(std::u16string_view root) override {
    const auto m = mount_of(root);
    if (!m) return std::nullopt;
    struct statvfs vfs {};
    if (::statvfs(m->mount_point.c_str(), &vfs) != 0) return std::nullopt;
    // statvfs counts blocks in units of f_frsize, not f_bsize. f_bfree includes the blocks
    // reserved for root.
    return DiskSpace{static_cast<std::uint64_t>(vfs.f_bfree) * vfs.f_frsize,
                     static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize};
  }

  std::optional<std::u16string> file_system_name(const std::filesystem::path& path) override {
    const auto m = mount_holding(path);
    if (!m) return std::nullopt;
    std::uint64_t clusters = 0;
    struct statvfs vfs {};
    // If statvfs fails the count stays 0, and a vfat mount is then named "FAT".
    if (::statvfs(m->mount_point.c_str(), &vfs) == 0) clusters = vfs.f_blocks;
    return utf::utf8_to_utf16(file_system_display_name(m->type, clusters));
  }

 private:
  // The order decides mixed cases: an iso9660 image on a removable stick is a cdrom, because the
  // type is looked at before sysfs.
  static std::uint32_t type_of(const MountEntry& m) {
    if (is_network_file_system(m.type)) return drive_type::remote;
    if (is_optical(m)) return drive_type::cdrom;
    if (m.type == "tmpfs" || m.type == "ramfs") return drive_type::ramdisk;
    if (sys_block_attribute(m.device, "removable") == "1") return drive_type::removable;
    return drive_type::fixed;
  }

  // The mount holding `path`: the longest mount point that is the path or
  // one of its folders.
  std::optional<MountEntry> mount_holding(const std::filesystem::path& path) {
    std::error_code ec;
    // Links are resolved in the part of the path that exists and the rest is kept, so a file yet
    // to be created still finds its mount.
    const std::filesystem::path full = std::filesystem::weakly_canonical(path, ec);
    if (ec || !full.is_absolute()) return std::nullopt;
    const std::string text = full.string();
    std::optional<MountEntry> best;
    for (MountEntry& m : parse_mount_table(read_file(path_))) {
      const std::string& mp = m.mount_point;
      // The slash test keeps "/mnt/a" from holding "/mnt/ab", where character 6 is 'b'; in
      // "/mnt/a/x" it is '/'.
      const bool holds =
          mp == "/" || text == mp || (text.rfind(mp, 0) == 0 && text.size() > mp.size() && text[mp.size()] == '/');
      // The last of equal mount points is the one on top.
      if (holds && (!best || mp.size() >= best->mount_point.size())) best = std::move(m);
    }
    return best;
  }

  // Renews letters_ from the current table and returns a copy that callers use without the lock. A
  // mount that has gone loses its letter here. Where mount points are equal, the later entry
  // overwrites the earlier one, which it covers.
  std::map<char, MountEntry> refresh() {
    const std::vector<MountEntry> mounts = parse_mount_table(read_file(path_));
    std::lock_guard lock(m_);
    letters_ = assign_drive_letters(mounts, letters_);
    std::map<char, MountEntry> by_letter;
    for (const MountEntry& m : mounts) {
      const auto it = letters_.find(m.mount_point);
      if (it != letters_.end() && is_lettered_mount(m)) by_letter[it->second] = m;
    }
    return by_letter;
  }

  std::optional<MountEntry> mount_of(std::u16string_view root) {
    if (root.empty()) return std::nullopt;
    // Only the first character of `root` counts, and lower case is raised: u'd' (100) less 32 is
    // u'D' (68).
    const char16_t l = root[0] >= u'a' && root[0] <= u'z' ? static_cast<char16_t>(root[0] - 32) : root[0];
    const auto all = refresh();
    const auto it = all.find(static_cast<char>(l));
    if (it == all.end()) return std::nullopt;
    return it->second;
  }

  std::filesystem::path path_;
  std::mutex m_;
  // Mount point to letter as of the last refresh; guarded by m_.
  std::map<std::string, char> letters_;
};

std::shared_ptr<DriveProvider> make_default() { return make_mount_table_drive_provider(); }

// A joinable thread is the sign that broadcasts are running, and stop_fd is open for as long. Once
// started they must be stopped before exit: destroying a joinable std::thread ends the program.
struct Watcher {
  std::mutex m;
  std::thread thread;
  int stop_fd = -1;
};
Watcher& watcher() {
  static Watcher w;
  return w;
}

void watch(std::filesystem::path path, int stop_fd) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // The first reading is the baseline, so drives already mounted are not announced.
  std::map<std::string, char> letters = assign_drive_letters(parse_mount_table(read_file(path)), {});
  for (;;) {
    // A change of the kernel's mount table shows as POLLPRI. If the open failed, fd is -1, which
    // poll ignores, and only stop_fd can wake the thread.
    pollfd fds[2] = {{fd, POLLPRI, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) break;
    if (fds[0].revents != 0) {
      // Reading the table again re-arms the wake-up.
      ::lseek(fd, 0, SEEK_SET);
      char buf[4096];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
      std::map<std::string, char> now = assign_drive_letters(parse_mount_table(read_file(path)), letters);
      const LetterChanges c = letter_changes(letters, now);
      letters = std::move(now);
      // Removal is posted before arrival, so a letter set in both masks is seen to go and then
      // come back.
      if (c.removed != 0) {
        VolumeBroadcast b;
        b.unit_mask = c.removed;
        post_device_change(dbt::device_remove_complete, b.header);
      }
      if (c.arrived != 0) {
        VolumeBroadcast b;
        b.unit_mask = c.arrived;
        post_device_change(dbt::device_arrival, b.header);
      }
    }
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace

// A line with fewer than four fields, a bad escape or a mount point that does not begin with '/'
// is skipped, and the lines after it still count. Fields past the fourth are ignored.
std::vector<MountEntry> parse_mount_table(std::string_view text) {
  std::vector<MountEntry> out;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    std::array<std::string_view, 4> fields;
    std::size_t n = 0;
    while (n < 4) {
      const std::size_t start = line.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      const std::size_t end = line.find_first_of(" \t");
      fields[n++] = line.substr(0, end);
      line = end == std::string_view::npos ? std::string_view() : line.substr(end);
    }
    if (n < 4) continue;
    MountEntry e;
    if (!decode_field(fields[0], e.device) || !decode_field(fields[1], e.mount_point) ||
        !decode_field(fields[2], e.type) || !decode_field(fields[3], e.options) || e.mount_point.empty() ||
        e.mount_point[0] != '/') {
      continue;
    }
    out.push_back(std::move(e));
  }
  return out;
}

bool is_network_file_system(std::string_view type) {
  static const std::string_view network[] = {"nfs", "nfs4", "cifs", "smb3",       "smbfs",    "ncpfs",
                                             "afs", "ceph", "9p",   "fuse.sshfs", "glusterfs"};
  for (std::string_view t : network) {
    if (t == type) return true;
  }
  return false;
}

// The root gets a letter whatever its type, for example an overlay. Elsewhere "proc" or "tmpfs"
// entries get none.
bool is_lettered_mount(const MountEntry& e) {
  return e.mount_point == "/" || e.device.rfind("/dev/", 0) == 0 || is_network_file_system(e.type);
}

// Two passes keep old letters stable. With "/b" on D before and mounts "/", "/a", "/b" now, the
// first pass gives C to "/" and D to "/b", and the second gives E to "/a". In a single pass "/a"
// would take D first. Letters in `previous` must lie in A to Z, as they index `used`.
std::map<std::string, char> assign_drive_letters(const std::vector<MountEntry>& mounts,
                                                 const std::map<std::string, char>& previous) {
  std::map<std::string, char> out;
  bool used[26] = {};
  for (const MountEntry& m : mounts) {
    if (!is_lettered_mount(m) || out.count(m.mount_point) != 0) continue;
    char letter = 0;
    if (m.mount_point == "/") {
      letter = 'C';
    } else if (const auto it = previous.find(m.mount_point); it != previous.end() && it->second != 'C') {
      letter = it->second;
    } else {
      continue;  // new mounts take letters after the kept ones
    }
    out[m.mount_point] = letter;
    used[letter - 'A'] = true;
  }
  for (const MountEntry& m : mounts) {
    if (!is_lettered_mount(m) || out.count(m.mount_point) != 0) continue;
    // A and B are not handed out. When D to Z are taken, the mount stays without a letter.
    for (char l = 'D'; l <= 'Z'; ++l) {
      if (!used[l - 'A']) {
        used[l - 'A'] = true;
        out[m.mount_point] = l;
        break;
      }
    }
  }
  return out;
}

std::string file_system_display_name(std::string_view type, std::uint64_t clusters) {
  if (type == "exfat") return "exFAT";
  if (type == "ntfs" || type == "ntfs3") return "NTFS";
  if (type == "udf") return "UDF";
  // A FAT volume with fewer than 65525 clusters is FAT12 or FAT16: 65524 gives "FAT", 65525 gives
  // "FAT32".
  if (type == "vfat") return clusters >= 65525 ? "FAT32" : "FAT";
  return std::string(type);
}

// Bit 0 stands for A, so D is 1 << 3 = 8. If D belonged to "/a" before and to "/b" after, both
// masks are 8 and their difference is empty; `moved` then puts the 8 into both results.
LetterChanges letter_changes(const std::map<std::string, char>& before, const std::map<std::string, char>& after) {
  std::uint32_t b = 0, a = 0;
  for (const auto& [mp, l] : before) b |= 1u << (l - 'A');
  for (const auto& [mp, l] : after) a |= 1u << (l - 'A');
  // A letter that moved to another mount point went and came back.
  std::uint32_t moved = 0;
  for (const auto& [mp, l] : after) {
    const auto it = before.find(mp);
    if ((b & (1u << (l - 'A'))) != 0 && (it == before.end() || it->second != l)) moved |= 1u << (l - 'A');
  }
  return {(a & ~b) | moved, (b & ~a) | moved};
}

std::shared_ptr<DriveProvider> make_mount_table_drive_provider(std::filesystem::path mounts_path) {
  return std::make_shared<MountTableDriveProvider>(std::move(mounts_path));
}

Service<DriveProvider>& drive_provider_service() {
  // Allocated and not destroyed, so calls made while other statics are torn down still find it.
  static Service<DriveProvider>& service = *new Service<DriveProvider>(&make_default);
  return service;
}

// A second start returns true and keeps watching the first path. False means that the eventfd
// could not be made.
bool start_volume_broadcasts(std::filesystem::path mounts_path) {
  Watcher& w = watcher();
  std::lock_guard lock(w.m);
  if (w.thread.joinable()) return true;
  w.stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (w.stop_fd < 0) return false;
  w.thread = std::thread(watch, std::move(mounts_path), w.stop_fd);
  return true;
}

void stop_volume_broadcasts() {
  Watcher& w = watcher();
  std::lock_guard lock(w.m);
  if (!w.thread.joinable()) return;
  const std::uint64_t one = 1;
  (void)::write(w.stop_fd, &one, sizeof one);
  // The join comes before the close, so the thread cannot be polling a descriptor number that has
  // been closed and perhaps reused.
  w.thread.join();
  ::close(w.stop_fd);
  w.stop_fd = -1;
}

}  // namespace platform
