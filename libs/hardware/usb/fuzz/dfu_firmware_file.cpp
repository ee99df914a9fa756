// DFU firmware files: any file loads or is refused; a file that loads keeps
// its bytes, and its suffix and checksum are read without reading past it.
#include <yq/ember2/DFUFirmwareFile.hpp>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/testing/scratch_dir.hpp"
namespace fs = std::filesystem;

namespace fuzz_support {
// The input as a file of its own (one per process, rewritten every time), in
// a scratch folder of the process's own, removed at its exit.
inline std::string inputFile(const std::uint8_t* data, std::size_t size) {
  static const platform::testing::ScratchDir scratch;
  static const fs::path file = scratch / "input.bin";
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return file.string();
}
}  // namespace fuzz_support

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  YQ::Ember2::DFUFirmwareFile file;
  if (!file.load(fuzz_support::inputFile(data, size))) return 0;
  if (file.size() != size) std::abort();
  (void)file.payloadSize();
  (void)file.tag();
  (void)file.suffix();
  (void)file.hasKnownTag();
  (void)file.checkCrc();
  (void)file.isValid();
  return 0;
}
