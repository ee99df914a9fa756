/*
 * Keeps a process-wide table of resource bytes, found either by name or by type and number.
 * Registration enters the same bytes in two maps, one for each kind of lookup, and both lookups
 * throw when nothing matches. A hook at the end hands the registering and resolving functions to
 * the logging library, so that its category list goes through the same maps.
 */
#include <yq/gp/storage/ResourceRegistry.hpp>

#include <cstring>
#include <stdexcept>
#include <unordered_map>

#include <yq/logging/log_level_provider.hpp>

namespace YQ::GP {

namespace {

struct NameHash {
  std::size_t operator()(yq::symbol name) const noexcept { return static_cast<std::size_t>(name.hash()); }
};

// The number counts only together with the type, so two types may both use number 1.
struct TypeNumberKey {
  std::int32_t number;
  yq::symbol type;
  friend bool operator==(const TypeNumberKey& a, const TypeNumberKey& b) noexcept {
    return a.number == b.number && a.type == b.type;
  }
};

// FNV-1a over the number's four bytes in memory order, plus the type's own
// hash spread by a multiplier.
struct TypeNumberHash {
  std::size_t operator()(const TypeNumberKey& key) const noexcept {
    unsigned char bytes[sizeof key.number];
    std::memcpy(bytes, &key.number, sizeof bytes);
    std::uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char b : bytes) {
      h ^= b;
      h *= 0x100000001B3ull;
    }
    return static_cast<std::size_t>(h + key.type.hash() * 0x9E3779B97F4A8000ull);
  }
};

using NameMap = std::unordered_map<yq::symbol, ResourceBytes, NameHash>;
using TypeNumberMap = std::unordered_map<TypeNumberKey, ResourceBytes, TypeNumberHash>;

// A local static is built on first use, so code that registers during static initialization finds
// a ready map.
NameMap& nameMap() {
  static NameMap map;
  return map;
}

TypeNumberMap& typeNumberMap() {
  static TypeNumberMap map;
  return map;
}

}  // namespace

void registerResource(yq::symbol type, yq::symbol name, std::int32_t number, ResourceBytes bytes) {
  NameMap& names = nameMap();
  // The name alone is the key here: two resources of different types cannot share a name.
  if (names.contains(name)) throw std::runtime_error("resource already registered");
  names.emplace(name, bytes);

  TypeNumberMap& ids = typeNumberMap();
  const TypeNumberKey key{number, type};
  if (ids.contains(key)) throw std::runtime_error("resource already registered");
  ids.emplace(key, bytes);
}

void registerResource(yq::symbol type, yq::symbol name, std::int32_t number, const void* data, std::uint64_t size) {
  // A null pointer with size 0 is accepted as an empty resource.
  if (data == nullptr && size != 0) throw std::invalid_argument("resource bytes missing");
  registerResource(type, name, number,
                   ResourceBytes(static_cast<const std::byte*>(data), static_cast<std::size_t>(size)));
}

ResourceBytes resolveResource(yq::symbol name) {
  const NameMap& names = nameMap();
  const auto it = names.find(name);
  if (it == names.end()) throw std::runtime_error("resource not found");
  return it->second;
}

ResourceBytes resolveResourceById(yq::symbol type, std::int32_t number) {
  const TypeNumberMap& ids = typeNumberMap();
  const auto it = ids.find(TypeNumberKey{number, type});
  if (it == ids.end()) throw std::runtime_error("resource not found");
  return it->second;
}

// The names come in the map's own order, which is unspecified and may change as resources are
// added.
std::vector<yq::symbol> registeredResourceNames() {
  const NameMap& names = nameMap();
  std::vector<yq::symbol> result;
  result.reserve(names.size());
  for (const auto& entry : names) result.push_back(entry.first);
  return result;
}

namespace DETAIL {

void registerLoggingCategoryList() {
  // registerResource is overloaded, so the lambda also settles which overload is meant.
  yq::logging::app_client::register_category_list(
      [](yq::symbol type, yq::symbol name, std::int32_t number, ResourceBytes bytes) {
        registerResource(type, name, number, bytes);
      },
      [](yq::symbol name) { return resolveResource(name); });
}

}  // namespace DETAIL
}  // namespace YQ::GP
