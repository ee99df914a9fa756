// The direct-USB controller device over a simulated HID interface: the open
// and close hooks, the input path (report brackets, raw report, handlers by
// report id and offset), device commands, the user-data property, identity
// answers, current values of the analog handlers, and listener changes
// while reports stream, from another thread and from the listener itself
// (also inside a report it feeds in, and before it throws).
#include "yq/ember2/ControllerDevice.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/sim/hid_device.hpp"
#include "platform/usb_bus.hpp"
#include "support/handler_test_support.hpp"
#include "yq/ember2/ControlHandlers.hpp"
#include "yq/ember2/testing/CallRecord.hpp"

using namespace YQ::Ember2;
using handler_test::Bytes;

namespace {

// Input reports 1, 2 and 3 of four payload bytes (so every report arrives
// 5 bytes long), output report 0xF4 of 32 payload bytes.
Bytes controllerDescriptor() {
  return {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08,  // vendor page, 8-bit fields
          0x85, 0x01, 0x95, 0x04, 0x81, 0x02,                    // input 1
          0x85, 0x02, 0x95, 0x04, 0x81, 0x02,                    // input 2
          0x85, 0x03, 0x95, 0x04, 0x81, 0x02,                    // input 3
          0x85, 0xF4, 0x95, 0x20, 0x91, 0x02,                    // output 0xF4
          0xC0};
}

// One event as the listener saw it; a raw-report event keeps a copy of the
// report instead of its pointer.
struct Seen {
  DeviceEvent event;
  Bytes raw;
  friend bool operator==(const Seen&, const Seen&) = default;
};

void PrintTo(const Seen& s, std::ostream* os) {
  PrintTo(s.event, os);
  if (s.event.kind == DeviceEvent::RawReport) *os << " raw of " << s.raw.size() << " bytes";
}

Seen seen(const DeviceEvent& e) {
  if (e.kind != DeviceEvent::RawReport) return {e, {}};
  return {DeviceEvent(DeviceEvent::RawReport, static_cast<const HIDReport*>(nullptr)), e.report()->bytes()};
}

Seen deviceBegins(std::uint8_t id) { return {DeviceEvent(DeviceEvent::ReportBegin, 0u, id), {}}; }
Seen deviceEnds(std::uint8_t id) { return {DeviceEvent(DeviceEvent::ReportEnd, 0u, id), {}}; }
Seen raw(Bytes bytes) {
  return {DeviceEvent(DeviceEvent::RawReport, static_cast<const HIDReport*>(nullptr)), std::move(bytes)};
}
Seen handlerBegins(std::uint32_t kind) { return {handler_test::begins(kind), {}}; }
Seen handlerEnds(std::uint32_t kind) { return {handler_test::ends(kind), {}}; }
Seen button(std::int32_t number, bool pressed) { return {DeviceEvent(DeviceEvent::Button, number, pressed), {}}; }

using hardware_test::CallRecord;
using EventRecord = CallRecord<Seen>;

DeviceEventListener recordInto(EventRecord& record) {
  return [&record](const DeviceEvent& e) { record.add(seen(e)); };
}

// A handler that writes its calls into a shared record.
class SpyHandler : public ControlHandler {
 public:
  SpyHandler(std::string name, CallRecord<std::string>& calls)
      : ControlHandler({}), name_(std::move(name)), calls_(calls) {}
  void reset() override { calls_.add(name_ + " reset"); }
  void reportBegins() override { calls_.add(name_ + " begins"); }
  void parse(std::span<const std::uint8_t> payload, unsigned offset) override {
    calls_.add(name_ + " parse " + std::to_string(payload.size()) + "@" + std::to_string(offset));
  }
  void reportEnds() override { calls_.add(name_ + " ends"); }

 private:
  std::string name_;
  CallRecord<std::string>& calls_;
};

// A model without parts of its own that notes which hooks ran.
class TestDevice : public ControllerDevice {
 public:
  TestDevice(HandlerMap handlers, DeviceEventListener listener)
      : ControllerDevice(ControllerUIConfig{}, std::move(handlers), std::move(listener)) {}
  // As every driver: the input thread ends before this class's parts go.
  ~TestDevice() override { stopReading(); }

