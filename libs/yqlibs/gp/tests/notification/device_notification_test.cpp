// Device-change listeners: calls only on the initialising thread while it
// dispatches, under the list's mutex, in list order, and a walk that
// survives listeners removing themselves or others.
#include <yq/gp/notification/DeviceNotification.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/device_notify.hpp"
#include "platform/usb_bus.hpp"
#include <yq/gp/system/StartupGlobals.hpp>

using namespace std::chrono_literals;
using YQ::GP::DeviceNotificationListener;

namespace {

// Every call of every recording listener, in order.
std::vector<std::string>* g_calls = nullptr;

// Listener that writes each call into g_calls as text, such as "a.device(1)" for a removal or
// "a.volume(0,D)" for an arriving drive. The call is logged before the hook runs, so a hook that
// removes its own listener still leaves the entry. g_calls must point to a vector whenever a
// broadcast can reach a Recorder.
struct Recorder : DeviceNotificationListener {
  std::string name;
  std::function<void(Recorder&)> onInterface;  // runs inside onDeviceInterfaceChange
  std::function<void(Recorder&)> onAny;        // runs inside onDeviceChange and onVolumeChange
  std::thread::id thread;
  std::u16string lastPath;
  platform::Guid lastGuid;

  explicit Recorder(std::string n) : name(std::move(n)) {}
  void onDeviceChange(bool removed) override {
    thread = std::this_thread::get_id();
    g_calls->push_back(name + ".device(" + (removed ? "1" : "0") + ")");
    if (onAny) onAny(*this);
  }
  void onDeviceInterfaceChange(bool removed, const platform::DeviceInterfaceBroadcast* b) override {
    g_calls->push_back(name + ".interface(" + (removed ? "1" : "0") + ")");
    lastPath = b->name;
    lastGuid = b->class_guid;
    if (onInterface) onInterface(*this);
  }
  void onVolumeChange(bool removed, const char& letter) override {
    g_calls->push_back(name + ".volume(" + (removed ? "1" : "0") + "," + letter + ")");
    if (onAny) onAny(*this);
  }
};

const platform::Guid some_class{0xF7402EBF, 0xC310, 0x0DA9, {0x24, 0x02, 0x28, 0x3B, 0x7D, 0x86, 0x19, 0x5A}};

// Only queues the event: no listener hears of it until the initialising thread runs
// dispatch_messages.
void postInterface(std::uint32_t event, const char16_t* path) {
  platform::DeviceInterfaceBroadcast b;
  b.class_guid = some_class;
  b.name = path;
  platform::post_device_change(event, b.header);
}

// Gives each test its own call log and running notifications, initialised on the thread that runs
// the test body. That thread is therefore the one that must dispatch. Listeners registered with
// add are remembered, so TearDown can take them off the process-wide list.
struct DeviceNotificationTest : ::testing::Test {
  std::vector<std::string> calls;
  std::vector<DeviceNotificationListener*> added;

  void SetUp() override {
    g_calls = &calls;
    ASSERT_TRUE(YQ::GP::initializeDeviceNotifications());
  }
  void TearDown() override {
    if (!YQ::GP::initializeDeviceNotifications()) return;
    // The listeners of the test body no longer exist here. They must leave the list before the
    // dispatch below, which empties the queue and would otherwise call them.
    for (auto* l : added) YQ::GP::removeDeviceNotificationListener(l);
    platform::dispatch_messages();
    YQ::GP::shutdownDeviceNotifications();
    g_calls = nullptr;
  }
  void add(DeviceNotificationListener& l) {
    YQ::GP::addDeviceNotificationListener(&l);
    // A hook that registers a listener directly bypasses this, so its test must push the listener
    // to added by hand.
    added.push_back(&l);
  }
};

}  // namespace

TEST_F(DeviceNotificationTest, InterfaceBroadcastGivesEachListenerBothCallsInListOrder) {
  Recorder a("a"), b("b");
  add(a);
  add(b);
  postInterface(platform::dbt::device_arrival, u"\\\\?\\usb#vid_2e5c&pid_2112#x#{guid}");
  postInterface(platform::dbt::device_remove_complete, u"p2");
  EXPECT_TRUE(calls.empty());  // nothing before the thread dispatches
  // Two messages, one per broadcast. Each listener gets its device and interface call before the
  // next listener is served.
  EXPECT_EQ(platform::dispatch_messages(), 2u);
  EXPECT_EQ(calls, (std::vector<std::string>{"a.device(0)", "a.interface(0)", "b.device(0)", "b.interface(0)",
                                             "a.device(1)", "a.interface(1)", "b.device(1)", "b.interface(1)"}));
  EXPECT_EQ(a.lastPath, u"p2");
  EXPECT_EQ(a.lastGuid, some_class);
}

