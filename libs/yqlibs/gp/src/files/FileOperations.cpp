#include "yq/gp/files/FileOperations.hpp"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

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

bool move_path(const fs::path& source, const fs::path& destination, bool folder, std::error_code& ec) {
  ec.clear();
  std::error_code status_ec;
  if (fs::status(destination, status_ec).type() != fs::file_type::not_found) {
    ec = std::make_error_code(std::errc::file_exists);
    return false;
  }
  path_renamer_service().ref().rename(source, destination, ec);
  if (!ec) return true;
  if (ec != std::errc::cross_device_link) return false;
  if (!copy_path(source, destination, folder, ec)) return false;
  std::error_code exists_ec;
  if (!fs::exists(destination, exists_ec)) return false;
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
