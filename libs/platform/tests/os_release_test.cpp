/*
 * Compares the reported kernel release with the first line of the proc file, skipping where that
 * cannot be read.
 */
#include "platform/os_release.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

TEST(OsRelease, KernelReleaseIsWhatTheKernelPublishes) {
  std::ifstream in("/proc/sys/kernel/osrelease");
  std::string published;
  if (!std::getline(in, published)) GTEST_SKIP() << "no /proc/sys/kernel/osrelease";
  EXPECT_EQ(platform::kernel_release(), published);
}

}  // namespace
