#include "yq/gp/files/Trash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "files/ComScope.hpp"
#include "platform/fd_write.hpp"
#include "platform/known_folders.hpp"
#include "yq/gp/files/FileSystemHelpers.hpp"

namespace yq::filesystem {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

[[noreturn]] void throw_invalid_argument() {
  throw filesystem_error("filesystem: invalid path argument", std::make_error_code(std::errc::invalid_argument));
}

[[noreturn]] void throw_restore_failed(const fs::path& p, std::error_code ec) {
  throw filesystem_error("filesystem: restore from trash failed", p, ec);
}

// The item itself, not what a link points to.
bool is_missing(const fs::path& p) {
  std::error_code ec;
  const fs::file_type t = fs::symlink_status(p, ec).type();
  return t == fs::file_type::not_found || t == fs::file_type::none;
}

// A trash folder: its files/ and info/ folders, and the folder that relative
// paths in its info files start from (empty for the home trash, whose info
// files hold absolute paths).
struct TrashFolder {
  fs::path root;
  fs::path top;
};

bool make_private_folder(const fs::path& p, std::error_code& ec) {
  if (::mkdir(p.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) {
    ec = last_error();
    return false;
  }
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    ec = last_error();
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    ec = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  return true;
}

bool make_trash_folders(const fs::path& root, std::error_code& ec) {
  return make_private_folder(root, ec) && make_private_folder(root / "files", ec) &&
         make_private_folder(root / "info", ec);
}

// A folder of a shared file system's trash: made 0700, or taken as it is
// only when it is a real folder (not a link) of this user with no group or
// other permission bits. Checked before anything is made inside it.
bool make_owned_folder(const fs::path& p, std::error_code& ec) {
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) {
    ec = last_error();
    return false;
  }
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    ec = last_error();
    return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
    ec = std::make_error_code(std::errc::permission_denied);
    return false;
  }
  return true;
}

bool make_owned_trash_folders(const fs::path& root, std::error_code& ec) {
  return make_owned_folder(root, ec) && make_owned_folder(root / "files", ec) && make_owned_folder(root / "info", ec);
}

// The top folder of the file system that holds `p` (the topmost folder above
// it on the same device).
fs::path top_folder(const fs::path& p, dev_t device) {
  fs::path top = p.parent_path();
  while (top.has_relative_path()) {
    struct stat st {};
    if (::stat(top.parent_path().c_str(), &st) != 0 || st.st_dev != device) break;
    top = top.parent_path();
  }
  return top;
}

