#pragma once
// Test data for the zlib and compressed storages, and zlib's own one-shot
// calls as the oracle they are checked against.
#include <gtest/gtest.h>

#include <string>
#include <zlib.h>

namespace storage_test {

// Compressible text of `n` bytes: words picked by a small generator.
inline std::string textLike(std::size_t n, unsigned seed = 7) {
  static const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "\n", "epsilon ", "zeta ", "42 "};
  std::string s;
  unsigned x = seed;
  while (s.size() < n) {
    x = x * 1103515245u + 12345u;
    s += words[(x >> 16) % 8];
  }
  s.resize(n);
  return s;
}

inline std::string deflateWhole(const std::string& data) {
  uLongf len = compressBound(data.size());
  std::string out(len, '\0');
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(data.data()),
                      data.size(), 9),
            Z_OK);
  out.resize(len);
  return out;
}

inline std::string inflateWhole(const std::string& packed, std::size_t size) {
  std::string out(size, '\0');
  uLongf outLen = size;
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &outLen, reinterpret_cast<const Bytef*>(packed.data()),
                       packed.size()),
            Z_OK);
  out.resize(outLen);
  return out;
}

}  // namespace storage_test
