#pragma once
// Windows Management Instrumentation as its callers see it: a locator
// connects to a namespace ("ROOT\CIMV2"), the namespace's services enumerate
// the instances of a class, and each instance answers typed property values.
// Namespace, class and property names compare without regard to ASCII letter
// case, as in WMI; texts are UTF-16 (BSTR).
//
// WmiRepository serves whatever it is given. The process-wide provider
// wmi_provider() is the system's: ROOT\CIMV2 with Win32_ComputerSystemProduct,
// whose Vendor and Name come from the kernel's DMI identity files; tests
// install their own with ScopedWmiProvider.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/com.hpp"
#include "platform/service.hpp"

namespace platform {

// A VARIANT holding SQL NULL (VT_NULL).
struct WmiNull {
  friend bool operator==(WmiNull, WmiNull) = default;
};

// The value types a property takes here: VT_EMPTY, VT_NULL, VT_BSTR, VT_I4
// and VT_BOOL.
using WmiValue = std::variant<std::monostate, WmiNull, std::u16string, std::int32_t, bool>;

// One instance (IWbemClassObject): its properties in order.
class WmiObject {
 public:
  using Property = std::pair<std::u16string, WmiValue>;

  explicit WmiObject(std::vector<Property> properties) : properties_(std::move(properties)) {}

  // IWbemClassObject::Get: the value of the property named `name`;
  // wbem_e_not_found (and `value` untouched) when there is none.
  HResult get(std::u16string_view name, WmiValue& value) const;
  const std::vector<Property>& properties() const { return properties_; }

 private:
  std::vector<Property> properties_;
};

using WmiObjectPtr = std::shared_ptr<const WmiObject>;

// IWbemServices of one namespace.
class WmiServices {
 public:
  virtual ~WmiServices() = default;
  // CreateInstanceEnum: the instances of `class_name` in enumeration order.
  // wbem_e_invalid_class for a class the namespace does not have,
  // wbem_e_invalid_parameter for an empty name.
  virtual HResult create_instance_enum(std::u16string_view class_name, std::vector<WmiObjectPtr>& instances) = 0;
};

// IWbemLocator.
class WmiProvider {
 public:
  virtual ~WmiProvider() = default;
  // ConnectServer: the services of `namespace_path`; wbem_e_invalid_namespace
  // for a namespace that does not exist.
  virtual HResult connect_server(std::u16string_view namespace_path, std::shared_ptr<WmiServices>& services) = 0;
};

// Namespaces, classes and instances held in memory. Connected services see
// the repository as it was when they connected.
class WmiRepository final : public WmiProvider {
 public:
  void add_namespace(std::u16string_view namespace_path);
  // Adds the namespace too when it is missing.
  void add_class(std::u16string_view namespace_path, std::u16string_view class_name);
  // Adds the namespace and the class too when they are missing.
  void add_instance(std::u16string_view namespace_path, std::u16string_view class_name, WmiObject instance);

  HResult connect_server(std::u16string_view namespace_path, std::shared_ptr<WmiServices>& services) override;

  // Names ordered without regard to ASCII letter case.
  struct NameLess {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const;
  };

 private:
  using Classes = std::map<std::u16string, std::vector<WmiObjectPtr>, NameLess>;
  class Services;

  Classes& writable_classes(std::u16string_view namespace_path);  // with m_ held

  std::mutex m_;
  std::map<std::u16string, std::shared_ptr<const Classes>, NameLess> namespaces_;
};

// Where the kernel publishes the machine's DMI identity.
inline const std::filesystem::path default_dmi_root = "/sys/class/dmi/id";

// The system's provider: at each connection it reads sys_vendor and
// product_name under `dmi_root` into the one instance of ROOT\CIMV2
// Win32_ComputerSystemProduct (Vendor and Name; a file that cannot be read
// gives a null value). Trailing white space is dropped and at most 4 KiB of a
// file is read; bytes that are not UTF-8 are skipped.
std::shared_ptr<WmiProvider> make_system_wmi_provider(std::filesystem::path dmi_root = default_dmi_root);

// The process-wide provider (the system's unless replaced).
Service<WmiProvider>& wmi_provider_service();
std::shared_ptr<WmiProvider> wmi_provider();
// Installs `provider` (nullptr restores the system's). Returns the one
// installed before (null when that was the system's).
std::shared_ptr<WmiProvider> set_wmi_provider(std::shared_ptr<WmiProvider> provider);

class ScopedWmiProvider : public ScopedService<WmiProvider> {
 public:
  explicit ScopedWmiProvider(std::shared_ptr<WmiProvider> p) : ScopedService(wmi_provider_service(), std::move(p)) {}
};

}  // namespace platform
