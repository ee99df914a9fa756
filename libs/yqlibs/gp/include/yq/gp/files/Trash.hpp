#pragma once
// The trash, laid out as freedesktop.org desktops keep it: an item goes to
// the user's home trash ($XDG_DATA_HOME/Trash) when it lies on the same file
// system, else to the trash of its file system's top folder: $top/.Trash/$uid
// when the administrator made a sticky .Trash (not a link) and $uid, its
// files and its info are folders of the user's own with no group or other
// permission bits (made 0700 when missing); else $top/.Trash-$uid under the
// same rule, checked before anything is made inside (a trash another user
// made or opened is refused). Each
// item gets an info file (info/<name>.trashinfo) with its original path and
// the deletion date; a name already in the trash gets ".2", ".3", ...
#include <filesystem>

namespace yq::filesystem {

struct trash_item {
  std::filesystem::path source_path;  // the path sent to the trash
  std::filesystem::path trash_path;   // where it lies in the trash
  bool is_folder = false;             // trash_path is a folder
};

// Moves the file or folder to the trash and, when `item` is given, fills it.
// Throws filesystem_error "filesystem: invalid path argument" (EINVAL) for an
// empty or missing path. When the trash refuses the item: with
// `delete_permanently` a file or an empty folder is removed instead (true,
// `item` not filled); otherwise, or when that fails too, throws
// "filesystem: send to trash failed" with the trash's error (EIO when the
// thread's COM apartment refuses the operation).
bool send_to_trash(const std::filesystem::path& p, bool delete_permanently = false, trash_item* item = nullptr);

// Moves the item back into the folder of `destination`, under the name it has
// in the trash, and removes its info file. Throws "filesystem: invalid path
// argument" (EINVAL) for an empty destination or an item no longer in the
// trash, "filesystem: restore from trash failed" for a failed move (EEXIST
// when that folder already holds the name).
bool restore_from_trash(const trash_item& item, const std::filesystem::path& destination);

}  // namespace yq::filesystem
