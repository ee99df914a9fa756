// Fuzz target: a file from outside appended to as a resource container. The
// writer reads its header; entries go in only when it is accepted.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "yq/gp/containers/ResourceContainerWriter.hpp"
#include "platform/testing/scratch_dir.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A scratch folder of the process's own, removed at its exit.
  static const platform::testing::ScratchDir scratch;
  static const std::filesystem::path path = scratch / "input.rsrc";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  YQ::GP::ResourceContainerWriter writer;
  if (writer.open(path, true)) {
    writer.addBuffer(1, 2, data, size);
    writer.addFile(3, 4, path);
  }
  writer.reset();
  std::filesystem::remove(path);
  return 0;
}
