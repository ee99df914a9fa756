/*
 * Simulates a registry broker that runs elevated and has to be started with the user's consent. A
 * successful start hands out an object that first takes a parent path and a key name, then reads,
 * writes or deletes under that key in the local machine root of the registry store. Each call on
 * the object passes through one wrapper, which lets a preset failure replace the work and logs the
 * method, its arguments and the result on the server. The server keeps consent, preset failures
 * and the log under its own mutex, while the selected key belongs to the object.
 */
#include "platform/sim/elevated_registry.hpp"

#include <optional>
#include <utility>

#include "platform/registry_store.hpp"
#include "platform/utf.hpp"
#include "platform/win_error.hpp"

namespace platform {

namespace {

using Method = SimElevatedRegistry::Method;

constexpr std::size_t kMaxKeyName = 255;

// The server's texts arrive as UTF-16; the store speaks UTF-8.
std::optional<std::string> narrow(std::u16string_view text) {
  std::size_t i = 0;
  char32_t cp = 0;
  // The whole text is decoded once just to find malformed UTF-16, which gives nullopt here instead
  // of a converted name that differs from what was sent.
  while (i < text.size())
    if (!utf::decode_utf16(text, i, cp)) return std::nullopt;
  return utf::utf16_to_utf8(text);
}

// Also refuses an embedded NUL, which a string_view can carry but a C-style key name would end at.
bool valid_component(std::string_view c) {
  return !c.empty() && c.size() <= kMaxKeyName && c.find('\0') == std::string_view::npos;
}

// A relative path of valid components ("A\B"); empty is not one.
bool valid_path(std::string_view path) {
  // Each part between backslashes is checked, so a leading, trailing or doubled backslash fails
  // through its empty part.
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('\\', start);
    if (!valid_component(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)))
      return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

// Holds the selection made by SetParentPath and SetKeyName. Methods convert their texts before
// entering run but report a bad text inside the body, so a preset failure takes precedence and the
// refused call is still logged.
class SimObject final : public IElevatedRegistryBroker {
 public:
  explicit SimObject(std::shared_ptr<SimElevatedRegistry> server) : server_(std::move(server)) {}

  HResult SetParentPath(std::u16string_view path) override {
    const auto text = narrow(path);
    return run(Method::SetParentPath, {shown(path)}, [&] {
      if (!text) return hresult::e_invalidarg;
      // Trailing backslashes are dropped before the check, which would refuse them: "A\B\" is
      // stored as "A\B". A path that ends up empty is allowed and puts the key directly under the
      // root.
      std::string p = *text;
      while (!p.empty() && p.back() == '\\') p.pop_back();
      if (!p.empty() && !valid_path(p)) return hresult::e_invalidarg;
      std::lock_guard g(m_);
      parent_ = std::move(p);
      return hresult::s_ok;
    });
  }

  HResult SetKeyName(std::u16string_view name) override {
    const auto text = narrow(name);
    return run(Method::SetKeyName, {shown(name)}, [&] {
      // The name must be a single component; deeper levels belong in the parent path. A refused
      // name leaves the earlier selection in place.
      if (!text || !valid_component(*text) || text->find('\\') != std::string::npos) return hresult::e_invalidarg;
      std::lock_guard g(m_);
      key_name_ = *text;
      return hresult::s_ok;
    });
  }

  HResult SetString(std::u16string_view name, std::u16string_view text) override {
    return set(Method::SetString, name, {shown(name), shown(text)}, RegValue::string(text));
  }
  HResult SetDWord(std::u16string_view name, std::uint32_t value) override {
    return set(Method::SetDWord, name, {shown(name), std::to_string(value)}, RegValue::dword(value));
  }
  HResult SetQWord(std::u16string_view name, std::uint64_t value) override {
    return set(Method::SetQWord, name, {shown(name), std::to_string(value)}, RegValue::qword(value));
  }

  HResult GetString(std::u16string_view name, std::u16string& text) override {
    // The caller's text is assigned only when the conversion succeeds, so a failed read leaves it
    // as it was. The two number getters below do the same.
    return get(Method::GetString, name, [&](const RegValue& v) {
      auto s = v.as_u16string();
      if (!s) return false;
      text = std::move(*s);
      return true;
    });
  }
  HResult GetDWord(std::u16string_view name, std::uint32_t& value) override {
    return get(Method::GetDWord, name, [&](const RegValue& v) {
      // The stored type is tested before converting, so a value of another type is answered as a
      // mismatch.
      if (v.type != RegType::dword) return false;
      const auto d = v.as_dword();
      if (d) value = *d;
      return d.has_value();
    });
  }
  HResult GetQWord(std::u16string_view name, std::uint64_t& value) override {
    return get(Method::GetQWord, name, [&](const RegValue& v) {
      const auto q = v.as_qword();
      if (q) value = *q;
      return q.has_value();
    });
  }

