#pragma once
// Sums and products of sizes that stop at UINT64_MAX instead of wrapping:
// what a file declares may be anything, and a bound compared against a
// wrapped figure would let it through.
#include <cstdint>

namespace YQ::UIA::detail {

inline std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}

inline std::uint64_t saturatingMul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t r = 0;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

}  // namespace YQ::UIA::detail
