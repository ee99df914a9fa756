// Firmware containers: the first two input bytes give the container's size;
// that many bytes are the container, the rest the answers of the device it
// is written to (on virtual time).
#include <yq/ember2/DFUDevice.hpp>
#include <yq/ember2/DFUFirmwareFile.hpp>

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzzed_dfu.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t containerSize = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
  // A scratch folder of the process's own, removed at its exit.
  static const platform::testing::ScratchDir scratch;
  static const fs::path file = scratch / "container.bin";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 2), static_cast<std::streamsize>(containerSize));
  }
  fuzz_support::FuzzedBus bus({data + 2 + containerSize, size - 2 - containerSize});
  YQ::Ember2::DFUDevice dev;
  dev.open(bus.handle());
  for (int selector = 0; selector < 2; ++selector) dev.upgradeFromFile(file.string(), selector);
  dev.close();
  return 0;
}
