/*
 * Lays out a container in memory: first all metadata blocks, then for each TOC a header record, an
 * optional mapping table, one entry per content, an end record and the data. Entries store offsets
 * relative to their TOC's data, while the result reports absolute positions for tests to compare.
 * The put helpers write little-endian values into buffers that already have their full size.
 */
#pragma once
// Builds the bytes of a file container from a description, independently of
// the library's writer: the fixture of the container tests and the writer's
// oracle.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/little_endian.hpp"
#include "platform/utf.hpp"

namespace container_test {

struct Content {
  std::uint32_t id = 0;
  std::uint32_t revision = 0;
  std::string name;  // UTF-8
  std::string data;  // may itself be a built container
  std::uint64_t attribute1 = 0;
  std::uint64_t attribute2 = 0;
};

struct Toc {
  std::vector<Content> contents;
  // Adds a table of index and id pairs between the header and the entries.
  bool mapping = false;
};

// The kind decides which fields are written; an unknown kind gets neither name, tag nor count, but
// its payload still follows the block.
struct Meta {
  std::uint32_t kind = 2;   // 1 description, 2 layout, other: unknown kind
  std::string name;         // description blocks
  std::uint32_t tag = 0;    // layout blocks
  std::uint32_t count = 1;  // layout blocks: number of parts
  std::string payload;      // bytes after the block (its field at 148)
};

struct Description {
  // Also selects the record size: 640 bytes for version 1, 160 for any other value.
  std::uint32_t version = 1;
  std::vector<Meta> metadata;
  std::vector<Toc> tocs;
};

// Both vectors run parallel to the description's TOCs, and each inner vector to that TOC's
// contents.
struct Built {
  std::string bytes;
  std::vector<std::uint64_t> tocPositions;
  // Absolute data position of each content, per TOC.
  std::vector<std::vector<std::uint64_t>> dataPositions;
};

// Overwrites four bytes in place and never grows the string, so it must already reach at + 4.
inline void put32(std::string& s, std::size_t at, std::uint32_t v) {
  platform::le::put32(reinterpret_cast<std::uint8_t*>(&s[at]), v);
}
inline void put64(std::string& s, std::size_t at, std::uint64_t v) {
  platform::le::put64(reinterpret_cast<std::uint8_t*>(&s[at]), v);
}
inline void putName(std::string& s, std::size_t at, std::size_t bytes, const std::string& name) {
  const std::u16string units = platform::utf::utf8_to_utf16(name);
  // Only whole UTF-16 units that fit are written: 64 bytes take 32 units, and a longer name is
  // cut. A name that fills the field has no terminator; a shorter one is ended by the zeros
  // already there.
  for (std::size_t i = 0; i < units.size() && 2 * i + 1 < bytes; ++i) {
    platform::le::put16(reinterpret_cast<std::uint8_t*>(&s[at + 2 * i]), units[i]);
  }
}

inline std::string metadataBlock(const Meta& m) {
  std::string b(256, '\0');
  std::memcpy(&b[0], "/\\ YQ FC MTD  /\\", 16);
  put32(b, 132, m.kind);
  if (m.kind == 1) {
    putName(b, 66, 64, m.name);
    // For descriptions the payload size stands here as well as at 148.
    put32(b, 144, static_cast<std::uint32_t>(m.payload.size()));
  } else if (m.kind == 2) {
    put32(b, 136, m.tag);
    put32(b, 144, m.count);
  }
  put32(b, 148, static_cast<std::uint32_t>(m.payload.size()));
  return b + m.payload;
}

// Header and end records share this form and differ in the fill of bytes 8 to 15, 0xF0 against
// 0xF1. The remaining fields stay zero for build to set.
inline std::string tocRecord(std::size_t r, std::uint8_t fill) {
  std::string rec(r, '\0');
  std::memset(&rec[8], fill, 8);
  std::memcpy(&rec[32], "/\\ YQ FC TOC  /\\", 16);
  return rec;
}

inline Built build(const Description& d) {
  Built out;
  for (const Meta& m : d.metadata) out.bytes += metadataBlock(m);
  const std::size_t r = d.version == 1 ? 640 : 160;
  for (const Toc& t : d.tocs) {
    out.tocPositions.push_back(out.bytes.size());
    const std::uint32_t n = static_cast<std::uint32_t>(t.contents.size());
    std::string data;
    std::vector<std::uint64_t> offsets;
    for (const Content& c : t.contents) {
      // Taken before the data is appended, so contents of 5 and 3 bytes get offsets 0 and 5.
      offsets.push_back(data.size());
      data += c.data;
    }
    std::string header = tocRecord(r, 0xF0);
    put32(header, 0, d.version);
    put32(header, 16, n);
    header[20] = t.mapping ? 1 : 0;
    put64(header, 24, data.size());
    std::string toc = header;
    if (t.mapping) {
      for (std::uint32_t i = 0; i < n; ++i) {
        std::string item(8, '\0');
        put32(item, 0, i);
        put32(item, 4, t.contents[i].id);
        toc += item;
      }
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      const Content& c = t.contents[i];
      std::string e(r, '\0');
      put64(e, 0, offsets[i]);
      put32(e, 8, c.id);
      put32(e, 12, c.revision);
      put64(e, 16, c.attribute1);
      put64(e, 24, c.attribute2);
      // The name takes what is left of the record after 32 bytes: 608 bytes, or 304 units, in
      // version 1 and 128 bytes, or 64 units, otherwise.
      putName(e, 32, r - 32, c.name);
      toc += e;
    }
    std::string end = tocRecord(r, 0xF1);
    put64(end, 0, data.size());
    toc += end;
    // Must be computed before the TOC is appended to the output below. With no metadata, version 1
    // and two unmapped contents, the four records take 2560 bytes, so a content at offset 5 lies
    // at 2565.
    const std::uint64_t dataStart = out.bytes.size() + toc.size();
    std::vector<std::uint64_t> positions;
    for (std::uint64_t o : offsets) positions.push_back(dataStart + o);
    out.dataPositions.push_back(positions);
    out.bytes += toc + data;
  }
  return out;
}

}  // namespace container_test
