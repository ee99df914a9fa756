/*
 * Connects to a WMI namespace through COM, lists the instances of a class and reads their string
 * properties as UTF-8. connect sets up COM, then the locator, then the services, and disconnect
 * undoes this; com_initialized_ tells both whether there is work to do. When a step of connect
 * reports failure the object goes back to disconnected, and instances_of then returns an empty
 * list.
 */
#include "yq/wmi_connection.hpp"

#include <stdexcept>

#include "platform/utf.hpp"

namespace yq {

namespace hr = platform::hresult;

wmi_connection::wmi_connection(const std::string& namespace_path) { connect(namespace_path); }

wmi_connection::~wmi_connection() {
  disconnect();
  services_.reset();
  locator_.reset();
}

// Both s_ok and s_false add a reference that co_uninitialize must balance. rpc_e_changed_mode
// means the thread already runs COM in another mode: COM is usable, but no reference was taken and
// none may be released.
bool wmi_connection::initialize_com() {
  const platform::HResult result = platform::co_initialize_ex(platform::ComModel::multithreaded);
  if (result == hr::s_ok) {
    com_owned_elsewhere_ = false;
    com_reference_ = true;
  } else if (result == hr::s_false) {
    com_owned_elsewhere_ = true;
    com_reference_ = true;
  } else if (result == hr::rpc_e_changed_mode) {
    com_owned_elsewhere_ = true;
    com_reference_ = false;
  } else {
    com_initialized_ = false;
    com_owned_elsewhere_ = false;
    com_reference_ = false;
    return false;
  }
  com_initialized_ = true;
  return true;
}

void wmi_connection::connect(const std::string& namespace_path) {
  // A second call on a connected object does nothing, even with another path; disconnect has to
  // come first.
  if (com_initialized_) return;
  if (!initialize_com()) return;

  locator_ = platform::wmi_provider();
  if (!locator_) {
    disconnect();
    return;
  }
  std::shared_ptr<platform::WmiServices> services;
  if (platform::failed(locator_->connect_server(platform::utf::utf8_to_utf16(namespace_path), services)))
    services.reset();
  services_ = std::move(services);
  if (!services_) {
    disconnect();
    return;
  }
  namespace_path_ = namespace_path;
}

void wmi_connection::disconnect() {
  if (!com_initialized_) return;
  // The interfaces are let go while COM is still initialized, because they must not be released
  // after it is shut down.
  services_.reset();
  locator_.reset();
  if (com_reference_) platform::co_uninitialize();
  com_reference_ = false;
  com_initialized_ = false;
}

std::vector<wmi_connection::object> wmi_connection::instances_of(const std::string& class_name) const {
  std::vector<object> instances;
  if (!com_initialized_ || !services_) return instances;
  std::vector<object> enumerated;
  if (platform::failed(services_->create_instance_enum(platform::utf::utf8_to_utf16(class_name), enumerated)))
    return instances;
  for (auto& instance : enumerated) {
    if (!instance) break;  // the enumeration ends at the first call without an object
    instances.push_back(std::move(instance));
  }
  return instances;
}

std::map<std::string, std::string> wmi_connection::get_properties(object instance,
                                                                  const std::vector<std::string>& names) const {
  std::map<std::string, std::string> texts;
  if (!instance) return texts;
  for (const std::string& name : names) {
    // A name listed twice is read once. A property that cannot be read or is not a string stays in
    // the map with empty text.
    if (texts.find(name) == texts.end()) texts.emplace(name, property_text(instance, name));
  }
  return texts;
}

std::string wmi_connection::property_text(const object& instance, std::string_view name) {
  if (!instance) return {};
  platform::WmiValue value;
  if (platform::failed(instance->get(platform::utf::utf8_to_utf16(name), value))) return {};
  const auto* text = std::get_if<std::u16string>(&value);
  if (!text) return {};
  std::string utf8;
  utf8.reserve(text->size());
  // The loop has no step of its own: decode_utf16 moves `i` past each code point, and text it
  // refuses throws.
  for (std::size_t i = 0; i < text->size();) {
    char32_t cp = 0;
    if (!platform::utf::decode_utf16(*text, i, cp)) throw std::range_error("bad conversion");
    platform::utf::append_utf8(utf8, cp);
  }
  return utf8;
}

}  // namespace yq
