/*
 * Checks a format of nested chunks, each a little-endian word, a content size and then either raw
 * data or child chunks. Small helpers assemble the expected bytes by hand, so writers and readers
 * are tested against the layout as well as against each other. Random trees go through the plain
 * writer and through the cached writer over a compressed storage, and both must yield the same
 * bytes. A stream is attached, used in matching begin/end or enter/leave pairs, then detached, and
 * a failure sticks until then.
 */
#include "yq/gp/storage/ChunkStream.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ScratchDir.hpp"
#include "yq/gp/storage/CompressedStorage.hpp"
#include "yq/gp/storage/MemoryStorage.hpp"

namespace {

using namespace YQ::GP;

// Shifts instead of copying memory, so the result does not depend on the host's byte order:
// 0x03000001 becomes 01 00 00 03.
std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

std::uint32_t getLE32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  // The cast to unsigned char comes first because a negative char would sign-extend: a byte 0x80
  // would set all the higher bits as well.
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<unsigned char>(s[at + i])) << (8 * i);
  return v;
}

// The size counts the contents without the 8-byte header. With contents "abc" the size is 3 and
// the chunk takes 11 bytes, which is what a parent then counts for it.
std::string chunk(std::uint32_t word, const std::string& contents) {
  return le32(word) + le32(static_cast<std::uint32_t>(contents.size())) + contents;
}

std::string storageBytes(MemoryStorage& m) {
  // Cut at tell(), so a writer must leave the position at the end of its output, even after going
  // back to fill in sizes.
  return std::string(reinterpret_cast<const char*>(m.data()), static_cast<std::size_t>(m.tell()));
}

// A reader over a copy of `bytes`.
struct Source {
  explicit Source(std::string content) : data(std::move(content)) {
    memory.openBuffer(StorageModeRead, data.data(), data.size());
  }
  // Declared before memory, so the buffer outlives the storage opened on it.
  std::string data;
  MemoryStorage memory;
};

// ---- a random tree of chunks -------------------------------------------------

struct Node {
  std::uint32_t word = 0;
  std::string data;  // data chunks only
  std::vector<Node> children;
  bool isData() const { return (word & ChunkStream::DataFlag) != 0; }
};

// Puts a version of 1 to 127 in the top seven bits, the data flag below it and a 24-bit id at the
// bottom: version 1, data and id 0x10 give 0x03000010. Words with the low six bits all set are
// drawn again because beginChunk refuses them.
std::uint32_t randomWord(std::mt19937& rng, bool data) {
  std::uint32_t word;
  do {
    const std::uint32_t id = rng() & 0xFFFFFF;
    const std::uint32_t version = 1 + rng() % 127;
    word = (version << 25) | (data ? ChunkStream::DataFlag : 0) | id;
  } while ((word & 0x3F) == 0x3F);
  return word;
}

Node randomTree(std::mt19937& rng, int depth) {
  Node node;
  // Depth 0 forces a data chunk, which ends the recursion. Above that, one node in three is data.
  const bool data = depth == 0 || rng() % 3 == 0;
  node.word = randomWord(rng, data);
  if (data) {
    // About a quarter of the chunks may reach 299 bytes, more than the small caches hold, and the
    // others stay below 24. Zero is possible in both cases.
    const std::size_t n = rng() % 4 == 0 ? rng() % 300 : rng() % 24;
    for (std::size_t i = 0; i < n; ++i) node.data += static_cast<char>('a' + rng() % 7);
  } else {
    const int children = static_cast<int>(rng() % 5);
    for (int i = 0; i < children; ++i) node.children.push_back(randomTree(rng, depth - 1));
  }
  return node;
}

// Writes the tree, data in pieces of 1 to 4 bytes with an occasional larger
// one.
void writeTree(ChunkStream& w, const Node& node, std::mt19937& rng) {
  // A failed assertion returns from this call only, and the callers up the recursion go on.
  ASSERT_TRUE(w.beginChunk(node.word));
  if (node.isData()) {
    std::size_t at = 0;
    while (at < node.data.size()) {
      // The 90-byte piece is larger than the 64-byte cache but fits the 100-byte one. Piece sizes
      // come from the running generator, so the same tree is cut differently for each writer, yet
      // its bytes must not change.
      const std::size_t piece = std::min<std::size_t>(node.data.size() - at, rng() % 8 == 0 ? 90 : 1 + rng() % 4);
      ASSERT_TRUE(w.write(node.data.data() + at, static_cast<std::uint32_t>(piece)));
      at += piece;
    }
  }
  for (const Node& child : node.children) writeTree(w, child, rng);
  ASSERT_TRUE(w.endChunk());
}