  void resetHandlers() override {
    hooks.push_back("resetHandlers");
    ControllerDevice::resetHandlers();
  }
  void readUserData() override { hooks.push_back("readUserData"); }
  void writeUserData() override { hooks.push_back("writeUserData"); }
  void startReading() override {
    hooks.push_back("startReading");
    ControllerDevice::startReading();
  }
  void beforeClose() override { hooks.push_back("beforeClose"); }
  void afterOpen() override { hooks.push_back("afterOpen"); }

  std::vector<std::string> hooks;  // caller's thread only
};

struct ControllerDeviceTest : ::testing::Test {
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scopedClock{clock};
  const std::u16string path = u"\\\\?\\hid#vid_2e5c&pid_1360&mi_00#7&3c&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
  std::shared_ptr<platform::SimulatedHidDevice> sim;
  EventRecord events;
  CallRecord<std::string> calls;

  void SetUp() override {
    platform::device_bus().unplug_all();
    platform::HidDeviceConfig c;
    c.product_id = 0x1360;
    c.version_number = 0x0142;
    c.product = u"Ductor Test";
    c.serial_number = u"T0042";
    c.report_descriptor = controllerDescriptor();
    sim = std::make_shared<platform::SimulatedHidDevice>(c);
    ASSERT_EQ(platform::device_bus().plug(platform::hid_interface_class, path, sim), platform::win_error::success);
  }
  void TearDown() override { platform::device_bus().unplug_all(); }

