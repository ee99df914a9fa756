#include "yq/gp/files/FileReplacement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <random>
#include <string>
#include <string_view>

namespace yq::filesystem {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::error_code error_of(std::errc e) { return std::make_error_code(e); }

// The process's umask, from the "Umask:" line of /proc/self/status (Linux
// 4.7 and later). False when it cannot be read: umask(2) would have to set
// the mask to learn it, which other threads would see.
bool read_umask(mode_t& mask) {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // The line is among the first of the file; 4 KiB holds it with room.
  char buffer[4096];
  std::size_t size = 0;
  while (size < sizeof buffer) {
    const ssize_t got = ::read(fd, buffer + size, sizeof buffer - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    size += static_cast<std::size_t>(got);
  }
  ::close(fd);
  const std::string_view text(buffer, size);
  constexpr std::string_view key = "Umask:";
  std::size_t at = text.substr(0, key.size()) == key ? 0 : text.find("\nUmask:");
  if (at == std::string_view::npos) return false;
  at = text.find(':', at) + 1;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  mode_t value = 0;
  std::size_t digits = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '7' && digits < 4; ++at, ++digits) {
    value = static_cast<mode_t>(value * 8 + static_cast<mode_t>(text[at] - '0'));
  }
  if (digits == 0) return false;
  mask = value & 0777;
  return true;
}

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
  return target.parent_path() / ("." + name.stem().string() + "." + hex + name.extension().string());
}

file_replacement::~file_replacement() { abandon(); }

bool file_replacement::begin(const fs::path& link_or_file, std::error_code& ec, bool copy_target) {
  abandon();
  ec.clear();
  fs::path target;
  if (link_or_file.filename().empty()) {
    ec = error_of(std::errc::is_a_directory);
    return false;
  }
  if (!resolve_replacement_target(link_or_file, target, ec)) return false;
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    ec = error_of(S_ISDIR(existing.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
    return false;
  }
  // The user's write protection holds, for the caller's effective identity
  // and capabilities.
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
    ec = last_error();
    return false;
  }
  // A new file's mode is 0666 less the umask; when the umask cannot be read
  // the kernel applies it to a temporary created with 0666.
  mode_t mask = 0;
  const bool set_mode = exists || read_umask(mask);
  const mode_t mode = exists ? (existing.st_mode & 07777) : (0666 & ~mask);

  std::random_device seed;
  std::mt19937_64 random((static_cast<unsigned long long>(seed()) << 32) ^ seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = temporary_name(target, random());
    // Owner-only until the mode is set, so nobody else opens it meanwhile.
    const int fd =
        ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, set_mode ? 0600 : 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      ec = last_error();
      return false;
    }
    fd_ = fd;
    temporary_ = candidate;
    target_ = target;
    break;
  }
  if (fd_ < 0) {
    ec = std::make_error_code(std::errc::file_exists);
    return false;
  }
  if (exists && ::geteuid() == 0 && (existing.st_uid != 0 || existing.st_gid != 0)) {
    // Only a privileged writer can give the file its owner back.
    if (::fchown(fd_, existing.st_uid, existing.st_gid) != 0) {
      ec = last_error();
      abandon();
      return false;
    }
  }
  if (set_mode && ::fchmod(fd_, mode) != 0) {
    ec = last_error();
    abandon();
    return false;
  }
  if (copy_target && exists) {
    const int source = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    const bool copied = source >= 0 && copy_descriptor(source, fd_) && ::lseek(fd_, 0, SEEK_SET) == 0;
    if (!copied) ec = last_error();
    if (source >= 0) ::close(source);
    if (!copied) {
      abandon();
      return false;
    }
  }
  return true;
}

int file_replacement::release_fd() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool rename_no_replace(const fs::path& from, const fs::path& to, std::error_code& ec) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    ec.clear();
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    ec = last_error();
    return false;
  }
  // A file system without the flag: a new hard link fails on an existing
  // name as well.
  if (::link(from.c_str(), to.c_str()) != 0) {
    ec = last_error();
    return false;
  }
  ::unlink(from.c_str());
  ec.clear();
  return true;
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
  int fd = release_fd();
  if (fd < 0) {
    // The caller closed its descriptor: the bytes are synced through a new one.
    fd = ::open(temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail();
  }
  const bool synced = sync_descriptor(fd);
  if (!synced) ec = last_error();
  if (::close(fd) != 0 && synced) ec = last_error();
  if (ec) return fail();
  if (replace ? ::rename(temporary_.c_str(), target_.c_str()) != 0 : !rename_no_replace(temporary_, target_, ec)) {
    return fail();
  }
  temporary_.clear();
  // The new name is in place; a failed folder sync is still reported.
  return sync_parent_folder(target_, ec);
}

void file_replacement::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

}  // namespace yq::filesystem
