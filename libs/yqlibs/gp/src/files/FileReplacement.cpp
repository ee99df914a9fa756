#include "yq/gp/files/FileReplacement.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "files/FileReplacementParts.hpp"
#include "yq/gp/system/StartupGlobals.hpp"
#include "yq/logging/app_client.hpp"

namespace yq::filesystem {

namespace fs = std::filesystem;
namespace parts = replacement;

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::error_code error_of(std::errc e) { return std::make_error_code(e); }

class SaveCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "save"; }
  std::string message(int value) const override {
    return value == static_cast<int>(save_error::file_changed) ? "the file changed during the save" : "save error";
  }
};

void log_warning(const std::string& text) {
  if (spdlog::logger* logger = yq::logging::app_client::find_logger(YQ::GP::DETAIL::gpLogCategory)) {
    logger->warn("{}", text);
  }
}

// The folders a temporary may go to when the target's folder takes none,
// in order: the caller's runtime folder (used only when the caller alone
// may enter it), the temporary folder, /tmp.
struct private_folder {
  fs::path path;
  bool callers_alone = false;
};
std::vector<private_folder> private_folders() {
  std::vector<private_folder> folders;
  if (const char* runtime = ::secure_getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
    folders.push_back({runtime, true});
  }
  if (const char* tmp = ::secure_getenv("TMPDIR"); tmp != nullptr && tmp[0] == '/') folders.push_back({tmp, false});
  folders.push_back({"/tmp", false});
  return folders;
}

