#include "files/FileReplacementParts.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <vector>

#include "yq/gp/files/FileReplacement.hpp"

namespace yq::filesystem {

bool file_space::reserve(int fd, off_t size) { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0; }

bool file_space::available(int fd, free_blocks& space) {
  struct statvfs st {};
  if (::fstatvfs(fd, &st) != 0) return false;
  space.count = st.f_bavail;
  space.size = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  return true;
}

platform::Service<file_space>& file_space_service() {
  static platform::Service<file_space>& service =
      *new platform::Service<file_space>([] { return std::make_shared<file_space>(); });
  return service;
}

bool file_renamer::rename(int from_folder, const char* from, int to_folder, const char* to) {
  return ::renameat(from_folder, from, to_folder, to) == 0;
}

bool file_renamer::exchange(int from_folder, const char* from, int to_folder, const char* to) {
  return ::renameat2(from_folder, from, to_folder, to, RENAME_EXCHANGE) == 0;
}

bool file_renamer::rename_no_replace(int from_folder, const char* from, int to_folder, const char* to) {
  return ::renameat2(from_folder, from, to_folder, to, RENAME_NOREPLACE) == 0;
}

bool file_renamer::link(int from_folder, const char* from, int to_folder, const char* to) {
  return ::linkat(from_folder, from, to_folder, to, 0) == 0;
}

platform::Service<file_renamer>& file_renamer_service() {
  static platform::Service<file_renamer>& service =
      *new platform::Service<file_renamer>([] { return std::make_shared<file_renamer>(); });
  return service;
}

}  // namespace yq::filesystem

namespace yq::filesystem::replacement {

namespace {

bool is_one_of(int error, std::initializer_list<int> errors) {
  return std::find(errors.begin(), errors.end(), error) != errors.end();
}

// The names of a file's extended attributes (its ACL among them, as
// system.posix_acl_access), by descriptor (`fd` >= 0) or else by `path`
// (followed). False with errno set on failure; none where there can be none.
bool attribute_names(int fd, const char* path, std::vector<std::string>& names) {
  names.clear();
  std::vector<char> list;
  for (;;) {
    const ssize_t size = fd >= 0 ? ::flistxattr(fd, nullptr, 0) : ::listxattr(path, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    list.resize(static_cast<std::size_t>(size));
    const ssize_t got =
        fd >= 0 ? ::flistxattr(fd, list.data(), list.size()) : ::listxattr(path, list.data(), list.size());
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
        fd >= 0 ? ::fgetxattr(fd, name.c_str(), nullptr, 0) : ::getxattr(path, name.c_str(), nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = fd >= 0 ? ::fgetxattr(fd, name.c_str(), value.data(), value.size())
                                : ::getxattr(path, name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return false;
    value.resize(static_cast<std::size_t>(got));
    return true;
  }
}

}  // namespace

identity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino, static_cast<mode_t>(st.st_mode & S_IFMT)}; }

bool is_same_file(const struct stat& st, const identity& id) {
  return st.st_dev == id.device && st.st_ino == id.inode && static_cast<mode_t>(st.st_mode & S_IFMT) == id.type;
}

name_holds what_name_holds(int folder, const std::string& name, const identity& id) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? name_holds::nothing : name_holds::another_file;
  }
  return is_same_file(st, id) ? name_holds::that_file : name_holds::another_file;
}

unsigned kept_flags_mask() {
  return FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL | FS_NODUMP_FL | FS_NOATIME_FL | FS_NOCOMP_FL |
         FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_NOCOW_FL | FS_DAX_FL | FS_PROJINHERIT_FL;
}

bool read_flags(int fd, unsigned& flags) {
  int value = 0;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &value) != 0) {
    // No inode flags on this file system: none to keep.
    if (!is_one_of(errno, {ENOTTY, ENOTSUP, ENOSYS, EINVAL})) return false;
    value = 0;
  }
  flags = static_cast<unsigned>(value);
  return true;
}

bool give_flags(int to, unsigned flags) {
  const unsigned mask = kept_flags_mask();
  unsigned now = 0;
  if (!read_flags(to, now)) return false;
  if ((now & mask) == (flags & mask)) return true;
  int wanted = static_cast<int>((now & ~mask) | (flags & mask));
  if (::ioctl(to, FS_IOC_SETFLAGS, &wanted) != 0 || !read_flags(to, now)) return false;
  if ((now & mask) != (flags & mask)) {
    errno = EPERM;
    return false;
  }
  return true;
}

