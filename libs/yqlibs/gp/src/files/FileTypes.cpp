/*
 * Keeps a process-wide registry of file types and groups, filled in batches that can be undone
 * from the latest back. initFileTypes comes first and registers the built-in types as a batch;
 * further types are added between beginFileTypeRegistration and endFileTypeRegistration. The lists
 * own the objects through unique_ptr, so pointers handed out survive growth of the lists, but not
 * the revert or shutdown that removes their object. Extension lookups scan the types in
 * registration order. The mutex is not recursive, so code holding it must not call a function that
 * locks it.
 */
#include "yq/gp/files/FileTypes.hpp"

#include <algorithm>
#include <mutex>

namespace YQ::GP {

namespace {

using DETAIL::builtInFileTypeGroups;
using DETAIL::builtInFileTypes;
using DETAIL::registeredFileTypeGroups;
using DETAIL::registeredFileTypes;

// Guards the lists, the tables and the batch markers.
constinit std::mutex registryMutex;
bool initialised = false;
// The list sizes when the open batch began, or -1 when no batch is open. batchCounter counts the
// batches begun and not reverted, and so is the next batch's id.
std::int32_t openTypes = -1;
std::int32_t openGroups = -1;
std::int32_t batchCounter = 0;
FileTypeRegistrationScope builtInScope;

struct BuiltIn {
  const char* singular;
  const char* plural;
  std::vector<const char*> extensions;
};

// A row's position is the index wellKnownFileType takes, and initFileTypes relies on rows 0, 3, 4
// and 6, so reordering changes both. The first extension is the one firstExtensionOfFileType
// returns.
const BuiltIn& builtIn(std::size_t i) {
  static const BuiltIn table[16] = {
      {"Unknown", "All Files", {"*"}},
      {"Directory", "Directories", {"*"}},
      {"Volume", "Volumes", {"*"}},
      {"WAV File", "WAV Files", {"wav"}},
      {"AIFF File", "AIFF Files", {"aif", "aiff"}},
      {"SD2 File", "SD2 Files", {"sd2"}},
      {"MIDI File", "MIDI Files", {"mid"}},
      {"Executable File", "Executable Files", {"exe", "com"}},
      {"Dynamic Link Library", "Dynamic Link Libraries", {"dll"}},
      {"GIF File", "GIF Files", {"gif"}},
      {"Bitmap File", "Bitmap Files", {"bmp"}},
      {"Picture File", "Picture Files", {"pic"}},
      {"JPEG File", "JPEG Files", {"jpeg", "jpg", "jpe", "jfif", "jif"}},
      {"PNG File", "PNG Files", {"png"}},
      {"True Type Font", "True Type Fonts", {"ttf"}},
      {"XML File", "XML Files", {"xml"}},
  };
  return table[i];
}

bool isAscii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Folds A to Z whatever the locale. That is enough because isAscii keeps other extensions out of
// the registry.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameExtension(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerAscii(x) == lowerAscii(y); });
}

bool batchOpen() { return openTypes >= 0 && openGroups >= 0; }

// Compares addresses without reading through `item`, so it can be asked about an object that is
// already deleted.
template <class T>
bool registered(const std::vector<std::unique_ptr<T>>& list, const T* item) {
  return item != nullptr &&
         std::any_of(list.begin(), list.end(), [&](const std::unique_ptr<T>& p) { return p.get() == item; });
}

// Types matching the extension, in registration order; the mutex is held.
std::vector<FileType*> matching(const std::string& extension) {
  std::vector<FileType*> out;
  if (extension.empty()) return out;
  for (const auto& type : registeredFileTypes) {
    for (const std::string& e : type->extensions) {
      if (sameExtension(e, extension)) {
        out.push_back(type.get());
        // One hit is enough: a type that lists an extension twice must not look like two types to
        // uniqueFileTypeForExtension.
        break;
      }
    }
  }
  return out;
}

// The caller holds the mutex. The result is null once cutBack has cleared the first entry.
FileType* unknownType() { return builtInFileTypes.empty() ? nullptr : builtInFileTypes[0]; }

// Cuts the lists back to the counts; the mutex is held.
void cutBack(std::size_t types, std::size_t groups) {
  if (types < registeredFileTypes.size()) {
    std::vector<const FileType*> gone;
    for (std::size_t i = types; i < registeredFileTypes.size(); ++i) gone.push_back(registeredFileTypes[i].get());
    // No remaining group keeps a member that is about to be deleted.
    for (std::size_t g = 0; g < std::min(groups, registeredFileTypeGroups.size()); ++g) {
      auto& members = registeredFileTypeGroups[g]->members;
      members.erase(std::remove_if(members.begin(), members.end(),
                                   [&](FileType* t) { return std::find(gone.begin(), gone.end(), t) != gone.end(); }),
                    members.end());
    }
    registeredFileTypes.resize(types);
  }
  if (groups < registeredFileTypeGroups.size()) registeredFileTypeGroups.resize(groups);
  // The well-known tables hold plain pointers, so entries whose object was just deleted become
  // null.
  for (FileType*& t : builtInFileTypes) {
    if (!registered<FileType>(registeredFileTypes, t)) t = nullptr;
  }
  for (FileTypeGroup*& g : builtInFileTypeGroups) {
    if (!registered<FileTypeGroup>(registeredFileTypeGroups, g)) g = nullptr;
  }
}

}  // namespace

