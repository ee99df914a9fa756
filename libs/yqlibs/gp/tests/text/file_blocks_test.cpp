#include "text/FileBlocks.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/testing/scratch_dir.hpp"

namespace {

using namespace YQ::GP::DETAIL;
using platform::testing::ScratchDir;

constexpr std::size_t MiB = 1024 * 1024;

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  std::mt19937 random(static_cast<std::uint32_t>(size));
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

struct Descriptor {
  int fd;
  explicit Descriptor(const char* path, int flags = O_RDONLY) : fd(::open(path, flags | O_CLOEXEC)) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

struct Outcome {
  std::optional<std::uint64_t> count;
  std::string bytes;
};

Outcome readAll(int fd, BlockReading how) {
  Outcome out;
  out.count = readFileBlocks(
      fd, [&out](const char* data, std::size_t size) { out.bytes.append(data, size); }, how);
  return out;
}

const char* nameOf(BlockReading how) {
  switch (how) {
    case BlockReading::Auto:
      return "auto";
    case BlockReading::Sequential:
      return "sequential";
    case BlockReading::Overlapped:
      return "overlapped";
  }
  return "?";
}

constexpr BlockReading AllWays[] = {BlockReading::Auto, BlockReading::Sequential, BlockReading::Overlapped};

// Sizes around the blocks of both ways of reading, below and above the size
// from which a file is read overlapped.
TEST(FileBlocksTest, HandsOverEveryByteInOrder) {
  const ScratchDir dir;
  const std::string data = pattern(OverlappedFrom + 3 * MiB + 7);
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, MiB / 4 + 1, MiB - 1, MiB, MiB + 1, 4 * MiB,
                                 5 * MiB + 3, static_cast<std::size_t>(OverlappedFrom), data.size()}) {
    const auto file = dir.file("data", data.substr(0, size));
    for (const BlockReading how : AllWays) {
      const Descriptor in(file.c_str());
      const Outcome got = readAll(in.fd, how);
      ASSERT_TRUE(got.count.has_value()) << size << " " << nameOf(how);
      EXPECT_EQ(*got.count, size) << nameOf(how);
      EXPECT_TRUE(got.bytes == data.substr(0, size)) << size << " " << nameOf(how);
    }
  }
}

// From the descriptor's position; overlapped reading leaves it there.
TEST(FileBlocksTest, StartsAtThePosition) {
  const ScratchDir dir;
  const std::string data = pattern(6 * MiB + 11);
  const auto file = dir.file("data", data);
  for (const BlockReading how : {BlockReading::Sequential, BlockReading::Overlapped}) {
    const Descriptor in(file.c_str());
    const off_t start = static_cast<off_t>(MiB + 12345);
    ASSERT_EQ(::lseek(in.fd, start, SEEK_SET), start);
    const Outcome got = readAll(in.fd, how);
    ASSERT_TRUE(got.count.has_value()) << nameOf(how);
    EXPECT_TRUE(got.bytes == data.substr(static_cast<std::size_t>(start))) << nameOf(how);
    if (how == BlockReading::Overlapped) {
      EXPECT_EQ(::lseek(in.fd, 0, SEEK_CUR), start);
    }
  }
}

// Several files read overlapped at once, each with its own ring and thread.
TEST(FileBlocksTest, ConcurrentReadsKeepTheirBlocksApart) {
  const ScratchDir dir;
  constexpr int Files = 4;
  std::string data[Files];
  std::filesystem::path files[Files];
  for (int i = 0; i < Files; ++i) {
    data[i] = pattern(4 * MiB + 1000 * static_cast<std::size_t>(i) + 1);
    data[i][0] = static_cast<char>(i);
    files[i] = dir.file("data" + std::to_string(i), data[i]);
  }
  for (int round = 0; round < 3; ++round) {
    Outcome got[Files];
    std::thread readers[Files];
    for (int i = 0; i < Files; ++i) {
      readers[i] = std::thread([&, i] {
        const Descriptor in(files[i].c_str());
        got[i] = readAll(in.fd, BlockReading::Overlapped);
      });
    }
    for (std::thread& reader : readers) reader.join();
    for (int i = 0; i < Files; ++i) {
      EXPECT_EQ(got[i].count, std::optional<std::uint64_t>(data[i].size())) << i;
      EXPECT_TRUE(got[i].bytes == data[i]) << i;
    }
  }
}

