#include "yq/gp/storage/CompressedStorage.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <zlib.h>

#include "ScratchDir.hpp"
#include "ZlibOracle.hpp"
#include "yq/gp/storage/FileStorage.hpp"
#include "yq/gp/storage/MemoryStorage.hpp"

namespace {

using namespace YQ::GP;
using storage_test::deflateWhole;
using storage_test::inflateWhole;
using storage_test::textLike;

constexpr std::uint32_t fourCC(const char (&s)[5]) {
  return (std::uint32_t(std::uint8_t(s[0])) << 24) | (std::uint32_t(std::uint8_t(s[1])) << 16) |
         (std::uint32_t(std::uint8_t(s[2])) << 8) | std::uint32_t(std::uint8_t(s[3]));
}

// Bytes of a document made by hand, numbers in either byte order.
struct Bytes {
  explicit Bytes(bool big = false) : bigEndian(big) {}
  bool bigEndian;
  std::string s;

  Bytes& raw(const std::string& t) {
    s += t;
    return *this;
  }
  Bytes& u8(std::uint8_t v) {
    s += static_cast<char>(v);
    return *this;
  }
  Bytes& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>(bigEndian ? v >> (24 - 8 * i) : v >> (8 * i));
    return *this;
  }
  Bytes& info(const std::string& type, std::uint32_t version, std::uint32_t format = 2,
              const std::string& signature = "#YQ#CS#Document#") {
    u32(fourCC("-yq-")).u32(format).raw(signature);
    std::string t = type;
    t.resize(32, '\0');
    return raw(t).u32(version);
  }
  Bytes& block(std::uint32_t codec, const std::string& payload, std::uint32_t unpacked,
               std::uint32_t kind = fourCC("gnrc")) {
    return u32(fourCC("data")).u32(2).u32(kind).u32(codec).u32(payload.size()).u32(unpacked).raw(payload);
  }
};

// A compressed storage reading from its own copy of some bytes.
struct Reader {
  explicit Reader(std::string bytes, std::uint64_t cache = 0, std::string type = "sample", std::uint32_t version = 3)
      : data(std::move(bytes)), storage(cache) {
    inner.openBuffer(StorageModeRead, data.data(), data.size());
    storage.open(&inner, type, version, false);
  }
  std::string readAll(std::uint64_t ask) {
    std::string out(ask, '\0');
    out.resize(storage.read(out.data(), ask));
    return out;
  }

  std::string data;
  MemoryStorage inner;
  CompressedStorage storage;
};

// A document written through a CompressedStorage into a growing memory storage.
struct Writer {
  explicit Writer(std::string type = "sample", std::uint32_t version = 3) {
    inner.openGrowableByFactor(StorageModeReadWrite, 256, 1.0f);
    storage.open(&inner, type, version, false);
  }
  std::string finish() {
    storage.close();
    return std::string(reinterpret_cast<const char*>(inner.data()), static_cast<std::size_t>(inner.tell()));
  }
  MemoryStorage inner;
  CompressedStorage storage;
};

std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}

TEST(CompressedStorageTest, GoldenHeaderAndPayload) {
  Writer w("abcdef", 3);
  EXPECT_EQ(w.storage.flags() & CompressedStorage::FlagNoPatching, CompressedStorage::FlagNoPatching);
  ASSERT_EQ(w.storage.write("0123456789", 10), 10u);
  const std::string doc = w.finish();

  ASSERT_GE(doc.size(), 84u);
  EXPECT_EQ(doc.substr(0, 4), "-qy-");
  EXPECT_EQ(le32(doc, 4), 2u);
  EXPECT_EQ(doc.substr(8, 16), "#YQ#CS#Document#");
  EXPECT_EQ(doc.substr(24, 32), std::string("abcdef") + std::string(26, '\0'));
  EXPECT_EQ(le32(doc, 56), 3u);
  EXPECT_EQ(doc.substr(60, 4), "atad");
  EXPECT_EQ(le32(doc, 64), 2u);
  EXPECT_EQ(doc.substr(68, 4), "crng");
  EXPECT_EQ(doc.substr(72, 4), "bilz");
  EXPECT_EQ(le32(doc, 76), doc.size() - 84);
  EXPECT_EQ(le32(doc, 80), 10u);
  EXPECT_EQ(inflateWhole(doc.substr(84), 10), "0123456789");
}

TEST(CompressedStorageTest, PlainBlocksHoldTheBytesAsTheyAre) {
  Writer w;
  w.storage.setCodec(CompressedStorage::CodecNone);
  ASSERT_EQ(w.storage.write("ABCDEFGH", 8), 8u);
  const std::string doc = w.finish();
  ASSERT_EQ(doc.size(), 60u + 24u + 8u);
  EXPECT_EQ(doc.substr(72, 4), "enon");
  EXPECT_EQ(le32(doc, 76), 8u);
  EXPECT_EQ(le32(doc, 80), 8u);
  EXPECT_EQ(doc.substr(84), "ABCDEFGH");
}

TEST(CompressedStorageTest, RoundTripOfManyBlocksWithAndWithoutACache) {
  const std::string a = textLike(70000, 1), b = textLike(5000, 2), c = textLike(100000, 3);
  Writer w;
  ASSERT_EQ(w.storage.write(a.data(), a.size()), a.size());
  w.storage.setCodec(CompressedStorage::CodecNone);
  ASSERT_EQ(w.storage.write(b.data(), b.size()), b.size());
  w.storage.setCodec(CompressedStorage::CodecZLib);
  ASSERT_EQ(w.storage.write(c.data(), c.size() / 2), c.size() / 2);
  w.storage.newBlock();
  ASSERT_EQ(w.storage.write(c.data() + c.size() / 2, c.size() - c.size() / 2), c.size() - c.size() / 2);
  const std::string doc = w.finish();

  for (std::uint64_t cache : {0u, 7u, 4096u}) {
    SCOPED_TRACE(cache);
    Reader r(doc, cache);
    EXPECT_EQ(r.storage.byteOrder(), 1);
    std::uint32_t version = 0;
    EXPECT_EQ(r.storage.checkDocument(version), 1);
    EXPECT_EQ(version, 3u);
    std::string back;
    for (std::size_t piece : {1u, 999u, 65536u, 1000000u}) {
      std::string part = r.readAll(piece);
      back += part;
    }
    EXPECT_EQ(back, a + b + c);
    EXPECT_EQ(r.storage.tell(), static_cast<std::int64_t>(back.size()));
    EXPECT_EQ(r.storage.state(), StorageFailed);  // the last read asked for more than there was
  }
}

TEST(CompressedStorageTest, BigEndianDocumentMadeByHand) {
  const std::string plain = "0123456789";
  const std::string more = textLike(3000);
  Bytes doc(true);
  doc.info("sample", 3).block(fourCC("none"), plain, 10).block(fourCC("zlib"), deflateWhole(more), more.size());
  EXPECT_EQ(doc.s.substr(0, 4), "-yq-");
  EXPECT_EQ(doc.s.substr(60, 4), "data");

  Reader r(doc.s);
  EXPECT_EQ(r.storage.byteOrder(), 2);
  std::uint32_t version = 0;
  EXPECT_EQ(r.storage.checkDocument(version), 1);
  EXPECT_EQ(version, 3u);
  EXPECT_EQ(r.readAll(10 + more.size()), plain + more);
  EXPECT_NE(r.storage.state(), StorageFailed);
}

