// Picture files in: PNG (libpng), JPEG (libjpeg with ICC profiles through
// Little CMS), TGA and Windows bitmaps.
//
// libpng and libjpeg report errors by longjmp: the functions that set a jump
// target keep their state in plain structs owned by their callers, and no
// object with a destructor lives in a frame the jump can leave.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>
#include <lcms2.h>
#include <png.h>

#include "JpegProfiles.hpp"
#include "Saturating.hpp"
#include "platform/little_endian.hpp"
#include "yq/gp/storage/IStorage.hpp"
#include "yq/gp/storage/Stream.hpp"
#include "yq/uia/Picture.hpp"

namespace YQ::UIA {
namespace {

using YQ::GP::IStorage;
using YQ::GP::Stream;

bool healthy(const IStorage* s) {
  return s != nullptr && s->state() != YQ::GP::StorageClosed && s->state() != YQ::GP::StorageFailed;
}

// Bytes from the position to the end of the storage, or -1 when unknown.
std::int64_t bytesLeft(IStorage* s) {
  if (s == nullptr) return -1;
  const std::int64_t at = s->tell();
  if (at < 0) return -1;
  s->seek(0, YQ::GP::SeekFromEnd);
  const std::int64_t end = healthy(s) ? s->tell() : -1;
  s->seek(at, YQ::GP::SeekFromBeginning);
  return end >= at ? end - at : -1;
}

// Reads exactly `count` bytes.
bool readExactly(IStorage* s, void* into, std::uint64_t count) {
  return count == 0 || (s != nullptr && s->read(into, count) == count);
}

bool skipBytes(IStorage* s, std::int64_t count) {
  if (count <= 0) return true;
  s->seek(count, YQ::GP::SeekFromCurrent);
  return healthy(s);
}

// ---- PNG ---------------------------------------------------------------------

// Deflate codes at most 258 bytes in two bits: the image data of a PNG
// cannot be more than 1032 times the bytes that carry it. The slack covers
// the few bytes of a small picture's stream.
constexpr std::uint64_t kPngDeflateRatio = 1032;
constexpr std::uint64_t kPngSlackBytes = 64;

struct PngJob {
  Picture* picture;
  Stream* stream;
  bool alphaCheck;
  png_structp png;
  png_infop info;
  png_bytep* rows;
  // Bytes read ahead of libpng (malloc'ed), handed to it before any more
  // are read from the storage.
  unsigned char* ahead;
  std::size_t aheadSize;
  std::size_t aheadUsed;
};

void pngRead(png_structp png, png_bytep data, std::size_t length) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  const std::size_t early = std::min(length, job->aheadSize - job->aheadUsed);
  if (early != 0) std::memcpy(data, job->ahead + job->aheadUsed, early);
  job->aheadUsed += early;
  if (early == length) return;
  IStorage* s = job->stream->storage();
  const std::uint64_t got = s != nullptr ? s->read(data + early, length - early) : 0;
  if (got < length - early) png_error(png, "the file ends early");
}

// Reads up to `want` bytes ahead of libpng, in pieces that double, stopping
// at the first read that comes short; returns the bytes held ahead.
std::uint64_t readAhead(PngJob& job, std::uint64_t want) {
  IStorage* s = job.stream->storage();
  std::size_t capacity = job.aheadSize;
  while (s != nullptr && job.aheadSize < want) {
    const std::size_t grown =
        static_cast<std::size_t>(std::min<std::uint64_t>(want, std::max<std::size_t>(4096, 2 * capacity)));
    auto* bigger = static_cast<unsigned char*>(std::realloc(job.ahead, grown));
    if (bigger == nullptr) break;
    job.ahead = bigger;
    capacity = grown;
    const std::uint64_t asked = capacity - job.aheadSize;
    const std::uint64_t got = s->read(job.ahead + job.aheadSize, asked);
    job.aheadSize += static_cast<std::size_t>(got);
    if (got < asked) break;
  }
  return job.aheadSize;
}

void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

bool decodePng(PngJob& job) {
  png_structp png = job.png;
  png_infop info = job.info;
  png_set_read_fn(png, &job, pngRead);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colourType = 0, interlace = 0;
  if (png_get_IHDR(png, info, &width, &height, &depth, &colourType, &interlace, nullptr, nullptr) == 0) return false;
  if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
  if (depth == 16) png_set_strip_16(png);
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
      png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
      png_set_gray_to_rgb(png);
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      png_set_gray_to_rgb(png);
      break;
    case PNG_COLOR_TYPE_RGB:
      png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
      png_set_bgr(png);
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      png_set_bgr(png);
      break;
    case PNG_COLOR_TYPE_PALETTE:
      png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
      png_set_palette_to_rgb(png);
      png_set_bgr(png);
      break;
    default:
      return false;
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Four bytes a pixel, or nothing is written.
  if (png_get_rowbytes(png, info) != std::size_t{width} * 4) return false;
  if (width > INT32_MAX || height > INT32_MAX || !Picture::fitsAllocation(width, height)) return false;
  // Image data that cannot come out of the bytes after the header fails
  // before the picture is sized (a cut file fails anyway): its filtered
  // rows, over the deflate ratio, less the slack, must be there. Where the
  // storage tells its size, that is what it holds; where it cannot (a pipe,
  // a decompressing storage), the bytes are read ahead into a buffer until
  // that many have come or the data ends: the read-ahead costs no more than
  // the bytes delivered, and the picture is sized only for data that came.
  const unsigned channels = colourType == PNG_COLOR_TYPE_RGB_ALPHA    ? 4
                            : colourType == PNG_COLOR_TYPE_RGB        ? 3
                            : colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                      : 1;
  // fitsAllocation holds width × height below 2^30 and a pixel takes at
  // most 8 bytes: the rows stay far within 64 bits.
  const std::uint64_t rawRows = std::uint64_t{height} * (1 + (std::uint64_t{width} * depth * channels + 7) / 8);
  const std::uint64_t need =
      rawRows / kPngDeflateRatio > kPngSlackBytes ? rawRows / kPngDeflateRatio - kPngSlackBytes : 0;
  const std::int64_t left = bytesLeft(job.stream->storage());
  const std::uint64_t held = left >= 0 ? static_cast<std::uint64_t>(left) : readAhead(job, need);
  if (held < need) return false;
  Picture& p = *job.picture;
  if (!p.setSize(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), true)) return false;
  job.rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * (height == 0 ? 1 : height)));
  if (job.rows == nullptr) return false;
  for (png_uint_32 i = 0; i < height; ++i)
    job.rows[i] = reinterpret_cast<png_bytep>(p.pixels() + std::size_t{i} * width);
  png_read_image(png, job.rows);
  png_read_end(png, nullptr);
  bool alpha = false;
  if (job.alphaCheck && (colourType == PNG_COLOR_TYPE_PALETTE || colourType == PNG_COLOR_TYPE_GRAY_ALPHA ||
                         colourType == PNG_COLOR_TYPE_RGB_ALPHA)) {
    const std::size_t count = std::size_t{width} * height;
    for (std::size_t i = 0; i < count && !alpha; ++i) alpha = (p.pixels()[i] >> 24) != 255;
  }
  p.setHasAlpha(alpha);
  return true;
}

