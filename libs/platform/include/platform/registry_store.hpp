#pragma once
// A small registry: a tree of keys under two roots (the current user's and
// the local machine's), each key holding named, typed values. It keeps the
// rules of the Windows registry that callers rely on:
//
// - paths are key names joined by '\'; names compare without regard to
//   ASCII letter case and keep the case they were created with;
// - the local machine's "SOFTWARE" key has a 32-bit view: a path that begins
//   with "SOFTWARE\" opened in RegView::view32 lands under
//   "SOFTWARE\WOW6432Node\";
// - values are typed byte strings (REG_SZ text is UTF-16LE with its
//   terminating zero, REG_DWORD four little-endian bytes, ...); the store
//   checks nothing about the bytes, the typed helpers of RegValue do;
// - a key with sub-keys cannot be deleted by delete_key (access denied);
//   delete_tree removes a whole tree;
// - an open key (RegistryStore::Key, like an HKEY) stays usable while its
//   key exists; after the key is deleted every operation on it answers
//   win_error::key_deleted;
// - a root can be made read-only (as the machine root is for a process
//   without rights): opening its keys for writing, creating and changing
//   them answer win_error::access_denied. Keys opened or created with
//   RegAccess::administrator (the elevated registry server's) pass that flag;
// - a single key can refuse changes to this process (as a key whose access
//   list denies the user): opening it for writing, creating below it,
//   changing its values and deleting it (or a tree holding it) answer
//   win_error::access_denied, also for an administrator. Not kept in the file.
//
// Every operation returns a Windows error number (0 success). A store may be
// bound to a file, which every process of the user shares:
//
// - every change takes an open-file-description lock on "<file>.lock" beside
//   the file, reads the file again when it is not the one this store saw
//   last (its device, inode, size or modification time differ), applies the
//   change, writes the whole store to a new temporary file in the same
//   folder (O_EXCL, mode 0600), syncs it, renames it over the file, syncs
//   the folder, and releases the lock; so no process's change is lost;
// - every read first looks whether the file changed and, when it did, reads
//   it again, so a reader sees the latest saved store. Keys this store has
//   open stay open when the file still holds them, and answer key_deleted
//   when another process deleted them. A file removed by hand changes
//   nothing in memory; the next change writes the store again;
// - a change that cannot be saved fails with the file's error as a Windows
//   number (disk_full for a full disk or a file-size limit, access_denied,
//   write_fault) and is taken back in memory; the file stays as it was;
// - a file that does not hold a registry (a zero-length file left by a
//   crash, say) is renamed aside to "<file>.damaged-<UTC time>" (never over
//   another file), reported once on standard error and in load_error(), and
//   the store starts empty; a file that cannot be read at all, or set aside,
//   is left untouched and the store keeps its changes in memory only;
// - the file's folder is made 0700 when missing and must belong to the user
//   and not be writable by others (else changes fail with access_denied).
// A process that forks gets a store of its own in the child.
//
// The process-wide store registry() is bound to default_file() in the XDG
// config folder; tests install their own with ScopedRegistryStore.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service.hpp"
#include "platform/win_error.hpp"

namespace platform {

// Value types by their Windows numbers (REG_*).
enum class RegType : std::uint32_t {
  none = 0,
  sz = 1,
  expand_sz = 2,
  binary = 3,
  dword = 4,
  dword_big_endian = 5,
  link = 6,
  multi_sz = 7,
  resource_list = 8,
  full_resource_descriptor = 9,
  resource_requirements_list = 10,
  qword = 11,
};

enum class RegRoot : std::uint8_t { current_user, local_machine };
enum class RegView : std::uint8_t { view64, view32 };
enum class RegAccess : std::uint8_t { read, read_write, administrator };

// One value: its type and its bytes.
struct RegValue {
  RegType type = RegType::none;
  std::vector<std::uint8_t> data;

  static RegValue dword(std::uint32_t v);
  static RegValue qword(std::uint64_t v);
  // A text as UTF-16LE with its terminating zero. The UTF-8 form skips
  // invalid sequences. `type` is sz or expand_sz.
  static RegValue string(std::u16string_view text, RegType type = RegType::sz);
  static RegValue string(std::string_view utf8, RegType type = RegType::sz);
  // Strings each with its zero, and one more zero at the end.
  static RegValue multi_string(const std::vector<std::string>& utf8);
  static RegValue binary(std::span<const std::uint8_t> bytes, RegType type = RegType::binary);

  // A REG_DWORD of exactly 4 bytes.
  std::optional<std::uint32_t> as_dword() const;
  // A REG_QWORD of exactly 8 bytes.
  std::optional<std::uint64_t> as_qword() const;
  // A REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ value up to its first zero (or
  // the end of the data); of a multi-string the first string. An odd last
  // byte is ignored.
  std::optional<std::u16string> as_u16string() const;
  std::optional<std::string> as_string() const;  // UTF-8; unpaired surrogates become U+FFFD
  // Every string of a REG_MULTI_SZ (or the one string of REG_SZ/REG_EXPAND_SZ).
  std::optional<std::vector<std::string>> as_multi_string() const;

  bool operator==(const RegValue&) const = default;
};

struct RegKeyInfo {
  std::size_t sub_keys = 0;
  std::size_t values = 0;
  std::size_t max_sub_key_name = 0;  // in bytes of UTF-8
  std::size_t max_value_name = 0;
  std::chrono::system_clock::time_point last_write{};
};

class RegistryStore {
 public:
  struct Node;  // one key; defined by the implementation

