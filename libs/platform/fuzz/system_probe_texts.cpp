// Fuzz target: the kernel texts the system probe reads (kernel release,
// /proc meminfo and status fields, CPU lists, decimal attribute files).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/system_probe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  platform::parse_kernel_release(text);
  platform::parse_kib_field(text, "MemTotal");
  platform::parse_kib_field(text, "VmRSS");
  platform::parse_decimal(text);
  if (const auto cpus = platform::parse_cpu_list(text, 4096)) {
    if (cpus->size() > 4096) __builtin_trap();
    for (std::size_t i = 1; i < cpus->size(); ++i)
      if ((*cpus)[i - 1] >= (*cpus)[i]) __builtin_trap();
  }
  return 0;
}
