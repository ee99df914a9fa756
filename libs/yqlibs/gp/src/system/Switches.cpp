/*
 * Keeps a shared table of on/off switches that is filled once from the registry or changed by
 * scoped overrides. The state starts at Unset; the first load() makes it Loaded, or
 * enableOverrides() makes it Overridable, and from then on both do nothing until reset() returns
 * it to Unset. Once it has left Unset, isOn() asks an optional override function first and then
 * the bits.
 */
#include "yq/gp/system/Switches.hpp"

#include <algorithm>
#include <utility>

#include "yq/gp/system/RegistryKey.hpp"

namespace YQ::GP::Switches {

namespace {

using DETAIL::switches;
using DETAIL::SwitchState;

constexpr std::int32_t kSwitchCount = 1024;

}  // namespace

std::int32_t load(const std::string& productPath, const std::map<int, std::string>& names) {
  if (!names.empty()) {
    const int smallest = names.begin()->first;
    const int largest = names.rbegin()->first;
    if (largest >= kSwitchCount || smallest < 0) return largest;
  }
  // Indexes become positions, so a map with keys 0 and 3 gives four entries, with 1 and 2 left
  // empty.
  std::vector<std::string> byIndex(names.empty() ? 0 : names.rbegin()->first + 1);
  for (const auto& [index, name] : names) byIndex[index] = name;
  load(productPath, byIndex);
  return 0;
}

void load(const std::string& productPath, const std::vector<std::string>& names) {
  if (switches.state != SwitchState::Unset) return;
  // Set before the registry is read: if the key cannot be opened, the state is still Loaded, no
  // bit is set and a later load() does not retry.
  switches.state = SwitchState::Loaded;

  RegistryKey key;
  std::vector<RegistryValueInfo> values;
  if (!key.openProductKey(productPath, RegistryKey::Read | RegistryKey::User) || !key.getValues(values)) return;
  switches.bits.resize(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // An index without a name (a gap in a map) is no switch: it must not
    // pick up the key's unnamed default value.
    if (names[i].empty()) continue;
    const auto found =
        std::find_if(values.begin(), values.end(), [&](const RegistryValueInfo& v) { return v.name == names[i]; });
    std::int32_t value = 0;
    if (found != values.end() && key.getInt(found->name, value)) switches.bits[i] = value != 0;
  }
}

bool isOn(std::int32_t index) {
  if (switches.state == SwitchState::Unset) return false;
  // The function can only turn a switch on; when it returns false, the bit still decides.
  if (switches.override && switches.override(index)) return true;
  return index >= 0 && static_cast<std::size_t>(index) < switches.bits.size() && switches.bits[index];
}

// Writes to the registry alone; isOn() keeps answering from the bits read earlier.
void store(const std::string& productPath, const std::string& name, bool value) {
  if (switches.state != SwitchState::Loaded) return;
  RegistryKey key;
  if (key.openProductKey(productPath, RegistryKey::Read | RegistryKey::Write | RegistryKey::User))
    key.setInt(name, value ? 1 : 0);
}

void enableOverrides() {
  if (switches.state != SwitchState::Unset) return;
  switches.state = SwitchState::Overridable;
  switches.bits.clear();
}

void reset() {
  switches.state = SwitchState::Unset;
  switches.bits.clear();
}

void setOverride(std::function<bool(int)> function) { switches.override = std::move(function); }

// The bits are copied before the state check because the destructor swaps them back in every
// state. Nested objects must end in reverse order to restore the right bits.
ScopedOverride::ScopedOverride(const std::vector<std::int32_t>& indexes) : saved_(switches.bits) {
  if (switches.state != SwitchState::Overridable) return;
  for (const std::int32_t index : indexes) {
    if (index < 0 || index >= kSwitchCount) continue;
    const auto i = static_cast<std::size_t>(index);
    if (i >= switches.bits.size()) switches.bits.resize(i + 1);
    switches.bits[i] = true;
  }
}

ScopedOverride::~ScopedOverride() { switches.bits.swap(saved_); }

}  // namespace YQ::GP::Switches
