#pragma once
// Facts about single files and volumes: attributes, times, the version and
// machine of Windows executables, space, and whether another open of the
// file holds a lock on it. None of these throws; failures give false, 0, 255,
// no value or not_a_date_time.
#include <cstdint>
#include <filesystem>
#include <optional>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace yq::filesystem {

// Read-only: no write permission bit is set. Hidden: the name begins with a
// '.'. There are no system files. False for a path that does not exist.
bool is_read_only(const std::filesystem::path& p);
bool is_hidden(const std::filesystem::path& p);
bool is_system(const std::filesystem::path& p);

// UTC with microseconds; not_a_date_time for a folder, a missing file, or a
// time the file system does not keep (the creation time on many). A file
// path with a trailing '/' gives the file's times.
boost::posix_time::ptime creation_time(const std::filesystem::path& p);
boost::posix_time::ptime last_write_time(const std::filesystem::path& p);
boost::posix_time::ptime last_access_time(const std::filesystem::path& p);

// The fixed file version of a Windows executable's version resource, one
// byte each: major << 24 | minor << 16 | build << 8 | revision. 0 when there
// is none (an ELF file or a text has none).
std::uint32_t file_version(const std::filesystem::path& p);
// The machine field of a Windows executable; 255 when the file is not one.
std::uint16_t executable_machine(const std::filesystem::path& p);
inline bool is_x86_executable(const std::filesystem::path& p) { return executable_machine(p) == 0x014C; }
inline bool is_x64_executable(const std::filesystem::path& p) { return executable_machine(p) == 0x8664; }

// The volume's size, the space the calling user may still use, and the
// difference of the two. No value when the volume cannot be asked.
std::optional<std::uint64_t> disk_capacity(const std::filesystem::path& p);
std::optional<std::uint64_t> disk_available(const std::filesystem::path& p);
std::optional<std::uint64_t> disk_used(const std::filesystem::path& p);

// Whether any open of the file (in this or another process) holds a lock
// taken with lock_file or try_lock_file. False for a missing file.
bool is_file_locked(const std::filesystem::path& p);

}  // namespace yq::filesystem
