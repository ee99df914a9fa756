// The bus: enumeration by interface class, paths in the form the path
// parser of the device core reads, and arrival and removal broadcasts that
// reach the dispatching thread, never the plugging one.
#include <gtest/gtest.h>

#include <thread>

#include "platform/testing/bus.hpp"
#include "platform/device_notify.hpp"
#include "platform/guid.hpp"
#include "platform/sim/usb_device.hpp"

using bus_test::BusScope;
using bus_test::ScriptedDevice;
namespace win_error = platform::win_error;

namespace {

// The parse result is dereferenced unchecked while statics are initialised, so the literal has to
// stay a well-formed braced GUID.
const platform::Guid dfu_class = *platform::parse_guid(std::string_view("{F7402EBF-C310-0DA9-2402-283B7D86195A}"));

// The device core's reading of ids from a path: "#vid_", "&pid_", "&rev_",
// up to four lower-case hexadecimal digits each.
std::uint16_t id_after(const std::u16string& path, std::u16string_view tag) {
  const auto p = path.find(tag);
  // Each tag is five characters long, so the digits sit at p + 5 to p + 8. A path that ends before
  // the last of them gives 0, the same answer as a missing tag.
  if (p == std::u16string::npos || p + 8 >= path.size()) return 0;
  unsigned v = 0;
  for (std::size_t i = p + 5; i < p + 9 && i < path.size(); ++i) {
    const char16_t c = path[i];
    // u':' follows u'9', so the comparison splits digits from letters. The letter branch holds for
    // lower case only. For "2e5c" v runs 2, 46, 741, 11868, which is 0x2E5C.
    v = v * 16 + (c < u':' ? c - u'0' : c - u'a' + 10);
  }
  return static_cast<std::uint16_t>(v);
}

}  // namespace

TEST(DeviceInterfacePath, HasTheWindowsFormInLowerCase) {
  platform::DeviceInterfacePath p;
  p.vendor_id = 0x2E5C;
  p.product_id = 0x2110;
  // Interface number 0 is a set value and yields "&mi_00"; only the reset further down drops that
  // part from the path.
  p.interface_number = 0;
  // Given in upper case on purpose: the expected path has it in lower case, so the instance is
  // folded along with the ids and the GUID.
  p.instance = u"6&1A2B3C4D&0&0000";
  p.interface_class = platform::usb_device_interface_class;
  const auto path = platform::make_device_interface_path(p);
  EXPECT_EQ(path, u"\\\\?\\usb#vid_2e5c&pid_2110&mi_00#6&1a2b3c4d&0&0000#{a5dcbf10-6530-11d2-901f-00c04fb951ed}");
  EXPECT_EQ(id_after(path, u"#vid_"), 0x2E5C);
  EXPECT_EQ(id_after(path, u"&pid_"), 0x2110);
  EXPECT_EQ(id_after(path, u"&rev_"), 0);

  p.revision = 0x0213;
  p.interface_number.reset();
  p.bus = u"hid";
  const auto with_rev = platform::make_device_interface_path(p);
  // The prefix is 35 characters long and ends in '#' directly after the revision, which proves
  // that no "&mi_" part follows once the interface number is reset.
  EXPECT_EQ(with_rev.substr(0, 35), u"\\\\?\\hid#vid_2e5c&pid_2110&rev_0213#");
  EXPECT_EQ(id_after(with_rev, u"&rev_"), 0x0213);
}

TEST(Guid, ReadsBracedTextInEitherCaseAndNothingElse) {
  auto g = platform::parse_guid(std::u16string_view(u"{a5dcbf10-6530-11d2-901f-00c04fb951ed}"));
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, platform::usb_device_interface_class);
  EXPECT_EQ(platform::to_string(*g), "{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
  // Each entry breaks one rule: empty text, missing braces, a last group one digit short, a
  // non-hexadecimal letter, a wrong separator, and text that is no GUID at all.
  for (const char* bad :
       {"", "A5DCBF10-6530-11D2-901F-00C04FB951ED", "{A5DCBF10-6530-11D2-901F-00C04FB951E}",
        "{A5DCBF10-6530-11D2-901F-00C04FB951EG}", "{A5DCBF10x6530-11D2-901F-00C04FB951ED}", "yqdfu-guid-magic"})
    EXPECT_FALSE(platform::parse_guid(std::string_view(bad))) << bad;
}