void expectTree(ChunkStream& r, const Node& node) {
  // enterChunk returns the stored word, or 0 on failure.
  ASSERT_EQ(r.enterChunk(node.word), node.word);
  if (node.isData()) {
    std::string got(node.data.size(), '\0');
    // An empty data chunk is entered and left without a read.
    if (!got.empty()) {
      ASSERT_TRUE(r.read(got.data(), static_cast<std::uint32_t>(got.size())));
    }
    EXPECT_EQ(got, node.data);
  }
  for (const Node& child : node.children) expectTree(r, child);
  ASSERT_TRUE(r.leaveChunk());
}

// A block with any codec other than CodecNone counts as zlib.
struct BlockCensus {
  int noneBlocks = 0;
  int zlibBlocks = 0;
};

// Walks the block headers of a compressed document written natively.
BlockCensus census(const std::string& doc) {
  BlockCensus c;
  std::size_t at = CompressedStorage::InfoSize;
  while (at + CompressedStorage::BlockHeaderSize <= doc.size()) {
    // A block header holds the codec at offset 12 and the packed size at offset 16. The next
    // header follows directly after the packed bytes.
    const std::uint32_t codec = getLE32(doc, at + 12);
    (codec == CompressedStorage::CodecNone ? c.noneBlocks : c.zlibBlocks)++;
    at += CompressedStorage::BlockHeaderSize + getLE32(doc, at + 16);
  }
  // Ending exactly at the document's size shows that the sizes chain up with no bytes left over.
  EXPECT_EQ(at, doc.size());
  return c;
}

// Everything a compressed document yields.
std::string unpack(std::string doc) {
  MemoryStorage inner;
  inner.openBuffer(StorageModeRead, doc.data(), doc.size());
  CompressedStorage cs;
  cs.open(&inner, "chunks", 1, false);
  std::string out;
  char buffer[512];
  for (;;) {
    const std::uint64_t got = cs.read(buffer, sizeof buffer);
    out.append(buffer, got);
    // A short read marks the end. Contents that are an exact multiple of 512 bytes take one more
    // read, which returns 0.
    if (got < sizeof buffer) break;
  }
  return out;
}

TEST(ChunkStream, RandomTreesReadBackWithAndWithoutTheHeaderCache) {
  // The fixed seed gives the same trees on each run, which keeps the counts at the end of the test
  // steady.
  std::mt19937 rng(20240229);
  int spilled = 0, unspilled = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    Node root;
    root.word = ChunkStream::RootChunk;
    for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n; ++i) root.children.push_back(randomTree(rng, 3));

    // Plain writer over memory: the reference bytes.
    MemoryStorage plain;
    plain.openGrowable(StorageModeReadWrite, 0, 256);
    ChunkStream w;
    ASSERT_TRUE(w.attachWriter(&plain));
    // Only the root's children are written here, since attaching begins the root chunk and
    // detaching ends it.
    for (const Node& child : root.children) writeTree(w, child, rng);
    ASSERT_TRUE(w.detachWriter());
    const std::string reference = storageBytes(plain);
    {
      Source src(reference);
      ChunkStream r;
      ASSERT_TRUE(r.attachReader(&src.memory));
      for (const Node& child : root.children) expectTree(r, child);
      EXPECT_TRUE(r.detachReader());
    }

    // The largest size can never spill: a tree has at most 4 * 4 * 4 * 4 = 256 data chunks of 299
    // bytes, which with all headers stays under 80,000 bytes.
    for (const std::int64_t cacheSize : {64, 100, 200000}) {
      SCOPED_TRACE(cacheSize);
      MemoryStorage inner;
      inner.openGrowable(StorageModeReadWrite, 0, 256);
      CompressedStorage cs;
      cs.open(&inner, "chunks", 1, false);
      ChunkStream cw;
      ASSERT_TRUE(cw.attachCachedWriter(&cs, cacheSize));
      for (const Node& child : root.children) writeTree(cw, child, rng);
      ASSERT_TRUE(cw.detachWriter());
      // The document's bytes are taken only after this close, which completes it.
      cs.close();
      const std::string doc = storageBytes(inner);

      // The document holds exactly the plain writer's bytes.
      EXPECT_EQ(unpack(doc), reference);
      // Headers go to uncompressed blocks exactly when the root's contents
      // outgrow the cache (the root's size word waits in it all along).
      const bool mustSpill = reference.size() - 4 > static_cast<std::size_t>(cacheSize);
      const BlockCensus blocks = census(doc);
      // The limit is exact: with a 64-byte cache a reference of 68 bytes still fits, as 68 - 4 =
      // 64, and one of 69 bytes spills.
      EXPECT_EQ(blocks.noneBlocks > 0, mustSpill);
      (mustSpill ? spilled : unspilled)++;

      std::string copy = doc;
      MemoryStorage docStorage;
      docStorage.openBuffer(StorageModeRead, copy.data(), copy.size());
      CompressedStorage in;
      in.open(&docStorage, "chunks", 1, false);
      ChunkStream r;
      ASSERT_TRUE(r.attachReader(&in));
      for (const Node& child : root.children) expectTree(r, child);
      EXPECT_TRUE(r.detachReader());
    }
  }
  // Both roads were taken.
  EXPECT_GT(spilled, 20);
  // The 200000-byte cache alone gives 60 such cases, one a round.
  EXPECT_GT(unspilled, 20);
}

