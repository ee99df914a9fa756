#pragma once
// The bytes of a file container.
//
// The byte space (part 0, then part 1, ...) holds zero or more 256-byte
// metadata blocks, then tables of contents (TOCs), each followed by its data
// area. Every record of a TOC (header, entries, end record) is 640 bytes in a
// version-1 TOC and 160 bytes in a version-0 TOC. Numbers are little-endian,
// texts UTF-16LE.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace YQ::GP::FileContainerFormat {

inline constexpr std::size_t MetadataBlockSize = 256;
inline constexpr std::size_t MarkerSize = 16;
// "/\ YQ FC MTD  /\" and "/\ YQ FC TOC  /\".
inline constexpr char MetadataMarker[] = "/\\ YQ FC MTD  /\\";
inline constexpr char TocMarker[] = "/\\ YQ FC TOC  /\\";
static_assert(sizeof(MetadataMarker) == MarkerSize + 1 && sizeof(TocMarker) == MarkerSize + 1);

// Metadata block fields.
inline constexpr std::size_t MetaNameOffset = 66;
inline constexpr std::size_t MetaNameBytes = 66;
inline constexpr std::size_t MetaNameMaxUnits = 32;
inline constexpr std::size_t MetaKindOffset = 132;
inline constexpr std::size_t MetaTagOffset = 136;
inline constexpr std::size_t MetaCountOffset = 144;
inline constexpr std::size_t MetaSkipOffset = 148;
enum : std::uint32_t { DescriptionBlock = 1, LayoutBlock = 2 };

// TOC header fields.
inline constexpr std::size_t TocVersionOffset = 0;
inline constexpr std::size_t TocZeroOffset = 4;
inline constexpr std::size_t TocFillOffset = 8;
inline constexpr std::size_t TocCountOffset = 16;
inline constexpr std::size_t TocFlagsOffset = 20;
inline constexpr std::size_t TocLengthOffset = 24;
inline constexpr std::size_t TocMarkerOffset = 32;
inline constexpr std::uint8_t HeaderFill = 0xF0;
inline constexpr std::uint8_t EndFill = 0xF1;
inline constexpr std::uint8_t MappingFlag = 0x01;
inline constexpr std::size_t MappingItemSize = 8;

// Entry record fields.
inline constexpr std::size_t EntryOffsetOffset = 0;
inline constexpr std::size_t EntryIdOffset = 8;
inline constexpr std::size_t EntryRevisionOffset = 12;
inline constexpr std::size_t EntryAttribute1Offset = 16;
inline constexpr std::size_t EntryAttribute2Offset = 24;
inline constexpr std::size_t EntryNameOffset = 32;

inline constexpr std::size_t SmallRecordSize = 160;
inline constexpr std::size_t LargeRecordSize = 640;

// Revision and tag value meaning "any" / "keep".
inline constexpr std::uint32_t AnyRevision = 0xFFFFFFFFu;
inline constexpr std::uint32_t KeepTag = 0xFFFFFFFFu;

using MetadataBlock = std::array<std::uint8_t, MetadataBlockSize>;

// The record size of a TOC of this version.
inline std::size_t recordSize(std::uint32_t version) { return version == 1 ? LargeRecordSize : SmallRecordSize; }

// The block begins with the metadata marker.
bool isMetadataBlock(const std::uint8_t* block);
// The header (at least 48 bytes) has a zero field at 4, the header fill and
// the TOC marker.
bool isTocHeader(const std::uint8_t* header);
// A block of the given kind with the marker and all other fields zero.
MetadataBlock makeMetadataBlock(std::uint32_t kind);

// Name of part `index` of a container file with this stem and extension:
// stem.ext (or stem) for part 0, stem.part<index> for the others.
std::string partFileName(const std::string& stem, const std::string& extension, std::int32_t index);

// A UTF-16LE text field read up to its first zero unit or the field's end,
// as UTF-8.
std::string readNameField(const std::uint8_t* field, std::size_t bytes);
// Writes the UTF-8 name as UTF-16LE units into the field, zero-filling the
// rest; returns false (writing nothing) when it does not fit.
bool writeNameField(std::uint8_t* field, std::size_t bytes, const std::string& name);

}  // namespace YQ::GP::FileContainerFormat
