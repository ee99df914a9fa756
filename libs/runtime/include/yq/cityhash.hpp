#pragma once
// CityHash v1.1 (the 32-, 64- and 128-bit family without the CRC variants).
// Results are those of the published algorithm on a little-endian machine;
// the symbol table stores CityHash64 of every interned text.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace yq::city {

// first = low 64 bits, second = high 64 bits.
using uint128 = std::pair<std::uint64_t, std::uint64_t>;

inline std::uint64_t Uint128Low64(const uint128& x) noexcept { return x.first; }
inline std::uint64_t Uint128High64(const uint128& x) noexcept { return x.second; }

// Hashes 128 input bits down to 64 bits of output.
std::uint64_t Hash128to64(const uint128& x) noexcept;

std::uint64_t CityHash64(const char* s, std::size_t len) noexcept;
std::uint64_t CityHash64WithSeed(const char* s, std::size_t len, std::uint64_t seed) noexcept;
std::uint64_t CityHash64WithSeeds(const char* s, std::size_t len, std::uint64_t seed0, std::uint64_t seed1) noexcept;
uint128 CityHash128(const char* s, std::size_t len) noexcept;
uint128 CityHash128WithSeed(const char* s, std::size_t len, uint128 seed) noexcept;
std::uint32_t CityHash32(const char* s, std::size_t len) noexcept;

inline std::uint64_t CityHash64(std::string_view s) noexcept { return CityHash64(s.data(), s.size()); }
inline std::uint32_t CityHash32(std::string_view s) noexcept { return CityHash32(s.data(), s.size()); }
inline uint128 CityHash128(std::string_view s) noexcept { return CityHash128(s.data(), s.size()); }

}  // namespace yq::city