TEST_F(DeviceNotificationTest, VolumeBroadcastGivesOneCallPerDriveAndNoDeviceCall) {
  Recorder a("a");
  add(a);
  platform::VolumeBroadcast v;
  // Drive letters count up from A at bit 0, and each set bit makes a call of its own.
  v.unit_mask = (1u << 3) | (1u << 5);  // D and F
  platform::post_device_change(platform::dbt::device_arrival, v.header);
  // A port broadcast is neither interface nor volume and reaches the listener as a lone
  // onDeviceChange.
  platform::DeviceBroadcastHeader port;
  port.device_type = platform::dbt::devtyp_port;
  platform::post_device_change(platform::dbt::device_remove_complete, port);
  // Events other than arrival and removal complete reach no listener.
  platform::post_device_change(platform::dbt::query_remove, v.header);
  platform::dispatch_messages();
  EXPECT_EQ(calls, (std::vector<std::string>{"a.volume(0,D)", "a.volume(0,F)", "a.device(1)"}));
}

TEST_F(DeviceNotificationTest, TheSameListenerTwiceIsCalledTwiceAndOneRemoveTakesOneEntry) {
  Recorder a("a");
  add(a);
  add(a);
  postInterface(platform::dbt::device_arrival, u"p");
  platform::dispatch_messages();
  EXPECT_EQ(calls.size(), 4u);
  calls.clear();
  YQ::GP::removeDeviceNotificationListener(&a);
  postInterface(platform::dbt::device_arrival, u"p");
  platform::dispatch_messages();
  EXPECT_EQ(calls, (std::vector<std::string>{"a.device(0)", "a.interface(0)"}));
}

TEST_F(DeviceNotificationTest, AListenerRemovingItselfDuringAnInterfaceBroadcastDoesNotMakeTheNextMissIt) {
  Recorder a("a"), b("b"), c("c");
  a.onInterface = [](Recorder& self) { YQ::GP::removeDeviceNotificationListener(&self); };
  b.onAny = [](Recorder& self) { YQ::GP::removeDeviceNotificationListener(&self); };  // already in onDeviceChange
  add(a);
  add(b);
  add(c);
  // The list shrinks while it is walked: a leaves after its second call, b during its first and so
  // gets no interface call, and c, by then moved from third place to first, still gets both.
  // Stepping on by index after each listener would have skipped b.
  postInterface(platform::dbt::device_arrival, u"p");
  platform::dispatch_messages();
  EXPECT_EQ(calls, (std::vector<std::string>{"a.device(0)", "a.interface(0)", "b.device(0)", "c.device(0)",
                                             "c.interface(0)"}));
}

TEST_F(DeviceNotificationTest, AListenerRemovingAnotherOrAddingOneDuringABroadcastIsSeenAtOnce) {
  Recorder a("a"), b("b"), c("c"), late("late");
  // Runs while the dispatching thread holds the list's mutex, so that mutex must let its holder
  // lock it again for both calls.
  a.onInterface = [&](Recorder&) {
    YQ::GP::removeDeviceNotificationListener(&b);
    YQ::GP::addDeviceNotificationListener(&late);
  };
  add(a);
  add(b);
  add(c);
  added.push_back(&late);
  postInterface(platform::dbt::device_arrival, u"p");
  platform::dispatch_messages();
  // b goes before its turn and gets nothing; late joins at the end, ahead of the walk, and is
  // served in the same broadcast.
  EXPECT_EQ(calls, (std::vector<std::string>{"a.device(0)", "a.interface(0)", "c.device(0)", "c.interface(0)",
                                             "late.device(0)", "late.interface(0)"}));
}

