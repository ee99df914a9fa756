#include "FirmwarePayload.hpp"

#include <limits>

#include "platform/module_resources.hpp"

namespace YQ {

const std::uint8_t* loadFirmwarePayload(unsigned& size) {
  const auto resource = platform::find_module_resource(kFirmwarePayloadType, kFirmwarePayloadName);
  if (!resource || resource->data == nullptr) return nullptr;
  // The download describes an image with 32 bits; a larger one cannot be
  // handed over whole.
  if (resource->size > std::numeric_limits<std::uint32_t>::max() ||
      resource->size > std::numeric_limits<unsigned>::max())
    return nullptr;
  size = static_cast<unsigned>(resource->size);
  return resource->data;
}

std::optional<std::uint64_t> carriedPayloadSize() {
  unsigned size = 0;
  if (loadFirmwarePayload(size) == nullptr) return std::nullopt;
  return size;
}

}  // namespace YQ
