// Version texts: both grammars, printing and ordering.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "yq/version.hpp"

namespace {

bool parse(std::string_view text, yq::version& out) {
  try {
    out = yq::version::parse(text);
    return true;
  } catch (const std::out_of_range&) {
    return false;  // a number beyond 32 bits
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  yq::version v;
  if (!parse(text, v)) return 0;

  // A Semantic Versioning text with identifiers or metadata writes back as it was.
  if (yq::detail::match_semver(text).matched && (!v.pre_release.empty() || !v.build_metadata.empty()) &&
      v.to_string(5) != text)
    std::abort();
  if (v.compare(v) != 0) std::abort();

  // Ordering of the two halves is antisymmetric.
  yq::version a, b;
  if (parse(text.substr(0, size / 2), a) && parse(text.substr(size / 2), b)) {
    const auto ab = a.compare(b);
    const auto ba = b.compare(a);
    if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
  }
  for (unsigned n = 0; n <= 6; ++n) (void)v.to_string(n);
  (void)yq::update_priority_from_string(text);
  (void)yq::update_language_from_string(text);
  return 0;
}
