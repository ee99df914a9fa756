/*
 * Creates and resolves shortcuts, which here are symbolic links whose names end in .lnk. The
 * create functions differ in how they work out the link's path, then hand it to save_link, which
 * puts the link in place. The path argument is both input and output: on success it holds the file
 * made or, for resolve_shortcut, the link's target.
 */
#include "yq/gp/files/ShellLinks.hpp"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "files/ComScope.hpp"
#include "yq/gp/files/FileSystemHelpers.hpp"

namespace yq::filesystem {

namespace fs = std::filesystem;

namespace {

constexpr const char* link_extension = ".lnk";

// Writes the link file: a symbolic link to the target's absolute path,
// replacing an existing link file at once.
bool save_link(const fs::path& target, const fs::path& link) {
  std::error_code ec;
  const fs::path absolute_target = fs::absolute(target, ec);
  if (ec || link.empty() || !link.has_filename()) return false;
  // The temporary sits in the link's own folder, so the rename stays on one file system and
  // replaces an old link in a single step.
  const fs::path temporary = link.parent_path() / (link.filename().native() + "." + unique_name() + ".tmp");
  fs::create_symlink(absolute_target, temporary, ec);
  if (ec) return false;
  if (::rename(temporary.c_str(), link.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

fs::path with_link_extension(const fs::path& p) {
  if (ends_with(p.native(), link_extension)) return p;
  fs::path out = p;
  out += link_extension;
  return out;
}

}  // namespace

fs::path shortcut_file_path(const fs::path& link) { return with_link_extension(link); }

fs::path shortcut_file_in_folder(const fs::path& target, const fs::path& folder) {
  fs::path link = folder;
  strip_dot_element(link);
  return with_link_extension(link / target.filename());
}

bool create_shortcut(const fs::path& target, fs::path& link) {
  const detail::ComScope com;
  if (!com.ok()) return false;
  std::error_code ec;
  // An existing folder gets a link named after the target: for target a.txt, folder d becomes
  // d/a.txt and then d/a.txt.lnk.
  if (fs::is_directory(link, ec)) link /= target.filename();
  if (link.extension() != link_extension) link += link_extension;
  return save_link(target, link);
}

bool create_shortcut_file(const fs::path& target, fs::path& link) {
  const detail::ComScope com;
  if (!com.ok()) return false;
  const fs::path file = shortcut_file_path(link);
  if (!save_link(target, file)) return false;
  link = file;
  return true;
}

bool create_shortcut_in_folder(const fs::path& target, fs::path& folder) {
  const detail::ComScope com;
  if (!com.ok()) return false;
  const fs::path file = shortcut_file_in_folder(target, folder);
  if (!save_link(target, file)) return false;
  folder = file;
  return true;
}

bool resolve_shortcut(fs::path& link) {
  const detail::ComScope com;
  if (!com.ok()) return false;
  std::error_code ec;
  // The link itself is examined, so a link whose target is gone still resolves. Only one level is
  // followed.
  if (!fs::is_symlink(fs::symlink_status(link, ec))) return false;
  fs::path target = fs::read_symlink(link, ec);
  if (ec || target.empty()) return false;
  if (target.is_relative()) target = link.parent_path() / target;  // a link written elsewhere
  link = std::move(target);
  return true;
}

}  // namespace yq::filesystem