  bool open(ControllerDevice& device) { return device.open(USBDeviceOSHandle(path)); }
  std::shared_ptr<SpyHandler> spy(std::string name) { return std::make_shared<SpyHandler>(std::move(name), calls); }
};

TEST_F(ControllerDeviceTest, OpenRunsTheHooksInOrderAndCloseLetsTheDriverTidyUpFirst) {
  TestDevice device({{1, {{0, spy("a")}}}}, recordInto(events));
  EXPECT_FALSE(device.isOpen());
  device.close();  // closed: nothing
  EXPECT_TRUE(device.hooks.empty());

  ASSERT_TRUE(open(device));
  EXPECT_TRUE(device.isOpen());
  EXPECT_EQ(device.hooks, (std::vector<std::string>{"resetHandlers", "readUserData", "startReading", "afterOpen"}));
  EXPECT_EQ(calls.entries(), std::vector<std::string>{"a reset"});
  EXPECT_EQ(device.getDevicePath(), path);
  EXPECT_EQ(device.getDeviceInfo().serialNumber, "T0042");

  // Reading runs: a report comes through.
  sim->push_input_report({1, 9, 9, 9, 9});
  EXPECT_EQ(events.waitFor(3).size(), 3u);

  device.hooks.clear();
  device.close();
  EXPECT_EQ(device.hooks, std::vector<std::string>{"beforeClose"});
  EXPECT_FALSE(device.isOpen());
  EXPECT_EQ(platform::device_bus().open_handles(path), 0u);
  device.close();
  EXPECT_EQ(device.hooks, std::vector<std::string>{"beforeClose"});
}

TEST_F(ControllerDeviceTest, AReportGivesBracketsTheRawReportAndTheHandlersEvents) {
  TestDevice device({{1, {{1, std::make_shared<ButtonHandler>(8, DeviceEventListener{}, 10)}}}}, recordInto(events));
  ASSERT_TRUE(open(device));
  sim->push_input_report({1, 0xFF, 0x05, 0, 0});
  sim->push_input_report({2, 1});  // arrives padded to the input length
  const auto got = events.waitFor(10);
  device.close();
  EXPECT_EQ(got, (std::vector<Seen>{deviceBegins(1), raw({1, 0xFF, 0x05, 0, 0}), handlerBegins(DeviceEvent::Button),
                                    button(10, true), button(12, true), handlerEnds(DeviceEvent::Button), deviceEnds(1),
                                    deviceBegins(2), raw({2, 1, 0, 0, 0}), deviceEnds(2)}));
}

TEST_F(ControllerDeviceTest, AReportIdWithoutEntryRunsNoHandler) {
  TestDevice device({{1, {{0, spy("one")}}}, {3, {{0, spy("three")}}}}, recordInto(events));
  ASSERT_TRUE(open(device));
  sim->push_input_report({2, 7, 7, 7, 7});
  const auto got = events.waitFor(3);
  device.close();
  EXPECT_EQ(got, (std::vector<Seen>{deviceBegins(2), raw({2, 7, 7, 7, 7}), deviceEnds(2)}));
  EXPECT_EQ(calls.entries(), (std::vector<std::string>{"one reset", "three reset"}));
}

TEST_F(ControllerDeviceTest, HandlersRunInTheirOrderWhenTheirOffsetLiesInsideThePayload) {
  // A 5-byte report: 4 payload bytes, so offset 4 lies behind them.
  TestDevice device({{3, {{3, spy("at3")}, {4, spy("at4")}, {0, nullptr}, {0, spy("at0")}}}}, recordInto(events));
  ASSERT_TRUE(open(device));
  sim->push_input_report({3, 1, 2, 3, 4});
  EXPECT_EQ(events.waitFor(3).back(), deviceEnds(3));  // after the handlers
  device.close();
  EXPECT_EQ(calls.entries(),
            (std::vector<std::string>{"at3 reset", "at4 reset", "at0 reset", "at3 begins", "at3 parse 4@3", "at3 ends",
                                      "at0 begins", "at0 parse 4@0", "at0 ends"}));
}

TEST_F(ControllerDeviceTest, SendCommandWritesTheCommandReport) {
  TestDevice device({}, {});
  EXPECT_FALSE(device.sendCommand(1, 0, 0));  // closed: the write fails
  ASSERT_TRUE(open(device));
  struct Case {
    std::uint8_t command, first, second;
    int code;  // -1: refused
  } cases[] = {{1, 7, 8, 0x11},  {2, 0, 0, 0x12},  {3, 0xFF, 1, 0x13}, {16, 1, 0, 0x14},
               {16, 1, 1, 0x10}, {21, 2, 3, 0x15}, {22, 0, 9, 0x16},   {4, 0, 0, -1},
               {0, 1, 1, -1},    {17, 1, 1, -1},   {255, 0, 0, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "command " << int(c.command) << ", " << int(c.first) << ", " << int(c.second));
    const std::size_t before = sim->output_reports().size();
    const bool sent = device.sendCommand(c.command, c.first, c.second);
    const auto written = sim->output_reports();
    if (c.code < 0) {
      EXPECT_FALSE(sent);
      EXPECT_EQ(written.size(), before);
      continue;
    }
    EXPECT_TRUE(sent);
    ASSERT_EQ(written.size(), before + 1);
    Bytes expected(33, 0);
    expected[0] = 0xF4;
    expected[1] = static_cast<std::uint8_t>(c.code);
    expected[2] = c.first;
    expected[3] = c.second;
    EXPECT_EQ(written.back(), expected);
  }
}

TEST_F(ControllerDeviceTest, TheUserDataCommitIsTheOnlyProperty) {
  constexpr std::uint32_t kFUsr = 0x46557372, kKeys = 0x4B657973;
  TestDevice device({}, {});
  EXPECT_TRUE(device.setUnsignedValue(kFUsr, 0));
  EXPECT_FALSE(device.setUnsignedValue(kKeys, 1));
  EXPECT_TRUE(device.hooks.empty());
  EXPECT_TRUE(device.setUnsignedValue(kFUsr, 1));
  device.commitUserData();
  EXPECT_EQ(device.hooks, (std::vector<std::string>{"writeUserData", "writeUserData"}));

  std::uint32_t u = 77;
  float f = 0.5f;
  EXPECT_FALSE(device.getUnsignedValue(kFUsr, u));
  EXPECT_FALSE(device.getFloatValue(kKeys, f));
  EXPECT_FALSE(device.setFloatValue(kKeys, 1.0f));
  EXPECT_EQ(u, 77u);
  EXPECT_EQ(f, 0.5f);
}

TEST_F(ControllerDeviceTest, IdentityAnswersFollowTheOpenDevice) {
  TestDevice device({}, {});
  for (bool opened : {false, true, false}) {
    SCOPED_TRACE(opened ? "open" : "closed");
    if (opened) {
      ASSERT_TRUE(open(device));
    } else {
      device.close();
    }
    std::uint32_t revision = 5, firmware = 5, service = 5;
    std::string serial = "none", text = "none";
    EXPECT_TRUE(device.getCgRWord(revision));
    EXPECT_EQ(revision, 0u);
    revision = 5;
    EXPECT_TRUE(device.getHardwareRevision(revision));
    EXPECT_EQ(revision, 0u);
    EXPECT_EQ(device.getFirmwareVersion(firmware), opened);
    EXPECT_EQ(firmware, opened ? 0x0142u : 5u);
    EXPECT_EQ(device.getSerialNumber(serial), opened);
    EXPECT_EQ(serial, opened ? "T0042" : "none");
    EXPECT_FALSE(device.getServiceVersion(service));
    EXPECT_FALSE(device.getDgDText(text));
    EXPECT_FALSE(device.getIgtFlag());
    EXPECT_EQ(service, 5u);
    EXPECT_EQ(text, "none");
  }
}

TEST_F(ControllerDeviceTest, CurrentValuesComeFromTheAnalogHandlersOnly) {
  auto fader = std::make_shared<FaderHandler>(2, 4096, DeviceEventListener{}, 20);
  auto poti = std::make_shared<PotiHandler>(1, 256, DeviceEventListener{}, 30);  // never sees a report
  auto buttons = std::make_shared<ButtonHandler>(8, DeviceEventListener{}, 0);
  auto encoders = std::make_shared<EncoderHandler>(2, DeviceEventListener{}, 40);
  TestDevice device({{1, {{0, fader}}}, {2, {{0, poti}}}, {3, {{0, buttons}, {1, encoders}}}}, recordInto(events));
  ASSERT_TRUE(open(device));
  sim->push_input_report({1, 0xE8, 0x03, 0xFF, 0x0F});  // faders 1000 and 4095, taken silently
  sim->push_input_report({3, 0x01, 0x21, 0, 0});        // button 0 pressed, encoders taken silently
  ASSERT_EQ(events.waitFor(13).size(), 13u);

  device.requestCurrentValues();  // while reading runs
  const auto all = events.entries();
  device.close();
  const std::vector<Seen> values(all.begin() + 13, all.end());
  EXPECT_EQ(values, (std::vector<Seen>{handlerBegins(DeviceEvent::Fader),
                                       {DeviceEvent(DeviceEvent::Fader, 20, 1000.0f / 4095.0f), {}},
                                       {DeviceEvent(DeviceEvent::Fader, 21, 1.0f), {}},
                                       handlerEnds(DeviceEvent::Fader),
                                       handlerBegins(DeviceEvent::Poti),
                                       handlerEnds(DeviceEvent::Poti)}));
}

TEST_F(ControllerDeviceTest, AnEmptyListenerAtConstructionLeavesTheHandlersTheirOwn) {
  EventRecord own;
  TestDevice device({{1, {{0, std::make_shared<ButtonHandler>(8, recordInto(own), 0)}}}}, {});
  ASSERT_TRUE(open(device));
  sim->push_input_report({1, 1, 0, 0, 0});
  EXPECT_EQ(own.waitFor(3),
            (std::vector<Seen>{handlerBegins(DeviceEvent::Button), button(0, true), handlerEnds(DeviceEvent::Button)}));
  // A listener set later goes to the device and the handlers.
  device.setEventCallback(recordInto(events));
  sim->push_input_report({1, 0, 0, 0, 0});
  EXPECT_EQ(events.waitFor(6),
            (std::vector<Seen>{deviceBegins(1), raw({1, 0, 0, 0, 0}), handlerBegins(DeviceEvent::Button),
                               button(0, false), handlerEnds(DeviceEvent::Button), deviceEnds(1)}));
  device.close();
  EXPECT_EQ(own.entries().size(), 3u);
}

// Report `s` of the streaming tests: its number in the first two payload
// bytes and button 5 pressed on even numbers.
Bytes numberedReport(int s) {
  return {1, static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8), static_cast<std::uint8_t>(s % 2 == 0), 0};
}