bool runPng(PngJob& job) {
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  if (job.png == nullptr) return false;
  job.info = png_create_info_struct(job.png);
  if (job.info == nullptr) {
    png_destroy_read_struct(&job.png, nullptr, nullptr);
    return false;
  }
  bool ok = false;
  if (setjmp(png_jmpbuf(job.png)) == 0) ok = decodePng(job);
  png_destroy_read_struct(&job.png, &job.info, nullptr);
  std::free(job.rows);
  job.rows = nullptr;
  std::free(job.ahead);
  job.ahead = nullptr;
  return ok;
}

// ---- JPEG --------------------------------------------------------------------

struct JpegError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

void jpegErrorExit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
// Warnings (corrupt data, a file that ends early) are counted by libjpeg and
// not printed.
void jpegQuiet(j_common_ptr) {}

constexpr std::size_t kJpegInput = 512;

using detail::saturatingAdd;
using detail::saturatingMul;

// What a JPEG may cost, in proportion to the bytes after its header.
//
// Huffman-coded data spends at least one bit on every 8 x 8 block of every
// component: a sequential scan codes each block's DC difference and then an
// end-of-block code (or 63 coefficients), each a Huffman code of one bit or
// more; a progressive file codes each block's DC difference in its first DC
// scan the same way. A flat picture, the cheapest there is, takes two bits a
// block from libjpeg's encoder (DC and end of block with optimised tables,
// or a progressive file's DC scan and its refinement). Arithmetic coding
// can code a flat picture in a few bytes whatever its size; such files are
// held to the same bound, so that no file of a few bytes makes libjpeg and
// the picture cost gigabytes. The slack lets a small picture cut short (even
// right after its header) read as libjpeg reads it, grey where data is
// missing.
//
// Where the storage cannot tell its size (a pipe, a decompressing storage),
// the bytes after the header are those the source has delivered: before
// anything is sized for the picture, the source reads ahead until the bytes
// pay for the declared blocks (a sound Huffman-coded file has that many
// before its end), and a storage that ends first is refused as a file of
// that size would be.
constexpr std::uint64_t kJpegBlocksPerByte = 8;
constexpr std::uint64_t kJpegSlackBytes = 1024;
// libjpeg's own memory: the cap holds its whole-image buffers, the
// coefficients of a multi-scan file at 128 bytes a block (up to four times
// that where the blocks are padded to whole MCUs), which the bound above
// ties to the bytes; its row buffers and tables follow the width. The bytes
// are those from where the file starts: the whole storage where its size is
// known, else those delivered so far, the cap rising with each fill (saved
// markers such as a profile's count against it as they are read).
// libjpeg-turbo has no backing store: a request past the cap fails rather
// than spilling to disk.
constexpr std::uint64_t kJpegMemoryBase = 16u << 20;
constexpr std::uint64_t kJpegMemoryPerByte = 4 * 128 * kJpegBlocksPerByte;
// Every scan of a multi-scan file walks the blocks of its components, and a
// progressive scan of a flat band takes next to no bytes: scans times blocks
// is held to a budget per byte after the header (a 10-scan progressive flat
// picture at two bits a block takes about 40), checked before every row of
// MCUs and every marker against the bytes the storage holds, or where it
// cannot tell, against those delivered so far. An arithmetic decoder that
// runs out of data goes on decoding zeros, and where a restart marker it
// expects is missing it starts afresh at the next interval: a refinement
// scan with no data and an interval of one MCU decodes every coefficient
// of every block, some eight times what a Huffman-coded visit costs (whose
// decoder skips what has no data). Arithmetic-coded files get an eighth of
// the budget: real photographs, a byte or more a block, are far inside it.
constexpr std::uint64_t kJpegBlockVisitsPerByte = 256;
constexpr std::uint64_t kJpegArithmeticVisitsPerByte = 32;

