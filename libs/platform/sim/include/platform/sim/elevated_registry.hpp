#pragma once
// A simulated elevated registry server (platform/elevated_registry.hpp). It
// writes the local machine's root of the process's registry store
// (platform::registry_store() at each call) as an administrator would, past
// the root's read-only flag, in the key chosen by SetParentPath and
// SetKeyName. A consent policy decides what a start does (grant, decline as
// the user's "No" does, or fail to start the server), single methods can be
// made to fail, and every start and method call is logged.
//
// Install it for a test with
//   auto server = std::make_shared<platform::SimElevatedRegistry>();
//   platform::ScopedElevatedRegistryServer scope(server);
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/elevated_registry.hpp"

namespace platform {

// Made with std::make_shared: its objects keep it alive.
class SimElevatedRegistry final : public ElevatedRegistryServer,
                                  public std::enable_shared_from_this<SimElevatedRegistry> {
 public:
  enum class Consent {
    grant,          // the object is made
    decline,        // HRESULT_FROM_WIN32(ERROR_CANCELLED)
    fail_to_start,  // CO_E_SERVER_EXEC_FAILURE
  };

  enum class Method {
    Start,  // a start of the server (the connector's call)
    SetParentPath,
    SetKeyName,
    SetString,
    SetDWord,
    SetQWord,
    GetString,
    GetDWord,
    GetQWord,
    DeleteKey,
    DeleteSubKey,
    DeleteValue,
  };
  static std::string_view name(Method m);

  // One logged call: its arguments as UTF-8 texts (numbers in decimal; the
  // text of SetString as the second argument) and its answer.
  struct Call {
    Method method = Method::Start;
    std::vector<std::string> arguments;
    HResult result = hresult::s_ok;
    bool operator==(const Call&) const = default;
  };

  SimElevatedRegistry() = default;

  void set_consent(Consent consent);
  // From now on `method` answers `result` without doing anything (for
  // Method::Start: a start fails with it). S_OK removes the failure.
  void fail_method(Method method, HResult result = hresult::e_accessdenied);

  std::vector<Call> calls() const;
  // The logged calls of one method.
  std::vector<Call> calls(Method method) const;
  void clear_calls();
  // Starts asked for (granted or not).
  std::size_t starts() const;

  HResult start(std::shared_ptr<IElevatedRegistryBroker>& object) override;

  // For the server's objects.
  HResult failure_of(Method method) const;
  void log(Call call);

 private:
  mutable std::mutex m_;
  Consent consent_ = Consent::grant;
  std::map<Method, HResult> failures_;
  std::vector<Call> calls_;
};

}  // namespace platform
