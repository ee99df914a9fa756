#pragma once
// Replacing a file whole. The new bytes go to a temporary file, which holds
// the whole new content until `commit`; until then the target stays as it
// was, and a replacement that is abandoned (or fails before `commit`) removes
// its temporary and leaves nothing behind.
//
// The decision (FileReplacement.cpp, `decide`) follows one rule. An existing
// target is refused when it is no regular file, when the caller may not
// write it (EACCES; EROFS, or EPERM for an immutable file), when it is
// append-only (EPERM: a save could only fail after writing), and when it is
// another user's file in a sticky folder others or its group may write
// (/tmp, a group's shared folder): a file owned by neither the caller nor
// the folder's owner there is refused (EACCES), whatever the kernel's
// protected_regular says (its strictest setting guards both). Otherwise
// the temporary takes the target's place by a rename only
// where the result is the same file to everyone: the temporary is beside
// the target (its folder is writable and does not only grow), the target
// has one name (no other hard link) and is not a mount point of its own (a
// bind-mounted file), its owner, group, mode, extended attributes (its ACL
// among them) and inode flags (no-dump, no-atime, synchronous updates and
// the like) are given to the temporary and read back unchanged (they are
// read through a descriptor of the file opened to read, so a system without
// /proc saves the same way; a file the caller can no longer open to read at
// `commit` is written in place there), and the
// kernel allows the rename (EPERM, EACCES, EBUSY or EXDEV turn it into a
// write in place). Where one of these cannot be kept, `commit` writes the
// finished bytes into the file itself: it opens the target (never through
// a link), copies the temporary's bytes over it, cuts it to the new length
// and makes it durable, so the file keeps its inode, names, owner, mode,
// ACL, attributes, flags and mounts. The temporary of such a save is
// beside the target when that folder takes it, else in the caller's
// private runtime folder ($XDG_RUNTIME_DIR when the caller owns it and
// nobody else may enter it), the temporary folder ($TMPDIR) or /tmp, the
// first that takes it (when none does, the failure names each folder
// tried).
//
// `begin` keeps the device, inode and type of the file it checked; before
// the attributes are read for the temporary and after the target is opened
// for a write in place, `commit` checks that the name still holds that very
// file, and otherwise touches nothing there and fails with
// save_error::file_changed ("the file changed during the save"). The rename
// itself exchanges the temporary's name and the target's at once
// (RENAME_EXCHANGE), so that no moment remains between a check and the
// rename: what the name held at that instant comes to the temporary's name
// and is checked there. That very file then loses its name (it is removed);
// anything else gets its name back by a second exchange, the temporary
// goes, and the save fails with file_changed. Another program that moves
// names in the folder between the two exchanges can keep the second from
// undoing the first: where the temporary's name does not hold the
// temporary afterwards, what it holds stays, and where the name does not
// hold what it held at the exchange, the failure, `kept()` and the gp log
// say where the file `begin` checked and the new bytes are (not kept, when
// the temporary came back and goes) and what the name held at the exchange,
// when it is not back there. Where
// the file system (or kernel) cannot exchange two names, the name is
// checked just before the rename. A save killed between the exchange and
// the removal leaves the old file under the temporary's name.
// A name that holds nothing at commit (the file was removed meanwhile) is
// saved as a new file where the temporary is beside it: the caller's,
// owner-only (0600) and without the old file's ACL, whatever of the old
// file's the temporary was given (a temporary elsewhere never takes the
// name: the save fails with file_changed). A name that held nothing at
// `begin` and
// holds a file at commit is never replaced: a new file takes its name by a
// rename that keeps an existing name (RENAME_NOREPLACE, else a hard link;
// on a file system with neither, as FAT and many FUSE file systems, the
// name is checked to hold nothing just before a plain rename, which leaves
// that moment, as where names cannot be exchanged). A new file
// in a folder that only grows (chattr +a) has its temporary elsewhere and
// is created by `commit` (O_EXCL) and written.
//
// Space for a write in place is reserved before the first byte (fallocate);
// where the file system cannot reserve it (ext2, ext3, NFSv3, many FUSE
// file systems), the free space is checked instead: the blocks the file
// lacks, for the new bytes and for the blocks of block numbers that list
// them as ext2 and ext3 do, must be free. There a full disk fails before a
// byte changes; a file system that needs more of its own (a network or FUSE
// file system may) can still run out part way.
// A write in place that fails after the file was touched
// (an I/O error, a full disk or a size limit part way, a failed sync)
// leaves the file part written and keeps the temporary, the only whole copy
// of the new bytes: the failure, `kept()` and the gp log say where it is.
// A save killed during a write in place leaves the same: the file part
// written, the whole new content in the temporary.
//
// A target that is a symbolic link is not replaced by a file: the link is
// followed (through a chain of at most `MaxLinks` links) and the file it
// names is saved, with the temporary beside that file; the link stays. A
// link that names nothing, or a loop, is refused (ENOENT, ELOOP). In a
// sticky folder that everyone may write (/tmp) a link is followed only when
// its owner is the caller or the folder's owner, as the kernel's protected
// symlinks have it (EACCES otherwise). A link of /proc (/dev/stdout names
// one) stands for an open descriptor, not a path: its text is never taken as
// a path, and such a target is refused (EINVAL), as a named pipe or a
// device is.
//
// The temporary is "." + the target's stem + "." + 12 random hexadecimal
// digits + the target's extension (the stem shortened, then the extension,
// so that the name fits NAME_MAX). It is created exclusively (never an
// existing file, never through a link), close-on-exec, owner-only (0600)
// for an existing target; a new target's is created with 0666, so the kernel
// applies the umask or the folder's default ACL, as for any new file (the
// process's umask is never changed). The target's folder is opened at
// `begin`: the rename, the write in place and the removal of the temporary
// work relative to it, whatever becomes of the path meanwhile.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "platform/service.hpp"

