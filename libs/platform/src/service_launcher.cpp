/*
 * Keeps one process-wide launcher slot, built with a factory whose launcher answers each start
 * with service_does_not_exist. Getter and setter both go through that slot.
 */
#include "platform/service_launcher.hpp"

namespace platform {
namespace {

class NoServices final : public ServiceLauncher {
 public:
  WinError start(std::string_view) override { return win_error::service_does_not_exist; }
};

std::shared_ptr<ServiceLauncher> make_no_services() { return std::make_shared<NoServices>(); }

}  // namespace

Service<ServiceLauncher>& service_launcher_service() {
  // Created on first use and never deleted, so it outlives static destruction.
  static Service<ServiceLauncher>& service = *new Service<ServiceLauncher>(&make_no_services);
  return service;
}

std::shared_ptr<ServiceLauncher> service_launcher() { return service_launcher_service().get(); }

std::shared_ptr<ServiceLauncher> set_service_launcher(std::shared_ptr<ServiceLauncher> launcher) {
  return service_launcher_service().set(std::move(launcher));
}

}  // namespace platform
