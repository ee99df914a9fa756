#pragma once
// A compressed document in another storage (the inner storage): an info chunk
// naming the document type and version, followed by blocks, each a 24-byte
// header and its bytes stored plain ("none") or as one zlib stream ("zlib").
//
// Layout (32-bit numbers in the writer's byte order):
//   info chunk, 60 bytes: tag "-yq-" (as a number), format version 2,
//     signature "#YQ#CS#Document#", document type (32 bytes, zero-padded),
//     document version
//   block header, 24 bytes: tag "data", header version 2, kind ("gnrc"),
//     codec ("none" or "zlib"), packed size, unpacked size
// The byte sequence of each tag tells the byte order of the numbers that
// follow, so documents of either byte order read back. Headers of version 1
// (and blocks tagged "-YQ-" of the old format without an info chunk) are
// read too.
//
// The storage is sequential at heart: writes append to the current block;
// a read or seek finishes it. Seeks inside the current block move forward in
// it; any other seek walks the blocks from the start of the document.
//
// Written bytes cannot be changed: a write is accepted only at the
// document's end, where a new block follows the last one and its bytes are
// read back at the position `tell` gave. A write anywhere else (after a
// seek back, or part way through a document that was read), or in state 3,
// is refused: it returns 0, sets state 3, and the document stays as it was,
// while `close` reports it not whole. The end is known without a walk once
// the storage wrote a block (the end of its last block) or walked to the end
// for a seek from the end. Otherwise the first write looks for a document where the
// inner storage stands, as `byteOrder` does; where there is none (or after
// `startNewDocument`), or the inner storage cannot be read back and nothing
// was written yet, a new document starts there. Where there is one, the
// block headers are walked from where the blocks stand, and the write is
// accepted when no further block yields a byte (a document read to its end,
// or sought to it, is continued). A read that comes short at the end leaves
// state 3 like any short read: a seek to where it stopped (0 from the
// current position) clears it, and the next write appends. After a read
// that came to the end through the blocks, that seek moves nothing.
//
// An inner storage without room (a buffer that cannot grow, a full disk):
// a write whose block's start (the info chunk of a new document, the block
// header) or whose first byte does not fit is refused, and the inner
// storage holds again what it held at the document's end, as far as it
// could be read there (a write-only one keeps what the refused write left).
// A write taken into a block (a zlib block takes the bytes into its stream,
// with state 3 when what the stream put out so far does not fit; a plain
// one takes what fits, with state 3 for the rest) whose block the inner
// storage cannot hold whole is lost: whatever finishes the
// block (a read, a seek, a codec or kind change, `newBlock`, `close`) drops
// it, the document ends where it did before the block, the position is
// there, and `close` says false. A seek goes on from there: the bytes
// before the block stay readable.
//
// A read that delivers fewer bytes than asked (a document ending early, a
// block yielding less than its header says, a malformed header) sets state 3;
// a successful seek clears it (from the current position too, while there
// is one); `tell` stays the count of bytes delivered. A zlib stream checks
// its end as it yields its last byte: a zlib block whose end does not check
// out never yields its last byte, and the bytes before it come whatever the
// sizes of the reads that ask for them. A seek that fails after it began to
// walk the blocks leaves no position: `tell` gives -1 until a seek from the
// beginning or the end succeeds.
//
// A seek from the end (end + offset, offset 0 or below) needs the document's
// size: the unpacked sizes of its blocks up to where no further header can
// be read, where reads end too. It is found once by walking the block
// headers (each block's last byte must be there) and kept until the next
// write or `open`. The walk starts after the current block and leaves the
// blocks where they stood: the blocks before it were read or walked over to
// get there. A storage that cannot walk (its inner storage cannot seek or
// read, a block is cut short) fails the seek with state 3, so that callers
// take the size as unknown. A zlib block whose header declares more than
// 1032 bytes out of one (more than deflate can code) is malformed.
//
// Once the size is known, a seek to a position inside the document moves
// nothing until the next read, write or block query, which moves there; a
// seek back to where the blocks stand (a reader asking for the bytes left:
// to the end and back) costs nothing, and a read at the end fails without
// moving.
//
// The last `HistorySize` bytes read (4 KiB, kept from the first read on)
// are kept: a seek back over no more than those, from a sound position
// (not in state 3), moves nothing either, and reads deliver them again
// from memory before going on where the blocks stand. So a reader that
// looks at the first bytes of something to learn what it is (a picture's
// signature) and goes back costs no walk from the start of the document.
// The bytes kept are those read since the last walk, skip or write.
#include <cstdint>
#include <memory>
#include <string_view>