long jpegMemoryFor(std::uint64_t bytes) {
  const std::uint64_t cap =
      saturatingAdd(kJpegMemoryBase, saturatingMul(kJpegMemoryPerByte, saturatingAdd(bytes, kJpegSlackBytes)));
  return static_cast<long>(std::min<std::uint64_t>(cap, LONG_MAX));
}

struct JpegSource {
  jpeg_source_mgr pub;
  Stream* stream;
  bool ended;               // the data has ended: every further fill is an end-of-image marker
  bool cameShort;           // a read delivered fewer bytes than asked
  bool sized;               // the storage told its size
  std::uint64_t size;       // where it did: the bytes from where the file starts
  std::uint64_t delivered;  // bytes read from the storage
  JOCTET* ahead;            // bytes read ahead of libjpeg (malloc'ed), or null
  JOCTET buffer[kJpegInput];
};

struct JpegProgress {
  jpeg_progress_mgr pub;
  std::uint64_t blocks;     // blocks of every component
  std::uint64_t perByte;    // block visits a byte pays for
  std::uint64_t left;       // where the size is known: bytes after the header
  std::uint64_t headerEnd;  // where it is not: delivered bytes up to the header's end
};

// Called before every step of reading input (a marker, a row of MCUs).
void jpegProgress(j_common_ptr common) {
  auto* info = reinterpret_cast<j_decompress_ptr>(common);
  const auto* p = reinterpret_cast<const JpegProgress*>(info->progress);
  const auto* src = reinterpret_cast<const JpegSource*>(info->src);
  const std::uint64_t paid = src->sized ? p->left : src->delivered - p->headerEnd;
  const std::uint64_t visits = saturatingMul(std::uint64_t(std::max(info->input_scan_number, 0)), p->blocks);
  if (visits > saturatingMul(p->perByte, saturatingAdd(paid, kJpegSlackBytes))) ERREXIT(info, JERR_BAD_PROGRESSION);
}

// Counts bytes the storage delivered; where its size is unknown, libjpeg's
// memory cap follows them.
void jpegDelivered(j_decompress_ptr info, JpegSource* src, std::uint64_t got) {
  src->delivered += got;
  if (!src->sized) info->mem->max_memory_to_use = jpegMemoryFor(src->delivered);
}

