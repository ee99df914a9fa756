/*
 * Finds which copy of a udev rule is in force and words the shell commands that put it in force.
 * locate walks udev's folders in order, classing each entry of the rule's name through udevEntry
 * and holdsRule, and falls back to the copy beside the program and then the source tree's. The
 * Location it returns carries both the copy found and the entries that hide it, and advice turns
 * that into text. The order of the folders is what decides which entry hides which, so it must
 * stay udev's own.
 */
#include "UdevRule.hpp"

#include <cstdint>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

#include "UdevRuleLine.hpp"

namespace YQ::UdevRule {
namespace {

// Follows links, and an error counts as no file rather than throwing. Only existence is asked:
// locate uses this for the copies outside udev's folders, whose text is not compared with the
// rule.
bool isRegularFile(const std::filesystem::path& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// What udev finds under the rule's name in one of its folders.
enum class Entry { none, rule, mask, withoutRule };

// A rule's line without the blanks outside its quoted values and at its
// ends, which udev passes over: `KEY=="v", B` and ` KEY == "v",B ` alike.
std::string withoutBlanks(const std::string& line) {
  std::string kept;
  bool quoted = false;
  for (const char c : line) {
    // Blanks inside quotes are part of the value and stay: ` KEY == "a b", B ` becomes `KEY=="a
    // b",B`.
    if (c == '"') quoted = !quoted;
    if (quoted || (c != ' ' && c != '\t' && c != '\r' && c != '\n')) kept += c;
  }
  return kept;
}

// Whether the file at `path` holds the rule's line. A file that cannot be
// read counts (udev, as root, may read it).
bool fileHoldsRule(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return !in || holdsRule(in);
}

// Looks first at the entry itself and then at what it leads to. A dangling link exists as an entry
// though its target does not, so it must end as a mask and not as none, which would let the search
// pass over it.
Entry udevEntry(const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::file_status own = std::filesystem::symlink_status(path, ec);
  // Nothing there, or a folder, which udev passes over.
  if (ec || !std::filesystem::exists(own) || std::filesystem::is_directory(own)) return Entry::none;
  const std::filesystem::file_status target = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(target)) return Entry::mask;  // /dev/null, a link to nothing
  // The size is asked before the text is read, so an empty file is a mask, while one with only
  // comments goes on to fileHoldsRule and becomes withoutRule.
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size == 0) return Entry::mask;
  return fileHoldsRule(path) ? Entry::rule : Entry::withoutRule;
}

// The paths as shell words, apart by `separator`: " " for the words of one
// shell command, ", " for the page's list.
std::string shellWords(const std::vector<std::filesystem::path>& paths, const char* separator) {
  std::string words;
  for (const std::filesystem::path& p : paths) words += (words.empty() ? "" : separator) + shellWord(p.string());
  return words;
}

// The reload makes udev take up changed rule files; the trigger replays events for devices already
// plugged in, which a reload alone does not touch.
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
  // Both lists gather only what comes before the first copy that holds the rule, since the search
  // returns there. With a link to /dev/null in /etc/udev/rules.d and a good copy in
  // /usr/lib/udev/rules.d, the place is udevReads, the path is the second file and masks holds the
  // first.
  std::vector<std::filesystem::path> masks;
  std::vector<std::filesystem::path> withoutRule;
  for (const std::filesystem::path& folder : udevFolders) {
    const std::filesystem::path entry = folder / kFileName;
    switch (udevEntry(entry)) {
      case Entry::none:
        continue;
      case Entry::rule:
        return {Place::udevReads, entry, std::move(masks), std::move(withoutRule)};
      case Entry::mask:
        masks.push_back(entry);
        continue;
      case Entry::withoutRule:
        withoutRule.push_back(entry);
        continue;
    }
  }
  // YQ_UDEV_RULE_FROM_PROGRAM_DIR is the installed rule relative to the
  // installed program's folder (device-updater/CMakeLists.txt).
  if (!program.empty()) {
    const std::filesystem::path installed = (program.parent_path() / YQ_UDEV_RULE_FROM_PROGRAM_DIR).lexically_normal();
    if (isRegularFile(installed)) return {Place::besideProgram, installed, std::move(masks), std::move(withoutRule)};
  }
  if (isRegularFile(sourceCopy)) return {Place::sourceTree, sourceCopy, std::move(masks), std::move(withoutRule)};
  return {Place::nowhere, {}, std::move(masks), std::move(withoutRule)};
}