std::vector<Seen> numberedEvents(int s) {
  return {deviceBegins(1),       raw(numberedReport(s)),           handlerBegins(DeviceEvent::Button),
          button(5, s % 2 == 0), handlerEnds(DeviceEvent::Button), deviceEnds(1)};
}

// The numbers of the whole reports in `events`, which must be nothing else.
std::vector<int> wholeReports(const std::vector<Seen>& events) {
  std::vector<int> numbers;
  for (std::size_t i = 0; i < events.size(); i += 6) {
    const Bytes& bytes = events[i + 1].raw;
    if (events.size() - i < 6 || bytes.size() != 5) {
      ADD_FAILURE() << "events " << i << ".. are no whole report";
      break;
    }
    const int s = bytes[1] | bytes[2] << 8;
    const std::vector<Seen> report(events.begin() + i, events.begin() + i + 6);
    if (report != numberedEvents(s)) {
      ADD_FAILURE() << "report " << s << " is cut or mixed";
      break;
    }
    numbers.push_back(s);
  }
  return numbers;
}

TEST_F(ControllerDeviceTest, AListenerChangedWhileReportsStreamTakesEffectBetweenReports) {
  constexpr int kReports = 400;
  std::atomic<int> ended{0};
  std::vector<Seen> a, b;  // written on the input thread, read after close
  auto into = [&ended](std::vector<Seen>& v) -> DeviceEventListener {
    return [&v, &ended](const DeviceEvent& e) {
      v.push_back(seen(e));
      if (e.kind == DeviceEvent::ReportEnd && e.number == 1) ended.fetch_add(1);
    };
  };
  TestDevice device({{1, {{2, std::make_shared<ButtonHandler>(1, DeviceEventListener{}, 5)}}}}, into(a));
  ASSERT_TRUE(open(device));
  bool toA = false;
  for (int s = 0; s < kReports; ++s) {
    sim->push_input_report(numberedReport(s));
    device.setEventCallback(into(toA ? a : b));
    toA = !toA;
  }
  while (ended.load() < kReports) {
    device.setEventCallback(into(toA ? a : b));
    toA = !toA;
    std::this_thread::yield();
  }
  device.close();

  std::vector<int> numbers = wholeReports(a);
  const std::vector<int> ofB = wholeReports(b);
  EXPECT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
  EXPECT_TRUE(std::is_sorted(ofB.begin(), ofB.end()));
  numbers.insert(numbers.end(), ofB.begin(), ofB.end());
  std::sort(numbers.begin(), numbers.end());
  std::vector<int> all(kReports);
  for (int s = 0; s < kReports; ++s) all[s] = s;
  EXPECT_EQ(numbers, all);
}