TEST(ChunkStream, AWriteLargerThanTheCacheGoesOnCompressedWhileHeadersArePending) {
  MemoryStorage inner;
  inner.openGrowable(StorageModeReadWrite, 0, 4096);
  CompressedStorage cs;
  cs.open(&inner, "chunks", 1, false);
  ChunkStream w;
  ASSERT_TRUE(w.attachCachedWriter(&cs, 64));
  const std::uint32_t word = 0x03000001;
  // One repeated letter packs very tightly, so the size limit at the end of the test can tell
  // whether this write was compressed.
  const std::string big(5000, 'k');
  ASSERT_TRUE(w.beginChunk(word));
  ASSERT_TRUE(w.write(big.data(), static_cast<std::uint32_t>(big.size())));
  ASSERT_TRUE(w.endChunk());
  ASSERT_TRUE(w.detachWriter());
  cs.close();
  const std::string doc = storageBytes(inner);

  EXPECT_EQ(unpack(doc), le32(ChunkStream::RootChunk) + le32(8 + 5000) + chunk(word, big));
  // Only the two size words (and the chunk word between them) went out
  // uncompressed; the big write was compressed.
  const BlockCensus blocks = census(doc);
  EXPECT_EQ(blocks.noneBlocks, 1);
  // Steps over the first block, its 24-byte header and its packed bytes, to read the packed size
  // of the second. That block holds three 32-bit words, so 12 bytes.
  EXPECT_EQ(getLE32(doc, CompressedStorage::InfoSize + 24 + getLE32(doc, CompressedStorage::InfoSize + 16) + 16), 12u);
  EXPECT_LT(doc.size(), 1000u);
}

// ---- chunk words ----------------------------------------------------------------

TEST(ChunkStream, EnterChecksIdDataFlagAndVersion) {
  struct Case {
    std::uint32_t stored, expected;
    bool accepted;
  };
  // The version sits above the data flag, so 0x03... is data of version 1, 0x05... version 2 and
  // 0x01... version 0.
  const Case cases[] = {
      {0x03A23A70, 0x03A23A70, true},   // same word
      {0x05A23A70, 0x03A23A70, false},  // version 2 where 1 is expected
      {0x01A23A70, 0x03A23A70, false},  // version 0 stored
      {0x05A23A70, 0x01A23A70, true},   // no version expected: any
      {0x03A23A71, 0x03A23A70, false},  // other id
      {0x02A23A70, 0x03A23A70, false},  // data flag differs
      {0x03A23A70, ChunkStream::AnyChunk, true},
      {0x01A23A70, ChunkStream::AnyChunk, true},
      {ChunkStream::AnyChunk, ChunkStream::AnyChunk, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.stored << " " << c.expected);
    Source src(chunk(ChunkStream::RootChunk, chunk(c.stored, "")));
    ChunkStream r;
    ASSERT_TRUE(r.attachReader(&src.memory));
    EXPECT_EQ(r.enterChunk(c.expected), c.accepted ? c.stored : 0u);
    EXPECT_EQ(r.ok(), c.accepted);
    // After a refused enter the stream has failed, so the matching leave must fail too.
    EXPECT_EQ(r.leaveChunk(), c.accepted);
  }

  // The root itself is checked.
  Source other(chunk(0x03A23A70, ""));
  ChunkStream r;
  // A document that starts with any word but the root's is refused, and the stream stays detached.
  EXPECT_FALSE(r.attachReader(&other.memory));
  EXPECT_FALSE(r.isAttached());
}

