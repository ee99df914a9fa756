#pragma once
// Starting a system service by name (the Service Control Manager's
// StartService). Linux has no such service here: the default launcher knows
// none and answers ERROR_SERVICE_DOES_NOT_EXIST. A program that ships a
// service, or a test, installs a launcher that starts it.
#include <memory>
#include <string_view>

#include "platform/service.hpp"
#include "platform/win_error.hpp"

namespace platform {

class ServiceLauncher {
 public:
  virtual ~ServiceLauncher() = default;
  // Starts the named service; win_error::success when it was started (or
  // runs already). Need not wait for it to come up.
  virtual WinError start(std::string_view service_name) = 0;
};

Service<ServiceLauncher>& service_launcher_service();
std::shared_ptr<ServiceLauncher> service_launcher();

// Installs `launcher` (null: back to none). Returns the one installed before.
std::shared_ptr<ServiceLauncher> set_service_launcher(std::shared_ptr<ServiceLauncher> launcher);

class ScopedServiceLauncher : public ScopedService<ServiceLauncher> {
 public:
  explicit ScopedServiceLauncher(std::shared_ptr<ServiceLauncher> l)
      : ScopedService(service_launcher_service(), std::move(l)) {}
};

}  // namespace platform
