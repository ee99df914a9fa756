#pragma once
// The udev rule that lets the user at the seat open the maker's USB devices
// (libs/platform/udev/70-korvane-usb.rules). `cmake --install` puts it with
// the program, where a package's udev rules go below the prefix
// (<prefix>/lib/udev/rules.d beside <prefix>/bin/DTQ7Updater); the page that
// reports a keyboard the user may not open says where the rule is and what
// is left to do.
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

namespace YQ::UdevRule {

// The rule's file name.
inline constexpr char kFileName[] = "70-korvane-usb.rules";

// Where the rule is, as the page tells the user.
struct Location {
  enum class Place {
    udevReads,      // in a folder udev reads: installed, only a reload is left
    besideProgram,  // installed with the program in a folder udev does not read
    sourceTree,     // the source tree the program was built from holds it
    nowhere,        // no copy: the page gives the rule's line itself
  };
  Place place = Place::nowhere;
  std::filesystem::path path;  // the copy found (absolute); empty when nowhere
  // The entries of the rule's name in udev's folders that hide the copy
  // found (udev reads, of the entries of one name, only that of its first
  // folder): a link to /dev/null, the way a rule is masked, or any other
  // entry that holds nothing (an empty file, a link to nothing). In udev's
  // order; empty when the rule is not masked.
  std::vector<std::filesystem::path> masks;
  // The files of the rule's name in udev's folders that hold text but not
  // the rule's line (only a comment, an edited copy without the keyboard's
  // line) and so hide the copy found as a mask does. In udev's order.
  std::vector<std::filesystem::path> withoutRule;
};

// The folders udev reads rules from (systemd's udev on Debian 12):
// /etc/udev/rules.d, /run/udev/rules.d, /usr/local/lib/udev/rules.d,
// /usr/lib/udev/rules.d and /lib/udev/rules.d.
const std::vector<std::filesystem::path>& udevRuleFolders();

// The rule for the program at `program`: a copy in one of `udevFolders`,
// else the copy installed with the program, else `sourceCopy`; each only
// when it is a regular file. In `udevFolders` (in udev's order) a copy
// counts only when it is a regular file that holds the rule's line, read as
// udev reads it (comment lines skipped, a line ending in a backslash joined
// to the next, blanks outside quotes and at the ends not counted; a file
// this user may not read counts); any other entry of the rule's name but a
// folder (which udev passes over) hides the copies after it.
Location locate(const std::filesystem::path& program, const std::vector<std::filesystem::path>& udevFolders,
                const std::filesystem::path& sourceCopy);
// The same with udev's folders and the source tree the program was built
// from.
Location locate(const std::filesystem::path& program);
// The same for the running program.
Location locateForThisProgram();

// The rule's one line, as the program carries it.
const std::string& ruleLine();

// Whether a rules file's `text` holds the rule's line, read as udev reads
// it: lines whose first character past the blanks is '#' skipped, a line
// ending in a backslash joined to the next one without it (one left joined
// at the end not read), blanks outside quoted values and at the ends not
// counted. One line at a time; a read that fails counts as holding it.
bool holdsRule(std::istream& text);

// What the page says about the rule at `location` for a `deviceName` the
// user may not open: where it is and the commands left to run, whatever
// folder they are run in. A masked rule is said to be masked, by its masks'
// paths; a rule hidden by files without it is said to be hidden by them,
// by their paths; and the commands first remove what hides the rule.
std::string advice(const Location& location, const std::string& deviceName);

// `text` as one word of a POSIX shell command: as it is when it has only
// characters no shell treats specially, else in single quotes.
std::string shellWord(const std::string& text);

}  // namespace YQ::UdevRule
