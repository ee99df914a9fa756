#include "yq/gp/files/FileOperations.hpp"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "yq/gp/files/FileReplacement.hpp"

namespace yq::filesystem {

namespace fs = std::filesystem;

// Access

namespace {

// Owns an acl_t.
struct AclHandle {
  acl_t acl = nullptr;
  ~AclHandle() {
    if (acl != nullptr) acl_free(acl);
  }
};

// Adds write to every entry that grants group or other access (named users
// and groups too), and recomputes the mask.
bool add_write(acl_t acl) {
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    if (acl_get_tag_type(entry, &tag) != 0) return false;
    if (tag == ACL_USER_OBJ) continue;
    acl_permset_t perms;
    if (acl_get_permset(entry, &perms) != 0 || acl_add_perm(perms, ACL_WRITE) != 0 ||
        acl_set_permset(entry, perms) != 0) {
      return false;
    }
  }
  return acl_calc_mask(&acl) == 0 && acl_valid(acl) == 0;
}

}  // namespace

bool grant_write_to_authenticated_users(const fs::path& p) {
  struct stat st {};
  if (p.empty() || ::stat(p.c_str(), &st) != 0) return false;
  const mode_t old_mode = st.st_mode & 07777;
  mode_t new_mode = old_mode | S_IWGRP | S_IWOTH;
  // A folder open to everyone is sticky: each user may add files, but only
  // a file's owner (or the folder's) removes or renames it.
  if (S_ISDIR(st.st_mode)) new_mode |= S_ISVTX;

  AclHandle inherited;
  if (S_ISDIR(st.st_mode)) {
    // The folder's default ACL, or one made from its new mode.
    inherited.acl = acl_get_file(p.c_str(), ACL_TYPE_DEFAULT);
    if (inherited.acl != nullptr && acl_entries(inherited.acl) == 0) {
      acl_free(inherited.acl);
      inherited.acl = nullptr;
    }
    if (inherited.acl == nullptr) inherited.acl = acl_from_mode(new_mode);
    if (inherited.acl == nullptr || !add_write(inherited.acl)) return false;
  }

  if (::chmod(p.c_str(), new_mode) != 0) return false;
  if (inherited.acl != nullptr && acl_set_file(p.c_str(), ACL_TYPE_DEFAULT, inherited.acl) != 0) {
    ::chmod(p.c_str(), old_mode);
    return false;
  }
  return true;
}

// Listing

entry_range<fs::directory_iterator> directory_entries(const fs::path& p) {
  std::error_code ec;
  fs::directory_iterator it(p, fs::directory_options::skip_permission_denied, ec);
  if (ec) return {};
  return {std::move(it), fs::directory_iterator()};
}

entry_range<fs::recursive_directory_iterator> recursive_directory_entries(const fs::path& p) {
  std::error_code ec;
  fs::recursive_directory_iterator it(p, fs::directory_options::skip_permission_denied, ec);
  if (ec) return {};
  return {std::move(it), fs::recursive_directory_iterator()};
}

std::uint64_t count_entries(const fs::path& p) {
  std::uint64_t n = 0;
  auto range = directory_entries(p);
  std::error_code ec;
  for (auto it = range.begin(); it != range.end(); it.increment(ec)) {
    ++n;
    if (ec) break;
  }
  return n;
}

// Copy, move, remove

bool remove_path(const fs::path& p, bool recursive, std::error_code& ec) {
  ec.clear();
  if (recursive) {
    fs::remove_all(p, ec);
  } else {
    fs::remove(p, ec);
  }
  return !ec;
}

bool copy_path(const fs::path& source, const fs::path& destination, bool folder, std::error_code& ec) {
  ec.clear();
  if (!folder) {
    fs::copy_file(source, destination, fs::copy_options::none, ec);
    return !ec;
  }
  const std::uint64_t entries = count_entries(source);
  fs::create_directory(destination, source, ec);
  if (ec) return false;
  if (count_entries(destination) != 0) {
    // Copying into a folder that already holds entries would mix two sets
    // of files; nothing is copied.
    ec = std::make_error_code(std::errc::directory_not_empty);
    return false;
  }
  if (entries == 0) return true;
  for (const fs::directory_entry& entry : directory_entries(source)) {
    fs::copy_file(entry.path(), destination / entry.path().filename(), fs::copy_options::none, ec);
    if (ec) return false;
  }
  return true;
}

