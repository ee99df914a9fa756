/*
 * Gives typed access to registry keys through one of three routes, chosen when a key is opened: a
 * read-only merged view over up to three places, a single store handle, or an elevated broker for
 * machine keys. Public methods mostly take the registry lock, normalise names to what the wide
 * registry functions would see, and hand over to Impl, which lives inside the key object itself.
 * Impl::open picks the route from the flags; readValue and writeValue then send typed reads and
 * writes down it. The broker is not held between operations: it is acquired, pointed at the key,
 * used and given back.
 */
#include "yq/gp/system/RegistryKey.hpp"

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/com.hpp"
#include "platform/elevated_registry.hpp"
#include "platform/registry_store.hpp"
#include "platform/win_error.hpp"
#include "yq/gp/system/DateTime.hpp"
#include "yq/gp/system/ElevatedRegistry.hpp"
#include "yq/gp/system/Registry.hpp"
#include "yq/gp/text/CaseMapping.hpp"
#include "yq/gp/text/TextConversions.hpp"

namespace YQ::GP {

namespace {

using platform::RegAccess;
using platform::RegistryStore;
using platform::RegRoot;
using platform::RegType;
using platform::RegValue;
using platform::RegView;
using platform::WinError;
namespace win_error = platform::win_error;

// An open key, like an HKEY: shared between the merged view's place and the
// key's current handle.
using Handle = std::shared_ptr<const RegistryStore::Key>;

// Process-wide switch read while a key is being opened. It concerns machine keys opened with Write
// or Create; keys that are already open keep the route they have.
std::atomic<bool> elevationForced{false};

// The mutex has to be recursive because locked methods call other locking ones: valueExists holds
// it while calling open and hasValue, which both take it again.
std::unique_lock<std::recursive_mutex> lockRegistry() { return std::unique_lock(registryMutex()); }

// Broker calls are compared with this one code, so any other result, even a different success
// code, counts as failure.
constexpr platform::HResult kOk = platform::hresult::s_ok;

// Names and paths as the wide registry functions see them: up to the first
// NUL, invalid UTF-8 skipped.
std::string registryText(const std::string& s) { return wideToUtf8(utf8ToWide(s.c_str())); }
// A null pointer becomes an empty name, so the const char* overloads accept null.
std::string registryText(const char* s) { return s ? wideToUtf8(utf8ToWide(s)) : std::string(); }

// Enumerations hand out names through a buffer of 255 UTF-16 units with the
// terminator: a longer name ends the enumeration.
constexpr std::size_t kEnumNameUnits = 255;
// A name of 254 units still passes, because the terminator takes the 255th; a name of 255 units
// does not.
bool fitsEnumBuffer(const std::string& name) { return utf8ToWide(name).size() < kEnumNameUnits; }

bool isText(RegType t) { return t == RegType::sz || t == RegType::expand_sz || t == RegType::multi_sz; }

// Folds every store error into a null handle, so callers can only tell that the open failed, not
// why.
Handle openHandle(RegistryStore& store, RegRoot root, const std::string& path, RegAccess access, RegView view) {
  auto key = std::make_shared<RegistryStore::Key>();
  if (store.open_key(root, path, access, *key, view) != win_error::success) return nullptr;
  return key;
}

Handle createHandle(RegistryStore& store, RegRoot root, const std::string& path, RegView view) {
  auto key = std::make_shared<RegistryStore::Key>();
  if (store.create_key(root, path, *key, view) != win_error::success) return nullptr;
  return key;
}

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000LL;

// Counts 100-ns units since 1970 and shifts them to the 1601 base. The 1970 epoch itself gives
// 116444736000000000, and one second later gives 10000000 more. The sum is signed, so times before
// 1970 subtract from the offset before the cast to unsigned.
boost::posix_time::ptime toLibraryTime(std::chrono::system_clock::time_point t) {
  const auto units = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() / 100;
  return timeFromFileTime(FILETIME::of(static_cast<std::uint64_t>(units + kFileTimeUnixEpoch)));
}

}  // namespace

// All state of a key. An open key has either `handle` set (alone, or as part of the merged view)
// or `brokerOpen` set.
struct RegistryKey::Impl {
  // As given to open, except that openElevated may insert the 32-bit node. Child keys build their
  // paths from this text.
  std::string path;
  // Filled when the broker is used.
  mutable std::string parentPath;
  // Mutable, like `parentPath` and `broker`, because const reads also go through connectBroker,
  // which recomputes them from `path`.
  mutable std::string leafName;
  // In a merged view this is a second reference to the first place that opened; for a key opened
  // through the broker it stays null.
  Handle handle;
  // Kept for broker keys too, so that getValues and getLastWriteTime can open a temporary read
  // handle on the same path.
  std::optional<RegRoot> root;
  // The broker of the operation in progress; null between operations.
  mutable IElevatedRegistryBroker* broker = nullptr;
  // The flags given to open, without Elevated if the process is already elevated. Child keys
  // inherit them, and merged() is computed from them.
  std::uint32_t flags = 0;
  // Stays None for a merged view, where values carry the index of their place instead.
  Source source = Source::None;
  // Says that operations should go through the broker; `brokerOpen` says that a trial connection
  // at open time succeeded.
  bool elevated = false;
  bool brokerOpen = false;
  // Order is read priority: 0 is the current user, 1 the 64-bit machine view, 2 the 32-bit machine
  // view. Places that could not be opened stay null.
  std::array<Handle, 3> rootHandles;
  // The store the handles belong to.
  std::shared_ptr<RegistryStore> store;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  // A writable handle is flushed here too, since close does it.
  ~Impl() { close(); }

