// The YQ_SIMULATED_DEVICES text: it parses into entries or errors, never
// crashes, and every "dtq7" entry either gives a keyboard configuration or a
// clear error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/sim/devices.hpp"
#include "platform/sim/keyboard.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::ParsedSpec parsed = platform::parse_device_spec(text);
  for (auto& entry : parsed.entries) {
    if (entry.spec.kind() != platform::keyboard_device_kind) continue;
    try {
      (void)platform::keyboard_config_from_spec(entry.spec);
    } catch (const platform::SpecError&) {
    }
  }
  return 0;
}