namespace yq::filesystem {

// Failures of a save that are not the system's own errors.
enum class save_error {
  // The name no longer holds the file `begin` checked (it was replaced, or
  // turned into a link or a pipe, during the save); nothing was written.
  file_changed = 1,
};
const std::error_category& save_category() noexcept;
std::error_code make_error_code(save_error e) noexcept;

// The errno a failed save leaves for its caller, as open(2) would: the
// system's own number, ESTALE for a file that changed during the save, EIO
// for a failure without a number.
int save_errno(const std::error_code& ec) noexcept;

}  // namespace yq::filesystem

template <>
struct std::is_error_code_enum<yq::filesystem::save_error> : std::true_type {};

namespace yq::filesystem {

class file_renamer;
namespace replacement {
struct identity;
}  // namespace replacement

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
  // Whether `commit` writes the bytes into the target rather than renaming
  // the temporary over it: as decided at `begin`, and after `commit` as it
  // was done (a refused rename or attribute turns a replacement into a
  // write in place).
  bool in_place() const { return in_place_; }

  // Closes the temporary, gives it the target's owner, group, mode and
  // attributes, makes it durable (fsync), puts it in the target's place
  // (exchanging the two names and removing the old file, see above) and
  // makes that durable (fsync of the folder); where that cannot be
  // kept (see above), writes its bytes into the target instead, after
  // checking that the name still holds the file `begin` checked. A failure
  // before the target is touched leaves the target as it was and removes
  // the temporary; a write in place that fails after touching it keeps the
  // temporary (see `kept`); where another program moved names between the
  // exchange and the exchange back, the failure says where things are
  // (see above). With `replace` false an existing target is never replaced
  // (EEXIST).
  bool commit(std::error_code& ec, bool replace = true);
  // Removes the temporary (unless kept, see above); the target is untouched.
  void abandon();

  // What the last `begin` or `commit` that failed said, in words: the
  // error's message, with the folders tried for the temporary, the place
  // where the new bytes were kept, or where the file `begin` checked and the
  // new bytes are after names were moved (see above). Empty after a success.
  const std::string& failure() const { return failure_; }
  // Where a failed `commit` left the new bytes under a name: the temporary
  // kept after a write in place failed part way (it holds the whole new
  // content; the caller removes it), or the name they came to where another
  // program moved names during the exchange (see above). Empty otherwise.
  const std::filesystem::path& kept() const { return kept_; }

  // The temporary name for `target` with these random digits.
  static std::filesystem::path temporary_name(const std::filesystem::path& target, unsigned long long random);

