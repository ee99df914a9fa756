#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

#include "yq/gp/storage/MemoryStream.hpp"
#include "yq/uia/Picture.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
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
  jpeg_compress_struct info{};
  jpeg_error_mgr err{};
  info.err = jpeg_std_error(&err);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(p.width());
  info.image_height = static_cast<JDIMENSION>(p.height());
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = rgb.data() + std::size_t{info.next_scanline} * p.width() * 3;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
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

}  // namespace