// Whether the folder open as `folder` is the caller's alone.
bool is_callers_alone(int folder) {
  struct stat st {};
  return ::fstat(folder, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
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

// Whether the file open as `file` (`st` its fstat) in `folder` is a mount
// point of its own (a bind mount of a single file), which no rename may
// replace.
bool is_mount_root(int folder, int file, const struct stat& st) {
  struct statx sx {};
  if (::statx(file, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &sx) == 0 &&
      (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  struct stat dir {};
  return ::fstat(folder, &dir) == 0 && dir.st_dev != st.st_dev;
}

// Why the caller may not write the file open as `file` (0: it may), by
// the descriptor where the kernel checks one (faccessat2), else by `name`
// in `folder`.
int write_error_of(int folder, const std::string& name, int file) {
  if (::faccessat(file, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  return ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

bool is_one_of(int error, std::initializer_list<int> errors) {
  return std::find(errors.begin(), errors.end(), error) != errors.end();
}

// The file `name` in `folder`, never through a link: opened to read where
// the caller may (then `reader` is that descriptor too; a pipe or a device
// opens without waiting for a peer), else as a handle only (`reader` -1,
// errno the reason it could not be read). -1 with errno set when neither
// opens.
int open_file(int folder, const std::string& name, int& reader) {
  reader = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (reader >= 0) return reader;
  const int read_error = errno;
  const int handle = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (handle >= 0) errno = read_error;
  return handle;
}

// See rename_no_replace in FileReplacement.hpp: at once, else by a hard
// link, else by a plain rename of a name checked to hold nothing.
bool rename_no_replace_at(file_renamer& renamer, int from_folder, const char* from, int to_folder, const char* to,
                          std::error_code& ec) {
  ec.clear();
  if (renamer.rename_no_replace(from_folder, from, to_folder, to)) return true;
  if (!is_one_of(errno, {EINVAL, ENOSYS})) {
    ec = last_error();
    return false;
  }
  // A file system without the flag: a new hard link fails on an existing
  // name as well.
  if (renamer.link(from_folder, from, to_folder, to)) {
    ::unlinkat(from_folder, from, 0);
    return true;
  }
  if (!is_one_of(errno, {EPERM, ENOSYS, EOPNOTSUPP})) {
    ec = last_error();
    return false;
  }
  // Nor hard links (FAT, many FUSE file systems): the name is checked to
  // hold nothing right before a plain rename.
  struct stat st {};
  if (::fstatat(to_folder, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    ec = error_of(std::errc::file_exists);
    return false;
  }
  if (errno != ENOENT || !renamer.rename(from_folder, from, to_folder, to)) {
    ec = last_error();
    return false;
  }
  return true;
}

}  // namespace

const std::error_category& save_category() noexcept {
  static const SaveCategory category;
  return category;
}

std::error_code make_error_code(save_error e) noexcept { return {static_cast<int>(e), save_category()}; }

int save_errno(const std::error_code& ec) noexcept {
  if (ec == save_error::file_changed) return ESTALE;
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return ec.value() != 0 ? ec.value() : EIO;
  }
  return EIO;
}

fs::path file_replacement::temporary_name(const fs::path& target, unsigned long long random) {
  static const char digits[] = "0123456789abcdef";
  std::string hex(12, '0');
  for (std::size_t i = 0; i < hex.size(); ++i) hex[i] = digits[(random >> (4 * i)) & 0xF];
  const fs::path name = target.filename();
  std::string stem = name.stem().string();
  std::string extension = name.extension().string();
  // Every name the folder takes has a temporary: the stem gives way first,
  // then the extension, each cut where a character starts.
  const std::size_t fixed = 2 + hex.size();
  const auto cut = [](std::string& text, std::size_t size) {
    while (size > 0 && size < text.size() && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
    if (size < text.size()) text.resize(size);
  };
  if (fixed + stem.size() + extension.size() > NAME_MAX) {
    cut(stem, NAME_MAX - fixed > extension.size() ? NAME_MAX - fixed - extension.size() : 0);
    cut(extension, NAME_MAX - fixed - stem.size());
  }
  return target.parent_path() / ("." + stem + "." + hex + extension);
}

file_replacement::~file_replacement() { abandon(); }

// What `begin` learns of the target and its folder.
struct file_replacement::facts {
  bool exists = false;
  struct stat file {};
  int write_error = 0;  // why the caller may not write the file (0: it may)
  bool append_only = false;
  bool flags_known = false;  // whether its inode flags could be read
  unsigned flags = 0;
  bool mount_root = false;
  struct stat folder {};
  bool folder_only_grows = false;  // an append-only folder: no name in it can go
};

// The rule (see FileReplacement.hpp and the README): refuse, or replace by
// a rename where the result is the same file to everyone, or else write in
// place. `commit` may still turn a rename into a write in place, where the
// attributes do not take or the kernel refuses the rename.
file_replacement::route file_replacement::decide(const facts& f, std::error_code& ec) {
  if (!f.exists) return f.folder_only_grows ? route::in_place : route::rename;
  // Only a regular file is saved: a rename would put one in the place of a
  // folder, a pipe or a device.
  if (S_ISDIR(f.file.st_mode)) ec = error_of(std::errc::is_a_directory);
  if (!S_ISDIR(f.file.st_mode) && !S_ISREG(f.file.st_mode)) ec = error_of(std::errc::invalid_argument);
  // The user's write protection holds; an append-only file could only be
  // refused after every byte was written.
  if (!ec && f.write_error != 0) ec = std::error_code(f.write_error, std::generic_category());
  if (!ec && f.append_only) ec = error_of(std::errc::operation_not_permitted);
  // Another user's file in a sticky folder others or its group may write
  // was planted there: it receives nothing.
  if (!ec && parts::is_shared_sticky(f.folder) && !parts::is_trusted_in(f.file, f.folder)) {
    ec = error_of(std::errc::permission_denied);
  }
  if (ec) return route::refuse;
  // Other names, a mount of its own, flags that cannot be read, a folder
  // that only grows: only the file itself keeps what everyone sees.
  if (f.file.st_nlink > 1 || f.mount_root || !f.flags_known || f.folder_only_grows) return route::in_place;
  return route::rename;
}

bool file_replacement::create_temporary(int folder, const fs::path& folder_path, mode_t mode, std::error_code& ec) {
  std::random_device seed;
  std::mt19937_64 random((static_cast<unsigned long long>(seed()) << 32) ^ seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = temporary_name(name_, random()).string();
    const int fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      ec = last_error();
      return false;
    }
    fd_ = fd;
    own_fd_ = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    temporary_folder_fd_ = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    temporary_name_ = name;
    temporary_ = folder_path / name;
    if (own_fd_ < 0 || temporary_folder_fd_ < 0) {
      // No descriptors left: the temporary goes again.
      ec = last_error();
      ::unlinkat(folder, name.c_str(), 0);
      for (int* open : {&fd_, &own_fd_, &temporary_folder_fd_}) {
        if (*open >= 0) ::close(*open);
        *open = -1;
      }
      temporary_name_.clear();
      temporary_.clear();
      return false;
    }
    return true;
  }
  ec = std::make_error_code(std::errc::file_exists);
  return false;
}

// The temporary in the first private folder that takes it (owner-only).
bool file_replacement::create_temporary_elsewhere(std::error_code& ec) {
  std::string tried;
  for (const auto& [place, callers_alone] : private_folders()) {
    if (tried.find(place.string() + " (") != std::string::npos) continue;
    const int folder = ::open(place.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) ec = last_error();
    // The runtime folder is judged by the folder opened, not by its name.
    if (folder >= 0 && callers_alone && !is_callers_alone(folder)) {
      ::close(folder);
      continue;
    }
    const bool created = folder >= 0 && create_temporary(folder, place, 0600, ec);
    if (folder >= 0) ::close(folder);
    if (created) return true;
    tried += (tried.empty() ? "" : ", ") + place.string() + " (" + ec.message() + ")";
  }
  failure_ = "no folder takes the temporary of " + target_.string() + ": tried " + tried;
  log_warning(failure_);
  return false;
}

bool file_replacement::failed(std::error_code& ec) {
  if (!ec) ec = last_error();
  if (failure_.empty()) failure_ = ec.message();
  abandon();
  return false;
}

bool file_replacement::begin(const fs::path& link_or_file, std::error_code& ec, bool copy_target) {
  abandon();
  ec.clear();
  failure_.clear();
  kept_.clear();
  in_place_ = false;
  if (link_or_file.filename().empty()) {
    ec = error_of(std::errc::is_a_directory);
    return failed(ec);
  }
  fs::path target;
  if (!resolve_replacement_target(link_or_file, target, ec)) return failed(ec);
  fs::path folder_path = target.parent_path();
  if (folder_path.empty()) folder_path = ".";
  // A handle of the folder for the calls relative to it (a folder the caller
  // may search and write but not list serves as well).
  folder_fd_ = ::open(folder_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd_ < 0) return failed(ec);
  name_ = target.filename().string();
  target_ = target;

  facts f;
  if (::fstat(folder_fd_, &f.folder) != 0) return failed(ec);
  f.folder_only_grows = parts::is_append_only(folder_fd_);
  f.exists = ::fstatat(folder_fd_, name_.c_str(), &f.file, AT_SYMLINK_NOFOLLOW) == 0;
  if (!f.exists && errno != ENOENT) return failed(ec);
  // The file itself: its identity, its rights, its flags and the copy come
  // from a descriptor of it, opened to read where the caller may (a file
  // the caller may not read is written in place), else as a handle only.
  int reader = -1;
  int read_error = 0;
  if (f.exists && S_ISREG(f.file.st_mode)) {
    const int file = open_file(folder_fd_, name_, reader);
    if (reader < 0) read_error = errno;
    if (file < 0 || ::fstat(file, &f.file) != 0) {
      if (file >= 0) ::close(file);
      return failed(ec);
    }
    f.write_error = write_error_of(folder_fd_, name_, file);
    f.flags_known = reader >= 0 && parts::read_flags(reader, f.flags);
    f.append_only = (f.flags_known && (f.flags & FS_APPEND_FL) != 0) || parts::is_append_only(file);
    f.mount_root = is_mount_root(folder_fd_, file, f.file);
    if (file != reader) ::close(file);
  }
  const auto fail = [&] {
    if (reader >= 0) ::close(reader);
    return failed(ec);
  };
  const route way = decide(f, ec);
  if (way == route::refuse) return fail();
  exists_ = f.exists;
  in_place_ = way == route::in_place;
  const parts::identity id = parts::identity_of(f.file);
  device_ = id.device;
  inode_ = id.inode;
  type_ = id.type;

  // The temporary beside the file where the folder takes it and lets it go
  // again. An existing file's is the caller's alone until `commit` gives it
  // the file's attributes; a new file's gets what the kernel gives a new
  // file there (the umask, or the folder's default ACL).
  bool beside = !f.folder_only_grows;
  if (beside && !create_temporary(folder_fd_, folder_path, exists_ ? 0600 : 0666, ec)) {
    // A folder the caller may not write: the bytes go into the file itself.
    if (!exists_ || !is_one_of(ec.value(), {EACCES, EPERM, EROFS})) return fail();
    ec.clear();
    beside = false;
    in_place_ = true;
  }
  if (!beside && !create_temporary_elsewhere(ec)) return fail();
  // The flags go to the temporary while it is empty (no copy-on-write can
  // only be set then); where they do not take, the file is written in place.
  if (!in_place_ && exists_ && !parts::give_flags(own_fd_, f.flags)) in_place_ = true;
  if (copy_target && exists_) {
    if (reader < 0) {
      ec = std::error_code(read_error, std::generic_category());
      return fail();
    }
    const bool copied = copy_descriptor(reader, fd_) && ::lseek(fd_, 0, SEEK_SET) == 0;
    if (!copied) return fail();
  }
  if (reader >= 0) ::close(reader);
  return true;
}

int file_replacement::release_fd() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool rename_no_replace(const fs::path& from, const fs::path& to, std::error_code& ec) {
  return rename_no_replace_at(*file_renamer_service().get(), AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), ec);
}

bool file_replacement::commit(std::error_code& ec, bool replace) {
  ec.clear();
  failure_.clear();
  kept_.clear();
  if (temporary_.empty()) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    failure_ = ec.message();
    return false;
  }
  // The caller's descriptor, if it still has one; the replacement's own
  // stays open on the temporary.
  const int fd = release_fd();
  if (fd >= 0 && ::close(fd) != 0) return failed(ec);
  if (!replace && exists_) {
    ec = error_of(std::errc::file_exists);
    return failed(ec);
  }
  if (!exists_ && !in_place_) {
    if (!save_as_new(ec, replace)) return failed(ec);
    abandon();
    return true;
  }
  if (!in_place_) {
    bool in_place = false;
    if (!rename_over(ec, in_place)) return failed(ec);
    if (!in_place) {
      abandon();
      return true;
    }
    in_place_ = true;
  }
  if (!write_in_place(ec)) return failed(ec);
  abandon();
  return true;
}

// A name the saved file took, made durable with its folder (or its file
// system); a failed sync is the save's failure.
static bool name_made_durable(int folder, int file, std::error_code& ec) {
  if (parts::sync_folder(folder, file)) return true;
  ec = last_error();
  return false;
}

// The path of the file open as `fd` (a handle only), for the calls that
// take only paths (where /proc is missing, they fail and the save writes in
// place).
static std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool file_replacement::rename_over(std::error_code& ec, bool& in_place) {
  const parts::identity id{device_, inode_, type_};
  // The attributes are read from the file checked here, whatever the name
  // holds by then: through a descriptor of it opened to read (no /proc
  // needed), else (a file the caller may not read) through its handle's
  // path.
  int reader = -1;
  const int file = open_file(folder_fd_, name_, reader);
  if (file < 0) {
    if (errno == ENOENT) return save_as_new(ec, true);
    ec = last_error();
    return false;
  }
  struct stat st {};
  if (::fstat(file, &st) != 0 || !parts::is_same_file(st, id)) {
    ::close(file);
    ec = make_error_code(save_error::file_changed);
    return false;
  }
  // Another user's file, an ACL or an attribute the caller may not give:
  // the file keeps its own.
  const bool given = parts::give_attributes(reader, descriptor_path(file).c_str(), st, own_fd_);
  ::close(file);
  if (!given) {
    in_place = true;
    return true;
  }
  if (!sync_descriptor(own_fd_)) {
    ec = last_error();
    return false;
  }
  // The temporary and the name swap at once, so no moment remains between
  // a check of the name and the rename in which another program could put
  // something else there: what the name held at that instant comes to the
  // temporary's name, and is checked there.
  const std::shared_ptr<file_renamer> renamer = file_renamer_service().get();
  if (renamer->exchange(temporary_folder_fd_, temporary_name_.c_str(), folder_fd_, name_.c_str())) {
    return settle_exchange(*renamer, ec);
  }
  if (errno == ENOENT) return save_as_new(ec, true);  // the name holds nothing by now
  if (is_one_of(errno, {EINVAL, ENOSYS})) {
    // A file system (or kernel) that cannot exchange two names: the name is
    // checked, then the temporary renamed over it.
    switch (parts::what_name_holds(folder_fd_, name_, id)) {
      case parts::name_holds::that_file:
        break;
      case parts::name_holds::nothing:
        return save_as_new(ec, true);
      case parts::name_holds::another_file:
        ec = make_error_code(save_error::file_changed);
        return false;
    }
    if (renamer->rename(temporary_folder_fd_, temporary_name_.c_str(), folder_fd_, name_.c_str())) {
      temporary_name_.clear();
      // The new name is in place; a failed sync of it is still reported.
      return name_made_durable(folder_fd_, own_fd_, ec);
    }
  }
  // A rename the kernel refuses (a folder made append-only, a mount point):
  // the bytes go into the file itself.
  if (!is_one_of(errno, {EBUSY, EPERM, EACCES, EXDEV})) {
    ec = last_error();
    return false;
  }
  in_place = true;
  return true;
}

// After the exchange, the name holds the temporary and the temporary's name
// what the name held. The file `begin` checked goes (its name is removed);
// anything else gets its name back by a second exchange, the temporary its
// own, and the save fails having changed nothing. Another program that
// moves names between the two exchanges can make that impossible (the
// second exchange swaps what the names hold by then): where the temporary's
// name does not hold the temporary afterwards, what it holds stays; where
// that, or the name not holding what it held, shows another program's
// moves, the failure says where things now are.
bool file_replacement::settle_exchange(file_renamer& renamer, std::error_code& ec) {
  const parts::identity id{device_, inode_, type_};
  struct stat held {};
  const bool held_known = ::fstatat(temporary_folder_fd_, temporary_name_.c_str(), &held, AT_SYMLINK_NOFOLLOW) == 0;
  if (held_known && parts::is_same_file(held, id)) {
    if (::unlinkat(temporary_folder_fd_, temporary_name_.c_str(), 0) != 0) {
      ec = last_error();
      return false;
    }
    temporary_name_.clear();
    // The new name and the old file's removal are made durable together; a
    // failed sync is still reported.
    return name_made_durable(folder_fd_, own_fd_, ec);
  }
  struct stat own {};
  const bool known = ::fstat(own_fd_, &own) == 0;
  const parts::identity temporary = parts::identity_of(own);
  const auto holds_temporary = [&](int folder, const std::string& name) {
    return known && parts::what_name_holds(folder, name, temporary) == parts::name_holds::that_file;
  };
  if (!renamer.exchange(folder_fd_, name_.c_str(), temporary_folder_fd_, temporary_name_.c_str()) &&
      holds_temporary(folder_fd_, name_)) {
    // The temporary's name went meanwhile: the temporary leaves the name
    // empty, as the other program left it.
    std::error_code ignored;
    rename_no_replace_at(renamer, folder_fd_, name_.c_str(), temporary_folder_fd_, temporary_name_.c_str(), ignored);
  }
  ec = make_error_code(save_error::file_changed);
  // What came back: the temporary under its name, and at the name what it
  // held at the exchange (nothing, where the temporary's name had gone).
  // Then the temporary goes, and the names hold what they held.
  const bool temporary_back = holds_temporary(temporary_folder_fd_, temporary_name_);
  const parts::name_holds now = parts::what_name_holds(folder_fd_, name_, held_known ? parts::identity_of(held) : id);
  const bool name_back = now == (held_known ? parts::name_holds::that_file : parts::name_holds::nothing);
  if (temporary_back && name_back) return false;
  // Only the temporary is removed: what else holds its name by now stays.
  const std::string hidden = temporary_name_;
  if (!temporary_back) temporary_name_.clear();
  report_moved_names(id, known && !temporary_back ? &temporary : nullptr, held_known ? &held : nullptr, hidden);
  return false;
}

// Where the file `begin` checked, the new bytes (none: the temporary is
// back under its name and goes, so they are not kept) and what the name
// held at the exchange (`held`, when it is no longer there) are now, found
// among the folder's names (only the two names of the save where the folder
// cannot be listed), in the failure, in `kept()` (the new bytes) and in the
// gp log.
void file_replacement::report_moved_names(const parts::identity& began, const parts::identity* new_bytes,
                                          const struct stat* held, const std::string& hidden) {
  fs::path folder = target_.parent_path();
  if (folder.empty()) folder = ".";
  std::vector<std::string> names;
  const int listing = ::openat(folder_fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (dir != nullptr) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  } else {
    if (listing >= 0) ::close(listing);
    names = {name_, hidden};
  }
  const auto where = [&](const parts::identity& id) -> std::string {
    for (const std::string& name : names) {
      if (parts::what_name_holds(folder_fd_, name, id) == parts::name_holds::that_file) return name;
    }
    return {};
  };
  const auto place = [&](const std::string& name, const char* is, const char* has) {
    return name.empty() ? std::string(has) + " no name in " + folder.string() : is + (folder / name).string();
  };
  const std::string began_at = where(began);
  const std::string new_at = new_bytes != nullptr ? where(*new_bytes) : std::string();
  failure_ = make_error_code(save_error::file_changed).message() + ", and another program moved names in " +
             folder.string() + " meanwhile: the file the save began with " + place(began_at, "is at ", "has") +
             "; the new bytes " + (new_bytes != nullptr ? place(new_at, "are at ", "have") : "are not kept");
  if (held != nullptr) {
    const parts::identity was = parts::identity_of(*held);
    if (parts::what_name_holds(folder_fd_, name_, was) != parts::name_holds::that_file) {
      failure_ += "; the file the name held at the exchange " + place(where(was), "is at ", "has");
    }
  }
  if (!new_at.empty()) kept_ = folder / new_at;
  log_warning(failure_);
}

// The temporary, beside the target, takes a name that holds nothing (a new
// file, or one removed during the save); a name that holds a file by now is
// never replaced. A file removed during the save comes back as a new file:
// the caller's, owner-only, whatever of the old file's was given to the
// temporary.
bool file_replacement::save_as_new(std::error_code& ec, bool replace) {
  if (temporary_folder_fd_ < 0 || name_.empty()) {
    ec = std::make_error_code(std::errc::bad_file_descriptor);
    return false;
  }
  struct stat folder {};
  struct stat temporary_folder {};
  if (::fstat(folder_fd_, &folder) != 0 || ::fstat(temporary_folder_fd_, &temporary_folder) != 0) {
    ec = last_error();
    return false;
  }
  if (folder.st_dev != temporary_folder.st_dev || folder.st_ino != temporary_folder.st_ino) {
    ec = make_error_code(save_error::file_changed);
    return false;
  }
  if (exists_ && !make_owner_only(folder)) {
    ec = last_error();
    return false;
  }
  if (!sync_descriptor(own_fd_)) {
    ec = last_error();
    return false;
  }
  const std::shared_ptr<file_renamer> renamer = file_renamer_service().get();
  if (!rename_no_replace_at(*renamer, temporary_folder_fd_, temporary_name_.c_str(), folder_fd_, name_.c_str(), ec)) {
    if (replace && ec == std::errc::file_exists) ec = make_error_code(save_error::file_changed);
    return false;
  }
  temporary_name_.clear();
  return name_made_durable(folder_fd_, own_fd_, ec);
}

// The temporary as `begin` made it for a file that existed: the caller's
// (with the group a new file in `folder` gets, where the caller may still
// give it), owner-only (0600), without an access ACL, whatever of the old
// file's it was given. False with errno set.
bool file_replacement::make_owner_only(const struct stat& folder) {
  if (::fremovexattr(own_fd_, "system.posix_acl_access") != 0 && !is_one_of(errno, {ENODATA, ENOTSUP})) return false;
  const uid_t owner = ::geteuid();
  const gid_t group = (folder.st_mode & S_ISGID) != 0 ? folder.st_gid : ::getegid();
  struct stat st {};
  if (::fstat(own_fd_, &st) != 0) return false;
  // The mode first: nobody else may open it while its owner changes back.
  if ((st.st_mode & 07777) != 0600 && ::fchmod(own_fd_, 0600) != 0) return false;
  if (st.st_uid != owner && ::fchown(own_fd_, owner, group) != 0) return false;
  // A group the caller is no member of (a folder's it took in between)
  // cannot be given back; owner-only, the file grants its group nothing.
  if (st.st_uid == owner && st.st_gid != group) (void)::fchown(own_fd_, static_cast<uid_t>(-1), group);
  if (::fstat(own_fd_, &st) != 0) return false;
  if (st.st_uid != owner || (st.st_mode & 07777) != 0600) {
    errno = EPERM;
    return false;
  }
  return true;
}

bool file_replacement::write_in_place(std::error_code& ec) {
  const parts::identity id{device_, inode_, type_};
  // The temporary is durable first: should the write fail part way, it is
  // the only whole copy of the new bytes.
  if (!sync_descriptor(own_fd_)) {
    ec = last_error();
    return false;
  }
  int out = -1;
  if (!exists_) {
    // A new file in a folder that only grows: created here, never over a
    // file that appeared meanwhile.
    out = ::openat(folder_fd_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
      ec = errno == EEXIST ? make_error_code(save_error::file_changed) : last_error();
      return false;
    }
  } else {
    switch (parts::what_name_holds(folder_fd_, name_, id)) {
      case parts::name_holds::that_file:
        break;
      case parts::name_holds::nothing:
        return save_as_new(ec, true);
      case parts::name_holds::another_file:
        ec = make_error_code(save_error::file_changed);
        return false;
    }
    out = ::openat(folder_fd_, name_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (out < 0) {
      ec = last_error();
      return false;
    }
    // What was opened is what `begin` checked, or nothing is written.
    struct stat st {};
    if (::fstat(out, &st) != 0 || !parts::is_same_file(st, id)) {
      ::close(out);
      ec = make_error_code(save_error::file_changed);
      return false;
    }
  }
  struct stat from {};
  bool touched = !exists_;
  bool ok = ::fstat(own_fd_, &from) == 0 && parts::write_over(own_fd_, out, from.st_size, touched);
  if (ok && !exists_) ok = parts::sync_folder(folder_fd_, out);
  if (!ok) ec = last_error();
  if (::close(out) != 0 && ok) {
    ec = last_error();
    ok = false;
  }
  if (!ok && touched && !temporary_name_.empty()) {
    // The file is part written: the temporary, with the whole new content,
    // stays, and the failure says where.
    kept_ = temporary_;
    temporary_name_.clear();
    failure_ = ec.message() + "; the save of " + target_.string() + " failed part way and the new bytes are kept in " +
               kept_.string();
    log_warning(failure_);
  }
  return ok;
}

void file_replacement::abandon() {
  if (fd_ >= 0) ::close(fd_);
  if (own_fd_ >= 0) ::close(own_fd_);
  if (!temporary_name_.empty() && temporary_folder_fd_ >= 0)
    ::unlinkat(temporary_folder_fd_, temporary_name_.c_str(), 0);
  if (temporary_folder_fd_ >= 0) ::close(temporary_folder_fd_);
  if (folder_fd_ >= 0) ::close(folder_fd_);
  fd_ = own_fd_ = temporary_folder_fd_ = folder_fd_ = -1;
  temporary_.clear();
  temporary_name_.clear();
  name_.clear();
  exists_ = false;
}

}  // namespace yq::filesystem