 private:
  struct facts;
  enum class route { refuse, rename, in_place };
  static route decide(const facts& f, std::error_code& ec);
  bool create_temporary(int folder, const std::filesystem::path& folder_path, mode_t mode, std::error_code& ec);
  bool create_temporary_elsewhere(std::error_code& ec);
  bool rename_over(std::error_code& ec, bool& in_place);
  bool settle_exchange(file_renamer& renamer, std::error_code& ec);
  void report_moved_names(const replacement::identity& began, const replacement::identity* new_bytes,
                          const struct stat* held, const std::string& hidden);
  bool save_as_new(std::error_code& ec, bool replace);
  bool make_owner_only(const struct stat& folder);
  bool write_in_place(std::error_code& ec);
  bool failed(std::error_code& ec);

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  std::string name_;            // the target's name in its folder
  std::string temporary_name_;  // the temporary's name in its folder
  int fd_ = -1;                 // the caller's descriptor of the temporary
  int own_fd_ = -1;             // the temporary, kept open until the end
  int folder_fd_ = -1;          // the target's folder
  int temporary_folder_fd_ = -1;
  bool exists_ = false;  // whether the target existed at `begin`
  bool in_place_ = false;
  dev_t device_ = 0;  // the file `begin` checked
  ino_t inode_ = 0;
  mode_t type_ = 0;
  std::string failure_;
  std::filesystem::path kept_;
};

// Writes `size` bytes to `fd` (retrying short writes and interruptions);
// false with errno set on failure.
bool write_all(int fd, const void* data, std::size_t size);

// Renames `from` to `to` unless `to` exists (EEXIST): at once where the file
// system can (RENAME_NOREPLACE), else by a hard link and the removal of the
// old name, else (a file system with neither, as FAT and many FUSE file
// systems) by a plain rename right after checking that `to` names nothing,
// which leaves another program that moment to put something there.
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
  // syncfs(2) of the file system holding `fd` (for a new name in a folder
  // the caller cannot open): false with errno set on failure.
  virtual bool sync_file_system(int fd);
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
// How a write in place makes sure of its space: fallocate(2) and
// fstatvfs(2) unless replaced (tests install one for a file system that
// cannot reserve space, or that has a given number of blocks free).
class file_space {
 public:
  // What a file system has free to the caller: whole blocks.
  struct free_blocks {
    std::uint64_t count = 0;
    std::uint64_t size = 0;  // bytes in a block
  };
  virtual ~file_space() = default;
  // Reserves `size` bytes from the start of `fd` without changing its size.
  // False with errno set (EOPNOTSUPP where the file system cannot).
  virtual bool reserve(int fd, off_t size);
  // The blocks free to the caller on the file system of `fd` (fstatvfs's
  // f_bavail, of f_frsize bytes each).
  virtual bool available(int fd, free_blocks& space);
};
platform::Service<file_space>& file_space_service();

// How a replacement puts its temporary in the file's place: renameat(2),
// renameat2(2) with RENAME_EXCHANGE or RENAME_NOREPLACE, and linkat(2),
// unless replaced (tests install one that changes the name just before, as
// another program may, or one for a file system that cannot exchange two
// names, keep a name from being replaced or make hard links).
class file_renamer {
 public:
  virtual ~file_renamer() = default;
  // Renames `from` in `from_folder` over `to` in `to_folder`. False with
  // errno set.
  virtual bool rename(int from_folder, const char* from, int to_folder, const char* to);
  // Swaps the two names at once: each then names what the other named.
  // False with errno set (EINVAL where the file system cannot, ENOSYS where
  // the kernel cannot).
  virtual bool exchange(int from_folder, const char* from, int to_folder, const char* to);
  // Renames unless `to` names something (EEXIST). False with errno set
  // (EINVAL where the file system cannot, ENOSYS where the kernel cannot).
  virtual bool rename_no_replace(int from_folder, const char* from, int to_folder, const char* to);
  // Gives the file `from` the new name `to` (never over an existing one:
  // EEXIST). False with errno set (EPERM where the file system has no hard
  // links, as FAT has not).
  virtual bool link(int from_folder, const char* from, int to_folder, const char* to);
};
platform::Service<file_renamer>& file_renamer_service();

bool resolve_replacement_target(const std::filesystem::path& target, std::filesystem::path& resolved,
                                std::error_code& ec);

}  // namespace yq::filesystem
