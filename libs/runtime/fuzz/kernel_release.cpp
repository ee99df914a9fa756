// Kernel release texts as the operating-system version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "yq/os_version.hpp"

// Feeds arbitrary bytes to the kernel release parser and aborts unless the result is the zero
// version or four non-negative numbers from a text that starts with a digit.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const yq::version v = yq::detail::version_from_kernel_release(text);
  if (v.has_fourth) {
    if (text.empty() || text[0] < '0' || text[0] > '9') std::abort();
    if (v.major < 0 || v.minor < 0 || v.patch < 0 || v.fourth < 0) std::abort();
    // The four numbers read back as themselves.
    const std::string dotted = v.to_string(4);
    if (yq::detail::version_from_kernel_release(dotted).to_string(4) != dotted) std::abort();
  } else if (!v.is_zero()) {
    // Without a fourth number, a partly filled version counts as a failure.
    std::abort();
  }
  return 0;
}
