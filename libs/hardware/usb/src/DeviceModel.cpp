// Lookups over the device-model table.

#include <yq/ember2/DeviceModel.hpp>

#include <cstring>

namespace YQ::Ember2 {
namespace {

/// The entry's first record (class 0) or its first record of the class.
const USBDeviceFilter* interfaceOfClass(const DeviceModel& model, int deviceClass) {
  // This has to come first, since front() on an empty list is undefined.
  if (model.interfaces.empty()) return nullptr;
  if (deviceClass == 0) return model.interfaces.front();
  for (const USBDeviceFilter* record : model.interfaces)
    if (record->deviceClass == deviceClass) return record;
  return nullptr;
}

// Any of the model's names will do, but the match is exact, including upper and lower case.
bool hasName(const DeviceModel& model, const char* name) {
  for (const char* candidate : model.names)
    if (std::strcmp(candidate, name) == 0) return true;
  return false;
}

// If several entries share an id, the first in table order wins; id 0 counts as no id and finds
// nothing.
const DeviceModel* firstModelWithProductId(std::uint16_t productId) {
  if (productId == 0) return nullptr;
  for (const DeviceModel& model : deviceModels)
    if (model.productId == productId) return &model;
  return nullptr;
}

}  // namespace

const USBDeviceFilter* findModelInterface(std::uint16_t vendorId, std::uint16_t productId, int deviceClass) {
  if (vendorId == 0 || productId == 0) return nullptr;
  for (const DeviceModel& model : deviceModels) {
    // The vendor is judged by the entry's first record alone, and the test for an empty list must
    // stay ahead of the front() call.
    if (model.productId != productId || model.interfaces.empty() || model.interfaces.front()->vendorId != vendorId)
      continue;
    // An entry without a record of the class does not end the search.
    if (const USBDeviceFilter* record = interfaceOfClass(model, deviceClass)) return record;
  }
  return nullptr;
}

// Without a vendor to check, the first entry in table order that has both the id and a fitting
// record decides.
const USBDeviceFilter* findModelInterfaceByProductId(std::uint16_t productId, int deviceClass) {
  if (productId == 0) return nullptr;
  for (const DeviceModel& model : deviceModels) {
    if (model.productId != productId) continue;
    if (const USBDeviceFilter* record = interfaceOfClass(model, deviceClass)) return record;
  }
  return nullptr;
}

const USBDeviceFilter* findModelInterfaceByName(const char* name, int deviceClass) {
  // A null name must be turned away here, because strcmp in hasName may not be given one.
  if (name == nullptr) return nullptr;
  for (const DeviceModel& model : deviceModels) {
    if (!hasName(model, name)) continue;
    if (const USBDeviceFilter* record = interfaceOfClass(model, deviceClass)) return record;
  }
  return nullptr;
}

// Only the first entry with the id is asked: if it has no names the result is null, even if a
// later entry with the same id has some.
const char* modelNameForProductId(std::uint16_t productId) {
  const DeviceModel* model = firstModelWithProductId(productId);
  if (model == nullptr || model->names.empty()) return nullptr;
  return model->names.front();
}

const char* modelShortNameForProductId(std::uint16_t productId) {
  const DeviceModel* model = firstModelWithProductId(productId);
  // A model known by its display name alone has no short id.
  if (model == nullptr || model->names.size() < 2) return nullptr;
  return model->names[1];
}

// The id is compared as a full int, so 0x11350 does not match 0x1350, and 0 is not turned away
// beforehand as it is in the other id lookups.
const DeviceModel* findModelByProductId(int productId) {
  for (const DeviceModel& model : deviceModels)
    if (model.productId == productId) return &model;
  return nullptr;
}

const std::map<int, std::set<int>>& productIdGroups() {
  // Built once, on the first call, and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::map<int, std::set<int>> groups = [] {
    std::map<int, std::set<int>> result{
        {0xF001, {0x1350, 0x1610, 0x1730, 0x1860}},
        {0xF002, {0x0808, 0x1110, 0x1140, 0x1200, 0x1300, 0x1500, 0x1510, 0x1520, 0x1600, 0x1700, 0x1820, 0x1880}},
        {0xF004,
         {0xBAFF, 0x2305, 0x1100, 0x1120, 0x1130, 0x1210, 0x1220, 0x1310, 0x1320, 0x1370, 0x1400, 0x1420, 0x1710,
          0x1720, 0x1900, 0x2200}},
        {0xF008, {0x0815, 0x4711, 0x4712, 0x1969, 0x1940}},
    };
    // The group 0xFFFF is the union of the groups above, so an id added to one of them, as 0x1350
    // is in 0xF001, appears here by itself. It is gathered in a separate set and inserted after
    // the loop, which keeps the map unchanged while it is being walked.
    std::set<int> all;
    for (const auto& [key, ids] : result) all.insert(ids.begin(), ids.end());
    result.emplace(0xFFFF, std::move(all));
    return result;
  }();
  return groups;
}

}  // namespace YQ::Ember2
