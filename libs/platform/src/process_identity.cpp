/*
 * Answers whether the process runs as root through an identity service: the default identity asks
 * the kernel at each call, the fixed one returns the number it was given.
 */
#include "platform/process_identity.hpp"

#include <unistd.h>

namespace platform {

namespace {

class EffectiveUser final : public ProcessIdentity {
 public:
  std::uint32_t effective_user_id() override { return static_cast<std::uint32_t>(::geteuid()); }
};

class FixedUser final : public ProcessIdentity {
 public:
  explicit FixedUser(std::uint32_t uid) : uid_(uid) {}
  std::uint32_t effective_user_id() override { return uid_; }

 private:
  std::uint32_t uid_;
};

}  // namespace

std::shared_ptr<ProcessIdentity> make_process_identity() { return std::make_shared<EffectiveUser>(); }

std::shared_ptr<ProcessIdentity> make_fixed_identity(std::uint32_t uid) { return std::make_shared<FixedUser>(uid); }

Service<ProcessIdentity>& process_identity_service() {
  // Allocated once and never destroyed, so calls during static destruction still find it.
  static Service<ProcessIdentity>& service = *new Service<ProcessIdentity>(&make_process_identity);
  return service;
}

bool process_is_elevated() { return process_identity_service().get()->effective_user_id() == 0; }

}  // namespace platform
