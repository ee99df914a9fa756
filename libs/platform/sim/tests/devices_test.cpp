// YQ_SIMULATED_DEVICES: the text that plugs named kinds of simulated devices.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "platform/testing/bus.hpp"
#include "platform/sim/devices.hpp"
#include "platform/sim/usb_device.hpp"

using bus_test::BusScope;
namespace win_error = platform::win_error;

namespace {

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& e : v) s += e + "\n";
  return s;
}

}  // namespace

TEST(SimulatedDeviceSpec, ParsesKindsKeysValuesAndEscapes) {
  // Two details of the input matter here. The blank entry between the semicolons is dropped
  // without using up a number, so the last usb entry is number 3, not 4. Spaces before a key are
  // dropped, but the space after 2110 stays in the value.
  auto p = platform::parse_device_spec(
      " usb:vid=2e5c, pid=2110 ,product=Ostra Ductor TQ7-61;  ;kbd ; usb:product=a\\,b\\;c\\=d\\\\e,serial=");
  ASSERT_TRUE(p.errors.empty()) << joined(p.errors);
  ASSERT_EQ(p.entries.size(), 3u);
  EXPECT_EQ(p.entries[0].spec.kind(), "usb");
  EXPECT_EQ(p.entries[0].spec.params(), (std::vector<std::pair<std::string, std::string>>{
                                            {"vid", "2e5c"}, {"pid", "2110 "}, {"product", "Ostra Ductor TQ7-61"}}));
  EXPECT_EQ(p.entries[1].spec.kind(), "kbd");
  EXPECT_TRUE(p.entries[1].spec.params().empty());
  EXPECT_EQ(p.entries[2].number, 3u);
  // After C++ escaping the parser sees a\,b\;c\=d\\e. Each backslash makes the next character
  // plain, so the separators end up inside the value and the doubled backslash becomes one.
  EXPECT_EQ(p.entries[2].spec.params()[0].second, "a,b;c=d\\e");
  EXPECT_EQ(p.entries[2].spec.params()[1].second, "");
  EXPECT_TRUE(platform::parse_device_spec("").entries.empty());
}

TEST(SimulatedDeviceSpec, MalformedEntriesAreReportedAndSkipped) {
  // Each text breaks one rule: upper case in a kind, a key without a value, a repeated key, an
  // empty key, a parameter missing after a comma, a backslash with nothing to escape, a space in a
  // kind, and punctuation in a key.
  const char* bad[] = {"USB:pid=1",   "usb:pid", "usb:pid=1,pid=2", "usb:=3", "usb:pid=1,",
                       "usb:pid=1\\", "us b",    "usb:p!d=1"};
  for (const char* text : bad) {
    // The leading entry shows that parsing goes on around a bad neighbour and makes the bad one
    // entry 2. Its kind need not be registered, because the parser checks only the form of the
    // name; unknown kinds are refused when plugging.
    auto p = platform::parse_device_spec(std::string("good:x=1;") + text);
    ASSERT_EQ(p.errors.size(), 1u) << text;
    ASSERT_EQ(p.entries.size(), 1u) << text;
    EXPECT_EQ(p.entries[0].spec.kind(), "good");
    EXPECT_NE(p.errors[0].find("entry 2"), std::string::npos) << p.errors[0];
  }
}

