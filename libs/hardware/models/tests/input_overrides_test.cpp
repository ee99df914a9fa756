// The direct models' input on their simulated controllers: every model
// with an empty listener, the mixers' first report after open, reports that
// stream while the listener is replaced (also through a report a model
// reads outside its table, inside jog reports the listener feeds in, and
// before the listener throws), a vendor-report forward or jog-report filter
// that replaces or removes itself from its own call, and the log lines of
// status changes with their channels on and off.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/usb_bus.hpp"
#include "support/model_classes.hpp"
#include "support/model_kit.hpp"
#include "yq/ember2/models/InputMaps.hpp"
#include "yq/ember2/models/Ostra.hpp"
#include "yq/ember2/models/Veltra.hpp"
#include "yq/ember2/testing/CallRecord.hpp"
#include "yq/ember2/testing/LogCapture.hpp"

namespace YQ::Ember2 {
namespace {

using model_kit::Bytes;
using model_kit::SimulatedController;
using Models::fourCC;

struct InputKitTest : ::testing::Test {
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scopedClock{clock};
  void SetUp() override { platform::device_bus().unplug_all(); }
  void TearDown() override { platform::device_bus().unplug_all(); }
};

// A report of the product's layout: id, then its payload of zeros.
Bytes report(std::uint16_t productId, std::uint8_t id) {
  Bytes r(1 + model_kit::reportSize(productId, 'I', id), 0);
  r[0] = id;
  return r;
}

TEST_F(InputKitTest, EveryDirectModelReadsItsReportsWithAnEmptyListener) {
  for (const auto& c : model_kit::modelClasses()) {
    if (!c.direct) continue;
    const std::uint16_t pid = c.traits->productIds[0];
    SCOPED_TRACE(c.name);
    SimulatedController sim(pid);
    auto object = c.make();  // made with an empty listener
    auto& device = dynamic_cast<ControllerDevice&>(*object);
    ASSERT_TRUE(sim.open(device));
    const auto* layouts = model_kit::layoutOf(pid);
    ASSERT_NE(layouts, nullptr);
    for (const ReportLayout& l : *layouts) {
      if (l.type != 'I') continue;
      Bytes r = report(pid, l.id);
      for (std::size_t i = 1; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(i * 37);
      device.processInputReport(HIDReport(std::move(r)));
    }
    // A listener set now receives the next report whole.
    hardware_test::CallRecord<int> kinds;
    device.setEventCallback([&kinds](const DeviceEvent& e) { kinds.add(int(e.kind)); });
    device.processInputReport(HIDReport(report(pid, 1)));
    const auto seen = kinds.entries();
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), 1);
    EXPECT_EQ(seen.back(), 2);
    device.close();
  }
}

TEST_F(InputKitTest, AMixersFirstReportAfterOpenSetsItsWheelsSilently) {
  SimulatedController sim(0x2420);
  hardware_test::CallRecord<DeviceEvent> events;
  Veltra::HB6::Device hb6([&events](const DeviceEvent& e) { events.add(e); });
  Bytes r = report(0x2420, 3);
  r[1 + 7] = 100;  // wheel 0 at 100
  // Before open the wheel has a position already; opening resets it.
  hb6.processInputReport(HIDReport(Bytes(r)));
  ASSERT_TRUE(sim.open(hb6));
  const std::size_t before = events.entries().size();
  r[1 + 7] = 200;
  sim.push(r);
  auto all = events.waitFor(before + 5);
  std::vector<DeviceEvent> first(all.begin() + before, all.end());
  for (const DeviceEvent& e : first) EXPECT_NE(e.kind, std::uint32_t{DeviceEvent::Jogwheel});
  EXPECT_EQ(first.size(), 5u);  // device brackets, raw report, the wheels' brackets
  r[1 + 7] = 0xC2;              // 450: 250 further
  r[1 + 8] = 0x01;
  sim.push(r);
  all = events.waitFor(before + 11);
  const std::vector<DeviceEvent> second(all.begin() + before + 5, all.end());
  ASSERT_EQ(second.size(), 6u);
  EXPECT_EQ(second[3].kind, std::uint32_t{DeviceEvent::Jogwheel});
  EXPECT_EQ(second[3].intValue(), 250);
  hb6.close();
}

// Reports whole per listener: every report-begin of the device is followed
// by the same report's end before the next begin.
void expectWholeReports(const std::vector<DeviceEvent>& events) {
  int open = -1;
  for (const DeviceEvent& e : events) {
    if (e.kind == DeviceEvent::ReportBegin && e.number != 0) {
      EXPECT_EQ(open, -1) << "report " << e.number << " began inside report " << open;
      open = e.number;
    } else if (e.kind == DeviceEvent::ReportEnd && e.number != 0) {
      EXPECT_EQ(open, e.number);
      open = -1;
    }
  }
  EXPECT_EQ(open, -1);
}

TEST_F(InputKitTest, ReportsStreamWholeWhileTheListenerIsReplaced) {
  constexpr int kReports = 200;
  SimulatedController sim(0x1720);
  std::atomic<int> ended{0};
  std::vector<DeviceEvent> a, b;  // written on the input thread, read after close
  auto into = [&ended](std::vector<DeviceEvent>& v) -> DeviceEventListener {
    return [&v, &ended](const DeviceEvent& e) {
      v.push_back(e);
      if (e.kind == DeviceEvent::ReportEnd && e.number != 0) ended.fetch_add(1);
    };
  };
  Veltra::DuctorR60MK3::Device r60(into(a));
  ASSERT_TRUE(sim.open(r60));
  Bytes one = report(0x1720, 1);
  Bytes three = report(0x1720, 3);
  bool toA = false;
  for (int s = 0; s < kReports; ++s) {
    one[1] = static_cast<std::uint8_t>(s);
    three[16] = static_cast<std::uint8_t>(s);  // deck 0's counts move
    sim.push(s % 2 ? one : three);
    r60.setEventCallback(into(toA ? a : b));
    toA = !toA;
  }
  while (ended.load() < kReports) {
    r60.setEventCallback(into(toA ? a : b));
    toA = !toA;
    std::this_thread::yield();
  }
  r60.close();
  expectWholeReports(a);
  expectWholeReports(b);
}

// The end of the jog wheels' bracket: the last event of a jog report's run
// through the motor control.
bool endsTheJogBracket(const DeviceEvent& e) {
  return e == DeviceEvent(DeviceEvent::ReportEnd, std::uint32_t{DeviceEvent::Jogwheel}, std::uint8_t{0});
}

std::size_t jogEvents(const std::vector<DeviceEvent>& events) {
  return static_cast<std::size_t>(std::count_if(events.begin(), events.end(),
                                                [](const DeviceEvent& e) { return e.kind == DeviceEvent::Jogwheel; }));
}

// A Ductor R60 MK3, open on its simulated controller, that has read one jog
// report. Its first listener, owned by the device alone, records into
// `first` and then runs `onFirst`, which may replace it with `toSecond()`.
struct JogListenerTest : InputKitTest {
  using Record = hardware_test::CallRecord<DeviceEvent>;

