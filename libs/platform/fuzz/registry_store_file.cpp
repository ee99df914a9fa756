// The registry store's file: any content loads or is set aside with a reason,
// and a store that loaded saves a file that loads again.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/registry_store.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A scratch folder of the process's own, removed at its exit.
  static const platform::testing::ScratchDir scratch;
  static const fs::path dir = scratch.path();
  const fs::path file = dir / "registry.json";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  platform::RegistryStore store(file);
  if (!store.load_error().empty()) {
    // Set aside as damaged: the file is gone, the store starts empty.
    if (fs::exists(file)) std::abort();
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind("registry.json.damaged-", 0) == 0) fs::remove(e.path());
    return 0;
  }
  // A change makes the store write its file; that file loads again.
  platform::RegistryStore::Key k;
  if (store.create_key(platform::RegRoot::current_user, "Software\\Fuzz", k) != 0) return 0;
  platform::RegistryStore again(file);
  if (!again.load_error().empty()) std::abort();
  return 0;
}
