// Device paths: the ids read from any path text.
#include <yq/ember2/USBDeviceIdentity.hpp>
#include <yq/ember2/USBDeviceInfo.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string path;
  for (std::size_t i = 0; i + 1 < size; i += 2) path.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  YQ::Ember2::USBDeviceInfo info;
  YQ::Ember2::parseIdsFromPath(path, info);
  // The same bytes as a narrow path.
  std::u16string narrow(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
  YQ::Ember2::parseIdsFromPath(narrow, info);
  return 0;
}