void jpegInitSource(j_decompress_ptr info) {
  auto* src = reinterpret_cast<JpegSource*>(info->src);
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = 0;
}

// A cut file ends the image wherever the cut falls: once the data has ended,
// every fill hands libjpeg an end-of-image marker (with a warning), as
// libjpeg's own memory source does, and libjpeg keeps what it decoded.
void jpegEndOfData(j_decompress_ptr info, JpegSource* src) {
  WARNMS(info, JWRN_JPEG_EOF);
  src->ended = true;
  src->buffer[0] = 0xFF;
  src->buffer[1] = JPEG_EOI;
  src->pub.next_input_byte = src->buffer;
  src->pub.bytes_in_buffer = 2;
}

boolean jpegFill(j_decompress_ptr info) {
  auto* src = reinterpret_cast<JpegSource*>(info->src);
  IStorage* s = src->stream->storage();
  if (s == nullptr || s->state() == YQ::GP::StorageClosed) ERREXIT(info, JERR_FILE_READ);
  if (src->ended) {
    jpegEndOfData(info, src);
    return TRUE;
  }
  const int before = s->state();
  const std::uint64_t got = s->read(src->buffer, kJpegInput);
  if (got > 0) {
    if (got < kJpegInput) src->cameShort = true;
    jpegDelivered(info, src, got);
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = got;
    return TRUE;
  }
  // Nothing came: the end of the data unless the storage reports a failure
  // (a pipe or a decompressing storage shows its end only so, even right
  // after a full read). A storage may report one for a read that came short
  // (as the interface allows): it has ended when it stood at its end, when
  // its position is its end, or, where it cannot tell its end, when the
  // failure came with the read that came short rather than with this one.
  if (s->state() == YQ::GP::StorageFailed) {
    const std::int64_t left = bytesLeft(s);
    const bool ended =
        before == YQ::GP::StorageAtEnd || left == 0 || (left < 0 && src->cameShort && before == YQ::GP::StorageFailed);
    if (!ended) ERREXIT(info, JERR_FILE_READ);
  }
  jpegEndOfData(info, src);
  return TRUE;
}

// Reads ahead until libjpeg holds at least `want` bytes, into a block that
// grows with what comes (not with what is wanted). False when the storage
// ends or fails first.
bool jpegReadAhead(j_decompress_ptr info, JpegSource* src, std::uint64_t want) {
  std::uint64_t have = src->pub.bytes_in_buffer;
  if (have >= want) return true;
  IStorage* s = src->stream->storage();
  std::uint64_t room = std::min(want, std::max<std::uint64_t>(2 * have, 64 * kJpegInput));
  auto* block = static_cast<JOCTET*>(std::malloc(room));
  if (block == nullptr) return false;
  if (have != 0) std::memcpy(block, src->pub.next_input_byte, have);
  std::free(src->ahead);
  src->ahead = block;
  src->pub.next_input_byte = block;
  while (have < want && s != nullptr && !src->ended) {
    if (have == room) {
      room = std::min(want, 2 * room);
      auto* grown = static_cast<JOCTET*>(std::realloc(block, room));
      if (grown == nullptr) break;
      src->ahead = block = grown;
      src->pub.next_input_byte = block;
    }
    const std::uint64_t got = s->read(block + have, room - have);
    if (got == 0) break;
    jpegDelivered(info, src, got);
    have += got;
    src->pub.bytes_in_buffer = have;
  }
  return have >= want;
}

// Skipped bytes (marker segments libjpeg does not keep) are read and
// dropped, as libjpeg's own sources do, whatever the storage can seek: a
// skip that reaches or passes the end of the data ends it as a read there
// does.
void jpegSkip(j_decompress_ptr info, long count) {
  if (count < 1) return;
  auto* src = reinterpret_cast<JpegSource*>(info->src);
  while (static_cast<std::uint64_t>(count) > src->pub.bytes_in_buffer) {
    count -= static_cast<long>(src->pub.bytes_in_buffer);
    src->pub.bytes_in_buffer = 0;
    jpegFill(info);
    if (src->ended) return;  // an end-of-image marker is next
  }
  src->pub.next_input_byte += count;
  src->pub.bytes_in_buffer -= static_cast<std::size_t>(count);
}

void jpegTerm(j_decompress_ptr) {}

