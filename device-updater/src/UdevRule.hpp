#pragma once
// The udev rule that lets the user at the seat open the maker's USB devices
// (libs/platform/udev/70-korvane-usb.rules). `cmake --install` puts it with
// the program, where a package's udev rules go below the prefix
// (<prefix>/lib/udev/rules.d beside <prefix>/bin/DTQ7Updater); the page that
// reports a keyboard the user may not open names the copy it finds here.
#include <filesystem>
#include <string>

namespace YQ::UdevRule {

// The rule for the program at `program`: the copy installed with it when
// that is a file, else the copy in the source tree the program was built
// from (an absolute path, whether or not that tree is still there).
std::filesystem::path locate(const std::filesystem::path& program);
// The same for the running program.
std::filesystem::path locateForThisProgram();

// `text` as one word of a POSIX shell command: as it is when it has only
// characters no shell treats specially, else in single quotes.
std::string shellWord(const std::string& text);

}  // namespace YQ::UdevRule
