#pragma once
// The operating system's version and release identifier.
#include <string>
#include <string_view>

#include "platform/registry_store.hpp"
#include "yq/version.hpp"

namespace yq {

// The running kernel's release ("6.1.0-18-amd64" gives 6.1.0.0) with the
// fourth-number flag set; the zero version without it when the release does
// not begin with one to four dot-separated numbers.
version kernel32_product_version();

// kernel32_product_version, computed once per process.
version os_version();

// The four-character ReleaseId of the local machine's
// "SOFTWARE\Microsoft\Windows NT\CurrentVersion" key ("2009"), computed once
// per process; empty when the value is missing, not a string, or not exactly
// four characters.
std::string windows_release_id();

namespace detail {

// One to four decimal numbers separated by '.', each fitting in 32 signed
// bits, then the end or a character that is neither a digit nor a dot.
version version_from_kernel_release(std::string_view release);

// The ReleaseId as read from `store`, read as RegGetValueW reads a string
// into a buffer of 10 bytes: a REG_SZ value, terminated by the reader when
// stored without its zero, must come to exactly 10 bytes; each of its four
// characters is narrowed to its low byte.
std::string read_release_id(const platform::RegistryStore& store);

}  // namespace detail

}  // namespace yq
