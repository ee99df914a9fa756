/*
 * Provides the one process-wide service through which a SystemCodePages is obtained; it is
 * allocated on first use and never deleted.
 */
#include "platform/code_pages.hpp"

namespace platform {
namespace {
std::shared_ptr<SystemCodePages> make_default_code_pages() { return std::make_shared<SystemCodePages>(); }
}  // namespace

Service<SystemCodePages>& system_code_pages_service() {
  static Service<SystemCodePages>& service = *new Service<SystemCodePages>(&make_default_code_pages);
  return service;
}

}  // namespace platform