TEST_F(DeviceNotificationTest, DuringAVolumeBroadcastTheListenerMovingIntoARemovedPlaceMissesIt) {
  Recorder a("a"), b("b");
  a.onAny = [](Recorder& self) { YQ::GP::removeDeviceNotificationListener(&self); };
  add(a);
  add(b);
  platform::VolumeBroadcast v;
  v.unit_mask = 1u << 2;
  platform::post_device_change(platform::dbt::device_arrival, v.header);
  // The volume walk moves on by position: a removes itself from place 0, b slides into it, and the
  // walk continues at place 1, which is past the end.
  platform::dispatch_messages();
  EXPECT_EQ(calls, (std::vector<std::string>{"a.volume(0,C)"}));
}

TEST_F(DeviceNotificationTest, ListenersRunOnTheInitialisingThreadWithTheListMutexHeld) {
  Recorder a("a");
  std::atomic<bool> addFinished{false};
  // Starts as true so that the test also fails if the hook never runs.
  bool finishedDuringCallback = true;
  Recorder other("other");
  std::thread adder;
  a.onInterface = [&](Recorder&) {
    // Another thread adding a listener waits until the dispatch ends.
    adder = std::thread([&] {
      YQ::GP::addDeviceNotificationListener(&other);
      addFinished = true;
    });
    // Leaves the adder time to finish if the mutex were free. Joining it here instead would
    // deadlock, since it waits for the mutex this thread holds.
    std::this_thread::sleep_for(20ms);
    finishedDuringCallback = addFinished.load();
  };
  add(a);
  added.push_back(&other);
  // Plugged on another thread, through the device bus.
  std::thread plugger([] {
    struct Quiet : platform::BusDevice {
      void io_control(platform::IoRequest& r) override { reject_unknown(r); }
    };
    platform::device_bus().plug(some_class, u"\\\\?\\usb#vid_2e5c&pid_2112#q#{x}", std::make_shared<Quiet>());
  });
  plugger.join();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(platform::dispatch_messages(), 1u);
  EXPECT_EQ(a.thread, std::this_thread::get_id());
  EXPECT_FALSE(finishedDuringCallback);
  adder.join();
  EXPECT_TRUE(addFinished);
  // Takes the device off the bus so that it does not stay plugged in for later tests.
  platform::device_bus().unplug_all();
}

TEST_F(DeviceNotificationTest, OnlyTheInitialisingThreadReceivesTheCalls) {
  Recorder a("a");
  add(a);
  postInterface(platform::dbt::device_arrival, u"p");
  // The message waits for the initialising thread, so dispatching on another thread finds none and
  // does not use it up.
  std::thread other([] { EXPECT_EQ(platform::dispatch_messages(), 0u); });
  other.join();
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(platform::dispatch_messages(), 1u);
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(DeviceNotificationTest, InitialisingTwiceMakesOneWindowAndShutdownKeepsTheList) {
  const auto window = YQ::GP::DETAIL::deviceNotificationWindow();
  EXPECT_NE(window, 0u);
  EXPECT_TRUE(YQ::GP::initializeDeviceNotifications());
  EXPECT_EQ(YQ::GP::DETAIL::deviceNotificationWindow(), window);
  EXPECT_EQ(platform::window_name(window), YQ::GP::DETAIL::deviceNotificationWindowName());

  Recorder a("a");
  add(a);
  // Shutdown destroys the window but keeps the listeners, so a needs no second add to hear the
  // broadcast below.
  YQ::GP::shutdownDeviceNotifications();
  EXPECT_FALSE(platform::window_exists(window));
  YQ::GP::shutdownDeviceNotifications();  // nothing
  ASSERT_TRUE(YQ::GP::initializeDeviceNotifications());
  postInterface(platform::dbt::device_arrival, u"p");
  platform::dispatch_messages();
  EXPECT_EQ(calls.size(), 2u);  // still listed
}

TEST_F(DeviceNotificationTest, AListenerRemovedAfterShutdownIsNotCalledAfterTheNextInitialisation) {
  auto* a = new Recorder("a");
  add(*a);
  YQ::GP::shutdownDeviceNotifications();
  // Removal has to work while shut down too. A pointer left in the list would be called after the
  // delete, at the next broadcast.
  YQ::GP::removeDeviceNotificationListener(a);
  delete a;  // its owner is gone: the list must not keep it
  ASSERT_TRUE(YQ::GP::initializeDeviceNotifications());
  postInterface(platform::dbt::device_arrival, u"p");
  platform::dispatch_messages();
  EXPECT_TRUE(calls.empty());
}

TEST_F(DeviceNotificationTest, ClassAndWindowNamesFollowTheirFormats) {
  const auto cls = YQ::GP::DETAIL::deviceNotificationClassName();
  const std::u16string prefix = u"YQDeviceNotificationWndClass0x";
  ASSERT_GT(cls.size(), prefix.size());
  EXPECT_EQ(cls.substr(0, prefix.size()), prefix);
  // The number is written without padding, so its first digit is never 0.
  EXPECT_NE(cls[prefix.size()], u'0');
  for (std::size_t i = prefix.size(); i < cls.size(); ++i)
    EXPECT_TRUE((cls[i] >= u'0' && cls[i] <= u'9') || (cls[i] >= u'a' && cls[i] <= u'f'));

  // 64-bit FNV-1a of "Korvane" (the company name at the first creation).
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char c : std::string("Korvane")) {
    // FNV-1a mixes the byte in before multiplying; the other order is plain FNV-1 and gives a
    // different hash.
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  char hex[32];
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(h));
  std::u16string expected = u"YQ-";
  for (const char* p = hex; *p; ++p) expected.push_back(static_cast<char16_t>(*p));
  expected += u"-DeviceNotificationWindow";
  EXPECT_EQ(YQ::GP::DETAIL::deviceNotificationWindowName(), expected);

  // A later company name does not rename the window.
  const std::string saved = YQ::GP::companyName;
  // The company name is process-wide, so the saved copy is put back at the end for the tests that
  // follow.
  YQ::GP::setCompanyName("Someone Else");
  YQ::GP::shutdownDeviceNotifications();
  ASSERT_TRUE(YQ::GP::initializeDeviceNotifications());
  EXPECT_EQ(YQ::GP::DETAIL::deviceNotificationWindowName(), expected);
  YQ::GP::setCompanyName(saved.c_str());
}

