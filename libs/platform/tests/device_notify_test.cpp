// Device-change broadcasts: queued to the thread that owns each window,
// delivered only while that thread dispatches, routed by registration.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/clock.hpp"
#include "platform/device_notify.hpp"

using namespace std::chrono_literals;
namespace win_error = platform::win_error;

namespace {

// One message as the window procedure saw it. The name stays empty except for interface broadcasts
// and the mask stays 0 except for volume ones, so device_type tells which of them means something.
struct Delivery {
  platform::WindowHandle window;
  std::uint32_t event;
  std::uint32_t device_type;
  std::u16string name;
  std::uint32_t unit_mask;
};

// A class with a procedure that records what it is given; removed again at
// the end of the test.
struct RecordingClass {
  std::u16string name;
  // Filled in delivery order by the dispatching thread and without a lock, so the tests read it on
  // that same thread.
  std::vector<Delivery> deliveries;
  // Called after the delivery is recorded but still inside the dispatch, which lets a test post
  // messages or destroy windows from within the procedure.
  std::function<void(platform::WindowHandle)> also;

  // The registered procedure keeps this, so the object must stay at its address for as long as the
  // class is registered.
  explicit RecordingClass(std::u16string n) : name(std::move(n)) {
    EXPECT_NE(
        platform::register_window_class(
            name,
            [this](platform::WindowHandle w, std::uint32_t, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
              // The event code arrives in wparam and a pointer to the header in lparam. Its
              // device_type says which larger structure the header belongs to, so it must be
              // tested before either cast below.
              const auto* h = reinterpret_cast<const platform::DeviceBroadcastHeader*>(lp);
              Delivery d{w, static_cast<std::uint32_t>(wp), h->device_type, {}, 0};
              if (h->device_type == platform::dbt::devtyp_deviceinterface)
                d.name = reinterpret_cast<const platform::DeviceInterfaceBroadcast*>(h)->name;
              if (h->device_type == platform::dbt::devtyp_volume)
                d.unit_mask = reinterpret_cast<const platform::VolumeBroadcast*>(h)->unit_mask;
              deliveries.push_back(d);
              if (also) also(w);
              return 1;
            }),
        0);
  }
  // A class that still has windows cannot be unregistered, and its procedure would then outlive
  // this object. Tests therefore destroy their windows before the end of their scope.
  ~RecordingClass() { platform::unregister_window_class(name); }
};

// The broadcast is a local that ends with this call, while delivery happens later in
// dispatch_messages. The tests therefore depend on the queue holding its own copy, name included.
void post_interface(std::uint32_t event, const platform::Guid& g, const char16_t* path) {
  platform::DeviceInterfaceBroadcast b;
  b.class_guid = g;
  b.name = path;
  platform::post_device_change(event, b.header);
}

const platform::Guid class_a{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
const platform::Guid class_b{9, 9, 9, {9, 9, 9, 9, 9, 9, 9, 9}};

}  // namespace

TEST(WindowClasses, NamesAreUniqueWithoutRegardToCaseAndStayWhileWindowsExist) {
  auto proc = [](platform::WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t { return 0; };
  platform::WinError e = 0;
  const auto atom = platform::register_window_class(u"UniqueClass", proc, &e);
  EXPECT_NE(atom, 0);
  // Differs from the registered name only in case, so it counts as the same class and 0 comes back
  // in place of an atom.
  EXPECT_EQ(platform::register_window_class(u"uniqueclass", proc, &e), 0);
  EXPECT_EQ(e, win_error::class_already_exists);
  EXPECT_EQ(platform::register_window_class(u"", proc, &e), 0);
  EXPECT_EQ(platform::create_window(u"NoSuchClass", u"", &e), 0u);
  EXPECT_EQ(e, win_error::cannot_find_wnd_class);

  const auto w = platform::create_window(u"UniqueClass", u"the window");
  ASSERT_NE(w, 0u);
  EXPECT_EQ(platform::window_name(w), u"the window");
  // The window created above still uses the class. Unregistering succeeds only once that window is
  // destroyed.
  EXPECT_FALSE(platform::unregister_window_class(u"UniqueClass", &e));
  EXPECT_EQ(e, win_error::class_has_windows);
  EXPECT_TRUE(platform::destroy_window(w));
  // Destroying a window twice is an error, not a silent success, because the handle stops being
  // valid the first time.
  EXPECT_FALSE(platform::destroy_window(w, &e));
  EXPECT_EQ(e, win_error::invalid_window_handle);
  EXPECT_TRUE(platform::unregister_window_class(u"UniqueClass"));
  EXPECT_FALSE(platform::unregister_window_class(u"UniqueClass", &e));
  EXPECT_EQ(e, win_error::class_does_not_exist);
}

TEST(WindowClasses, InjectedFailuresHitTheNextCreationsOnly) {
  RecordingClass cls(u"FailingClass");
  // The argument is how many creations fail: with 1, the next call reports not_enough_memory and
  // the one after it succeeds. Registrations are made to fail by a separate call further down.
  platform::testing::fail_next_window_creations(1);
  platform::WinError e = 0;
  EXPECT_EQ(platform::create_window(cls.name, u"", &e), 0u);
  EXPECT_EQ(e, win_error::not_enough_memory);
  const auto w = platform::create_window(cls.name, u"");
  ASSERT_NE(w, 0u);
  platform::testing::fail_next_device_notification_registrations(1);
  EXPECT_EQ(platform::register_device_notification(w, {}, 4, &e), 0u);
  EXPECT_NE(platform::register_device_notification(w, {}, 4), 0u);
  platform::destroy_window(w);
}

TEST(DeviceNotify, InterfaceBroadcastsFollowRegistrationsAndOthersReachEveryWindow) {
  RecordingClass cls(u"RoutingClass");
  const auto all = platform::create_window(cls.name, u"all");
  const auto only_a = platform::create_window(cls.name, u"a");
  const auto none = platform::create_window(cls.name, u"none");
  platform::DeviceInterfaceBroadcast filter;
  filter.class_guid = class_a;
  // The filter names class_a, but the flag for all interface classes overrides it, so this window
  // also gets the class_b broadcast. The next registration uses the same filter without that flag
  // and gets class_a only.
  ASSERT_NE(platform::register_device_notification(all, filter, platform::device_notify_all_interface_classes), 0u);
  ASSERT_NE(platform::register_device_notification(only_a, filter, platform::device_notify_window_handle), 0u);
  // Its device_type is left at the default and is not the interface kind, so the registration is
  // refused with 0 and the third window stays unregistered.
  platform::DeviceBroadcastHeader not_interface;
  EXPECT_EQ(platform::register_device_notification(
                none, reinterpret_cast<platform::DeviceInterfaceBroadcast&>(not_interface), 4),
            0u);

  post_interface(platform::dbt::device_arrival, class_b, u"b-path");
  post_interface(platform::dbt::device_arrival, class_a, u"a-path");
  platform::VolumeBroadcast vol;
  // Bits 3 and 5 give 8 + 32 = 40, the 0x28 checked below. On Windows bit 0 stands for drive A, so
  // these are D and F.
  vol.unit_mask = (1u << 3) | (1u << 5);
  platform::post_device_change(platform::dbt::device_remove_complete, vol.header);
  platform::DeviceBroadcastHeader port;
  port.device_type = platform::dbt::devtyp_port;
  platform::post_device_change(platform::dbt::device_arrival, port);

  // Nine deliveries: class_b reaches one window and class_a two, which makes 3, then the volume
  // and the port broadcast reach all three windows each, which adds 6.
  EXPECT_EQ(platform::dispatch_messages(), 9u);
  auto count = [&](platform::WindowHandle w, std::uint32_t type) {
    int n = 0;
    for (auto& d : cls.deliveries) n += d.window == w && d.device_type == type;
    return n;
  };
  EXPECT_EQ(count(all, platform::dbt::devtyp_deviceinterface), 2);
  EXPECT_EQ(count(only_a, platform::dbt::devtyp_deviceinterface), 1);
  EXPECT_EQ(count(none, platform::dbt::devtyp_deviceinterface), 0);
  for (auto w : {all, only_a, none}) {
    EXPECT_EQ(count(w, platform::dbt::devtyp_volume), 1);
    EXPECT_EQ(count(w, platform::dbt::devtyp_port), 1);
  }
  for (auto& d : cls.deliveries) {
    if (d.device_type == platform::dbt::devtyp_volume) {
      EXPECT_EQ(d.unit_mask, 0x28u);
    }
  }
  for (auto w : {all, only_a, none}) platform::destroy_window(w);
}

TEST(DeviceNotify, MessagesWaitForTheOwnerThreadAndOnlyItDeliversThem) {
  RecordingClass cls(u"OwnerClass");
  std::atomic<platform::WindowHandle> window{0};
  std::atomic<bool> posted{false}, done{false};
  std::thread owner([&] {
    const auto w = platform::create_window(cls.name, u"");
    platform::register_device_notification(w, {}, platform::device_notify_all_interface_classes);
    // Published last, because the main thread posts as soon as it sees a handle. An interface
    // broadcast posted before the registration would not be queued for this window.
    window = w;
    while (!posted) std::this_thread::yield();
    // The main thread has already tried to dispatch by now. Finding the message still here shows
    // that its attempt took nothing from this queue.
    EXPECT_EQ(platform::queued_messages(), 1u);
    EXPECT_EQ(platform::dispatch_messages(), 1u);
    EXPECT_EQ(cls.deliveries.size(), 1u);
    platform::destroy_window(w);
    done = true;
  });
  while (!window) std::this_thread::yield();
  post_interface(platform::dbt::device_arrival, class_a, u"x");
  EXPECT_EQ(platform::dispatch_messages(), 0u);    // not this thread's window
  EXPECT_FALSE(platform::destroy_window(window));  // nor is it this thread's to destroy
  // Set only after both attempts above, so that the owner cannot deliver the message or destroy
  // the window before they are made.
  posted = true;
  owner.join();
  EXPECT_TRUE(done);
}

TEST(DeviceNotify, AMessagePostedDuringDispatchWaitsForTheNextRound) {
  RecordingClass cls(u"RoundClass");
  const auto w = platform::create_window(cls.name, u"");
  platform::register_device_notification(w, {}, platform::device_notify_all_interface_classes);
  int reposts = 0;
  cls.also = [&](platform::WindowHandle) {
    // Posts again during the first delivery only. The second one finds the counter at 1 and posts
    // nothing, so the exchange ends.
    if (reposts++ < 1) post_interface(platform::dbt::device_arrival, class_a, u"again");
  };
  post_interface(platform::dbt::device_arrival, class_a, u"first");
  // A dispatch handles what was queued when it began. The message posted from inside it raises the
  // queue to 1 and waits for the next call, so a procedure that keeps posting cannot hold one
  // dispatch forever.
  EXPECT_EQ(platform::dispatch_messages(), 1u);
  EXPECT_EQ(platform::queued_messages(), 1u);
  EXPECT_EQ(platform::dispatch_messages(), 1u);
  EXPECT_EQ(cls.deliveries.back().name, u"again");
  platform::destroy_window(w);
}

TEST(DeviceNotify, DestroyingAWindowDropsItsQueuedMessages) {
  RecordingClass cls(u"DropClass");
  const auto w1 = platform::create_window(cls.name, u"");
  const auto w2 = platform::create_window(cls.name, u"");
  // The first window destroys the second while the batch is being delivered.
  cls.also = [&](platform::WindowHandle w) {
    // By now both windows have a message in the batch, and the first one gets its own first.
    // Destroying the second must also drop the message already taken for it: two were posted, one
    // is delivered.
    if (w == w1) platform::destroy_window(w2);
  };
  platform::VolumeBroadcast vol;
  vol.unit_mask = 1;
  // Neither window is registered for anything, and a volume broadcast is queued for both all the
  // same.
  platform::post_device_change(platform::dbt::device_arrival, vol.header);
  EXPECT_EQ(platform::dispatch_messages(), 1u);
  EXPECT_EQ(cls.deliveries.size(), 1u);
  platform::destroy_window(w1);
  EXPECT_EQ(platform::queued_messages(), 0u);
}

TEST(DeviceNotify, WaitingForMessagesUsesTheClockAndTheWakeUpRunsOnThePostingThread) {
  // Waits run on virtual time, so the seconds below pass without real delay and the elapsed times
  // can be compared exactly.
  auto vc = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped(vc);
  RecordingClass cls(u"WaitClass");
  const auto w = platform::create_window(cls.name, u"");
  platform::register_device_notification(w, {}, platform::device_notify_all_interface_classes);
  const auto t0 = vc->now();
  // Nothing is queued, so the wait uses up its whole 2 seconds and returns false.
  EXPECT_FALSE(platform::wait_for_messages(2s));
  EXPECT_EQ(vc->now() - t0, 2s);

  std::thread::id woken_on;
  platform::set_message_wakeup([&] { woken_on = std::this_thread::get_id(); });
  // The clock already stands at 2 s, so the timer fires at 2300 ms. The wait ends there, well
  // before its own limit of 5 s.
  vc->call_after(300ms, [] { post_interface(platform::dbt::device_arrival, class_a, u"late"); });
  EXPECT_TRUE(platform::wait_for_messages(5s));
  EXPECT_EQ(vc->now() - t0, 2300ms);
  EXPECT_EQ(woken_on, std::this_thread::get_id());  // the timer ran on this (waiting) thread
  std::thread other([] { post_interface(platform::dbt::device_arrival, class_a, u"from elsewhere"); });
  // Read before the join, since a joined std::thread no longer reports the id it had.
  const auto other_id = other.get_id();
  other.join();
  EXPECT_EQ(woken_on, other_id);
  // The callback refers to a local of this test, so it is taken out before that local goes away.
  platform::set_message_wakeup({});
  // Waiting only reports that messages are there. Both the late one and the one from the other
  // thread are still queued.
  EXPECT_EQ(platform::dispatch_messages(), 2u);
  platform::destroy_window(w);
}

TEST(MessageWindows, GetPostedMessagesButNoBroadcasts) {
  struct Posted {
    platform::WindowHandle window;
    std::uint32_t message;
    std::uintptr_t wparam;
    std::intptr_t lparam;
  };
  std::vector<Posted> posted;
  const std::u16string name = u"MessageOnlyClass";
  ASSERT_NE(platform::register_window_class(
                name,
                [&](platform::WindowHandle w, std::uint32_t m, std::uintptr_t wp, std::intptr_t lp) -> std::intptr_t {
                  posted.push_back({w, m, wp, lp});
                  return 7;
                }),
            0);
  const auto top = platform::create_window(name, u"top");
  const auto hidden = platform::create_message_window(name, u"hidden");
  ASSERT_NE(hidden, 0u);
  EXPECT_TRUE(platform::is_message_window(hidden));
  EXPECT_FALSE(platform::is_message_window(top));

  platform::VolumeBroadcast vol;
  // The result is the number of windows the broadcast was queued for. The message window is passed
  // over although it belongs to the same class and thread.
  EXPECT_EQ(platform::post_device_change(platform::dbt::device_arrival, vol.header), 1u) << "only the top window";

  std::thread other([&] {
    // Posted from another thread, but delivered by the main thread, which created the window.
    EXPECT_TRUE(platform::post_message(hidden, 0x500, 11, -3));
    EXPECT_TRUE(platform::post_message(hidden, 0x501, 12, 4));
  });
  other.join();
  platform::WinError error = win_error::success;
  EXPECT_FALSE(platform::post_message(0x7FFFFFFF, 0x500, 0, 0, &error));
  EXPECT_EQ(error, win_error::invalid_window_handle);

  // One broadcast and two posted messages, delivered in the order they were queued.
  EXPECT_EQ(platform::dispatch_messages(), 3u);
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0].window, top);
  EXPECT_EQ(posted[0].message, platform::wm_devicechange);
  EXPECT_EQ(posted[1].window, hidden);
  EXPECT_EQ(posted[1].message, 0x500u);
  EXPECT_EQ(posted[1].wparam, 11u);
  EXPECT_EQ(posted[1].lparam, -3);
  EXPECT_EQ(posted[2].message, 0x501u);

  EXPECT_EQ(platform::get_window_user_data(hidden), 0);
  // Setting returns the value it replaces: first 0, as nothing was set, then 1234. Each window has
  // its own value, so the top one still reads 0.
  EXPECT_EQ(platform::set_window_user_data(hidden, 1234), 0);
  EXPECT_EQ(platform::set_window_user_data(hidden, 99), 1234);
  EXPECT_EQ(platform::get_window_user_data(hidden), 99);
  EXPECT_EQ(platform::get_window_user_data(top), 0);

  // Messages posted to a window destroyed before delivery are dropped.
  platform::post_message(hidden, 0x500, 0, 0);
  platform::destroy_window(hidden);
  // A destroyed window reads as 0, just like one whose value was never set, so 0 does not prove
  // that a window exists.
  EXPECT_EQ(platform::get_window_user_data(hidden), 0);
  EXPECT_EQ(platform::dispatch_messages(), 0u);
  platform::destroy_window(top);
  // Possible only now that both windows are gone, and needed before the test ends because the
  // procedure refers to the local vector.
  platform::unregister_window_class(name);
}
