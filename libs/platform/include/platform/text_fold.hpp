#pragma once
// Canonical composition and decomposition of short UTF-16 texts, in place of
// the system's string folding with the precomposed and composite maps.
#include <cstddef>
#include <span>
#include <string_view>

namespace platform {

enum class FoldForm {
  precomposed,  // canonical composition (a base and its marks become one character where Unicode has one)
  composite,    // canonical decomposition (a precomposed character becomes its base and marks)
};

// Writes the folded form of `source` to `destination` and gives the number of
// units written. Surrogate pairs are folded as the code point they stand for;
// an unpaired surrogate is copied as it is. Gives 0, the failure, for an empty
// source or when the result does not fit in `destination`; what was written
// to `destination` is then unspecified. Never allocates for sources of up to
// 16 units.
std::size_t fold_string(FoldForm form, std::u16string_view source, std::span<char16_t> destination) noexcept;

}  // namespace platform