TEST(CompressedStorageTest, OldFormatDocument) {
  const std::string payload = textLike(500);
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian);
    Bytes doc(bigEndian);
    // Old tag, version byte 1, 3 skipped; codec byte, 3 uninterpreted, sizes.
    doc.u32(fourCC("-YQ-")).u8(1).raw("xyz").u8(0).raw("abc").u32(200).u32(200).raw(payload.substr(0, 200));
    const std::string packed = deflateWhole(payload.substr(200));
    doc.u32(fourCC("-YQ-")).u8(1).raw("xyz").u8(1).raw("abc").u32(packed.size()).u32(300).raw(packed);

    Reader r(doc.s, 0, "sample", 5);
    std::uint32_t version = 0;
    EXPECT_EQ(r.storage.checkDocument(version), 1);
    EXPECT_EQ(version, 5u);
    std::uint32_t documentVersion = 0;
    EXPECT_FALSE(r.storage.documentVersion(documentVersion));
    EXPECT_EQ(r.storage.byteOrder(), bigEndian ? 2 : 1);
    EXPECT_EQ(r.storage.blockKind(), fourCC("gnrc"));
    EXPECT_EQ(r.readAll(500), payload);
    // Seeking walks headers of the old length too.
    r.storage.seek(250, SeekFromBeginning);
    EXPECT_EQ(r.readAll(10), payload.substr(250, 10));
  }
}

