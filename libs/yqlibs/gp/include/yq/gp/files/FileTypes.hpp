#pragma once
// The process-wide registry of file types for file dialogs and file lists.
//
// Each type has a singular and a plural name, a list of extensions (ASCII,
// without the dot) and a group of its own; groups collect types. The
// built-in types and groups are registered by `initFileTypes`; further types
// are registered in batches, and the latest batch can be taken back whole.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace YQ::GP {

struct FileType;

struct FileTypeGroup {
  std::string singular;
  std::string plural;
  std::vector<FileType*> members;  // not owned
};

struct FileType {
  std::string singular;
  std::string plural;
  FileTypeGroup* group = nullptr;  // its own group
  std::vector<std::string> extensions;
};

struct FileTypeRegistrationScope {
  std::int32_t id = -1;
  std::int32_t types = -1;
  std::int32_t groups = -1;
  bool valid() const { return id >= 0 && types >= 0 && groups >= 0; }
};

// Registers the built-in types and groups once; true.
bool initFileTypes();
// Takes back the built-in batch and deletes every type and group.
void shutdownFileTypes();

FileTypeRegistrationScope beginFileTypeRegistration();
void endFileTypeRegistration(const FileTypeRegistrationScope& scope);
// Deletes what the latest closed batch registered; the scope becomes invalid.
void revertFileTypeRegistration(FileTypeRegistrationScope& scope);
bool isFileTypeRegistrationOpen();

// Only while a batch is open (after initFileTypes); null otherwise.
FileTypeGroup* createFileTypeGroup(const std::string& singular, const std::string& plural);
FileType* registerFileType(const std::string& singular, const std::string& plural, const std::string& extension);
FileType* registerFileTypeInGroup(const std::string& singular, const std::string& plural, const std::string& extension,
                                  FileTypeGroup* group);
// Appends an ASCII extension to a registered type.
void addFileTypeExtension(const std::string& extension, FileType* type);
void addFileTypeToGroup(FileType* type, FileTypeGroup* group);

FileTypeGroup* groupOfFileType(const FileType* type);
FileType* fileTypeOrUnknown(FileType* type);
FileTypeGroup* fileTypeGroupOrAll(FileTypeGroup* group);
// Built-in types 0 to 15 and well-known groups 0 to 4; null out of range or
// before initFileTypes.
FileType* wellKnownFileType(std::size_t index);
FileTypeGroup* wellKnownFileTypeGroup(std::size_t index);
std::string firstExtensionOfFileType(const FileType* type);

// Extensions compare without regard to ASCII case; an empty one matches
// nothing. The first match in registration order, else type 0.
FileType* fileTypeForExtension(const std::string& extension);
// The only match; type 0 for none, null for several.
FileType* uniqueFileTypeForExtension(const std::string& extension);
std::vector<FileType*> fileTypesForExtension(const std::string& extension);
// By the path's extension as std::filesystem defines it (".bashrc" has none);
// type 0 without one.
FileType* fileTypeForPath(const std::filesystem::path& path);

namespace DETAIL {
// Start-up objects: the lists of registered types and groups (owning) and the
// tables of built-in types (16) and well-known groups (5).
extern std::vector<std::unique_ptr<FileType>> registeredFileTypes;
extern std::vector<std::unique_ptr<FileTypeGroup>> registeredFileTypeGroups;
extern std::vector<FileType*> builtInFileTypes;
extern std::vector<FileTypeGroup*> builtInFileTypeGroups;
}  // namespace DETAIL

}  // namespace YQ::GP
