// Grouping of MIDI ports into devices by name, and the labels of the ports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yq/ember2/WinMIDIPort.hpp"

namespace {

using namespace YQ::Ember2;
using detail::MIDIPortGroup;

// The index in the list becomes the device number, and inputs and outputs are numbered apart. "0 |
// 0" in an expected text is therefore the first input beside the first output.
std::vector<MIDIPortGroup::Port> numbered(const std::vector<std::string>& names) {
  std::vector<MIDIPortGroup::Port> ports;
  for (std::size_t i = 0; i < names.size(); ++i) ports.push_back({std::uint32_t(i), names[i]});
  return ports;
}

// Each group as "name: in0 in1 | out0" (device numbers).
std::vector<std::string> groups(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs) {
  std::vector<std::string> out;
  // The groups are taken in the order they come, and the vectors are later compared element by
  // element, so each case also fixes the order of groups and of the ports inside them.
  for (const auto& g : detail::groupMIDIPorts(numbered(inputs), numbered(outputs))) {
    // The colon follows the name directly, which keeps a trailing blank visible: "Arcadia 25 : 0 1
    // |" is a group named "Arcadia 25 ".
    std::string t = g.name + ":";
    for (const auto& p : g.inputs) t += " " + std::to_string(p.deviceNumber);
    // Written even when a side is empty, so a group of outputs alone reads "Arcadia 25: | 0".
    t += " |";
    for (const auto& p : g.outputs) t += " " + std::to_string(p.deviceNumber);
    out.push_back(t);
  }
  return out;
}

using Groups = std::vector<std::string>;

TEST(WinMIDIDeviceTest, PortsGroupIntoDevicesByName) {
  struct Case {
    const char* what;
    std::vector<std::string> inputs, outputs;
    Groups expected;
  };
  // Length of the common start does not decide alone. "Arcadia 25 " (11 characters) merges two
  // ports, while "Veltra Ductor " (14) and "Ductor TQ7 M" (12, MK against non-MK) do not. In the
  // last case the third name ends right after "MK3", so the name all three share has no trailing
  // blank.
  const Case cases[] = {
      {"MK name and the same name with MIDI", {"Ductor TQ7 MK2", "Ductor TQ7 MK2 MIDI"}, {}, {"Ductor TQ7 MK2: 0 1 |"}},
      {"non-MK names with a long common start", {"Arcadia 25 Keys", "Arcadia 25 Pads"}, {}, {"Arcadia 25 : 0 1 |"}},
      {"no common start: a numbered name",
       {"Ductor TQ7 MIDI", "2- Ductor TQ7 MIDI"},
       {},
       {"Ductor TQ7 MIDI: 0 |", "2- Ductor TQ7 MIDI: 1 |"}},
      {"numbered names that share more than the number",
       {"2- Arcadia 25 Keys", "2- Arcadia 25 Pads"},
       {},
       {"2- Arcadia 25 : 0 1 |"}},
      {"the family name alone is no device",
       {"Veltra Ductor TQ7", "Veltra Ductor S49"},
       {},
       {"Veltra Ductor TQ7: 0 |", "Veltra Ductor S49: 1 |"}},
      {"nor is the other family name",
       {"Pulsa 1 MIDI", "Pulsa 2 MIDI"},
       {},
       {"Pulsa 1 MIDI: 0 |", "Pulsa 2 MIDI: 1 |"}},
      {"a numbered family name neither", {"3- Pulsa 1", "3- Pulsa 2"}, {}, {"3- Pulsa 1: 0 |", "3- Pulsa 2: 1 |"}},
      {"MK and non-MK never merge",
       {"Ductor TQ7 MK2 MIDI", "Ductor TQ7 MIDI"},
       {},
       {"Ductor TQ7 MK2 MIDI: 0 |", "Ductor TQ7 MIDI: 1 |"}},
      {"equal inputs form one group", {"Ductor TQ7", "Ductor TQ7"}, {}, {"Ductor TQ7: 0 1 |"}},
      {"an output joins the first input group inside its name",
       {"Ductor TQ7", "Pulsa 2"},
       {"MIDIOUT2 (Ductor TQ7) Port", "Pulsa 2"},
       {"Ductor TQ7: 0 | 0", "Pulsa 2: 1 | 1"}},
      {"an output with no group starts one", {"Ductor TQ7"}, {"Arcadia 25"}, {"Ductor TQ7: 0 |", "Arcadia 25: | 0"}},
      {"merging goes on with the merged group",
       {"Ductor S61 MK3 Keys", "Ductor S61 MK3 Pads", "Ductor S61 MK3"},
       {},
       {"Ductor S61 MK3: 0 1 2 |"}},
  };
  for (const Case& c : cases) EXPECT_EQ(groups(c.inputs, c.outputs), c.expected) << c.what;
}

TEST(WinMIDIDeviceTest, LabelsAreWhatTheFullNameHoldsBesideTheDeviceName) {
  struct Case {
    const char* full;
    const char* device;
    bool derive;
    const char* label;
    bool input;
  };
  // Where only a separator or nothing is left, the label falls back to the direction, "In" or
  // "Out". The same happens when the full name lacks the device name ("Pulsa 2") or when derive is
  // false, although "MIDI" would be left over. Parentheses around the device name go, but the
  // blank in "2- " stays.
  const Case cases[] = {
      {"Ductor TQ7 MK2 - MIDI", "Ductor TQ7 MK2", true, "MIDI", true},
      {"Ductor TQ7 MK2", "Ductor TQ7 MK2", true, "In", true},
      {"Ductor TQ7 MK2 -", "Ductor TQ7 MK2", true, "In", true},
      {"MIDIOUT2 (Ductor TQ7)", "Ductor TQ7", true, "MIDIOUT2", false},
      {"2- Ductor TQ7", "Ductor TQ7", true, "2- ", true},
      {"Pulsa 2", "Ductor TQ7", true, "Out", false},
      {"Ductor TQ7 MIDI", "Ductor TQ7", false, "In", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.full);
    std::unique_ptr<WinMIDIPort> port;
    if (c.input)
      port = std::make_unique<WinMIDIInPort>(0, c.full);
    else
      port = std::make_unique<WinMIDIOutPort>(0, c.full);
    // Until a device name is set, the port answers with its full name. This has to be checked
    // before the next call replaces it.
    EXPECT_EQ(port->deviceName(), c.full);
    port->setDeviceName(c.device, c.derive);
    EXPECT_EQ(port->deviceName(), c.device);
    EXPECT_EQ(port->label(), c.label);
  }
}

}  // namespace

