#pragma once
// The resources the running executable carries, in place of FindResourceA,
// LoadResource, LockResource and SizeofResource on the executable's own
// module. The build embeds each resource of the program's resource script as
// read-only data in the executable and registers it here, by type and name,
// before main runs; a lookup hands out the embedded bytes in place.
//
// Types and names compare without regard to ASCII letter case, as Windows
// resource types and names do (it keeps them upper-case). The table holds
// pointers, never copies: registered bytes must stay valid while they are
// registered (embedded data lives as long as the process).
#include "platform/module_handle.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The bytes of one resource: what LockResource and SizeofResource give.
struct ModuleResource {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  // Embedded in the executable (ModuleResourceRegistration): its pages are
  // read-only pages of the executable file.
  bool embedded = false;
};

// Adds a resource. False, and nothing changed, when the type or the name is
// empty, when `data` is null although `size` is not 0, or when the type and
// name are taken already (the first registration stays).
bool register_module_resource(std::string_view type, std::string_view name, const void* data, std::size_t size);

// A module handle (what GetModuleHandleExW gives). A process is one module
// here, so a handle names this table: the current module's handle, or null
// (as FindResourceA takes null for the executable). Any other handle, such as
// a library loaded at run time, holds no resources of this table.

// The handle of the module that contains the running code; the same for
// every caller in the process, never null.
ModuleHandle current_module() noexcept;

// Looks a resource up in a module: as find_module_resource for a handle that
// names this table, no value for any other.
std::optional<ModuleResource> find_module_resource(ModuleHandle module, std::string_view type, std::string_view name);

// The names of a module's resources of one type, in upper case and in name
// order (what EnumResourceNamesA reports); empty for a handle that names no
// table of this process.
std::vector<std::string> module_resource_names(ModuleHandle module, std::string_view type);

// Removes a resource; false when it was not registered.
bool unregister_module_resource(std::string_view type, std::string_view name);

// Looks a resource up; no value when it is not there. A registered resource
// of size 0 is found (with its pointer and size 0): whether empty data is
// usable is the caller's decision.
std::optional<ModuleResource> find_module_resource(std::string_view type, std::string_view name);

// Lets go of the resident pages of `resource` that lie wholly inside its
// bytes [offset, offset + length), for an embedded resource: they stay
// readable and come back from the executable file when they are touched
// again. Anything else (memory registered by register_module_resource) is
// left alone. Returns the bytes released.
std::size_t release_module_resource_pages(const ModuleResource& resource, std::size_t offset, std::size_t length);

// Registers one embedded resource during static initialisation (the build
// generates one such object per resource of the program's resource script).
// The data lies between `begin` and `end`. It stays registered for the
// whole process.
class ModuleResourceRegistration {
 public:
  ModuleResourceRegistration(const char* type, const char* name, const void* begin, const void* end) noexcept;
  // Whether the registration took place (false for a taken type and name).
  bool registered() const noexcept { return registered_; }

 private:
  bool registered_ = false;
};

// Registers a resource for the length of a scope and removes it at the end,
// when this object was the one that registered it.
class ScopedModuleResource {
 public:
  ScopedModuleResource(std::string type, std::string name, const void* data, std::size_t size);
  ~ScopedModuleResource();
  ScopedModuleResource(const ScopedModuleResource&) = delete;
  ScopedModuleResource& operator=(const ScopedModuleResource&) = delete;

  bool registered() const noexcept { return registered_; }

 private:
  std::string type_;
  std::string name_;
  bool registered_ = false;
};

}  // namespace platform
