#include "platform/com.hpp"

#include <mutex>
#include <utility>

namespace platform {

namespace {

thread_local ComApartment t_apartment;

class ThreadApartments final : public ComRuntime {
 public:
  HResult initialize(ComModel model) override {
    ComApartment& a = t_apartment;
    if (!a.initialized) {
      a = ComApartment{true, model, 1};
      return hresult::s_ok;
    }
    if (a.model != model) return hresult::rpc_e_changed_mode;
    ++a.references;
    return hresult::s_false;
  }

  void uninitialize() override {
    ComApartment& a = t_apartment;
    if (!a.initialized) return;
    if (--a.references == 0) a = ComApartment{};
  }
};

std::mutex g_runtime_mutex;
std::shared_ptr<ComRuntime> g_runtime;

std::shared_ptr<ComRuntime> default_runtime() {
  static const std::shared_ptr<ComRuntime> runtime = make_thread_apartments();
  return runtime;
}

}  // namespace

ComApartment current_com_apartment() { return t_apartment; }

bool ComRuntime::thread_initialized() { return current_com_apartment().initialized; }

std::shared_ptr<ComRuntime> make_thread_apartments() { return std::make_shared<ThreadApartments>(); }

std::shared_ptr<ComRuntime> com_runtime() {
  {
    std::lock_guard g(g_runtime_mutex);
    if (g_runtime) return g_runtime;
  }
  return default_runtime();
}

std::shared_ptr<ComRuntime> set_com_runtime(std::shared_ptr<ComRuntime> runtime) {
  std::lock_guard g(g_runtime_mutex);
  return std::exchange(g_runtime, std::move(runtime));
}

HResult co_initialize_ex(ComModel model) { return com_runtime()->initialize(model); }

void co_uninitialize() { com_runtime()->uninitialize(); }

bool com_thread_initialized() { return com_runtime()->thread_initialized(); }

}  // namespace platform
