// The state rules that every basic storage follows, side by side: how each one
// applies a seek and which state it lands in, and how each recovers from a
// short read.
#include "yq/gp/storage/IStorage.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "ScratchDir.hpp"
#include "yq/gp/storage/FileStorage.hpp"
#include "yq/gp/storage/MemoryMappedStorage.hpp"
#include "yq/gp/storage/MemoryStorage.hpp"

namespace {

using namespace YQ::GP;
using storage_test::ScratchDir;

// Each digit equals its own offset, so the bytes a read returns also tell where it started: "234"
// can only come from position 2.
const std::string kTen = "0123456789";

enum class Kind { Memory, MemoryMapped, StdioFile, MappedFile };

const char* name(Kind k) {
  switch (k) {
    case Kind::Memory:
      return "memory";
    case Kind::MemoryMapped:
      return "memory-mapped";
    case Kind::StdioFile:
      return "stdio file";
    case Kind::MappedFile:
      return "mapped file";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so a new kind
  // needs a case of its own here and in openOver.
  return "?";
}

// One storage of the given kind over the ten bytes, open with the given mode,
// positioned at 0 with state 1.
struct Opened {
  // Filled for Kind::Memory alone; the other kinds work on ten.bin and leave it empty. Members are
  // destroyed in reverse order, so the storage goes before this string does.
  std::string buffer;
  std::unique_ptr<IStorage> storage;
};

Opened openOver(Kind kind, int mode, const ScratchDir& dir) {
  Opened o;
  // Written for every kind, although Memory takes its bytes from o.buffer and does not open the
  // file.
  const auto path = dir.file("ten.bin", kTen);
  switch (kind) {
    case Kind::Memory: {
      o.buffer = kTen;
      auto s = std::make_unique<MemoryStorage>();
      s->openBuffer(mode, o.buffer.data(), o.buffer.size());
      o.storage = std::move(s);
      break;
    }
    case Kind::MemoryMapped: {
      auto s = std::make_unique<MemoryMappedStorage>();
      EXPECT_TRUE(s->open(path, mode));
      // 0, 0 asks for a view of the whole file: the table below expects seeks up to position 9 to
      // succeed.
      EXPECT_NE(s->mapView(0, 0), nullptr);
      o.storage = std::move(s);
      break;
    }
    case Kind::StdioFile: {
      auto s = std::make_unique<FileStorage>();
      EXPECT_TRUE(s->open(path, mode, FileStorage::NoLock));
      o.storage = std::move(s);
      break;
    }
    case Kind::MappedFile: {
      auto s = std::make_unique<FileStorage>();
      // An end of 0 stands for the end of the file, so this view spans all ten bytes.
      EXPECT_TRUE(s->openMapped(path, mode, 0, 0));
      o.storage = std::move(s);
      break;
    }
  }
  return o;
}

struct SeekCase {
  Kind kind;
  int openMode;
  bool failFirst;  // a read past the end first leaves state 3 at position 10
  // 0, 1 and 2 count from the beginning, the current position and the end. 7 is no valid mode and
  // moves nothing, but on a Memory storage it still clears a failure: at position 10 state 3
  // becomes 2.
  int seekMode;
  // In mode 2 the sign depends on the kind. Memory and StdioFile add the offset to the end, so -4
  // gives 10 - 4 = 6; MemoryMapped and MappedFile subtract it, so 4 gives 6 and 1 gives 9.
  std::int64_t offset;
  // What tell() returns after the seek. A refused seek leaves the position alone: 0 on a fresh
  // storage, 10 after the failed read.
  std::int64_t position;
  int state;
};

// Memory: targets 0..n, state 2 at n. Memory-mapped: targets strictly below n,
// mode 2 counts back from n, the state stays. Stdio: what the C library allows,
// and states 1 and 2 stay. Mapped file: the view's targets, and a success
// clears the state to 1.
const SeekCase kSeekCases[] = {
    {Kind::Memory, 1, false, 0, 4, 4, 1},        {Kind::Memory, 3, false, 0, 10, 10, 2},
    {Kind::Memory, 1, false, 0, 11, 0, 3},       {Kind::Memory, 1, false, 0, -1, 0, 3},
    {Kind::Memory, 3, false, 1, 3, 3, 1},        {Kind::Memory, 1, false, 2, 0, 10, 2},
    {Kind::Memory, 1, false, 2, -4, 6, 1},       {Kind::Memory, 1, false, 2, 1, 0, 3},
    {Kind::Memory, 1, false, 7, 5, 0, 1},        {Kind::Memory, 1, true, 1, -3, 10, 3},
    {Kind::Memory, 1, true, 0, 2, 2, 1},         {Kind::Memory, 1, true, 2, -1, 9, 1},
    {Kind::Memory, 1, true, 7, 0, 10, 2},

    {Kind::MemoryMapped, 1, false, 0, 4, 4, 1},  {Kind::MemoryMapped, 3, false, 0, 9, 9, 1},
    {Kind::MemoryMapped, 1, false, 0, 10, 0, 3}, {Kind::MemoryMapped, 1, false, 1, 3, 3, 1},
    {Kind::MemoryMapped, 1, false, 2, 0, 0, 3},  {Kind::MemoryMapped, 3, false, 2, 1, 9, 1},
    {Kind::MemoryMapped, 1, false, 2, 4, 6, 1},  {Kind::MemoryMapped, 1, false, 2, -1, 0, 3},
    {Kind::MemoryMapped, 1, false, 7, 4, 0, 1},  {Kind::MemoryMapped, 1, true, 1, -3, 7, 3},
    {Kind::MemoryMapped, 1, true, 0, 2, 2, 3},

    {Kind::StdioFile, 1, false, 0, 4, 4, 1},     {Kind::StdioFile, 3, false, 0, 10, 10, 1},
    {Kind::StdioFile, 1, false, 0, 11, 11, 1},   {Kind::StdioFile, 1, false, 0, -1, 0, 3},
    {Kind::StdioFile, 3, false, 1, 3, 3, 1},     {Kind::StdioFile, 1, false, 2, 0, 10, 1},
    {Kind::StdioFile, 1, false, 2, -4, 6, 1},    {Kind::StdioFile, 1, false, 7, 4, 0, 1},
    {Kind::StdioFile, 1, true, 1, -3, 10, 3},    {Kind::StdioFile, 1, true, 0, 2, 2, 1},
    {Kind::StdioFile, 3, true, 2, -1, 9, 1},

    {Kind::MappedFile, 1, false, 0, 4, 4, 1},    {Kind::MappedFile, 3, false, 0, 9, 9, 1},
    {Kind::MappedFile, 1, false, 0, 10, 0, 3},   {Kind::MappedFile, 1, false, 1, 3, 3, 1},
    {Kind::MappedFile, 1, false, 2, 0, 0, 3},    {Kind::MappedFile, 3, false, 2, 1, 9, 1},
    {Kind::MappedFile, 1, false, 7, 4, 0, 1},    {Kind::MappedFile, 1, true, 1, -3, 10, 3},
    {Kind::MappedFile, 1, true, 0, 2, 2, 1},     {Kind::MappedFile, 3, true, 2, 1, 9, 1},
};

TEST(IStorageTest, SeekTableOfEveryBasicStorage) {
  for (const SeekCase& c : kSeekCases) {
    // A new folder and storage for each row, so no position or state carries over. The storage is
    // declared after the folder and is therefore destroyed before it.
    ScratchDir dir;
    Opened o = openOver(c.kind, c.openMode, dir);
    SCOPED_TRACE(std::string(name(c.kind)) + " open " + std::to_string(c.openMode) + (c.failFirst ? " failed" : "") +
                 " seek(" + std::to_string(c.offset) + ", " + std::to_string(c.seekMode) + ")");
    // The expected states assume a start in state 1. A failure here ends the whole test, not just
    // this row.
    ASSERT_EQ(o.storage->state(), StorageOk);
    if (c.failFirst) {
      char sink[16];
      // Eleven bytes are asked of ten: ten arrive, the position becomes 10 and the shortfall sets
      // state 3.
      EXPECT_EQ(o.storage->read(sink, 11), 10u);
      ASSERT_EQ(o.storage->state(), StorageFailed);
    }
    o.storage->seek(c.offset, c.seekMode);
    EXPECT_EQ(o.storage->tell(), c.position);
    EXPECT_EQ(o.storage->state(), c.state);
  }
}

TEST(IStorageTest, ShortReadIsReportedAndASeekFromTheStartRecovers) {
  // MemoryMapped is left out because a seek from the beginning does not clear its state 3, as its
  // last row in the table shows.
  for (Kind kind : {Kind::Memory, Kind::StdioFile, Kind::MappedFile}) {
    SCOPED_TRACE(name(kind));
    ScratchDir dir;
    Opened o = openOver(kind, StorageModeRead, dir);
    IStorage& s = *o.storage;
    char buf[32] = {};
    // From 6 only four of the 20 bytes asked for remain, so the read is short but still delivers
    // them.
    s.seek(6, SeekFromBeginning);
    EXPECT_EQ(s.read(buf, 20), 4u);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(s.state(), StorageFailed);
    // Refused while failed: reads, and seeks from the current position.
    EXPECT_EQ(s.read(buf, 1), 0u);
    // The target would be 10 - 5 = 5, inside the data, so it is the failed state that refuses this
    // seek and not the range.
    s.seek(-5, SeekFromCurrent);
    EXPECT_EQ(s.state(), StorageFailed);
    // A seek from the beginning clears the failure.
    s.seek(2, SeekFromBeginning);
    EXPECT_EQ(s.state(), StorageOk);
    EXPECT_EQ(s.read(buf, 3), 3u);
    EXPECT_EQ(std::string(buf, 3), "234");
    EXPECT_EQ(s.tell(), 5);
  }
}

TEST(IStorageTest, ThirtyTwoBitFormsWidenAndCut) {
  std::string bytes(100, 'x');
  MemoryStorage s;
  s.openBuffer(StorageModeRead, bytes.data(), bytes.size());
  // 100 - 10 = 90, which holds only if the negative offset keeps its sign on the way to the seek.
  // Both ways of asking for the position must then agree.
  s.setPosition(-10, SeekFromEnd);
  EXPECT_EQ(s.position(), 90);
  EXPECT_EQ(s.tell(), 90);
  s.close();
  // A closed storage has no position, and this form reports that as -1 just as tell() does.
  EXPECT_EQ(s.position(), -1);
}

TEST(IStorageTest, SeekModeCheck) {
  EXPECT_EQ(toSeekMode(0), 0);
  EXPECT_EQ(toSeekMode(1), 1);
  EXPECT_EQ(toSeekMode(2), 2);
  // 3 and -1 are the nearest values on either side of the valid range 0 to 2.
  for (int bad : {3, -1, 100}) {
    try {
      toSeekMode(bad);
      // Reached only when nothing was thrown. It records the failure and lets the loop go on to
      // the next value.
      ADD_FAILURE() << bad << " accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "GP::toSeekMode: unknown seek mode");
    }
  }
}

TEST(IStorageTest, FreshStoragesAreClosed) {
  MemoryStorage m;
  MemoryMappedStorage mm;
  FileStorage f;
  // Going through the base pointer holds all three classes to the same starting values. The
  // position is -1 and not 0, which tells a closed storage from one open at its beginning.
  for (IStorage* s : std::initializer_list<IStorage*>{&m, &mm, &f}) {
    EXPECT_EQ(s->mode(), 0);
    EXPECT_EQ(s->state(), 0);
    EXPECT_EQ(s->flags(), 0u);
    EXPECT_FALSE(s->isOpen());
    EXPECT_EQ(s->tell(), -1);
  }
}

}  // namespace
