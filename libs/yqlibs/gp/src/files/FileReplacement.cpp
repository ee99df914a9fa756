#include "yq/gp/files/FileReplacement.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace yq::filesystem {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::error_code error_of(std::errc e) { return std::make_error_code(e); }

// Whether the link `link` (with `st` its lstat) may be followed: outside a
// sticky folder everyone may write, always; inside one, only a link of the
// caller or of the folder's owner.
bool may_follow(const fs::path& link, const struct stat& st) {
  fs::path folder = link.parent_path();
  if (folder.empty()) folder = ".";
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0) return false;
  if ((dir.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) return true;
  return st.st_uid == ::geteuid() || st.st_uid == dir.st_uid;
}

class FsyncSyncer final : public file_syncer {
 public:
  bool sync(int fd) override { return ::fsync(fd) == 0; }
};

std::shared_ptr<file_syncer> make_fsync_syncer() { return std::make_shared<FsyncSyncer>(); }

// Copies the whole of `from` into `to` at their positions.
bool copy_descriptor(int from, int to) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    if (!write_all(to, buffer, static_cast<std::size_t>(got))) return false;
  }
}

// Whether the link `link` is one of /proc's, which stand for open
// descriptors and files of processes: their text is no path to follow.
bool is_proc_link(const fs::path& link) {
  fs::path folder = link.parent_path();
  if (folder.empty()) folder = ".";
  struct statfs fs {};
  return ::statfs(folder.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The names of a file's extended attributes (its ACL among them, as
// system.posix_acl_access), by descriptor (`fd` >= 0) or else by `path`,
// whose last link is not followed. False with errno set on failure.
bool attribute_names(int fd, const char* path, std::vector<std::string>& names) {
  names.clear();
  std::vector<char> list;
  for (;;) {
    const ssize_t size = fd >= 0 ? ::flistxattr(fd, nullptr, 0) : ::llistxattr(path, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;  // no attributes where there can be none
    list.resize(static_cast<std::size_t>(size));
    const ssize_t got =
        fd >= 0 ? ::flistxattr(fd, list.data(), list.size()) : ::llistxattr(path, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;  // grown meanwhile
    if (got < 0) return false;
    list.resize(static_cast<std::size_t>(got));
    break;
  }
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t end = std::find(list.begin() + static_cast<std::ptrdiff_t>(at), list.end(), '\0') - list.begin();
    if (end > at) names.emplace_back(list.data() + at, end - at);
    at = end + 1;
  }
  return true;
}

// The value of one attribute (see attribute_names). False with errno set.
bool attribute_value(int fd, const char* path, const std::string& name, std::string& value) {
  for (;;) {
    const ssize_t size =
        fd >= 0 ? ::fgetxattr(fd, name.c_str(), nullptr, 0) : ::lgetxattr(path, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = fd >= 0 ? ::fgetxattr(fd, name.c_str(), value.data(), value.size())
                                : ::lgetxattr(path, name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    value.resize(static_cast<std::size_t>(got));
    return true;
  }
}

// Gives the temporary `to` the owner, group, extended attributes (the ACL
// among them) and mode of the file `from` (a path whose last link is not
// followed, `st` its lstat), and checks that they took. False with errno set
// when one cannot be given: the caller may not give the file away, may not
// set an attribute, or the kernel dropped a mode bit.
bool give_attributes(const char* from, const struct stat& st, int to) {
  struct stat now {};
  if (::fstat(to, &now) != 0) return false;
  // The owner first: a change of owner drops capabilities and set-id bits.
  if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) && ::fchown(to, st.st_uid, st.st_gid) != 0) return false;
  std::vector<std::string> wanted;
  std::vector<std::string> present;
  if (!attribute_names(-1, from, wanted) || !attribute_names(to, nullptr, present)) return false;
  // What the temporary got from its folder (a default ACL) and the target
  // lacks goes.
  for (const std::string& name : present) {
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) continue;
    if (::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) return false;
  }
  std::string value;
  std::string current;
  for (const std::string& name : wanted) {
    if (!attribute_value(-1, from, name, value)) return false;
    if (attribute_value(to, nullptr, name, current) && current == value) continue;
    if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) return false;
  }
  // The mode last (with an ACL, its group bits are the ACL's mask).
  if (::fchmod(to, st.st_mode & 07777) != 0 || ::fstat(to, &now) != 0) return false;
  if (now.st_uid != st.st_uid || now.st_gid != st.st_gid || (now.st_mode & 07777) != (st.st_mode & 07777)) {
    errno = EPERM;
    return false;
  }
  return true;
}

// Whether the file `name` in `folder` is a mount point of its own (a bind
// mount of a single file), which no rename may replace.
bool is_mount_root(int folder, const std::string& name, const struct stat& st) {
  struct statx sx {};
  if (::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  struct stat dir {};
  return ::fstat(folder, &dir) == 0 && dir.st_dev != st.st_dev;
}

// Where a temporary goes when the target's folder takes none: the caller's
// runtime folder when only the caller may enter it, else the temporary
// folder.
fs::path private_folder() {
  if (const char* runtime = ::secure_getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    struct stat st {};
    if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) {
      return runtime;
    }
  }
  if (const char* tmp = ::secure_getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') return tmp;
  return "/tmp";
}

bool rename_no_replace_at(int from_folder, const char* from, int to_folder, const char* to, std::error_code& ec) {
  if (::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0) {
    ec.clear();
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    ec = last_error();
    return false;
  }
  // A file system without the flag: a new hard link fails on an existing
  // name as well.
  if (::linkat(from_folder, from, to_folder, to, 0) != 0) {
    ec = last_error();
    return false;
  }
  ::unlinkat(from_folder, from, 0);
  ec.clear();
  return true;
}

// The path of `name` in the folder open as `folder`, for the calls that take
// only paths (where /proc is missing, they fail and the save writes in place).
std::string descriptor_path(int folder, const std::string& name) {
  return "/proc/self/fd/" + std::to_string(folder) + "/" + name;
}

bool is_one_of(int error, std::initializer_list<int> errors) {
  return std::find(errors.begin(), errors.end(), error) != errors.end();
}

}  // namespace

bool write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::write(fd, p, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) {
      errno = EIO;
      return false;
    }
    p += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

platform::Service<file_syncer>& file_syncer_service() {
  static platform::Service<file_syncer>& service = *new platform::Service<file_syncer>(&make_fsync_syncer);
  return service;
}

bool sync_descriptor(int fd) { return file_syncer_service().get()->sync(fd); }

bool resolve_replacement_target(const fs::path& target, fs::path& resolved, std::error_code& ec) {
  ec.clear();
  fs::path p = target;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      // A missing target is a new file (a missing folder on its way shows
      // when the temporary is made); a missing file at a link's end is a
      // link that names nothing.
      if (links == 0) break;
      ec = last_error();
      return false;
    }
    if (!S_ISLNK(st.st_mode)) break;
    if (links == file_replacement::MaxLinks) {
      ec = error_of(std::errc::too_many_symbolic_link_levels);
      return false;
    }
    if (is_proc_link(p)) {
      ec = error_of(std::errc::invalid_argument);
      return false;
    }
    if (!may_follow(p, st)) {
      ec = error_of(std::errc::permission_denied);
      return false;
    }
    char text[PATH_MAX];
    const ssize_t length = ::readlink(p.c_str(), text, sizeof text);
    if (length < 0) {
      ec = last_error();
      return false;
    }
    if (static_cast<std::size_t>(length) == sizeof text) {
      ec = error_of(std::errc::filename_too_long);
      return false;
    }
    const fs::path next(std::string(text, static_cast<std::size_t>(length)));
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  resolved = p;
  return true;
}

