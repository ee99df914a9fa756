// The library's start-up objects. They are defined in this one file so that
// they are created in a fixed order (the order of definition below) and torn
// down in the reverse order.
#include <yq/gp/system/StartupGlobals.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <yq/gp/diagnostics/DebugTrace.hpp>
#include <yq/gp/diagnostics/MessageBox.hpp>
#include <yq/gp/files/FileSystemHelpers.hpp>
#include <yq/gp/files/FileTypes.hpp>
#include <yq/gp/memory/RegularAllocator.hpp>
#include <yq/gp/notification/VolumeManager.hpp>
#include <yq/gp/storage/ResourceRegistry.hpp>
#include <yq/gp/system/ElevatedRegistry.hpp>
#include <yq/gp/system/Registry.hpp>
#include <yq/gp/system/Switches.hpp>
#include <yq/gp/text/StringCropper.hpp>
#include <yq/gp/text/UriText.hpp>

namespace YQ::GP {

// Fixed at load time.
char companyName[256] = "Korvane";

char* setCompanyName(const char* name) noexcept {
  if (name != nullptr) {
    std::strncpy(companyName, name, sizeof companyName);
    companyName[sizeof companyName - 1] = '\0';
  }
  return companyName;
}

namespace DETAIL {

// Created in this order (a module's objects take their place here when the
// module arrives): the logging category symbols "gp" and
// "gp.resource.tracker", the debug-trace tag set, the message-box handler,
// the path display cache, the reserved URI characters, the default content
// name of file containers, the file-type lists and tables, the volume
// manager's lists, the elevated broker's stream, the file-system name map,
// the shared pool, the elevated registry access's thread table, the
// registry and system-information module's state, the file-helper module's
// company name and folder names, and last the logging front-end's category
// list in the resource registry.

// The category texts are string literals, so the symbol table borrows them.
const yq::symbol gpLogCategory = yq::symbol::intern_static(std::string_view("gp", 2));
const yq::symbol resourceTrackerLogCategory = yq::symbol::intern_static(std::string_view("gp.resource.tracker", 19));

// The debug trace's tag set and mode, then the message-box handler.
TraceTags traceTags;
MessageBoxHandlerSlot messageBoxHandler;

// The string cropper's path display cache (text/StringCropper.hpp).
std::map<std::string, std::string> pathDisplayCache;

// The reserved URI characters (text/UriText.hpp).
const char reservedUriCharacters[19] = "!*'();:@&=+$,/?#[]";

// The file-type registry's lists and tables (files/FileTypes.hpp). The tables
// hold pointers into the lists; the lists own the types and groups.
std::vector<std::unique_ptr<FileType>> registeredFileTypes;
std::vector<std::unique_ptr<FileTypeGroup>> registeredFileTypeGroups;
std::vector<FileType*> builtInFileTypes(16, nullptr);
std::vector<FileTypeGroup*> builtInFileTypeGroups(5, nullptr);

// The volume manager's lists and its notification listener.
VolumeList volumeList;
VolumeListenerList volumeListeners;
DeviceNotificationHelper volumeNotificationHelper;

// The file-system name map, built in this order; a name already present is
// not inserted again.
const std::map<std::u16string, int> fileSystemNames = [] {
  std::map<std::u16string, int> names;
  const std::pair<std::u16string, int> pairs[] = {{u"exFAT", 2}, {u"NTFS", 4}, {u"UDF", 6}, {u"FAT32", 7}};
  for (const auto& p : pairs) names.insert(names.end(), p);
  return names;
}();

}  // namespace DETAIL

namespace DA {

// Constant-initialised, so the object (and its mutex) is usable even by code
// that runs before this file's start-up code.
constinit RegularAllocator sharedAllocator;

namespace {

// The library holds one use of the shared pool for the whole process, so that
// its users (the rectangle regions) find it set up. It is never given back:
// objects destroyed after this file's objects may still return blocks to it.
struct SharedPoolStartup {
  SharedPoolStartup() {
    if (!acquireSharedAllocator()) {
      std::fputs("YQ::GP: the shared pool could not be set up\n", stderr);
      std::abort();
    }
  }
};
const SharedPoolStartup sharedPoolStartup;

}  // namespace
}  // namespace DA

namespace DETAIL {

// The elevated registry access's thread table and lock, then the registry
// module's mutex and back end.
ElevatedRegistryState elevatedRegistryState;
RegistryModuleState registryModuleState;

// The registry module's switches (system/Switches.hpp).
SwitchSet switches;

}  // namespace DETAIL

}  // namespace YQ::GP

// The file-system module's company folder and folder names. Independent of
// YQ::GP::companyName: setCompanyName does not change them.
namespace yq::filesystem {
const std::string company_name = "Korvane";
const std::string user_content_folder_name = "User Content";
const std::string logs_folder_name = "Logs";
}  // namespace yq::filesystem

namespace YQ::GP {
namespace DETAIL {
namespace {

// Registered before any thread exists, so the registry is only read later.
struct LoggingCategoryListStartup {
  LoggingCategoryListStartup() { registerLoggingCategoryList(); }
};
const LoggingCategoryListStartup loggingCategoryListStartup;

}  // namespace
}  // namespace DETAIL
}  // namespace YQ::GP
