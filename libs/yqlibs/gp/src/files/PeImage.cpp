#include "yq/gp/files/PeImage.hpp"

#include <algorithm>

#include "platform/little_endian.hpp"

namespace yq::filesystem::pe {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Little-endian reads that fail outside the bytes.
bool read16(Bytes b, std::uint64_t at, std::uint16_t& v) {
  if (at > b.size() || b.size() - at < 2) return false;
  v = platform::le::get16(b.data() + at);
  return true;
}

bool read32(Bytes b, std::uint64_t at, std::uint32_t& v) {
  if (at > b.size() || b.size() - at < 4) return false;
  v = platform::le::get32(b.data() + at);
  return true;
}

constexpr std::uint16_t pe32_magic = 0x10B;
constexpr std::uint16_t pe32_plus_magic = 0x20B;
constexpr std::uint32_t resource_directory_index = 2;
constexpr std::uint32_t rt_version = 16;
constexpr std::uint32_t vs_version_info = 1;
constexpr std::uint32_t fixed_file_info_signature = 0xFEEF04BD;
constexpr std::uint32_t fixed_file_info_size = 52;

struct Headers {
  std::uint16_t machine = 0;
  std::uint64_t optional_header = 0;  // file offset
  std::uint16_t magic = 0;
  std::uint16_t optional_size = 0;
  std::uint64_t sections = 0;  // file offset of the section table
  std::uint16_t section_count = 0;
};

std::optional<Headers> read_headers(Bytes b) {
  std::uint16_t mz = 0;
  std::uint32_t lfanew = 0;
  if (!read16(b, 0, mz) || mz != 0x5A4D || !read32(b, 0x3C, lfanew)) return std::nullopt;
  std::uint32_t signature = 0;
  if (!read32(b, lfanew, signature) || signature != 0x00004550) return std::nullopt;  // "PE\0\0"
  Headers h;
  const std::uint64_t file_header = std::uint64_t{lfanew} + 4;
  if (!read16(b, file_header, h.machine) || !read16(b, file_header + 2, h.section_count) ||
      !read16(b, file_header + 16, h.optional_size)) {
    return std::nullopt;
  }
  h.optional_header = file_header + 20;
  if (!read16(b, h.optional_header, h.magic)) return std::nullopt;
  // The optional header up to its data-directory count.
  const std::uint16_t minimum = h.magic == pe32_magic ? 96 : h.magic == pe32_plus_magic ? 112 : 0;
  if (minimum == 0 || h.optional_size < minimum) return std::nullopt;
  h.sections = h.optional_header + h.optional_size;
  const std::uint64_t end = h.sections + std::uint64_t{h.section_count} * 40;
  if (end > b.size()) return std::nullopt;
  return h;
}

// The bytes of the image from `rva` to the end of the section that holds
// it, as far as they lie in the file.
std::optional<Bytes> section_bytes(Bytes b, const Headers& h, std::uint32_t rva) {
  for (std::uint16_t i = 0; i < h.section_count; ++i) {
    const std::uint64_t s = h.sections + std::uint64_t{i} * 40;
    std::uint32_t va = 0, raw_size = 0, raw_offset = 0;
    if (!read32(b, s + 12, va) || !read32(b, s + 16, raw_size) || !read32(b, s + 20, raw_offset)) return std::nullopt;
    if (rva < va || rva - va >= raw_size) continue;
    const std::uint64_t at = std::uint64_t{raw_offset} + (rva - va);
    if (at >= b.size()) return std::nullopt;
    const std::uint64_t in_section = raw_size - (rva - va);
    return b.subspan(at, std::min<std::uint64_t>(in_section, b.size() - at));
  }
  return std::nullopt;
}

// Exactly `size` bytes at `rva`, when they lie in one section in the file.
std::optional<Bytes> bytes_at(Bytes b, const Headers& h, std::uint32_t rva, std::uint32_t size) {
  const auto bytes = section_bytes(b, h, rva);
  if (!bytes || bytes->size() < size) return std::nullopt;
  return bytes->first(size);
}

struct Entry {
  std::uint32_t name = 0;
  std::uint32_t target = 0;  // high bit: a sub-directory
};

// Finds in the resource directory at `dir` (an offset into `res`) the entry
// with id `id`, or the first entry when `id` is empty.
std::optional<Entry> find_entry(Bytes res, std::uint32_t dir, std::optional<std::uint32_t> id) {
  std::uint16_t named = 0, ids = 0;
  if (!read16(res, std::uint64_t{dir} + 12, named) || !read16(res, std::uint64_t{dir} + 14, ids)) return std::nullopt;
  const std::uint32_t count = std::uint32_t{named} + ids;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t at = std::uint64_t{dir} + 16 + std::uint64_t{i} * 8;
    Entry e;
    if (!read32(res, at, e.name) || !read32(res, at + 4, e.target)) return std::nullopt;
    if (!id || ((e.name & 0x80000000u) == 0 && e.name == *id)) return e;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint16_t> machine(std::span<const std::uint8_t> image) {
  const auto h = read_headers(image);
  if (!h) return std::nullopt;
  return h->machine;
}

std::optional<file_version_words> fixed_file_version(std::span<const std::uint8_t> image) {
  const auto h = read_headers(image);
  if (!h) return std::nullopt;
  const std::uint64_t directories = h->optional_header + (h->magic == pe32_magic ? 96 : 112);
  std::uint32_t directory_count = 0;
  if (!read32(image, directories - 4, directory_count) || directory_count <= resource_directory_index) {
    return std::nullopt;
  }
  const std::uint64_t entry = directories + resource_directory_index * 8;
  if (entry + 8 > h->optional_header + h->optional_size) return std::nullopt;
  std::uint32_t res_rva = 0, res_size = 0;
  if (!read32(image, entry, res_rva) || !read32(image, entry + 4, res_size) || res_size == 0) return std::nullopt;
  // The resource directory, clipped to its section's bytes in the file.
  auto res = section_bytes(image, *h, res_rva);
  if (!res) return std::nullopt;
  if (res->size() > res_size) res = res->first(res_size);

  // Type, name, language: three levels, each a sub-directory but the last.
  const auto type = find_entry(*res, 0, rt_version);
  if (!type || (type->target & 0x80000000u) == 0) return std::nullopt;
  const auto name = find_entry(*res, type->target & 0x7FFFFFFFu, vs_version_info);
  if (!name || (name->target & 0x80000000u) == 0) return std::nullopt;
  const auto language = find_entry(*res, name->target & 0x7FFFFFFFu, std::nullopt);
  if (!language || (language->target & 0x80000000u) != 0) return std::nullopt;

  std::uint32_t data_rva = 0, data_size = 0;
  if (!read32(*res, language->target, data_rva) || !read32(*res, std::uint64_t{language->target} + 4, data_size)) {
    return std::nullopt;
  }
  const auto version = bytes_at(image, *h, data_rva, data_size);
  if (!version) return std::nullopt;
  const Bytes data = *version;

  // VS_VERSIONINFO: length, value length, type, L"VS_VERSION_INFO", padding
  // to 32 bits, then the VS_FIXEDFILEINFO.
  std::uint16_t length = 0, value_length = 0;
  if (!read16(data, 0, length) || !read16(data, 2, value_length)) return std::nullopt;
  static constexpr char key[] = "VS_VERSION_INFO";
  for (std::size_t i = 0; i < sizeof key; ++i) {
    std::uint16_t c = 0;
    if (!read16(data, 6 + 2 * i, c) || c != static_cast<std::uint8_t>(key[i])) return std::nullopt;
  }
  constexpr std::uint64_t value_at = 40;  // 6 + 32 bytes of key, rounded up to 4
  const std::uint64_t end = std::min<std::uint64_t>(length, data.size());
  if (value_length < fixed_file_info_size || value_at + fixed_file_info_size > end) return std::nullopt;
  std::uint32_t signature = 0;
  file_version_words v;
  if (!read32(data, value_at, signature) || signature != fixed_file_info_signature ||
      !read32(data, value_at + 8, v.ms) || !read32(data, value_at + 12, v.ls)) {
    return std::nullopt;
  }
  return v;
}

}  // namespace yq::filesystem::pe
