#include "yq/gp/files/FileReplacement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

namespace yq::filesystem {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

mode_t current_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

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

bool sync_parent_folder(const fs::path& p, std::error_code& ec) {
  fs::path folder = p.parent_path();
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    ec = last_error();
    return false;
  }
  const bool synced = ::fsync(dir) == 0;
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

bool file_replacement::begin(const fs::path& target, std::error_code& ec, bool copy_target) {
  abandon();
  ec.clear();
  if (target.filename().empty()) {
    ec = std::make_error_code(std::errc::is_a_directory);
    return false;
  }
  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) {
    ec = std::make_error_code(S_ISDIR(existing.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
    return false;
  }
  const mode_t mode = exists ? (existing.st_mode & 07777) : (0666 & ~current_umask());

  std::random_device seed;
  std::mt19937_64 random((static_cast<unsigned long long>(seed()) << 32) ^ seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = temporary_name(target, random());
    // Owner-only until the mode is set, so nobody else opens it meanwhile.
    const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
  if (::fchmod(fd_, mode) != 0) {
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
  const bool synced = ::fsync(fd) == 0;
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