TEST_F(ControllerDeviceTest, TheListenerMayReplaceItselfInTheMiddleOfAReport) {
  // Each listener keeps its record through its own captures, so a listener
  // destroyed while it runs would be noticed (by the sanitizers at once).
  auto first = std::make_shared<EventRecord>();
  auto second = std::make_shared<EventRecord>();
  auto third = std::make_shared<EventRecord>();
  ControllerDevice* device = nullptr;
  DeviceEventListener toThird = [third](const DeviceEvent& e) { third->add(seen(e)); };
  // Replaces itself on the first event of a report: the device's own bracket.
  DeviceEventListener toSecond = [second, &device, toThird](const DeviceEvent& e) {
    if (e.kind == DeviceEvent::ReportBegin && e.number == 1) device->setEventCallback(toThird);
    second->add(seen(e));
  };
  // Replaces itself on a handler's event.
  DeviceEventListener toFirst = [first, &device, toSecond](const DeviceEvent& e) {
    if (e.kind == DeviceEvent::Button) device->setEventCallback(toSecond);
    first->add(seen(e));
  };
  TestDevice testDevice({{1, {{2, std::make_shared<ButtonHandler>(1, DeviceEventListener{}, 5)}}}}, toFirst);
  device = &testDevice;
  toFirst = toSecond = toThird = nullptr;
  ASSERT_TRUE(open(testDevice));
  for (int s = 0; s < 3; ++s) sim->push_input_report(numberedReport(s));
  EXPECT_EQ(first->waitFor(6), numberedEvents(0));
  EXPECT_EQ(second->waitFor(6), numberedEvents(1));
  EXPECT_EQ(third->waitFor(6), numberedEvents(2));
  testDevice.close();
}