bool initFileTypes() {
  {
    std::lock_guard g(registryMutex);
    if (initialised) return true;
    // Set before the registration below, because createFileTypeGroup refuses while it is false.
    // The block then releases the mutex, which the calls below take themselves.
    initialised = true;
  }
  FileTypeRegistrationScope scope = beginFileTypeRegistration();
  for (std::size_t i = 0; i < 16; ++i) {
    const BuiltIn& b = builtIn(i);
    FileType* type = registerFileType(b.singular, b.plural, b.extensions.front());
    for (std::size_t e = 1; e < b.extensions.size(); ++e) addFileTypeExtension(b.extensions[e], type);
    std::lock_guard g(registryMutex);
    builtInFileTypes[i] = type;
  }
  FileTypeGroup* audio = createFileTypeGroup("Audio File", "Audio Files");
  FileTypeGroup* sample = createFileTypeGroup("Sample File", "Sample Files");
  FileTypeGroup* bitmap = createFileTypeGroup("Bitmap File", "Bitmap Files");
  FileTypeGroup* midi = createFileTypeGroup("Midi Sequence", "Midi Sequences");
  addFileTypeToGroup(builtInFileTypes[3], audio);
  addFileTypeToGroup(builtInFileTypes[4], audio);
  addFileTypeToGroup(builtInFileTypes[6], midi);
  {
    std::lock_guard g(registryMutex);
    // Group 0 is the own group of type 0, "All Files", which fileTypeGroupOrAll falls back on.
    builtInFileTypeGroups = {builtInFileTypes[0]->group, audio, sample, bitmap, midi};
  }
  builtInScope = scope;
  endFileTypeRegistration(scope);
  return true;
}

void shutdownFileTypes() {
  if (!initialised) return;
  // Has an effect only when the built-in batch is the latest one left and none is open; cutBack(0,
  // 0) empties the lists in either case.
  revertFileTypeRegistration(builtInScope);
  std::lock_guard g(registryMutex);
  cutBack(0, 0);
  initialised = false;
  openTypes = -1;
  openGroups = -1;
  batchCounter = 0;
}

FileTypeRegistrationScope beginFileTypeRegistration() {
  std::lock_guard g(registryMutex);
  // Batches do not nest: a second begin gets a default scope and leaves the open batch as it is.
  if (batchOpen()) return {};
  openTypes = static_cast<std::int32_t>(registeredFileTypes.size());
  openGroups = static_cast<std::int32_t>(registeredFileTypeGroups.size());
  // The built-in batch leaves 16 types and 20 groups (16 own, 4 shared), so the next batch gets id
  // 1 with sizes 16 and 20, and the counter becomes 2.
  return {batchCounter++, openTypes, openGroups};
}

void endFileTypeRegistration(const FileTypeRegistrationScope& scope) {
  std::lock_guard g(registryMutex);
  // The scope must carry the open batch's sizes and the latest id; otherwise the call does nothing
  // and the batch stays open.
  if (!scope.valid() || scope.types != openTypes || scope.groups != openGroups || batchCounter != scope.id + 1) return;
  openTypes = -1;
  openGroups = -1;
}

void revertFileTypeRegistration(FileTypeRegistrationScope& scope) {
  std::lock_guard g(registryMutex);
  // Batches are undone latest first, and not while one is open. With the counter at 2, id 1
  // passes; the counter then drops to 1 and id 0 can follow. Extensions added to older types in
  // between stay.
  if (batchOpen() || !scope.valid() || batchCounter <= 0 || batchCounter != scope.id + 1) return;
  cutBack(static_cast<std::size_t>(scope.types), static_cast<std::size_t>(scope.groups));
  --batchCounter;
  scope = {};
}

bool isFileTypeRegistrationOpen() {
  std::lock_guard g(registryMutex);
  return batchOpen();
}

