// Fuzz target: a request message as the elevated file broker receives it.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <span>

#include "platform/elevated_broker.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace platform::broker_protocol;
  const auto request = parse_request(std::span<const std::uint8_t>(data, size));
  if (request) {
    if (request->data.size() > max_transfer || request->count > max_transfer) __builtin_trap();
    // What parses encodes back to the same bytes.
    const auto again = encode_request(*request);
    if (again.size() != size || !std::equal(again.begin(), again.end(), data)) __builtin_trap();
    acceptable_path(request->path);
  }
  return 0;
}
