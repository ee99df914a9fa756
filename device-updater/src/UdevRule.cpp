#include "UdevRule.hpp"

#include <system_error>

#include "UdevRuleLine.hpp"

namespace YQ::UdevRule {
namespace {

bool isRegularFile(const std::filesystem::path& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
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
  for (const std::filesystem::path& folder : udevFolders)
    if (isRegularFile(folder / kFileName)) return {Place::udevReads, folder / kFileName};
  // YQ_UDEV_RULE_FROM_PROGRAM_DIR is the installed rule relative to the
  // installed program's folder (device-updater/CMakeLists.txt).
  if (!program.empty()) {
    const std::filesystem::path installed = (program.parent_path() / YQ_UDEV_RULE_FROM_PROGRAM_DIR).lexically_normal();
    if (isRegularFile(installed)) return {Place::besideProgram, installed};
  }
  if (isRegularFile(sourceCopy)) return {Place::sourceTree, sourceCopy};
  return {};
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
