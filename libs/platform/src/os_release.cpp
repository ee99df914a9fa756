/*
 * Reads the running kernel's release through uname(); empty when that fails.
 */
#include "platform/os_release.hpp"

#include <sys/utsname.h>

namespace platform {

std::string kernel_release() {
  struct utsname names {};
  if (::uname(&names) != 0) return {};
  return names.release;
}

}  // namespace platform
