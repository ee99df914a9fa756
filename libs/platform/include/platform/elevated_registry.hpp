#pragma once
// The elevated registry server: the peer that writes and deletes keys of the
// local machine for a process without the rights to. A process reaches it
// through the elevation connector (platform/elevated_broker.hpp) with the
// moniker "Elevation:Administrator!new:" followed by
// registry_broker_clsid. There is no such server on Linux: the connector
// hands the moniker to the server installed in elevated_registry_server_service()
// (none by default, so the class is not registered), and the simulation
// library offers one that writes the process's registry store.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/com.hpp"
#include "platform/elevated_broker.hpp"
#include "platform/service.hpp"

namespace platform {

// The server's class identifier.
inline constexpr std::u16string_view registry_broker_clsid = u"{3F2A9C41-7B6E-4D0A-8C15-92E4B1D7A6F3}";

namespace hresult {
inline constexpr HResult e_unexpected = static_cast<HResult>(0x8000FFFF);              // E_UNEXPECTED
inline constexpr HResult co_e_notinitialized = static_cast<HResult>(0x800401F0);       // CO_E_NOTINITIALIZED
inline constexpr HResult co_e_server_exec_failure = static_cast<HResult>(0x80080005);  // CO_E_SERVER_EXEC_FAILURE
}  // namespace hresult

// HRESULT_FROM_WIN32.
constexpr HResult hresult_from_win32(std::uint32_t error) {
  return error == 0 ? hresult::s_ok : static_cast<HResult>(0x80070000u | (error & 0xFFFFu));
}

// The server object's methods, in the order of its interface after the
// seven of IDispatch and one the library does not use: SetParentPath is
// method 8, DeleteValue method 18. Texts are the server's UTF-16 strings.
// Every method answers S_OK (0) on success.
//
// SetParentPath and SetKeyName choose the key that the other methods work
// on: the parent path below the local machine's root (as it is written,
// "SOFTWARE\Wow6432Node\..." for the 32-bit view; trailing backslashes do
// not count) and the key's own name, one path component. A new object
// starts with the parent path "SOFTWARE\Korvane" and no key name; methods
// other than the two selectors answer E_UNEXPECTED until a key name is set.
class IElevatedRegistryBroker {
 public:
  virtual ~IElevatedRegistryBroker() = default;
  virtual HResult SetParentPath(std::u16string_view path) = 0;                        // 8
  virtual HResult SetKeyName(std::u16string_view name) = 0;                           // 9
  virtual HResult SetString(std::u16string_view name, std::u16string_view text) = 0;  // 10: REG_SZ
  virtual HResult SetDWord(std::u16string_view name, std::uint32_t value) = 0;        // 11: REG_DWORD
  virtual HResult SetQWord(std::u16string_view name, std::uint64_t value) = 0;        // 12: REG_QWORD
  // 13: a REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ value (of a multi-string the
  // first string); `text` is left as it was on failure.
  virtual HResult GetString(std::u16string_view name, std::u16string& text) = 0;
  virtual HResult GetDWord(std::u16string_view name, std::uint32_t& value) = 0;  // 14: a 4-byte REG_DWORD
  virtual HResult GetQWord(std::u16string_view name, std::uint64_t& value) = 0;  // 15: an 8-byte REG_QWORD
  // 16: deletes the selected key with everything below it.
  virtual HResult DeleteKey() = 0;
  // 17: deletes a sub-key of the selected key with everything below it.
  virtual HResult DeleteSubKey(std::u16string_view name) = 0;
  virtual HResult DeleteValue(std::u16string_view name) = 0;  // 18
};

// The server behind registry_broker_clsid: started by the connector for each
// moniker that names that class (the consent prompt happens here).
class ElevatedRegistryServer {
 public:
  virtual ~ElevatedRegistryServer() = default;
  // S_OK and a new object, or the failure CoGetObject reports
  // (HRESULT_FROM_WIN32(ERROR_CANCELLED) when the user declines).
  virtual HResult start(std::shared_ptr<IElevatedRegistryBroker>& object) = 0;
};

// The server of this process. By default none is installed: every start
// answers REGDB_E_CLASSNOTREG.
Service<ElevatedRegistryServer>& elevated_registry_server_service();
class ScopedElevatedRegistryServer : public ScopedService<ElevatedRegistryServer> {
 public:
  explicit ScopedElevatedRegistryServer(std::shared_ptr<ElevatedRegistryServer> s)
      : ScopedService(elevated_registry_server_service(), std::move(s)) {}
};

}  // namespace platform