TEST(CompressedStorageTest, UnknownCodecsAndHeaderVersionsAreRejected) {
  struct Case {
    const char* name;
    std::string doc;
  };
  auto v1 = [](std::uint8_t codec) {
    Bytes b;
    b.info("sample", 3).u32(fourCC("data")).u32(1).u8(codec).raw("...").u32(4).u32(4).raw("abcd");
    return b.s;
  };
  auto v2 = [](std::uint32_t codec, std::uint32_t version, std::uint32_t packed, std::uint32_t unpacked) {
    Bytes b;
    b.info("sample", 3).u32(fourCC("data")).u32(version).u32(fourCC("gnrc")).u32(codec).u32(packed).u32(unpacked);
    return b.raw("abcd").s;
  };
  const Case cases[] = {
      {"version 1, codec byte 2", v1(2)},
      {"version 2, codec 'lzma'", v2(fourCC("lzma"), 2, 4, 4)},
      {"header version 3", v2(fourCC("none"), 3, 4, 4)},
      {"plain block of other sizes", v2(fourCC("none"), 2, 4, 5)},
      {"bytes out of nothing", v2(fourCC("zlib"), 2, 0, 5)},
      {"unknown tag", "nope" + std::string(40, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.doc);
    EXPECT_EQ(r.storage.blockKind(), CompressedStorage::CodecNone);
    EXPECT_EQ(r.storage.blockSize(), 0u);
    char buf[4];
    EXPECT_EQ(r.storage.read(buf, 4), 0u);
    EXPECT_EQ(r.storage.state(), StorageFailed);
  }
  // The same header with codec byte 1 is fine (though its bytes are no zlib
  // stream, so the read fails later, in the codec).
  Reader ok(v1(0));
  EXPECT_EQ(ok.readAll(4), "abcd");
}

TEST(CompressedStorageTest, CheckDocumentCodes) {
  struct Case {
    const char* name;
    std::string doc;
    int code;
    std::uint32_t version;
  };
  auto doc = [](const std::string& type, std::uint32_t version, std::uint32_t format = 2,
                const std::string& signature = "#YQ#CS#Document#") {
    Bytes b;
    return b.info(type, version, format, signature).block(fourCC("none"), "x", 1).s;
  };
  Bytes oldFormat;
  oldFormat.u32(fourCC("-YQ-")).u8(1).raw("...").u8(0).raw("...").u32(1).u32(1).raw("x");
  const Case cases[] = {
      {"fits", doc("sample", 3), 1, 3},
      {"older version", doc("sample", 1), 1, 1},
      {"newer version", doc("sample", 4), -4, 4},
      {"other type", doc("example", 3), -3, 3},
      {"type longer than 32 bytes", doc(std::string(40, 'q'), 3), -3, 3},
      {"signature", doc("sample", 3, 2, "#YQ#CS#Documenz#"), -1, 0},
      {"info format 3", doc("sample", 3, 3), -2, 0},
      {"info format 1", doc("sample", 3, 1), 0, 0},
      {"old block format", oldFormat.s, 1, 3},
      {"empty", "", -1, 0},
      {"garbage", std::string(100, 'g'), -1, 0},
      {"info cut short", doc("sample", 3).substr(0, 30), -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reader r(c.doc, 0, "sample", 3);
    std::uint32_t version = 77;
    EXPECT_EQ(r.storage.checkDocument(version), c.code);
    EXPECT_EQ(version, c.version);
  }
}

TEST(CompressedStorageTest, DocumentVersionOnceTheInfoIsKnown) {
  Writer w("sample", 9);
  std::uint32_t version = 0;
  EXPECT_FALSE(w.storage.documentVersion(version));
  w.storage.write("a", 1);
  EXPECT_TRUE(w.storage.documentVersion(version));
  EXPECT_EQ(version, 9u);
  const std::string doc = w.finish();

  Reader r(doc, 0, "sample", 1);
  EXPECT_FALSE(r.storage.documentVersion(version));
  EXPECT_EQ(r.storage.byteOrder(), 1);
  EXPECT_TRUE(r.storage.documentVersion(version));
  EXPECT_EQ(version, 9u);
}

TEST(CompressedStorageTest, SeeksBackwardsAndForwards) {
  const std::string a = textLike(300000, 4), b = textLike(1000, 5), c = textLike(50000, 6);
  Writer w;
  w.storage.write(a.data(), a.size());
  w.storage.setCodec(CompressedStorage::CodecNone);
  w.storage.write(b.data(), b.size());
  w.storage.setCodec(CompressedStorage::CodecZLib);
  w.storage.write(c.data(), c.size());
  const std::string doc = w.finish();
  const std::string all = a + b + c;

  for (std::uint64_t cache : {0u, 1000u}) {
    SCOPED_TRACE(cache);
    Reader r(doc, cache);
    struct Step {
      int mode;
      std::int64_t offset;
      std::int64_t at;
    };
    const Step steps[] = {
        {0, 1000, 1000},      // forward inside the first zlib block
        {1, 150000, 151010},  // further inside it
        {0, 20, 20},          // backwards: from the start again
        {0, 300500, 300500},  // into the plain block
        {1, -400, 300110},    // back into the first block
        {0, 301000, 301000},  // the start of the last block
        {1, 49989, 350999},   // its last byte
        {0, 0, 0},
    };
    for (const Step& s : steps) {
      SCOPED_TRACE(s.offset);
      r.storage.seek(s.offset, s.mode);
      EXPECT_EQ(r.storage.tell(), s.at);
      EXPECT_EQ(r.storage.state(), StorageOk);
      const std::string got = r.readAll(10);
      EXPECT_EQ(got, all.substr(s.at, 10));
    }
    // To the very end: there, and a read fails.
    r.storage.seek(static_cast<std::int64_t>(all.size()), SeekFromBeginning);
    EXPECT_EQ(r.storage.tell(), static_cast<std::int64_t>(all.size()));
    EXPECT_EQ(r.storage.state(), StorageOk);
    EXPECT_EQ(r.readAll(1), "");
    EXPECT_EQ(r.storage.state(), StorageFailed);
    // Past it: fails; from the start: recovered.
    r.storage.seek(static_cast<std::int64_t>(all.size()) + 1, SeekFromBeginning);
    EXPECT_EQ(r.storage.state(), StorageFailed);
    r.storage.seek(5, SeekFromBeginning);
    EXPECT_EQ(r.storage.state(), StorageOk);
    EXPECT_EQ(r.readAll(5), all.substr(5, 5));
  }
}

// ---- seeks from the end --------------------------------------------------------

// A memory storage that refuses every seek, as a pipe does.
class UnseekableStorage : public MemoryStorage {
 public:
  void seek(std::int64_t, int) override { m_state = StorageFailed; }
};

TEST(CompressedStorageTest, SeekFromTheEndFindsTheDocumentsSize) {
  const std::string a = textLike(3000, 4), b = "plain bytes";
  Writer w;
  w.storage.write(a.data(), a.size());
  w.storage.newBlock();
  w.storage.newBlock();  // an empty block adds nothing
  w.storage.setCodec(CompressedStorage::CodecNone);
  w.storage.write(b.data(), b.size());
  const std::string doc = w.finish();
  const std::string all = a + b;
  const auto size = static_cast<std::int64_t>(all.size());
  for (const std::uint64_t cache : {0u, 64u}) {
    SCOPED_TRACE(cache);
    Reader r(doc, cache);
    r.readAll(4);
    r.storage.seek(0, SeekFromEnd);
    EXPECT_EQ(r.storage.tell(), size);
    EXPECT_EQ(r.storage.state(), StorageOk);
    EXPECT_EQ(r.readAll(1), "");
    EXPECT_EQ(r.storage.state(), StorageFailed);
    // After that short read the end is found all the same, and each offset
    // counts back from it.
    for (const std::int64_t back : {0, 1, 5, 20, 3000, 3011}) {
      SCOPED_TRACE(back);
      r.storage.seek(-back, SeekFromEnd);
      EXPECT_EQ(r.storage.tell(), size - back);
      EXPECT_EQ(r.storage.state(), StorageOk);
      EXPECT_EQ(r.readAll(4), all.substr(all.size() - back, 4));
    }
    // Past either end: refused, before anything moves.
    r.storage.seek(1, SeekFromEnd);
    EXPECT_EQ(r.storage.state(), StorageFailed);
    r.storage.seek(-size - 1, SeekFromEnd);
    EXPECT_EQ(r.storage.state(), StorageFailed);
    EXPECT_EQ(r.storage.tell(), 4);
    // The way a reader asks for the bytes left: to the end and back.
    r.storage.seek(4, SeekFromBeginning);
    r.storage.seek(0, SeekFromEnd);
    EXPECT_EQ(r.storage.tell() - 4, size - 4);
    r.storage.seek(4, SeekFromBeginning);
    EXPECT_EQ(r.readAll(6), all.substr(4, 6));
  }
}

TEST(CompressedStorageTest, SeekFromTheEndWhereTheSizeCannotBeFound) {
  Writer w;
  w.storage.write("0123456789", 10);
  const std::string doc = w.finish();
  // Cut inside the block's bytes: reads end somewhere in it, so the size is
  // not known and the seek fails; the walk left no position until a seek
  // from the beginning.
  for (const std::size_t cut : {doc.size() - 1, doc.size() - 5}) {
    Reader r(doc.substr(0, cut));
    r.readAll(2);
    r.storage.seek(0, SeekFromEnd);
    EXPECT_EQ(r.storage.state(), StorageFailed) << cut;
    EXPECT_EQ(r.storage.tell(), -1);
    r.storage.seek(1, SeekFromBeginning);
    EXPECT_EQ(r.storage.tell(), 1);
    EXPECT_EQ(r.readAll(2), "12");
  }
  // A file lets a seek pass its end: the blocks walked over to stand in or
  // after a cut block do not make it whole.
  Bytes plain;
  plain.info("sample", 3).block(fourCC("none"), "aaaa", 4).block(fourCC("none"), "bbbb", 4);
  const storage_test::ScratchDir scratch;
  for (const std::size_t keep : {1u, 3u}) {
    for (const std::int64_t at : {6, 8}) {
      SCOPED_TRACE(keep * 10 + at);
      const std::filesystem::path path = scratch / "cut.yq";
      std::ofstream(path, std::ios::binary | std::ios::trunc) << plain.s.substr(0, plain.s.size() - 4 + keep);
      FileStorage file;
      ASSERT_TRUE(file.open(path, StorageModeRead, FileStorage::NoLock));
      CompressedStorage s;
      s.open(&file, "sample", 3, false);
      s.seek(at, SeekFromBeginning);
      s.seek(0, SeekFromEnd);
      EXPECT_EQ(s.state(), StorageFailed);
      EXPECT_EQ(s.tell(), -1);
    }
  }
  // An inner storage that cannot seek: no walk over the blocks.
  std::string bytes = doc;
  UnseekableStorage pipe;
  pipe.openBuffer(StorageModeRead, bytes.data(), bytes.size());
  CompressedStorage s;
  s.open(&pipe, "sample", 3, false);
  s.seek(0, SeekFromEnd);
  EXPECT_EQ(s.state(), StorageFailed);
  EXPECT_EQ(s.tell(), -1);
  // Bytes after the last block that make no header end the document there,
  // as they end reads; so do bytes that are no document at all.
  Reader trailing(doc + std::string(40, '\0'));
  trailing.storage.seek(0, SeekFromEnd);
  EXPECT_EQ(trailing.storage.tell(), 10);
  EXPECT_EQ(trailing.storage.state(), StorageOk);
  Reader none(std::string(100, 'x'));
  none.storage.seek(0, SeekFromEnd);
  EXPECT_EQ(none.storage.tell(), 0);
  // A storage that only writes has written the whole document so far.
  MemoryStorage out;
  out.openGrowableByFactor(StorageModeWrite, 256, 1.0f);
  CompressedStorage writer;
  writer.open(&out, "sample", 3, false);
  writer.write("abcdef", 6);
  writer.seek(0, SeekFromEnd);
  EXPECT_EQ(writer.tell(), 6);
  EXPECT_EQ(writer.state(), StorageOk);
  EXPECT_EQ(writer.write("gh", 2), 2u);
  writer.seek(0, SeekFromEnd);
  EXPECT_EQ(writer.tell(), 8);
}

// A memory storage that counts the reads and seeks made on it.
class CountingStorage : public MemoryStorage {
 public:
  std::uint64_t read(void* buffer, std::uint64_t count) override {
    ++reads;
    return MemoryStorage::read(buffer, count);
  }
  void seek(std::int64_t offset, int mode) override {
    ++seeks;
    MemoryStorage::seek(offset, mode);
  }
  int reads = 0;
  int seeks = 0;
};

// A document of `blocks` zlib blocks of `each` text bytes.
std::string documentOfBlocks(int blocks, std::size_t each, std::string& all) {
  all = textLike(blocks * each, 11);
  Writer w;
  for (int i = 0; i < blocks; ++i) {
    w.storage.write(all.data() + i * each, each);
    w.storage.newBlock();
  }
  return w.finish();
}

TEST(CompressedStorageTest, ToTheEndAndBackLeavesTheCurrentBlockWhereItStands) {
  // The way a picture reader learns the bytes left: to the end and back. The
  // size is found by walking the blocks after the current one only; the way
  // back, and every later round trip, reads and seeks nothing.
  struct Case {
    const char* name;
    int blocks;
    std::size_t each;
    std::uint64_t at;  // where the reader stands, read up to there
  };
  const Case cases[] = {
      {"one block, deep inside", 1, 100000, 99000},
      {"1000-byte blocks, in the middle", 200, 1000, 150500},
      {"1000-byte blocks, at a block's end", 200, 1000, 150000},
      {"1000-byte blocks, in the last", 200, 1000, 199990},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string all;
    std::string doc = documentOfBlocks(c.blocks, c.each, all);
    const auto size = static_cast<std::int64_t>(all.size());
    for (const std::uint64_t cache : {0u, 700u}) {
      SCOPED_TRACE(cache);
      CountingStorage inner;
      inner.openBuffer(StorageModeRead, doc.data(), doc.size());
      CompressedStorage s(cache);
      s.open(&inner, "sample", 3, false);
      std::string head(c.at, '\0');
      ASSERT_EQ(s.read(head.data(), c.at), c.at);
      // Whole blocks after the one the reader is in (or at the end of).
      const int after = c.blocks - static_cast<int>((c.at + c.each - 1) / c.each);
      for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        inner.reads = inner.seeks = 0;
        const std::int64_t at = s.tell();
        s.seek(0, SeekFromEnd);
        EXPECT_EQ(s.tell(), size);
        EXPECT_EQ(s.state(), StorageOk);
        s.seek(at, SeekFromBeginning);
        EXPECT_EQ(s.tell(), at);
        // A header is three reads and each block's last byte one; then the
        // current block's last byte and the header that is not there.
        EXPECT_LE(inner.reads, round == 0 ? 4 * after + 2 : 0);
        EXPECT_EQ(inner.seeks != 0, round == 0);
        std::string next(3, '\0');
        next.resize(s.read(next.data(), 3));
        EXPECT_EQ(next, all.substr(at, 3));
      }
    }
  }
}

TEST(CompressedStorageTest, SeeksInsideTheKnownDocumentMoveAtTheNextRead) {
  std::string all;
  std::string doc = documentOfBlocks(20, 1000, all);
  const auto size = static_cast<std::int64_t>(all.size());
  CountingStorage inner;
  inner.openBuffer(StorageModeRead, doc.data(), doc.size());
  CompressedStorage s;
  s.open(&inner, "sample", 3, false);
  char c;
  ASSERT_EQ(s.read(&c, 1), 1u);
  s.seek(0, SeekFromEnd);  // the size is known from here on
  struct Step {
    int mode;
    std::int64_t offset;
    std::int64_t at;
  };
  const Step steps[] = {
      {SeekFromBeginning, 15500, 15500},  // another block
      {SeekFromCurrent, 3, 15506},        // further in it
      {SeekFromEnd, -size, 0},            // the first block
      {SeekFromCurrent, 999, 1002},       // the second
      {SeekFromBeginning, 2000, 2000},    // the start of the third
      {SeekFromEnd, -3, size - 3},        // the last bytes
      {SeekFromCurrent, -1100, size - 1100},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.offset);
    inner.reads = inner.seeks = 0;
    s.seek(step.offset, step.mode);
    EXPECT_EQ(s.tell(), step.at);
    EXPECT_EQ(s.state(), StorageOk);
    EXPECT_EQ(inner.reads + inner.seeks, 0);
    std::string got(3, '\0');
    got.resize(s.read(got.data(), 3));
    EXPECT_EQ(got, all.substr(step.at, 3));
  }
  // The block queries see the target too.
  s.seek(4321, SeekFromBeginning);
  EXPECT_EQ(s.blockPosition(), 321u);
  EXPECT_EQ(s.blockSize(), 1000u);
  // At the end a read fails without moving; the position stays the end.
  s.seek(0, SeekFromEnd);
  inner.reads = inner.seeks = 0;
  EXPECT_EQ(s.read(&c, 1), 0u);
  EXPECT_EQ(s.state(), StorageFailed);
  EXPECT_EQ(s.tell(), size);
  EXPECT_EQ(inner.reads + inner.seeks, 0);
  // Past the end: refused as before, the position kept.
  s.seek(5, SeekFromBeginning);
  s.seek(size + 1, SeekFromBeginning);
  EXPECT_EQ(s.state(), StorageFailed);
  s.seek(7, SeekFromBeginning);
  std::string got(3, '\0');
  got.resize(s.read(got.data(), 3));
  EXPECT_EQ(got, all.substr(7, 3));

  // A write after a seek that moved nothing goes where the seek pointed.
  Writer w;
  w.storage.write("abc", 3);
  w.storage.newBlock();
  w.storage.write("def", 3);
  w.storage.seek(0, SeekFromEnd);
  w.storage.seek(1, SeekFromBeginning);
  w.storage.seek(0, SeekFromEnd);
  EXPECT_EQ(w.storage.write("gh", 2), 2u);
  Reader r(w.finish());
  EXPECT_EQ(r.readAll(9), "abcdefgh");
}