struct JpegJob {
  Picture* picture;
  bool alphaCheck;
  jpeg_decompress_struct info;
  JpegError error;
  JpegSource source;
  JpegProgress progress;
  std::uint8_t* profile;
  std::size_t profileSize;
  cmsHPROFILE input;
  cmsHPROFILE output;
  cmsHTRANSFORM transform;
  JSAMPLE* row;
};

void releaseJpeg(JpegJob& job) {
  std::free(job.row);
  job.row = nullptr;
  jpeg_destroy_decompress(&job.info);
  if (job.transform != nullptr) cmsDeleteTransform(job.transform);
  if (job.output != nullptr) cmsCloseProfile(job.output);
  if (job.input != nullptr) cmsCloseProfile(job.input);
  job.transform = job.output = job.input = nullptr;
  std::free(job.profile);
  job.profile = nullptr;
  std::free(job.source.ahead);
  job.source.ahead = nullptr;
}

bool decodeJpeg(JpegJob& job) {
  jpeg_decompress_struct& info = job.info;
  jpeg_save_markers(&info, JPEG_APP0 + 2, 0xFFFF);
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  // The declared size (at scale 1/1 the output's) before anything is sized
  // for it, and then whether the bytes left can carry it.
  if (info.image_width > INT32_MAX || info.image_height > INT32_MAX ||
      !Picture::fitsAllocation(info.image_width, info.image_height))
    return false;
  std::uint64_t blocks = 0;
  for (int c = 0; c < info.num_components; ++c)
    blocks += std::uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
  job.progress.blocks = blocks;
  job.progress.perByte = info.arith_code ? kJpegArithmeticVisitsPerByte : kJpegBlockVisitsPerByte;
  // The bytes after the header that pay for the blocks: all there are where
  // the storage tells its size, else as many as are wanted, read ahead.
  const std::uint64_t paidFor = saturatingMul(kJpegBlocksPerByte, kJpegSlackBytes);
  const std::uint64_t wanted = blocks > paidFor ? (blocks - paidFor + kJpegBlocksPerByte - 1) / kJpegBlocksPerByte : 0;
  if (job.source.sized) {
    // What the storage still holds, and what libjpeg holds of it.
    const std::uint64_t stored = job.source.size > job.source.delivered ? job.source.size - job.source.delivered : 0;
    job.progress.left = saturatingAdd(stored, job.source.pub.bytes_in_buffer);
    if (job.progress.left < wanted) return false;
  } else {
    job.progress.headerEnd = job.source.delivered - job.source.pub.bytes_in_buffer;
    if (!jpegReadAhead(&info, &job.source, wanted)) return false;
  }
  cmsUInt32Number format = 0;
  bool lookup = false;
  bool cmyk = false;
  switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      format = TYPE_GRAY_8;
      break;
    case JCS_RGB:
      format = TYPE_RGB_8;
      lookup = true;
      break;
    case JCS_YCbCr:
      format = TYPE_RGB_8;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      format = info.saw_Adobe_marker ? TYPE_CMYK_8_REV : TYPE_CMYK_8;
      lookup = true;
      cmyk = true;
      break;
    default:
      return false;
  }
  bool present = false;
  if (lookup && !detail::readICCProfile(&info, &job.profile, &job.profileSize, &present) && present)
    return false;  // profile markers that do not make a profile
  if (job.profile != nullptr) {
    if (!detail::profileWithinBounds(job.profile, job.profileSize)) return false;
    job.input = cmsOpenProfileFromMem(job.profile, static_cast<cmsUInt32Number>(job.profileSize));
    if (job.input == nullptr || cmsGetColorSpace(job.input) != _cmsICCcolorSpace(T_COLORSPACE(format))) return false;
    job.output = cmsCreate_sRGBProfile();
    if (job.output == nullptr) return false;
    job.transform = cmsCreateTransform(job.input, format, job.output, TYPE_BGRA_8, INTENT_PERCEPTUAL, 0);
    if (job.transform == nullptr) return false;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
  } else if (cmyk) {
    info.out_color_space = JCS_CMYK;  // converted below
  } else {
    // Straight into the picture's rows: grey, YCbCr and RGB alike.
    info.out_color_space = JCS_EXT_BGRA;
  }
  if (!jpeg_start_decompress(&info)) return false;
  const JDIMENSION width = info.output_width, height = info.output_height;
  if (width > INT32_MAX || height > INT32_MAX || !Picture::fitsAllocation(width, height)) return false;
  Picture& p = *job.picture;
  if (!p.setSize(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), true)) return false;
  const bool direct = job.transform == nullptr && !cmyk;
  if (!direct) {
    job.row = static_cast<JSAMPLE*>(std::malloc(std::size_t{width} * info.output_components));
    if (job.row == nullptr) return false;
    p.fill(0xFFFFFFFF);  // the transform writes blue, green and red only
  }
  const bool inverted = info.saw_Adobe_marker != 0;
  while (info.output_scanline < height) {
    std::uint32_t* out = p.pixels() + std::size_t{info.output_scanline} * width;
    JSAMPROW target = direct ? reinterpret_cast<JSAMPROW>(out) : job.row;
    if (jpeg_read_scanlines(&info, &target, 1) != 1) return false;
    if (direct) continue;
    if (job.transform != nullptr) {
      cmsDoTransform(job.transform, job.row, out, width);
      continue;
    }
    // CMYK without a profile: R = (255 − C) × (255 − K) / 255, likewise G
    // from M and B from Y; Adobe files store the four inks inverted.
    for (JDIMENSION x = 0; x < width; ++x) {
      const JSAMPLE* ink = job.row + std::size_t{x} * 4;
      std::uint32_t c = ink[0], m = ink[1], y = ink[2], k = ink[3];
      if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      out[x] = 0xFF000000u | (c * k / 255) << 16 | (m * k / 255) << 8 | (y * k / 255);
    }
  }
  jpeg_finish_decompress(&info);
  if (job.alphaCheck) p.setHasAlpha(false);
  return true;
}