TEST(SimulatedDeviceSpec, UsbKindPlugsAGenericDeviceWithTheGivenIdentity) {
  BusScope scope;
  auto r = platform::plug_devices_from_spec(
      "usb:pid=2110,rev=0x0213,serial=A1B2C3,product=Ostra Ductor TQ7-61,manufacturer=Korvane,driver=4.3.2,"
      "path-rev=yes");
  ASSERT_TRUE(r.errors.empty()) << joined(r.errors);
  EXPECT_EQ(r.entries_plugged, 1u);
  auto paths = platform::device_bus().enumerate(platform::usb_device_interface_class);
  ASSERT_EQ(paths.size(), 1u);
  // The spec gives no vid, so vid_2e5c is the default. The serial is put in lower case in the
  // path, and the revision is part of the path here because path-rev=yes asks for it.
  EXPECT_EQ(paths[0], u"\\\\?\\usb#vid_2e5c&pid_2110&rev_0213#a1b2c3#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  auto dev = std::dynamic_pointer_cast<platform::GenericUsbDevice>(platform::device_bus().device(paths[0]));
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->config().vendor_id, 0x2E5C);
  EXPECT_EQ(dev->config().bcd_device, 0x0213);
  EXPECT_EQ(dev->config().product, u"Ostra Ductor TQ7-61");
  // The version is packed one byte per part from the top: 4 becomes 0x04000000, 3 becomes
  // 0x00030000 and 2 becomes 0x00000200, with the lowest byte left zero.
  EXPECT_EQ(dev->config().driver_version, 0x04030200u);

  // A second device: interface number, other class, generated instance.
  r = platform::plug_devices_from_spec("usb:vid=1234,pid=5678,mi=1,class={F7402EBF-C310-0DA9-2402-283B7D86195A}");
  ASSERT_TRUE(r.errors.empty()) << joined(r.errors);
  const auto dfu = *platform::parse_guid(std::string_view("{F7402EBF-C310-0DA9-2402-283B7D86195A}"));
  // The first device is still plugged under the usual USB class, so finding one path also shows
  // that class= replaced the default instead of adding to it.
  auto dfu_paths = platform::device_bus().enumerate(dfu);
  ASSERT_EQ(dfu_paths.size(), 1u);
  // The first 34 characters end just after "7&", the fixed start of a generated instance. The rest
  // is generated, so it is not compared.
  EXPECT_EQ(dfu_paths[0].substr(0, 34), u"\\\\?\\usb#vid_1234&pid_5678&mi_01#7&");
}

TEST(SimulatedDeviceSpec, BadValuesUnknownKeysAndKindsSkipTheirEntryOnly) {
  BusScope scope;
  struct Case {
    const char* text;
    const char* says;
  };
  // The numbers are hexadecimal, so 12345 needs more than 16 bits. A patch of 256 does not fit the
  // single byte it gets in the packed version, and a # inside an instance would clash with the
  // character that separates the parts of the path.
  for (const Case& c :
       {Case{"usb:vid=2e5c", "pid: required"}, Case{"usb:pid=zz", "not a hexadecimal"},
        Case{"usb:pid=12345", "above the largest"}, Case{"usb:pid=1,colour=red", "unknown key \"colour\""},
        Case{"usb:pid=1,driver=1.2", "major.minor.patch"}, Case{"usb:pid=1,driver=1.2.256", "major.minor.patch"},
        Case{"usb:pid=1,path-rev=maybe", "path-rev"}, Case{"usb:pid=1,class={nope}", "braced GUID"},
        Case{"usb:pid=1,product=\xff\xfe", "UTF-8"}, Case{"usb:pid=1,instance=a#b", "instance"},
        Case{"toaster:slots=2", "unknown kind"}}) {
    // The valid entry comes second, so it is plugged only if the failure before it does not stop
    // the loop over the entries.
    auto r = platform::plug_devices_from_spec(std::string(c.text) + ";usb:pid=0001,serial=OK1");
    ASSERT_EQ(r.errors.size(), 1u) << c.text;
    EXPECT_NE(r.errors[0].find(c.says), std::string::npos) << r.errors[0];
    EXPECT_EQ(r.entries_plugged, 1u) << c.text;
    // Every round plugs the same OK1 path. Without this the next round's valid entry would be
    // refused as a duplicate and add a second error.
    platform::device_bus().unplug_all();
  }
  // The same path twice: the second entry is refused.
  auto r = platform::plug_devices_from_spec("usb:pid=1,serial=S;usb:pid=1,serial=S");
  EXPECT_EQ(r.entries_plugged, 1u);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_NE(r.errors[0].find("entry 2"), std::string::npos);
}