  void SetUp() override {
    InputKitTest::SetUp();
    sim.emplace(0x1720);
    r60.emplace([this, record = first](const DeviceEvent& e) {
      record->add(e);
      if (onFirst) onFirst(e);
    });
    ASSERT_TRUE(sim->open(*r60));
    r60->processInputReport(moved(0));
  }
  void TearDown() override {
    r60.reset();
    sim.reset();
    InputKitTest::TearDown();
  }

  DeviceEventListener toSecond() const {
    return [record = second](const DeviceEvent& e) { record->add(e); };
  }
  // A jog report with deck 0's counts at `counts`.
  static HIDReport moved(std::uint8_t counts) {
    Bytes r = report(0x1720, 3);
    r[16] = counts;
    return HIDReport(std::move(r));
  }

  std::shared_ptr<Record> first = std::make_shared<Record>();
  std::shared_ptr<Record> second = std::make_shared<Record>();
  std::function<void(const DeviceEvent&)> onFirst;
  std::optional<SimulatedController> sim;
  std::optional<Veltra::DuctorR60MK3::Device> r60;
};

TEST_F(JogListenerTest, AListenerReplacedFromAJogEventTakesOverAfterTheReport) {
  onFirst = [this](const DeviceEvent& e) {
    if (e.kind == DeviceEvent::Jogwheel) r60->setEventCallback(toSecond());
  };
  r60->processInputReport(moved(1));
  r60->processInputReport(moved(2));
  const auto firstEvents = first->entries();
  ASSERT_FALSE(firstEvents.empty());
  EXPECT_EQ(firstEvents.back(), DeviceEvent(DeviceEvent::ReportEnd, 0u, std::uint8_t{3}));
  EXPECT_EQ(jogEvents(firstEvents), 1u);
  const auto secondEvents = second->entries();
  ASSERT_FALSE(secondEvents.empty());
  EXPECT_EQ(secondEvents.front(), DeviceEvent(DeviceEvent::ReportBegin, 0u, std::uint8_t{3}));
  EXPECT_EQ(jogEvents(secondEvents), 1u);
}

// The listener feeds jog reports in itself from the end of a jog report's
// wheel events and replaces itself between them: every nested report's
// wheel events still reach it, and its successor takes over once the
// outermost report has ended.
TEST_F(JogListenerTest, AListenerReplacedInsideANestedJogReportTakesOverAfterTheOutermost) {
  bool fed = false;
  onFirst = [this, &fed](const DeviceEvent& e) {
    if (!endsTheJogBracket(e) || fed) return;
    fed = true;
    r60->processInputReport(moved(2));
    r60->setEventCallback(toSecond());
    r60->processInputReport(moved(3));
    r60->processInputReport(moved(4));
  };
  r60->processInputReport(moved(1));
  // Reports 1 to 4 moved the wheel: each one's wheel event reached the first.
  EXPECT_EQ(jogEvents(first->entries()), 4u);
  EXPECT_TRUE(second->entries().empty());
  r60->processInputReport(moved(5));
  const auto after = second->entries();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(after.front(), DeviceEvent(DeviceEvent::ReportBegin, 0u, std::uint8_t{3}));
  EXPECT_EQ(jogEvents(after), 1u);
  EXPECT_EQ(jogEvents(first->entries()), 4u);
}

// A listener that replaces itself from a jog event and then throws out of
// the motor control's run: the report ends by the exception, and the jog
// report is no longer running, so a listener set afterwards takes the next
// report's wheel events at once.
TEST_F(JogListenerTest, AListenerThatThrowsFromAJogEventLeavesNoJogReportRunning) {
  onFirst = [this](const DeviceEvent& e) {
    if (e.kind != DeviceEvent::Jogwheel) return;
    r60->setEventCallback(toSecond());
    throw std::runtime_error("the listener failed");
  };
  EXPECT_THROW(r60->processInputReport(moved(1)), std::runtime_error);
  EXPECT_EQ(jogEvents(first->entries()), 1u);

  auto third = std::make_shared<Record>();
  r60->setEventCallback([third](const DeviceEvent& e) { third->add(e); });
  r60->processInputReport(moved(2));
  EXPECT_EQ(jogEvents(third->entries()), 1u);
  EXPECT_EQ(third->entries().back(), DeviceEvent(DeviceEvent::ReportEnd, 0u, std::uint8_t{3}));
  EXPECT_EQ(jogEvents(first->entries()), 1u);
  EXPECT_TRUE(second->entries().empty());
}

// ---- Callables that change themselves from inside their own call

// Counts its destruction in a counter outside the closure that owns it.
struct DestructionProbe {
  explicit DestructionProbe(int& count) : destroyed(&count) {}
  ~DestructionProbe() { ++*destroyed; }
  DestructionProbe(const DestructionProbe&) = delete;
  DestructionProbe& operator=(const DestructionProbe&) = delete;
  int* destroyed;
  int touched = 0;
};

// A model's callable that runs on one report: `set` installs one that runs
// `body` for each report it sees (a filter also takes the report) and
// `clear` removes it.
struct SelfChangeCase {
  const char* name;
  std::function<std::unique_ptr<ControllerDevice>(DeviceEventListener)> make;
  std::function<void(ControllerDevice&, std::function<void()>)> set;
  std::function<void(ControllerDevice&)> clear;
  std::uint8_t reportId;
  std::size_t payload;
};

std::vector<SelfChangeCase> selfChangeCases() {
  return {
      {"vendor-report forward",
       [](DeviceEventListener l) { return std::make_unique<Ostra::DuctorTQ6::Device>(std::move(l)); },
       [](ControllerDevice& d, std::function<void()> body) {
         dynamic_cast<Ostra::DuctorTQ6::Device&>(d).setVendorReportForward(
             [body = std::move(body)](std::span<const std::uint8_t>) { body(); });
       },
       [](ControllerDevice& d) { dynamic_cast<Ostra::DuctorTQ6::Device&>(d).setVendorReportForward({}); }, 0xAA, 50},
      {"jog-report filter",
       [](DeviceEventListener l) { return std::make_unique<Veltra::DuctorR60MK3::Device>(std::move(l)); },
       [](ControllerDevice& d, std::function<void()> body) {
         dynamic_cast<Veltra::DuctorR60MK3::Device&>(d).setReportFilter([body = std::move(body)](const HIDReport&) {
           body();
           return true;
         });
       },
       [](ControllerDevice& d) { dynamic_cast<Veltra::DuctorR60MK3::Device&>(d).setReportFilter({}); }, 0x03, 59},
  };
}

TEST_F(InputKitTest, ACallableThatReplacesOrRemovesItselfLivesToTheEndOfItsCall) {
  for (const SelfChangeCase& c : selfChangeCases()) {
    for (bool replace : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.name << (replace ? " replaced" : " removed"));
      int events = 0;
      auto device = c.make([&events](const DeviceEvent&) { ++events; });
      ControllerDevice& d = *device;
      int destroyed = 0;
      int destroyedDuringCall = -1;
      int firstCalls = 0;
      int laterCalls = 0;
      auto probe = std::make_shared<DestructionProbe>(destroyed);
      c.set(d, [&c, &d, probe, replace, &destroyedDuringCall, &firstCalls, &laterCalls] {
        // Kept on the stack: valid whatever happens to this closure.
        int* const count = probe->destroyed;
        int* const seen = &destroyedDuringCall;
        ++firstCalls;
        if (replace) {
          c.set(d, [&laterCalls] { ++laterCalls; });
        } else {
          c.clear(d);
        }
        *seen = *count;
        ++probe->touched;  // the capture is still there
      });
      probe.reset();  // the closure holds the only reference now

      const HIDReport report(c.payload, c.reportId);
      d.processInputReport(report);
      EXPECT_EQ(destroyedDuringCall, 0);
      EXPECT_EQ(destroyed, 1);  // gone once its call has ended
      EXPECT_EQ(firstCalls, 1);
      EXPECT_EQ(laterCalls, 0);
      EXPECT_EQ(events, 0);  // forwarded or taken by the filter

      // The next report sees the change.
      d.processInputReport(report);
      EXPECT_EQ(firstCalls, 1);
      EXPECT_EQ(laterCalls, replace ? 1 : 0);
      const bool filterGone = !replace && c.reportId == 0x03;
      EXPECT_EQ(events > 0, filterGone);
    }
  }
}

