#pragma once
// The file-system module's folders and path helpers: the user's and the
// machine's well-known folders, the product's folders below them, the home
// and temporary folders, conversions between paths and UTF-8 text, lexical
// tests between paths, size texts and unique names.
//
// Paths are native: '/' separates elements and there are no root names. The
// folders come from the platform's known-folder provider
// (platform/known_folders.hpp).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/guid.hpp"

namespace yq::filesystem {

// The module's exception: a std::filesystem::filesystem_error whose what() is
// the message alone.
class filesystem_error : public std::filesystem::filesystem_error {
 public:
  filesystem_error(const std::string& message, std::error_code ec)
      : std::filesystem::filesystem_error(message, ec), message_(message) {}
  filesystem_error(const std::string& message, const std::filesystem::path& p, std::error_code ec)
      : std::filesystem::filesystem_error(message, p, ec), message_(message) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Start-up objects of this module (created by the library's start-up
// globals, never changed afterwards): the company folder that every product
// folder is built under ("Korvane"), and the names of the user-content
// ("User Content") and logs ("Logs") folders.
extern const std::string company_name;
extern const std::string user_content_folder_name;
extern const std::string logs_folder_name;
// The product folder's sub-path: the company name.
inline const std::string& product_sub_path = company_name;

// Folders. Each throws filesystem_error "Could not retrieve known folder
// path" when the folder is not known here. None creates a folder.
std::filesystem::path known_folder_path(const platform::Guid& id);
std::filesystem::path documents_folder();
std::filesystem::path downloads_folder();
std::filesystem::path desktop_folder();
std::filesystem::path music_folder();
std::filesystem::path pictures_folder();
std::filesystem::path local_app_data_folder();
std::filesystem::path public_documents_folder();
std::filesystem::path program_data_folder();
std::filesystem::path program_files_folder();
std::filesystem::path program_files_common_folder();
std::filesystem::path program_files_common_x86_folder();
inline std::filesystem::path common_program_files_folder() { return program_files_common_folder(); }

// The well-known folder with the company name appended.
std::filesystem::path product_documents_folder();
std::filesystem::path product_local_app_data_folder();
std::filesystem::path product_public_documents_folder();
std::filesystem::path product_program_data_folder();
std::filesystem::path product_program_files_folder();
std::filesystem::path product_program_files_common_folder();
std::filesystem::path product_program_files_common_x86_folder();
// Public documents / company / "Logs" and Documents / company / "User Content".
std::filesystem::path logs_folder();
std::filesystem::path user_content_folder();

// The profile folder; else USERPROFILE; else HOMEDRIVE followed by HOMEPATH.
// Throws filesystem_error "Home folder cannot be inferred".
std::filesystem::path home_folder();
// $TMPDIR (when absolute) or the system's temporary folder, with a trailing
// separator. Throws filesystem_error "Could not retrieve temp directory path"
// when that folder does not exist.
std::filesystem::path temp_folder();

// Conversions. path_from_utf8 throws filesystem_error (EILSEQ) on text that
// is not UTF-8; an empty text gives an empty path.
std::filesystem::path path_from_utf8(std::string_view text);
inline std::filesystem::path utf8_to_path(std::string_view text) { return path_from_utf8(text); }
std::string path_to_utf8(const std::filesystem::path& p);
// The root directory as "/", then the elements joined by single slashes.
std::string generic_path_to_utf8(const std::filesystem::path& p);

// Lexical tests; nothing touches the disk.
// Both non-empty and either both or neither with a root directory.
bool same_root_directory(const std::filesystem::path& a, const std::filesystem::path& b);
// The elements of a are the first elements of b.
bool is_ancestor_or_same(std::filesystem::path a, std::filesystem::path b);
bool is_ancestor(const std::filesystem::path& a, const std::filesystem::path& b);
// a is b or b's parent.
bool is_same_or_parent(std::filesystem::path a, std::filesystem::path b);
bool is_parent(std::filesystem::path a, std::filesystem::path b);
// b's text is longer than a's and begins with it (no element boundary).
bool is_text_prefix(const std::filesystem::path& a, const std::filesystem::path& b);
bool ends_with(std::string_view s, std::string_view suffix);
// The last element is "." or the path ends with a separator after an element.
bool is_dot_element(const std::filesystem::path& p);
// ".." alone or after '/', '\' or ':'.
bool ends_with_dot_dot(const std::filesystem::path& p);
// Removes a trailing "." or ".." element (or separator).
void strip_dot_element(std::filesystem::path& p);
// The extension is ".lnk" in any case.
bool is_shortcut_file(const std::filesystem::path& p);
bool is_precomposed(const std::filesystem::path& p);
bool equal_composed(const std::filesystem::path& a, const std::filesystem::path& b);
// A ':' and no '/': a Windows path text.
bool looks_like_native_path(std::string_view text);

// "1.5 kB": the size divided by base while it is at least base, with the
// unit reached ("Bytes", "kB", ..., "YB").
std::string format_size(std::uint64_t bytes, std::uint8_t decimals, std::uint32_t base);
// bytes / base^exponent rounded half away from zero; 0 when that is not a
// number of 0 or more (base 0, a negative base), saturated at the largest
// value.
std::uint64_t size_in_units(std::uint64_t bytes, std::uint8_t exponent, std::int32_t base);
// "yq_" and 32 upper-case hexadecimal digits of a random version-4 UUID.
std::string unique_name();

}  // namespace yq::filesystem