TEST(SimulatedDeviceSpec, RegisteredKindsPlugAllTheirInterfacesOrNone) {
  BusScope scope;
  // Registered kinds are not part of the bus, so the guard removes "pair" even when an ASSERT
  // leaves the test early. On a full run the kind is already gone by then and the call finds
  // nothing to remove.
  struct Unregister {
    ~Unregister() { platform::unregister_device_kind("pair"); }
  } unregister;
  EXPECT_FALSE(platform::register_device_kind(
      "Bad Name", [](platform::DeviceSpec&) { return std::vector<platform::PlannedInterface>{}; }));
  ASSERT_TRUE(platform::register_device_kind("pair", [](platform::DeviceSpec& spec) {
    const auto pid = spec.hex16("pid", std::nullopt);
    std::vector<platform::PlannedInterface> out;
    // The two paths differ only in the interface number. The fixed instance makes each "pair"
    // entry with the same pid ask for the same two paths, which the collision below relies on.
    for (std::uint8_t mi : {0, 1}) {
      platform::DeviceInterfacePath p;
      p.product_id = pid;
      p.interface_number = mi;
      p.instance = u"x";
      p.interface_class = platform::usb_device_interface_class;
      platform::UsbDeviceConfig c;
      c.product_id = pid;
      out.push_back({p.interface_class, platform::make_device_interface_path(p),
                     std::make_shared<platform::GenericUsbDevice>(c)});
    }
    return out;
  }));
  // A name that is already taken is refused, and the first factory stays in use, as the two
  // interfaces plugged below show.
  EXPECT_FALSE(platform::register_device_kind(
      "pair", [](platform::DeviceSpec&) { return std::vector<platform::PlannedInterface>{}; }));
  EXPECT_TRUE(platform::device_kind_registered("pair"));

  auto r = platform::plug_devices_from_spec("pair:pid=10");
  EXPECT_EQ(r.interfaces_plugged, 2u);
  // The second entry collides on its second interface: neither stays.
  platform::device_bus().unplug(platform::device_bus().enumerate(platform::usb_device_interface_class)[0]);
  r = platform::plug_devices_from_spec("pair:pid=10");
  EXPECT_EQ(r.interfaces_plugged, 0u);
  // The one interface left is the survivor of the first plug. If the second attempt had kept its
  // free half, there would be two.
  EXPECT_EQ(platform::device_bus().interfaces().size(), 1u);
  EXPECT_TRUE(platform::unregister_device_kind("pair"));
  EXPECT_FALSE(platform::device_kind_registered("pair"));
  EXPECT_EQ(platform::plug_devices_from_spec("pair:pid=10").errors.size(), 1u);
}

TEST(SimulatedDeviceSpec, TheEnvironmentVariableFeedsTheBusAndErrorsGoToTheStream) {
  // The environment belongs to the whole process, so the variable is cleared before the first
  // check and again at the end, to keep other tests from picking up these devices.
  BusScope scope;
  ::unsetenv(platform::simulated_devices_variable);
  std::ostringstream err;
  auto r = platform::plug_devices_from_environment(&err);
  EXPECT_EQ(r.entries_plugged, 0u);
  EXPECT_TRUE(err.str().empty());

  ::setenv(platform::simulated_devices_variable, "usb:pid=2100,serial=E1;usb:pid=;nonsense", 1);
  // The first entry is plugged; the empty pid and the unknown kind each give one error, hence two
  // lines in the stream.
  r = platform::plug_devices_from_environment(&err);
  EXPECT_EQ(r.entries_plugged, 1u);
  EXPECT_EQ(platform::device_bus().interfaces().size(), 1u);
  const std::string text = err.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  // rfind with position 0 can match only at the very start, so this is a prefix test on the first
  // line.
  EXPECT_EQ(text.rfind("YQ_SIMULATED_DEVICES: ", 0), 0u);
  ::unsetenv(platform::simulated_devices_variable);
}