bool runJpeg(JpegJob& job, Stream& stream) {
  job.info.err = jpeg_std_error(&job.error.pub);
  job.error.pub.error_exit = jpegErrorExit;
  job.error.pub.output_message = jpegQuiet;
  if (setjmp(job.error.jump) != 0) {
    releaseJpeg(job);
    return false;
  }
  jpeg_create_decompress(&job.info);
  job.source.pub.init_source = jpegInitSource;
  job.source.pub.fill_input_buffer = jpegFill;
  job.source.pub.skip_input_data = jpegSkip;
  job.source.pub.resync_to_restart = jpeg_resync_to_restart;
  job.source.pub.term_source = jpegTerm;
  job.source.pub.bytes_in_buffer = 0;
  job.source.pub.next_input_byte = nullptr;
  job.source.stream = &stream;
  job.source.ended = false;
  job.source.cameShort = false;
  job.source.delivered = 0;
  job.source.ahead = nullptr;
  job.info.src = &job.source.pub;
  const std::int64_t bytes = bytesLeft(stream.storage());
  job.source.sized = bytes >= 0;
  job.source.size = job.source.sized ? static_cast<std::uint64_t>(bytes) : 0;
  job.info.mem->max_memory_to_use = jpegMemoryFor(bytes >= 0 ? static_cast<std::uint64_t>(bytes) : 0);
  job.progress.pub.progress_monitor = jpegProgress;
  job.info.progress = &job.progress.pub;
  const bool ok = decodeJpeg(job);
  releaseJpeg(job);
  return ok;
}

}  // namespace

namespace detail {

bool readICCProfile(j_decompress_ptr info, std::uint8_t** profile, std::size_t* size, bool* present) {
  *profile = nullptr;
  *size = 0;
  *present = false;
  static const char kTag[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', '\0'};
  jpeg_saved_marker_ptr byNumber[256] = {};
  int count = 0;
  std::size_t total = 0;
  for (jpeg_saved_marker_ptr m = info->marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 2 || m->data_length < 14 || std::memcmp(m->data, kTag, 12) != 0) continue;
    *present = true;
    const int number = m->data[12];
    const int markers = m->data[13];
    if (count == 0) count = markers;
    if (markers != count || number < 1 || number > count || byNumber[number] != nullptr) return false;
    byNumber[number] = m;
    total += m->data_length - 14;
  }
  if (count == 0 || total == 0) return false;
  for (int i = 1; i <= count; ++i)
    if (byNumber[i] == nullptr) return false;
  auto* out = static_cast<std::uint8_t*>(std::malloc(total));
  if (out == nullptr) return false;
  std::size_t at = 0;
  for (int i = 1; i <= count; ++i) {
    std::memcpy(out + at, byNumber[i]->data + 14, byNumber[i]->data_length - 14);
    at += byNumber[i]->data_length - 14;
  }
  *profile = out;
  *size = total;
  return true;
}

}  // namespace detail

