#pragma once
// The elevated file broker for tests: the program the build made (tests start
// it directly, never through pkexec) and a product folder it serves, under a
// scratch ProgramData named to it through YQ_PROGRAM_DATA_DIR in the
// environment it inherits.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/elevated_broker.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace platform::testing {

inline std::filesystem::path test_file_broker_program() { return YQ_TEST_FILE_BROKER_PROGRAM; }

class BrokerArea {
 public:
  static constexpr const char* variable = "YQ_PROGRAM_DATA_DIR";

  BrokerArea() : root_(base_.folder(std::string(broker_protocol::product_folder))) {
    if (const char* old = ::getenv(variable)) previous_ = old;
    ::setenv(variable, base_.path().c_str(), 1);
  }
  ~BrokerArea() {
    if (previous_)
      ::setenv(variable, previous_->c_str(), 1);
    else
      ::unsetenv(variable);
  }
  BrokerArea(const BrokerArea&) = delete;
  BrokerArea& operator=(const BrokerArea&) = delete;

  // The product folder, which the broker serves.
  const std::filesystem::path& path() const { return root_; }
  // The scratch ProgramData around it, which the broker does not serve.
  const ScratchDir& base() const { return base_; }
  std::filesystem::path file(const std::string& name, const std::string& content) const {
    return base_.file(product() + name, content);
  }
  std::filesystem::path folder(const std::string& name) const { return base_.folder(product() + name); }

 private:
  static std::string product() { return std::string(broker_protocol::product_folder) + "/"; }

  ScratchDir base_;
  std::filesystem::path root_;
  std::optional<std::string> previous_;
};

}  // namespace platform::testing
