#include "UdevRule.hpp"

#include <cstdint>
#include <system_error>
#include <utility>

#include "UdevRuleLine.hpp"

namespace YQ::UdevRule {
namespace {

bool isRegularFile(const std::filesystem::path& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// What udev finds under the rule's name in one of its folders.
enum class Entry { none, rule, mask };

Entry udevEntry(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status own = std::filesystem::symlink_status(path, ec);
  // Nothing there, or a folder, which udev passes over.
  if (ec || !std::filesystem::exists(own) || std::filesystem::is_directory(own)) return Entry::none;
  const std::filesystem::file_status target = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(target)) return Entry::mask;  // /dev/null, a link to nothing
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec || size == 0 ? Entry::mask : Entry::rule;
}

// The paths as shell words, apart by `separator`: " " for the words of one
// shell command, ", " for the page's list.
std::string shellWords(const std::vector<std::filesystem::path>& paths, const char* separator) {
  std::string words;
  for (const std::filesystem::path& p : paths) words += (words.empty() ? "" : separator) + shellWord(p.string());
  return words;
}

const char kReload[] = "sudo udevadm control --reload && sudo udevadm trigger";

}  // namespace

const std::vector<std::filesystem::path>& udevRuleFolders() {
  static const std::vector<std::filesystem::path> folders{"/etc/udev/rules.d", "/run/udev/rules.d",
                                                          "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d",
                                                          "/lib/udev/rules.d"};
  return folders;
}

Location locate(const std::filesystem::path& program, const std::vector<std::filesystem::path>& udevFolders,
                const std::filesystem::path& sourceCopy) {
  using Place = Location::Place;
  std::vector<std::filesystem::path> masks;
  for (const std::filesystem::path& folder : udevFolders) {
    const std::filesystem::path entry = folder / kFileName;
    switch (udevEntry(entry)) {
      case Entry::none:
        continue;
      case Entry::rule:
        return {Place::udevReads, entry, std::move(masks)};
      case Entry::mask:
        masks.push_back(entry);
        continue;
    }
  }
  // YQ_UDEV_RULE_FROM_PROGRAM_DIR is the installed rule relative to the
  // installed program's folder (device-updater/CMakeLists.txt).
  if (!program.empty()) {
    const std::filesystem::path installed = (program.parent_path() / YQ_UDEV_RULE_FROM_PROGRAM_DIR).lexically_normal();
    if (isRegularFile(installed)) return {Place::besideProgram, installed, std::move(masks)};
  }
  if (isRegularFile(sourceCopy)) return {Place::sourceTree, sourceCopy, std::move(masks)};
  return {Place::nowhere, {}, std::move(masks)};
}

Location locate(const std::filesystem::path& program) {
  return locate(program, udevRuleFolders(), YQ_UDEV_RULE_SOURCE);
}

Location locateForThisProgram() {
  std::error_code ec;
  return locate(std::filesystem::read_symlink("/proc/self/exe", ec));
}

const std::string& ruleLine() {
  static const std::string line = generated::kRuleLine;
  return line;
}

std::string advice(const Location& location, const std::string& deviceName) {
  const std::string plugAgain = " (or plug the " + deviceName + " in again)";
  const std::string target = std::string("/etc/udev/rules.d/") + kFileName;
  if (!location.masks.empty()) {
    const std::string masked =
        "The udev rule that gives access to it is masked (" + shellWords(location.masks, ", ") + ")";
    const std::string unmask = "sudo rm " + shellWords(location.masks, " ") + " && ";
    switch (location.place) {
      case Location::Place::udevReads:
        return masked + ", so udev does not read its copy (" + shellWord(location.path.string()) +
               "). To remove the mask: " + unmask + kReload + plugAgain +
               "; the rule applies only to the user of a local session at the seat, not to a remote login.";
      case Location::Place::besideProgram:
      case Location::Place::sourceTree:
        return masked + ". To remove the mask and install the rule: " + unmask + "sudo install -m 0644 " +
               shellWord(location.path.string()) + " /etc/udev/rules.d/ && " + kReload + plugAgain + ".";
      case Location::Place::nowhere:
        break;
    }
    return masked + ". To remove the mask and install the rule: " + unmask + "echo " + shellWord(ruleLine()) +
           " | sudo tee " + target + " >/dev/null && " + kReload + plugAgain + ".";
  }
  switch (location.place) {
    case Location::Place::udevReads:
      return "The udev rule that gives access to it is installed (" + shellWord(location.path.string()) +
             "); it applies after: " + kReload + plugAgain +
             ", and only to the user of a local session at the seat, not to a remote login.";
    case Location::Place::besideProgram:
    case Location::Place::sourceTree:
      return std::string("This user may not use its USB device until the udev rule ") + kFileName +
             " is installed: sudo install -m 0644 " + shellWord(location.path.string()) + " /etc/udev/rules.d/ && " +
             kReload + plugAgain + ".";
    case Location::Place::nowhere:
      break;
  }
  return std::string("This user may not use its USB device until the udev rule ") + kFileName + " is installed: echo " +
         shellWord(ruleLine()) + " | sudo tee " + target + " >/dev/null && " + kReload + plugAgain + ".";
}

std::string shellWord(const std::string& text) {
  bool plain = !text.empty();
  for (const char c : text) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                      c == '.' || c == '_' || c == '-' || c == '+' || c == ',' || c == ':' || c == '@' || c == '%';
    plain = plain && safe;
  }
  if (plain) return text;
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'')
      word += "'\\''";
    else
      word += c;
  }
  return word + "'";
}

}  // namespace YQ::UdevRule
