/*
 * Opens shared libraries by name through a map from names to files, ignoring ASCII letter case. A
 * name the map lacks gives null and dlopen is not tried. The map is immutable and shared through a
 * service, so changing it means replacing it whole.
 */
#include "platform/dynamic_library.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <memory>

namespace platform {

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::shared_ptr<const LibraryMap> make_empty_map() { return std::make_shared<const LibraryMap>(); }

}  // namespace

bool LibraryNameLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return fold(x) < fold(y); });
}

Service<const LibraryMap>& library_map_service() {
  static Service<const LibraryMap>& service = *new Service<const LibraryMap>(&make_empty_map);
  return service;
}

LibraryMap library_map() { return *library_map_service().get(); }

// Returns the map that was in force, so a caller can put it back later.
LibraryMap set_library_map(LibraryMap map) {
  const auto previous = library_map_service().set(std::make_shared<const LibraryMap>(std::move(map)));
  return previous ? *previous : LibraryMap{};
}

ModuleHandle load_library(std::string_view name) {
  const std::shared_ptr<const LibraryMap> map = library_map_service().get();
  const auto it = map->find(name);
  if (it == map->end()) return nullptr;
  // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL keeps
  // the symbols from serving libraries loaded later.
  return ::dlopen(it->second.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* get_proc_address(ModuleHandle module, const char* name) {
  if (!module || !name) return nullptr;
  return ::dlsym(module, name);
}

void free_library(ModuleHandle module) {
  if (module) ::dlclose(module);
}

}  // namespace platform
