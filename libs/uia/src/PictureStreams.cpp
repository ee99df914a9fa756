/*
 * Stores a picture as nested chunks and loads it again, and builds the file name of a scaled
 * picture. The outer chunk holds the size, the properties and the pixels in that order, with
 * numbers in little-endian form whatever the machine. Writer and reader share the order and the
 * byte offsets, so they have to change together. Loading gathers the pixels in a separate buffer
 * and resizes the picture only once the pixel chunk has been checked.
 */
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/little_endian.hpp"
#include "yq/gp/files/FileSystemHelpers.hpp"
#include "yq/gp/storage/ChunkStream.hpp"
#include "yq/uia/Picture.hpp"

namespace YQ::UIA {
namespace {

// Pixel words go through the chunk stream in blocks of this many.
constexpr std::size_t kBlockWords = 16384;

// writeTagged() does not look at this result; it asks stream.ok() once at its end.
bool writeLE32(YQ::GP::ChunkStream& stream, std::uint32_t v) {
  std::uint8_t b[4];
  platform::le::put32(b, v);
  return stream.write(b, 4);
}

}  // namespace

bool Picture::writeTagged(YQ::GP::ChunkStream& stream) const {
  stream.beginChunk(PictureChunk);
  stream.beginChunk(PictureSizeChunk);
  writeLE32(stream, static_cast<std::uint32_t>(m_width));
  writeLE32(stream, static_cast<std::uint32_t>(m_height));
  stream.endChunk();

  // Offsets: alpha 0, layout 1, count 5, horizontal flag 9, vertical flag 10, left 11, top 15,
  // right 19, bottom 23, which makes 27 bytes. The insets go left, top, right, bottom here, but
  // top, bottom, left, right in PictureProperties::write().
  std::uint8_t props[PicturePropertiesChunkSize];
  props[0] = hasAlpha();
  platform::le::put32(props + 1, frameLayout());
  platform::le::put32(props + 5, frameCount());
  props[9] = (insetFlags() & HorizontalInsetsFlag) ? 1 : 0;
  props[10] = (insetFlags() & VerticalInsetsFlag) ? 1 : 0;
  platform::le::put32(props + 11, static_cast<std::uint32_t>(leftInset()));
  platform::le::put32(props + 15, static_cast<std::uint32_t>(topInset()));
  platform::le::put32(props + 19, static_cast<std::uint32_t>(rightInset()));
  platform::le::put32(props + 23, static_cast<std::uint32_t>(bottomInset()));
  stream.beginChunk(PicturePropertiesChunk);
  stream.write(props, sizeof props);
  stream.endChunk();

  stream.beginChunk(PicturePixelsChunk);
  // Without a pixel buffer the chunk is still written, only empty, because the reader enters it in
  // any case.
  const std::size_t count = m_pixels != nullptr ? pixelCount() : 0;
  std::vector<std::uint8_t> block(std::min(count, kBlockWords) * 4);
  for (std::size_t done = 0; done < count && stream.ok();) {
    // 20000 words go out as 16384 and then 3616; the buffer is sized for the larger first block
    // and reused.
    const std::size_t n = std::min(count - done, kBlockWords);
    for (std::size_t i = 0; i < n; ++i) platform::le::put32(block.data() + 4 * i, m_pixels[done + i]);
    stream.write(block.data(), static_cast<std::uint32_t>(n * 4));
    done += n;
  }
  stream.endChunk();
  // The first endChunk() closes the pixels, this one the outer picture chunk.
  stream.endChunk();
  return stream.ok();
}

bool Picture::readTagged(YQ::GP::ChunkStream& stream) {
  // Zeroed so that the sizes decoded below have defined values even when the read delivers
  // nothing.
  std::uint8_t size[8] = {};
  stream.enterChunk(PictureChunk);
  stream.enterChunk(PictureSizeChunk);
  stream.read(size, sizeof size);
  stream.leaveChunk();
  // A stored size above INT32_MAX turns negative here, 0xFFFFFFFF becoming −1, and is refused by
  // the range check below.
  const auto width = static_cast<std::int32_t>(platform::le::get32(size));
  const auto height = static_cast<std::int32_t>(platform::le::get32(size + 4));

  std::uint8_t props[PicturePropertiesChunkSize] = {};
  stream.enterChunk(PicturePropertiesChunk);
  if (!stream.read(props, sizeof props)) return false;  // nothing set from a cut chunk
  // The three flag bytes must be exactly 0 or 1; another value fails the stream, which the ok()
  // check after the chunk turns into a false return.
  stream.setFailedIf(props[0] > 1 || props[9] > 1 || props[10] > 1);
  setHasAlpha(props[0] != 0);
  setFrameLayout(platform::le::get32(props + 1));
  setFrameCount(platform::le::get32(props + 5));
  setHorizontalInsets(props[9] != 0);
  setVerticalInsets(props[10] != 0);
  setLeftInset(static_cast<std::int32_t>(platform::le::get32(props + 11)));
  setTopInset(static_cast<std::int32_t>(platform::le::get32(props + 15)));
  setRightInset(static_cast<std::int32_t>(platform::le::get32(props + 19)));
  setBottomInset(static_cast<std::int32_t>(platform::le::get32(props + 23)));
  stream.leaveChunk();
  if (!stream.ok()) return false;

  // The size must be one allocate can make, and the pixel chunk exactly its
  // words: nothing of the picture changes before the whole chunk has come.
  if (width < 0 || height < 0 ||
      !fitsAllocation(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height), m_leadIn)) {
    stream.setFailedIf(true);
    return false;
  }
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  stream.enterChunk(PicturePixelsChunk);
  // The words grow as they arrive, never from the announced size alone.
  std::vector<std::uint32_t> words;
  std::vector<std::uint8_t> block;
  for (std::size_t done = 0; done < count && stream.ok();) {
    const std::size_t n = std::min(count - done, kBlockWords);
    block.resize(n * 4);
    if (!stream.read(block.data(), static_cast<std::uint32_t>(n * 4))) break;
    words.resize(done + n);
    for (std::size_t i = 0; i < n; ++i) words[done + i] = platform::le::get32(block.data() + 4 * i);
    done += n;
  }
  if (!stream.ok()) return false;
  // Not one byte more than the size says.
  stream.allowShortRead();
  std::uint8_t extra = 0;
  // Here a successful read is the error: it means the chunk holds more than width × height words.
  stream.setFailedIf(stream.read(&extra, 1));
  stream.leaveChunk();
  stream.leaveChunk();
  if (!stream.ok()) return false;
  setSize(width, height, true);
  // get32 has already put the words in native order, so a plain copy will do. An empty picture
  // skips it because memcpy must not be given null pointers, even for zero bytes.
  if (count != 0) std::memcpy(m_pixels, words.data(), count * 4);
  return stream.ok();
}

std::string scaledFileName(std::string_view path, float factor) {
  if (factor == 1.0f || std::isnan(factor)) return std::string(path);
  try {
    const std::filesystem::path p = yq::filesystem::path_from_utf8(path);
    std::filesystem::path name = p.stem();
    name += "@2x";
    name += p.extension();
    return yq::filesystem::path_to_utf8(p.parent_path() / name);
  } catch (const std::filesystem::filesystem_error&) {
    return std::string(path);  // not UTF-8
  }
}

}  // namespace YQ::UIA
