#pragma once
// The library's settings over the registry (platform/registry_store.hpp). A
// product keeps its settings in a per-user key, "Software\Korvane\" + the
// user sub-key under the current user's root, and a machine-wide key,
// "SOFTWARE\Korvane\" + the machine sub-key under the local machine's root.
// Values are read and written by name; a scope says which key is meant.
//
// A process without administrator rights sees the machine root read-only;
// machine-wide writes of scope UserThenMachine then go to the elevated
// registry server (platform/elevated_registry.hpp), and only when they would
// change something.
//
// Names, paths and texts are UTF-8 throughout: one name is one value.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/elevated_registry.hpp"
#include "platform/registry_store.hpp"

namespace YQ::GP {

// The elevated registry server's object (methods SetParentPath .. DeleteValue).
using IElevatedRegistryBroker = platform::IElevatedRegistryBroker;

// The registry module's mutex, recursive: held by every library-level
// registry function, the registry keys and the switches. Taken before the
// broker-table mutex (ElevatedRegistry.hpp), never after it.
std::recursive_mutex& registryMutex();

namespace DETAIL {

// Which keys an operation means. Any other value: reads fail, writes go to
// the machine key (like Machine, without the read-only refusal). Deletes and
// queryScopeState tell only User from the rest.
enum class RegistryScope : std::int32_t {
  User = 0,             // reads and writes the user key
  Machine = 1,          // reads the machine key, then its 32-bit view; writes the machine key
  UserThenMachine = 2,  // reads user, machine, 32-bit machine; writes the machine key or the server
};

// The back end of the library-level functions. Every bool is true on
// success.
class IRegistryImpl {
 public:
  virtual ~IRegistryImpl() = default;
  virtual bool readFloat(const char* name, float defaultValue, float& out, RegistryScope scope) = 0;
  virtual bool readInt(const char* name, std::int32_t defaultValue, std::int32_t& out, RegistryScope scope) = 0;
  virtual bool readUInt(const char* name, std::uint32_t defaultValue, std::uint32_t& out, RegistryScope scope) = 0;
  // Leaves `out` as it was on failure.
  virtual bool readString(const char* name, std::string& out, RegistryScope scope) = 0;
  virtual bool writeFloat(const char* name, float value, RegistryScope scope) = 0;
  virtual bool writeInt(const char* name, std::int32_t value, RegistryScope scope) = 0;
  virtual bool writeUInt(const char* name, std::uint32_t value, RegistryScope scope) = 0;
  virtual bool writeString(const char* name, const std::string& value, RegistryScope scope) = 0;
  // Makes the server's parent path the 32-bit view's product folder
  // ("SOFTWARE\Wow6432Node\Korvane\") or the 64-bit one ("SOFTWARE\Korvane\").
  virtual bool selectElevatedMachineKey(bool use32) = 0;
  virtual bool deleteRegistryValue(const char* name, RegistryScope scope) = 0;
  // The sub-key with everything below it.
  virtual bool deleteRegistryKey(const char* name, RegistryScope scope) = 0;
  virtual bool queryScopeState(RegistryScope scope) = 0;
  virtual void flush() = 0;
  virtual bool isMachineKeyReadOnly() = 0;
  // The next openKeys opens the machine key for reading only; machine writes
  // of scope Machine fail from now on.
  virtual void setReadOnly() = 0;
};

// The back end over the process's registry store.
class ATLRegistryImpl final : public IRegistryImpl {
 public:
  using Key = platform::RegistryStore::Key;

  ATLRegistryImpl();
  ~ATLRegistryImpl() override;
  ATLRegistryImpl(const ATLRegistryImpl&) = delete;
  ATLRegistryImpl& operator=(const ATLRegistryImpl&) = delete;

  // Closes the keys, then creates or opens them in the process's store.
  void openKeys(const std::string& machineSubKey, const std::string& userSubKey);
  void closeKeys();
  // The server's object, made on first need; then selects the machine
  // sub-key as its key. False when there is no object or it refuses.
  bool ensureBroker();
  bool writeStringElevated(const char* name, const std::string& value);
  bool writeUIntElevated(const char* name, std::uint32_t value);

