#pragma once
// Known folders by their Windows known-folder id, as SHGetKnownFolderPath
// gives them, found the Linux way:
//
// - the profile: $HOME, else the home folder of the user's password entry;
// - Documents, Downloads, Desktop, Music, Pictures: the XDG user-dirs file
//   ($XDG_CONFIG_HOME/user-dirs.dirs, $HOME/.config when unset or relative);
//   a folder the file does not name is missing;
// - LocalAppData: $XDG_DATA_HOME ($HOME/.local/share when unset or relative);
// - the machine-wide folders: MachineFolders below, each replaceable by an
//   environment variable holding an absolute path.
//
// The process-wide provider known_folders() does this with the platform's
// environment(); tests install their own with ScopedKnownFolders.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/guid.hpp"
#include "platform/service.hpp"

namespace platform {

namespace known_folder {
// FOLDERID_Profile
inline constexpr Guid profile{0x5E6C858F, 0x0E22, 0x4760, {0x9A, 0xFE, 0xEA, 0x33, 0x17, 0xB6, 0x71, 0x73}};
// FOLDERID_Documents
inline constexpr Guid documents{0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
// FOLDERID_Downloads
inline constexpr Guid downloads{0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};
// FOLDERID_Desktop
inline constexpr Guid desktop{0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
// FOLDERID_Music
inline constexpr Guid music{0x4BD8D571, 0x6D19, 0x48D3, {0xBE, 0x97, 0x42, 0x22, 0x20, 0x08, 0x0E, 0x43}};
// FOLDERID_Pictures
inline constexpr Guid pictures{0x33E28130, 0x4E1E, 0x4676, {0x83, 0x5A, 0x98, 0x39, 0x5C, 0x3B, 0xC3, 0xBB}};
// FOLDERID_LocalAppData
inline constexpr Guid local_app_data{0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};
// FOLDERID_PublicDocuments
inline constexpr Guid public_documents{0xED4824AF, 0xDCE4, 0x45A8, {0x81, 0xE2, 0xFC, 0x79, 0x65, 0x08, 0x36, 0x34}};
// FOLDERID_ProgramData
inline constexpr Guid program_data{0x62AB5D82, 0xFDC1, 0x4DC3, {0xA9, 0xDD, 0x07, 0x0D, 0x1D, 0x49, 0x5D, 0x97}};
// FOLDERID_ProgramFiles
inline constexpr Guid program_files{0x905E63B6, 0xC1BF, 0x494E, {0xB2, 0x9C, 0x65, 0xB7, 0x32, 0xD3, 0xD2, 0x1A}};
// FOLDERID_ProgramFilesCommon
inline constexpr Guid program_files_common{
    0xF7F1ED05, 0x9F6D, 0x47A2, {0xAA, 0xAE, 0x29, 0xD3, 0x17, 0xC6, 0xF0, 0x66}};
// FOLDERID_ProgramFilesCommonX86
inline constexpr Guid program_files_common_x86{
    0xDE974D24, 0xD9C6, 0x4D3E, {0xBF, 0x91, 0xF4, 0x45, 0x51, 0x20, 0xB9, 0x17}};
}  // namespace known_folder

// The machine-wide folders, with their defaults after the Filesystem
// Hierarchy Standard, and the environment variable that replaces each.
struct MachineFolder {
  Guid id;
  const char* variable;
  const char* default_path;
};
inline constexpr MachineFolder machine_folders[] = {
    {known_folder::public_documents, "YQ_PUBLIC_DOCUMENTS_DIR", "/srv/public"},
    {known_folder::program_data, "YQ_PROGRAM_DATA_DIR", "/var/lib"},
    {known_folder::program_files, "YQ_PROGRAM_FILES_DIR", "/opt"},
    {known_folder::program_files_common, "YQ_PROGRAM_FILES_COMMON_DIR", "/usr/local/lib"},
    {known_folder::program_files_common_x86, "YQ_PROGRAM_FILES_COMMON_X86_DIR", "/usr/local/lib32"},
};

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // The folder's path; no value when the folder is unknown or not set up.
  virtual std::optional<std::filesystem::path> find(const Guid& id) = 0;
};

// The provider described at the top, reading environment() at every call.
std::shared_ptr<KnownFolders> make_system_known_folders();

// The entries of an XDG user-dirs file: each XDG_<NAME>_DIR="value" line,
// keyed by <NAME> ("DOCUMENTS", "DOWNLOAD", ...). A value is "$HOME" or
// "$HOME/..." (the home folder given) or an absolute path; backslash escapes
// the next character. Lines that do not have this form are skipped.
std::map<std::string, std::filesystem::path> parse_user_dirs(std::string_view text, const std::filesystem::path& home);

Service<KnownFolders>& known_folders_service();
inline std::shared_ptr<KnownFolders> known_folders() { return known_folders_service().get(); }

class ScopedKnownFolders : public ScopedService<KnownFolders> {
 public:
  explicit ScopedKnownFolders(std::shared_ptr<KnownFolders> k) : ScopedService(known_folders_service(), std::move(k)) {}
};

}  // namespace platform