#include "yq/gp/storage/IStorage.hpp"
#include "yq/gp/storage/RangeLimitingStorage.hpp"
#include "yq/gp/storage/ZLibStorage.hpp"

namespace YQ::GP {

class CompressedStorage : public IStorage {
 public:
  // Four-character codes, as numbers ('d','a','t','a' read big-endian).
  static constexpr std::uint32_t InfoTag = 0x2D79712D;      // "-yq-"
  static constexpr std::uint32_t BlockTag = 0x64617461;     // "data"
  static constexpr std::uint32_t OldBlockTag = 0x2D59512D;  // "-YQ-"
  static constexpr std::uint32_t KindGeneric = 0x676E7263;  // "gnrc"
  static constexpr std::uint32_t CodecNone = 0x6E6F6E65;    // "none"
  static constexpr std::uint32_t CodecZLib = 0x7A6C6962;    // "zlib"
  static constexpr std::uint32_t InfoSize = 60;
  static constexpr std::uint32_t BlockHeaderSize = 24;
  static constexpr std::uint32_t TypeSize = 32;
  // The most bytes deflate yields from one.
  static constexpr std::uint32_t MaxZLibRatio = 1032;
  // Flag bit: written bytes cannot be patched in place.
  static constexpr std::uint32_t FlagNoPatching = 1;
  // The most bytes a seek back may go over and move nothing.
  static constexpr std::uint64_t HistorySize = 4096;

  // `readCacheSize` > 0 reads blocks through a cache of that many bytes.
  explicit CompressedStorage(std::uint64_t readCacheSize = 0);
  ~CompressedStorage() override;

  // Takes `inner` with its mode and state; nothing is read or written yet.
  // Blocks written from now on are zlib blocks. `documentType` (at most 32
  // bytes are kept) and `documentVersion` are written into the info chunk and
  // are what `checkDocument` expects.
  bool open(IStorage* inner, std::string_view documentType, std::uint32_t documentVersion, bool ownsInner);
  // Finishes the block being written and releases the inner storage. False
  // when the document being written is not whole: the block could not be
  // finished, or a write failed or was refused before (the storage was in
  // state 3). False says that bytes the writer gave are missing, not that
  // the document is lost: what was written in blocks that were finished
  // (before the failure or after it) is in the document and reads back.
  bool close();

  // Tells the storage that its inner storage holds no document yet (a fresh
  // growable memory, whose bytes were never written): nothing is read from it
  // to detect a document, and writing starts at its beginning.
  void startNewDocument() { m_firstHeaderFailed = true; }
  // The byte order of the document (1 native, 2 swapped); for a document
  // being read, the first header is read for it.
  int byteOrder();
  // Checks the document's info chunk against the expected type and version:
  //   1 fits (version gets the document version; also for a document of the
  //     old format, which has no info chunk: version gets the expected one)
  //   0 info format version 1
  //  -1 wrong signature, or no header could be read
  //  -2 unknown info format version
  //  -3 other document type, -4 newer document version (version is set)
  int checkDocument(std::uint32_t& version);
  // The document version, once the info chunk was written or read.
  bool documentVersion(std::uint32_t& version) const;

