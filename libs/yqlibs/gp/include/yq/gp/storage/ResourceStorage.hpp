#pragma once
// Data carried inside the executable, read as a storage: a resource of a
// module (platform/module_resources.hpp), or bytes registered with the
// library's resource registry (ResourceRegistry.hpp).
//
// The bytes are read in place, never copied, and must outlive the storage.
// The storage is read-only: writes store nothing and return 0. A module
// resource that exists wins over a registered one of the same number or
// name. A resource looked up by number in a module is the one named by that
// number in decimal (its low 16 bits, as resource numbers are).
#include <cstdint>
#include <memory>

#include "platform/module_resources.hpp"
#include "yq/gp/storage/IStorage.hpp"
#include "yq/gp/storage/MemoryStorage.hpp"
#include "yq/gp/storage/Stream.hpp"

namespace YQ::GP {

class ResourceStorage : public IStorage {
 public:
  ResourceStorage() = default;
  ~ResourceStorage() override;

  // The module's resource of that type and number; failing that, the
  // registered one (openRegisteredById).
  bool openById(platform::ModuleHandle module, std::int32_t number, const char* type);
  // The module's resource of that type and name; failing that, the resource
  // registered under the name (whatever its type).
  bool openByName(platform::ModuleHandle module, const char* name, const char* type);
  // A registered resource. When there is none, writes
  // "cannot resolve resource: <type> <number>" (or "... <name>") and an end
  // of line to standard error and returns false.
  bool openRegisteredById(std::int32_t number, const char* type);
  bool openRegisteredByName(const char* name);
  // Reads `size` bytes at `data` (false for null data).
  bool openMemory(const void* data, std::uint32_t size);
  void close();

  std::uint64_t read(void* buffer, std::uint64_t count) override;
  std::uint64_t write(const void* data, std::uint64_t count) override;
  std::int64_t tell() override;
  void seek(std::int64_t offset, int mode) override;

 private:
  std::unique_ptr<MemoryStorage> m_inner;
};

// A stream that owns a resource storage; byte order 1 to start with.
class ResourceStream : public Stream {
 public:
  ResourceStream() : Stream(&m_resource) {}
  ~ResourceStream() override;

  bool open(platform::ModuleHandle module, std::int32_t number, const char* type);
  bool open(platform::ModuleHandle module, const char* name, const char* type);
  bool openRegistered(std::int32_t number, const char* type);
  bool openRegistered(const char* name);
  void close();

  ResourceStorage& resourceStorage() { return m_resource; }

 private:
  ResourceStorage m_resource;
};

// A stream over the resource of that number and type in the module that
// contains this library (SystemInfo::moduleHandle), or a registered one, in
// the given byte order; null when there is neither.
std::unique_ptr<ResourceStream> openResourceStream(std::int32_t number, const char* type, int byteOrder);

}  // namespace YQ::GP
