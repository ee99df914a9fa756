/*
 * Finds the system's MIDI ports and gathers those that belong together into devices, going by
 * their names alone. enumerate() lists inputs and outputs, lets groupMIDIPorts() sort them into
 * groups and builds one device from each group. A device constructed from just a name instead
 * searches the port lists for names that contain it. Ports are created here but not opened.
 */
#include <algorithm>
#include <utility>

#include "platform/utf.hpp"
#include "yq/ember2/WinMIDIPort.hpp"

namespace YQ::Ember2 {

namespace {

using Port = detail::MIDIPortGroup::Port;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

std::size_t commonPrefix(const std::string& a, const std::string& b) {
  std::size_t n = 0;
  while (n < a.size() && n < b.size() && a[n] == b[n]) ++n;
  return n;
}

// The system's ports of one direction, in device order; a device whose
// capabilities cannot be read is skipped.
template <class Caps, class Count, class GetCaps>
std::vector<Port> systemPorts(Count count, GetCaps getCaps) {
  std::vector<Port> ports;
  const std::uint32_t n = count();
  for (std::uint32_t i = 0; i < n; ++i) {
    Caps caps;
    if (getCaps(i, caps) != platform::midi_error::success) continue;
    // i is the number the port is later opened with, so it must stay the system's own index even
    // when an earlier device was skipped.
    ports.push_back({i, detail::productName(caps.product_name)});
  }
  return ports;
}

std::vector<Port> inputPorts() {
  return systemPorts<platform::MidiInCaps>(platform::midi_in_get_num_devs, platform::midi_in_get_dev_caps);
}
std::vector<Port> outputPorts() {
  return systemPorts<platform::MidiOutCaps>(platform::midi_out_get_num_devs, platform::midi_out_get_dev_caps);
}

}  // namespace

namespace detail {

std::string productName(std::u16string_view systemName) {
  std::size_t units = std::min(systemName.size(), kProductNameUnits);
  // A high surrogate whose partner was cut goes with it.
  if (units > 0 && units < systemName.size() && systemName[units - 1] >= 0xD800 && systemName[units - 1] <= 0xDBFF)
    --units;
  return platform::utf::utf16_to_utf8(systemName.substr(0, units));
}

std::vector<MIDIPortGroup> groupMIDIPorts(const std::vector<Port>& inputs, const std::vector<Port>& outputs) {
  std::vector<MIDIPortGroup> groups;
  // Inputs go first and need an exact name match; outputs then join the first group whose name
  // occurs anywhere in theirs. An output that fits no group starts one, which later outputs can
  // join too.
  for (const Port& in : inputs) {
    auto it = std::find_if(groups.begin(), groups.end(), [&](const MIDIPortGroup& g) { return g.name == in.fullName; });
    if (it == groups.end()) it = groups.insert(groups.end(), MIDIPortGroup{in.fullName, {}, {}});
    it->inputs.push_back(in);
  }
  for (const Port& out : outputs) {
    auto it = std::find_if(groups.begin(), groups.end(),
                           [&](const MIDIPortGroup& g) { return contains(out.fullName, g.name); });
    if (it == groups.end()) it = groups.insert(groups.end(), MIDIPortGroup{out.fullName, {}, {}});
    it->outputs.push_back(out);
  }

  // Merge groups whose names share a long enough start: "Ductor X MK2" and
  // "Ductor X MK2 MIDI" are one device.
  for (std::size_t k = 1; k < groups.size();) {
    const std::string& name = groups[k].name;
    const bool mk = contains(name, "MK");
    std::size_t best = groups.size(), bestLength = 0;
    for (std::size_t j = 0; j < k; ++j) {
      // Names with and without "MK" are never paired. Among the rest the longest common start
      // wins, the earlier group on a tie, and it must be at least 6 bytes long.
      if (contains(groups[j].name, "MK") != mk) continue;
      const std::size_t n = commonPrefix(groups[j].name, name);
      if (n > 5 && n > bestLength) {
        best = j;
        bestLength = n;
      }
    }
    if (best == groups.size()) {
      ++k;
      continue;
    }
    std::string prefix = name.substr(0, bestLength);
    // A leading number is removed for the family-name test only: "2- Pulsa " is compared as "Pulsa
    // ". bestLength still counts it, because the group's name keeps it.
    if (prefix[0] >= '1' && prefix[0] <= '9') prefix.erase(0, prefix.find_first_not_of("123456789 -"));
    if (prefix == "Veltra Ductor " || prefix == "Pulsa ") {  // a family name is not a device
      ++k;
      continue;
    }
    MIDIPortGroup& target = groups[best];
    target.inputs.insert(target.inputs.end(), groups[k].inputs.begin(), groups[k].inputs.end());
    target.outputs.insert(target.outputs.end(), groups[k].outputs.begin(), groups[k].outputs.end());
    // The merged group is named after the common start: "Ductor X MK2" and "Ductor X MK2 MIDI"
    // share 12 bytes and become "Ductor X MK2". Later groups are compared with this shortened
    // name. k stays put because the erase moves the next group into its place.
    target.name.resize(bestLength);
    groups.erase(groups.begin() + static_cast<std::ptrdiff_t>(k));
  }
  return groups;
}

}  // namespace detail

WinMIDIDevice::WinMIDIDevice(std::string name) : name_(std::move(name)) { enumerateInputs(); }

// The bool only selects this overload, which leaves the port lists empty for enumerate() to fill.
WinMIDIDevice::WinMIDIDevice(std::string name, bool) : name_(std::move(name)) {}

bool WinMIDIDevice::enumerate(std::vector<std::shared_ptr<WinMIDIDevice>>& devices) {
  for (const auto& group : detail::groupMIDIPorts(inputPorts(), outputPorts())) {
    std::shared_ptr<WinMIDIDevice> device(new WinMIDIDevice(group.name, false));
    for (const Port& p : group.inputs) {
      auto port = std::make_shared<WinMIDIInPort>(p.deviceNumber, p.fullName);
      port->setDeviceName(group.name, true);
      device->inputs_.push_back(std::move(port));
    }
    for (const Port& p : group.outputs) {
      auto port = std::make_shared<WinMIDIOutPort>(p.deviceNumber, p.fullName);
      port->setDeviceName(group.name, true);
      device->outputs_.push_back(std::move(port));
    }
    devices.push_back(std::move(device));
  }
  // The result tells whether the vector holds anything, including entries the caller had in it
  // before; the two port listings below do the same.
  return !devices.empty();
}

bool WinMIDIDevice::enumerateInputPorts(std::vector<std::shared_ptr<WinMIDIInPort>>& ports) {
  for (const Port& p : inputPorts()) ports.push_back(std::make_shared<WinMIDIInPort>(p.deviceNumber, p.fullName));
  return !ports.empty();
}

bool WinMIDIDevice::enumerateOutputPorts(std::vector<std::shared_ptr<WinMIDIOutPort>>& ports) {
  for (const Port& p : outputPorts()) ports.push_back(std::make_shared<WinMIDIOutPort>(p.deviceNumber, p.fullName));
  return !ports.empty();
}

// Fills both directions, not just the inputs. Once either list has a port, it returns true without
// asking the system again, so ports plugged in later are not picked up. An empty name is refused
// because it would be found in every port name.
bool WinMIDIDevice::enumerateInputs() {
  if (!inputs_.empty() || !outputs_.empty()) return true;
  if (name_.empty()) return false;
  for (const Port& p : inputPorts()) {
    if (!contains(p.fullName, name_)) continue;
    auto port = std::make_shared<WinMIDIInPort>(p.deviceNumber, p.fullName);
    port->setDeviceName(name_, true);
    inputs_.push_back(std::move(port));
  }
  for (const Port& p : outputPorts()) {
    if (!contains(p.fullName, name_)) continue;
    auto port = std::make_shared<WinMIDIOutPort>(p.deviceNumber, p.fullName);
    port->setDeviceName(name_, true);
    outputs_.push_back(std::move(port));
  }
  return !inputs_.empty() || !outputs_.empty();
}

}  // namespace YQ::Ember2
