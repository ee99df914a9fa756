#pragma once
// Who the process runs as: its effective user id. Root stands for a process
// with administrator rights (an elevated token). Tests install their own
// identity with ScopedProcessIdentity.
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/service.hpp"

namespace platform {

class ProcessIdentity {
 public:
  virtual ~ProcessIdentity() = default;
  virtual std::uint32_t effective_user_id() = 0;
};

// geteuid().
std::shared_ptr<ProcessIdentity> make_process_identity();
// A fixed user id.
std::shared_ptr<ProcessIdentity> make_fixed_identity(std::uint32_t uid);

Service<ProcessIdentity>& process_identity_service();
// Whether the effective user id is root.
bool process_is_elevated();

class ScopedProcessIdentity : public ScopedService<ProcessIdentity> {
 public:
  explicit ScopedProcessIdentity(std::shared_ptr<ProcessIdentity> p)
      : ScopedService(process_identity_service(), std::move(p)) {}
};

}  // namespace platform
