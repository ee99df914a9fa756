/*
 * Looks up environment variables through a replaceable service, either from the real process or
 * from a fixed map, with nullopt meaning the variable is not set.
 */
#include "platform/environment.hpp"

#include <cstdlib>

namespace platform {
namespace {

class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override {
    // Copied at once, because a later change to the environment may invalidate the pointer getenv
    // returns.
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<Environment> make_process_environment() { return std::make_shared<ProcessEnvironment>(); }

std::optional<std::string> FixedEnvironment::get(const std::string& name) const {
  const auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

Service<Environment>& environment_service() {
  static Service<Environment>& service = *new Service<Environment>(&make_process_environment);
  return service;
}

std::optional<std::string> non_empty_variable(const std::string& name) {
  auto value = environment()->get(name);
  // A variable set to "" is reported like an unset one.
  if (value && value->empty()) value.reset();
  return value;
}

}  // namespace platform
