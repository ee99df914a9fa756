// Fuzz target: a compressed document from outside. The first byte picks the
// read cache, the seeks and how a copy is written to; the rest is the
// document. Seeks go from either end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "yq/gp/storage/CompressedStorage.hpp"
#include "yq/gp/storage/MemoryStorage.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace YQ::GP;
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  std::vector<std::uint8_t> doc(data + 1, data + size);

  MemoryStorage inner;
  inner.openBuffer(StorageModeRead, doc.data(), doc.size());
  CompressedStorage storage((control & 1) != 0 ? 13 : 0);
  storage.open(&inner, "sample", 3, false);

  std::uint32_t version = 0;
  storage.checkDocument(version);
  storage.byteOrder();
  storage.blockKind();
  storage.blockSize();

  // Read everything in pieces; at most 1 MiB, so that a block claiming a huge
  // size cannot make the run slow.
  std::vector<std::uint8_t> buffer(4096);
  std::vector<std::uint8_t> all;
  std::uint64_t total = 0;
  while (total < (1u << 20)) {
    const std::uint64_t got = storage.read(buffer.data(), 1 + (control >> 4) * 257);
    all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    total += got;
    if (got == 0 || storage.state() == StorageFailed) break;
  }

  // From the middle to the end and back, as a reader asks for the bytes
  // left: the bytes after it are the ones read before.
  if (total >= 2) {
    const std::uint64_t middle = total / 3;
    storage.seek(static_cast<std::int64_t>(middle), SeekFromBeginning);
    if (storage.read(buffer.data(), 1) == 1 && buffer[0] != all[middle]) std::abort();
    storage.seek(0, SeekFromEnd);
    storage.seek(static_cast<std::int64_t>(middle) + 1, SeekFromBeginning);
    const std::uint64_t again = storage.read(buffer.data(), std::min<std::uint64_t>(64, total - middle - 1));
    if (again > total - middle - 1 || !std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(again),
                                                  all.begin() + static_cast<std::ptrdiff_t>(middle) + 1))
      std::abort();
  }

  // Seeks back, forward and past the end. Back over bytes just read (which
  // the storage keeps), they come again as they came.
  storage.seek(static_cast<std::int64_t>(total / 2), SeekFromBeginning);
  const std::uint64_t half = storage.read(buffer.data(), 100);
  if (half != 0 && half <= total - total / 2 && storage.state() != StorageFailed) {
    const auto at = all.begin() + static_cast<std::ptrdiff_t>(total / 2);
    if (!std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(half), at)) std::abort();
    storage.seek(-static_cast<std::int64_t>(half), SeekFromCurrent);
    std::vector<std::uint8_t> twice(half);
    if (storage.read(twice.data(), half) != half || !std::equal(twice.begin(), twice.end(), at)) std::abort();
  }
  storage.seek(1, SeekFromCurrent);
  storage.read(buffer.data(), 10);
  storage.seek(static_cast<std::int64_t>(total) + 1, SeekFromBeginning);
  // To the end and back from it: a seek that succeeds has a position.
  storage.seek(0, SeekFromEnd);
  if (storage.state() != StorageFailed && storage.tell() < 0) std::abort();
  storage.seek(-1, SeekFromEnd);
  storage.read(buffer.data(), 1);
  storage.seek(0, SeekFromBeginning);
  if ((control & 2) != 0) storage.skipBlock();
  storage.read(buffer.data(), buffer.size());
  storage.close();

  // Continued through a storage that also reads: after part of the document
  // or all of it was read, and perhaps a seek, a write is accepted only at
  // the document's end, at the position `tell` gave, and a refused write
  // changes no byte. The room after the input makes another document where
  // a block ran past the input's end (its bytes are there now, as zeros),
  // so the bytes it holds are learnt by reading it through on its own.
  std::vector<std::uint8_t> room(doc);
  room.resize(doc.size() + 512, 0);
  const std::vector<std::uint8_t> before(room);
  std::vector<std::uint8_t> roomAll;
  {
    MemoryStorage copy;
    copy.openBuffer(StorageModeRead, room.data(), room.size());
    CompressedStorage whole((control & 1) != 0 ? 13 : 0);
    whole.open(&copy, "sample", 3, false);
    while (roomAll.size() < (1u << 20)) {
      const std::uint64_t got = whole.read(buffer.data(), 1 + (control >> 4) * 257);
      roomAll.insert(roomAll.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
      if (got == 0 || whole.state() == StorageFailed) break;
    }
    // The bytes the input held whole come first in it.
    const std::size_t common = std::min(all.size(), roomAll.size());
    if (!std::equal(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(common), roomAll.begin())) std::abort();
  }
  MemoryStorage rw;
  rw.openBuffer(StorageModeReadWrite, room.data(), room.size());
  CompressedStorage edit((control & 1) != 0 ? 13 : 0);
  edit.open(&rw, "sample", 3, false);
  if ((control & 4) != 0) edit.setCodec(CompressedStorage::CodecNone);
  const std::uint64_t part = (control & 8) != 0 ? total : total / 2;
  for (std::uint64_t done = 0; done < part;) {
    const std::uint64_t got = edit.read(buffer.data(), std::min<std::uint64_t>(buffer.size(), part - done));
    if (got == 0) break;
    done += got;
  }
  switch ((control >> 4) & 3) {
    case 1:
      edit.seek(0, SeekFromEnd);
      break;
    case 2:
      edit.seek(-1, SeekFromCurrent);
      break;
    case 3:
      edit.seek(static_cast<std::int64_t>(part / 3), SeekFromBeginning);
      break;
    default:
      break;
  }
  const std::int64_t at = edit.tell();
  static const char text[] = "written";
  const std::uint64_t written = edit.write(text, 7);
  if (written == 0) {
    // Refused: the inner storage is as it was, and `close` says so.
    if (room != before || edit.close()) std::abort();
    return 0;
  }
  if (written > 7 || at < 0 || edit.tell() != at + static_cast<std::int64_t>(written)) std::abort();
  // A write the inner storage took only in part sets state 3.
  if (written < 7 && edit.state() != StorageFailed) std::abort();
  // The bytes before it that a read through gave are still there, whether
  // or not the write could be kept, also to a read that asks for more.
  const auto end = static_cast<std::uint64_t>(at);
  const std::uint64_t from = end > 64 ? end - 64 : 0;
  const std::uint64_t known = std::min<std::uint64_t>(end, roomAll.size());
  edit.seek(static_cast<std::int64_t>(from), SeekFromBeginning);
  if (from < known && (edit.read(buffer.data(), end - from) < known - from ||
                       !std::equal(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(known - from),
                                   roomAll.begin() + static_cast<std::ptrdiff_t>(from))))
    std::abort();
  // An accepted write is read back where `tell` gave, or, when the inner
  // storage had no room to keep it, `close` reports it.
  bool kept = false;
  if (written == 7) {
    edit.seek(at, SeekFromBeginning);
    char back[7];
    kept = edit.read(back, 7) == 7 && std::equal(back, back + 7, text);
  }
  if (edit.close() != kept) std::abort();
  return 0;
}