Location locate(const std::filesystem::path& program) {
  return locate(program, udevRuleFolders(), YQ_UDEV_RULE_SOURCE);
}

Location locateForThisProgram() {
  std::error_code ec;
  // If the link cannot be read the path is empty, and locate then skips the copy beside the
  // program and goes on to the source tree's.
  return locate(std::filesystem::read_symlink("/proc/self/exe", ec));
}

const std::string& ruleLine() {
  static const std::string line = generated::kRuleLine;
  return line;
}

bool holdsRule(std::istream& text) {
  // The rule and each line read go through the same stripping, so only spacing may differ. The
  // whole line has to be equal: one with a further key does not count.
  const std::string rule = withoutBlanks(ruleLine());
  std::string joined;
  for (std::string line; std::getline(text, line);) {
    // Taken off before the backslash test, or a continued line with a CRLF ending would not be
    // seen as continued.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    // Skipped without clearing what is joined so far, so a comment between two halves does not
    // part them: `A, \`, `# note`, `B` gives `A, B`.
    if (first != std::string::npos && line[first] == '#') continue;
    if (!line.empty() && line.back() == '\\') {
      line.pop_back();
      joined += line;
      continue;
    }
    joined += line;
    if (withoutBlanks(joined) == rule) return true;
    joined.clear();
  }
  // A line left joined at the end is not read.
  return text.bad();
}

std::string advice(const Location& location, const std::string& deviceName) {
  const std::string plugAgain = " (or plug the " + deviceName + " in again)";
  const std::string target = std::string("/etc/udev/rules.d/") + kFileName;
  // The lists are tested before the place, because udevReads with something in either list still
  // means that udev does not use the copy.
  if (!location.masks.empty() || !location.withoutRule.empty()) {
    // Why udev does not read the rule, and what the commands remove first:
    // the masks, the files without the rule.
    std::string hidden = "The udev rule that gives access to it is ";
    std::string what = "the mask";
    if (location.withoutRule.empty()) {
      hidden += "masked (" + shellWords(location.masks, ", ") + ")";
    } else {
      hidden += "hidden by " + shellWords(location.withoutRule, ", ") +
                (location.withoutRule.size() == 1 ? ", which holds" : ", which hold") + " no rule for it";
      if (!location.masks.empty()) hidden += ", and masked (" + shellWords(location.masks, ", ") + ")";
      what = "what hides it";
    }
    std::vector<std::filesystem::path> removed = location.masks;
    removed.insert(removed.end(), location.withoutRule.begin(), location.withoutRule.end());
    // Removal comes first: tee would write through a link to /dev/null left at the target, and the
    // rule would be lost.
    const std::string remove = "sudo rm " + shellWords(removed, " ") + " && ";
    switch (location.place) {
      case Location::Place::udevReads:
        return hidden + ", so udev does not read its copy (" + shellWord(location.path.string()) + "). To remove " +
               what + ": " + remove + kReload + plugAgain +
               "; the rule applies only to the user of a local session at the seat, not to a remote login.";
      case Location::Place::besideProgram:
      case Location::Place::sourceTree:
        return hidden + ". To remove " + what + " and install the rule: " + remove + "sudo install -m 0644 " +
               shellWord(location.path.string()) + " /etc/udev/rules.d/ && " + kReload + plugAgain + ".";
      case Location::Place::nowhere:
        break;
    }
    // No file is there to install, so the line itself is written. It goes through tee because a
    // plain redirection would be opened by the user's shell, without sudo's rights.
    return hidden + ". To remove " + what + " and install the rule: " + remove + "echo " + shellWord(ruleLine()) +
           " | sudo tee " + target + " >/dev/null && " + kReload + plugAgain + ".";
  }
  // Nothing hides the rule from here on, so no removal is needed and the place alone picks the
  // commands.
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
  // Empty text must be quoted, or the word would vanish from the command; it comes out as ''.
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