bool sync_parent_folder(const fs::path& p, std::error_code& ec) {
  fs::path folder = p.parent_path();
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    ec = last_error();
    return false;
  }
  const bool synced = sync_descriptor(dir);
  if (!synced) ec = last_error();
  ::close(dir);
  return synced;
}

fs::path file_replacement::temporary_name(const fs::path& target, unsigned long long random) {
  static const char digits[] = "0123456789abcdef";
  std::string hex(12, '0');
  for (std::size_t i = 0; i < hex.size(); ++i) hex[i] = digits[(random >> (4 * i)) & 0xF];
  const fs::path name = target.filename();
  std::string stem = name.stem().string();
  std::string extension = name.extension().string();
  // Every name the folder takes has a temporary: the stem gives way first,
  // then the extension, each cut where a character starts.
  const std::size_t fixed = 2 + hex.size();
  const auto cut = [](std::string& text, std::size_t size) {
    while (size > 0 && size < text.size() && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
    if (size < text.size()) text.resize(size);
  };
  if (fixed + stem.size() + extension.size() > NAME_MAX) {
    cut(stem, NAME_MAX - fixed > extension.size() ? NAME_MAX - fixed - extension.size() : 0);
    cut(extension, NAME_MAX - fixed - stem.size());
  }
  return target.parent_path() / ("." + stem + "." + hex + extension);
}

file_replacement::~file_replacement() { abandon(); }

bool file_replacement::create_temporary(int folder, const fs::path& folder_path, mode_t mode, std::error_code& ec) {
  std::random_device seed;
  std::mt19937_64 random((static_cast<unsigned long long>(seed()) << 32) ^ seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = temporary_name(name_, random()).string();
    const int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      ec = last_error();
      return false;
    }
    fd_ = fd;
    own_fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    temporary_folder_fd_ = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    temporary_name_ = name;
    temporary_ = folder_path / name;
    if (own_fd_ < 0 || temporary_folder_fd_ < 0) {
      ec = last_error();
      abandon();
      return false;
    }
    return true;
  }
  ec = std::make_error_code(std::errc::file_exists);
  return false;
}

