#include "yq/gp/system/SystemInfo.hpp"

namespace YQ::GP {

platform::ModuleHandle SystemInfo::moduleHandle() {
  static const platform::ModuleHandle handle = platform::current_module();
  return handle;
}

}  // namespace YQ::GP