TEST(CompressedStorageTest, AShortSeekBackDeliversTheBytesJustReadAgain) {
  // A reader that looks at the first bytes of something and goes back (a
  // picture's signature): over at most HistorySize bytes read, the seek
  // moves nothing, the bytes come again from memory and reading goes on
  // where the blocks stand. One byte further, the blocks are walked from
  // the start of the document, as for any seek back.
  constexpr std::uint64_t kept = CompressedStorage::HistorySize;
  struct Case {
    const char* name;
    int blocks;
    std::size_t each;
    std::uint64_t at;      // read up to here
    std::uint64_t pieces;  // in this many reads
    std::uint64_t back;
    int mode;
    bool walks;
  };
  const Case cases[] = {
      {"one block, one read, all kept", 1, 100000, 50000, 1, kept, SeekFromBeginning, false},
      {"one block, one read, a byte more", 1, 100000, 50000, 1, kept + 1, SeekFromBeginning, true},
      {"one block, small reads", 1, 100000, 9000, 900, 8, SeekFromCurrent, false},
      {"one block, small reads, a byte more", 1, 100000, 9000, 900, kept + 1, SeekFromCurrent, true},
      {"kept bytes of three blocks", 20, 1000, 10500, 7, kept, SeekFromBeginning, false},
      {"no more read than kept", 20, 1000, 300, 3, 300, SeekFromBeginning, false},
      {"to the document's end", 20, 1000, 20000, 2, 10, SeekFromCurrent, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string all;
    std::string doc = documentOfBlocks(c.blocks, c.each, all);
    for (const std::uint64_t cache : {0u, 700u}) {
      SCOPED_TRACE(cache);
      CountingStorage inner;
      inner.openBuffer(StorageModeRead, doc.data(), doc.size());
      CompressedStorage s(cache);
      s.open(&inner, "sample", 3, false);
      std::string head(c.at, '\0');
      std::uint64_t got = 0;
      for (std::uint64_t i = 0; i < c.pieces; ++i) {
        const std::uint64_t n = (i + 1) * c.at / c.pieces - got;
        got += s.read(head.data() + got, n);
      }
      ASSERT_EQ(got, c.at);
      ASSERT_EQ(head, all.substr(0, c.at));
      inner.reads = inner.seeks = 0;
      const std::uint64_t to = c.at - c.back;
      s.seek(c.mode == SeekFromCurrent ? -static_cast<std::int64_t>(c.back) : static_cast<std::int64_t>(to), c.mode);
      EXPECT_EQ(s.state(), StorageOk);
      EXPECT_EQ(s.tell(), static_cast<std::int64_t>(to));
      // Again in two reads, the second past what was read before.
      const std::uint64_t first = c.back / 2;
      std::string again(first, '\0');
      EXPECT_EQ(s.read(again.data(), first), first);
      EXPECT_EQ(again, all.substr(to, first));
      EXPECT_EQ(inner.reads + inner.seeks != 0, c.walks);
      EXPECT_EQ(s.tell(), static_cast<std::int64_t>(to + first));
      const std::uint64_t rest = std::min<std::uint64_t>(all.size() - to - first, c.back - first + 50);
      std::string more(rest, '\0');
      EXPECT_EQ(s.read(more.data(), rest), rest);
      EXPECT_EQ(more, all.substr(to + first, rest));
      EXPECT_EQ(s.tell(), static_cast<std::int64_t>(to + first + rest));
    }
  }

  // Only bytes read and nothing after them count as kept: a seek forward
  // inside a block passes bytes over unread, a write ends what was read,
  // and after a failed read the position is not trusted. A seek back then
  // walks, and delivers the document's bytes.
  std::string all;
  std::string doc = documentOfBlocks(1, 20000, all);
  for (const std::uint64_t cache : {0u, 700u}) {
    SCOPED_TRACE(cache);
    CountingStorage inner;
    inner.openBuffer(StorageModeRead, doc.data(), doc.size());
    CompressedStorage s(cache);
    s.open(&inner, "sample", 3, false);
    std::string got(1000, '\0');
    ASSERT_EQ(s.read(got.data(), 1000), 1000u);
    s.seek(3000, SeekFromBeginning);  // forward in the block: nothing read
    inner.reads = inner.seeks = 0;
    s.seek(2990, SeekFromBeginning);
    got.resize(20);
    EXPECT_EQ(s.read(got.data(), 20), 20u);
    EXPECT_EQ(got, all.substr(2990, 20));
    EXPECT_NE(inner.seeks, 0);

    // Past the end: state 3, the bytes delivered kept; a seek back walks.
    s.seek(19990, SeekFromBeginning);
    got.resize(20);
    EXPECT_EQ(s.read(got.data(), 20), 10u);
    EXPECT_EQ(s.state(), StorageFailed);
    inner.reads = inner.seeks = 0;
    s.seek(19995, SeekFromBeginning);
    EXPECT_EQ(s.state(), StorageOk);
    got.resize(5);
    EXPECT_EQ(s.read(got.data(), 5), 5u);
    EXPECT_EQ(got, all.substr(19995, 5));
    EXPECT_NE(inner.seeks, 0);
  }

  // Written through the same storage: what is read back after a write is
  // the document, not what was read before it.
  Writer w;
  w.storage.write("abcdef", 6);
  w.storage.seek(0, SeekFromBeginning);
  char c[3];
  ASSERT_EQ(w.storage.read(c, 3), 3u);
  w.storage.seek(0, SeekFromEnd);
  EXPECT_EQ(w.storage.write("gh", 2), 2u);
  w.storage.seek(5, SeekFromBeginning);
  EXPECT_EQ(w.storage.read(c, 3), 3u);
  EXPECT_EQ(std::string(c, 3), "fgh");
  w.storage.seek(-2, SeekFromCurrent);
  EXPECT_EQ(w.storage.read(c, 2), 2u);
  EXPECT_EQ(std::string(c, 2), "gh");
}

TEST(CompressedStorageTest, AWriteAfterASeekBackMovesThereFirst) {
  // A seek inside the known document moves nothing until the next
  // operation; a write is one. Into a storage that cannot be read back (a
  // file written anew), going back means walking blocks it cannot read:
  // the write is refused, rather than appended at the end, where the
  // blocks stood, and the document keeps the bytes written before.
  MemoryStorage inner;
  ASSERT_TRUE(inner.openGrowableByFactor(StorageModeWrite, 256, 1.0f));
  CompressedStorage s;
  ASSERT_TRUE(s.open(&inner, "sample", 3, false));
  const std::string data = textLike(100, 5);
  ASSERT_EQ(s.write(data.data(), data.size()), 100u);
  s.seek(0, SeekFromEnd);
  EXPECT_EQ(s.tell(), 100);
  s.seek(10, SeekFromBeginning);
  EXPECT_EQ(s.state(), StorageOk);
  EXPECT_EQ(s.tell(), 10);
  EXPECT_EQ(s.write("abcd", 4), 0u);
  EXPECT_EQ(s.state(), StorageFailed);
  EXPECT_EQ(s.tell(), -1);
  s.close();
  // The document ends where no further header can be read.
  Reader r(std::string(reinterpret_cast<const char*>(inner.data()), static_cast<std::size_t>(inner.size())));
  EXPECT_EQ(r.readAll(200), data);
}

TEST(CompressedStorageTest, AWriteIsAcceptedOnlyAtTheDocumentsEnd) {
  // Written bytes cannot be changed in place. Through an inner storage that
  // also reads, a write is accepted only at the document's end, where its
  // bytes are read back at the position `tell` gave; anywhere else it is
  // refused (0, state 3) and the document stays as it was. The oracle is
  // the bytes accepted so far; `Check` reads them back through the same
  // storage, and at the end a storage of its own reads the inner bytes.
  // `ReadToEnd` reads pieces of n bytes until one comes short (state 3), as
  // the usual loop does; `SeekHere` then seeks to where it stands.
  enum Op { Write, Refused, Read, Seek, Check, Reopen, ReadToEnd, SeekHere };
  struct Step {
    Op op;
    std::int64_t n = 0;
    int mode = SeekFromBeginning;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    bool writeOnlyToo;  // also through a storage that cannot be read back
  };
  const Step toEnd{Seek, 0, SeekFromEnd};
  const Case cases[] = {
      {"back into the block just written, from the end",
       {{Write, 100}, toEnd, {Seek, 10}, {Refused, 4}, {Check}, {Write, 30}, {Check}},
       false},
      {"back without a seek to the end", {{Write, 100}, {Seek, 10}, {Refused, 4}, {Check}}, true},
      {"back to the start", {{Write, 100}, {Seek, 0}, {Refused, 4}, {Check}}, true},
      {"into an earlier block", {{Write, 100}, toEnd, {Write, 100}, {Seek, 150}, {Refused, 4}, {Check}}, true},
      {"part way through a block read back", {{Write, 100}, {Seek, 0}, {Read, 10}, {Refused, 4}, {Check}}, false},
      {"back over bytes just read",
       {{Write, 100}, {Seek, 0}, {Read, 50}, {Seek, -20, SeekFromCurrent}, {Refused, 4}, {Check}},
       false},
      {"read back, to the end, on", {{Write, 100}, {Seek, 0}, {Read, 100}, toEnd, {Write, 50}, {Check}}, false},
      {"part way, to the end, on", {{Write, 100}, {Seek, 0}, {Read, 50}, toEnd, {Write, 20}, {Check}}, false},
      {"read to the end, on", {{Write, 100}, {Seek, 0}, {Read, 100}, {Write, 50}, {Check}}, false},
      {"to the end by a seek from the start", {{Write, 100}, {Seek, 0}, {Seek, 100}, {Write, 20}, {Check}}, true},
      {"back, then to the end and on",
       {{Write, 100},
        {Seek, 30},
        {Seek, 100},
        {Write, 20},
        toEnd,
        {Seek, -1, SeekFromCurrent},
        {Read, 1},
        {Write, 5},
        {Check}},
       false},
      {"reopened: a write at once", {{Write, 100}, {Reopen}, {Refused, 4}, {Check}}, false},
      {"reopened: part way", {{Write, 100}, {Reopen}, {Read, 50}, {Refused, 4}, {Check}}, false},
      {"reopened: to the end, on", {{Write, 100}, {Reopen}, toEnd, {Write, 30}, {Check}}, false},
      {"reopened: part way, to the end, on", {{Write, 100}, {Reopen}, {Read, 50}, toEnd, {Write, 30}, {Check}}, false},
      {"reopened: read to the end, on", {{Write, 100}, {Reopen}, {Read, 100}, {Write, 30}, {Check}}, false},
      // A read that comes short at the end leaves state 3, which refuses a
      // write; a seek to where it stands clears it, and the write goes on.
      {"read to a short read, on", {{Write, 100}, {Seek, 0}, {ReadToEnd, 64}, {SeekHere}, {Write, 50}, {Check}}, false},
      {"read to a short read, a write at once",
       {{Write, 100}, {Seek, 0}, {ReadToEnd, 64}, {Refused, 4}, {Check}},
       false},
      {"reopened: read to a short read, on",
       {{Write, 100}, {Reopen}, {ReadToEnd, 64}, {SeekHere}, {Write, 30}, {Check}},
       false},
      {"reopened: read in pieces that end with the document, on",
       {{Write, 100}, {Reopen}, {ReadToEnd, 50}, {SeekHere}, {Write, 30}, {Check}},
       false},
      {"reopened, two blocks: read to a short read, on",
       {{Write, 100}, toEnd, {Write, 60}, {Reopen}, {ReadToEnd, 64}, {SeekHere}, {Write, 30}, {Check}},
       false},
      {"reopened, two blocks: read to a short read, a write at once",
       {{Write, 100}, toEnd, {Write, 60}, {Reopen}, {ReadToEnd, 64}, {Refused, 4}, {Check}},
       false},
      // An accepted append, then a refused write: `close` says false, and
      // the appended bytes are in the document.
      {"reopened: appended, then refused",
       {{Write, 100}, {Reopen}, {ReadToEnd, 64}, {SeekHere}, {Write, 30}, {Seek, 10}, {Refused, 4}, {Check}},
       false},
  };
  enum Inner { Memory, File, WriteOnlyMemory };
  const storage_test::ScratchDir scratch;
  int run = 0;
  // One case over one inner storage and codec (a failed assertion ends it alone).
  auto runCase = [&](const Case& c, Inner kind, std::uint32_t codec) {
    const bool readsBack = kind != WriteOnlyMemory;
    std::vector<char> memory(1 << 16, '\0');
    CountingStorage mem;
    FileStorage file;
    const std::filesystem::path path = scratch / ("doc" + std::to_string(++run));
    IStorage* inner = &mem;
    auto openInner = [&] {
      if (kind == File) return file.open(path, StorageModeReadWrite, FileStorage::NoLock);
      if (!mem.isOpen())
        return mem.openBuffer(readsBack ? StorageModeReadWrite : StorageModeWrite, memory.data(), memory.size());
      mem.seek(0, SeekFromBeginning);
      return mem.state() == StorageOk;
    };
    if (kind == File) inner = &file;
    ASSERT_TRUE(openInner());
    auto s = std::make_unique<CompressedStorage>();
    auto openStorage = [&] {
      ASSERT_TRUE(s->open(inner, "sample", 3, false));
      s->setCodec(codec);
    };
    openStorage();
    std::string model;
    bool refused = false;
    // Once the storage wrote or found the end, a write reads nothing to
    // know it stands there: no walk on the way of a writer that appends.
    bool endKnown = false;
    unsigned seed = 1;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(testing::Message() << "step " << step.op << " " << step.n);
      switch (step.op) {
        case Write: {
          ASSERT_EQ(s->tell(), static_cast<std::int64_t>(model.size()));
          const std::string bytes = textLike(static_cast<std::size_t>(step.n), ++seed);
          const int reads = mem.reads;
          ASSERT_EQ(s->write(bytes.data(), bytes.size()), bytes.size());
          if (endKnown && kind != File) {
            EXPECT_EQ(mem.reads, reads);
          }
          endKnown = true;
          model += bytes;
          EXPECT_EQ(s->tell(), static_cast<std::int64_t>(model.size()));
          EXPECT_EQ(s->state(), StorageOk);
          break;
        }
        case Refused: {
          const std::string bytes(static_cast<std::size_t>(step.n), '#');
          EXPECT_EQ(s->write(bytes.data(), bytes.size()), 0u);
          EXPECT_EQ(s->state(), StorageFailed);
          refused = true;
          break;
        }
        case Read: {
          const std::int64_t at = s->tell();
          ASSERT_GE(at, 0);
          std::string got(static_cast<std::size_t>(step.n), '\0');
          ASSERT_EQ(s->read(got.data(), got.size()), got.size());
          EXPECT_EQ(got, model.substr(static_cast<std::size_t>(at), got.size()));
          break;
        }
        case Seek:
          s->seek(step.n, step.mode);
          // Back over blocks that cannot be read back, a seek fails.
          if (readsBack) {
            EXPECT_EQ(s->state(), StorageOk);
          }
          if (step.mode == SeekFromEnd) endKnown = true;
          break;
        case Check:
          if (!readsBack) break;
          s->seek(0, SeekFromBeginning);
          {
            std::string got(model.size(), '\0');
            EXPECT_EQ(s->read(got.data(), got.size()), got.size());
            EXPECT_EQ(got, model);
          }
          s->seek(0, SeekFromEnd);
          EXPECT_EQ(s->tell(), static_cast<std::int64_t>(model.size()));
          EXPECT_EQ(s->state(), StorageOk);
          endKnown = true;
          break;
        case ReadToEnd: {
          std::string got;
          std::string piece(static_cast<std::size_t>(step.n), '\0');
          for (;;) {
            const std::uint64_t n = s->read(piece.data(), piece.size());
            got.append(piece.data(), static_cast<std::size_t>(n));
            if (n < piece.size()) break;
          }
          EXPECT_EQ(got, model);
          EXPECT_EQ(s->state(), StorageFailed);
          EXPECT_EQ(s->tell(), static_cast<std::int64_t>(model.size()));
          break;
        }
        case SeekHere: {
          // The blocks stand at the end already: nothing moves.
          const int reads = mem.reads, seeks = mem.seeks;
          s->seek(0, SeekFromCurrent);
          EXPECT_EQ(s->state(), StorageOk);
          EXPECT_EQ(s->tell(), static_cast<std::int64_t>(model.size()));
          if (kind != File) {
            EXPECT_EQ(mem.reads, reads);
            EXPECT_EQ(mem.seeks, seeks);
          }
          break;
        }
        case Reopen:
          ASSERT_TRUE(s->close());
          if (kind == File) {
            ASSERT_TRUE(file.close());
          }
          ASSERT_TRUE(openInner());
          s = std::make_unique<CompressedStorage>();
          openStorage();
          endKnown = false;
          break;
      }
    }
    // A refused write leaves the document whole, but not the one the
    // writer meant.
    EXPECT_EQ(s->close(), !refused);
    std::string bytes(memory.data(), memory.size());
    if (kind == File) {
      ASSERT_TRUE(file.close());
      bytes = storage_test::ScratchDir::contents(path);
    }
    Reader r(bytes);
    EXPECT_EQ(r.readAll(model.size() + 10), model);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const Inner kind : {Memory, File, WriteOnlyMemory}) {
      if (kind == WriteOnlyMemory && !c.writeOnlyToo) continue;
      for (const std::uint32_t codec : {CompressedStorage::CodecNone, CompressedStorage::CodecZLib}) {
        SCOPED_TRACE(testing::Message() << "inner " << kind << ", codec " << std::hex << codec);
        runCase(c, kind, codec);
      }
    }
  }
}

