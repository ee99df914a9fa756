/*
 * Reports the system version, parsed from the kernel release text, and the Windows release id,
 * read from the registry. Both public getters compute their answer on the first call and keep it
 * for the process, including an empty one.
 */
#include "yq/os_version.hpp"

#include <limits>

#include "platform/os_release.hpp"

namespace yq {

namespace detail {

// Reads up to four dotted numbers and stops at other text: "5.15.0-91-generic" gives 5.15.0.0. An
// empty component, a fifth one or a number above the int32 maximum gives a default version.
version version_from_kernel_release(std::string_view release) {
  std::int32_t numbers[4] = {};
  std::size_t count = 0;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t start = pos;
    std::int64_t value = 0;
    while (pos < release.size() && release[pos] >= '0' && release[pos] <= '9') {
      value = value * 10 + (release[pos] - '0');
      if (value > std::numeric_limits<std::int32_t>::max()) return {};
      ++pos;
    }
    if (pos == start) return {};
    numbers[count++] = static_cast<std::int32_t>(value);
    if (pos < release.size() && release[pos] == '.') {
      if (count == 4) return {};
      ++pos;
      continue;
    }
    break;
  }
  version v(numbers[0], numbers[1], numbers[2]);
  v.fourth = numbers[3];
  v.has_fourth = true;
  return v;
}

std::string read_release_id(const platform::RegistryStore& store) {
  platform::RegistryStore::Key key;
  if (store.open_key(platform::RegRoot::local_machine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                     platform::RegAccess::read, key) != platform::win_error::success)
    return {};
  platform::RegValue value;
  if (store.query_value(key, "ReleaseId", value) != platform::win_error::success) return {};
  if (value.type != platform::RegType::sz) return {};

  const std::vector<std::uint8_t>& data = value.data;
  // The size the reader reports: whole UTF-16 units, plus the terminating
  // zero it adds when the stored text lacks one.
  std::size_t size = (data.size() + 1) & ~std::size_t{1};
  const bool terminated = data.size() >= 2 && data[data.size() - 1] == 0 && data[data.size() - 2] == 0;
  if (!terminated) size += 2;
  // Ten bytes are four UTF-16 units and a terminator. "1809" passes stored as 8 bytes without the
  // zero or as 10 with it. At least 7 bytes are then present, so data[6] below is in range.
  if (size != 10) return {};
  std::string id(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) id[i] = static_cast<char>(data[2 * i]);
  return id;
}

}  // namespace detail

version kernel32_product_version() { return detail::version_from_kernel_release(platform::kernel_release()); }

version os_version() {
  static const version cached = kernel32_product_version();
  return cached;
}

std::string windows_release_id() {
  static const std::string cached = detail::read_release_id(*platform::registry_store());
  return cached;
}

}  // namespace yq
