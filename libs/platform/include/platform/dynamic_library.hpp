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
#include <memory>
#include <string>
#include <string_view>

#include "platform/service.hpp"

namespace platform {

struct LibraryNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

using LibraryMap = std::map<std::string, std::filesystem::path, LibraryNameLess>;

// The process-wide map (empty unless replaced).
Service<const LibraryMap>& library_map_service();
LibraryMap library_map();
// Replaces the map; returns the one before. Libraries already loaded stay.
LibraryMap set_library_map(LibraryMap map);

class ScopedLibraryMap : public ScopedService<const LibraryMap> {
 public:
  explicit ScopedLibraryMap(LibraryMap map)
      : ScopedService(library_map_service(), std::make_shared<const LibraryMap>(std::move(map))) {}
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