TEST(ChunkStream, BeginRefusesWordsWithoutVersionOrWithTheLowSixBitsSet) {
  // 0x01000000 is a bare data flag with version 0. 0xFF00001F passes because only five of its low
  // six bits are set.
  const std::pair<std::uint32_t, bool> cases[] = {
      {0x01000000, false}, {0x01FFFFFF, false}, {0x0200003F, false},
      {0x0200003E, true},  {0x02000000, true},  {0xFF00001F, true},
  };
  for (const auto& [word, accepted] : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << word);
    MemoryStorage m;
    m.openGrowable(StorageModeReadWrite, 0, 64);
    ChunkStream w;
    ASSERT_TRUE(w.attachWriter(&m));
    EXPECT_EQ(w.beginChunk(word), accepted);
    EXPECT_EQ(w.ok(), accepted);
  }
  // Nothing begins inside a data chunk.
  MemoryStorage m;
  m.openGrowable(StorageModeReadWrite, 0, 64);
  ChunkStream w;
  ASSERT_TRUE(w.attachWriter(&m));
  ASSERT_TRUE(w.beginChunk(0x03000002));
  EXPECT_FALSE(w.beginChunk(0x02000004));
  // The data chunk is still open, but the refused begin has failed the stream, so even a plain
  // write is turned down.
  EXPECT_FALSE(w.write("x", 1));
}

// ---- reading ----------------------------------------------------------------------

TEST(ChunkStream, ShortReadsFailTheStreamUnlessAllowed) {
  const std::uint32_t data = 0x03000010;
  const std::string tree = chunk(ChunkStream::RootChunk, chunk(data, "0123456789") + chunk(data, "abc"));
  char buffer[16] = {};
  {
    Source src(tree);
    ChunkStream r;
    ASSERT_TRUE(r.attachReader(&src.memory));
    ASSERT_EQ(r.enterChunk(data), data);
    // Asks for 12 bytes of a chunk that holds 10. The failure lasts, and the intact second chunk
    // cannot be entered afterwards.
    EXPECT_FALSE(r.read(buffer, 12));
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.enterChunk(data), 0u);
  }
  {
    Source src(tree);
    ChunkStream r;
    ASSERT_TRUE(r.attachReader(&src.memory));
    ASSERT_EQ(r.enterChunk(data), data);
    r.allowShortRead();
    // Still returns false, but the ten bytes that exist are delivered and the stream stays usable.
    EXPECT_FALSE(r.read(buffer, 12));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    ASSERT_TRUE(r.leaveChunk());
    // Leaving cleared the permission.
    ASSERT_EQ(r.enterChunk(data), data);
    EXPECT_FALSE(r.read(buffer, 4));
    EXPECT_FALSE(r.ok());
  }
  {
    // Outside a data chunk nothing is read.
    Source src(tree);
    ChunkStream r;
    ASSERT_TRUE(r.attachReader(&src.memory));
    // The current chunk is the root, which holds chunks and no data of its own.
    EXPECT_FALSE(r.read(buffer, 1));
    EXPECT_FALSE(r.ok());
  }
}

