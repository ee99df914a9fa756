/*
 * Turns folder identifiers into paths from environment variables, the user database and the user's
 * user-dirs.dirs file. A lookup enters at find, which compares the identifier and goes on to the
 * home folder, one key of that file, an XDG variable or the machine_folders table. The file's text
 * is split into lines, and each accepted line gives one name and path. No result is kept here
 * between lookups, and no path is created or checked for existence. An empty optional means that
 * no path could be worked out.
 */
#include "platform/known_folders.hpp"

#include <iterator>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "platform/environment.hpp"
#include "read_file.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;

// An absolute path from a variable; relative values are ignored, as the XDG
// base-directory rules say.
std::optional<fs::path> absolute_variable(const std::string& name) {
  if (auto value = non_empty_variable(name); value && fs::path(*value).is_absolute()) return fs::path(*value);
  return std::nullopt;
}

// The user database is asked only when HOME is unset or empty.
std::optional<fs::path> profile_folder() {
  if (auto home = non_empty_variable("HOME")) return fs::path(*home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system states no limit, hence the fallback size.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, and only a null result tells that case
  // apart. pw_dir points into buffer, so the path has to be built before this function returns.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr && result->pw_dir[0] != '\0') {
    return fs::path(result->pw_dir);
  }
  return std::nullopt;
}

// `name` is the key without its XDG_ and _DIR ends, so "DOWNLOAD" finds XDG_DOWNLOAD_DIR.
std::optional<fs::path> user_dir(const char* name) {
  const auto home = profile_folder();
  if (!home) return std::nullopt;
  const fs::path config = absolute_variable("XDG_CONFIG_HOME").value_or(*home / ".config");
  // The file is a handful of lines; a larger one is not a user-dirs file.
  constexpr std::size_t limit = 1 << 20;
  const auto text = read_file_prefix(config / "user-dirs.dirs", limit);
  if (!text) return std::nullopt;
  const auto dirs = parse_user_dirs(*text, *home);
  const auto it = dirs.find(name);
  if (it == dirs.end()) return std::nullopt;
  return it->second;
}

class SystemKnownFolders final : public KnownFolders {
 public:
  std::optional<fs::path> find(const Guid& id) override {
    if (id == known_folder::profile) return profile_folder();
    if (id == known_folder::documents) return user_dir("DOCUMENTS");
    if (id == known_folder::downloads) return user_dir("DOWNLOAD");
    if (id == known_folder::desktop) return user_dir("DESKTOP");
    if (id == known_folder::music) return user_dir("MUSIC");
    if (id == known_folder::pictures) return user_dir("PICTURES");
    if (id == known_folder::local_app_data) {
      if (auto data = absolute_variable("XDG_DATA_HOME")) return data;
      if (auto home = profile_folder()) return *home / ".local" / "share";
      return std::nullopt;
    }
    for (const MachineFolder& m : machine_folders) {
      if (id == m.id) return absolute_variable(m.variable).value_or(fs::path(m.default_path));
    }
    return std::nullopt;
  }
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One line of a user-dirs file, or nothing.
std::optional<std::pair<std::string, fs::path>> parse_line(std::string_view line, const fs::path& home) {
  std::size_t i = 0;
  while (i < line.size() && is_blank(line[i])) ++i;
  const std::size_t key_begin = i;
  while (i < line.size() && !is_blank(line[i]) && line[i] != '=') ++i;
  const std::string_view key = line.substr(key_begin, i - key_begin);
  constexpr std::string_view prefix = "XDG_", suffix = "_DIR";
  // The <= refuses "XDG__DIR", whose 8 characters are all prefix and suffix and leave an empty
  // name.
  if (key.size() <= prefix.size() + suffix.size() || !key.starts_with(prefix) || !key.ends_with(suffix)) {
    return std::nullopt;
  }
  while (i < line.size() && is_blank(line[i])) ++i;
  if (i >= line.size() || line[i] != '=') return std::nullopt;
  ++i;
  while (i < line.size() && is_blank(line[i])) ++i;
  if (i >= line.size() || line[i] != '"') return std::nullopt;
  ++i;

  std::string value;
  bool closed = false;
  for (; i < line.size(); ++i) {
    // A backslash makes the next character literal, so \" does not end the value.
    if (line[i] == '\\' && i + 1 < line.size()) {
      value += line[++i];
    } else if (line[i] == '"') {
      closed = true;
      break;
    } else {
      value += line[i];
    }
  }
  if (!closed) return std::nullopt;

  fs::path path;
  constexpr std::string_view home_var = "$HOME";
  // With home /home/u, "$HOME/Music" gives /home/u/Music, while "$HOMER" is refused because no
  // slash follows the variable.
  if (std::string_view(value).starts_with(home_var)) {
    const std::string_view rest = std::string_view(value).substr(home_var.size());
    if (rest.empty()) {
      path = home;
    } else if (rest.front() == '/') {
      // The leading slash is dropped because joining an absolute path with / would replace home.
      path = rest.size() == 1 ? home : home / fs::path(rest.substr(1));
    } else {
      return std::nullopt;
    }
  } else if (!value.empty() && value.front() == '/') {
    path = value;
  } else {
    return std::nullopt;
  }
  // For XDG_MUSIC_DIR this is substr(4, 13 - 4 - 4), which gives "MUSIC".
  std::string name(key.substr(prefix.size(), key.size() - prefix.size() - suffix.size()));
  return std::make_pair(std::move(name), std::move(path));
}

}  // namespace

std::shared_ptr<KnownFolders> make_system_known_folders() { return std::make_shared<SystemKnownFolders>(); }

std::map<std::string, fs::path> parse_user_dirs(std::string_view text, const fs::path& home) {
  std::map<std::string, fs::path> dirs;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A last line without a newline must end the loop here, since npos + 1 wraps to 0 and would
    // yield the same text forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Lines that do not parse are skipped, and a later line for the same name replaces the earlier
    // one.
    if (auto entry = parse_line(line, home)) dirs[std::move(entry->first)] = std::move(entry->second);
  }
  return dirs;
}

Service<KnownFolders>& known_folders_service() {
  // Never deleted, so the reference stays valid while other static objects are destroyed.
  static Service<KnownFolders>& service = *new Service<KnownFolders>(&make_system_known_folders);
  return service;
}

}  // namespace platform
