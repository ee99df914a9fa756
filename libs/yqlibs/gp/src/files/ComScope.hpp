#pragma once
// The COM initialisation that every shell operation of the file-system
// module brackets its work with: the calling thread enters the
// single-threaded apartment for the operation and leaves it afterwards.
#include "platform/com.hpp"

namespace yq::filesystem::detail {

class ComScope {
 public:
  ComScope() : result_(platform::co_initialize_ex(platform::ComModel::apartment_threaded)) {}
  ~ComScope() {
    if (ok()) platform::co_uninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

  // S_OK or S_FALSE; anything else (a thread in the multithreaded
  // apartment) fails the operation.
  bool ok() const { return result_ == platform::hresult::s_ok || result_ == platform::hresult::s_false; }

 private:
  platform::HResult result_;
};

}  // namespace yq::filesystem::detail
