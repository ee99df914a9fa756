#include "UdevRule.hpp"

#include <system_error>

namespace YQ::UdevRule {

std::filesystem::path locate(const std::filesystem::path& program) {
  // YQ_UDEV_RULE_FROM_PROGRAM_DIR is the installed rule relative to the
  // installed program's folder, YQ_UDEV_RULE_SOURCE the source tree's copy
  // (both from device-updater/CMakeLists.txt).
  std::error_code ec;
  const std::filesystem::path installed = (program.parent_path() / YQ_UDEV_RULE_FROM_PROGRAM_DIR).lexically_normal();
  if (!program.empty() && std::filesystem::is_regular_file(installed, ec)) return installed;
  return std::filesystem::path(YQ_UDEV_RULE_SOURCE);
}

std::filesystem::path locateForThisProgram() {
  std::error_code ec;
  return locate(std::filesystem::read_symlink("/proc/self/exe", ec));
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
