#pragma once
// A reader of Windows executable images (PE/COFF) as they lie in a file:
// the headers, the section table and the version resource's fixed file
// information. Every offset and size read from the image is checked against
// the bytes given; malformed images give no value.
#include <cstdint>
#include <optional>
#include <span>

namespace yq::filesystem::pe {

// The machine field of the file header (0x014C x86, 0x8664 x64, ...) when the
// image has a DOS header, the PE signature, a PE32 or PE32+ optional header
// and its section table, all inside the bytes.
std::optional<std::uint16_t> machine(std::span<const std::uint8_t> image);

// The file version of the VS_FIXEDFILEINFO in the image's version resource
// (type 16, name 1, the first language).
struct file_version_words {
  std::uint32_t ms = 0;  // major << 16 | minor
  std::uint32_t ls = 0;  // build << 16 | revision
};
std::optional<file_version_words> fixed_file_version(std::span<const std::uint8_t> image);

}  // namespace yq::filesystem::pe