TEST(DeviceNotificationLifecycle, ListenersOfferedWhileUninitialisedAreNeverCalled) {
  std::vector<std::string> calls;
  g_calls = &calls;
  // Without the fixture the test cannot count on the state it finds, so it shuts down first. A
  // listener offered now must be dropped, not kept for the next initialisation.
  YQ::GP::shutdownDeviceNotifications();
  Recorder early("early");
  YQ::GP::addDeviceNotificationListener(&early);
  ASSERT_TRUE(YQ::GP::initializeDeviceNotifications());
  postInterface(platform::dbt::device_arrival, u"p");
  platform::dispatch_messages();
  EXPECT_TRUE(calls.empty());
  YQ::GP::shutdownDeviceNotifications();
  g_calls = nullptr;
}

TEST(DeviceNotificationLifecycle, AFailedCreationReleasesEverythingAndALaterOneSucceeds) {
  YQ::GP::shutdownDeviceNotifications();
  platform::testing::fail_next_window_creations(1);
  EXPECT_FALSE(YQ::GP::initializeDeviceNotifications());
  EXPECT_EQ(YQ::GP::DETAIL::deviceNotificationWindow(), 0u);
  // Here registering for device events fails instead, and the window handle must again read 0
  // afterwards.
  platform::testing::fail_next_device_notification_registrations(1);
  EXPECT_FALSE(YQ::GP::initializeDeviceNotifications());
  EXPECT_EQ(YQ::GP::DETAIL::deviceNotificationWindow(), 0u);
  // The class was unregistered each time: a new attempt can register it.
  EXPECT_TRUE(YQ::GP::initializeDeviceNotifications());
  EXPECT_NE(YQ::GP::DETAIL::deviceNotificationWindow(), 0u);
  YQ::GP::shutdownDeviceNotifications();
}

TEST(DeviceNotificationLifecycle, AClassNameTakenByAnotherCopyMakesInitialisationFail) {
  YQ::GP::shutdownDeviceNotifications();
  ASSERT_TRUE(YQ::GP::initializeDeviceNotifications());
  // Read while running, then freed by the shutdown, so that the test can register the same name
  // itself and play the part of the other copy.
  const auto cls = YQ::GP::DETAIL::deviceNotificationClassName();
  YQ::GP::shutdownDeviceNotifications();
  ASSERT_NE(platform::register_window_class(cls, &platform::default_window_procedure), 0);
  EXPECT_FALSE(YQ::GP::initializeDeviceNotifications());
  EXPECT_TRUE(platform::unregister_window_class(cls));
  EXPECT_TRUE(YQ::GP::initializeDeviceNotifications());
  YQ::GP::shutdownDeviceNotifications();
}