  // An open key. Default-constructed it is not open. Copies refer to the
  // same key. It belongs to the store that opened it.
  class Key {
   public:
    Key() = default;
    bool is_open() const { return node_ != nullptr; }
    RegRoot root() const { return root_; }
    RegView view() const { return view_; }
    RegAccess access() const { return access_; }
    // The path as it was asked for (before the 32-bit view's redirection).
    const std::string& path() const { return path_; }
    void close() { *this = Key(); }

   private:
    friend class RegistryStore;
    std::shared_ptr<Node> node_;
    std::uint64_t store_id_ = 0;
    RegRoot root_ = RegRoot::current_user;
    RegView view_ = RegView::view64;
    RegAccess access_ = RegAccess::read;
    std::string path_;
  };

  // A store in memory only.
  RegistryStore();
  // A store bound to `file`: loaded from it when it exists, changes written back.
  explicit RegistryStore(std::filesystem::path file);
  ~RegistryStore();
  RegistryStore(const RegistryStore&) = delete;
  RegistryStore& operator=(const RegistryStore&) = delete;

  // The file of the process-wide store: $XDG_CONFIG_HOME/Korvane/registry.json
  // ($HOME/.config when XDG_CONFIG_HOME is unset or not absolute, the home
  // of the user's password entry when HOME is unset too). Empty, and the
  // store then in memory only, when there is no home at all: never a shared
  // folder.
  static std::filesystem::path default_file();

  // Opens an existing key. file_not_found when it does not exist.
  WinError open_key(RegRoot root, std::string_view path, RegAccess access, Key& out,
                    RegView view = RegView::view64) const;
  WinError open_key(const Key& parent, std::string_view sub_path, RegAccess access, Key& out) const;
  // Opens a key for reading and writing, creating it and the keys above it
  // when missing. `created` tells whether the key itself was new. `access`
  // is read_write or administrator; a key created below an administrator's
  // parent is an administrator's too.
  WinError create_key(RegRoot root, std::string_view path, Key& out, RegView view = RegView::view64,
                      bool* created = nullptr, RegAccess access = RegAccess::read_write);
  WinError create_key(const Key& parent, std::string_view sub_path, Key& out, bool* created = nullptr);

  // Value names: the empty name is the key's default value.
  WinError set_value(const Key& key, std::string_view name, const RegValue& value);
  WinError query_value(const Key& key, std::string_view name, RegValue& out) const;
  WinError delete_value(const Key& key, std::string_view name);

  // Deletes `sub_path` below `parent` (the parent itself when empty); the key
  // must have no sub-keys. As in Windows the access of `parent` does not
  // matter, only whether the root may be changed. A root key itself cannot
  // be deleted (access_denied).
  WinError delete_key(const Key& parent, std::string_view sub_path);
  // Deletes `sub_path` below `parent` with all its sub-keys and values (the
  // parent itself when empty).
  WinError delete_tree(const Key& parent, std::string_view sub_path);

  // The index-th sub-key (sorted by name without regard to case) or value
  // (in the order of creation); no_more_items past the end.
  WinError enum_key(const Key& key, std::size_t index, std::string& name) const;
  WinError enum_value(const Key& key, std::size_t index, std::string& name, RegValue* value = nullptr) const;
  WinError query_info(const Key& key, RegKeyInfo& out) const;

  // Writes the store to its file now (after reading what other processes
  // saved). success for a store in memory only; the write's failure
  // otherwise (disk_full, access_denied, write_fault).
  WinError flush();

  void set_read_only(RegRoot root, bool read_only);
  bool read_only(RegRoot root) const;

  // Makes `key` refuse changes (or accept them again).
  WinError deny_changes(const Key& key, bool deny);

  // The bound file (empty for a store in memory only).
  const std::filesystem::path& file() const { return file_; }
  // Why the bound file could not be loaded or written last (empty when fine).
  std::string load_error() const;
  std::string save_error() const;

 private:
  WinError check(const Key& key) const;
  bool may_change(const Key& key) const;  // with m_ held, after check
  WinError resolve_path(RegRoot root, RegView view, std::string_view base, std::string_view sub,
                        std::vector<std::string>& components, std::string& logical) const;
  WinError remove(const Key& parent, std::string_view sub_path, bool tree);
  // The identity of the file as last seen.
  struct FileState {
    bool exists = false;
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const FileState&) const = default;
  };
  class FileLock;
  // With m_ held: reads the file again when it changed (readers).
  void refresh() const;
  // With m_ held: takes the file lock and reads the file again (writers).
  WinError begin_change(FileLock& lock);
  WinError take_lock(FileLock& lock, bool make_folder) const;
  // With the lock: makes the tree what the file holds, if it changed.
  void reread(bool locked) const;
  // With the lock: saves a change (success for a store in memory only).
  WinError save_change();
  WinError save_locked();

  mutable std::mutex m_;
  std::uint64_t id_;
  std::shared_ptr<Node> roots_[2];
  bool read_only_[2] = {false, false};
  std::filesystem::path file_;
  mutable bool persist_ = false;
  mutable FileState seen_;
  mutable int lock_fd_ = -1;
  mutable int lock_pid_ = 0;  // the process that opened lock_fd_
  mutable std::string load_error_;
  std::string save_error_;
};

// The process-wide store, bound to RegistryStore::default_file() unless
// replaced.
Service<RegistryStore>& registry_store_service();
std::shared_ptr<RegistryStore> registry_store();

// Installs `store` as the process-wide store (nullptr restores the default
// one). Returns the one installed before (null when that was the default).
std::shared_ptr<RegistryStore> set_registry_store(std::shared_ptr<RegistryStore> store);

// Installs a store for the current scope and restores the previous one.
class ScopedRegistryStore : public ScopedService<RegistryStore> {
 public:
  explicit ScopedRegistryStore(std::shared_ptr<RegistryStore> s)
      : ScopedService(registry_store_service(), std::move(s)) {}
};

}  // namespace platform