TEST(ChunkStream, LeavingSkipsTheRestAndMarkedReadsFollowTheMarker) {
  const std::uint32_t a = 0x03000020, b = 0x03000021;
  // The final nul is appended separately because a string built from a literal stops at the first
  // nul. Chunk b thus holds five bytes: marker 1, "xyz" and marker 0.
  const std::string tree = chunk(ChunkStream::RootChunk,
                                 chunk(a, "skipped whole") + chunk(b, std::string("\x01xyz") + std::string(1, '\0')));
  Source src(tree);
  ChunkStream r;
  ASSERT_TRUE(r.attachReader(&src.memory));
  ASSERT_EQ(r.enterChunk(a), a);
  ASSERT_TRUE(r.leaveChunk());
  ASSERT_EQ(r.enterChunk(b), b);
  char out[3];
  EXPECT_TRUE(r.readMarked(out, 3, 0));
  EXPECT_EQ(std::string(out, 3), "xyz");
  EXPECT_FALSE(r.readMarked(out, 3, 0));  // marker 0: nothing follows
  EXPECT_TRUE(r.ok());
  // All five bytes are used up, so no marker is left to read. Unlike a marker of 0, this fails the
  // stream.
  EXPECT_FALSE(r.readMarked(out, 3, 1));
  EXPECT_FALSE(r.ok());
}

