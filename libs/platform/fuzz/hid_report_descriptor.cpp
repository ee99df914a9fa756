// Fuzz target: any bytes as a HID report descriptor. Reading it must end
// (no descriptor can make it loop or grow without bound), and what it
// declares must agree with the capabilities: every report length fits the
// 16-bit byte length of its kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/hid.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> descriptor(data, data + size);
  const auto layout = platform::parse_hid_report_descriptor(descriptor);
  platform::HidCaps caps;
  const auto status = platform::hidp_get_caps(platform::HidPreparsedData{descriptor}, caps);
  if (layout.has_value() != (status == platform::hidp_status_success)) std::abort();
  if (!layout) return 0;
  for (auto kind : {platform::HidReportKind::input, platform::HidReportKind::output, platform::HidReportKind::feature})
    for (const auto& [id, bits] : layout->bits(kind)) {
      const auto length = layout->report_length(kind, id);
      if (!length || *length > layout->byte_length(kind) || *length > 0xFFFF) std::abort();
    }
  return 0;
}
