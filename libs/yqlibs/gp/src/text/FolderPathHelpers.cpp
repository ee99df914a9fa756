/*
 * Turns a UTF-8 folder name into a path ending in a separator, and assigns an integer only when it
 * changes.
 */
#include "yq/gp/text/FolderPathHelpers.hpp"

#include "yq/gp/files/FileSystemHelpers.hpp"

namespace YQ::GP {

std::filesystem::path toFolderPath(const std::string& folder) {
  return yq::filesystem::utf8_to_path(folder + static_cast<char>(std::filesystem::path::preferred_separator));
}

bool setIfDifferent(std::int32_t* target, std::int32_t value) noexcept {
  // A null target counts as unchanged.
  if (target == nullptr || *target == value) return false;
  *target = value;
  return true;
}

}  // namespace YQ::GP