  // Depends on the flags alone, not on handles, so it still holds after closeRootHandles and turns
  // false once the flags are cleared.
  bool merged() const { return (flags & Read) && (flags & AllRoots); }
  bool isOpen() const { return handle != nullptr || brokerOpen; }

  void flushHandle() const {
    // Read handles have nothing to write out, so they skip the store's flush.
    if (handle && handle->access() == RegAccess::read_write) store->flush();
  }

  void closeRootHandles() {
    for (Handle& h : rootHandles) h.reset();
    // `handle` shares ownership with one of the entries above, so that key is let go only when
    // both references are dropped.
    handle.reset();
  }

  // Resets everything but `source`.
  void resetKeepingSource() {
    // Callers drop the handles first, because the store they belong to is released at the end of
    // this method.
    root.reset();
    path.clear();
    parentPath.clear();
    leafName.clear();
    elevated = false;
    brokerOpen = false;
    flags = 0;
    store.reset();
  }

  void close() {
    // Must be tested before resetKeepingSource clears the flags, or a merged view would be taken
    // for a single handle and its places would stay open.
    if (merged()) {
      closeRootHandles();
    } else if (handle) {
      // Has to come before the reset: flushHandle looks at the handle to decide whether there is
      // anything to flush.
      flushHandle();
      handle.reset();
    }
    resetKeepingSource();
    source = Source::None;
  }

  bool open(const std::string& keyPath, std::uint32_t f);
  bool openElevated();

  // Acquires the calling thread's broker and selects this key in it.
  bool connectBroker() const;
  // Gives the broker back.
  void releaseBroker() const;

  // Gives the broker back when the scope ends, also if the call in between throws.
  struct BrokerRelease {
    const Impl& key;
    ~BrokerRelease() { key.releaseBroker(); }
  };

  // Runs `call` on the connected broker and gives the broker back.
  template <class Call>
  bool onConnectedBroker(Call&& call) const {
    // Requires a successful connectBroker just before, as `broker` is dereferenced without a
    // check.
    BrokerRelease release{*this};
    return call(*broker);
  }
  template <class Call>
  bool throughBroker(Call&& call) const {
    // A failed connectBroker has already given the broker back, so nothing is left to release when
    // the second half is skipped.
    return connectBroker() && onConnectedBroker(call);
  }

