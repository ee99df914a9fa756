#pragma once
// COM apartments per thread, as CoInitializeEx and CoUninitialize keep them:
// the first initialisation of a thread picks its model and answers S_OK,
// each further one in the same model answers S_FALSE and counts, one in the
// other model answers RPC_E_CHANGED_MODE and does not count. Every call that
// answered S_OK or S_FALSE is balanced by one CoUninitialize; the last one
// leaves the thread uninitialised.
//
// The process-wide runtime com_runtime() keeps that record per thread; tests
// install their own with ScopedComRuntime (to watch or refuse the calls).
#include <cstdint>
#include <memory>

namespace platform {

using HResult = std::int32_t;

namespace hresult {
inline constexpr HResult s_ok = 0;                                                     // S_OK
inline constexpr HResult s_false = 1;                                                  // S_FALSE
inline constexpr HResult e_pointer = static_cast<HResult>(0x80004003);                 // E_POINTER
inline constexpr HResult e_fail = static_cast<HResult>(0x80004005);                    // E_FAIL
inline constexpr HResult e_outofmemory = static_cast<HResult>(0x8007000E);             // E_OUTOFMEMORY
inline constexpr HResult e_invalidarg = static_cast<HResult>(0x80070057);              // E_INVALIDARG
inline constexpr HResult rpc_e_changed_mode = static_cast<HResult>(0x80010106);        // RPC_E_CHANGED_MODE
inline constexpr HResult wbem_e_not_found = static_cast<HResult>(0x80041002);          // WBEM_E_NOT_FOUND
inline constexpr HResult wbem_e_invalid_parameter = static_cast<HResult>(0x80041008);  // WBEM_E_INVALID_PARAMETER
inline constexpr HResult wbem_e_invalid_namespace = static_cast<HResult>(0x8004100E);  // WBEM_E_INVALID_NAMESPACE
inline constexpr HResult wbem_e_invalid_class = static_cast<HResult>(0x80041010);      // WBEM_E_INVALID_CLASS
}  // namespace hresult

constexpr bool succeeded(HResult hr) { return hr >= 0; }
constexpr bool failed(HResult hr) { return hr < 0; }

// COINIT values.
enum class ComModel : std::uint32_t { multithreaded = 0x0, apartment_threaded = 0x2 };

class ComRuntime {
 public:
  virtual ~ComRuntime() = default;
  // CoInitializeEx for the calling thread.
  virtual HResult initialize(ComModel model) = 0;
  // CoUninitialize for the calling thread; without a matching
  // initialisation it does nothing.
  virtual void uninitialize() = 0;
};

// The apartment of the calling thread as the default runtime keeps it.
struct ComApartment {
  bool initialized = false;
  ComModel model = ComModel::multithreaded;  // meaningful when initialized
  unsigned references = 0;                   // initialisations not yet balanced
};
ComApartment current_com_apartment();

// The default runtime: the per-thread record above.
std::shared_ptr<ComRuntime> make_thread_apartments();

// The process-wide runtime (the default one unless replaced).
std::shared_ptr<ComRuntime> com_runtime();
// Installs `runtime` (nullptr restores the default one). Returns the one
// installed before (null when that was the default).
std::shared_ptr<ComRuntime> set_com_runtime(std::shared_ptr<ComRuntime> runtime);

class ScopedComRuntime {
 public:
  explicit ScopedComRuntime(std::shared_ptr<ComRuntime> r) : previous_(set_com_runtime(std::move(r))) {}
  ~ScopedComRuntime() { set_com_runtime(std::move(previous_)); }
  ScopedComRuntime(const ScopedComRuntime&) = delete;
  ScopedComRuntime& operator=(const ScopedComRuntime&) = delete;

 private:
  std::shared_ptr<ComRuntime> previous_;
};

// CoInitializeEx / CoUninitialize through com_runtime().
HResult co_initialize_ex(ComModel model);
void co_uninitialize();

}  // namespace platform
