/*
 * Checks that file locks are exclusive between separate opens of one file, even within one
 * process, and that a waiting lock is granted once the holder unlocks. Descriptors and FILE
 * pointers are both used, and a missing file gives false instead of a lock.
 */
#include "yq/gp/files/FileLocks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "../storage/ScratchDir.hpp"

namespace {

using namespace yq::filesystem;
using storage_test::ScratchDir;

TEST(FileLocksTest, TwoOpensOfOneFileConflict) {
  ScratchDir dir;
  const auto p = dir.file("f", "x");
  const int a = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
  const int b = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
  const int reader = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(try_lock_file(a));
  EXPECT_TRUE(try_lock_file(a));  // the same open may lock again
  EXPECT_FALSE(try_lock_file(b));
  EXPECT_FALSE(try_lock_file(reader));
  EXPECT_TRUE(unlock_file(a));
  EXPECT_TRUE(try_lock_file(reader));
  // A lock taken through the read-only open is exclusive too, so it keeps the writer out.
  EXPECT_FALSE(try_lock_file(b));
  EXPECT_TRUE(unlock_file(reader));
  EXPECT_TRUE(try_lock_file(b));
  ::close(a);
  ::close(b);
  ::close(reader);
}

TEST(FileLocksTest, WaitingLockIsGrantedOnUnlock) {
  ScratchDir dir;
  const auto p = dir.file("f", "x");
  std::FILE* holder = std::fopen(p.c_str(), "r+b");
  ASSERT_TRUE(lock_file(holder));
  std::atomic<bool> granted{false};
  std::thread waiter([&] {
    std::FILE* f = std::fopen(p.c_str(), "r+b");
    granted = lock_file(f);
    std::fclose(f);
  });
  // Gives the waiter time to block in lock_file; a waiter that starts late also leaves granted
  // false.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(granted.load());
  EXPECT_TRUE(unlock_file(holder));
  // Joining first makes sure the result of lock_file has been stored before it is read.
  waiter.join();
  EXPECT_TRUE(granted.load());
  std::fclose(holder);
}

TEST(FileLocksTest, NoFileNoLock) {
  EXPECT_FALSE(try_lock_file(static_cast<std::FILE*>(nullptr)));
  EXPECT_FALSE(lock_file(-1));
  EXPECT_FALSE(unlock_file(file_ref(nullptr, -1)));
  EXPECT_EQ(file_ref(nullptr, 7).native_handle(), 7);
}

}  // namespace
