#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/testing/isolated_child.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "platform/testing/small_file_system.hpp"
#include "support/ImageFixtures.hpp"
#include "yq/gp/storage/FileStream.hpp"
#include "yq/gp/storage/MemoryStream.hpp"
#include "yq/uia/Picture.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::testing::folderListing;
using platform::testing::ScratchDir;
using YQ::GP::MemoryStream;
using YQ::UIA::Picture;

Bytes written(MemoryStream& s) {
  auto& m = s.memoryStorage();
  return Bytes(m.data(), m.data() + m.tell());
}

TEST(PictureEncoders, TwoByTwoTgaWrittenByHand) {
  Picture p;
  ASSERT_TRUE(p.setSize(2, 2, false));
  p.pixels()[0] = 0x11223344;  // top left
  p.pixels()[1] = 0x55667788;
  p.pixels()[2] = 0x99AABBCC;  // bottom left
  p.pixels()[3] = 0xDDEEFF00;
  p.setOrigin({1, 1});  // not applied
  MemoryStream s;
  ASSERT_TRUE(s.openGrowable(YQ::GP::StorageModeReadWrite, 0, 64));
  EXPECT_EQ(p.saveTGA(s), 34);
  const Bytes expected = {0,    0,    2,    0,    0,    0,    0,    0,    0, 0, 0, 0, 2, 0, 2, 0, 32, 0,  // header
                          0xCC, 0xBB, 0xAA, 0x99, 0x00, 0xFF, 0xEE, 0xDD,  // bottom row first
                          0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
  EXPECT_EQ(written(s), expected);

  // Read back with alpha.
  s.memoryStorage().seek(0, YQ::GP::SeekFromBeginning);
  Picture q;
  ASSERT_TRUE(q.loadTGA(s, true));
  EXPECT_EQ(std::vector<std::uint32_t>(q.pixels(), q.pixels() + 4),
            std::vector<std::uint32_t>(p.pixels(), p.pixels() + 4));
  EXPECT_EQ(q.hasAlpha(), 1);
}

TEST(PictureEncoders, TgaEdges) {
  Picture empty;
  MemoryStream s;
  ASSERT_TRUE(s.openGrowable(YQ::GP::StorageModeReadWrite, 0, 64));
  EXPECT_EQ(empty.saveTGA(s), 18);
  EXPECT_EQ(written(s).size(), 18u);
  // Wider than a header can say: nothing written.
  Picture wide;
  ASSERT_TRUE(wide.setSize(65536, 1, false));
  MemoryStream w;
  ASSERT_TRUE(w.openGrowable(YQ::GP::StorageModeReadWrite, 0, 64));
  EXPECT_EQ(wide.saveTGA(w), 0);
  EXPECT_EQ(w.memoryStorage().tell(), 0);
  Picture widest;
  ASSERT_TRUE(widest.setSize(65535, 1, false));
  widest.fill(0);
  EXPECT_EQ(widest.saveTGA(w), 18 + 65535 * 4);
  // A storage that takes only 100 bytes: the count is what it took.
  Picture p;
  ASSERT_TRUE(p.setSize(10, 10, false));
  p.fill(0xFF000000);
  Bytes room(100);
  MemoryStream small;
  ASSERT_TRUE(small.openBuffer(YQ::GP::StorageModeReadWrite, room.data(), room.size()));
  EXPECT_EQ(p.saveTGA(small), 100);
}

TEST(PictureEncoders, JpegRoundTripFromRowZero) {
  Picture p;
  ASSERT_TRUE(p.setSize(40, 24, false));
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 40; ++x)
      p.pixels()[y * 40 + x] = static_cast<std::uint32_t>((x % 2) << 24) | (30 + x * 5) << 16 | (60 + y * 4) << 8 | 90;
  p.setOrigin({5, 7});  // rows are read from row 0 whatever the origin
  MemoryStream s;
  ASSERT_TRUE(s.openGrowable(YQ::GP::StorageModeReadWrite, 0, 4096));
  ASSERT_TRUE(p.saveJPEG(s));
  s.memoryStorage().seek(0, YQ::GP::SeekFromBeginning);
  Picture q;
  ASSERT_TRUE(q.loadJPEG(s, true));
  ASSERT_EQ(q.width(), 40);
  ASSERT_EQ(q.height(), 24);
  for (int i = 0; i < 40 * 24; ++i)
    for (int shift = 0; shift < 24; shift += 8)
      ASSERT_LE(std::abs(static_cast<int>((q.pixels()[i] >> shift) & 0xFF) -
                         static_cast<int>((p.pixels()[i] >> shift) & 0xFF)),
                10)
          << i;
}

