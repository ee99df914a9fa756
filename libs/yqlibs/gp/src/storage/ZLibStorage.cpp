/*
 * Compresses what is written and decompresses what is read, with zlib, over an inner storage that
 * it does not own. The inner storage's mode decides at open which of the two directions are set
 * up. Positions count uncompressed bytes. A call with a null buffer and count 0 has a special
 * meaning: it brings the current zlib stream towards its end, and close and seek use it for that.
 * Close must therefore run while the inner storage still exists.
 */
#include "yq/gp/storage/ZLibStorage.hpp"

#include <algorithm>
#include <zlib.h>

namespace YQ::GP {

struct ZLibStorage::Inflater {
  z_stream stream{};
  unsigned char input[BufferSize];
};

struct ZLibStorage::Deflater {
  z_stream stream{};
  unsigned char output[BufferSize];
};

ZLibStorage::ZLibStorage() = default;

ZLibStorage::~ZLibStorage() { close(); }

// Takes effect at the next open, where deflateInit receives the level.
void ZLibStorage::setLevel(int level) { m_level = std::clamp(level, 0, 9); }

bool ZLibStorage::open(IStorage* inner, std::uint64_t expectedSize) {
  close();
  m_position = 0;
  m_expectedSize = expectedSize;
  m_mode = inner != nullptr ? inner->mode() : StorageModeNone;
  // Ends only streams whose init succeeded: the branches below drop a failed one first. When
  // deflateInit fails, an inflater already set up is still released here.
  auto fail = [&] {
    if (m_inflate) inflateEnd(&m_inflate->stream);
    if (m_deflate) deflateEnd(&m_deflate->stream);
    m_inflate.reset();
    m_deflate.reset();
    m_state = StorageFailed;
    m_mode = StorageModeNone;
    return false;
  };
  // A null inner storage has mode none and stops here, before it is used.
  if (m_mode < StorageModeRead || m_mode > StorageModeReadWrite) return fail();
  // The compressed data may start anywhere in the inner storage; rewind returns to this position.
  m_start = inner->tell();
  if (m_mode & StorageModeRead) {
    m_inflate = std::make_unique<Inflater>();
    if (inflateInit(&m_inflate->stream) != Z_OK) {
      m_inflate.reset();
      return fail();
    }
  }
  if (m_mode & StorageModeWrite) {
    m_deflate = std::make_unique<Deflater>();
    if (deflateInit(&m_deflate->stream, m_level) != Z_OK) {
      m_deflate.reset();
      return fail();
    }
  }
  m_inner = inner;
  m_state = StorageOk;
  return true;
}

void ZLibStorage::close() {
  if (m_inflate) {
    // All data may have been taken while inflate has not yet reported the stream's end. This call
    // gives it the chance to do so.
    if (m_inflating) read(nullptr, 0);
    inflateEnd(&m_inflate->stream);
    m_inflate.reset();
  }
  if (m_deflate) {
    // Writes out what deflate still holds, with the stream's end. Must come before deflateEnd,
    // which discards it.
    if (m_deflatePending) write(nullptr, 0);
    deflateEnd(&m_deflate->stream);
    m_deflate.reset();
  }
  m_inflating = false;
  m_deflatePending = false;
  m_inner = nullptr;
  m_mode = StorageModeNone;
  m_state = StorageClosed;
}

std::uint64_t ZLibStorage::read(void* buffer, std::uint64_t count) {
  if ((m_state != StorageOk && m_state != StorageAtEnd) || m_inner == nullptr) return 0;
  if (!m_inflate) {
    m_state = StorageFailed;
    return 0;
  }
  if (buffer != nullptr && count == 0) return 0;

  // Z_FINISH tells inflate that the output has room for everything. With an expected size of 1000
  // it is used for a first read of 1000 bytes, but not for one of 500.
  const int flush = (m_expectedSize != 0 && m_position == 0 && count == m_expectedSize) ? Z_FINISH : Z_NO_FLUSH;
  unsigned char scratch[16];
  unsigned char* out = buffer != nullptr ? static_cast<unsigned char*>(buffer) : scratch;
  std::uint64_t room = buffer != nullptr ? count : sizeof scratch;
  z_stream& zs = m_inflate->stream;
  std::uint64_t produced = 0;

  while (room != 0) {
    bool dry = false;
    if (zs.avail_in == 0) {
      // Input is taken in blocks, so the inner storage can end up past the end of the compressed
      // data.
      const std::uint64_t got = m_inner->read(m_inflate->input, BufferSize);
      zs.next_in = m_inflate->input;
      zs.avail_in = static_cast<uInt>(got);
      // With no input left, inflate is still called, as it may hold output that did not fit
      // before.
      dry = got == 0;
    }
    // zlib counts in uInt, so a larger request is served in rounds of at most 1 GiB.
    const uInt chunk = static_cast<uInt>(std::min<std::uint64_t>(room, 1u << 30));
    zs.next_out = out;
    zs.avail_out = chunk;
    const int rc = inflate(&zs, flush);
    const std::uint64_t made = chunk - zs.avail_out;
    out += made;
    room -= made;
    produced += made;
    if (rc == Z_OK) {
      m_inflating = true;
    } else if (rc == Z_STREAM_END) {
      m_inflating = false;
      break;
    } else if (rc == Z_BUF_ERROR) {
      if (count == 0) {
        m_inflating = false;
        break;
      }
      // The stream wants more input; an inner storage with none left means a
      // truncated stream.
      if (dry && made == 0) {
        m_state = StorageFailed;
        break;
      }
    } else {
      m_state = StorageFailed;
      return 0;
    }
    // Stops a loop that would otherwise repeat without input or output.
    if (dry && made == 0 && zs.avail_in == 0) {
      m_state = StorageFailed;
      break;
    }
  }
  m_position += produced;
  return produced;
}

std::uint64_t ZLibStorage::write(const void* data, std::uint64_t count) {
  if (m_state != StorageOk && m_state != StorageAtEnd) return 0;
  if (!m_deflate || m_inner == nullptr) {
    m_state = StorageFailed;
    return 0;
  }
  if (data != nullptr && count == 0) return 0;

  z_stream& zs = m_deflate->stream;
  const bool finishing = count == 0;
  const unsigned char* in = static_cast<const unsigned char*>(data);
  std::uint64_t left = count;
  auto fail = [&] {
    m_state = StorageFailed;
    return std::uint64_t{0};
  };
  // The body must run once even with nothing left, since the finishing call has a count of 0.
  do {
    const uInt chunk = static_cast<uInt>(std::min<std::uint64_t>(left, 1u << 30));
    zs.next_in = const_cast<unsigned char*>(in);
    zs.avail_in = chunk;
    for (;;) {
      zs.next_out = m_deflate->output;
      zs.avail_out = BufferSize;
      const int rc = deflate(&zs, finishing ? Z_FINISH : Z_NO_FLUSH);
      const bool ended = finishing && rc == Z_STREAM_END;
      // No progress possible with all input taken: nothing more to do.
      const bool idle = !finishing && rc == Z_BUF_ERROR && zs.avail_in == 0;
      if (rc != Z_OK && !ended && !idle) return fail();
      const std::uint64_t made = BufferSize - zs.avail_out;
      // A short write to the inner storage leaves a gap in the compressed data, so it counts as a
      // failure.
      if (made != 0 && m_inner->write(m_deflate->output, made) != made) return fail();
      // A completely filled output buffer may mean that more is waiting, so deflate is called
      // again until it leaves space.
      if (zs.avail_out != 0 || ended || idle) break;
    }
    in += chunk;
    left -= chunk;
  } while (left != 0);
  m_position += count;
  // Data sets the flag and the finishing call clears it, so a storage that was opened but not
  // written adds nothing on close.
  m_deflatePending = count != 0;
  return count;
}

std::int64_t ZLibStorage::tell() { return m_state != StorageClosed ? static_cast<std::int64_t>(m_position) : -1; }

void ZLibStorage::rewind() {
  if (!m_inflate || m_inner == nullptr) {
    m_state = StorageFailed;
    return;
  }
  inflateReset(&m_inflate->stream);
  // Buffered input belongs to a later position and must not be fed to the restarted stream.
  m_inflate->stream.next_in = nullptr;
  m_inflate->stream.avail_in = 0;
  m_inflate->stream.next_out = nullptr;
  m_inflate->stream.avail_out = 0;
  m_inflating = false;
  m_position = 0;
  m_inner->seek(m_start, SeekFromBeginning);
  const int innerState = m_inner->state();
  m_state = innerState == StorageOk || innerState == StorageAtEnd ? StorageOk : StorageFailed;
}

void ZLibStorage::seek(std::int64_t offset, int mode) {
  const std::int64_t target = seekTarget(offset, mode);
  // A negative target ends the call before a pending stream is finished.
  if (target < 0) return;
  if (m_inflating) read(nullptr, 0);
  if (m_deflatePending) write(nullptr, 0);
  // A stream written only cannot be read back through.
  if (!m_inflate) {
    m_state = StorageFailed;
    return;
  }
  seekTo(target);
}

}  // namespace YQ::GP