// The listener feeds a report in itself from inside a report and replaces
// itself there: the nested report and the rest of the outer one still reach
// it, and its successor takes over once the outermost report has ended.
TEST_F(ControllerDeviceTest, AListenerReplacedInsideANestedReportTakesOverAfterTheOutermost) {
  auto first = std::make_shared<EventRecord>();
  auto second = std::make_shared<EventRecord>();
  ControllerDevice* device = nullptr;
  bool fed = false;
  DeviceEventListener toSecond = [second](const DeviceEvent& e) { second->add(seen(e)); };
  DeviceEventListener toFirst = [first, &device, &fed, toSecond](const DeviceEvent& e) {
    // Copied to the stack: a closure destroyed while it runs is not read.
    const std::shared_ptr<EventRecord> record = first;
    ControllerDevice* const d = device;
    bool* const once = &fed;
    const DeviceEventListener next = toSecond;
    record->add(seen(e));
    if (e.kind != DeviceEvent::Button || *once) return;
    *once = true;
    d->processInputReport(HIDReport(numberedReport(1)));
    d->setEventCallback(next);
    d->processInputReport(HIDReport(numberedReport(2)));
    d->resetHandlers();
  };
  TestDevice testDevice({{1, {{2, std::make_shared<ButtonHandler>(1, DeviceEventListener{}, 5)}}}}, toFirst);
  device = &testDevice;
  toFirst = toSecond = nullptr;
  testDevice.processInputReport(HIDReport(numberedReport(0)));
  // Report 0 up to its button, reports 1 and 2 whole, then report 0's end.
  std::vector<Seen> expected = numberedEvents(0);
  const std::vector<Seen> one = numberedEvents(1);
  const std::vector<Seen> two = numberedEvents(2);
  expected.insert(expected.begin() + 4, two.begin(), two.end());
  expected.insert(expected.begin() + 4, one.begin(), one.end());
  EXPECT_EQ(first->entries(), expected);
  EXPECT_TRUE(second->entries().empty());
  // The reset in there left the button released.
  testDevice.processInputReport(HIDReport(numberedReport(4)));
  EXPECT_EQ(second->entries(), numberedEvents(4));
  EXPECT_EQ(first->entries().size(), expected.size());
}

// A listener that replaces itself and then throws: the report ends by the
// exception, the change is applied on the way out, and the next report
// reaches the new listener.
TEST_F(ControllerDeviceTest, AListenerThatThrowsAfterReplacingItselfHandsOverToItsSuccessor) {
  auto first = std::make_shared<EventRecord>();
  auto second = std::make_shared<EventRecord>();
  ControllerDevice* device = nullptr;
  DeviceEventListener toSecond = [second](const DeviceEvent& e) { second->add(seen(e)); };
  DeviceEventListener toFirst = [first, &device, toSecond](const DeviceEvent& e) {
    first->add(seen(e));
    if (e.kind != DeviceEvent::Button) return;
    device->setEventCallback(toSecond);
    throw std::runtime_error("the listener failed");
  };
  TestDevice testDevice({{1, {{2, std::make_shared<ButtonHandler>(1, DeviceEventListener{}, 5)}}}}, toFirst);
  device = &testDevice;
  toFirst = toSecond = nullptr;
  EXPECT_THROW(testDevice.processInputReport(HIDReport(numberedReport(0))), std::runtime_error);
  const std::vector<Seen> whole = numberedEvents(0);
  EXPECT_EQ(first->entries(), std::vector<Seen>(whole.begin(), whole.begin() + 4));
  testDevice.processInputReport(HIDReport(numberedReport(1)));
  EXPECT_EQ(second->entries(), numberedEvents(1));
  EXPECT_EQ(first->entries().size(), 4u);
}

