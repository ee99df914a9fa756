/*
 * Finds well-known folders and builds product folders from them, converts paths to and from UTF-8,
 * compares paths, formats byte counts and makes random names. Most folder functions go through
 * known_folder_path; home_folder and temp_folder have their own lookups that use environment
 * variables. A folder that cannot be found is reported by throwing filesystem_error. The path
 * tests work on the text alone: they do not touch the disk, so links and ".." stay unresolved.
 */
#include "yq/gp/files/FileSystemHelpers.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "platform/environment.hpp"
#include "platform/known_folders.hpp"
#include "platform/utf.hpp"
#include "yq/unicode.hpp"

namespace yq::filesystem {

namespace fs = std::filesystem;

// Folders

fs::path known_folder_path(const platform::Guid& id) {
  auto folder = platform::known_folders()->find(id);
  // An empty path counts as missing, since joining a sub path to it would give a relative path.
  // The exception carries an empty error code, so the message alone tells the cause.
  if (!folder || folder->empty()) throw filesystem_error("Could not retrieve known folder path", std::error_code());
  return std::move(*folder);
}

fs::path documents_folder() { return known_folder_path(platform::known_folder::documents); }
fs::path downloads_folder() { return known_folder_path(platform::known_folder::downloads); }
fs::path desktop_folder() { return known_folder_path(platform::known_folder::desktop); }
fs::path music_folder() { return known_folder_path(platform::known_folder::music); }
fs::path pictures_folder() { return known_folder_path(platform::known_folder::pictures); }
fs::path local_app_data_folder() { return known_folder_path(platform::known_folder::local_app_data); }
fs::path public_documents_folder() { return known_folder_path(platform::known_folder::public_documents); }
fs::path program_data_folder() { return known_folder_path(platform::known_folder::program_data); }
fs::path program_files_folder() { return known_folder_path(platform::known_folder::program_files); }
fs::path program_files_common_folder() { return known_folder_path(platform::known_folder::program_files_common); }
fs::path program_files_common_x86_folder() {
  return known_folder_path(platform::known_folder::program_files_common_x86);
}

fs::path product_documents_folder() { return documents_folder() / product_sub_path; }
fs::path product_local_app_data_folder() { return local_app_data_folder() / product_sub_path; }
fs::path product_public_documents_folder() { return public_documents_folder() / product_sub_path; }
fs::path product_program_data_folder() { return program_data_folder() / product_sub_path; }
fs::path product_program_files_folder() { return program_files_folder() / product_sub_path; }
fs::path product_program_files_common_folder() { return program_files_common_folder() / product_sub_path; }
fs::path product_program_files_common_x86_folder() { return program_files_common_x86_folder() / product_sub_path; }
fs::path logs_folder() { return product_public_documents_folder() / logs_folder_name; }
fs::path user_content_folder() { return product_documents_folder() / user_content_folder_name; }

fs::path home_folder() {
  if (auto profile = platform::known_folders()->find(platform::known_folder::profile); profile && !profile->empty()) {
    return std::move(*profile);
  }
  if (auto profile = platform::non_empty_variable("USERPROFILE")) return fs::path(*profile);
  // These two count only as a pair and are joined as text, because HOMEPATH begins with a
  // separator: "C:" and "\Users\x" give "C:\Users\x".
  auto drive = platform::non_empty_variable("HOMEDRIVE");
  auto home = platform::non_empty_variable("HOMEPATH");
  if (drive && home) return fs::path(*drive + *home);
  throw filesystem_error("Home folder cannot be inferred", std::error_code());
}

fs::path temp_folder() {
  fs::path folder = "/tmp";
  // A relative TMPDIR is ignored, as its meaning would change with the working directory. An
  // absolute one that is no directory makes the function throw; it does not fall back to /tmp.
  if (auto tmpdir = platform::non_empty_variable("TMPDIR"); tmpdir && fs::path(*tmpdir).is_absolute()) {
    folder = *tmpdir;
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    throw filesystem_error("Could not retrieve temp directory path", std::error_code());
  // Joining an empty element adds the closing separator: "/tmp" becomes "/tmp/".
  return folder / "";
}

// Conversions

fs::path path_from_utf8(std::string_view text) {
  if (!platform::utf::valid_utf8(text)) {
    throw filesystem_error("Invalid UTF-8 in path text", std::make_error_code(std::errc::illegal_byte_sequence));
  }
  return fs::path(text);
}

// Returns the native bytes unchecked; a path that did not come from path_from_utf8 may hold
// invalid UTF-8.
std::string path_to_utf8(const fs::path& p) { return p.native(); }

std::string generic_path_to_utf8(const fs::path& p) {
  std::string out;
  out.reserve(p.native().size());
  // Runs of '/' shrink to one, at the start too: "//a///b/" gives "/a/b/". Backslashes are kept.
  bool after_separator = false;
  for (const char c : p.native()) {
    if (c == '/') {
      if (!after_separator) out += '/';
      after_separator = true;
    } else {
      out += c;
      after_separator = false;
    }
  }
  return out;
}

// Lexical tests

namespace {

// The parent as the tests take it: a path that is only its root (or
// nothing) has none.
fs::path parent_of(const fs::path& p) { return p.has_relative_path() ? p.parent_path() : fs::path(); }

}  // namespace

// On POSIX this holds when both paths are absolute or both are relative. It also turns away empty
// paths, which the parent and ancestor tests below rely on.
bool same_root_directory(const fs::path& a, const fs::path& b) {
  return !a.empty() && !b.empty() && a.root_directory() == b.root_directory();
}

bool is_ancestor_or_same(fs::path a, fs::path b) {
  if (!same_root_directory(a, b)) return false;
  auto ai = a.begin(), bi = b.begin();
  // Whole elements must match, so "/a/b" is an ancestor of "/a/b/c" but not of "/a/bc". If b runs
  // out first, a is the deeper path.
  for (; ai != a.end(); ++ai, ++bi) {
    if (bi == b.end() || *ai != *bi) return false;
  }
  return true;
}

bool is_ancestor(const fs::path& a, const fs::path& b) {
  if (!same_root_directory(a, b)) return false;
  // Starting from the parent leaves b itself out. For "/" parent_of gives an empty path, which the
  // call rejects, so the root has no ancestor.
  return is_ancestor_or_same(a, parent_of(b));
}

bool is_same_or_parent(fs::path a, fs::path b) {
  if (!same_root_directory(a, b)) return false;
  if (!b.has_relative_path()) return a == b;
  return a == b || a == b.parent_path();
}

bool is_parent(fs::path a, fs::path b) {
  if (!same_root_directory(a, b)) return false;
  // parent_path() of "/" is "/" again and would make the root its own parent; the empty path from
  // parent_of cannot equal a.
  return a == parent_of(b);
}

// Compares characters, not elements, so "/a/b" is a prefix of "/a/bc". Equal texts do not count.
bool is_text_prefix(const fs::path& a, const fs::path& b) {
  if (a.is_absolute() != b.is_absolute() || a.empty() || b.empty()) return false;
  const std::string& at = a.native();
  const std::string& bt = b.native();
  return bt.size() > at.size() && bt.compare(0, at.size(), at) == 0;
}

bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

bool is_dot_element(const fs::path& p) {
  if (p.filename() == ".") return true;
  // A trailing separator means an empty last element, so "a/" counts like "a/."; the root "/" does
  // not.
  return !p.native().empty() && p.native().back() == '/' && p.has_relative_path();
}

bool ends_with_dot_dot(const fs::path& p) {
  const std::string& t = p.native();
  if (t.size() < 2 || !t.ends_with("..")) return false;
  if (t.size() == 2) return true;
  // The character before the dots tells the element ".." from a name ending in dots: "a/.."
  // passes, "a.." does not.
  const char before = t[t.size() - 3];
  return before == '/' || before == '\\' || before == ':';
}

// Drops one last element without resolving it: "a/b/." becomes "a/b", and "a/.." becomes "a".
void strip_dot_element(fs::path& p) {
  if (ends_with_dot_dot(p) || is_dot_element(p)) p = p.parent_path();
}

bool is_shortcut_file(const fs::path& p) {
  // extension() keeps the dot and finds none in a name that merely starts with one, so "x.LNK"
  // passes and ".lnk" does not.
  const std::string ext = p.extension().native();
  return ext.size() == 4 && ext[0] == '.' && (ext[1] == 'l' || ext[1] == 'L') && (ext[2] == 'n' || ext[2] == 'N') &&
         (ext[3] == 'k' || ext[3] == 'K');
}

bool is_precomposed(const fs::path& p) { return yq::unicode::is_precomposed(std::string_view(p.native())); }

bool equal_composed(const fs::path& a, const fs::path& b) {
  return yq::unicode::equal_composed(std::string_view(a.native()), std::string_view(b.native()));
}

bool looks_like_native_path(std::string_view text) {
  return text.find(':') != std::string_view::npos && text.find('/') == std::string_view::npos;
}

// Texts

std::string format_size(std::uint64_t bytes, std::uint8_t decimals, std::uint32_t base) {
  static constexpr const char* units[] = {"Bytes", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
  constexpr std::size_t last = std::size(units) - 1;
  double x = static_cast<double>(bytes);
  std::size_t unit = 0;
  // A base below 2 would never bring the size down (0 and 1 run to "YB" with
  // infinity or the byte count): the size stays in bytes.
  if (base >= 2) {
    // 1536 bytes with base 1024 divide once, giving "1.5 kB" at one decimal. The unit limit keeps
    // the index inside the table when the base is small.
    while (x >= base && unit < last) {
      x /= base;
      ++unit;
    }
  }
  // The first call measures the text. The second may write size() + 1 characters, as its closing
  // null lands on the string's own terminator.
  const int n = std::snprintf(nullptr, 0, "%.*f %s", int{decimals}, x, units[unit]);
  std::string text(static_cast<std::size_t>(n), '\0');
  std::snprintf(text.data(), text.size() + 1, "%.*f %s", int{decimals}, x, units[unit]);
  return text;
}

std::uint64_t size_in_units(std::uint64_t bytes, std::uint8_t exponent, std::int32_t base) {
  if (base == 0) return 0;
  // Rounds to the nearest whole unit, halves upward: 1536 with exponent 1 and base 1024 is 1.5 and
  // gives 2.
  const double r = std::round(static_cast<double>(bytes) / std::pow(static_cast<double>(base), exponent));
  if (!(r >= 0)) return 0;  // negative (a negative base) or not a number
  constexpr double two_to_64 = 18446744073709551616.0;
  // Converting a double this large to 64 bits is undefined, hence the clamp. Even exponent 0 can
  // reach it, since the largest byte count rounds to 2^64 as a double.
  if (r >= two_to_64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}

std::string unique_name() {
  std::random_device device;
  std::array<std::uint32_t, std::mt19937::state_size> seed;
  // Fills the generator's whole state; a single 32-bit seed would allow at most 2^32 different
  // names.
  for (auto& word : seed) word = device();
  std::seed_seq sequence(seed.begin(), seed.end());
  std::mt19937 generator(sequence);
  std::array<std::uint8_t, 16> bytes;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint32_t word = generator();
    for (std::size_t k = 0; k < 4; ++k) bytes[i * 4 + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  // Sets the version and variant bits of a random (version 4) UUID: byte 6 starts with the digit 4
  // and byte 8 lies in 0x80 to 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string name = "yq_";
  for (const std::uint8_t b : bytes) {
    name += digits[b >> 4];
    name += digits[b & 0x0F];
  }
  return name;
}

}  // namespace yq::filesystem
