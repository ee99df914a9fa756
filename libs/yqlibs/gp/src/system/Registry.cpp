/*
 * Stores settings as registry values below a per-user and a machine-wide key. The free functions
 * in Registry mostly take the module mutex and forward to a single back end that holds the open
 * keys; with no back end, reads yield their default and other operations false or nothing. Writes
 * with scope UserThenMachine go to the machine key, or through an elevated broker when that key
 * could only be opened for reading. initialize must come before use, and shutdown flushes and
 * drops the back end.
 */
#include "yq/gp/system/Registry.hpp"

#include <bit>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/elevated_broker.hpp"
#include "platform/win_error.hpp"
#include "yq/gp/text/TextConversions.hpp"

namespace YQ::GP {

// Recursive, so a caller may hold it across several Registry calls, and the comparison inside
// writeByRule can lock it again.
std::recursive_mutex& registryMutex() { return DETAIL::registryModuleState.mutex; }

namespace DETAIL {

namespace {

using platform::RegAccess;
using platform::RegRoot;
using platform::RegValue;
using platform::RegView;
namespace win_error = platform::win_error;
namespace hresult = platform::hresult;

// Both prefixes end in a backslash because openKeys appends the sub-key directly.
constexpr std::string_view kUserPrefix = "Software\\Korvane\\";
constexpr std::string_view kMachinePrefix = "SOFTWARE\\Korvane\\";

// A null name is the key's default value, as in the registry.
std::string_view nameOf(const char* name) { return name ? std::string_view(name) : std::string_view(); }

// Both tests are needed: the pointer is null before openKeys, and the key object stays closed when
// opening it failed.
bool isOpen(const ATLRegistryImpl::Key* key) { return key != nullptr && key->is_open(); }

// Deletes `name` below `parent` with every key below it, depth first in
// enumeration order; stops at the first key that cannot be deleted.
bool deleteTree(platform::RegistryStore& store, const ATLRegistryImpl::Key& parent, std::string_view name) {
  ATLRegistryImpl::Key sub;
  if (store.open_key(parent, name, RegAccess::read_write, sub) != win_error::success) return false;
  std::string child;
  // The index stays 0 because each deletion moves the next key to the front: with A, B and C,
  // deleting A puts B at 0, and counting up would skip it. A failed deletion returns at once, so
  // the loop cannot spin on one key. Keys already deleted by then are not restored.
  while (store.enum_key(sub, 0, child) == win_error::success)
    if (!deleteTree(store, sub, child)) return false;
  // An open handle would keep the deleted key alive until it was closed.
  sub.close();
  return store.delete_key(parent, name) == win_error::success;
}

}  // namespace

ATLRegistryImpl::ATLRegistryImpl() = default;

ATLRegistryImpl::~ATLRegistryImpl() {
  // Nothing is flushed here; initialize and shutdown call flush before they drop the back end.
  if (keysOpen_) closeKeys();
}

// Can be called again on the same object: old keys are closed first, while the read-only request
// and a cached broker stay. The machine sub-key is remembered because ensureBroker has to pass it
// on.
void ATLRegistryImpl::openKeys(const std::string& machineSubKey, const std::string& userSubKey) {
  closeKeys();
  machineSubKey_ = machineSubKey;
  store_ = platform::registry_store();

  // The object is made even if creating the key fails; it then stays closed, and isOpen turns user
  // reads and writes into failures.
  userKey_ = std::make_unique<Key>();
  Key user;
  if (store_->create_key(RegRoot::current_user, std::string(kUserPrefix) + userSubKey, user) == win_error::success)
    *userKey_ = std::move(user);

  const std::string machinePath = std::string(kMachinePrefix) + machineSubKey;
  machineKey_ = std::make_unique<Key>();
  Key machine;
  const auto openForReading = [&] {
    // Set before the attempt, so a machine key that cannot be opened at all also counts as
    // read-only and UserThenMachine writes go to the broker.
    machineKeyReadOnly_ = true;
    if (store_->open_key(RegRoot::local_machine, machinePath, RegAccess::read, machine, RegView::view64) ==
        win_error::success)
      *machineKey_ = std::move(machine);
  };
  // With read-only requested the machine key is never created. Otherwise creating it doubles as
  // the test for write access, and a refusal falls back to reading.
  if (readOnlyRequested_) {
    openForReading();
  } else if (store_->create_key(RegRoot::local_machine, machinePath, machine, RegView::view64) == win_error::success) {
    machineKeyReadOnly_ = false;
    *machineKey_ = std::move(machine);
  } else {
    openForReading();
  }

  // The 32-bit view is opened for reading only, as a last place to look for values; if it is
  // absent, machineKey32_ stays null.
  Key machine32;
  if (store_->open_key(RegRoot::local_machine, machinePath, RegAccess::read, machine32, RegView::view32) ==
      win_error::success)
    machineKey32_ = std::make_unique<Key>(std::move(machine32));

  // Says that openKeys has run, not that any key was opened.
  keysOpen_ = true;
}

void ATLRegistryImpl::closeKeys() {
  userKey_.reset();
  machineKey_.reset();
  machineKey32_.reset();
  keysOpen_ = false;
}

bool ATLRegistryImpl::ensureBroker() {
  if (!broker_) {
    const std::u16string moniker = u"Elevation:Administrator!new:" + std::u16string(platform::registry_broker_clsid);
    std::shared_ptr<IElevatedRegistryBroker> broker;
    if (platform::elevated_connector_service().get()->get_registry_object(moniker, broker) != hresult::s_ok || !broker)
      return false;
    broker_ = std::move(broker);
  }
  // The key name is sent on each use, so a sub-key changed by a later openKeys also reaches a
  // broker that was kept.
  return brokerAnswered(broker_->SetKeyName(utf8ToWide(machineSubKey_)));
}

bool ATLRegistryImpl::brokerAnswered(platform::HResult hr) {
  // A server that went away is given up; the next use starts a new one.
  if (hr == hresult::rpc_e_disconnected) broker_.reset();
  return hr == hresult::s_ok;
}

bool ATLRegistryImpl::writeStringElevated(const char* name, const std::string& value) {
  if (!ensureBroker()) return false;
  return brokerAnswered(broker_->SetString(utf8ToWide(std::string(nameOf(name))), utf8ToWide(value)));
}

bool ATLRegistryImpl::writeUIntElevated(const char* name, std::uint32_t value) {
  if (!ensureBroker()) return false;
  return brokerAnswered(broker_->SetDWord(utf8ToWide(std::string(nameOf(name))), value));
}

// Reads any value of up to four bytes as a little-endian number, whatever its registry type. The
// two bytes 01 02 give 0x0201, which is 513, and an empty value succeeds with 0.
bool ATLRegistryImpl::readRaw(const char* name, std::uint32_t& bits, RegistryScope scope) {
  const auto query = [&](const Key* key) {
    if (!isOpen(key)) return false;
    RegValue value;
    // A value longer than four bytes counts as not found, so the search goes on to the next key.
    if (store_->query_value(*key, nameOf(name), value) != win_error::success || value.data.size() > 4) return false;
    // The bytes as they are, whatever the value's type; the rest stays 0.
    std::uint8_t bytes[4] = {0, 0, 0, 0};
    std::memcpy(bytes, value.data.data(), value.data.size());
    // Built by shifts, so the result does not depend on the machine's byte order.
    bits = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
           std::uint32_t(bytes[3]) << 24;
    return true;
  };
  if (scope == RegistryScope::User || scope == RegistryScope::UserThenMachine) {
    if (query(userKey_.get())) return true;
  }
  if (scope != RegistryScope::Machine && scope != RegistryScope::UserThenMachine) return false;
  // The 64-bit view wins; the 32-bit view is asked only if the first gives nothing usable.
  return query(machineKey_.get()) || query(machineKey32_.get());
}

bool ATLRegistryImpl::readFloat(const char* name, float defaultValue, float& out, RegistryScope scope) {
  std::uint32_t bits = 0;
  const bool ok = readRaw(name, bits, scope);
  // The bits are reinterpreted, not converted: a stored 0x3F800000 reads as 1.0, while a stored 1
  // is a tiny fraction.
  out = ok ? std::bit_cast<float>(bits) : defaultValue;
  return ok;
}

bool ATLRegistryImpl::readInt(const char* name, std::int32_t defaultValue, std::int32_t& out, RegistryScope scope) {
  std::uint32_t bits = 0;
  const bool ok = readRaw(name, bits, scope);
  out = ok ? static_cast<std::int32_t>(bits) : defaultValue;
  return ok;
}

bool ATLRegistryImpl::readUInt(const char* name, std::uint32_t defaultValue, std::uint32_t& out, RegistryScope scope) {
  std::uint32_t bits = 0;
  const bool ok = readRaw(name, bits, scope);
  out = ok ? bits : defaultValue;
  return ok;
}

// Searches the keys in the same order as readRaw, but accepts only the string types. `out` is left
// alone on failure; Registry::readString fills in the default.
bool ATLRegistryImpl::readString(const char* name, std::string& out, RegistryScope scope) {
  const auto query = [&](const Key* key) {
    if (!isOpen(key)) return false;
    RegValue value;
    if (store_->query_value(*key, nameOf(name), value) != win_error::success) return false;
    if (value.type != platform::RegType::sz && value.type != platform::RegType::expand_sz &&
        value.type != platform::RegType::multi_sz)
      return false;
    auto text = value.as_string();
    if (!text) return false;
    out = std::move(*text);
    return true;
  };
  if (scope == RegistryScope::User) return query(userKey_.get());
  if (scope != RegistryScope::Machine && scope != RegistryScope::UserThenMachine) return false;
  if (scope == RegistryScope::UserThenMachine && query(userKey_.get())) return true;
  return query(machineKey_.get()) || query(machineKey32_.get());
}

// UserThenMachine writes to the machine key, although reads with that scope look at the user key
// first. A value in the user key therefore goes on hiding what is written here.
ATLRegistryImpl::Key* ATLRegistryImpl::writeTarget(RegistryScope scope) {
  if (scope == RegistryScope::User) return userKey_.get();
  if (scope == RegistryScope::Machine && readOnlyRequested_) return nullptr;
  return machineKey_.get();
}

bool ATLRegistryImpl::writeFloat(const char* name, float value, RegistryScope scope) {
  // Stores the bit pattern as a DWORD, the form that readFloat turns back without loss.
  return writeUInt(name, std::bit_cast<std::uint32_t>(value), scope);
}

bool ATLRegistryImpl::writeInt(const char* name, std::int32_t value, RegistryScope scope) {
  return writeUInt(name, static_cast<std::uint32_t>(value), scope);
}

bool ATLRegistryImpl::writeUInt(const char* name, std::uint32_t value, RegistryScope scope) {
  // Only this scope goes through the broker. A plain Machine write stays with the store and fails
  // if the key does not permit it.
  if (scope == RegistryScope::UserThenMachine && isMachineKeyReadOnly()) return writeUIntElevated(name, value);
  Key* key = writeTarget(scope);
  if (!isOpen(key)) return false;
  return store_->set_value(*key, nameOf(name), RegValue::dword(value)) == win_error::success;
}

bool ATLRegistryImpl::writeString(const char* name, const std::string& value, RegistryScope scope) {
  if (scope == RegistryScope::UserThenMachine && isMachineKeyReadOnly()) return writeStringElevated(name, value);
  Key* key = writeTarget(scope);
  if (!isOpen(key)) return false;
  return store_->set_value(*key, nameOf(name), RegValue::string(std::string_view(value))) == win_error::success;
}

// The choice lives in the broker and is not remembered here, so a broker started after a
// disconnect has to be told again.
bool ATLRegistryImpl::selectElevatedMachineKey(bool use32) {
  if (!ensureBroker()) return false;
  return brokerAnswered(broker_->SetParentPath(use32 ? u"SOFTWARE\\Wow6432Node\\Korvane\\" : u"SOFTWARE\\Korvane\\"));
}

// Each scope other than User means the 64-bit machine key. The 32-bit view is not touched, so a
// later read may still find a value of that name there.
bool ATLRegistryImpl::deleteRegistryValue(const char* name, RegistryScope scope) {
  const Key* key = scope == RegistryScope::User ? userKey_.get() : machineKey_.get();
  if (!isOpen(key)) return false;
  return store_->delete_value(*key, nameOf(name)) == win_error::success;
}

bool ATLRegistryImpl::deleteRegistryKey(const char* name, RegistryScope scope) {
  const Key* key = scope == RegistryScope::User ? userKey_.get() : machineKey_.get();
  // An empty name would be the product key itself.
  if (!isOpen(key) || nameOf(name).empty()) return false;
  return deleteTree(*store_, *key, nameOf(name));
}

bool ATLRegistryImpl::queryScopeState(RegistryScope) { return false; }

void ATLRegistryImpl::flush() {
  // Besides skipping needless work, the key test protects store_, which is not set until openKeys
  // has run.
  if (isOpen(userKey_.get()) || isOpen(machineKey_.get())) store_->flush();
}

bool ATLRegistryImpl::isMachineKeyReadOnly() { return machineKeyReadOnly_; }

// Blocks Machine writes at once, but a machine key already open for writing stays so until the
// next openKeys.
void ATLRegistryImpl::setReadOnly() { readOnlyRequested_ = true; }

}  // namespace DETAIL

namespace Registry {

namespace {

using DETAIL::registryModuleState;

// The result must be kept in a variable; a discarded lock would be released immediately.
std::unique_lock<std::recursive_mutex> locked() { return std::unique_lock(registryModuleState.mutex); }

// Callers should hold the mutex, since initialize and shutdown replace the object.
DETAIL::ATLRegistryImpl* current() { return registryModuleState.backEnd.get(); }

// Runs `fn` on the back end under the mutex; without one the result is a
// default value (false).
template <class Fn>
auto onBackEnd(Fn fn) {
  // Held until `fn` returns, so the back end cannot be dropped in the middle of a call. Result may
  // also be void, in which case the last line is a plain return; reopen, flush and setReadOnly
  // rely on that.
  auto lock = locked();
  using Result = decltype(fn(std::declval<DETAIL::ATLRegistryImpl&>()));
  if (auto* backEnd = current()) return fn(*backEnd);
  return Result();
}

// A read whose output takes the default on failure, with or without a back end.
template <class T, class Fn>
bool readOrDefault(T& out, const T& defaultValue, Fn fn) {
  const bool ok = onBackEnd(fn);
  // The default is written here too, because with no back end `fn` never ran and `out` would
  // otherwise keep its old content.
  if (!ok) out = defaultValue;
  return ok;
}

// The machine-wide write rule: with scope UserThenMachine and a read-only
// machine key, a value the machine key already holds is not written again.
template <class Unchanged, class Write>
bool writeByRule(Scope scope, Unchanged unchanged, Write write) {
  return onBackEnd([&](DETAIL::ATLRegistryImpl& b) {
    // Runs under the same lock as the write, so nothing in this module can change the value
    // between the two. Without this shortcut, saving an unchanged setting would still start the
    // elevated broker.
    if (scope == Scope::UserThenMachine && b.isMachineKeyReadOnly() && unchanged()) return true;
    return write(b);
  });
}

}  // namespace

// Replaces any earlier back end, flushing it first. The result is true even if no key could be
// opened; that shows later, when reads and writes fail. The new object knows nothing of an earlier
// setReadOnly.
bool initialize(const std::string& machineSubKey, const std::string& userSubKey) {
  auto lock = locked();
  registryModuleState.productKeyName = userSubKey;
  if (auto& old = registryModuleState.backEnd) {
    old->flush();
    old.reset();
  }
  auto backEnd = std::make_unique<DETAIL::ATLRegistryImpl>();
  backEnd->openKeys(machineSubKey, userSubKey);
  registryModuleState.backEnd = std::move(backEnd);
  return true;
}

bool initialize(const std::string& subKey) { return initialize(subKey, subKey); }

void reopen(const std::string& machineSubKey, const std::string& userSubKey) {
  // Keeps the back end object, so calling setReadOnly and then reopen makes the machine key open
  // for reading only. With no back end this does nothing.
  onBackEnd([&](DETAIL::ATLRegistryImpl& b) { b.openKeys(machineSubKey, userSubKey); });
}

void reopen(const std::string& subKey) { reopen(subKey, subKey); }

bool isInitialized() {
  auto lock = locked();
  return current() != nullptr;
}

// Can be repeated, and initialize may follow; productKeyName keeps its last value.
bool shutdown() {
  auto lock = locked();
  if (auto& backEnd = registryModuleState.backEnd) {
    backEnd->flush();
    backEnd.reset();
  }
  return true;
}

// The reference is to shared state that initialize overwrites, so copy it or hold registryMutex
// while using it.
const std::string& productKeyName() { return registryModuleState.productKeyName; }

// The pointer ends with the next initialize or shutdown; hold registryMutex for as long as it is
// used.
DETAIL::ATLRegistryImpl* backEnd() { return current(); }

bool readString(const char* name, const std::string& defaultValue, std::string& out, Scope scope) {
  return readOrDefault(out, defaultValue, [&](DETAIL::ATLRegistryImpl& b) { return b.readString(name, out, scope); });
}

bool readString(const char* name, const char* defaultValue, std::string& out, Scope scope) {
  // A null default is read as an empty string, since std::string cannot be built from null.
  return readString(name, std::string(defaultValue ? defaultValue : ""), out, scope);
}

bool readUInt(const char* name, std::uint32_t defaultValue, std::uint32_t& out, Scope scope) {
  return readOrDefault(out, defaultValue,
                       [&](DETAIL::ATLRegistryImpl& b) { return b.readUInt(name, defaultValue, out, scope); });
}

bool readInt(const char* name, std::int32_t defaultValue, std::int32_t& out, Scope scope) {
  return readOrDefault(out, defaultValue,
                       [&](DETAIL::ATLRegistryImpl& b) { return b.readInt(name, defaultValue, out, scope); });
}

bool readFloat(const char* name, float defaultValue, float& out, Scope scope) {
  return readOrDefault(out, defaultValue,
                       [&](DETAIL::ATLRegistryImpl& b) { return b.readFloat(name, defaultValue, out, scope); });
}

// Booleans are stored as numbers, and anything but 0 is true, so a stored 2 reads as true. On
// failure readInt has put 1 or 0 for the default into `number`, which gives the default back.
bool readBool(const char* name, bool defaultValue, bool& out, Scope scope) {
  std::int32_t number = 0;
  const bool ok = readInt(name, defaultValue ? 1 : 0, number, scope);
  out = number != 0;
  return ok;
}

bool writeString(const char* name, const std::string& value, Scope scope) {
  return writeByRule(
      scope,
      [&] {
        std::string stored;
        // Machine scope includes the 32-bit view, so an equal value found only there also counts
        // as already stored.
        return readString(name, std::string(), stored, Scope::Machine) && stored == value;
      },
      [&](DETAIL::ATLRegistryImpl& backEnd) { return backEnd.writeString(name, value, scope); });
}

bool writeString(const char* name, const char* value, Scope scope) {
  return writeString(name, std::string(value ? value : ""), scope);
}

bool writeUInt(const char* name, std::uint32_t value, Scope scope) {
  return writeByRule(
      scope,
      [&] {
        std::uint32_t stored = 0;
        // The read must succeed as well: a missing value yields the default 0, and without that
        // test writing 0 would be skipped and the value never created.
        return readUInt(name, 0, stored, Scope::Machine) && stored == value;
      },
      [&](DETAIL::ATLRegistryImpl& backEnd) { return backEnd.writeUInt(name, value, scope); });
}

bool writeInt(const char* name, std::int32_t value, Scope scope) {
  return writeByRule(
      scope,
      [&] {
        std::int32_t stored = 0;
        return readInt(name, 0, stored, Scope::Machine) && stored == value;
      },
      [&](DETAIL::ATLRegistryImpl& backEnd) { return backEnd.writeInt(name, value, scope); });
}

bool writeFloat(const char* name, float value, Scope scope) {
  return writeByRule(
      scope,
      [&] {
        // Compared by their bits: a NaN equals itself, -0 is not 0.
        float stored = 0;
        return readFloat(name, 0, stored, Scope::Machine) &&
               std::bit_cast<std::uint32_t>(stored) == std::bit_cast<std::uint32_t>(value);
      },
      [&](DETAIL::ATLRegistryImpl& backEnd) { return backEnd.writeFloat(name, value, scope); });
}

bool writeBool(const char* name, bool value, Scope scope) {
  return writeByRule(
      scope,
      [&] {
        bool stored = false;
        // Compares truth and not the number, so writing true over a stored 2 leaves the 2 when the
        // shortcut applies.
        return readBool(name, false, stored, Scope::Machine) && stored == value;
      },
      [&](DETAIL::ATLRegistryImpl& backEnd) { return backEnd.writeInt(name, value ? 1 : 0, scope); });
}

bool deleteValue(const char* name, Scope scope) {
  return onBackEnd([&](DETAIL::ATLRegistryImpl& b) { return b.deleteRegistryValue(name, scope); });
}

bool deleteKey(const char* subKey, Scope scope) {
  // Removes the whole tree below the sub-key, directly in the store and without the broker; a null
  // or empty name is refused.
  return onBackEnd([&](DETAIL::ATLRegistryImpl& b) { return b.deleteRegistryKey(subKey, scope); });
}

bool queryScopeState(Scope scope) {
  return onBackEnd([&](DETAIL::ATLRegistryImpl& b) { return b.queryScopeState(scope); });
}

void flush() {
  onBackEnd([](DETAIL::ATLRegistryImpl& b) { b.flush(); });
}

bool selectElevatedMachineKey(bool use32) {
  // Starts the broker if there is none yet, even when the machine key is writable.
  return onBackEnd([&](DETAIL::ATLRegistryImpl& b) { return b.selectElevatedMachineKey(use32); });
}

void setReadOnly() {
  onBackEnd([](DETAIL::ATLRegistryImpl& b) { b.setReadOnly(); });
}

}  // namespace Registry

}  // namespace YQ::GP