  // The key is opened, not created, so deleting under a missing key reports the error from opening
  // it. The other two deletes work the same way.
  HResult DeleteKey() override {
    return run(Method::DeleteKey, {}, [&] {
      return on_selected_key(
          false, [](RegistryStore& store, const RegistryStore::Key& key) { return store.delete_tree(key, {}); });
    });
  }

  HResult DeleteSubKey(std::u16string_view name) override {
    const auto sub = narrow(name);
    return run(Method::DeleteSubKey, {shown(name)}, [&] {
      // Unlike SetKeyName, this takes a path of several levels, relative to the selected key.
      // Trailing backslashes are not stripped here, so "A\" is refused.
      if (!sub || !valid_path(*sub)) return hresult::e_invalidarg;
      return on_selected_key(
          false, [&](RegistryStore& store, const RegistryStore::Key& key) { return store.delete_tree(key, *sub); });
    });
  }

  HResult DeleteValue(std::u16string_view name) override {
    const auto value_name = narrow(name);
    return run(Method::DeleteValue, {shown(name)}, [&] {
      if (!value_name) return hresult::e_invalidarg;
      return on_selected_key(false, [&](RegistryStore& store, const RegistryStore::Key& key) {
        return store.delete_value(key, *value_name);
      });
    });
  }

 private:
  // Converts without the check in narrow, so the log gets an entry for malformed text too.
  static std::string shown(std::u16string_view text) { return utf::utf16_to_utf8(text); }

  // The selected key's path; false before a key name is set.
  bool selected(std::string& path) const {
    // Copies the path out under the lock, so the store is used later without holding it and a
    // concurrent change of selection cannot alter a path in use.
    std::lock_guard g(m_);
    if (key_name_.empty()) return false;
    path = parent_.empty() ? key_name_ : parent_ + "\\" + key_name_;
    return true;
  }

  template <class Body>
  HResult run(Method method, std::vector<std::string> arguments, Body body) {
    // A preset failure skips the body, so neither the selection nor the store changes. The call is
    // logged after its result is known, with the server's lock taken separately for the lookup and
    // the log, not held while the body runs.
    HResult hr = server_->failure_of(method);
    if (hr == hresult::s_ok) hr = body();
    server_->log({method, std::move(arguments), hr});
    return hr;
  }

  // Opens the selected key as an administrator (creating it for `create`)
  // and answers what `body` (a Windows error) makes of it. E_UNEXPECTED
  // before a key name is set.
  template <class Body>
  HResult on_selected_key(bool create, Body body) {
    std::string path;
    // Checked before the store is touched, so a call made too early creates nothing.
    if (!selected(path)) return hresult::e_unexpected;
    auto store = registry_store();
    RegistryStore::Key key;
    const WinError e = create ? store->create_key(RegRoot::local_machine, path, key, RegView::view64, nullptr,
                                                  RegAccess::administrator)
                              : store->open_key(RegRoot::local_machine, path, RegAccess::administrator, key);
    // The body runs only with an open key; otherwise the error from opening or creating is the
    // answer.
    return hresult_from_win32(e != win_error::success ? e : body(*store, key));
  }

  HResult set(Method method, std::u16string_view name, std::vector<std::string> arguments, const RegValue& value) {
    // Just the encoding of the value name is checked, so an empty name or one with a backslash
    // goes on to the store.
    const auto value_name = narrow(name);
    return run(method, std::move(arguments), [&] {
      if (!value_name) return hresult::e_invalidarg;
      // Writing creates the selected key if needed, and the key stays even if storing the value
      // then fails.
      return on_selected_key(true, [&](RegistryStore& store, const RegistryStore::Key& key) {
        return store.set_value(key, *value_name, value);
      });
    });
  }

