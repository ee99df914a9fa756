/*
 * Opens a resource as a read-only storage, and as a stream on top of it. A lookup first asks the
 * platform module and then falls back to the registry; either way the bytes end up in openMemory,
 * which wraps them in a memory storage. Later reads and seeks go to that inner storage, and its
 * state is copied back after each of them. The stream class only forwards its opens and its close
 * to the storage.
 */
#include "yq/gp/storage/ResourceStorage.hpp"

#include <exception>
#include <iostream>
#include <limits>
#include <string>

#include "yq/gp/storage/ResourceRegistry.hpp"
#include "yq/gp/system/SystemInfo.hpp"
#include "yq/symbol.hpp"

namespace YQ::GP {

namespace {

// openMemory takes a 32-bit size. This test comes before each cast, as a larger size would
// otherwise be cut silently.
bool fitsResourceSize(std::uint64_t size) { return size <= std::numeric_limits<std::uint32_t>::max(); }

}  // namespace

ResourceStorage::~ResourceStorage() { close(); }

bool ResourceStorage::openById(platform::ModuleHandle module, std::int32_t number, const char* type) {
  if (type != nullptr) {
    // The module lookup uses the low 16 bits as decimal text: 70000 is looked up as "4464". The
    // registry fallback gets the full number.
    const std::string name = std::to_string(static_cast<std::uint16_t>(number));
    const auto found = platform::find_module_resource(module, type, name);
    if (found && fitsResourceSize(found->size) && openMemory(found->data, static_cast<std::uint32_t>(found->size)))
      return true;
  }
  return openRegisteredById(number, type);
}

bool ResourceStorage::openByName(platform::ModuleHandle module, const char* name, const char* type) {
  if (name != nullptr && type != nullptr) {
    const auto found = platform::find_module_resource(module, type, name);
    if (found && fitsResourceSize(found->size) && openMemory(found->data, static_cast<std::uint32_t>(found->size)))
      return true;
  }
  // Reached as well when the module has the resource but it is too large or has no data.
  return openRegisteredByName(name);
}

bool ResourceStorage::openRegisteredById(std::int32_t number, const char* type) {
  const char* typeText = type != nullptr ? type : "";
  // The registry reports a missing resource by throwing; here that becomes a message and a false
  // result. Bytes that are found but cannot be opened give false without a message.
  try {
    const ResourceBytes bytes = resolveResourceById(yq::symbol(typeText), number);
    if (fitsResourceSize(bytes.size()) && openMemory(bytes.data(), static_cast<std::uint32_t>(bytes.size())))
      return true;
  } catch (const std::exception&) {
    std::cerr << "cannot resolve resource: " << typeText << ' ' << number << std::endl;
  }
  return false;
}

bool ResourceStorage::openRegisteredByName(const char* name) {
  const char* nameText = name != nullptr ? name : "";
  try {
    const ResourceBytes bytes = resolveResource(yq::symbol(nameText));
    if (fitsResourceSize(bytes.size()) && openMemory(bytes.data(), static_cast<std::uint32_t>(bytes.size())))
      return true;
  } catch (const std::exception&) {
    std::cerr << "cannot resolve resource: " << nameText << std::endl;
  }
  return false;
}

bool ResourceStorage::openMemory(const void* data, std::uint32_t size) {
  // Tested before close, so a null pointer leaves a resource opened earlier in place.
  if (data == nullptr) return false;
  close();
  m_inner = std::make_unique<MemoryStorage>();
  // The memory storage is read-only here (mode 1): nothing writes through
  // the pointer.
  m_inner->openBuffer(StorageModeRead, const_cast<void*>(data), size);
  m_mode = StorageModeRead;
  m_state = m_inner->state();
  return true;
}

void ResourceStorage::close() {
  m_inner.reset();
  m_mode = StorageModeNone;
  m_state = StorageClosed;
}

std::uint64_t ResourceStorage::read(void* buffer, std::uint64_t count) {
  if ((m_state != StorageOk && m_state != StorageAtEnd) || !m_inner) return 0;
  const std::uint64_t got = m_inner->read(buffer, count);
  m_state = m_inner->state();
  return got;
}

std::uint64_t ResourceStorage::write(const void*, std::uint64_t) { return 0; }

std::int64_t ResourceStorage::tell() { return m_inner ? m_inner->tell() : -1; }

void ResourceStorage::seek(std::int64_t offset, int mode) {
  if (!m_inner) return;
  // A relative move needs a valid position to start from. Other seeks still reach the inner
  // storage after a failure, and the state is then taken from it afresh.
  if (mode == SeekFromCurrent && (m_state == StorageClosed || m_state == StorageFailed)) return;
  m_inner->seek(offset, mode);
  m_state = m_inner->state();
}

ResourceStream::~ResourceStream() = default;

bool ResourceStream::open(platform::ModuleHandle module, std::int32_t number, const char* type) {
  return m_resource.openById(module, number, type);
}

bool ResourceStream::open(platform::ModuleHandle module, const char* name, const char* type) {
  return m_resource.openByName(module, name, type);
}

bool ResourceStream::openRegistered(std::int32_t number, const char* type) {
  return m_resource.openRegisteredById(number, type);
}

bool ResourceStream::openRegistered(const char* name) { return m_resource.openRegisteredByName(name); }

void ResourceStream::close() { m_resource.close(); }

// Returns null when neither the module nor the registry can supply the resource. The caller owns
// the stream.
std::unique_ptr<ResourceStream> openResourceStream(std::int32_t number, const char* type, int byteOrder) {
  auto stream = std::make_unique<ResourceStream>();
  if (!stream->open(SystemInfo::moduleHandle(), number, type)) return nullptr;
  stream->setByteOrder(byteOrder);
  return stream;
}

}  // namespace YQ::GP