// The bytes of a memory storage, as a string.
std::string bytesOf(const std::vector<char>& memory) { return std::string(memory.data(), memory.size()); }

TEST(CompressedStorageTest, ARefusedWriteLeavesTheInnerStorageAsItWas) {
  // The inner storage is a buffer that cannot grow (a full disk) with a few
  // bytes of room after the document, which hold a pattern: a write whose
  // block's start (info chunk, block header) or whose first byte does not
  // fit is refused, and the room holds the pattern again.
  const std::string abc = Bytes().info("sample", 3).block(fourCC("none"), "abc", 3).s;
  Bytes old;
  old.u32(fourCC("-YQ-")).u8(1).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u8(0).u32(3).u32(3).raw("abc");
  struct Case {
    const char* name;
    std::string doc;
    std::size_t room;
    std::uint32_t codec;
    // How the storage comes to the end: nothing to come to (a new
    // document), a seek from the end, reading the bytes there are (the write
    // finds the end), writing and finishing a block of its own.
    enum { New, SeekToEnd, ReadAll, OwnBlock } before;
  };
  const std::uint32_t none = CompressedStorage::CodecNone, zlib = CompressedStorage::CodecZLib;
  const Case cases[] = {
      {"new document, part of the info fits", "", 30, zlib, Case::New},
      {"new document, the info and part of a header fit", "", 83, zlib, Case::New},
      {"new document, the info and a header fit, no byte", "", 84, none, Case::New},
      {"a document, part of a header fits", abc, 13, zlib, Case::SeekToEnd},
      {"a document, part of a header fits, the write finds the end", abc, 23, zlib, Case::ReadAll},
      {"a document, a header but no byte fits", abc, 24, none, Case::SeekToEnd},
      {"a document, a header but no byte of a zlib stream fits", abc, 24, zlib, Case::SeekToEnd},
      {"old format, part of the info fits", old.s, 13, zlib, Case::SeekToEnd},
      {"after a block of its own, part of a header fits", abc, 10 + 24 + 13, none, Case::OwnBlock},
      {"after a block of its own, a header but no byte fits", abc, 10 + 24 + 24, none, Case::OwnBlock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> memory(c.doc.begin(), c.doc.end());
    for (std::size_t i = 0; i < c.room; ++i) memory.push_back(static_cast<char>(0xA5 ^ i));
    CountingStorage inner;
    ASSERT_TRUE(inner.openBuffer(StorageModeReadWrite, memory.data(), memory.size()));
    CompressedStorage s;
    ASSERT_TRUE(s.open(&inner, "sample", 3, false));
    if (c.doc.empty()) s.startNewDocument();
    s.setCodec(c.codec);
    std::string model = c.doc.empty() ? "" : "abc";
    char abcRead[3];
    if (c.before == Case::OwnBlock) {
      s.seek(0, SeekFromEnd);
      ASSERT_EQ(s.write("0123456789", 10), 10u);
      s.newBlock();
      ASSERT_EQ(s.state(), StorageOk);
      model += "0123456789";
    } else if (c.before == Case::SeekToEnd) {
      s.seek(0, SeekFromEnd);
      ASSERT_EQ(s.tell(), 3);
    } else if (c.before == Case::ReadAll) {
      ASSERT_EQ(s.read(abcRead, 3), 3u);
    }
    const std::string before = bytesOf(memory);
    EXPECT_EQ(s.write("written", 7), 0u);
    EXPECT_EQ(s.state(), StorageFailed);
    EXPECT_EQ(s.tell(), static_cast<std::int64_t>(model.size()));
    EXPECT_EQ(bytesOf(memory), before);
    // The document stays whole, and a write still fits nowhere.
    s.seek(0, SeekFromBeginning);
    std::string got(model.size() + 5, '\0');
    got.resize(s.read(got.data(), got.size()));
    EXPECT_EQ(got, model);
    EXPECT_FALSE(s.close());
    EXPECT_EQ(bytesOf(memory), before);
  }
}

TEST(CompressedStorageTest, ABlockThatCannotBeFinishedIsDroppedAndTheSeekGoesOn) {
  // A write is accepted (a zlib block keeps the bytes until the block is
  // finished; a plain one takes what fits), but the inner storage, a buffer
  // that cannot grow, has no room for the whole block. Whatever finishes
  // the block finds it: the block is dropped, the document ends where it
  // did, the bytes read before stay readable, and `close` says false.
  const std::string abc = Bytes().info("sample", 3).block(fourCC("none"), "abc", 3).s;
  enum Finisher { SeekBack, SeekToEnd, NewBlock, Read, Close };
  struct Case {
    const char* name;
    std::uint32_t codec;
    std::size_t room;
    std::uint64_t taken;  // what the write returns
    bool failedAtOnce;    // the write leaves state 3
    Finisher finisher;
  };
  const std::uint32_t none = CompressedStorage::CodecNone, zlib = CompressedStorage::CodecZLib;
  // 24 bytes of block header, then 4 bytes of room for the block's bytes
  // (1 byte: not even the zlib stream's 2-byte start fits; the stream took
  // the bytes, all 7).
  const Case cases[] = {
      {"zlib, a seek back", zlib, 28, 7, false, SeekBack},
      {"zlib, a seek to the end", zlib, 28, 7, false, SeekToEnd},
      {"zlib, a new block", zlib, 28, 7, false, NewBlock},
      {"zlib, a read", zlib, 28, 7, false, Read},
      {"zlib, close", zlib, 28, 7, false, Close},
      {"zlib, the stream's start does not fit, a seek back", zlib, 25, 7, true, SeekBack},
      {"zlib, the stream's start does not fit, close", zlib, 25, 7, true, Close},
      {"plain, part taken, a seek back", none, 28, 4, true, SeekBack},
      {"plain, part taken, close", none, 28, 4, true, Close},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> memory(abc.begin(), abc.end());
    memory.resize(abc.size() + c.room, '\0');
    MemoryStorage inner;
    ASSERT_TRUE(inner.openBuffer(StorageModeReadWrite, memory.data(), memory.size()));
    CompressedStorage s;
    ASSERT_TRUE(s.open(&inner, "sample", 3, false));
    s.setCodec(c.codec);
    char got[16] = {};
    ASSERT_EQ(s.read(got, 3), 3u);
    ASSERT_EQ(std::string(got, 3), "abc");
    ASSERT_EQ(s.write("written", 7), c.taken);
    EXPECT_EQ(s.tell(), static_cast<std::int64_t>(3 + c.taken));
    EXPECT_EQ(s.state(), c.failedAtOnce ? StorageFailed : StorageOk);
    switch (c.finisher) {
      case SeekBack:
        s.seek(0, SeekFromBeginning);
        EXPECT_EQ(s.state(), StorageOk);
        EXPECT_EQ(s.tell(), 0);
        EXPECT_EQ(s.read(got, 3), 3u);
        EXPECT_EQ(std::string(got, 3), "abc");
        EXPECT_EQ(s.read(got, 7), 0u);
        EXPECT_EQ(s.state(), StorageFailed);
        break;
      case SeekToEnd:
        s.seek(0, SeekFromEnd);
        EXPECT_EQ(s.state(), StorageOk);
        EXPECT_EQ(s.tell(), 3);
        s.seek(-3, SeekFromCurrent);
        EXPECT_EQ(s.read(got, 3), 3u);
        EXPECT_EQ(std::string(got, 3), "abc");
        break;
      case NewBlock:
        s.newBlock();
        EXPECT_EQ(s.state(), StorageFailed);
        EXPECT_EQ(s.tell(), 3);
        s.seek(0, SeekFromBeginning);
        EXPECT_EQ(s.read(got, 3), 3u);
        break;
      case Read:
        EXPECT_EQ(s.read(got, 1), 0u);
        EXPECT_EQ(s.state(), StorageFailed);
        EXPECT_EQ(s.tell(), 3);
        break;
      case Close:
        break;
    }
    EXPECT_FALSE(s.close());
    // The document is the one there was.
    Reader r(bytesOf(memory));
    EXPECT_EQ(r.readAll(20), "abc");
    r.storage.seek(0, SeekFromEnd);
    EXPECT_EQ(r.storage.tell(), 3);
  }
}

// `data` deflated and flushed to a byte boundary, not finished: a zlib
// stream that goes on after it.
std::string deflateFlushed(const std::string& data) {
  z_stream zs{};
  EXPECT_EQ(deflateInit(&zs, 9), Z_OK);
  std::string out(data.size() + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_SYNC_FLUSH), Z_OK);
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  return out;
}

