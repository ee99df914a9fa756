// Fuzz target: an MO translation catalog from outside, read as a resource.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "yq/gp/storage/ResourceStorage.hpp"
#include "yq/gp/text/TranslationCatalog.hpp"

// Opens the input as an in-memory resource, parses a catalog from it and looks up one key,
// whatever the parse returned.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > std::numeric_limits<std::uint32_t>::max()) return 0;
  YQ::GP::ResourceStream stream;
  // Empty input may come with a null pointer, so a valid address with length 0 replaces it.
  if (!stream.resourceStorage().openMemory(size == 0 ? reinterpret_cast<const std::uint8_t*>("") : data,
                                           static_cast<std::uint32_t>(size))) {
    return 0;
  }
  YQ::GP::TranslationCatalog catalog;
  catalog.readMO(stream);
  (void)catalog.lookup("a");
  return 0;
}
