#pragma once
// Process-wide objects of the general-purpose library that exist before
// `main` and are destroyed after it returns.
//
// They are created in one translation unit, in this order: the core module's
// logging category symbols, the debug-trace tag set, the path display cache,
// the reserved URI characters, the default content name of file containers,
// the file-system name map, the shared pool (which the start-up also
// acquires, so that it is ready for use before `main`), and the file-helper
// module's company name and folder names. Teardown runs in the reverse order.
// Nothing here reads a file, the registry or the environment.
//
// `YQ::GP::companyName` and `yq::filesystem::company_name` are independent:
// `setCompanyName` changes the first only.
#include <cstddef>
#include <map>
#include <set>
#include <string>

#include "yq/symbol.hpp"

namespace YQ::GP {

// The company name: "Korvane" followed by NULs, always NUL-terminated. Names
// the device-notification window and captions the library's message boxes.
extern char companyName[256];

// Copies at most 256 bytes of `name` into `companyName` (a shorter name is
// padded with NULs), then sets the last byte to NUL, so at most 255
// characters are kept. A null pointer leaves the name as it is. Returns the
// buffer. Does not change `yq::filesystem::company_name`.
char* setCompanyName(const char* name) noexcept;

namespace DETAIL {

// Logging category of the library ("gp") and of its resource trackers
// ("gp.resource.tracker"), interned without copying their texts.
extern const yq::symbol gpLogCategory;
extern const yq::symbol resourceTrackerLogCategory;

// Debug-trace tag set (empty at start).
extern std::set<std::string, std::less<>> traceTags;

// Path display cache of the string cropper: folder path -> short display text
// (empty at start).
extern std::map<std::string, std::string, std::less<>> pathDisplayCache;

// The reserved URI characters "!*'();:@&=+$,/?#[]" (18 characters, no
// terminator) and the begin/end pair over them.
inline constexpr std::size_t reservedUriCharacterCount = 18;
extern const char reservedUriCharacters[reservedUriCharacterCount];
extern const char* const reservedUriBegin;
extern const char* const reservedUriEnd;

// The default content name of a file container: "/\/\".
extern const std::string defaultContentName;

// File-system names as volumes report them, mapped exactly (case-sensitive)
// to file-system type numbers: "exFAT" 2, "NTFS" 4, "UDF" 6, "FAT32" 7.
extern const std::map<std::u16string, int> fileSystemNames;

}  // namespace DETAIL
}  // namespace YQ::GP

namespace yq::filesystem {

// The product folder name ("Korvane"), appended below the well-known folders.
// Never changed after start-up. `product_sub_path` is the same object.
extern std::string company_name;
extern std::string& product_sub_path;

// Folder names appended below the product folders.
extern const std::string user_content_folder_name;  // "User Content"
extern const std::string logs_folder_name;          // "Logs"

}  // namespace yq::filesystem