TEST(CompressedStorageTest, ACorruptZLibBlockYieldsTheSameBytesToEveryRead) {
  // A zlib stream that meets corrupt bytes yields nothing for the read that
  // meets them, and one checks its end (the checksum) as it yields its last
  // byte. The block yields the bytes that come before the read that meets
  // the fault, and the same ones whatever the reads ask for: sequential
  // reads of any size, a seek back from the end, through a cache or not.
  // Where the end does not check out, that is every byte but the last.
  const std::string text = textLike(920, 21);
  std::string badEnd = deflateWhole(text);
  badEnd.back() = static_cast<char>(badEnd.back() ^ 0x5A);
  // After 700 bytes, a deflate block of the reserved type 3.
  const std::string badMiddle = deflateFlushed(text.substr(0, 700)) + std::string("\x07\x00\x00\x00", 4);
  struct Case {
    const char* name;
    std::string packed;
    std::size_t readable;
  };
  const Case cases[] = {
      {"the end does not check out", badEnd, 919},
      // The read that yields the 700th byte goes on to the next block's
      // header, and meets the fault.
      {"a block of no type after 700 bytes", badMiddle, 699},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes doc;
    doc.info("sample", 3).block(fourCC("zlib"), c.packed, static_cast<std::uint32_t>(text.size()));
    const std::string readable = text.substr(0, c.readable);
    for (const std::uint64_t cache : {0u, 13u, 4096u}) {
      SCOPED_TRACE(cache);
      for (const std::uint64_t piece : {1u, 13u, 100u, 919u, 920u, 3342u}) {
        SCOPED_TRACE(piece);
        Reader r(doc.s, cache);
        std::string got;
        std::string buf(piece, '\0');
        for (;;) {
          const std::uint64_t n = r.storage.read(buf.data(), piece);
          got.append(buf.data(), static_cast<std::size_t>(n));
          if (n < piece) break;
        }
        EXPECT_EQ(got, readable);
        EXPECT_EQ(r.storage.state(), StorageFailed);
        // The size counts the block's bytes as its header gives them.
        r.storage.seek(0, SeekFromEnd);
        EXPECT_EQ(r.storage.tell(), 920);
        for (const std::int64_t back : {64, 1, 230, 920}) {
          SCOPED_TRACE(back);
          r.storage.seek(-back, SeekFromEnd);
          std::string again(static_cast<std::size_t>(back), '\0');
          again.resize(r.storage.read(again.data(), again.size()));
          const auto from = static_cast<std::size_t>(920 - back);
          EXPECT_EQ(again, from < readable.size() ? readable.substr(from) : "");
          EXPECT_EQ(r.storage.state(), StorageFailed);
        }
      }
    }
  }
}