TEST_F(ControllerDeviceTest, RequestsFromTheListenerDoNotDeadlock) {
  auto fader = std::make_shared<FaderHandler>(1, 256, DeviceEventListener{}, 0);
  std::atomic<bool> asked{false};
  ControllerDevice* device = nullptr;
  TestDevice testDevice({{1, {{0, fader}}}}, [&](const DeviceEvent& e) {
    events.add(seen(e));
    if (e.kind == DeviceEvent::ReportEnd && e.number == 1 && !asked.exchange(true)) device->requestCurrentValues();
  });
  device = &testDevice;
  ASSERT_TRUE(open(testDevice));
  sim->push_input_report({1, 128, 0, 0, 0});
  sim->push_input_report({1, 255, 0, 0, 0});
  // The first report initialises the fader silently; the request at its end
  // sends the value, the second report the change.
  const auto got = events.waitFor(14);
  testDevice.close();
  EXPECT_EQ(std::vector<Seen>(got.begin() + 4, got.begin() + 8),
            (std::vector<Seen>{deviceEnds(1),
                               handlerBegins(DeviceEvent::Fader),
                               {DeviceEvent(DeviceEvent::Fader, 0, 128.0f / 255.0f), {}},
                               handlerEnds(DeviceEvent::Fader)}));
  EXPECT_EQ(got.at(11), (Seen{DeviceEvent(DeviceEvent::Fader, 0, 1.0f), {}}));
}

// The input thread ends before the listener and the handlers go (a
// listener or handler used after it went shows under the address
// sanitizer), and before the driver's own parts go: the driver's destructor
// stops reading first, so the thread never runs the input path of a partly
// destroyed object (the thread sanitizer run sees every access).
TEST_F(ControllerDeviceTest, DestroyingTheDeviceWhileReportsStreamStopsTheInputFirst) {
  auto begins = std::make_shared<std::atomic<int>>(0);
  auto ends = std::make_shared<std::atomic<int>>(0);
  for (int round = 0; round < 20; ++round) {
    // The listener and its copies in the handlers own what they count in.
    auto device = std::make_unique<TestDevice>(
        TestDevice::HandlerMap{{1, {{2, std::make_shared<ButtonHandler>(1, DeviceEventListener{}, 5)}}}},
        [begins, ends](const DeviceEvent& e) {
          if (e.kind == DeviceEvent::ReportBegin && e.number == 1) begins->fetch_add(1);
          if (e.kind == DeviceEvent::ReportEnd && e.number == 1) ends->fetch_add(1);
          std::this_thread::yield();
        });
    ASSERT_TRUE(open(*device));
    const int before = begins->load();
    for (int s = 0; s < 40; ++s) sim->push_input_report(numberedReport(s));
    while (begins->load() == before) std::this_thread::yield();  // streaming
    device.reset();
  }
  EXPECT_EQ(begins->load(), ends->load());  // no report cut short
}

#if !defined(NDEBUG) && GTEST_HAS_DEATH_TEST
// A driver whose destructor leaves the stop to the base class: debug builds
// end the program at once instead of letting the input thread race with the
// driver's destruction.
TEST_F(ControllerDeviceTest, ADriverThatDoesNotStopReadingFirstIsCaughtInDebugBuilds) {
  class CarelessDevice : public ControllerDevice {
   public:
    CarelessDevice() : ControllerDevice(ControllerUIConfig{}, {}, {}) {}
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH({ CarelessDevice careless; }, "calls stopReading\\(\\) first");
  // A careful driver passes the same check.
  { TestDevice careful(TestDevice::HandlerMap{}, DeviceEventListener{}); }
}
#endif

}  // namespace

