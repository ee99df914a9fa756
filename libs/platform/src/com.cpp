/*
 * Keeps the COM state of each thread and a process-wide table of shared objects. The free
 * functions forward to whichever runtime the service currently holds; the default one counts
 * initializations in a thread-local apartment. The object table is separate from that: registering
 * gives a cookie, and the cookie fetches the object until it is revoked.
 */
#include "platform/com.hpp"

#include <map>
#include <mutex>
#include <utility>

namespace platform {

namespace {

thread_local ComApartment t_apartment;

class ThreadApartments final : public ComRuntime {
 public:
  // The first call on a thread gives s_ok and a count of 1; a second with the same model gives
  // s_false and 2, so two uninitialize calls are then needed. A different model is refused without
  // counting, so that call must not be balanced.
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

}  // namespace

ComApartment current_com_apartment() { return t_apartment; }

bool ComRuntime::thread_initialized() { return current_com_apartment().initialized; }

std::shared_ptr<ComRuntime> make_thread_apartments() { return std::make_shared<ThreadApartments>(); }

Service<ComRuntime>& com_runtime_service() {
  // Never deleted, so threads and static destructors that run late can still use it.
  static Service<ComRuntime>& service = *new Service<ComRuntime>(&make_thread_apartments);
  return service;
}

std::shared_ptr<ComRuntime> com_runtime() { return com_runtime_service().get(); }

std::shared_ptr<ComRuntime> set_com_runtime(std::shared_ptr<ComRuntime> runtime) {
  return com_runtime_service().set(std::move(runtime));
}

HResult co_initialize_ex(ComModel model) { return com_runtime()->initialize(model); }

void co_uninitialize() { com_runtime()->uninitialize(); }

bool com_thread_initialized() { return com_runtime()->thread_initialized(); }

// ---- the global interface table ----

namespace {

struct TableEntry {
  std::shared_ptr<void> object;
  // Compared by address in get_object, so callers must pass the same pointer they registered with,
  // not one to an equal value.
  const void* iid = nullptr;
};

struct Table {
  std::mutex m;
  std::map<std::uint32_t, TableEntry> entries;
  std::uint32_t last_cookie = 0;
};

Table& table() {
  static Table t;
  return t;
}

}  // namespace

HResult GlobalInterfaceTable::register_object(std::shared_ptr<void> object, const void* iid, std::uint32_t& cookie) {
  cookie = 0;
  if (!object) return hresult::e_invalidarg;
  Table& t = table();
  std::lock_guard g(t.m);
  // Cookies are not reused while registered; 0 is never one.
  std::uint32_t next = t.last_cookie;
  do {
    // After 0xFFFFFFFF the increment wraps to 0, which becomes 1; if 1 is still registered, the
    // loop goes on to 2.
    if (++next == 0) next = 1;
  } while (t.entries.count(next) != 0);
  t.last_cookie = next;
  t.entries.emplace(next, TableEntry{std::move(object), iid});
  cookie = next;
  return hresult::s_ok;
}

HResult GlobalInterfaceTable::get_object(std::uint32_t cookie, const void* iid, std::shared_ptr<void>& out) {
  // Cleared first, so a failed lookup leaves null and not the caller's earlier object.
  out.reset();
  Table& t = table();
  std::lock_guard g(t.m);
  const auto it = t.entries.find(cookie);
  if (it == t.entries.end()) return hresult::e_invalidarg;
  if (it->second.iid != iid) return hresult::e_nointerface;
  out = it->second.object;
  return hresult::s_ok;
}

HResult GlobalInterfaceTable::revoke_interface(std::uint32_t cookie) {
  // Declared before the guard and so destroyed after it. The object's destructor may then call the
  // table again without locking the same mutex twice.
  std::shared_ptr<void> released;  // let go of outside the lock
  Table& t = table();
  std::lock_guard g(t.m);
  const auto it = t.entries.find(cookie);
  if (it == t.entries.end()) return hresult::e_invalidarg;
  released = std::move(it->second.object);
  t.entries.erase(it);
  return hresult::s_ok;
}

std::size_t GlobalInterfaceTable::size() const {
  Table& t = table();
  std::lock_guard g(t.m);
  return t.entries.size();
}

GlobalInterfaceTable& global_interface_table() {
  static GlobalInterfaceTable instance;
  return instance;
}

}  // namespace platform