FileTypeGroup* createFileTypeGroup(const std::string& singular, const std::string& plural) {
  std::lock_guard g(registryMutex);
  // Additions need an open batch, so a batch's entries lie together at the end of the lists, which
  // cutBack relies on.
  if (!initialised || !batchOpen()) return nullptr;
  registeredFileTypeGroups.push_back(std::make_unique<FileTypeGroup>(FileTypeGroup{singular, plural, {}}));
  return registeredFileTypeGroups.back().get();
}

FileType* registerFileType(const std::string& singular, const std::string& plural, const std::string& extension) {
  // Called before locking, because createFileTypeGroup takes the mutex itself. Without an open
  // batch it gives null, and no type is made.
  FileTypeGroup* own = createFileTypeGroup(singular, plural);
  if (own == nullptr) return nullptr;
  std::lock_guard g(registryMutex);
  auto type = std::make_unique<FileType>(FileType{singular, plural, own, {}});
  // A non-ASCII extension is dropped, but the type is still registered.
  if (isAscii(extension)) type->extensions.push_back(extension);
  own->members.push_back(type.get());
  registeredFileTypes.push_back(std::move(type));
  return registeredFileTypes.back().get();
}

// The type gets its own group as well as `group`. If `group` is not registered, the type is still
// returned, without that membership.
FileType* registerFileTypeInGroup(const std::string& singular, const std::string& plural, const std::string& extension,
                                  FileTypeGroup* group) {
  FileType* type = registerFileType(singular, plural, extension);
  if (type != nullptr) addFileTypeToGroup(type, group);
  return type;
}

void addFileTypeExtension(const std::string& extension, FileType* type) {
  std::lock_guard g(registryMutex);
  if (registered<FileType>(registeredFileTypes, type) && isAscii(extension)) type->extensions.push_back(extension);
}

// Adds a membership and leaves type->group unchanged, so a type can sit in several groups. Adding
// it twice lists it twice.
void addFileTypeToGroup(FileType* type, FileTypeGroup* group) {
  std::lock_guard g(registryMutex);
  if (type != nullptr && registered<FileTypeGroup>(registeredFileTypeGroups, group)) group->members.push_back(type);
}

FileTypeGroup* groupOfFileType(const FileType* type) { return type == nullptr ? nullptr : type->group; }

FileType* fileTypeOrUnknown(FileType* type) {
  if (type != nullptr) return type;
  std::lock_guard g(registryMutex);
  return unknownType();
}

FileTypeGroup* fileTypeGroupOrAll(FileTypeGroup* group) { return group != nullptr ? group : wellKnownFileTypeGroup(0); }

FileType* wellKnownFileType(std::size_t index) {
  std::lock_guard g(registryMutex);
  return index < builtInFileTypes.size() ? builtInFileTypes[index] : nullptr;
}

FileTypeGroup* wellKnownFileTypeGroup(std::size_t index) {
  std::lock_guard g(registryMutex);
  return index < builtInFileTypeGroups.size() ? builtInFileTypeGroups[index] : nullptr;
}

std::string firstExtensionOfFileType(const FileType* type) {
  // Null stands for the unknown type, so after initFileTypes the answer for null is "*".
  if (type == nullptr) type = wellKnownFileType(0);
  if (type == nullptr || type->extensions.empty()) return std::string();
  return type->extensions.front();
}

FileType* fileTypeForExtension(const std::string& extension) {
  std::lock_guard g(registryMutex);
  const auto found = matching(extension);
  // The earliest registration wins: a later type that also claims "wav" does not displace the
  // built-in one.
  return found.empty() ? unknownType() : found.front();
}

FileType* uniqueFileTypeForExtension(const std::string& extension) {
  std::lock_guard g(registryMutex);
  const auto found = matching(extension);
  if (found.empty()) return unknownType();
  // Null means that several types claim the extension, while no claim gives the unknown type. "*"
  // belongs to the first three built-in types and so gives null.
  return found.size() == 1 ? found.front() : nullptr;
}

// Here no match gives an empty list, not the unknown type.
std::vector<FileType*> fileTypesForExtension(const std::string& extension) {
  std::lock_guard g(registryMutex);
  return matching(extension);
}

FileType* fileTypeForPath(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  // extension() keeps the dot, so "Makefile" gives "" and "name." gives ".", and both count as
  // unknown. "song.WAV" is looked up as "WAV"; the result is null when several types claim it.
  if (extension.size() <= 1) return wellKnownFileType(0);
  return uniqueFileTypeForExtension(extension.substr(1));
}

}  // namespace YQ::GP
