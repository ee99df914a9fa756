/*
 * Tests raw bytes for the container's metadata marker and TOC header, builds blank metadata
 * blocks, and converts part file names and fixed-width UTF-16 name fields, working on the caller's
 * bytes and keeping no state of its own.
 */
#include "yq/gp/containers/FileContainerFormat.hpp"

#include <cstring>

#include "platform/little_endian.hpp"
#include "platform/utf.hpp"

namespace YQ::GP::FileContainerFormat {

bool isMetadataBlock(const std::uint8_t* block) { return std::memcmp(block, MetadataMarker, MarkerSize) == 0; }

bool isTocHeader(const std::uint8_t* header) {
  if (platform::le::get32(header + TocZeroOffset) != 0) return false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (header[TocFillOffset + i] != HeaderFill) return false;
  }
  return std::memcmp(header + TocMarkerOffset, TocMarker, MarkerSize) == 0;
}

MetadataBlock makeMetadataBlock(std::uint32_t kind) {
  MetadataBlock block{};
  std::memcpy(block.data(), MetadataMarker, MarkerSize);
  platform::le::put32(block.data() + MetaKindOffset, kind);
  return block;
}

// Part 0 carries the extension and later parts drop it: stem "a" with extension "bin" gives
// "a.bin" for index 0 and "a.part2" for index 2.
std::string partFileName(const std::string& stem, const std::string& extension, std::int32_t index) {
  if (index >= 1) return stem + ".part" + std::to_string(index);
  return extension.empty() ? stem : stem + "." + extension;
}

std::string readNameField(const std::uint8_t* field, std::size_t bytes) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes; i += 2) {
    const char16_t u = platform::le::get16(field + i);
    if (u == 0) break;
    units.push_back(u);
  }
  return platform::utf::utf16_to_utf8(units);
}

bool writeNameField(std::uint8_t* field, std::size_t bytes, const std::string& name) {
  const std::u16string units = platform::utf::utf8_to_utf16(name);
  // A name that fills the field exactly is accepted and then has no terminating zero;
  // readNameField stops at the field's end instead. A longer name leaves the field untouched.
  if (units.size() * 2 > bytes) return false;
  std::memset(field, 0, bytes);
  for (std::size_t i = 0; i < units.size(); ++i) platform::le::put16(field + 2 * i, units[i]);
  return true;
}

}  // namespace YQ::GP::FileContainerFormat
