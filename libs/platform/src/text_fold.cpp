#include "platform/text_fold.hpp"

#include <utf8proc.h>

#include <boost/container/small_vector.hpp>
#include <cstdint>

namespace platform {

namespace {

using CodePoints = boost::container::small_vector<utf8proc_int32_t, 64>;

// A run of UTF-8 text without unpaired surrogates.
struct Run {
  boost::container::small_vector<utf8proc_uint8_t, 64> bytes;
  std::size_t code_points = 0;
};

bool is_surrogate(char32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

// Appends the canonical decomposition of one run of UTF-8 text (canonically
// ordered), composed again for the precomposed form.
bool fold_run(FoldForm form, Run& run, CodePoints& out) {
  if (run.bytes.empty()) return true;
  const auto options = static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE);
  const auto length = static_cast<utf8proc_ssize_t>(run.bytes.size());
  // Every code point decomposes canonically to at most four.
  CodePoints buffer(run.code_points * 4);
  utf8proc_ssize_t n = utf8proc_decompose(run.bytes.data(), length, buffer.data(),
                                          static_cast<utf8proc_ssize_t>(buffer.size()), options);
  if (n < 0 || static_cast<std::size_t>(n) > buffer.size()) return false;
  if (form == FoldForm::precomposed) {
    n = utf8proc_normalize_utf32(buffer.data(), n, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (n < 0) return false;
  }
  out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  run.bytes.clear();
  run.code_points = 0;
  return true;
}

}  // namespace

std::size_t fold_string(FoldForm form, std::u16string_view source, std::span<char16_t> destination) noexcept {
  if (source.empty()) return 0;
  try {
    // Split at unpaired surrogates, which pass through; fold the runs between.
    CodePoints folded;
    Run run;
    for (std::size_t i = 0; i < source.size();) {
      char32_t cp = source[i++];
      if (cp >= 0xD800 && cp <= 0xDBFF && i < source.size() && source[i] >= 0xDC00 && source[i] <= 0xDFFF)
        cp = 0x10000 + ((cp - 0xD800) << 10) + (source[i++] - 0xDC00);
      if (is_surrogate(cp)) {
        if (!fold_run(form, run, folded)) return 0;
        folded.push_back(static_cast<utf8proc_int32_t>(cp));
        continue;
      }
      utf8proc_uint8_t bytes[4];
      const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), bytes);
      run.bytes.insert(run.bytes.end(), bytes, bytes + n);
      ++run.code_points;
    }
    if (!fold_run(form, run, folded)) return 0;

    std::size_t written = 0;
    for (const utf8proc_int32_t cp : folded) {
      const std::size_t units = cp >= 0x10000 ? 2 : 1;
      if (written + units > destination.size()) return 0;
      if (units == 2) {
        destination[written++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        destination[written++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        destination[written++] = static_cast<char16_t>(cp);
      }
    }
    return written;
  } catch (...) {
    // Only allocation for long sources can throw; a failure like any other.
    return 0;
  }
}

}  // namespace platform
