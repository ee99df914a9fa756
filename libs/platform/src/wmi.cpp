/*
 * Answers WMI-style queries from an in-memory store of namespaces, classes and instances. Each
 * change to a namespace installs a fresh copy of its class map under the mutex, so connected
 * services read their own snapshot without locking. The system provider fills such a store from
 * DMI files on every connection, and a process-wide service holds the provider in use and lets it
 * be replaced.
 */
#include "platform/wmi.hpp"

#include <algorithm>

#include "platform/utf.hpp"
#include "read_file.hpp"

namespace platform {

namespace {

// Folds ASCII letters only: Q matches q, but accented letters still differ by case.
char16_t fold(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool same_name(std::u16string_view a, std::u16string_view b) {
  // The sizes are compared first because this form of std::equal would read past the end of a
  // shorter `b`.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return fold(x) == fold(y); });
}

}  // namespace

// The first property with a matching name wins; `value` is left alone when there is none.
HResult WmiObject::get(std::u16string_view name, WmiValue& value) const {
  for (const auto& [property, v] : properties_) {
    if (same_name(property, name)) {
      value = v;
      return hresult::s_ok;
    }
  }
  return hresult::wbem_e_not_found;
}

// Has to fold exactly as same_name does: "Root" and "ROOT" then order neither before the other and
// count as one key.
bool WmiRepository::NameLess::operator()(std::u16string_view a, std::u16string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char16_t x, char16_t y) { return fold(x) < fold(y); });
}

class WmiRepository::Services final : public WmiServices {
 public:
  explicit Services(std::shared_ptr<const Classes> classes) : classes_(std::move(classes)) {}

  HResult create_instance_enum(std::u16string_view class_name, std::vector<WmiObjectPtr>& instances) override {
    if (class_name.empty()) return hresult::wbem_e_invalid_parameter;
    const auto it = classes_->find(class_name);
    if (it == classes_->end()) return hresult::wbem_e_invalid_class;
    // Copies the list of pointers, so the caller shares the instances themselves. A class without
    // instances succeeds with an empty list, unlike an unknown class.
    instances = it->second;
    return hresult::s_ok;
  }

 private:
  std::shared_ptr<const Classes> classes_;
};

// The caller must hold m_ until it has finished editing the returned map: the copy is installed
// before the edit, and the lock keeps connect_server from handing it out half done.
WmiRepository::Classes& WmiRepository::writable_classes(std::u16string_view namespace_path) {
  auto it = namespaces_.find(namespace_path);
  // The null pointer is only a placeholder, replaced by an empty map below.
  if (it == namespaces_.end()) it = namespaces_.emplace(std::u16string(namespace_path), nullptr).first;
  // Services already connected keep the classes they saw.
  auto copy = it->second ? std::make_shared<Classes>(*it->second) : std::make_shared<Classes>();
  Classes& classes = *copy;
  it->second = std::move(copy);
  return classes;
}

void WmiRepository::add_namespace(std::u16string_view namespace_path) {
  std::lock_guard g(m_);
  writable_classes(namespace_path);
}

void WmiRepository::add_class(std::u16string_view namespace_path, std::u16string_view class_name) {
  std::lock_guard g(m_);
  Classes& classes = writable_classes(namespace_path);
  if (classes.find(class_name) == classes.end())
    classes.emplace(std::u16string(class_name), std::vector<WmiObjectPtr>());
}

void WmiRepository::add_instance(std::u16string_view namespace_path, std::u16string_view class_name,
                                 WmiObject instance) {
  std::lock_guard g(m_);
  Classes& classes = writable_classes(namespace_path);
  auto it = classes.find(class_name);
  if (it == classes.end()) it = classes.emplace(std::u16string(class_name), std::vector<WmiObjectPtr>()).first;
  // Instances are const because copies of the class map share them with services connected
  // earlier.
  it->second.push_back(std::make_shared<const WmiObject>(std::move(instance)));
}

HResult WmiRepository::connect_server(std::u16string_view namespace_path, std::shared_ptr<WmiServices>& services) {
  std::lock_guard g(m_);
  const auto it = namespaces_.find(namespace_path);
  if (it == namespaces_.end()) return hresult::wbem_e_invalid_namespace;
  // Hands over the current map; instances added later are seen only after connecting again.
  services = std::make_shared<Services>(it->second);
  return hresult::s_ok;
}

namespace {

// One DMI identity file as a property value: null when it cannot be read.
WmiValue dmi_text(const std::filesystem::path& file) {
  constexpr std::size_t max_bytes = 4096;
  std::error_code ec;
  // With the error code, a failed check counts as "not a directory" and the read below decides the
  // outcome.
  if (std::filesystem::is_directory(file, ec)) return WmiNull{};
  auto read = read_file_prefix(file, max_bytes);
  if (!read) return WmiNull{};
  std::string bytes = std::move(*read);
  const auto last = bytes.find_last_not_of(" \t\r\n\v\f");
  // Cuts trailing whitespace only: "ACME \n" becomes "ACME". A file of nothing but whitespace
  // gives an empty string, not null.
  bytes.resize(last == std::string::npos ? 0 : last + 1);
  return utf::utf8_to_utf16(bytes);
}

class SystemWmiProvider final : public WmiProvider {
 public:
  explicit SystemWmiProvider(std::filesystem::path dmi_root) : dmi_root_(std::move(dmi_root)) {}

  HResult connect_server(std::u16string_view namespace_path, std::shared_ptr<WmiServices>& services) override {
    // The repository may die at the end of this call, since the services object shares ownership
    // of the class map. The files are read before the namespace is looked up, so even a refused
    // connection reads them.
    WmiRepository repository;
    repository.add_instance(
        u"ROOT\\CIMV2", u"Win32_ComputerSystemProduct",
        WmiObject({{u"Vendor", dmi_text(dmi_root_ / "sys_vendor")}, {u"Name", dmi_text(dmi_root_ / "product_name")}}));
    return repository.connect_server(namespace_path, services);
  }

 private:
  std::filesystem::path dmi_root_;
};

// Needed because a default argument is not part of a function's type, and the service is given a
// function callable without arguments.
std::shared_ptr<WmiProvider> make_default() { return make_system_wmi_provider(); }

}  // namespace

std::shared_ptr<WmiProvider> make_system_wmi_provider(std::filesystem::path dmi_root) {
  return std::make_shared<SystemWmiProvider>(std::move(dmi_root));
}

Service<WmiProvider>& wmi_provider_service() {
  // Allocated once and never deleted, so it stays usable while other static objects are destroyed
  // at exit.
  static Service<WmiProvider>& service = *new Service<WmiProvider>(&make_default);
  return service;
}

std::shared_ptr<WmiProvider> wmi_provider() { return wmi_provider_service().get(); }

std::shared_ptr<WmiProvider> set_wmi_provider(std::shared_ptr<WmiProvider> provider) {
  return wmi_provider_service().set(std::move(provider));
}

}  // namespace platform
