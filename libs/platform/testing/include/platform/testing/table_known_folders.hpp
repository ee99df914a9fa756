#pragma once
// Known folders for tests: the folders of a table; anything else is missing.
#include <filesystem>
#include <map>
#include <optional>

#include "platform/known_folders.hpp"

namespace platform::testing {

class TableKnownFolders final : public KnownFolders {
 public:
  std::map<Guid, std::filesystem::path> folders;
  std::optional<std::filesystem::path> find(const Guid& id) override {
    const auto it = folders.find(id);
    if (it == folders.end()) return std::nullopt;
    return it->second;
  }
};

}  // namespace platform::testing