TEST(CompressedStorageTest, OpenForgetsThePreviousDocument) {
  // Reopened on another document, a seek from the end finds that one's end,
  // and a seek of the previous document that moved nothing yet is gone.
  std::string small, big;
  const std::string docs[] = {documentOfBlocks(2, 100, small), documentOfBlocks(3, 100, big),
                              documentOfBlocks(2, 100, small)};
  const std::int64_t sizes[] = {200, 300, 200};
  MemoryStorage inners[3];
  CompressedStorage s;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    inners[i].openBuffer(StorageModeRead, const_cast<char*>(docs[i].data()), docs[i].size());
    s.open(&inners[i], "sample", 3, false);
    EXPECT_EQ(s.tell(), 0);
    s.seek(0, SeekFromEnd);
    EXPECT_EQ(s.state(), StorageOk);
    EXPECT_EQ(s.tell(), sizes[i]);
    s.seek(50, SeekFromBeginning);
  }
}

TEST(CompressedStorageTest, ZLibBlocksDeclaringMoreThanDeflateCanCodeAreMalformed) {
  // Headers only: the sizes a seek from the end adds up. Up to 1032 bytes
  // out of one is a block; one more is not, and the document ends before it.
  const std::string payload(10, 'z');
  for (const std::uint32_t unpacked : {10320u, 10321u}) {
    Bytes doc;
    doc.info("sample", 3).block(fourCC("none"), "abc", 3).block(fourCC("zlib"), payload, unpacked);
    Reader r(doc.s);
    r.storage.seek(0, SeekFromEnd);
    EXPECT_EQ(r.storage.tell(), unpacked == 10320u ? 3 + 10320 : 3) << unpacked;
  }
}

