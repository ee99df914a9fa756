// Reading the start of a file: the limit, refusals, and the descriptor made
// close-on-exec while it is open.
#include "read_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/testing/scratch_dir.hpp"
#include "platform/thread.hpp"

namespace {

namespace fs = std::filesystem;
using platform::read_file_prefix;

TEST(ReadFile, ReadsUpToTheLimitAndRefusesWhatCannotBeRead) {
  platform::testing::ScratchDir scratch;
  const std::string text(10000, 'x');
  scratch.file("a", text);
  EXPECT_EQ(read_file_prefix(scratch.path() / "a", 1 << 20), text);
  EXPECT_EQ(read_file_prefix(scratch.path() / "a", 9999), text.substr(0, 9999));
  EXPECT_EQ(read_file_prefix(scratch.path() / "a", 0), "");
  scratch.file("empty", "");
  EXPECT_EQ(read_file_prefix(scratch.path() / "empty", 10), "");
  EXPECT_EQ(read_file_prefix(scratch.path() / "missing", 10), std::nullopt);
  EXPECT_EQ(read_file_prefix(scratch.path(), 10), std::nullopt);  // a folder
}

TEST(ReadFile, TheDescriptorIsClosedOnExecWhileOpen) {
  // A reader of a FIFO stays open until the writer closes; meanwhile its
  // descriptor is found among the process's own. The writer's open returns
  // once the reader's open has the FIFO, which puts its descriptor in the
  // table a moment later. The walk looks at each descriptor through its /proc
  // entry (stat follows the link to the file), never at the descriptors
  // themselves, which other threads open and close meanwhile.
  platform::testing::ScratchDir scratch;
  const fs::path fifo = scratch.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::optional<std::string> read;
  std::thread reader = platform::start_thread([&] { read = read_file_prefix(fifo, 100); });
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the reader to open
  ASSERT_GE(writer, 0);
  struct stat own {};
  ASSERT_EQ(::stat(fifo.c_str(), &own), 0);
  int found = -1;
  while (found < 0) {
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
      const int fd = std::stoi(entry.path().filename().string());
      struct stat st {};
      if (fd != writer && ::stat(entry.path().c_str(), &st) == 0 && st.st_ino == own.st_ino && st.st_dev == own.st_dev)
        found = fd;
    }
    if (found < 0) std::this_thread::yield();
  }
  EXPECT_NE(::fcntl(found, F_GETFD) & FD_CLOEXEC, 0);  // open until the write below
  ASSERT_EQ(::write(writer, "abc", 3), 3);
  ::close(writer);
  platform::join_thread(reader);
  EXPECT_EQ(read, "abc");
}

}  // namespace