TEST(ChunkStream, AChildClaimingMoreThanItsParentHoldsFailsTheStream) {
  const std::uint32_t parent = 0x02000030, child = 0x03000031;
  // 9 is one byte too many. The last two would wrap if the 8-byte header were added in 32 bits,
  // giving 0 and 7, which would seem to fit the parent's 16 bytes.
  for (const std::uint32_t claimed : {9u, 1000u, 0xFFFFFFF8u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(claimed);
    // The parent holds the child's 8-byte header and 8 bytes.
    const std::string inner = le32(child) + le32(claimed) + "12345678";
    // The empty second parent puts real bytes after the first one, so an overrun is caught by the
    // parent's size and not by the end of the data.
    Source src(chunk(ChunkStream::RootChunk, chunk(parent, inner) + chunk(parent, "")));
    ChunkStream r;
    ASSERT_TRUE(r.attachReader(&src.memory));
    ASSERT_EQ(r.enterChunk(parent), parent);
    EXPECT_EQ(r.enterChunk(child), 0u);
    EXPECT_FALSE(r.ok());
  }
}

TEST(ChunkStream, SkippingAHugeChunkNeverSeeksBackward) {
  // A root that claims 4 GiB holds a child that claims 2 GiB: leaving the
  // child is a forward skip past the data, which fails, never a seek back.
  const std::uint32_t child = 0x02000040;
  // The root's claim is large enough for the child's to fit, so entering succeeds and the skip is
  // what gets tested. Taken as a signed 32-bit number, 0x80000000 would be negative and turn the
  // skip into a backward seek.
  Source src(le32(ChunkStream::RootChunk) + le32(0xFFFFFFFF) + le32(child) + le32(0x80000000) + "tail");
  ChunkStream r;
  ASSERT_TRUE(r.attachReader(&src.memory));
  ASSERT_EQ(r.enterChunk(child), child);
  const std::int64_t before = src.memory.tell();
  EXPECT_FALSE(r.leaveChunk());
  EXPECT_GE(src.memory.tell(), before);
  EXPECT_EQ(r.enterChunk(ChunkStream::AnyChunk), 0u);
}

// ---- detaching --------------------------------------------------------------------

TEST(ChunkStream, DetachingWithAChunkStillOpenFails) {
  {
    MemoryStorage m;
    m.openGrowable(StorageModeReadWrite, 0, 64);
    ChunkStream w;
    ASSERT_TRUE(w.attachWriter(&m));
    ASSERT_TRUE(w.beginChunk(0x02000050));
    EXPECT_FALSE(w.detachWriter());
    // The stream lets go of the storage even when detaching reports failure.
    EXPECT_FALSE(w.isAttached());
  }
  {
    MemoryStorage inner;
    inner.openGrowable(StorageModeReadWrite, 0, 64);
    CompressedStorage cs;
    cs.open(&inner, "chunks", 1, false);
    ChunkStream w;
    ASSERT_TRUE(w.attachWriter(&cs));  // the cached writer, by the storage's flag
    ASSERT_TRUE(w.beginChunk(0x02000050));
    EXPECT_FALSE(w.detachWriter());
  }
  {
    Source src(chunk(ChunkStream::RootChunk, chunk(0x02000050, "")));
    ChunkStream r;
    ASSERT_TRUE(r.attachReader(&src.memory));
    ASSERT_EQ(r.enterChunk(0x02000050), 0x02000050u);
    EXPECT_FALSE(r.detachReader());
    EXPECT_FALSE(r.isAttached());
  }
  {
    // Unbalanced ends fail too.
    MemoryStorage m;
    m.openGrowable(StorageModeReadWrite, 0, 64);
    ChunkStream w;
    ASSERT_TRUE(w.attachWriter(&m));
    // The first end closes the root that attaching began, and the second has nothing left to
    // close.
    ASSERT_TRUE(w.endChunk());
    EXPECT_FALSE(w.endChunk());
  }
}

TEST(ChunkStream, AttachNeedsAStorageOpenForTheRole) {
  MemoryStorage readOnly;
  std::string bytes = chunk(ChunkStream::RootChunk, "");
  readOnly.openBuffer(StorageModeRead, bytes.data(), bytes.size());
  MemoryStorage closed;
  ChunkStream s;
  EXPECT_FALSE(s.attachWriter(&readOnly));
  EXPECT_FALSE(s.attachWriter(&closed));
  EXPECT_FALSE(s.attachReader(&closed));
  EXPECT_FALSE(s.attachReader(nullptr));
  EXPECT_FALSE(s.attachCachedWriter(&readOnly, 64));  // not a compressed storage
  // The same stream is used throughout, so this also shows that refused attaches leave it ready
  // for a good one.
  EXPECT_TRUE(s.attachReader(&readOnly));
  EXPECT_TRUE(s.detachReader());
}

TEST(ChunkStream, FileWriterAndReaderRoundTrip) {
  storage_test::ScratchDir dir;
  const auto path = dir / "tree.chunks";
  const std::uint32_t group = 0x02000060, field = 0x03000061;
  {
    ChunkFileWriter w;
    ASSERT_TRUE(w.open(path));
    ASSERT_TRUE(w.beginChunk(group));
    ASSERT_TRUE(w.beginChunk(field));
    // Puts a marker byte of 1 before the four bytes, so the field's size is 5.
    ASSERT_TRUE(w.writeMarked("abcd", 4));
    ASSERT_TRUE(w.endChunk());
    ASSERT_TRUE(w.endChunk());
    ASSERT_TRUE(w.close());
  }
  // The marker is a literal of its own because a hex escape takes in every hex digit after it, and
  // a to d are hex digits.
  EXPECT_EQ(storage_test::ScratchDir::contents(path), chunk(ChunkStream::RootChunk, chunk(group, chunk(field,
                                                                                                       "\x01"
                                                                                                       "abcd"))));
  ChunkFileReader r;
  ASSERT_TRUE(r.open(path));
  ASSERT_EQ(r.enterChunk(group), group);
  ASSERT_EQ(r.enterChunk(field), field);
  char out[4];
  EXPECT_TRUE(r.readMarked(out, 4, 0));
  EXPECT_TRUE(r.leaveChunk());
  EXPECT_TRUE(r.leaveChunk());
  EXPECT_TRUE(r.close());

  EXPECT_FALSE(r.open(dir / "missing"));
}

// A writer opened again before its close abandons the file it was writing,
// as its destructor does: the old file stays, nothing is left beside it.
TEST(ChunkStream, AFileWriterOpenedAgainAbandonsItsFile) {
  storage_test::ScratchDir dir;
  const auto path = dir.file("tree.chunks", "old");
  ChunkFileWriter w;
  ASSERT_TRUE(w.open(path));
  ASSERT_TRUE(w.beginChunk(0x03000061));
  ASSERT_TRUE(w.writeMarked("abcd", 4));
  ASSERT_TRUE(w.endChunk());  // every chunk ended: a close would commit
  ASSERT_TRUE(w.open(dir / "next.chunks"));
  // Opening and writing have not touched the existing file, so its contents are replaced at close
  // at the earliest.
  EXPECT_EQ(storage_test::ScratchDir::contents(path), "old");
  ASSERT_TRUE(w.close());
  EXPECT_EQ(storage_test::ScratchDir::contents(path), "old");
  // Closing with no chunks written still leaves a valid tree, the root's 8-byte header alone.
  EXPECT_EQ(storage_test::ScratchDir::contents(dir / "next.chunks"), chunk(ChunkStream::RootChunk, ""));
  // The two entries are tree.chunks and next.chunks; a leftover from the abandoned write would add
  // a third.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

}  // namespace