// A pipe cannot be read at offsets: overlapped reading falls back to reading
// it in turn.
TEST(FileBlocksTest, ReadsAPipe) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const std::string data = pattern(3 * MiB + 5);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t put = ::write(ends[1], data.data() + done, std::min<std::size_t>(70000, data.size() - done));
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    ::close(ends[1]);
  });
  const Outcome got = readAll(ends[0], BlockReading::Overlapped);
  writer.join();
  ::close(ends[0]);
  ASSERT_TRUE(got.count.has_value());
  EXPECT_EQ(*got.count, data.size());
  EXPECT_TRUE(got.bytes == data);
}

// A read that fails part way: memory read through /proc/self/mem, from a
// mapping of a file cut short after it was mapped. The pages past the new end
// cannot be read, so the read fails there, after the bytes before it.
TEST(FileBlocksTest, ReadErrorPartWayFails) {
  const ScratchDir dir;
  const std::string data = pattern(6 * MiB);
  const auto file = dir.file("mapped", data);
  const Descriptor backing(file.c_str(), O_RDWR);
  ASSERT_GE(backing.fd, 0);
  void* const mapping = ::mmap(nullptr, data.size(), PROT_READ, MAP_SHARED, backing.fd, 0);
  ASSERT_NE(mapping, MAP_FAILED);
  const std::size_t readable = 5 * MiB;
  ASSERT_EQ(::ftruncate(backing.fd, static_cast<off_t>(readable)), 0);
  for (const BlockReading how : {BlockReading::Sequential, BlockReading::Overlapped}) {
    const Descriptor memory("/proc/self/mem");
    if (memory.fd < 0) GTEST_SKIP() << "no /proc/self/mem";
    const auto address = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(mapping));
    ASSERT_EQ(::lseek(memory.fd, address, SEEK_SET), address);
    const Outcome got = readAll(memory.fd, how);
    EXPECT_FALSE(got.count.has_value()) << nameOf(how);
    EXPECT_EQ(got.bytes.size(), readable) << nameOf(how);
    EXPECT_TRUE(got.bytes == data.substr(0, got.bytes.size())) << nameOf(how);
  }
  ::munmap(mapping, data.size());
}

// A consumer that gives up on an endless file: the reading stops, the
// exception passes on, nothing hangs.
TEST(FileBlocksTest, ConsumerExceptionStopsTheReading) {
  for (const BlockReading how : {BlockReading::Sequential, BlockReading::Overlapped}) {
    for (const std::size_t limit : {std::size_t{1}, 6 * MiB}) {
      const Descriptor zero("/dev/zero");
      ASSERT_GE(zero.fd, 0);
      std::size_t seen = 0;
      const auto consume = [&](const char* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(data[i], 0);
        seen += size;
        if (seen >= limit) throw std::runtime_error("enough");
      };
      EXPECT_THROW(readFileBlocks(zero.fd, consume, how), std::runtime_error) << nameOf(how) << " " << limit;
    }
  }
}

// A file cut short while it is read: what is handed over is a prefix of the
// old content, and the count says how much.
TEST(FileBlocksTest, FileCutShortWhileRead) {
  const ScratchDir dir;
  const std::string data = pattern(OverlappedFrom + MiB);
  for (const BlockReading how : {BlockReading::Sequential, BlockReading::Overlapped}) {
    const auto file = dir.file("shrinking", data);
    const Descriptor in(file.c_str());
    std::string bytes;
    const std::optional<std::uint64_t> count = readFileBlocks(
        in.fd,
        [&](const char* block, std::size_t size) {
          if (bytes.empty()) std::filesystem::resize_file(file, 2 * MiB);
          bytes.append(block, size);
        },
        how);
    ASSERT_TRUE(count.has_value()) << nameOf(how);
    EXPECT_EQ(*count, bytes.size()) << nameOf(how);
    EXPECT_LT(bytes.size(), data.size()) << nameOf(how);
    EXPECT_TRUE(bytes == data.substr(0, bytes.size())) << nameOf(how);
  }
}

}  // namespace
