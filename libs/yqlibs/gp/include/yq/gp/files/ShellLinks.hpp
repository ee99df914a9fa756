#pragma once
// Shortcuts (".lnk" files): here a shortcut is a symbolic link to the
// target's absolute path. The functions give false on failure and never
// throw.
#include <filesystem>

namespace yq::filesystem {

// Writes a shortcut to `target` at `link`: into an existing folder `link`
// under the target's file name, with ".lnk" appended unless the extension is
// ".lnk" already. `link` holds the path used afterwards, also on failure. An
// existing shortcut file is replaced.
bool create_shortcut(const std::filesystem::path& target, std::filesystem::path& link);
// Writes a shortcut at shortcut_file_path(link); `link` becomes that path
// when it succeeds.
bool create_shortcut_file(const std::filesystem::path& target, std::filesystem::path& link);
// Writes a shortcut at shortcut_file_in_folder(target, folder); `folder`
// becomes that path when it succeeds.
bool create_shortcut_in_folder(const std::filesystem::path& target, std::filesystem::path& folder);

// `link` with ".lnk" appended unless its text ends with ".lnk" exactly.
std::filesystem::path shortcut_file_path(const std::filesystem::path& link);
// The folder (without a trailing "." or ".."), the target's file name, ".lnk".
std::filesystem::path shortcut_file_in_folder(const std::filesystem::path& target, const std::filesystem::path& folder);

// Replaces `link` by the shortcut's target; false (and `link` unchanged)
// when `link` is not a shortcut.
bool resolve_shortcut(std::filesystem::path& link);

}  // namespace yq::filesystem
