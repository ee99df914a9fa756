// The library's start-up objects. They are defined in this one file so that
// they are created in a fixed order (the order of definition below) and torn
// down in the reverse order.
#include "yq/gp/StartupGlobals.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "yq/gp/RegularAllocator.hpp"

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

// The category texts are string literals, so the symbol table borrows them.
const yq::symbol gpLogCategory = yq::symbol::intern_static(std::string_view("gp", 2));
const yq::symbol resourceTrackerLogCategory = yq::symbol::intern_static(std::string_view("gp.resource.tracker", 19));

std::set<std::string, std::less<>> traceTags;

std::map<std::string, std::string, std::less<>> pathDisplayCache;

const char reservedUriCharacters[reservedUriCharacterCount] = {'!', '*', '\'', '(', ')', ';', ':', '@', '&',
                                                               '=', '+', '$',  ',', '/', '?', '#', '[', ']'};
const char* const reservedUriBegin = reservedUriCharacters;
const char* const reservedUriEnd = reservedUriCharacters + reservedUriCharacterCount;

const std::string defaultContentName = "/\\/\\";

namespace {

std::map<std::u16string, int> makeFileSystemNames() {
  static const std::pair<const char16_t*, int> entries[] = {
      {u"exFAT", 2},
      {u"NTFS", 4},
      {u"UDF", 6},
      {u"FAT32", 7},
  };
  std::map<std::u16string, int> names;
  for (const auto& [name, type] : entries) names.emplace_hint(names.end(), name, type);
  return names;
}

}  // namespace

const std::map<std::u16string, int> fileSystemNames = makeFileSystemNames();

}  // namespace DETAIL

namespace DA {

// Constant-initialised, so the object (and its mutex) is usable even by code
// that runs before this file's start-up code.
constinit RegularAllocator sharedAllocator;

namespace {

// Uses of the shared pool; changed under the shared pool's mutex.
int sharedUseCount = 0;

}  // namespace

bool acquireSharedAllocator() {
  std::lock_guard<std::recursive_mutex> lock(sharedAllocator.mutex());
  if (sharedUseCount == 0) {
    sharedUseCount = 1;
    return sharedAllocator.DETAIL::TURegularAllocator::init(32, 8192, 0, 0);
  }
  ++sharedUseCount;
  return true;
}

void releaseSharedAllocator() {
  std::lock_guard<std::recursive_mutex> lock(sharedAllocator.mutex());
  if (sharedUseCount > 0 && --sharedUseCount == 0) sharedAllocator.releaseAll();
}

int sharedAllocatorUseCount() {
  std::lock_guard<std::recursive_mutex> lock(sharedAllocator.mutex());
  return sharedUseCount;
}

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
}  // namespace YQ::GP

namespace yq::filesystem {

std::string company_name = "Korvane";
std::string& product_sub_path = company_name;

const std::string user_content_folder_name = "User Content";
const std::string logs_folder_name = "Logs";

}  // namespace yq::filesystem
