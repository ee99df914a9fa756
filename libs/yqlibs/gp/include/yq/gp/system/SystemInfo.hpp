#pragma once
// Process-wide facts the library keeps about the system it runs on.
#include "platform/module_resources.hpp"

namespace YQ::GP {

class SystemInfo {
 public:
  SystemInfo() = delete;

  // The handle of the module that contains this library (the executable):
  // the module whose resources the resource storages read. Taken once and
  // kept for the process.
  static platform::ModuleHandle moduleHandle();
};

}  // namespace YQ::GP