  bool readFloat(const char* name, float defaultValue, float& out, RegistryScope scope) override;
  bool readInt(const char* name, std::int32_t defaultValue, std::int32_t& out, RegistryScope scope) override;
  bool readUInt(const char* name, std::uint32_t defaultValue, std::uint32_t& out, RegistryScope scope) override;
  bool readString(const char* name, std::string& out, RegistryScope scope) override;
  bool writeFloat(const char* name, float value, RegistryScope scope) override;
  bool writeInt(const char* name, std::int32_t value, RegistryScope scope) override;
  bool writeUInt(const char* name, std::uint32_t value, RegistryScope scope) override;
  bool writeString(const char* name, const std::string& value, RegistryScope scope) override;
  bool selectElevatedMachineKey(bool use32) override;
  bool deleteRegistryValue(const char* name, RegistryScope scope) override;
  bool deleteRegistryKey(const char* name, RegistryScope scope) override;
  bool queryScopeState(RegistryScope scope) override;
  void flush() override;
  bool isMachineKeyReadOnly() override;
  void setReadOnly() override;

  // The open keys (null when not allocated; a holder whose key could not be
  // opened holds a closed key).
  const Key* userKey() const { return userKey_.get(); }
  const Key* machineKey() const { return machineKey_.get(); }
  const Key* machineKey32() const { return machineKey32_.get(); }
  bool keysOpen() const { return keysOpen_; }
  bool hasBroker() const { return broker_ != nullptr; }

 private:
  bool readRaw(const char* name, std::uint32_t& bits, RegistryScope scope);
  bool brokerAnswered(platform::HResult hr);
  Key* writeTarget(RegistryScope scope);

  bool keysOpen_ = false;
  std::unique_ptr<Key> userKey_;
  std::unique_ptr<Key> machineKey_;
  std::unique_ptr<Key> machineKey32_;
  bool machineKeyReadOnly_ = true;
  bool readOnlyRequested_ = false;
  std::shared_ptr<IElevatedRegistryBroker> broker_;
  std::string machineSubKey_;
  std::shared_ptr<platform::RegistryStore> store_;  // the store the keys belong to
};

// The registry module's process-wide state, one of the start-up objects
// (StartupGlobals.hpp).
struct RegistryModuleState {
  std::recursive_mutex mutex;  // registryMutex
  std::unique_ptr<ATLRegistryImpl> backEnd;
  std::string productKeyName;
};
extern RegistryModuleState registryModuleState;

}  // namespace DETAIL

// The library-level functions over one process-wide back end. Each holds
// registryMutex for its whole run. Without a back end (before initialize,
// after shutdown) reads give their default and everything else fails.
namespace Registry {

using Scope = DETAIL::RegistryScope;

// Makes a new back end over the given sub-keys (a back end made before is
// flushed and destroyed first). Always true.
bool initialize(const std::string& machineSubKey, const std::string& userSubKey);
bool initialize(const std::string& subKey);
// Opens the keys of the existing back end again.
void reopen(const std::string& machineSubKey, const std::string& userSubKey);
void reopen(const std::string& subKey);
bool isInitialized();
// Flushes and destroys the back end. Always true.
bool shutdown();
// The user sub-key of the last initialize.
const std::string& productKeyName();

// On failure the output takes the default.
bool readString(const char* name, const char* defaultValue, std::string& out, Scope scope);
bool readString(const char* name, const std::string& defaultValue, std::string& out, Scope scope);
bool readUInt(const char* name, std::uint32_t defaultValue, std::uint32_t& out, Scope scope);
bool readInt(const char* name, std::int32_t defaultValue, std::int32_t& out, Scope scope);
bool readFloat(const char* name, float defaultValue, float& out, Scope scope);
bool readBool(const char* name, bool defaultValue, bool& out, Scope scope);

// With scope UserThenMachine and a read-only machine key, a value the
// machine key already holds is not written again (no server is started).
bool writeString(const char* name, const char* value, Scope scope);
bool writeString(const char* name, const std::string& value, Scope scope);
bool writeUInt(const char* name, std::uint32_t value, Scope scope);
bool writeInt(const char* name, std::int32_t value, Scope scope);
bool writeFloat(const char* name, float value, Scope scope);
bool writeBool(const char* name, bool value, Scope scope);

bool deleteValue(const char* name, Scope scope);
bool deleteKey(const char* subKey, Scope scope);
bool queryScopeState(Scope scope);
void flush();
bool selectElevatedMachineKey(bool use32);
void setReadOnly();

// The back end (null when none); for the registry module's own code and tests.
DETAIL::ATLRegistryImpl* backEnd();

}  // namespace Registry

}  // namespace YQ::GP
