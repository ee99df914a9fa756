/*
 * Provides the process-wide elevated registry server service, whose default server fails each
 * start with the class-not-registered result and leaves the caller's broker pointer empty.
 */
#include "platform/elevated_registry.hpp"

namespace platform {

namespace {

// No elevated registry server exists on this system.
class NoServer final : public ElevatedRegistryServer {
 public:
  HResult start(std::shared_ptr<IElevatedRegistryBroker>& object) override {
    object.reset();
    return hresult::regdb_e_classnotreg;
  }
};

std::shared_ptr<ElevatedRegistryServer> make_no_server() { return std::make_shared<NoServer>(); }

}  // namespace

Service<ElevatedRegistryServer>& elevated_registry_server_service() {
  // Allocated once and never deleted, so the reference stays valid during static destruction.
  static Service<ElevatedRegistryServer>& service = *new Service<ElevatedRegistryServer>(&make_no_server);
  return service;
}

}  // namespace platform
