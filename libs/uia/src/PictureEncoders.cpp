// Picture files out: JPEG (libjpeg) and uncompressed 32-bit TGA.
#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "platform/little_endian.hpp"
#include "yq/gp/storage/FileStream.hpp"
#include "yq/gp/storage/Stream.hpp"
#include "yq/uia/Picture.hpp"

namespace YQ::UIA {
namespace {

using YQ::GP::Stream;

struct JpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

constexpr std::size_t kJpegOutput = 1024;

struct JpegDestination {
  jpeg_destination_mgr pub;
  Stream* stream;
  JOCTET buffer[kJpegOutput];
};

void jpegInitDestination(j_compress_ptr info) {
  auto* d = reinterpret_cast<JpegDestination*>(info->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kJpegOutput;
}

boolean jpegEmpty(j_compress_ptr info) {
  auto* d = reinterpret_cast<JpegDestination*>(info->dest);
  if (d->stream->write(d->buffer, kJpegOutput) != kJpegOutput) ERREXIT(info, JERR_FILE_WRITE);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kJpegOutput;
  return TRUE;
}

void jpegTermDestination(j_compress_ptr info) {
  auto* d = reinterpret_cast<JpegDestination*>(info->dest);
  const std::size_t n = kJpegOutput - d->pub.free_in_buffer;
  if (n != 0 && d->stream->write(d->buffer, n) != n) ERREXIT(info, JERR_FILE_WRITE);
}

// Rows handed to libjpeg at a time.
constexpr JDIMENSION kJpegRows = 16;

struct JpegJob {
  const Picture* picture;
  jpeg_compress_struct info;
  JpegError error;
  JpegDestination destination;
  JSAMPROW rows[kJpegRows];
};

bool encodeJpeg(JpegJob& job) {
  const Picture& p = *job.picture;
  jpeg_compress_struct& info = job.info;
  info.image_width = static_cast<JDIMENSION>(p.width());
  info.image_height = static_cast<JDIMENSION>(p.height());
  // The picture's rows as they are: a pixel 0xAARRGGBB in native byte
  // order, of which libjpeg takes red, green and blue and skips alpha.
  info.input_components = 4;
  info.in_color_space = std::endian::native == std::endian::little ? JCS_EXT_BGRX : JCS_EXT_XRGB;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  // Rows from row 0, whatever the origin.
  auto* pixels = reinterpret_cast<JSAMPLE*>(const_cast<std::uint32_t*>(p.pixels()));
  const std::size_t rowBytes = std::size_t{info.image_width} * 4;
  while (info.next_scanline < info.image_height) {
    const JDIMENSION count = std::min(kJpegRows, info.image_height - info.next_scanline);
    for (JDIMENSION i = 0; i < count; ++i) job.rows[i] = pixels + (info.next_scanline + i) * rowBytes;
    jpeg_write_scanlines(&info, job.rows, count);
  }
  jpeg_finish_compress(&info);
  return true;
}

bool runJpeg(JpegJob& job, Stream& stream) {
  job.info.err = jpeg_std_error(&job.error.pub);
  job.error.pub.error_exit = jpegErrorExit;
  bool ok = false;
  if (setjmp(job.error.jump) == 0) {
    jpeg_create_compress(&job.info);
    job.destination.pub.init_destination = jpegInitDestination;
    job.destination.pub.empty_output_buffer = jpegEmpty;
    job.destination.pub.term_destination = jpegTermDestination;
    job.destination.stream = &stream;
    job.info.dest = &job.destination.pub;
    ok = encodeJpeg(job);
  }
  jpeg_destroy_compress(&job.info);
  return ok;
}

}  // namespace

bool Picture::saveJPEG(Stream& stream) const {
  if (m_width <= 0 || m_height <= 0 || m_width > JPEG_MAX_DIMENSION || m_height > JPEG_MAX_DIMENSION) return false;
  auto* job = static_cast<JpegJob*>(std::calloc(1, sizeof(JpegJob)));
  if (job == nullptr) return false;
  job->picture = this;
  const bool ok = runJpeg(*job, stream);
  std::free(job);
  return ok;
}

namespace {

// Writes a whole file through a stream that replaces the old file only when
// `save` wrote everything and the close succeeded.
template <typename Save>
bool saveFile(const std::filesystem::path& path, Save save) {
  YQ::GP::FileStream file;
  if (!file.open(path, YQ::GP::StorageModeWrite)) return false;
  if (!save(file)) {
    file.abandon();
    return false;
  }
  return file.close();
}

}  // namespace

bool Picture::saveJPEGFile(const std::filesystem::path& path) const {
  return saveFile(path, [this](Stream& stream) { return saveJPEG(stream); });
}

bool Picture::saveTGAFile(const std::filesystem::path& path) const {
  if (m_width > 65535 || m_height > 65535) return false;
  const std::uint64_t whole = 18 + std::uint64_t{static_cast<std::uint32_t>(m_width)} * m_height * 4;
  const std::int32_t expected = whole > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(whole);
  return saveFile(path, [this, expected](Stream& stream) { return saveTGA(stream) == expected; });
}

// The header's fields are little-endian, as the format has them, and the
// pixel words are stored as they lie in memory (blue, green, red, alpha),
// whatever the stream's byte order.
std::int32_t Picture::saveTGA(Stream& stream) const {
  if (m_width > 65535 || m_height > 65535) return 0;  // not describable by the header
  std::uint64_t written = 0;
  const auto put = [&](const void* data, std::uint64_t n) { written += stream.write(data, n); };
  std::uint8_t header[18] = {0, 0, 2};
  platform::le::put16(header + 12, static_cast<std::uint16_t>(m_width));
  platform::le::put16(header + 14, static_cast<std::uint16_t>(m_height));
  header[16] = 32;
  put(header, sizeof header);
  // Rows bottom to top, each word as blue, green, red, alpha.
  std::uint8_t* row = nullptr;
  if (m_width > 0 && m_height > 0) {
    row = static_cast<std::uint8_t*>(std::malloc(std::size_t{static_cast<std::uint32_t>(m_width)} * 4));
    if (row == nullptr) return static_cast<std::int32_t>(written);
    for (std::int32_t y = m_height - 1; y >= 0; --y) {
      const std::uint32_t* in = m_pixels + std::size_t{static_cast<std::uint32_t>(y)} * m_width;
      for (std::int32_t x = 0; x < m_width; ++x) platform::le::put32(row + 4 * x, in[x]);
      put(row, std::uint64_t{static_cast<std::uint32_t>(m_width)} * 4);
    }
    std::free(row);
  }
  return written > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(written);
}

}  // namespace YQ::UIA
