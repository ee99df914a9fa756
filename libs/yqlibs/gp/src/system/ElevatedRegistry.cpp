/*
 * Shares one elevated registry broker between threads. The state, under a recursive mutex, holds a
 * global interface table cookie and one counted entry per thread; the first acquire creates and
 * registers the broker, and other threads fetch their own pointer through the cookie.
 * initElevatedRegistry should come first, each successful acquire needs a release on the same
 * thread, and deinitElevatedRegistry belongs on the initialising thread.
 */
#include "yq/gp/system/ElevatedRegistry.hpp"

#include <string>

#include "platform/com.hpp"
#include "platform/console.hpp"
#include "platform/elevated_broker.hpp"
#include "platform/process_identity.hpp"
#include "yq/gp/system/ElevatedBroker.hpp"

namespace YQ::GP {

std::atomic<bool> processIsElevated{false};

namespace {

DETAIL::ElevatedRegistryState& state() { return DETAIL::elevatedRegistryState; }

platform::HResult comInitialize() { return platform::co_initialize_ex(platform::ComModel::apartment_threaded); }

}  // namespace

std::recursive_mutex& brokerTableMutex() { return state().mutex; }

bool checkProcessElevated() { return platform::process_is_elevated(); }

bool isUACEnabled() {
  // An elevated process needs no broker, so the answer is false whatever the policy says.
  if (processIsElevated.load()) return false;
  std::lock_guard lock(brokerTableMutex());
  return detail::uacPolicyEnabled();
}

bool initElevatedRegistry() {
  processIsElevated.store(checkProcessElevated());
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // A second call fails and adds no COM initialisation, though the elevation flag has been
  // refreshed by then.
  if (s.initThread.load() != 0) return false;
  const platform::HResult hr = comInitialize();
  if (hr != platform::hresult::s_ok && hr != platform::hresult::s_false) return false;
  s.initThread.store(platform::current_thread_id());
  return true;
}

void deinitElevatedRegistry() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.initThread.load() == 0) return;
  if (s.cookie != 0) {
    // The cookie has to be revoked while COM is still initialised.
    platform::global_interface_table().revoke_interface(s.cookie);
    s.cookie = 0;
  }
  platform::co_uninitialize();
  s.initThread.store(0);
}

IElevatedRegistryBroker* acquireElevatedRegistry() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const std::uint32_t thread = platform::current_thread_id();
  // A thread that already has an entry gets the same pointer and only raises its count.
  if (const auto it = s.threads.find(thread); it != s.threads.end()) {
    ++it->second.uses;
    return it->second.object.get();
  }
  std::shared_ptr<IElevatedRegistryBroker> object;
  if (s.cookie != 0) {
    // COM pointers belong to an apartment, so the table supplies one valid for this thread.
    if (platform::global_interface_table().get_interface(s.cookie, object) != platform::hresult::s_ok || !object)
      return nullptr;
    IElevatedRegistryBroker* const raw = object.get();
    s.threads.emplace(thread, DETAIL::ElevatedRegistryEntry{std::move(object), 1});
    return raw;
  }
  const std::u16string moniker = u"Elevation:Administrator!new:" + std::u16string(platform::registry_broker_clsid);
  if (platform::elevated_connector_service().get()->get_registry_object(moniker, object) != platform::hresult::s_ok ||
      !object)
    return nullptr;
  std::uint32_t cookie = 0;
  // Cookie 0 stands for "nothing registered" throughout, so it cannot be accepted as a result.
  if (platform::global_interface_table().register_interface(object, cookie) != platform::hresult::s_ok || cookie == 0) {
    s.cookie = 0;
    return nullptr;
  }
  IElevatedRegistryBroker* const raw = object.get();
  s.threads.emplace(thread, DETAIL::ElevatedRegistryEntry{std::move(object), 1});
  s.cookie = cookie;
  s.registeringThread = thread;
  return raw;
}

void releaseElevatedRegistry(IElevatedRegistryBroker* object) {
  auto& s = state();
  std::shared_ptr<IElevatedRegistryBroker> released;  // let go of after the lock
  std::lock_guard lock(s.mutex);
  const std::uint32_t thread = platform::current_thread_id();
  const auto it = s.threads.find(thread);
  // A pointer that this thread did not acquire is ignored.
  if (it == s.threads.end() || it->second.object.get() != object) return;
  if (it->second.uses > 1) {
    --it->second.uses;
    return;
  }
  released = std::move(it->second.object);
  s.threads.erase(it);
  // The registration ends with the registering thread's last use, unless that is the initialising
  // thread, whose registration lasts until deinitElevatedRegistry. The next acquire after a revoke
  // creates a new broker.
  if (thread == s.registeringThread && thread != s.initThread.load()) {
    platform::global_interface_table().revoke_interface(s.cookie);
    s.cookie = 0;
    s.registeringThread = 0;
  }
}

}  // namespace YQ::GP
