// Fuzz target: a file from outside appended to as a resource container. The
// writer reads its header; entries go in only when it is accepted.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "yq/gp/containers/ResourceContainerWriter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("yq_gp_fuzz_rsrc_" + std::to_string(::getpid()));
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
