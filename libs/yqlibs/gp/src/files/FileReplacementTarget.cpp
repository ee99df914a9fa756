#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "yq/gp/files/FileReplacement.hpp"

// The helpers of whole-file writes that stand apart from the replacement
// itself: writing and syncing descriptors, and finding the file a save to a
// path replaces (following links as the README says).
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

// Whether the link `link` is one of /proc's, which stand for open
// descriptors and files of processes: their text is no path to follow.
bool is_proc_link(const fs::path& link) {
  fs::path folder = link.parent_path();
  if (folder.empty()) folder = ".";
  struct statfs fs {};
  return ::statfs(folder.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

}  // namespace

bool file_syncer::sync_file_system(int fd) { return ::syncfs(fd) == 0; }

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

}  // namespace yq::filesystem
