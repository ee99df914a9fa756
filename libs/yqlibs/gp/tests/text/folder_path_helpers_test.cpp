/*
 * Pins down toFolderPath, which appends a separator to the text it gets, and setIfDifferent, which
 * reports whether it changed the target.
 */
#include "yq/gp/text/FolderPathHelpers.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace YQ::GP {
namespace {

TEST(FolderPathHelpers, ToFolderPath) {
  EXPECT_EQ(toFolderPath("").native(), "/");
  EXPECT_EQ(toFolderPath("/srv/data").native(), "/srv/data/");
  // The end of the text is not examined, so a path that already ends in a separator gets a second
  // one.
  EXPECT_EQ(toFolderPath("/srv/data/").native(), "/srv/data//");
  EXPECT_EQ(toFolderPath("caf\xC3\xA9").native(), "caf\xC3\xA9/");
  EXPECT_THROW(toFolderPath("bad\xFF"), std::filesystem::filesystem_error);
}

TEST(FolderPathHelpers, SetIfDifferent) {
  std::int32_t value = 0;
  EXPECT_TRUE(setIfDifferent(&value, 5));
  EXPECT_EQ(value, 5);
  EXPECT_FALSE(setIfDifferent(&value, 5));
  EXPECT_EQ(value, 5);
  EXPECT_FALSE(setIfDifferent(nullptr, 1));
}

}  // namespace
}  // namespace YQ::GP
