#pragma once
// Libraries loaded at run time by their Windows names (LoadLibrary,
// GetProcAddress, FreeLibrary). A process-wide map says which shared object
// stands for which Windows library ("User32.dll" -> "/opt/x/libuser32.so");
// names compare without regard to ASCII letter case. The map is empty unless
// set, so by default no Windows library loads and callers fall back as they
// would on a system without it.
#include "platform/module_handle.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace platform {

struct LibraryNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

using LibraryMap = std::map<std::string, std::filesystem::path, LibraryNameLess>;

LibraryMap library_map();
// Replaces the map; returns the one before. Libraries already loaded stay.
LibraryMap set_library_map(LibraryMap map);

class ScopedLibraryMap {
 public:
  explicit ScopedLibraryMap(LibraryMap map) : previous_(set_library_map(std::move(map))) {}
  ~ScopedLibraryMap() { set_library_map(std::move(previous_)); }
  ScopedLibraryMap(const ScopedLibraryMap&) = delete;
  ScopedLibraryMap& operator=(const ScopedLibraryMap&) = delete;

 private:
  LibraryMap previous_;
};

// LoadLibrary: loads the shared object mapped to `name` (with all its symbols
// bound now, none made global). Null when the name is not mapped or the
// object does not load. Each successful load is balanced by free_library.
ModuleHandle load_library(std::string_view name);
// GetProcAddress: the address of the exported function `name`, or null.
void* get_proc_address(ModuleHandle module, const char* name);
// FreeLibrary; a null handle is ignored.
void free_library(ModuleHandle module);

}  // namespace platform