  // Codec and kind of the blocks written next. Changing either finishes the
  // block being written; setting the codec in use does nothing.
  void setCodec(std::uint32_t code);
  void setBlockKind(std::uint32_t code);
  // Finishes the block being written; the next block is of kind "gnrc".
  void newBlock();
  // The current block (its header is read first when none is): its kind
  // ("none" when there is no block), the logical position inside it and its
  // unpacked size.
  std::uint32_t blockKind();
  std::uint64_t blockPosition();
  std::uint64_t blockSize();
  // Moves past the current block, to the start of the next.
  bool skipBlock();
  // The codec of the blocks written next.
  std::uint32_t codec() const { return m_nextCodec; }
  // The storage the document lives in (null while closed).
  IStorage* inner() const { return m_inner; }

  std::uint64_t read(void* buffer, std::uint64_t count) override;
  std::uint64_t write(const void* data, std::uint64_t count) override;
  std::int64_t tell() override;
  void seek(std::int64_t offset, int mode) override;

 private:
  struct BlockHeader {
    std::uint32_t kind = KindGeneric;
    std::uint32_t codec = CodecNone;
    std::uint32_t packed = 0;
    std::uint32_t unpacked = 0;
  };
  struct Info {
    std::uint32_t tag = InfoTag;
    std::uint32_t formatVersion = 2;
    unsigned char signature[16] = {};
    unsigned char type[TypeSize] = {};
    std::uint32_t documentVersion = 0;
  };
  enum class Tag { Info, Block, OldBlock };

  bool readable() const;
  std::uint32_t toDisk(std::uint32_t v) const;
  std::uint32_t fromDisk(std::uint32_t v) const;

  // Keeps the bytes the inner storage holds at the document's end (as many
  // as a block's start writes there), when it can be read and written.
  void keepAfterEnd();
  // Refuses the write that began a block at the end: the block is taken
  // back and the bytes kept there are put back.
  void refuseBlock(bool infoBefore);
  bool beginBlock();
  bool finishBlock();
  // Drops the block being written, which cannot be finished: the document
  // ends where the block began (state 3; `close` reports it).
  void dropBlock();
  bool readTag(Tag& tag, std::uint32_t& version);
  bool readInfo(std::uint32_t formatVersion);
  bool readBlockHeader();
  bool startBlockCodec(const BlockHeader& header);
  void closeBlockCodec();
  // Reads from the block's codec, counting what it yields.
  std::uint64_t readCodec(unsigned char* buffer, std::uint64_t count);
  std::uint64_t readFromBlock(unsigned char* buffer, std::uint64_t count);
  // Header read and codec started, unless a block is already current.
  bool ensureBlock();
  // For the block queries: moves to a seek's target that moved nothing yet,
  // and reads the header of the block there when none is current.
  void findCurrentBlock();
  // Reads the document's first header when nothing was read yet.
  void readFirstHeader();
  // Ends the block being read; the inner storage moves to its end.
  bool endReadBlock();
  // Back to the start of the document: no block current, the inner storage
  // at 0, the logical position 0.
  bool rewindDocument();
  // The seek to a logical position, once its target is known. False when it
  // failed after the blocks began to move.
  bool moveTo(std::uint64_t to);
  // Whether a block begun now is read back at the logical position: moves a
  // seek's target that moved nothing yet, finds the document's end when it
  // is not known, and leaves the inner storage where the next block goes.
  bool standAtEnd();
  // Sets m_endInner and m_endLogical by walking the block headers from
  // where the blocks stand; they stay where they stand.
  bool findEnd();
  // Sets m_documentSize unless it is known. The blocks stay where they
  // stand, unless nothing was read yet or the position is not sound: then
  // the position is the end of the document. False when the size cannot be
  // found.
  bool findDocumentSize();
  // Walks the block headers from where the blocks stand (after the current
  // block), which stay where they stand: `size` gets the document's
  // unpacked size, `end` where the first header that cannot be read starts.
  // With no block current and the logical position 0, the walk starts where
  // the inner storage stands.
  bool walkFromHere(std::uint64_t& size, std::int64_t& end);
  // Checks that the inner storage holds a block's last byte (none for an
  // empty block); the inner storage then stands at the block's end.
  bool passBlock(std::int64_t dataStart, std::uint32_t packed);
  // Walks the block headers from the inner storage's position, reading each
  // block's last byte, and adds their unpacked sizes to `size`; `end` gets
  // where the first header that cannot be read starts. False when a block
  // is cut short.
  bool walkBlocks(std::uint64_t& size, std::int64_t& end);
  // Reads the block header at the inner storage's position (after the info
  // chunk, when one stands there); `blockStart` gets where the header
  // starts, even when it cannot be read, `dataStart` where its bytes start.
  bool parseBlockHeader(BlockHeader& header, std::int64_t& blockStart, std::int64_t& dataStart);
  // The logical position callers see: a seek's target that moved nothing yet.
  std::uint64_t logicalPosition() const { return m_parked >= 0 ? static_cast<std::uint64_t>(m_parked) : m_logical; }
  // Moves to the target of a seek that moved nothing yet; false (state 3, no
  // position) when that fails.
  bool settle();
  // Keeps the `count` bytes just delivered at the logical position.
  void keepHistory(const unsigned char* bytes, std::uint64_t count);
  // Whether the logical position `at` lies among the kept bytes, behind
  // where the blocks stand.
  bool inHistory(std::int64_t at) const;
  // Delivers kept bytes again, from that target up to where the blocks
  // stand (at most `count`): the bytes delivered.
  std::uint64_t readHistory(unsigned char* buffer, std::uint64_t count);