bool Picture::loadPNG(Stream& stream, bool alphaCheck) {
  PngJob job{this, &stream, alphaCheck, nullptr, nullptr, nullptr, nullptr, 0, 0};
  return runPng(job);
}

bool Picture::loadJPEG(Stream& stream, bool alphaCheck) {
  // The job is plain data, zeroed, owned here: above the jump target.
  auto* job = static_cast<JpegJob*>(std::calloc(1, sizeof(JpegJob)));
  if (job == nullptr) return false;
  job->picture = this;
  job->alphaCheck = alphaCheck;
  const bool ok = runJpeg(*job, stream);
  std::free(job);
  return ok;
}

// ---- TGA ---------------------------------------------------------------------

// A TGA file is little-endian throughout (header fields, 16-bit pixels,
// pixel words stored as blue, green, red, alpha), whatever the byte order
// of the stream it is read from, so the file saveTGA writes reads back
// through a stream of either order.
bool Picture::loadTGA(Stream& stream, bool alphaCheck) {
  IStorage* s = stream.storage();
  if (!healthy(s)) return false;
  std::uint8_t h[18];
  if (!readExactly(s, h, sizeof h) || !healthy(s)) return false;
  const std::uint8_t idLength = h[0];
  const std::uint8_t mapType = h[1];
  const std::uint8_t type = h[2];
  // 3: colour-map first index (2 bytes)
  const std::uint16_t mapLength = platform::le::get16(h + 5);
  const std::uint8_t mapEntryBits = h[7];
  // 8, 10: x and y origin (2 bytes each)
  const std::uint16_t width = platform::le::get16(h + 12);
  const std::uint16_t height = platform::le::get16(h + 14);
  const std::uint8_t depth = h[16];
  const std::uint8_t descriptor = h[17];
  if ((type != 2 && type != 10) || (depth != 16 && depth != 24 && depth != 32)) return false;
  // The image ID and a colour map (of no use to true colour) come first.
  const std::int64_t mapBytes = mapType == 1 ? std::int64_t{mapLength} * ((mapEntryBits + 7) / 8) : 0;
  if (!skipBytes(s, idLength + mapBytes)) return false;
  if (!fitsAllocation(width, height)) return false;
  const std::size_t count = std::size_t{width} * height;
  const std::size_t bpp = depth / 8;
  // Data that cannot be in what the storage holds fails before sizing: raw
  // data whole, run-length data at least one packet per 128 pixels.
  const std::int64_t left = bytesLeft(s);
  const std::uint64_t least = type == 2 ? count * bpp : (count + 127) / 128 * (1 + bpp);
  if (left >= 0 && static_cast<std::uint64_t>(left) < least) return false;
  if (!setSize(width, height, true)) return false;
  if (alphaCheck) setHasAlpha(false);
  // The stored bytes, bpp a pixel, at the top of the pixel buffer.
  auto* raw = reinterpret_cast<std::uint8_t*>(m_pixels) + count * (4 - bpp);
  if (type == 2) {
    if (!readExactly(s, raw, count * bpp)) return false;
  } else {
    std::size_t done = 0;
    while (done < count) {
      std::uint8_t header = 0;
      if (!readExactly(s, &header, 1)) return false;
      const std::size_t run = (header & 0x7F) + 1u;
      if (run > count - done) return false;  // a packet past the last pixel
      std::uint8_t* at = raw + done * bpp;
      if (header >= 0x80) {
        if (!readExactly(s, at, bpp)) return false;
        for (std::size_t i = 1; i < run; ++i) std::memcpy(at + i * bpp, at, bpp);
      } else if (!readExactly(s, at, run * bpp)) {
        return false;
      }
      done += run;
    }
  }
  bool transparent = false;
  if (depth == 32) {
    // Blue, green, red, alpha bytes: the pixel words as they lie in memory.
    for (std::size_t i = 0; i < count; ++i) transparent = transparent || (m_pixels[i] >> 24) != 255;
  } else if (depth == 24) {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* t = raw + 3 * i;
      m_pixels[i] = 0xFF000000u | std::uint32_t{t[2]} << 16 | std::uint32_t{t[1]} << 8 | t[0];
    }
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint8_t* t = raw + 2 * i;
      const std::uint32_t v = platform::le::get16(t);
      if (v == 0) {
        m_pixels[i] = 0;
        transparent = true;
      } else {
        m_pixels[i] = 0xFF000000u | ((v >> 10) & 0x1F) << 19 | ((v >> 5) & 0x1F) << 11 | (v & 0x1F) << 3;
      }
    }
  }
  if (alphaCheck && transparent && depth != 24) setHasAlpha(true);
  if ((descriptor & 0x20) == 0) flipVertical();
  return true;
}

