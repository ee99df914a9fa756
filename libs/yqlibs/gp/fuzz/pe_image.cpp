// Fuzz target: a Windows executable image from a file (headers, sections and
// the version resource).
#include <cstddef>
#include <cstdint>
#include <span>

#include "yq/gp/files/PeImage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> image(data, size);
  const auto machine = yq::filesystem::pe::machine(image);
  const auto version = yq::filesystem::pe::fixed_file_version(image);
  // A version resource needs valid headers.
  if (version && !machine) __builtin_trap();
  return 0;
}