namespace {

// The system hands out at most 31 UTF-16 units of a port's name: names that
// differ only after them are one name, and so one device.
TEST(WinMIDIDeviceTest, ProductNamesAreCutTo31Units) {
  struct Case {
    const char* what;
    std::u16string system;
    std::string name;
  };
  // Thirty units of filler put the next character at index 30, the last one that fits.
  const std::u16string a30(30, u'a');
  // The limit counts UTF-16 units, not bytes of the UTF-8 result: 31 two-byte characters give 62
  // bytes. U+1F3B9 takes two units, so at 30 and 31 only half would fit and the whole character is
  // dropped, leaving 30. At 29 and 30 it fits, and the "c" at 31 is cut.
  const Case cases[] = {
      {"30 units", a30, std::string(30, 'a')},
      {"31 units", a30 + u"b", std::string(30, 'a') + "b"},
      {"32 units", a30 + u"bc", std::string(30, 'a') + "b"},
      {"a pair at 30 and 31", a30 + u"\U0001F3B9", std::string(30, 'a')},
      {"a pair at 29 and 30", std::u16string(29, u'a') + u"\U0001F3B9" + u"c", std::string(29, 'a') + "\U0001F3B9"},
      {"two-byte characters", std::u16string(40, u'\u00e9'),
       [] {
         std::string s;
         // The string's fill constructor repeats a single char, so a two-byte character has to be
         // appended in a loop.
         for (int i = 0; i < 31; ++i) s += "\u00e9";
         return s;
       }()},
      {"empty", u"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(detail::productName(c.system), c.name);
  }
  EXPECT_EQ(detail::kProductNameUnits, 31u);
  // Two ports whose names part at the 32nd unit group as one device.
  const std::string in = detail::productName(u"Veltra Ductor TQ7 MK2 Keyboard In");
  const std::string out = detail::productName(u"Veltra Ductor TQ7 MK2 Keyboard Out");
  // "Veltra Ductor TQ7 MK2 Keyboard " is exactly 31 units, so "In" and "Out" are lost and the
  // blank before them stays in the group's name.
  EXPECT_EQ(groups({in}, {out}), (Groups{"Veltra Ductor TQ7 MK2 Keyboard : 0 | 0"}));
}

}  // namespace
