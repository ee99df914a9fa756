// Reads arbitrary bytes as a logging configuration file and as the value of
// the logging environment variable. Errors are expected; crashes, hangs and
// exceptions other than the documented ones are not.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "yq/logging/log_level_provider.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace yq::logging::app_client;
  const std::string text(reinterpret_cast<const char*>(data), size);

  std::istringstream in(text);
  const auto result = config_file_log_level_provider::from_stream(in);
  if (result.has_value()) {
    for (const auto& [category, level] : result.value()->levels())
      if (result.value()->level_for(category) != level) __builtin_trap();
  } else if (static_cast<int>(result.error()) < 1 || static_cast<int>(result.error()) > 3) {
    __builtin_trap();
  }

  // The environment value ends at the first NUL, as the C library sees it.
  ::setenv("YQ_FUZZ_logging_categories", text.c_str(), 1);
  const levels_map levels = detail::levels_from_environment("YQ_FUZZ");
  if (levels.size() > known_categories().size()) __builtin_trap();
  return 0;
}
