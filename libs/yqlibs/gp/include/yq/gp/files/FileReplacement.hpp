#pragma once
// Replacing a file whole: the new bytes go to a temporary file beside the
// target, which takes the target's place by a rename only once every byte is
// written and durable. Until then the target stays as it was; a replacement
// that is abandoned (or fails) removes its temporary and leaves nothing
// behind.
//
// A target that is a symbolic link is not replaced by a file: the link is
// followed (through a chain of at most `MaxLinks` links) and the file it
// names is replaced, with the temporary beside that file; the link stays. A
// link that names nothing, or a loop, is refused (ENOENT, ELOOP). In a
// sticky folder that everyone may write (/tmp) a link is followed only when
// its owner is the caller or the folder's owner, as the kernel's protected
// symlinks have it (EACCES otherwise). A file with other hard links gets a
// new inode: the other names keep the old bytes.
//
// An existing file the caller may not write (its mode, a read-only file
// system) is refused with EACCES (EROFS), as opening it to write would be:
// the rename would otherwise replace a file its user protected.
//
// The temporary is "." + the target's stem + "." + 12 random hexadecimal
// digits + the target's extension, in the target's folder. It is created
// exclusively (never an existing file, never through a link), close-on-exec,
// with the target's permission bits and owner; a new target gets 0666 less
// the umask, which is read from /proc/self/status (the process's umask is
// never changed to learn it: other threads create files meanwhile).
#include <filesystem>
#include <memory>
#include <system_error>

#include "platform/service.hpp"

namespace yq::filesystem {

class file_replacement {
 public:
  // The longest chain of symbolic links `begin` follows to the file.
  static constexpr int MaxLinks = 40;

  file_replacement() = default;
  // Abandons a replacement that was begun and not committed.
  ~file_replacement();
  file_replacement(const file_replacement&) = delete;
  file_replacement& operator=(const file_replacement&) = delete;

  // Creates the temporary for `target` (for the file a link there names).
  // With `copy_target`, an existing target's bytes are copied into it first
  // (for writers that change a file rather than write it anew). False, with
  // the error, when the target is refused (see above), the temporary cannot
  // be made or the copy fails; nothing is left then.
  bool begin(const std::filesystem::path& target, std::error_code& ec, bool copy_target = false);

  // The temporary's descriptor (-1 once released or when not begun).
  int fd() const { return fd_; }
  // Hands the descriptor to the caller, who closes it (for instance through
  // a C file) before `commit`.
  int release_fd();
  bool active() const { return !temporary_.empty(); }
  const std::filesystem::path& temporary() const { return temporary_; }
  // The file that is replaced: `begin`'s target, or the file its link names.
  const std::filesystem::path& target() const { return target_; }

  // Makes the temporary durable (fsync), closes it, renames it over the
  // target and makes the rename durable (fsync of the folder). On failure
  // the temporary is removed and the target is untouched.
  // With `replace` false the rename never replaces a target that exists
  // (EEXIST).
  bool commit(std::error_code& ec, bool replace = true);
  // Removes the temporary; the target is untouched.
  void abandon();

  // The temporary name for `target` with these random digits.
  static std::filesystem::path temporary_name(const std::filesystem::path& target, unsigned long long random);

 private:
  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
};

// Writes `size` bytes to `fd` (retrying short writes and interruptions);
// false with errno set on failure.
bool write_all(int fd, const void* data, std::size_t size);

// Renames `from` to `to` unless `to` exists (EEXIST).
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// fsyncs the folder holding `p`, so that a rename or a new name in it is
// durable.
bool sync_parent_folder(const std::filesystem::path& p, std::error_code& ec);

// How replacements make bytes durable: fsync(2) unless replaced (tests
// install one that fails, as a disk reporting an I/O error does).
class file_syncer {
 public:
  virtual ~file_syncer() = default;
  // fsync(2)'s contract: false with errno set on failure.
  virtual bool sync(int fd) = 0;
};
platform::Service<file_syncer>& file_syncer_service();
// Syncs `fd` through the installed syncer.
bool sync_descriptor(int fd);

// The file a whole-file write to `target` replaces: `target` itself unless it
// is a symbolic link, else the file at the end of its chain of links (a
// relative link read from the link's folder). Refused, with the error, for a
// link that names nothing (ENOENT), a chain longer than
// file_replacement::MaxLinks or a loop (ELOOP), and a link the sticky-folder
// rule does not let the caller follow (EACCES). A missing `target` is no
// error: it is a new file.
bool resolve_replacement_target(const std::filesystem::path& target, std::filesystem::path& resolved,
                                std::error_code& ec);

}  // namespace yq::filesystem
