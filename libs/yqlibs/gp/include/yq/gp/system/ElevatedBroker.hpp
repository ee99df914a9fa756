#pragma once
// File work that needs administrator rights. Where user account control is
// on, it goes to the elevated file broker (a separate program started with
// administrator rights on first use, see platform/elevated_broker.hpp);
// where it is off, the library does the same work itself. Callers never see
// which way is taken. One open file at a time; use from one thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace YQ::GP {

// Makes sure the broker exists, or that user account control is off.
bool CreateElevatedBroker();
// Opens the one broker file: mode 0 read, 1 write (created or truncated),
// 2 read and write. Only the low byte of `mode` counts.
bool openElevatedFile(std::u16string_view path, std::uint32_t mode);
bool closeElevatedFile();
bool writeToElevatedBroker(const void* data, std::uint64_t count);
// `count`: the buffer's capacity on entry, the bytes read on success.
bool readFromElevatedBroker(void* buffer, std::uint64_t* count);
bool createElevatedDirectory(std::u16string_view path);
// Deletes a folder with all its content (a link as a link).
bool removeElevatedFolder(std::u16string_view path);
bool removeElevatedFile(std::u16string_view path);
// Closes an open file and releases the broker.
void deinitElevatedBroker();
void ReleaseElevatedBroker();

// The in-process way's helpers.

// False for a path of at most 3 characters, a path that is not absolute, and
// a path on an optical disc or a network share.
bool checkVolumeOfPath(std::u16string_view path);
bool pathExists(std::u16string_view path);
bool isDirectoryPath(std::u16string_view path);
bool isMissingOrDirectory(std::u16string_view path);
bool createDirectoryLocal(std::u16string_view path);
bool deleteFolderLocal(std::u16string_view path);
bool deleteFileLocal(std::u16string_view path);

// Whether the in-process way was chosen (user account control off); final
// for the process.
bool elevatedBrokerInProcess();

namespace detail {
// The policy of user account control in the registry store: on unless the
// local machine's "SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System"
// key is missing or its "EnableLUA" is missing or 0 (other failures count as
// on).
bool uacPolicyEnabled();
// Back to the undecided state with nothing open (tests).
void resetElevatedBroker();
}  // namespace detail

}  // namespace YQ::GP
