/*
 * Holds one process-wide table of byte blocks, found by type and name without regard to ASCII
 * case. Static registration objects add embedded blocks, register_module_resource() adds others,
 * and both go through add_resource(). The table keeps only pointer and size, so the bytes must
 * outlive their entry. A mutex guards the entries, and the table's address also serves as the
 * handle of this module.
 */
#include "platform/module_resources.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <new>
#include <utility>

namespace platform {

namespace {

std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

struct ResourceTable {
  std::mutex m;
  std::map<std::pair<std::string, std::string>, ModuleResource> entries;
};

// Never destroyed: embedded resources register during static
// initialisation, and a lookup during static destruction must still work.
ResourceTable& table() {
  static ResourceTable* t = new ResourceTable;
  return *t;
}

// An entry already present stays as it is: a second add under the same folded names returns false.
// A null pointer is accepted only with size 0.
bool add_resource(std::string_view type, std::string_view name, const void* data, std::size_t size, bool embedded) {
  if (type.empty() || name.empty()) return false;
  if (data == nullptr && size != 0) return false;
  auto key = std::make_pair(upper_ascii(type), upper_ascii(name));
  ResourceTable& t = table();
  std::lock_guard g(t.m);
  return t.entries.emplace(std::move(key), ModuleResource{static_cast<const std::uint8_t*>(data), size, embedded})
      .second;
}

}  // namespace

bool register_module_resource(std::string_view type, std::string_view name, const void* data, std::size_t size) {
  return add_resource(type, name, data, size, false);
}

// Gives back only whole pages inside the range, so neighbouring data keeps its pages. With
// 4096-byte pages, a range of 10000 bytes at address 5000 rounds inward to 8192 and 12288 and
// releases 4096 bytes.
std::size_t release_module_resource_pages(const ModuleResource& resource, std::size_t offset, std::size_t length) {
  if (!resource.embedded || resource.data == nullptr || offset >= resource.size) return 0;
  // Clipped before the addresses are built, so the range can't run past the resource.
  length = std::min(length, resource.size - offset);
  static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = reinterpret_cast<std::uintptr_t>(resource.data + offset);
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + length) / page * page;
  if (last <= first) return 0;
  // Read-only, never-written pages of the executable's private file
  // mapping: dropping them loses nothing.
  if (::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) != 0) return 0;
  return last - first;
}

bool unregister_module_resource(std::string_view type, std::string_view name) {
  const auto key = std::make_pair(upper_ascii(type), upper_ascii(name));
  ResourceTable& t = table();
  std::lock_guard g(t.m);
  return t.entries.erase(key) == 1;
}

std::optional<ModuleResource> find_module_resource(std::string_view type, std::string_view name) {
  if (type.empty() || name.empty()) return std::nullopt;
  const auto key = std::make_pair(upper_ascii(type), upper_ascii(name));
  ResourceTable& t = table();
  std::lock_guard g(t.m);
  const auto it = t.entries.find(key);
  if (it == t.entries.end()) return std::nullopt;
  return it->second;
}

ModuleHandle current_module() noexcept { return &table(); }

std::vector<std::string> module_resource_names(ModuleHandle module, std::string_view type) {
  std::vector<std::string> names;
  if (module != nullptr && module != current_module()) return names;
  const std::string key = upper_ascii(type);
  ResourceTable& t = table();
  std::lock_guard g(t.m);
  // Entries sort by type, then name; the empty name comes first, so lower_bound lands on the
  // type's first entry. Names come out in upper case.
  for (auto it = t.entries.lower_bound({key, std::string()}); it != t.entries.end() && it->first.first == key; ++it) {
    names.push_back(it->first.second);
  }
  return names;
}

// A null handle means this module, as does current_module(); any other finds nothing.
std::optional<ModuleResource> find_module_resource(ModuleHandle module, std::string_view type, std::string_view name) {
  if (module != nullptr && module != current_module()) return std::nullopt;
  return find_module_resource(type, name);
}

ModuleResourceRegistration::ModuleResourceRegistration(const char* type, const char* name, const void* begin,
                                                       const void* end) noexcept {
  if (type == nullptr || name == nullptr || begin == nullptr || end == nullptr) return;
  // The bounds are two symbols of one embedded block: compare them as
  // addresses.
  const auto first = reinterpret_cast<std::uintptr_t>(begin);
  const auto last = reinterpret_cast<std::uintptr_t>(end);
  if (last < first) return;
  // The constructor is noexcept and may run before main: running out of memory leaves the block
  // unregistered instead of ending the program.
  try {
    registered_ = add_resource(type, name, begin, static_cast<std::size_t>(last - first), true);
  } catch (const std::bad_alloc&) {
    registered_ = false;
  }
}

ScopedModuleResource::ScopedModuleResource(std::string type, std::string name, const void* data, std::size_t size)
    : type_(std::move(type)), name_(std::move(name)) {
  registered_ = register_module_resource(type_, name_, data, size);
}

ScopedModuleResource::~ScopedModuleResource() {
  // When the name was already taken, the entry belongs to someone else and must stay.
  if (registered_) unregister_module_resource(type_, name_);
}

}  // namespace platform
