// The shared parts of the model classes: the user-data caches.
#include "yq/ember2/models/ModelParts.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace YQ::Ember2::Models {
namespace {

// Builds a fresh cache and checks its length as well as its bytes. The length has to be compared
// because all_of is true for an empty range, so a cache without bytes would otherwise count as
// unread.
template <std::size_t N>
bool unread() {
  UserDataCache<N> cache;
  return cache.bytes.size() == N &&
         std::all_of(cache.bytes.begin(), cache.bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

TEST(ModelParts, UserDataCachesOfEverySizeStartAsNotRead) {
  EXPECT_TRUE(unread<16>());
  EXPECT_TRUE(unread<32>());
  EXPECT_TRUE(unread<63>());
  EXPECT_TRUE(unread<64>());
  EXPECT_TRUE(unread<96>());
  EXPECT_TRUE(unread<128>());
  EXPECT_TRUE(unread<160>());
  EXPECT_TRUE(unread<192>());
  EXPECT_TRUE(unread<224>());
  EXPECT_TRUE(unread<256>());
  EXPECT_TRUE(unread<512>());
}

}  // namespace
}  // namespace YQ::Ember2::Models