// ---- Log lines

struct LogCase {
  const char* channel;
  std::function<std::unique_ptr<ControllerDevice>(DeviceEventListener)> make;
  std::vector<Bytes> reports;  // the last one makes the change
  std::uint32_t kind;
  std::int32_t number;
  std::string line;
};

TEST_F(InputKitTest, StatusChangesAreLoggedOnTheirChannelsAndSentEitherWay) {
  const std::vector<LogCase> cases = {
      {"Detect.Event",
       [](DeviceEventListener l) { return std::make_unique<Ostra::DuctorU::Device>(l); },
       {[] {
         Bytes r(30, 0);
         r[0] = 1;
         r[29] = 48;
         r[5] = 0x04;
         return r;
       }()},
       DeviceEvent::IntValue,
       std::int32_t(fourCC("Pdl ")),
       "Detect.Event: Pedal detect changed to 1\n"},
      {"Key.Event",
       [](DeviceEventListener l) { return std::make_unique<Ostra::DuctorU::Device>(l); },
       {[] {
         Bytes r(30, 0);
         r[0] = 1;
         r[29] = 60;
         return r;
       }()},
       DeviceEvent::IntValue,
       std::int32_t(fourCC("RKey")),
       "Key.Event: Root key changed to 60\n"},
      {"Switch.Event",
       [](DeviceEventListener l) { return std::make_unique<Veltra::DuctorR19::Device>(l); },
       {[] {
         Bytes r(22, 0);
         r[0] = 1;
         r[10] = 0x40;
         return r;
       }()},
       DeviceEvent::IntValue,
       std::int32_t(fourCC("MicD")),
       "Switch.Event: Mic/Line D changed to 1\n"},
      {"Jogwheel.Event",
       [](DeviceEventListener l) { return std::make_unique<Veltra::HB9::Device>(l); },
       {Bytes(20, 0),
        [] {
          Bytes r(20, 0);
          r[0] = 3;
          r[4] = 9;   // time 9
          r[8] = 10;  // wheel 0 at 10
          return r;
        }()},
       DeviceEvent::Jogwheel,
       0,
       "Jogwheel.Event: 0 (00A) changed by 10 @9\n"},
      {"OstraDuctorTQ6",
       [](DeviceEventListener l) { return std::make_unique<Ostra::DuctorTQ6::Device>(l); },
       {Bytes{0x0F, 4}},
       DeviceEvent::IntValue,
       std::int32_t(fourCC("CPag")),
       "OstraDuctorTQ6: ERP page changed to 4\n"},
  };
  for (const LogCase& c : cases) {
    for (bool on : {true, false}) {
      SCOPED_TRACE(testing::Message() << c.channel << (on ? " on" : " off"));
      std::vector<DeviceEvent> events;
      auto device = c.make([&events](const DeviceEvent& e) { events.push_back(e); });
      hardware_test::LogCapture log(1, on ? std::vector<std::string>{c.channel} : std::vector<std::string>{});
      for (const Bytes& r : c.reports) {
        Bytes bytes = r;
        if (bytes[0] == 0) bytes[0] = 3;
        device->processInputReport(HIDReport(std::move(bytes)));
      }
      EXPECT_EQ(log.text(), on ? c.line : "");
      EXPECT_EQ(std::count_if(events.begin(), events.end(),
                              [&](const DeviceEvent& e) { return e.kind == c.kind && e.number == c.number; }),
                1);
    }
  }
}

}  // namespace
}  // namespace YQ::Ember2