TEST(CompressedStorageTest, TruncatedDocumentFailsTheReadAndKeepsWhatCame) {
  const std::string a = textLike(40000, 8), b = textLike(300, 9);
  Writer w;
  w.storage.write(a.data(), a.size());
  w.storage.setCodec(CompressedStorage::CodecNone);
  w.storage.write(b.data(), b.size());
  const std::string doc = w.finish();
  const std::string all = a + b;
  // Every cut: inside the info, a header, the zlib stream and the plain bytes.
  for (std::size_t cut = 0; cut < doc.size(); cut += (cut < 200 || doc.size() - cut < 400) ? 1 : 97) {
    SCOPED_TRACE(cut);
    for (std::uint64_t cache : {0u, 512u}) {
      Reader r(doc.substr(0, cut), cache);
      const std::string got = r.readAll(all.size());
      ASSERT_LT(got.size(), all.size());
      ASSERT_EQ(got, all.substr(0, got.size()));
      ASSERT_EQ(r.storage.state(), StorageFailed);
    }
  }
}

TEST(CompressedStorageTest, EmptyBlocksArePassedOver) {
  Bytes doc;
  doc.info("sample", 3)
      .block(fourCC("none"), "abc", 3)
      .block(fourCC("none"), "", 0)
      .block(fourCC("zlib"), deflateWhole(""), 0)
      .block(fourCC("none"), "def", 3);
  Reader r(doc.s);
  EXPECT_EQ(r.readAll(6), "abcdef");
  EXPECT_NE(r.storage.state(), StorageFailed);

  // A write of nothing makes an empty block of its own.
  Writer w;
  w.storage.write("ab", 2);
  w.storage.newBlock();
  w.storage.write("", 0);
  w.storage.newBlock();
  w.storage.write("cd", 2);
  Reader r2(w.finish());
  EXPECT_EQ(r2.readAll(4), "abcd");
  EXPECT_NE(r2.storage.state(), StorageFailed);
}

TEST(CompressedStorageTest, BlockKindsSizesAndSkipping) {
  const std::uint32_t kind = fourCC("chnk");
  Writer w;
  w.storage.setBlockKind(kind);
  w.storage.setCodec(CompressedStorage::CodecNone);
  w.storage.write("12345", 5);
  EXPECT_EQ(w.storage.blockKind(), kind);
  EXPECT_EQ(w.storage.blockSize(), 5u);
  w.storage.newBlock();
  w.storage.setCodec(CompressedStorage::CodecZLib);
  w.storage.write("abcdef", 6);
  Reader r(w.finish());

  EXPECT_EQ(r.storage.blockKind(), kind);
  EXPECT_EQ(r.storage.blockSize(), 5u);
  EXPECT_EQ(r.readAll(2), "12");
  EXPECT_EQ(r.storage.blockPosition(), 2u);
  EXPECT_TRUE(r.storage.skipBlock());
  EXPECT_EQ(r.storage.tell(), 5);
  EXPECT_EQ(r.storage.blockKind(), fourCC("gnrc"));
  EXPECT_EQ(r.storage.blockSize(), 6u);
  EXPECT_EQ(r.storage.blockPosition(), 0u);
  EXPECT_EQ(r.readAll(6), "abcdef");
  EXPECT_EQ(r.storage.blockKind(), CompressedStorage::CodecNone);  // no further block
  EXPECT_FALSE(r.storage.skipBlock());
}

TEST(CompressedStorageTest, WritingThenReadingBackThroughOneStorage) {
  MemoryStorage inner;
  ASSERT_TRUE(inner.openGrowableByFactor(StorageModeReadWrite, 64, 1.0f));
  CompressedStorage s;
  ASSERT_TRUE(s.open(&inner, "sample", 1, false));
  const std::string data = textLike(10000);
  ASSERT_EQ(s.write(data.data(), data.size()), data.size());
  s.seek(100, SeekFromBeginning);  // finishes the block, then finds the spot
  EXPECT_EQ(s.tell(), 100);
  std::string buf(50, '\0');
  ASSERT_EQ(s.read(buf.data(), 50), 50u);
  EXPECT_EQ(buf, data.substr(100, 50));
}

TEST(CompressedStorageTest, SwappedDocumentIsContinuedInItsOwnByteOrder) {
  Bytes doc(true);
  doc.info("sample", 3).block(fourCC("none"), "abc", 3);
  std::string bytes = doc.s;
  MemoryStorage inner;
  ASSERT_TRUE(inner.openGrowableByFactor(StorageModeReadWrite, bytes.size(), 1.0f));
  inner.write(bytes.data(), bytes.size());
  inner.seek(0, SeekFromBeginning);
  {
    CompressedStorage s;
    ASSERT_TRUE(s.open(&inner, "sample", 3, false));
    char buf[3];
    ASSERT_EQ(s.read(buf, 3), 3u);
    EXPECT_EQ(s.byteOrder(), 2);
    s.setCodec(CompressedStorage::CodecNone);
    ASSERT_EQ(s.write("de", 2), 2u);
  }
  const std::string out(reinterpret_cast<const char*>(inner.data()), static_cast<std::size_t>(inner.tell()));
  EXPECT_EQ(out.substr(bytes.size(), 4), "data");
  Reader r(out);
  EXPECT_EQ(r.readAll(5), "abcde");
}

TEST(CompressedStorageTest, ClosedOrFailedStorageTransfersNothing) {
  CompressedStorage s;
  EXPECT_EQ(s.tell(), -1);
  char c;
  EXPECT_EQ(s.read(&c, 1), 0u);
  EXPECT_EQ(s.write("x", 1), 0u);
  char small[30];
  MemoryStorage tooSmall;
  tooSmall.openBuffer(StorageModeReadWrite, small, sizeof small);
  ASSERT_TRUE(s.open(&tooSmall, "sample", 1, false));
  EXPECT_EQ(s.write("x", 1), 0u);  // the info chunk does not fit
  EXPECT_EQ(s.state(), StorageFailed);
}

}  // namespace