  // Reads from the first place of a merged view that satisfies `read`, from
  // the key's handle, or through the broker (`call` answering S_OK).
  template <class ReadHandle, class BrokerCall>
  bool readValue(ReadHandle&& read, BrokerCall&& call) const {
    if (merged()) {
      // A place whose value is missing or rejected by `read` does not end the search. If the user
      // place holds text under a name and the 64-bit machine place a number, getNumber passes over
      // the first and returns the second.
      for (const Handle& h : rootHandles)
        if (h && read(*h)) return true;
      return false;
    }
    if (handle) return read(*handle);
    if (elevated) return throughBroker([&](IElevatedRegistryBroker& b) { return call(b) == kOk; });
    return false;
  }

  // Writes and deletions: through the broker when the key is elevated and
  // the broker connects, else with the handle.
  template <class WriteHandle, class BrokerCall>
  bool writeValue(WriteHandle&& write, BrokerCall&& call) {
    // Only a failed connection falls through to the handle. Once connected, the broker's answer is
    // final, and a refused call is not retried with the handle.
    if (elevated && connectBroker())
      return onConnectedBroker([&](IElevatedRegistryBroker& b) { return call(b) == kOk; });
    if (handle) return write(*handle);
    return false;
  }

  bool queryValue(const RegistryStore::Key& key, const std::string& name, RegValue& out) const {
    return store->query_value(key, name, out) == win_error::success;
  }

  bool hasValue(const std::string& name) const;
  bool getNumber(const std::string& name, std::uint32_t& out) const;
  bool getString(const std::string& name, std::string& out) const;
  bool setNumber(const std::string& name, std::uint32_t value);
  bool setString(const std::string& name, const std::string& value);

