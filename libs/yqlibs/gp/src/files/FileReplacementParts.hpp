#pragma once
// The pieces a replacement is made of (see FileReplacement.hpp): what a file
// and its folder are (identity, inode flags, the sticky-folder rule), giving
// a file's attributes and flags to the temporary, and the write in place.
// FileReplacement.cpp holds the protocol and the decision between them.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <system_error>

namespace yq::filesystem::replacement {

// The file `begin` checked: device, inode and type. A name holds "that very
// file" only while all three are the same.
struct identity {
  dev_t device = 0;
  ino_t inode = 0;
  mode_t type = 0;
};
identity identity_of(const struct stat& st);
bool is_same_file(const struct stat& st, const identity& id);

// What a name in a folder holds now, looked at without following a link.
enum class name_holds { that_file, nothing, another_file };
name_holds what_name_holds(int folder, const std::string& name, const identity& id);

// The inode flags (FS_IOC_GETFLAGS) a save keeps: those a user may set and
// that change how the file behaves (no-dump, no-atime, synchronous updates,
// no copy-on-write, compression and the like). Append-only and immutable are
// not among them: such a file is refused.
unsigned kept_flags_mask();
// The inode flags of the open file `fd`. False with errno set when they
// cannot be read; a file system without inode flags gives 0.
bool read_flags(int fd, unsigned& flags);
// Gives the temporary `to` the kept flags `flags` (its other kept flags are
// cleared) and reads them back. False with errno set when they did not take.
bool give_flags(int to, unsigned flags);
// Whether the file or folder open as `fd` (an O_PATH descriptor serves) is
// append-only, from statx or else (a folder) its flags. False when it
// cannot be known (then the kernel's refusal shows it).
bool is_append_only(int fd);

// Whether the folder (its fstat `folder`) is sticky and writable by others
// or by its group (/tmp, a team's shared folder), where a file of neither
// the caller nor the folder's owner is another user's plant (as the
// kernel's protected_regular = 2 has it).
bool is_shared_sticky(const struct stat& folder);
bool is_trusted_in(const struct stat& file, const struct stat& folder);

// Gives the temporary `to` the owner, group, extended attributes (the ACL
// among them) and mode of the checked file, `st` its fstat, and checks that
// they took. The attributes are read from `from`, a descriptor of the file
// opened to read (no /proc needed), or where it is -1 from `from_path` (a
// path whose last link is followed: /proc/self/fd/N of a handle of the
// file). Attributes the temporary got from its folder (a default ACL) and
// the file lacks are removed. False with errno set when one cannot be given
// or read (a failure to list them, other than "not supported", is one: the
// save then writes in place).
bool give_attributes(int from, const char* from_path, const struct stat& st, int to);

// Makes a rename or a new name in the folder `folder` (an O_PATH descriptor)
// durable: the folder's fsync where it can be opened to read, else a sync of
// the file system that holds `file` (a folder the caller may write but not
// list). False with errno set when the sync failed.
bool sync_folder(int folder, int file);

// The blocks of `block_size` bytes a file of `size` bytes takes where the
// file system maps them block by block (ext2, ext3): its data and the
// blocks of 4-byte block numbers that list them beyond the inode's 12.
std::uint64_t blocks_to_map(std::uint64_t size, std::uint64_t block_size);

// Writes the `size` bytes of `from` over the file open as `to` (from offset
// 0), cuts it to `size` and syncs it. Space is reserved first (through the
// file_space service); where the file system cannot reserve it, the blocks
// the file lacks (blocks_to_map, less those it has) must be free instead,
// so that a full disk fails before a byte changes. `touched` turns true
// once a byte of `to` may have changed. False with errno set on failure.
bool write_over(int from, int to, off_t size, bool& touched);

}  // namespace yq::filesystem::replacement
