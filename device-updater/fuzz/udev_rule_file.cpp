// The reading of a udev rules file of the rule's name (any bytes an
// administrator may have left there): read to its end one line at a time,
// whatever it holds; and the rule's line after it, on a line of its own past
// an empty one, is always found.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "UdevRule.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream alone(text);
  (void)YQ::UdevRule::holdsRule(alone);
  std::istringstream followed(text + "\n\n" + YQ::UdevRule::ruleLine() + "\n");
  if (!YQ::UdevRule::holdsRule(followed)) std::abort();
  return 0;
}
