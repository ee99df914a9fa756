#pragma once
// The process environment as the code reads it (getenv). The process-wide
// environment() reads the real one; tests install a fixed one with
// ScopedEnvironment so that they neither depend on nor change the real one.
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/service.hpp"

namespace platform {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value; no value when it is not set (an empty value is set).
  virtual std::optional<std::string> get(const std::string& name) const = 0;
};

// The environment of the process.
std::shared_ptr<Environment> make_process_environment();

// A fixed set of variables.
class FixedEnvironment final : public Environment {
 public:
  FixedEnvironment() = default;
  explicit FixedEnvironment(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  std::optional<std::string> get(const std::string& name) const override;
  FixedEnvironment& set(const std::string& name, std::string value) {
    vars_[name] = std::move(value);
    return *this;
  }

 private:
  std::map<std::string, std::string> vars_;
};

Service<Environment>& environment_service();
inline std::shared_ptr<Environment> environment() { return environment_service().get(); }

// A variable's value when it is set and not empty.
std::optional<std::string> non_empty_variable(const std::string& name);

class ScopedEnvironment : public ScopedService<Environment> {
 public:
  explicit ScopedEnvironment(std::shared_ptr<Environment> e) : ScopedService(environment_service(), std::move(e)) {}
};

}  // namespace platform