// ---- bitmaps -----------------------------------------------------------------

// A bitmap is little-endian throughout (header fields, pixel words stored as
// blue, green, red and a fourth byte), whatever the byte order of the
// stream it is read from.
bool Picture::loadBMP(Stream& stream) {
  IStorage* s = stream.storage();
  if (!healthy(s)) return false;
  const std::int64_t start = s->tell();
  // The file header (14 bytes) and the 40-byte info header.
  std::uint8_t h[54];
  if (!readExactly(s, h, sizeof h) || !healthy(s) || h[0] != 'B' || h[1] != 'M') return false;
  // 2: file size, 6: two reserved words
  const std::uint32_t dataOffset = platform::le::get32(h + 10);
  const std::uint32_t infoSize = platform::le::get32(h + 14);
  const auto width = static_cast<std::int32_t>(platform::le::get32(h + 18));
  const auto height = static_cast<std::int32_t>(platform::le::get32(h + 22));
  // 26: planes
  const std::uint16_t bits = platform::le::get16(h + 28);
  const std::uint32_t compression = platform::le::get32(h + 30);
  // 34: image size, resolutions, colours
  if (start < 0 || infoSize != 40 || width <= 0 || height == 0 || height == INT32_MIN) return false;
  // 24 and 32 bits, uncompressed or bit fields (whose words are taken as
  // they are); colour tables and compressed data are not decoded.
  if ((bits != 24 && bits != 32) || (compression != 0 && compression != 3)) return false;
  const std::int32_t rows = height < 0 ? -height : height;
  if (!fitsAllocation(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(rows))) return false;
  // The pixels start at the data offset, counted from the file's first byte.
  s->seek(start + dataOffset, YQ::GP::SeekFromBeginning);
  if (!healthy(s)) return false;
  const std::uint64_t rowBytes = bits == 24 ? std::uint64_t{static_cast<std::uint32_t>(width)} * 3 : 0;
  const std::uint64_t padding = bits == 24 ? static_cast<std::uint32_t>(width) % 4 : 0;
  const std::uint64_t need =
      bits == 24 ? (rowBytes + padding) * rows : std::uint64_t{static_cast<std::uint32_t>(width)} * rows * 4;
  const std::int64_t left = bytesLeft(s);
  if (left >= 0 && static_cast<std::uint64_t>(left) < need) return false;
  if (!setSize(width, rows, true)) return false;
  if (bits == 24) {
    for (std::int32_t y = 0; y < rows; ++y) {
      std::uint32_t* row = m_pixels + std::size_t{static_cast<std::uint32_t>(y)} * width;
      auto* raw = reinterpret_cast<std::uint8_t*>(row) + width;  // the triples at the row's top
      if (!readExactly(s, raw, rowBytes)) return false;
      for (std::int32_t x = 0; x < width; ++x) {
        const std::uint8_t* t = raw + 3 * x;
        row[x] = 0xFF000000u | std::uint32_t{t[2]} << 16 | std::uint32_t{t[1]} << 8 | t[0];
      }
      std::uint8_t pad[3];
      if (!readExactly(s, pad, padding)) return false;
    }
  } else {
    const std::size_t count = std::size_t{static_cast<std::uint32_t>(width)} * rows;
    // Blue, green, red and the fourth byte: the pixel words as they lie in
    // memory.
    if (!readExactly(s, m_pixels, count * 4)) return false;
  }
  if (height > 0) flipVertical();
  return true;
}

bool Picture::load(Stream& stream, bool alphaCheck) {
  IStorage* s = stream.storage();
  const std::int64_t at = s != nullptr ? s->tell() : -1;
  const auto rewind = [&] {
    if (s != nullptr) s->seek(at, YQ::GP::SeekFromBeginning);
  };
  if (loadPNG(stream, alphaCheck)) return true;
  rewind();
  if (loadJPEG(stream, alphaCheck)) return true;
  rewind();
  return loadTGA(stream, alphaCheck);
}

}  // namespace YQ::UIA
