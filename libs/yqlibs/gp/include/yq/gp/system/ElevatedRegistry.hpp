#pragma once
// Elevated registry access: whether the process runs with administrator
// rights (its effective user id is root), whether user account control is on,
// and the elevated registry server's object, started once through the
// elevation connector and then shared between threads through the COM global
// interface table, with a use count per thread.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "yq/gp/system/Registry.hpp"

namespace YQ::GP {

// Whether the process runs with administrator rights; set by
// initElevatedRegistry (false until then).
extern std::atomic<bool> processIsElevated;

// The broker-table mutex, recursive: guards the thread table, the table
// cookie, the registering thread and the user account control check. Taken
// after registryMutex, never before it.
std::recursive_mutex& brokerTableMutex();

// Refreshes processIsElevated; then, unless done before, initialises COM for
// the calling thread and remembers it. False when it was done before or COM
// refuses.
bool initElevatedRegistry();
// Revokes the shared object from the global interface table, uninitialises
// COM and forgets the init thread. Thread entries stay.
void deinitElevatedRegistry();
// Whether the effective user id is root.
bool checkProcessElevated();
// False for an elevated process; otherwise whether the local machine's
// "SOFTWARE\Microsoft\Windows\CurrentVersion\Policies\System" key has no
// "EnableLUA" of 0 (a missing key or value means off).
bool isUACEnabled();
// The calling thread's server object, or null. Each object returned must be
// given back once with releaseElevatedRegistry on the same thread; it stays
// valid until then.
IElevatedRegistryBroker* acquireElevatedRegistry();
void releaseElevatedRegistry(IElevatedRegistryBroker* object);

// The same under the names the registry keys use.
inline bool initializeComForElevation() { return initElevatedRegistry(); }
inline IElevatedRegistryBroker* acquireElevatedRegistryBroker() { return acquireElevatedRegistry(); }
inline void releaseElevatedRegistryBroker(IElevatedRegistryBroker* object) { releaseElevatedRegistry(object); }

namespace DETAIL {

// One thread's share of the server object.
struct ElevatedRegistryEntry {
  std::shared_ptr<IElevatedRegistryBroker> object;
  std::uint64_t uses = 0;
};

// The process-wide state, one of the start-up objects (StartupGlobals.hpp).
struct ElevatedRegistryState {
  std::recursive_mutex mutex;                              // the broker-table mutex
  std::map<std::uint32_t, ElevatedRegistryEntry> threads;  // by kernel thread id
  std::uint32_t cookie = 0;                                // global interface table cookie; 0: none
  std::uint32_t registeringThread = 0;
  std::atomic<std::uint32_t> initThread{0};  // 0: not initialised
};
extern ElevatedRegistryState elevatedRegistryState;

}  // namespace DETAIL

}  // namespace YQ::GP