std::optional<TrashFolder> trash_folder_for(const fs::path& item, std::error_code& ec) {
  struct stat item_st {};
  if (::lstat(item.c_str(), &item_st) != 0) {
    ec = last_error();
    return std::nullopt;
  }
  // The home trash, when the item lies on its file system.
  if (auto data_home = platform::known_folders()->find(platform::known_folder::local_app_data)) {
    std::error_code made;
    fs::create_directories(*data_home, made);
    struct stat home_st {};
    if (!made && ::stat(data_home->c_str(), &home_st) == 0 && home_st.st_dev == item_st.st_dev) {
      const fs::path root = *data_home / "Trash";
      if (!make_trash_folders(root, ec)) return std::nullopt;
      return TrashFolder{root, {}};
    }
  }
  const fs::path top = top_folder(item, item_st.st_dev);
  const std::string uid = std::to_string(::getuid());
  // $top/.Trash/$uid when $top/.Trash is a real sticky folder and the
  // user's folder in it (with its files and info) is the user's own.
  struct stat shared {};
  if (::lstat((top / ".Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX)) {
    std::error_code shared_ec;
    if (make_owned_trash_folders(top / ".Trash" / uid, shared_ec)) return TrashFolder{top / ".Trash" / uid, top};
  }
  const fs::path own = top / (".Trash-" + uid);
  if (!make_owned_trash_folders(own, ec)) return std::nullopt;
  return TrashFolder{own, top};
}

// The path as an info file holds it: percent-encoded bytes, '/' kept.
std::string encode_path(const std::string& text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
  return out;
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// Moves `item` into the trash; the path it now has, or nothing with `ec` set.
std::optional<fs::path> move_to_trash(const fs::path& item, std::error_code& ec) {
  const auto trash = trash_folder_for(item, ec);
  if (!trash) return std::nullopt;
  const std::string original = trash->top.empty() ? item.native() : item.lexically_relative(trash->top).native();
  const std::string info_text =
      "[Trash Info]\nPath=" + encode_path(original) + "\nDeletionDate=" + deletion_date() + "\n";
  const std::string base = item.filename().native();
  for (int n = 1; n < 10000; ++n) {
    const std::string name = n == 1 ? base : base + "." + std::to_string(n);
    const fs::path info = trash->root / "info" / (name + ".trashinfo");
    const fs::path target = trash->root / "files" / name;
    // The info file claims the name: created exclusively before the move.
    const int fd = ::open(info.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      ec = last_error();
      return std::nullopt;
    }
    const bool written = platform::write_all(fd, info_text);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
      ec = written ? last_error() : std::make_error_code(std::errc::io_error);
      ::unlink(info.c_str());
      return std::nullopt;
    }
    if (::renameat2(AT_FDCWD, item.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    const int error = errno;
    ::unlink(info.c_str());
    if (error == EEXIST) continue;  // a file without info file holds the name
    ec.assign(error, std::generic_category());
    return std::nullopt;
  }
  ec = std::make_error_code(std::errc::file_exists);
  return std::nullopt;
}

// Removes a file or an empty folder; a path already gone counts as removed.
// A failure is stored in `ec` only when it holds none yet.
bool remove_permanently(const fs::path& p, std::error_code& ec) {
  std::error_code status_ec;
  const fs::file_type t = fs::symlink_status(p, status_ec).type();
  if (t == fs::file_type::not_found || t == fs::file_type::none) {
    return !status_ec || status_ec == std::errc::no_such_file_or_directory;
  }
  std::error_code remove_ec;
  fs::remove(p, remove_ec);
  if (!remove_ec || remove_ec == std::errc::no_such_file_or_directory) return true;
  if (!ec) ec = remove_ec;
  return false;
}

// The item as the trash takes it: absolute, its folder without links, and
// without a trailing separator.
std::optional<fs::path> trash_item_path(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec).lexically_normal();
  if (ec) return std::nullopt;
  if (!abs.has_filename()) abs = abs.parent_path();
  if (!abs.has_relative_path()) return std::nullopt;  // the root folder
  const fs::path folder = fs::weakly_canonical(abs.parent_path(), ec);
  if (ec) return std::nullopt;
  return folder / abs.filename();
}

}  // namespace

bool send_to_trash(const fs::path& p, bool delete_permanently, trash_item* item) {
  if (p.empty() || is_missing(p)) throw_invalid_argument();

  std::error_code ec;
  std::optional<fs::path> trashed;
  {
    detail::ComScope com;
    if (!com.ok()) {
      ec = std::make_error_code(std::errc::io_error);
    } else if (const auto source = trash_item_path(p); !source) {
      ec = std::make_error_code(std::errc::operation_not_permitted);
    } else {
      trashed = move_to_trash(*source, ec);
    }
  }
  if (trashed) {
    if (item != nullptr) {
      item->source_path = p;
      item->trash_path = *trashed;
      std::error_code status_ec;
      item->is_folder = fs::status(*trashed, status_ec).type() == fs::file_type::directory;
    }
    return true;
  }
  if (delete_permanently && remove_permanently(p, ec)) return true;
  throw filesystem_error("filesystem: send to trash failed", p, ec);
}

bool restore_from_trash(const trash_item& item, const fs::path& destination) {
  if (destination.empty() || item.trash_path.empty() || is_missing(item.trash_path)) throw_invalid_argument();

  detail::ComScope com;
  if (!com.ok()) throw_restore_failed(item.trash_path, std::make_error_code(std::errc::io_error));

  std::error_code ec;
  const fs::path folder = fs::absolute(destination, ec).parent_path();
  if (ec) throw_restore_failed(item.trash_path, ec);
  if (!fs::is_directory(folder, ec))
    throw_restore_failed(item.trash_path, ec ? ec : std::make_error_code(std::errc::not_a_directory));
  const fs::path target = folder / item.trash_path.filename();
  if (::renameat2(AT_FDCWD, item.trash_path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EXDEV) throw_restore_failed(item.trash_path, last_error());
    // Another file system: copy, then remove from the trash.
    if (!is_missing(target)) throw_restore_failed(item.trash_path, std::make_error_code(std::errc::file_exists));
    fs::copy(item.trash_path, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
      std::error_code cleanup;
      fs::remove_all(target, cleanup);
      throw_restore_failed(item.trash_path, ec);
    }
    fs::remove_all(item.trash_path, ec);
  }
  // The info file of an item in a trash folder's files/.
  const fs::path files = item.trash_path.parent_path();
  if (files.filename() == "files") {
    const fs::path info = files.parent_path() / "info" / (item.trash_path.filename().native() + ".trashinfo");
    ::unlink(info.c_str());
  }
  return true;
}

}  // namespace yq::filesystem
