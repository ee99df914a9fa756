#pragma once
// A connection to one WMI namespace that lists the instances of a class and
// reads their properties as UTF-8 text. It initialises COM for the calling
// thread (multithreaded) and must be used and destroyed on that thread.
// WMI failures never throw: a connection that failed stays usable, lists no
// instances and reads no properties.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com.hpp"
#include "platform/wmi.hpp"

namespace yq {

class wmi_connection {
 public:
  // One instance as instances_of lists it.
  using object = platform::WmiObjectPtr;

  // Connects to `namespace_path` ("ROOT\CIMV2"; UTF-8).
  explicit wmi_connection(const std::string& namespace_path);
  ~wmi_connection();
  wmi_connection(const wmi_connection&) = delete;
  wmi_connection& operator=(const wmi_connection&) = delete;

  // The instances of `class_name` (UTF-8) in enumeration order; empty when
  // unconnected or when the class cannot be enumerated.
  std::vector<object> instances_of(const std::string& class_name) const;

  // One entry per distinct name: the property's text when it is a string,
  // else (another type, null, missing, or a null object) empty text. A name
  // listed twice keeps its first value. A string that is not valid UTF-16
  // throws std::range_error. A null object gives an empty map.
  std::map<std::string, std::string> get_properties(object instance, const std::vector<std::string>& names) const;

  bool connected() const { return services_ != nullptr; }
  // The namespace connected to; empty until a connection succeeds.
  const std::string& namespace_path() const { return namespace_path_; }
  // COM is initialised for this connection.
  bool com_initialized() const { return com_initialized_; }
  // COM was already initialised on the thread (in either model) before.
  bool com_owned_elsewhere() const { return com_owned_elsewhere_; }

 private:
  bool initialize_com();
  void connect(const std::string& namespace_path);
  void disconnect();
  static std::string property_text(const object& instance, std::string_view name);

  bool com_initialized_ = false;
  bool com_owned_elsewhere_ = false;
  // This object's initialisation counted (S_OK or S_FALSE) and is balanced
  // by one CoUninitialize; a refused model change (RPC_E_CHANGED_MODE) is not.
  bool com_reference_ = false;
  std::string namespace_path_;
  std::shared_ptr<platform::WmiProvider> locator_;
  std::shared_ptr<platform::WmiServices> services_;
};

}  // namespace yq