TEST(DeviceBus, EnumeratesThePresentInterfacesOfAClassInPlugOrder) {
  BusScope scope;
  auto& bus = platform::device_bus();
  auto dev = std::make_shared<ScriptedDevice>();
  const auto a = bus_test::test_path(u"a", 0x2100), b = bus_test::test_path(u"b", 0x2110);
  const auto d = bus_test::test_path(u"d", 0x2112);
  ASSERT_EQ(bus.plug(platform::usb_device_interface_class, a, dev), win_error::success);
  // Plugged between the two USB paths, so that the enumeration below has to skip an entry of
  // another class and still keep the order a, b.
  ASSERT_EQ(bus.plug(dfu_class, d, dev), win_error::success);
  ASSERT_EQ(bus.plug(platform::usb_device_interface_class, b, dev), win_error::success);
  EXPECT_EQ(bus.enumerate(platform::usb_device_interface_class), (std::vector<std::u16string>{a, b}));
  EXPECT_EQ(bus.enumerate(dfu_class), (std::vector<std::u16string>{d}));
  EXPECT_TRUE(bus.enumerate(platform::hid_interface_class).empty());

  // One path once, whatever its case.
  std::u16string upper = a;
  // Only ASCII letters are raised, by the fixed distance of 32 (97 for 'a' becomes 65 for 'A');
  // digits and punctuation stay as they are.
  for (auto& c : upper)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  EXPECT_EQ(bus.plug(platform::usb_device_interface_class, upper, dev), win_error::already_exists);
  EXPECT_EQ(bus.plug(platform::usb_device_interface_class, u"", dev), win_error::invalid_parameter);
  EXPECT_EQ(bus.plug(platform::usb_device_interface_class, u"x", nullptr), win_error::invalid_parameter);

  // Unplugging folds case as plugging does: the upper-case spelling removes the entry that was
  // plugged as a.
  EXPECT_EQ(bus.unplug(upper), win_error::success);
  EXPECT_EQ(bus.enumerate(platform::usb_device_interface_class), (std::vector<std::u16string>{b}));
  // The same device object stands behind b and d, so one call removes both, across their two
  // classes, and returns the number of interfaces taken away.
  EXPECT_EQ(bus.unplug_device(*dev), 2u);
  EXPECT_TRUE(bus.interfaces().empty());
}

TEST(DeviceBus, ArrivalAndRemovalReachTheDispatchingThreadOnly) {
  BusScope scope;
  // Holds copies of what the window procedure saw, together with the thread it ran on, so the
  // checks can be made after dispatching has ended.
  struct Seen {
    std::uint32_t event;
    platform::Guid guid;
    std::u16string path;
    std::thread::id thread;
  };
  // Needs no lock as long as the procedure runs only inside dispatch_messages on this thread; a
  // call on the plugging thread would show up as an entry before dispatching.
  std::vector<Seen> seen;
  ASSERT_NE(platform::register_window_class(
                u"BusTestWindow",
                [&](platform::WindowHandle, std::uint32_t msg, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
                  EXPECT_EQ(msg, platform::wm_devicechange);
                  const auto* h = reinterpret_cast<const platform::DeviceBroadcastHeader*>(lp);
                  EXPECT_EQ(h->device_type, platform::dbt::devtyp_deviceinterface);
                  const auto* b = reinterpret_cast<const platform::DeviceInterfaceBroadcast*>(h);
                  seen.push_back({static_cast<std::uint32_t>(wp), b->class_guid, b->name, std::this_thread::get_id()});
                  return 1;
                }),
            0);
  const auto window = platform::create_window(u"BusTestWindow", u"w");
  ASSERT_NE(window, 0u);
  platform::DeviceInterfaceBroadcast filter;
  // The filter names no class; the flag for all interface classes is what lets the broadcasts for
  // dfu_class through.
  const auto reg =
      platform::register_device_notification(window, filter, platform::device_notify_all_interface_classes);
  ASSERT_NE(reg, 0u);

  const auto path = bus_test::test_path(u"n1");
  std::thread plugger([&] {
    platform::device_bus().plug(dfu_class, path, std::make_shared<ScriptedDevice>());
    platform::device_bus().unplug(path);
  });
  // Joining first makes the counts below exact: by then both the arrival and the removal have been
  // posted, and neither has been dispatched.
  plugger.join();
  EXPECT_TRUE(seen.empty());  // nothing runs on the plugging thread
  EXPECT_EQ(platform::queued_messages(), 2u);
  EXPECT_EQ(platform::dispatch_messages(), 2u);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].event, platform::dbt::device_arrival);
  EXPECT_EQ(seen[1].event, platform::dbt::device_remove_complete);
  for (const auto& s : seen) {
    EXPECT_EQ(s.guid, dfu_class);
    EXPECT_EQ(s.path, path);
    EXPECT_EQ(s.thread, std::this_thread::get_id());
  }
  // Undone in reverse order of creation: the registration refers to the window, and the window to
  // its class, whose procedure holds a reference to the local seen.
  EXPECT_TRUE(platform::unregister_device_notification(reg));
  EXPECT_TRUE(platform::destroy_window(window));
  EXPECT_TRUE(platform::unregister_window_class(u"BusTestWindow"));
}

TEST(DeviceBus, DevicesHearOfTheirInterfacesComingAndGoing) {
  BusScope scope;
  // Records each callback in one list with a sign in front of the path, so a single comparison
  // checks both the calls and their order.
  struct Watcher : ScriptedDevice {
    std::vector<std::u16string> events;
    void on_plugged(const platform::BusInterface& i) override { events.push_back(u"+" + i.path); }
    void on_unplugged(const platform::BusInterface& i) override { events.push_back(u"-" + i.path); }
  };
  auto dev = std::make_shared<Watcher>();
  platform::device_bus().plug(dfu_class, u"p1", dev);
  platform::device_bus().plug(dfu_class, u"p2", dev);
  // Removal goes in plug order, p1 before p2, not in reverse. No message is dispatched in this
  // test, so the device hears of changes without the window queue.
  platform::device_bus().unplug_all();
  EXPECT_EQ(dev->events, (std::vector<std::u16string>{u"+p1", u"+p2", u"-p1", u"-p2"}));
}