// libjpeg-turbo alone, from red, green and blue samples, with its defaults
// (quality 75): what saveJPEG writes.
Bytes bareJpeg(const Picture& p) {
  Bytes rgb;
  for (int i = 0; i < p.width() * p.height(); ++i) {
    const std::uint32_t v = p.pixels()[i];
    rgb.insert(rgb.end(),
               {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
  }
  return fixtures::encodeJPEG(p.width(), p.height(), 3, rgb, {.quality = 75});
}

TEST(PictureEncoders, JpegBytesAreLibjpegsFromTheSamePixels) {
  // Sizes that fill no whole MCU and more rows than go to libjpeg at once;
  // alpha of every value, which the file does not carry.
  const struct { int width, height; } sizes[] = {{1, 1}, {7, 9}, {37, 23}, {100, 70}, {16, 33}};
  for (const auto& size : sizes) {
    Picture p;
    ASSERT_TRUE(p.setSize(size.width, size.height, false));
    std::uint32_t noise = 2463534242u;
    for (int y = 0; y < size.height; ++y)
      for (int x = 0; x < size.width; ++x) {
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        const std::uint32_t smooth = static_cast<std::uint32_t>((x * 5) & 0xFF) << 16 |
                                     static_cast<std::uint32_t>((y * 7) & 0xFF) << 8 |
                                     static_cast<std::uint32_t>((x + y) * 3 & 0xFF);
        p.pixels()[y * size.width + x] = (noise & 0xFF000000u) | ((smooth + (noise & 0x070707)) & 0xFFFFFF);
      }
    MemoryStream s;
    ASSERT_TRUE(s.openGrowable(YQ::GP::StorageModeReadWrite, 0, 4096));
    ASSERT_TRUE(p.saveJPEG(s));
    EXPECT_EQ(written(s), bareJpeg(p)) << size.width << " x " << size.height;
  }
}

TEST(PictureEncoders, JpegFailsOnAFailingStorageAndEmptyPictures) {
  Picture p;
  ASSERT_TRUE(p.setSize(64, 64, false));
  for (int i = 0; i < 64 * 64; ++i) p.pixels()[i] = static_cast<std::uint32_t>(i) * 2654435761u;
  Bytes room(700);
  MemoryStream small;
  ASSERT_TRUE(small.openBuffer(YQ::GP::StorageModeReadWrite, room.data(), room.size()));
  EXPECT_FALSE(p.saveJPEG(small));
  MemoryStream readOnly;
  ASSERT_TRUE(readOnly.openBuffer(YQ::GP::StorageModeRead, room.data(), room.size()));
  EXPECT_FALSE(p.saveJPEG(readOnly));
  Picture empty;
  MemoryStream s;
  ASSERT_TRUE(s.openGrowable(YQ::GP::StorageModeReadWrite, 0, 64));
  EXPECT_FALSE(empty.saveJPEG(s));
}

// A TGA file is little-endian throughout: the same bytes through a stream
// of either byte order, and read back through either.
TEST(PictureEncoders, TgaIsTheSameFileWhateverTheStreamsByteOrder) {
  Picture p;
  ASSERT_TRUE(p.setSize(300, 2, false));  // 300 = 0x012C: a swapped read gives 0x2C01
  for (int i = 0; i < 600; ++i) p.pixels()[i] = static_cast<std::uint32_t>(i) * 2654435761u;
  p.pixels()[300] = 0x80C0D0E0;  // bottom left, the first pixel stored
  Bytes files[2];
  for (const int order : {1, 2}) {
    MemoryStream s;
    ASSERT_TRUE(s.openGrowable(YQ::GP::StorageModeReadWrite, 0, 4096));
    s.setByteOrder(order);
    EXPECT_EQ(p.saveTGA(s), 18 + 300 * 2 * 4) << order;
    files[order - 1] = written(s);
  }
  EXPECT_EQ(files[0], files[1]);
  const Bytes header = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x2C, 0x01, 0x02, 0x00, 32, 0};
  ASSERT_EQ(files[0].size(), 18u + 2400u);
  EXPECT_EQ(Bytes(files[0].begin(), files[0].begin() + 18), header);
  EXPECT_EQ(Bytes(files[0].begin() + 18, files[0].begin() + 22), (Bytes{0xE0, 0xD0, 0xC0, 0x80}));
  for (const int order : {1, 2}) {
    MemoryStream in;
    ASSERT_TRUE(in.openBuffer(YQ::GP::StorageModeRead, files[0].data(), files[0].size()));
    in.setByteOrder(order);
    Picture q;
    ASSERT_TRUE(q.loadTGA(in, true)) << order;
    ASSERT_EQ(q.width(), 300) << order;
    ASSERT_EQ(q.height(), 2) << order;
    EXPECT_EQ(std::vector<std::uint32_t>(q.pixels(), q.pixels() + 600),
              std::vector<std::uint32_t>(p.pixels(), p.pixels() + 600))
        << order;
  }

  // Files of the other kinds the reader takes read the same through either
  // order too: 16-bit values and run-length pixel words are little-endian.
  struct Case {
    const char* name;
    Bytes file;
    std::vector<std::uint32_t> pixels;
  };
  const Case cases[] = {
      {"16-bit",
       {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 1, 0, 16, 0x20, 0xFF, 0x7F, 0x1F, 0x00, 0x00, 0x00},
       {0xFFF8F8F8, 0xFF0000F8, 0x00000000}},
      {"run-length 32-bit",
       {0, 0, 10, 0,    0,    0,    0,    0,    0,    0,    0,    0,    3,    0,
        1, 0, 32, 0x20, 0x81, 0x44, 0x33, 0x22, 0x11, 0x00, 0x88, 0x77, 0x66, 0x55},
       {0x11223344, 0x11223344, 0x55667788}},
  };
  for (const Case& c : cases) {
    for (const int order : {1, 2}) {
      Bytes bytes = c.file;
      MemoryStream in;
      ASSERT_TRUE(in.openBuffer(YQ::GP::StorageModeRead, bytes.data(), bytes.size()));
      in.setByteOrder(order);
      Picture q;
      ASSERT_TRUE(q.loadTGA(in, false)) << c.name << " " << order;
      ASSERT_EQ(q.width(), 3) << c.name << " " << order;
      ASSERT_EQ(q.height(), 1) << c.name << " " << order;
      EXPECT_EQ(std::vector<std::uint32_t>(q.pixels(), q.pixels() + 3), c.pixels) << c.name << " " << order;
    }
  }
}

std::string fileBytes(const std::filesystem::path& p) { return ScratchDir::contents(p); }
std::string asText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Saves to a path write a new file beside the old one, which they replace
// only once every byte reached the disk. Under a file-size limit (in a child
// of its own, SIGXFSZ ignored) the saves report failure and the old files
// stay byte for byte; so does a save through a file stream, whose writes the
// C library took but whose close could not write them out.
TEST(PictureEncoders, FileSavesKeepTheOldFileUnlessWhole) {
  Picture p;
  ASSERT_TRUE(p.setSize(10, 10, false));
  for (int i = 0; i < 100; ++i) p.pixels()[i] = 0xFF000000u | static_cast<std::uint32_t>(i) * 2654435761u;
  Bytes tga, jpeg;
  {
    MemoryStream s;
    ASSERT_TRUE(s.openGrowable(YQ::GP::StorageModeReadWrite, 0, 4096));
    ASSERT_EQ(p.saveTGA(s), 418);
    tga = written(s);
    MemoryStream j;
    ASSERT_TRUE(j.openGrowable(YQ::GP::StorageModeReadWrite, 0, 4096));
    ASSERT_TRUE(p.saveJPEG(j));
    jpeg = written(j);
    ASSERT_GT(jpeg.size(), 200u);
  }
  ScratchDir dir;
  const std::string old = "the old picture file, which must survive";
  const auto tgaPath = dir.file("picture.tga", old);
  const auto jpegPath = dir.file("picture.jpg", old);
  const std::set<std::string> both = {"picture.jpg", "picture.tga"};

  const auto outcome = platform::testing::run_in_child([&]() -> std::string {
    platform::testing::FileSizeLimit limit(200);
    if (!limit.active()) return std::string(platform::testing::child_skip_prefix) + "no file-size limit";
    std::string problems;
    if (p.saveTGAFile(tgaPath)) problems += "saveTGAFile reported a file the limit cut\n";
    if (p.saveJPEGFile(jpegPath)) problems += "saveJPEGFile reported a file the limit cut\n";
    YQ::GP::FileStream stream;
    if (!stream.open(tgaPath, YQ::GP::StorageModeWrite)) problems += "the stream did not open\n";
    if (p.saveTGA(stream) != 418) problems += "the C library did not take all 418 bytes\n";
    if (stream.close()) problems += "the stream's close reported bytes it could not write\n";
    if (fileBytes(tgaPath) != old) problems += "the old TGA file changed\n";
    if (fileBytes(jpegPath) != old) problems += "the old JPEG file changed\n";
    if (folderListing(dir.path()) != both) problems += "debris beside the files\n";
    return problems;
  });
  if (outcome.result == platform::testing::ChildOutcome::skipped) GTEST_SKIP() << outcome.text;
  EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;

  // Without the limit the saves replace the files with what they write to
  // memory.
  ASSERT_TRUE(p.saveTGAFile(tgaPath));
  ASSERT_TRUE(p.saveJPEGFile(jpegPath));
  EXPECT_EQ(fileBytes(tgaPath), asText(tga));
  EXPECT_EQ(fileBytes(jpegPath), asText(jpeg));
  EXPECT_EQ(folderListing(dir.path()), both);

  // Pictures the writers refuse, and a folder, leave everything as it was.
  Picture empty;
  EXPECT_FALSE(empty.saveJPEGFile(jpegPath));
  Picture wide;
  ASSERT_TRUE(wide.setSize(65536, 1, false));
  EXPECT_FALSE(wide.saveTGAFile(tgaPath));
  EXPECT_FALSE(p.saveTGAFile(dir.path()));
  EXPECT_EQ(fileBytes(tgaPath), asText(tga));
  EXPECT_EQ(fileBytes(jpegPath), asText(jpeg));
  EXPECT_EQ(folderListing(dir.path()), both);
}

}  // namespace
