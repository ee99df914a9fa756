#include "platform/dynamic_library.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <utility>

namespace platform {

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::mutex g_map_mutex;
LibraryMap g_map;

}  // namespace

bool LibraryNameLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return fold(x) < fold(y); });
}

LibraryMap library_map() {
  std::lock_guard g(g_map_mutex);
  return g_map;
}

LibraryMap set_library_map(LibraryMap map) {
  std::lock_guard g(g_map_mutex);
  return std::exchange(g_map, std::move(map));
}

ModuleHandle load_library(std::string_view name) {
  std::filesystem::path file;
  {
    std::lock_guard g(g_map_mutex);
    const auto it = g_map.find(name);
    if (it == g_map.end()) return nullptr;
    file = it->second;
  }
  return ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* get_proc_address(ModuleHandle module, const char* name) {
  if (!module || !name) return nullptr;
  return ::dlsym(module, name);
}

void free_library(ModuleHandle module) {
  if (module) ::dlclose(module);
}

}  // namespace platform
