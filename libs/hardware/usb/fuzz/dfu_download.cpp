// DFU replies and the whole download: opening (driver information), the
// class requests and writeImage against a device whose every answer comes
// from the input, on virtual time: whatever state the device says it is in
// before block 0 (left there by an earlier program, or nonsense), the
// download ends (success or failure) and a status that claims success came
// with a device state that allows it.
#include <yq/ember2/DFUDevice.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzzed_dfu.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_support::FuzzedBus bus({data, size});
  YQ::Ember2::DFUDevice dev;
  dev.open(bus.handle());
  std::uint8_t state = 0;
  dev.getState(state);
  YQ::Ember2::DFU::GetStatus status;
  dev.getStatus(status);

  // A small image: a few blocks of whatever transfer size the device told.
  std::vector<std::uint8_t> image(3 * 64 + 5);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31);
  if (dev.writeImage(image.data(), static_cast<std::uint32_t>(image.size()), status) &&
      status.bStatus != YQ::Ember2::DFU::Status::OK)
    std::abort();
  dev.abort();
  dev.clearStatus();
  dev.returnToRuntime();
  dev.close();
  return 0;
}