  // `take` stores the value and tells whether its type fits.
  template <class Take>
  HResult get(Method method, std::u16string_view name, Take take) {
    const auto value_name = narrow(name);
    return run(method, {shown(name)}, [&] {
      if (!value_name) return hresult::e_invalidarg;
      return on_selected_key(false, [&](RegistryStore& store, const RegistryStore::Key& key) {
        RegValue value;
        // A nonzero error, such as for a missing value, returns before take sees the value.
        if (const WinError e = store.query_value(key, *value_name, value)) return e;
        return take(value) ? win_error::success : win_error::datatype_mismatch;
      });
    });
  }

  std::shared_ptr<SimElevatedRegistry> server_;
  // Guards the two strings below; the server's state has a mutex of its own.
  mutable std::mutex m_;
  // The parent in use until SetParentPath succeeds, so setting a key name alone is enough to
  // select a key.
  std::string parent_ = "SOFTWARE\\Korvane";
  // Empty means no key is selected. SetKeyName refuses an empty name, so a selection can be
  // replaced but not withdrawn.
  std::string key_name_;
};

}  // namespace

// The switch has no default, which lets compilers warn when a new enumerator lacks a case; the
// final return covers values outside the enum.
std::string_view SimElevatedRegistry::name(Method m) {
  switch (m) {
    case Method::Start:
      return "Start";
    case Method::SetParentPath:
      return "SetParentPath";
    case Method::SetKeyName:
      return "SetKeyName";
    case Method::SetString:
      return "SetString";
    case Method::SetDWord:
      return "SetDWord";
    case Method::SetQWord:
      return "SetQWord";
    case Method::GetString:
      return "GetString";
    case Method::GetDWord:
      return "GetDWord";
    case Method::GetQWord:
      return "GetQWord";
    case Method::DeleteKey:
      return "DeleteKey";
    case Method::DeleteSubKey:
      return "DeleteSubKey";
    case Method::DeleteValue:
      return "DeleteValue";
  }
  return "?";
}

void SimElevatedRegistry::set_consent(Consent consent) {
  std::lock_guard g(m_);
  consent_ = consent;
}

// The failure stays in force for later calls until it is replaced or removed by passing s_ok. The
// map therefore holds no s_ok, which failure_of uses to say that nothing is preset.
void SimElevatedRegistry::fail_method(Method method, HResult result) {
  std::lock_guard g(m_);
  if (result == hresult::s_ok)
    failures_.erase(method);
  else
    failures_[method] = result;
}

std::vector<SimElevatedRegistry::Call> SimElevatedRegistry::calls() const {
  std::lock_guard g(m_);
  return calls_;
}

std::vector<SimElevatedRegistry::Call> SimElevatedRegistry::calls(Method method) const {
  std::lock_guard g(m_);
  std::vector<Call> out;
  for (const Call& c : calls_)
    if (c.method == method) out.push_back(c);
  return out;
}

void SimElevatedRegistry::clear_calls() {
  std::lock_guard g(m_);
  calls_.clear();
}

// Counts attempts, including declined and failed ones, because start logs each outcome. The count
// comes from the log, so clear_calls resets it too.
std::size_t SimElevatedRegistry::starts() const {
  std::lock_guard g(m_);
  std::size_t n = 0;
  for (const Call& c : calls_)
    if (c.method == Method::Start) ++n;
  return n;
}

HResult SimElevatedRegistry::failure_of(Method method) const {
  std::lock_guard g(m_);
  const auto it = failures_.find(method);
  return it == failures_.end() ? hresult::s_ok : it->second;
}

void SimElevatedRegistry::log(Call call) {
  std::lock_guard g(m_);
  calls_.push_back(std::move(call));
}

HResult SimElevatedRegistry::start(std::shared_ptr<IElevatedRegistryBroker>& object) {
  // Cleared first, so the caller is left with a null object whenever the start fails.
  object.reset();
  // A failure preset for Start wins over the consent setting, which is then not consulted.
  HResult hr = failure_of(Method::Start);
  if (hr == hresult::s_ok) {
    // The lock ends with this block, because log below takes the same mutex again.
    std::lock_guard g(m_);
    switch (consent_) {
      case Consent::grant:
        break;
      case Consent::decline:
        hr = hresult_from_win32(win_error::cancelled);
        break;
      case Consent::fail_to_start:
        hr = hresult::co_e_server_exec_failure;
        break;
    }
  }
  // The object shares ownership of the server, so it can log even after the caller lets go of it.
  // shared_from_this needs the server itself to be held by a shared_ptr.
  if (hr == hresult::s_ok) object = std::make_shared<SimObject>(shared_from_this());
  log({Method::Start, {}, hr});
  return hr;
}

}  // namespace platform