bool is_append_only(int fd) {
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_APPEND) != 0) {
    return (sx.stx_attributes & STATX_ATTR_APPEND) != 0;
  }
  // A folder's flags through a descriptor opened to read.
  const int readable = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_NOCTTY | O_CLOEXEC);
  if (readable < 0) return false;
  unsigned flags = 0;
  const bool known = read_flags(readable, flags);
  ::close(readable);
  return known && (flags & FS_APPEND_FL) != 0;
}

bool is_shared_sticky(const struct stat& folder) {
  return (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

bool is_trusted_in(const struct stat& file, const struct stat& folder) {
  return file.st_uid == ::geteuid() || file.st_uid == folder.st_uid;
}

bool give_attributes(int from, const char* from_path, const struct stat& st, int to) {
  struct stat now {};
  if (::fstat(to, &now) != 0) return false;
  // The owner first: a change of owner drops capabilities and set-id bits.
  if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) && ::fchown(to, st.st_uid, st.st_gid) != 0) return false;
  std::vector<std::string> wanted;
  std::vector<std::string> present;
  if (!attribute_names(from, from_path, wanted) || !attribute_names(to, nullptr, present)) return false;
  // What the temporary got from its folder (a default ACL) and the target
  // lacks goes.
  for (const std::string& name : present) {
    if (std::find(wanted.begin(), wanted.end(), name) != wanted.end()) continue;
    if (::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) return false;
  }
  std::string value;
  std::string current;
  for (const std::string& name : wanted) {
    if (!attribute_value(from, from_path, name, value)) return false;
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

bool sync_folder(int folder, int file) {
  const int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (readable >= 0) {
    const bool synced = sync_descriptor(readable);
    const int error = errno;
    ::close(readable);
    errno = error;
    return synced;
  }
  // A folder the caller may write but not read (a spool): the whole file
  // system, which holds the new name.
  return file_syncer_service().get()->sync_file_system(file);
}

std::uint64_t blocks_to_map(std::uint64_t size, std::uint64_t block_size) {
  block_size = std::max<std::uint64_t>(block_size, 512);
  const std::uint64_t per = block_size / 4;  // block numbers in a block
  const auto times_per = [per](std::uint64_t n) { return n > UINT64_MAX / per ? UINT64_MAX : n * per; };
  const std::uint64_t data = size / block_size + (size % block_size != 0 ? 1 : 0);
  // The inode lists the first 12 blocks; a block of numbers the next `per`,
  // a block of such blocks the next per², and one of those the next per³.
  std::uint64_t total = data;
  std::uint64_t left = data > 12 ? data - 12 : 0;
  std::uint64_t reach = 1;
  for (int level = 1; level <= 3 && left > 0; ++level) {
    reach = times_per(reach);
    const std::uint64_t mapped = std::min(left, reach);
    // The blocks of numbers at each depth of this level's tree.
    for (std::uint64_t step = per;; step = times_per(step)) {
      total += mapped / step + (mapped % step != 0 ? 1 : 0);
      if (step >= reach) break;
    }
    left -= mapped;
  }
  return total;
}

bool write_over(int from, int to, off_t size, bool& touched) {
  touched = false;
  file_space& space = *file_space_service().get();
  // The space first: a full disk then fails before a byte of the file
  // changes. Where the file system cannot reserve it, the blocks it lacks
  // must be free: the data's and those that map them (the blocks the file
  // has are written over).
  if (size > 0 && !space.reserve(to, size)) {
    if (is_one_of(errno, {ENOSPC, EDQUOT, EFBIG})) return false;
    struct stat st {};
    file_space::free_blocks free;
    if (::fstat(to, &st) == 0 && space.available(to, free)) {
      const std::uint64_t block = std::max<std::uint64_t>(free.size, 512);
      // What the file has mapped: its blocks, but no more than its bytes
      // take (a block of its extended attributes maps none of them).
      const std::uint64_t has = std::min(static_cast<std::uint64_t>(st.st_blocks) * 512 / block,
                                         blocks_to_map(static_cast<std::uint64_t>(st.st_size), block));
      const std::uint64_t needs = blocks_to_map(static_cast<std::uint64_t>(size), block);
      if (needs > has && needs - has > free.count) {
        errno = ENOSPC;
        return false;
      }
    }
  }
  char buffer[65536];
  for (off_t at = 0; at < size;) {
    const ssize_t got = ::pread(from, buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = EIO;  // the temporary shrank
      return false;
    }
    for (ssize_t done = 0; done < got;) {
      touched = true;
      const ssize_t put = ::pwrite(to, buffer + done, static_cast<std::size_t>(got - done), at + done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) {
        if (put == 0) errno = EIO;
        return false;
      }
      done += put;
    }
    at += got;
  }
  touched = true;
  return ::ftruncate(to, size) == 0 && sync_descriptor(to);
}

}  // namespace yq::filesystem::replacement