namespace {

std::error_code errno_code() { return std::error_code(errno, std::generic_category()); }

// Copies the file at `source` into the descriptor, gives it the source's
// permission bits and makes it durable.
bool copy_into(const fs::path& source, int to, std::error_code& ec) {
  const int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (from < 0) {
    ec = errno_code();
    return false;
  }
  struct stat st {};
  bool copied = ::fstat(from, &st) == 0;
  if (copied && !S_ISREG(st.st_mode)) {
    ::close(from);
    ec = std::make_error_code(S_ISDIR(st.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
    return false;
  }
  char buffer[65536];
  while (copied) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      copied = got == 0;
      break;
    }
    copied = write_all(to, buffer, static_cast<std::size_t>(got));
  }
  copied = copied && ::fchmod(to, st.st_mode & 07777) == 0 && ::fsync(to) == 0;
  if (!copied) ec = errno_code();
  ::close(from);
  return copied;
}

// A file moved between file systems: copied to a temporary beside the
// destination, made durable and renamed to the destination's name.
bool move_file_across(const fs::path& source, const fs::path& destination, std::error_code& ec) {
  file_replacement temporary;
  if (!temporary.begin(destination, ec)) return false;
  if (!copy_into(source, temporary.fd(), ec)) return false;
  return temporary.commit(ec, false);
}

// A folder of files moved between file systems: copied into a temporary
// folder beside the destination, which is renamed to the destination's name
// once every file is durable.
bool move_folder_across(const fs::path& source, const fs::path& destination, std::error_code& ec) {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) {
    ec = errno_code();
    return false;
  }
  std::random_device seed;
  std::mt19937_64 random((static_cast<unsigned long long>(seed()) << 32) ^ seed());
  fs::path folder;
  for (int attempt = 0; attempt < 100 && folder.empty(); ++attempt) {
    const fs::path candidate = file_replacement::temporary_name(destination, random());
    if (::mkdir(candidate.c_str(), 0700) == 0) {
      folder = candidate;
    } else if (errno != EEXIST) {
      ec = errno_code();
      return false;
    }
  }
  if (folder.empty()) {
    ec = std::make_error_code(std::errc::file_exists);
    return false;
  }
  auto fail = [&] {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return false;
  };
  for (const fs::directory_entry& entry : directory_entries(source)) {
    const fs::path copy = folder / entry.path().filename();
    const int to = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0) {
      ec = errno_code();
      return fail();
    }
    const bool copied = copy_into(entry.path(), to, ec);
    if (::close(to) != 0 && copied) ec = errno_code();
    if (!copied || ec) return fail();
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = dir >= 0 && ::fsync(dir) == 0 && ::fchmod(dir, st.st_mode & 07777) == 0;
  if (!synced) ec = errno_code();
  if (dir >= 0) ::close(dir);
  if (!synced || !rename_no_replace(folder, destination, ec)) return fail();
  sync_parent_folder(destination, ec);
  return !ec;
}

}  // namespace

bool move_path(const fs::path& source, const fs::path& destination, bool folder, std::error_code& ec) {
  ec.clear();
  std::error_code status_ec;
  if (fs::status(destination, status_ec).type() != fs::file_type::not_found) {
    ec = std::make_error_code(std::errc::file_exists);
    return false;
  }
  path_renamer_service().get()->rename(source, destination, ec);
  if (!ec) return true;
  if (ec != std::errc::cross_device_link) return false;
  // Between file systems: the destination appears whole or not at all, and
  // the source goes only once the destination is durable.
  ec.clear();
  if (!(folder ? move_folder_across(source, destination, ec) : move_file_across(source, destination, ec))) {
    return false;
  }
  return remove_path(source, folder, ec);
}

namespace {

class FileSystemRenamer final : public path_renamer {
 public:
  // Never replaces an existing destination, even one that appeared after
  // move_path looked.
  void rename(const fs::path& from, const fs::path& to, std::error_code& ec) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      ec.clear();
    } else if (errno == EINVAL || errno == ENOSYS) {
      fs::rename(from, to, ec);  // a file system without the no-replace flag
    } else {
      ec.assign(errno, std::generic_category());
    }
  }
};

std::shared_ptr<path_renamer> make_file_system_renamer() { return std::make_shared<FileSystemRenamer>(); }

}  // namespace

platform::Service<path_renamer>& path_renamer_service() {
  static platform::Service<path_renamer> service(&make_file_system_renamer);
  return service;
}

}  // namespace yq::filesystem
