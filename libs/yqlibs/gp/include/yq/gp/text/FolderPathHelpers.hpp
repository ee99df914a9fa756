#pragma once
// A folder path from UTF-8 text, and storing a value only when it differs.
#include <cstdint>
#include <filesystem>
#include <string>

namespace YQ::GP {

// The text with one native separator appended (a text that already ends in
// one gets a second), as a path (yq::filesystem::utf8_to_path: text that is
// not UTF-8 raises its filesystem_error). An empty text gives the root.
std::filesystem::path toFolderPath(const std::string& folder);

// When *target already holds the value: false, nothing written. Otherwise
// stores it and returns true. A null target is left alone (false).
bool setIfDifferent(std::int32_t* target, std::int32_t value) noexcept;

}  // namespace YQ::GP
