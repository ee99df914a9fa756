#pragma once
// Registry of in-memory resources.
//
// A program registers blocks of bytes that it keeps in its own constant data
// under a type, a name and a number, and finds them again by name or by type
// and number, the way it finds the resources of its executable module. The
// registry copies only the pointer and the length: the bytes must live for the
// whole process. An entry is never removed or replaced.
//
// A name is unique across all types. Keys are compared by symbol identity.
//
// Registration takes no lock: register during one-time initialisation that
// has finished before other threads resolve. Lookups alone may run on several
// threads at once.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "yq/symbol.hpp"

namespace YQ::GP {

// A registered resource's bytes.
using ResourceBytes = std::span<const std::byte>;

// Records `bytes` under `name` and under (`type`, `number`). Throws
// std::runtime_error "resource already registered" when the name is already
// registered (nothing changes), or when the type and number are (the
// resource then stays registered under its name only).
void registerResource(yq::symbol type, yq::symbol name, std::int32_t number, ResourceBytes bytes);
// As above; a null `data` with a non-zero `size` throws std::invalid_argument.
void registerResource(yq::symbol type, yq::symbol name, std::int32_t number, const void* data, std::uint64_t size);

// The bytes registered under `name`; throws std::runtime_error
// "resource not found" when there are none.
ResourceBytes resolveResource(yq::symbol name);

// The bytes registered under `type` and `number`; throws std::runtime_error
// "resource not found" when there are none.
ResourceBytes resolveResourceById(yq::symbol type, std::int32_t number);

// The names of all registered resources, in no defined order.
std::vector<yq::symbol> registeredResourceNames();

namespace DETAIL {

// This module's start-up step, run with the library's other start-up objects
// (system/StartupGlobals.hpp): registers the logging front-end's category
// list under type "txt", name "yq_logging_categories" and number 1, without a
// copy, and lets the front-end resolve it by name through this registry.
void registerLoggingCategoryList();

}  // namespace DETAIL
}  // namespace YQ::GP
