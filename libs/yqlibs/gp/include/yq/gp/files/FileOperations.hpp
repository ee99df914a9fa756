#pragma once
// File operations: widening a file's access, listing and counting folder
// entries, copying, moving and removing. Copy, move and remove report the
// first error through the caller's error code and never throw.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/service.hpp"

namespace yq::filesystem {

// Gives the file's group and all other users write access; on a folder also
// the sticky bit (only a file's owner removes or replaces it) and default
// ACL entries, so that files created in it later inherit that access. This
// widens access on purpose (a folder shared by every user of
// the machine); call it only on such folders. True when every step
// succeeded; a failure leaves the permissions as they were.
bool grant_write_to_authenticated_users(const std::filesystem::path& p);

// A begin/end pair over a folder's entries.
template <class Iterator>
struct entry_range {
  Iterator first;
  Iterator last;
  Iterator begin() const { return first; }
  Iterator end() const { return last; }
};

// The entries of the folder ("." and ".." not included, order of the file
// system); an error gives an empty range. Entries that cannot be read are
// skipped.
entry_range<std::filesystem::directory_iterator> directory_entries(const std::filesystem::path& p);
entry_range<std::filesystem::recursive_directory_iterator> recursive_directory_entries(const std::filesystem::path& p);
// The number of entries directory_entries walks through before its end or an
// error.
std::uint64_t count_entries(const std::filesystem::path& p);

// Copies a file (an existing destination is an error), or with `folder` the
// files of a folder into a new or empty destination folder. A sub-folder
// stops the copy with an error (files copied before it stay); a destination
// that already holds entries gets nothing and the error "directory not
// empty".
bool copy_path(const std::filesystem::path& source, const std::filesystem::path& destination, bool folder,
               std::error_code& ec);
// Renames source to destination, which must not exist (EEXIST). Between two
// file systems: the file (or the folder's files) is copied to a temporary
// beside the destination, made durable (fsync) and renamed to the
// destination; only then is the source removed. A failed copy leaves no
// destination and no temporary behind, and the source as it was.
bool move_path(const std::filesystem::path& source, const std::filesystem::path& destination, bool folder,
               std::error_code& ec);
// Removes a file or an empty folder, or with `recursive` a whole tree. A
// missing path is no error.
bool remove_path(const std::filesystem::path& p, bool recursive, std::error_code& ec);

// How move_path renames: the file system's rename unless replaced (tests
// install one that answers as another file system would).
class path_renamer {
 public:
  virtual ~path_renamer() = default;
  virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec) = 0;
};
platform::Service<path_renamer>& path_renamer_service();

}  // namespace yq::filesystem