  void enumerateSubKeys(const RegistryStore::Key& key, std::vector<std::string>& names) const;
  void enumerateValues(const RegistryStore::Key& key, std::int32_t place, std::vector<RegistryValueInfo>& values) const;
  bool getSubKeyNames(std::vector<std::string>& names) const;
  bool getValues(std::vector<RegistryValueInfo>& values) const;
  bool searchSubKey(const std::string& name) const;
};

// Impl is built by placement new inside the key's raw storage, so a new field must keep it within
// this size.
static_assert(sizeof(RegistryKey::Impl) <= 256, "RegistryKey::Impl must fit the key's area");
static_assert(alignof(RegistryKey::Impl) <= alignof(std::max_align_t));

// `keyPath` must not refer to this key's own `path`, which close() clears first; the public open
// passes a fresh copy.
bool RegistryKey::Impl::open(const std::string& keyPath, std::uint32_t f) {
  close();
  // An elevated process can reach machine keys with its own handles, so a request for the broker
  // is dropped. Forced elevation is a separate test and still applies.
  if (processIsElevated.load()) f &= ~std::uint32_t{Elevated};
  flags = f;
  store = platform::registry_store();

  // Tested before the single-root cases, so flags that ask for a merged view open existing places
  // for reading and create nothing, even with Create set.
  if (merged()) {
    path = keyPath;
    if (!(f & NoUser)) {
      if (Handle h = openHandle(*store, RegRoot::current_user, path, RegAccess::read, RegView::view64)) {
        // The first place to open also supplies `handle` and `root`, which isOpen and
        // getLastWriteTime rely on.
        rootHandles[0] = handle = h;
        root = RegRoot::current_user;
      }
    }
    const RegView views[] = {RegView::view64, RegView::view32};
    for (int i = 0; i < 2; ++i) {
      if (Handle h = openHandle(*store, RegRoot::local_machine, path, RegAccess::read, views[i])) {
        rootHandles[1 + i] = h;
        if (!handle) {
          handle = h;
          root = RegRoot::local_machine;
        }
      }
    }
    // One place is enough: a path that exists only in the 32-bit machine view still opens, with
    // that view as `handle`.
    if (handle) return true;
    close();
    return false;
  }

  // Create implies write access even when Write is not given.
  const RegAccess access = (f & (Create | Write)) ? RegAccess::read_write : RegAccess::read;
  const bool forced = elevationForced.load() && (f & (Write | Create));
  // User is tested before Machine, so outside the merged view it wins if both are set.
  if (f & User) {
    path = keyPath;
    root = RegRoot::current_user;
    if ((handle = openHandle(*store, RegRoot::current_user, path, access, RegView::view64))) {
      source = Source::User;
      return true;
    }
  } else if (f & Machine) {
    path = keyPath;
    root = RegRoot::local_machine;
    source = Source::Machine;
    // The elevated route ends here whether or not it succeeds; a key that is missing is not passed
    // on to the create step below.
    if ((f & Elevated) || forced) return openElevated();
    const RegView view = (f & View32) ? RegView::view32 : RegView::view64;
    if ((handle = openHandle(*store, RegRoot::local_machine, path, access, view))) {
      if (f & View32) source = Source::Machine32;
      return true;
    }
  }

  handle.reset();
  // Also reached when neither User nor Machine was given. Closing puts path, root and source back
  // to their empty state.
  if (!(f & Create)) {
    close();
    return false;
  }
  if (f & User) {
    if ((handle = createHandle(*store, RegRoot::current_user, path, RegView::view64))) {
      source = Source::User;
      return true;
    }
  } else if (f & Machine) {
    root = RegRoot::local_machine;
    source = Source::Machine;
    // Elevated or an earlier forced setting would have returned above, so this second load matters
    // only if forceElevation ran in the meantime; it does not take the registry lock.
    if ((f & Elevated) || elevationForced.load()) return openElevated();
    const RegView view = (f & View32) ? RegView::view32 : RegView::view64;
    if ((handle = createHandle(*store, RegRoot::local_machine, path, view))) {
      if (f & View32) source = Source::Machine32;
      return true;
    }
  }
  close();
  return false;
}

// Expects open to have filled `path`, `flags` and `root`. Connects once as a trial and keeps no
// broker afterwards.
bool RegistryKey::Impl::openElevated() {
  elevated = true;
  if (flags & View32) {
    source = Source::Machine32;
    // The broker addresses the 32-bit view by its real place. A path already
    // there (the path of another key opened this way) stays as it is.
    static const std::string software = "Software\\";
    static const std::string wow = "Wow6432Node\\";
    // With View32, "Software\Foo" becomes "Software\Wow6432Node\Foo". The result goes into `path`,
    // so child keys start from the rewritten form and must not get the node a second time.
    if (matchingPrefixLength(path, software, 0, false) == software.size() &&
        matchingPrefixLength(path, wow, software.size(), false) != wow.size())
      path.replace(0, software.size(), "Software\\Wow6432Node\\");
  }
  if (!connectBroker()) return false;
  // The trial connection is given back at once, as later operations make their own.
  releaseBroker();
  brokerOpen = true;
  return true;
}

// On success the caller must call releaseBroker; on failure `broker` is null again and nothing is
// owed.
bool RegistryKey::Impl::connectBroker() const {
  broker = acquireElevatedRegistryBroker();
  if (!broker) return false;
  // "Software\Foo\Bar" splits into parent "Software\Foo" and leaf "Bar". Without a backslash the
  // whole path is the leaf and the parent stays empty, so SetParentPath is skipped.
  const std::size_t slash = path.rfind('\\');
  if (slash == std::string::npos) {
    parentPath.clear();
    leafName = path;
  } else {
    parentPath = path.substr(0, slash);
    leafName = path.substr(slash + 1);
  }
  if (!parentPath.empty() && broker->SetParentPath(utf8ToWide(parentPath)) != kOk) {
    releaseBroker();
    return false;
  }
  if (broker->SetKeyName(utf8ToWide(leafName)) == kOk) return true;
  releaseBroker();
  return false;
}

void RegistryKey::Impl::releaseBroker() const {
  // Makes a repeated call harmless: the broker is given back once for each successful acquire.
  if (!broker) return;
  releaseElevatedRegistryBroker(broker);
  broker = nullptr;
}

// With a handle, a value counts if it has data and is text or a 32-bit number; binary and 64-bit
// values are reported as absent. The broker route tries a number first, then a string.
bool RegistryKey::Impl::hasValue(const std::string& name) const {
  return readValue(
      [&](const RegistryStore::Key& key) {
        RegValue v;
        if (!queryValue(key, name, v) || v.data.empty()) return false;
        return isText(v.type) || v.type == RegType::dword;
      },
      [&](IElevatedRegistryBroker& b) {
        std::uint32_t n = 0;
        if (b.GetDWord(utf8ToWide(name), n) == kOk) return kOk;
        std::u16string text = u"empty";
        return b.GetString(utf8ToWide(name), text);
      });
}

// `out` is written only on success, so a caller's default survives a missing or unsuitable value.
bool RegistryKey::Impl::getNumber(const std::string& name, std::uint32_t& out) const {
  return readValue(
      [&](const RegistryStore::Key& key) {
        RegValue v;
        if (!queryValue(key, name, v)) return false;
        const auto n = v.as_dword();
        if (!n) return false;
        out = *n;
        return true;
      },
      [&](IElevatedRegistryBroker& b) {
        std::uint32_t n = 0;
        const platform::HResult hr = b.GetDWord(utf8ToWide(name), n);
        if (hr == kOk) out = n;
        return hr;
      });
}

bool RegistryKey::Impl::getString(const std::string& name, std::string& out) const {
  return readValue(
      [&](const RegistryStore::Key& key) {
        RegValue v;
        // Numbers are refused instead of being turned into text; in a merged view the search then
        // moves on to the next place.
        if (!queryValue(key, name, v) || !isText(v.type)) return false;
        const auto text = v.as_u16string();
        if (!text) return false;
        out = wideToUtf8(*text);
        return true;
      },
      [&](IElevatedRegistryBroker& b) {
        std::u16string text = u"empty";
        const platform::HResult hr = b.GetString(utf8ToWide(name), text);
        if (hr == kOk) out = wideBufferToUtf8(text.data(), text.size());
        return hr;
      });
}

bool RegistryKey::Impl::setNumber(const std::string& name, std::uint32_t value) {
  return writeValue(
      [&](const RegistryStore::Key& key) {
        return store->set_value(key, name, RegValue::dword(value)) == win_error::success;
      },
      [&](IElevatedRegistryBroker& b) { return b.SetDWord(utf8ToWide(name), value); });
}

bool RegistryKey::Impl::setString(const std::string& name, const std::string& value) {
  return writeValue(
      [&](const RegistryStore::Key& key) {
        return store->set_value(key, name, RegValue::string(utf8ToWide(value))) == win_error::success;
      },
      [&](IElevatedRegistryBroker& b) { return b.SetString(utf8ToWide(name), utf8ToWide(value)); });
}

// Appends to `names` without clearing it, which lets the merged view gather its places into one
// list.
void RegistryKey::Impl::enumerateSubKeys(const RegistryStore::Key& key, std::vector<std::string>& names) const {
  std::string name;
  for (std::size_t i = 0; store->enum_key(key, i, name) == win_error::success && fitsEnumBuffer(name); ++i)
    names.push_back(name);
}

// `place` is copied into each entry: an index into rootHandles for a merged view, otherwise the
// numeric Source.
void RegistryKey::Impl::enumerateValues(const RegistryStore::Key& key, std::int32_t place,
                                        std::vector<RegistryValueInfo>& values) const {
  std::string name;
  RegValue v;
  for (std::size_t i = 0; store->enum_value(key, i, name, &v) == win_error::success && fitsEnumBuffer(name); ++i) {
    // Other types, such as binary, are left out but do not end the enumeration.
    if (isText(v.type))
      values.push_back({name, RegistryValueKind::Text, place});
    else if (v.type == RegType::dword || v.type == RegType::qword)
      values.push_back({name, RegistryValueKind::Number, place});
  }
}

bool RegistryKey::Impl::getSubKeyNames(std::vector<std::string>& names) const {
  if (!isOpen()) return false;
  auto lock = lockRegistry();
  if (merged()) {
    // Names are not made unique: a subkey present in two places is listed twice.
    for (const Handle& h : rootHandles)
      if (h) enumerateSubKeys(*h, names);
  } else if (handle) {
    enumerateSubKeys(*handle, names);
  }
  return true;
}

bool RegistryKey::Impl::getValues(std::vector<RegistryValueInfo>& values) const {
  auto lock = lockRegistry();
  if (merged()) {
    for (std::size_t i = 0; i < rootHandles.size(); ++i)
      if (rootHandles[i]) enumerateValues(*rootHandles[i], static_cast<std::int32_t>(i), values);
  } else if (handle) {
    enumerateValues(*handle, static_cast<std::int32_t>(source), values);
  } else {
    if (!root || !store) return false;
    // A key opened through the broker has no handle, so its values are listed with a temporary
    // read handle. The 64-bit view also serves View32 keys, because their path already names the
    // 32-bit node.
    Handle temporary = openHandle(*store, *root, path, RegAccess::read, RegView::view64);
    if (!temporary) return false;
    enumerateValues(*temporary, static_cast<std::int32_t>(source), values);
  }
  // False also for a key that opened but has no text or number values, which valueCount turns into
  // 0.
  return !values.empty();
}

// Compares all names on this level, exactly and with case, before descending into the children one
// after the other. Each level keeps its own key open while deeper ones are searched.
bool RegistryKey::Impl::searchSubKey(const std::string& name) const {
  std::vector<std::string> names;
  getSubKeyNames(names);
  for (const std::string& n : names)
    if (n == name) return true;
  for (const std::string& n : names) {
    RegistryKey sub;
    if (sub.open(path + "\\" + n, flags) && sub.impl().searchSubKey(name)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------

RegistryKey::RegistryKey() { new (area_) Impl(); }

RegistryKey::~RegistryKey() {
  // Placement new needs this explicit destructor call. It closes the key, so it must come before
  // the storage is zeroed.
  impl().~Impl();
  std::memset(area_, 0, sizeof area_);
}

// std::launder is needed because the pointer is made from raw storage rather than taken from the
// placement new.
RegistryKey::Impl& RegistryKey::impl() noexcept { return *std::launder(reinterpret_cast<Impl*>(area_)); }
const RegistryKey::Impl& RegistryKey::impl() const noexcept {
  return *std::launder(reinterpret_cast<const Impl*>(area_));
}

bool RegistryKey::open(const std::string& path, std::uint32_t flags) {
  auto lock = lockRegistry();
  // registryText returns a new string, so a key may be reopened with its own path().
  return impl().open(registryText(path), flags);
}

bool RegistryKey::openChild(const RegistryKey& parent, const std::string& name) {
  // The parent may be this key: copy before open closes it.
  const std::string childPath = parent.path() + "\\" + name;
  return open(childPath, parent.flags());
}

bool RegistryKey::openSubKey(RegistryKey& key, const std::string& name) const {
  const std::string childPath = path() + "\\" + name;
  // Create is removed so that looking for a child does not make it; the other flags pass on, so a
  // merged parent gives a merged child.
  return key.open(childPath, flags() & ~std::uint32_t{Create});
}

bool RegistryKey::createSubKey(RegistryKey& key, const std::string& name) const {
  const std::string childPath = path() + "\\" + name;
  // For a merged parent the added Create has no effect, since open takes the merged route first
  // and that only opens.
  return key.open(childPath, flags() | Create);
}

bool RegistryKey::openProductKey(const std::string& name, std::uint32_t flags) {
  return open("Software\\Korvane\\" + name, flags);
}

void RegistryKey::close() { impl().close(); }
bool RegistryKey::isOpen() const { return impl().isOpen(); }
std::uint32_t RegistryKey::flags() const { return impl().flags; }
// Refers to the key's own string, which open, close and deleteKey can change; copy it to keep it
// beyond those calls.
const std::string& RegistryKey::path() const { return impl().path; }
RegistryKey::Source RegistryKey::source() const { return impl().source; }

void RegistryKey::flush() {
  const Impl& i = impl();
  // Goes by the flags given to open. Keys opened through the broker have no handle and do nothing
  // here.
  if (i.handle && (i.flags & (Write | Create))) i.store->flush();
}

bool RegistryKey::getSubKeyNames(std::vector<std::string>& names) const { return impl().getSubKeyNames(names); }

bool RegistryKey::hasSubKey(const std::string& name, bool recursive) const {
  if (!isOpen()) return false;
  auto lock = lockRegistry();
  {
    RegistryKey direct;
    // Opening the path directly also finds a nested name such as "A\B". The temporary key closes
    // at the end of this block, before any recursive search.
    if (direct.open(path() + "\\" + name, flags() & ~std::uint32_t{Create})) return true;
  }
  return recursive && impl().searchSubKey(registryText(name));
}

bool RegistryKey::getValues(std::vector<RegistryValueInfo>& values) const { return impl().getValues(values); }

// In a merged view a name found in two places counts twice.
std::uint64_t RegistryKey::valueCount() const {
  std::vector<RegistryValueInfo> values;
  return getValues(values) ? values.size() : 0;
}

bool RegistryKey::hasValue(const std::string& name) const {
  auto lock = lockRegistry();
  return impl().hasValue(registryText(name));
}
// The text is normalised again in the std::string overload, which leaves it unchanged.
bool RegistryKey::hasValue(const char* name) const { return hasValue(registryText(name)); }

bool RegistryKey::getUInt(const std::string& name, std::uint32_t& out) const {
  auto lock = lockRegistry();
  return impl().getNumber(registryText(name), out);
}
bool RegistryKey::getUInt(const char* name, std::uint32_t& out) const { return getUInt(registryText(name), out); }

bool RegistryKey::getInt(const std::string& name, std::int32_t& out) const {
  std::uint32_t n = 0;
  if (!getUInt(name, n)) return false;
  // Same 32 bits read as signed: a stored 0xFFFFFFFF comes back as -1.
  out = static_cast<std::int32_t>(n);
  return true;
}
bool RegistryKey::getInt(const char* name, std::int32_t& out) const { return getInt(registryText(name), out); }

bool RegistryKey::getFloat(const std::string& name, float& out) const {
  std::uint32_t n = 0;
  if (!getUInt(name, n)) return false;
  // The number holds the float's bit pattern, not a rounded value: 0x3F800000 reads as 1.0.
  out = std::bit_cast<float>(n);
  return true;
}
bool RegistryKey::getFloat(const char* name, float& out) const { return getFloat(registryText(name), out); }

bool RegistryKey::getBool(const std::string& name, bool& out) const {
  std::uint32_t n = 0;
  if (!getUInt(name, n)) return false;
  out = n != 0;
  return true;
}
bool RegistryKey::getBool(const char* name, bool& out) const { return getBool(registryText(name), out); }

bool RegistryKey::getString(const std::string& name, std::string& out) const {
  auto lock = lockRegistry();
  return impl().getString(registryText(name), out);
}
bool RegistryKey::getString(const char* name, std::string& out) const { return getString(registryText(name), out); }

// The integer, float and bool setters all end up here, so they share one lock and one stored type,
// a 32-bit number.
bool RegistryKey::setUInt(const std::string& name, std::uint32_t value) {
  auto lock = lockRegistry();
  return impl().setNumber(registryText(name), value);
}
bool RegistryKey::setUInt(const char* name, std::uint32_t value) { return setUInt(registryText(name), value); }
bool RegistryKey::setInt(const std::string& name, std::int32_t value) {
  return setUInt(name, static_cast<std::uint32_t>(value));
}
bool RegistryKey::setInt(const char* name, std::int32_t value) {
  return setUInt(name, static_cast<std::uint32_t>(value));
}
bool RegistryKey::setFloat(const std::string& name, float value) {
  // Mirrors getFloat: 1.0 is stored as 0x3F800000, so the exact bits come back.
  return setUInt(name, std::bit_cast<std::uint32_t>(value));
}
bool RegistryKey::setFloat(const char* name, float value) { return setUInt(name, std::bit_cast<std::uint32_t>(value)); }
bool RegistryKey::setBool(const std::string& name, bool value) { return setUInt(name, value ? 1u : 0u); }
bool RegistryKey::setBool(const char* name, bool value) { return setUInt(name, value ? 1u : 0u); }

bool RegistryKey::setString(const std::string& name, const std::string& value) {
  auto lock = lockRegistry();
  return impl().setString(registryText(name), value);
}
bool RegistryKey::setString(const std::string& name, const char* value) {
  // A null value is written as an empty string; it does not delete the value or fail.
  return setString(name, std::string(value ? value : ""));
}
bool RegistryKey::setString(const char* name, const std::string& value) { return setString(registryText(name), value); }
bool RegistryKey::setString(const char* name, const char* value) {
  return setString(registryText(name), std::string(value ? value : ""));
}

bool RegistryKey::deleteSubKey(const std::string& name, bool recursive) {
  auto lock = lockRegistry();
  Impl& i = impl();
  const std::string sub = registryText(name);
  return i.writeValue(
      [&](const RegistryStore::Key& key) {
        // `recursive` picks the store call on the handle route; the broker call is given only the
        // name.
        const WinError e = recursive ? i.store->delete_tree(key, sub) : i.store->delete_key(key, sub);
        return e == win_error::success;
      },
      [&](IElevatedRegistryBroker& b) { return b.DeleteSubKey(utf8ToWide(sub)); });
}

bool RegistryKey::deleteKey(bool recursive) {
  auto lock = lockRegistry();
  Impl& i = impl();
  // The merged view's places are never deleted: its handles go, the key has
  // nothing left to delete.
  if (i.merged()) {
    i.closeRootHandles();
    return false;
  }
  // Through the broker the key keeps its fields.
  if (i.elevated && i.connectBroker())
    return i.onConnectedBroker([](IElevatedRegistryBroker& b) { return b.DeleteKey() == kOk; });
  if (!i.handle) return false;
  // The empty name makes the store act on the key behind the handle itself, not on a child.
  const WinError e = recursive ? i.store->delete_tree(*i.handle, {}) : i.store->delete_key(*i.handle, {});
  // The key ends up closed whether or not the deletion worked; only source() still tells where it
  // was.
  i.handle.reset();
  i.resetKeepingSource();
  return e == win_error::success;
}

bool RegistryKey::deleteValue(const std::string& name) {
  auto lock = lockRegistry();
  Impl& i = impl();
  const std::string n = registryText(name);
  // The key's road decides, not the Elevated flag: a key made elevated by
  // forceElevation deletes through the broker, a user key opened with the
  // flag (never elevated) with its handle.
  if (i.elevated)
    return i.throughBroker([&](IElevatedRegistryBroker& b) { return b.DeleteValue(utf8ToWide(n)) == kOk; });
  if (!i.handle) return false;
  RegValue v;
  // A value that cannot be queried is reported as not deleted, without asking the store to delete
  // it.
  if (!i.queryValue(*i.handle, n, v)) return false;
  return i.store->delete_value(*i.handle, n) == win_error::success;
}

bool RegistryKey::getLastWriteTime(boost::posix_time::ptime& out) const {
  auto lock = lockRegistry();
  const Impl& i = impl();
  // For a merged view this is the first place that opened, so changes in the other places do not
  // show in the time.
  Handle key = i.handle;
  if (!key && i.elevated && i.root && i.store)
    key = openHandle(*i.store, *i.root, i.path, RegAccess::read, RegView::view64);
  if (!key) return false;
  platform::RegKeyInfo info;
  if (i.store->query_info(*key, info) != win_error::success) return false;
  out = toLibraryTime(info.last_write);
  return true;
}

bool RegistryKey::keyExists(const std::string& path, std::uint32_t flags) {
  RegistryKey key;
  // Without Create the check cannot bring the key into being; the temporary key closes on return.
  return key.open(path, flags & ~std::uint32_t{Create});
}

bool RegistryKey::valueExists(const std::string& path, std::uint32_t flags, const std::string& name) {
  // Held across both steps, so code that takes the same lock cannot change the key between the
  // open and the lookup.
  auto lock = lockRegistry();
  RegistryKey key;
  return key.open(path, flags & ~std::uint32_t{Create}) && key.hasValue(name);
}

// Stays in force for later opens in the whole process until resetForcedElevation clears it.
void RegistryKey::forceElevation() { elevationForced.store(true); }

namespace DETAIL {
void resetForcedElevation() { elevationForced.store(false); }
}  // namespace DETAIL

}  // namespace YQ::GP
