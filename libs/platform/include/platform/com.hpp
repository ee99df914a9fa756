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
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "platform/service.hpp"

namespace platform {

using HResult = std::int32_t;

namespace hresult {
inline constexpr HResult s_ok = 0;                                                     // S_OK
inline constexpr HResult s_false = 1;                                                  // S_FALSE
inline constexpr HResult e_nointerface = static_cast<HResult>(0x80004002);             // E_NOINTERFACE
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
  // Whether the calling thread is in an apartment. By default the record
  // the default runtime keeps (current_com_apartment()).
  virtual bool thread_initialized();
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
Service<ComRuntime>& com_runtime_service();
std::shared_ptr<ComRuntime> com_runtime();
// Installs `runtime` (nullptr restores the default one). Returns the one
// installed before (null when that was the default).
std::shared_ptr<ComRuntime> set_com_runtime(std::shared_ptr<ComRuntime> runtime);

class ScopedComRuntime : public ScopedService<ComRuntime> {
 public:
  explicit ScopedComRuntime(std::shared_ptr<ComRuntime> r) : ScopedService(com_runtime_service(), std::move(r)) {}
};

// CoInitializeEx / CoUninitialize through com_runtime().
HResult co_initialize_ex(ComModel model);
void co_uninitialize();
bool com_thread_initialized();

// The standard global interface table (CLSID_StdGlobalInterfaceTable): one
// table per process from cookie to object, through which an object made on
// one thread is handed to others. In-process objects are shared as they are.
class GlobalInterfaceTable {
 public:
  // Registers `object` under the interface type I; the cookie is never 0.
  template <class I>
  HResult register_interface(std::shared_ptr<I> object, std::uint32_t& cookie) {
    return register_object(std::static_pointer_cast<void>(std::move(object)), &interface_id<I>, cookie);
  }
  // The object registered under `cookie` for I: E_INVALIDARG for an unknown
  // cookie, E_NOINTERFACE for one registered under another interface.
  template <class I>
  HResult get_interface(std::uint32_t cookie, std::shared_ptr<I>& out) {
    std::shared_ptr<void> object;
    const HResult hr = get_object(cookie, &interface_id<I>, object);
    out = hr == hresult::s_ok ? std::static_pointer_cast<I>(std::move(object)) : nullptr;
    return hr;
  }
  // E_INVALIDARG for an unknown cookie.
  HResult revoke_interface(std::uint32_t cookie);
  // The number of registered objects.
  std::size_t size() const;

 private:
  template <class I>
  static inline const char interface_id = 0;
  HResult register_object(std::shared_ptr<void> object, const void* iid, std::uint32_t& cookie);
  HResult get_object(std::uint32_t cookie, const void* iid, std::shared_ptr<void>& out);
};

// The process's table.
GlobalInterfaceTable& global_interface_table();

}  // namespace platform