  IStorage* m_inner = nullptr;
  bool m_ownsInner = false;
  RangeLimitingStorage m_window;
  IStorage* m_codec = nullptr;
  std::unique_ptr<ZLibStorage> m_zlib;
  std::uint32_t m_nextCodec = CodecNone;
  int m_level = 9;
  std::uint32_t m_nextKind = KindGeneric;

  std::int64_t m_blockStart = 0;
  std::int64_t m_dataStart = 0;
  std::uint64_t m_blockLogicalStart = 0;
  BlockHeader m_header;
  std::uint64_t m_blockWritten = 0;
  std::uint64_t m_codecRead = 0;
  bool m_blockOpen = false;
  bool m_headerRead = false;
  // A write or a block's end failed since the open.
  bool m_writeFailed = false;

  std::uint64_t m_logical = 0;
  // The document's unpacked size, -1 until a seek from the end finds it.
  std::int64_t m_documentSize = -1;
  // The target of a seek inside the known document that moved nothing yet
  // (the blocks stand at m_logical), -1 when there is none.
  std::int64_t m_parked = -1;
  // The document's end: where the inner storage holds the next block's
  // header (m_endInner, -1 while unknown) and the document's unpacked size
  // there. Only the storage's own blocks move it.
  std::int64_t m_endInner = -1;
  std::uint64_t m_endLogical = 0;
  // What the inner storage held at m_endInner when the end became known:
  // the first m_afterEnd bytes of m_afterEndBytes.
  unsigned char m_afterEndBytes[InfoSize + BlockHeaderSize] = {};
  std::uint64_t m_afterEnd = 0;
  // A seek failed part way: `tell` reports no position until a seek succeeds.
  bool m_positionLost = false;
  // The last read stopped (state 3) where no further header could be read,
  // and the blocks stand there: a seek to the position moves nothing.
  bool m_stoppedAtEnd = false;
  Info m_info;
  bool m_infoProcessed = false;
  bool m_firstHeaderFailed = false;
  unsigned char m_expectedType[TypeSize] = {};
  std::uint32_t m_expectedVersion = 0;
  int m_byteOrder = 1;

  // The last bytes delivered, [m_logical - m_historyFilled, m_logical): the
  // byte at logical position p at p % HistorySize.
  std::unique_ptr<unsigned char[]> m_history;
  std::uint64_t m_historyFilled = 0;

  std::uint64_t m_cacheSize = 0;
  std::unique_ptr<unsigned char[]> m_cache;
  std::uint64_t m_cacheFilled = 0;
  std::uint64_t m_cacheIndex = 0;
};

}  // namespace YQ::GP
