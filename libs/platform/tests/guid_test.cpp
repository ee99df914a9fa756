/*
 * Draws 200 UUIDs and checks the fixed bits and that none repeats.
 */
#include "platform/guid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(UuidCreate, RandomVersionFourUuids) {
  std::set<platform::Guid> seen;
  for (int i = 0; i < 200; ++i) {
    const platform::Guid g = platform::uuid_create();
    EXPECT_EQ(g.data3 >> 12, 4) << "version";
    // The top two bits are binary 10, so this byte runs from 0x80 to 0xBF.
    EXPECT_EQ(g.data4[0] >> 6, 2) << "variant";
    EXPECT_TRUE(seen.insert(g).second) << "repeated UUID";
  }
}

}  // namespace