bool file_replacement::begin(const fs::path& link_or_file, std::error_code& ec, bool copy_target) {
  abandon();
  ec.clear();
  fs::path target;
  if (link_or_file.filename().empty()) {
    ec = error_of(std::errc::is_a_directory);
    return false;
  }
  in_place_ = false;
  if (!resolve_replacement_target(link_or_file, target, ec)) return false;
  fs::path folder_path = target.parent_path();
  if (folder_path.empty()) folder_path = ".";
  // A handle of the folder for the calls relative to it (a folder the caller
  // may search and write but not list serves as well).
  folder_fd_ = ::open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd_ < 0) {
    ec = last_error();
    return false;
  }
  name_ = target.filename().string();
  target_ = target;
  auto fail = [&] {
    if (!ec) ec = last_error();
    abandon();
    return false;
  };
  struct stat existing {};
  exists_ = ::fstatat(folder_fd_, name_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists_ && !S_ISREG(existing.st_mode)) {
    // A link here is one that changed since it was followed.
    ec = error_of(S_ISDIR(existing.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
    return fail();
  }
  // The user's write protection holds, for the caller's effective identity
  // and capabilities.
  if (exists_ && ::faccessat(folder_fd_, name_.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) return fail();
  // A file with other names or a mount of its own keeps its inode.
  in_place_ = exists_ && (existing.st_nlink > 1 || is_mount_root(folder_fd_, name_, existing));
  // An existing file's temporary is the caller's alone until `commit` gives
  // it the file's attributes; a new file's gets what the kernel gives a new
  // file there (the umask, or the folder's default ACL).
  if (!create_temporary(folder_fd_, folder_path, exists_ ? 0600 : 0666, ec)) {
    // A folder the caller may not write: the bytes go into the file itself.
    if (!exists_ || !is_one_of(ec.value(), {EACCES, EPERM, EROFS})) return fail();
    ec.clear();
    in_place_ = true;
    const fs::path elsewhere = private_folder();
    const int folder = ::open(elsewhere.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return fail();
    const bool created = create_temporary(folder, elsewhere, 0600, ec);
    ::close(folder);
    if (!created) return fail();
  }
  if (copy_target && exists_) {
    const int source = ::openat(folder_fd_, name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const bool copied = source >= 0 && copy_descriptor(source, fd_) && ::lseek(fd_, 0, SEEK_SET) == 0;
    if (!copied) ec = last_error();
    if (source >= 0) ::close(source);
    if (!copied) return fail();
  }
  return true;
}

int file_replacement::release_fd() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool rename_no_replace(const fs::path& from, const fs::path& to, std::error_code& ec) {
  return rename_no_replace_at(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), ec);
}

bool file_replacement::commit(std::error_code& ec, bool replace) {
  ec.clear();
  if (temporary_.empty()) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    return false;
  }
  auto fail = [&] {
    if (!ec) ec = last_error();
    abandon();
    return false;
  };
  // The caller's descriptor, if it still has one; the replacement's own
  // stays open on the temporary.
  const int fd = release_fd();
  if (fd >= 0 && ::close(fd) != 0) return fail();
  if (!replace && exists_) {
    ec = error_of(std::errc::file_exists);
    return fail();
  }
  if (!in_place_ && exists_) {
    struct stat st {};
    const std::string path = descriptor_path(folder_fd_, name_);
    // Another user's file, an ACL or an attribute the caller may not give:
    // the file keeps its own.
    in_place_ = ::fstatat(folder_fd_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                !give_attributes(path.c_str(), st, own_fd_);
  }
  if (!sync_descriptor(own_fd_)) return fail();
  if (!in_place_) {
    const bool renamed =
        replace ? ::renameat(temporary_folder_fd_, temporary_name_.c_str(), folder_fd_, name_.c_str()) == 0
                : rename_no_replace_at(temporary_folder_fd_, temporary_name_.c_str(), folder_fd_, name_.c_str(), ec);
    if (renamed) {
      temporary_name_.clear();
      // The new name is in place; a failed folder sync is still reported.
      const int folder = ::openat(folder_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const bool synced = folder >= 0 && sync_descriptor(folder);
      if (!synced) ec = last_error();
      if (folder >= 0) ::close(folder);
      abandon();
      return synced;
    }
    if (!ec) ec = last_error();
    // A rename the kernel refuses (another user's file in a sticky folder,
    // a mount point): the bytes go into the file itself.
    if (!exists_ || !is_one_of(ec.value(), {EBUSY, EPERM, EACCES, EXDEV})) return fail();
    ec.clear();
    in_place_ = true;
  }
  const bool written = write_in_place(ec);
  abandon();
  return written;
}

bool file_replacement::write_in_place(std::error_code& ec) {
  const int out = ::openat(folder_fd_, name_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (out < 0) {
    ec = last_error();
    return false;
  }
  struct stat st {};
  struct stat from {};
  bool ok = ::fstat(out, &st) == 0 && ::fstat(own_fd_, &from) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    errno = EINVAL;
    ok = false;
  }
  const off_t size = from.st_size;
  // The space first, where the file system reserves it: a full disk then
  // fails before a byte of the file changes.
  if (ok && size > 0 && ::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, size) != 0 &&
      is_one_of(errno, {ENOSPC, EDQUOT, EFBIG})) {
    ok = false;
  }
  char buffer[65536];
  for (off_t at = 0; ok && at < size;) {
    const ssize_t got = ::pread(own_fd_, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;  // the temporary shrank
      ok = false;
      break;
    }
    for (ssize_t done = 0; ok && done < got;) {
      const ssize_t put = ::pwrite(out, buffer + done, static_cast<std::size_t>(got - done), at + done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        if (put == 0) errno = EIO;
        ok = false;
      } else {
        done += put;
      }
    }
    at += got;
  }
  ok = ok && ::ftruncate(out, size) == 0 && sync_descriptor(out);
  if (!ok) ec = last_error();
  if (::close(out) != 0 && ok) {
    ec = last_error();
    ok = false;
  }
  return ok;
}

void file_replacement::abandon() {
  if (fd_ >= 0) ::close(fd_);
  if (own_fd_ >= 0) ::close(own_fd_);
  if (!temporary_name_.empty() && temporary_folder_fd_ >= 0)
    ::unlinkat(temporary_folder_fd_, temporary_name_.c_str(), 0);
  if (temporary_folder_fd_ >= 0) ::close(temporary_folder_fd_);
  if (folder_fd_ >= 0) ::close(folder_fd_);
  fd_ = own_fd_ = temporary_folder_fd_ = folder_fd_ = -1;
  temporary_.clear();
  temporary_name_.clear();
  name_.clear();
  exists_ = false;
}

}  // namespace yq::filesystem
