#pragma once
// Tests of refusals that must hold for an unprivileged caller while the
// suites run as root.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace platform::testing {

// The calling thread without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH in
// its effective set, for its life: even as root it is then refused a file
// or device node whose mode does not let it in, as an ordinary user is.
// Only this thread is affected (capabilities are per thread); they stay
// permitted and are raised again at the end.
class WithoutFileAccessOverride {
 public:
  WithoutFileAccessOverride() {
    Sets caps;
    if (!caps.get()) return;
    restore_ = caps.data[0].effective & kOverride;
    caps.data[0].effective &= ~kOverride;
    dropped_ = caps.set();
    if (!dropped_) restore_ = 0;
  }
  ~WithoutFileAccessOverride() {
    if (restore_ == 0) return;
    Sets caps;
    if (!caps.get()) return;
    caps.data[0].effective |= restore_;
    caps.set();
  }
  WithoutFileAccessOverride(const WithoutFileAccessOverride&) = delete;
  WithoutFileAccessOverride& operator=(const WithoutFileAccessOverride&) = delete;

  // Whether the capabilities could be dropped (and so are off now).
  bool dropped() const noexcept { return dropped_; }

 private:
  struct Sets {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    bool get() { return ::syscall(SYS_capget, &header, data) == 0; }
    bool set() { return ::syscall(SYS_capset, &header, data) == 0; }
  };
  static constexpr std::uint32_t kOverride = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

  bool dropped_ = false;
  std::uint32_t restore_ = 0;  // the effective bits to raise again
};

}  // namespace platform::testing