// A model that handles report 3 itself: a bracket pair around one button
// event of its own, sent through the protected operations.
class OverridingDevice : public TestDevice {
 public:
  using TestDevice::TestDevice;
  void processInputReport(const HIDReport& report) override {
    if (report.reportId() != 3) return ControllerDevice::processInputReport(report);
    Dispatch dispatch(*this);
    emitEvent(DeviceEvent(DeviceEvent::ReportBegin, 0u, std::uint8_t{3}));
    emitEvent(DeviceEvent(DeviceEvent::Button, 40, report.payload()[2] != 0));
    emitEvent(DeviceEvent(DeviceEvent::ReportEnd, 0u, std::uint8_t{3}));
  }
};

std::vector<Seen> overriddenEvents(bool pressed) { return {deviceBegins(3), button(40, pressed), deviceEnds(3)}; }

TEST_F(ControllerDeviceTest, AReportADriverHandlesItselfTakesTurnsWithListenerChanges) {
  // The listener replaces itself on the driver's own event: the new one
  // takes over after the driver's report, as after a report of the input
  // path.
  auto first = std::make_shared<EventRecord>();
  auto second = std::make_shared<EventRecord>();
  ControllerDevice* device = nullptr;
  DeviceEventListener toSecond = [second](const DeviceEvent& e) { second->add(seen(e)); };
  DeviceEventListener toFirst = [first, &device, toSecond](const DeviceEvent& e) {
    if (e.kind == DeviceEvent::Button) device->setEventCallback(toSecond);
    first->add(seen(e));
  };
  OverridingDevice testDevice({{1, {{2, std::make_shared<ButtonHandler>(1, DeviceEventListener{}, 5)}}}}, toFirst);
  device = &testDevice;
  toFirst = toSecond = nullptr;
  ASSERT_TRUE(open(testDevice));
  sim->push_input_report({3, 0, 0, 1, 0});
  sim->push_input_report(numberedReport(0));
  EXPECT_EQ(first->waitFor(3), overriddenEvents(true));
  EXPECT_EQ(second->waitFor(6), numberedEvents(0));
  testDevice.close();
  EXPECT_EQ(first->entries().size(), 3u);
}

TEST_F(ControllerDeviceTest, ReportsADriverHandlesItselfStayWholeWhileTheListenerChanges) {
  constexpr int kReports = 300;
  std::atomic<int> ended{0};
  std::vector<Seen> a, b;  // written on the input thread, read after close
  auto into = [&ended](std::vector<Seen>& v) -> DeviceEventListener {
    return [&v, &ended](const DeviceEvent& e) {
      v.push_back(seen(e));
      if (e.kind == DeviceEvent::ReportEnd && e.number == 3) ended.fetch_add(1);
    };
  };
  OverridingDevice device({}, into(a));
  ASSERT_TRUE(open(device));
  bool toA = false;
  for (int s = 0; s < kReports; ++s) {
    sim->push_input_report({3, 0, static_cast<std::uint8_t>(s % 2), 1, 0});
    device.setEventCallback(into(toA ? a : b));
    toA = !toA;
  }
  while (ended.load() < kReports) {
    device.setEventCallback(into(toA ? a : b));
    toA = !toA;
    std::this_thread::yield();
  }
  device.close();
  // Every report reached one listener whole.
  for (const std::vector<Seen>* v : {&a, &b}) {
    ASSERT_EQ(v->size() % 3, 0u);
    for (std::size_t i = 0; i < v->size(); i += 3) {
      EXPECT_EQ(std::vector<Seen>(v->begin() + i, v->begin() + i + 3), overriddenEvents(true));
    }
  }
  EXPECT_EQ(a.size() + b.size(), 3u * kReports);
}
