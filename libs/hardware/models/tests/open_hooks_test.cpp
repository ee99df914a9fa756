// The direct models around opening and closing, their modes and device
// commands, on their simulated controllers.
#include "yq/ember2/models/OpenHooks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/usb_bus.hpp"
#include "support/model_kit.hpp"
#include "yq/ember2/Message.hpp"
#include "yq/ember2/models/Ostra.hpp"
#include "yq/ember2/models/Pulsa.hpp"
#include "yq/ember2/models/Veltra.hpp"
#include "yq/ember2/testing/CallRecord.hpp"

namespace YQ::Ember2 {
namespace {

using model_kit::Bytes;
using model_kit::SimulatedController;
using model_kit::Written;

// A report read through the get-input-report operation: id and bytes
// behind it.
struct Read {
  std::uint8_t id;
  // Payload bytes without the id byte, the same measure model_kit::reportSize gives, so the two
  // can be compared directly.
  std::size_t size;
  friend bool operator==(const Read&, const Read&) = default;
};
// gtest prints a mismatching list through this. The id is cast to int because a std::uint8_t would
// be streamed as a character.
std::ostream& operator<<(std::ostream& os, const Read& r) { return os << "{" << int(r.id) << ", " << r.size << "}"; }

// A model's direct class whose input-report reads are recorded (and one id
// can be made to fail), with the ids of the reports its input path
// processed.
template <class D>
class Traced : public model_kit::Recorded<D> {
 public:
  // The listener is handed to the base before `processed` is constructed, so no event may arrive
  // until construction is over; the tests open the device afterwards.
  Traced()
      : model_kit::Recorded<D>([this](const DeviceEvent& e) {
          if (e.kind == DeviceEvent::RawReport && e.report() != nullptr) processed.add(e.report()->reportId());
        }) {}
  // Closing has to happen here: the recorders are destroyed before the base's destructor runs, and
  // a close made from there would no longer reach the overrides of this class.
  ~Traced() override { this->close(); }

  bool getInputReport(HIDReport& report) override {
    // Recorded before the failure check, so a read that is made to fail still shows up in `reads`.
    reads.add({report.reportId(), report.payloadSize()});
    if (report.reportId() == failing.load()) return false;
    return D::getInputReport(report);
  }

  hardware_test::CallRecord<Read> reads;
  hardware_test::CallRecord<int> processed;
  // Report ids are single bytes, 0 to 255, so -1 matches none of them and every read goes through
  // to the model.
  std::atomic<int> failing{-1};
};

// The steps of opening and closing, in order.
template <class D>
class Stepped : public Traced<D> {
 public:
  // Closes while the overrides below still apply. By the time ~Traced closes again, the object is
  // no longer a Stepped and beforeClose() would not be recorded; that second close finds the
  // device closed already.
  ~Stepped() override { this->close(); }
  void openDisplays() override {
    // The key count is part of the entry to prove an order: the count that belongs to the product
    // id must be in place before the displays are opened.
    steps.add("displays, " + std::to_string(this->inputFlags().keyCount.load()) + " keys");
    D::openDisplays();
  }
  // Like the other overrides, this one records first and calls through second, so `steps` lists
  // the steps in the order they begin.
  void resetHandlers() override {
    steps.add("reset");
    D::resetHandlers();
  }
  void readUserData() override {
    steps.add("user data");
    D::readUserData();
  }
  void startReading() override {
    steps.add("input");
    D::startReading();
  }
  void afterOpen() override {
    steps.add("after open");
    D::afterOpen();
  }
  void beforeClose() override {
    // Shows whether the device still counts as open at this point, which closing relies on when it
    // sends its last reports.
    steps.add(this->isOpen() ? "before close, open" : "before close, closed");
    D::beforeClose();
  }
  hardware_test::CallRecord<std::string> steps;
};

// The entries recorded from `from` on.
template <class T>
std::vector<T> since(const hardware_test::CallRecord<T>& record, std::size_t from) {
  // One copy supplies both iterators, so they belong to the same vector even if another thread
  // adds an entry meanwhile.
  auto all = record.entries();
  // A start beyond the end is clamped and gives an empty list: from 5 with 3 entries becomes 3,
  // which is the end.
  return {all.begin() + std::ptrdiff_t(std::min(from, all.size())), all.end()};
}

// The simulated controller answers each display's property report (0xF8 +
// display) with the model's screen size and format.
void answerDisplayProperties(SimulatedController& sim, const Models::ModelTraits& traits) {
  for (std::uint32_t d = 0; d < traits.displays; ++d) {
    const auto w = std::uint16_t(traits.displayWidth), h = std::uint16_t(traits.displayHeight);
    // Format 0 is answered with a depth of 1, any other format with 16.
    const std::uint8_t depth = traits.pixelFormat == 0 ? 1 : 16;
    // Sizes go low byte first: a width of 480 (0x01E0) becomes 0xE0, 0x01. Display 1 answers under
    // id 0xF9.
    sim.device().set_feature_report({std::uint8_t(0xF8 + d), std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(h),
                                     std::uint8_t(h >> 8), depth, traits.pixelFormat, 0, 80, 50, 0});
  }
}

struct OpenHooksTest : ::testing::Test {
  // Must stay above scopedClock, which is initialised from it; members are constructed in the
  // order of their declaration.
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scopedClock{clock};
  // The bus is shared by the tests of this program, so it is emptied before and after each test of
  // this fixture, and a controller left plugged in by one test is not found by the next.
  void SetUp() override { platform::device_bus().unplug_all(); }
  void TearDown() override { platform::device_bus().unplug_all(); }
};

// Each model reads its current input reports right after opening, at the
// sizes its layout gives, and the reports reach its input path.
template <class D>
void expectCurrentReports(std::uint16_t productId, const std::vector<std::uint8_t>& ids) {
  // The helper runs for many models; the trace puts the product id, in hex, beside a failure.
  SCOPED_TRACE(testing::Message() << std::hex << productId);
  // Declared before the device, so the device is destroyed, and thereby closed, while its
  // controller still exists.
  SimulatedController sim(productId);
  Traced<D> device;
  // A failed ASSERT leaves this helper but not the calling test, so the models after this one are
  // still checked.
  ASSERT_TRUE(sim.open(device));
  std::vector<Read> want;
  std::vector<int> begun;
  for (auto id : ids) {
    const std::uint32_t size = model_kit::reportSize(productId, 'I', id);
    // Guards the expectation itself: an id for which the layout gives no size stops here instead
    // of being compared as an empty report.
    ASSERT_NE(size, 0u) << int(id);
    want.push_back({id, size});
    begun.push_back(id);
  }
  // Compares whole lists, so an extra read, a missing one or a changed order fails as well as a
  // wrong size.
  EXPECT_EQ(device.reads.entries(), want);
  // The input thread reads nothing (no report pushed): these came from the
  // reads right after opening.
  EXPECT_EQ(device.processed.entries(), begun);
  device.close();
}

// The ids are listed in the order they must be read: where a model has two, report 1 comes before
// report 2.
TEST_F(OpenHooksTest, AfterOpeningTheCurrentInputReportsAreReadAtTheLayoutsSizes) {
  expectCurrentReports<Veltra::DuctorN6MK3::Device>(0x2200, {1});
  expectCurrentReports<Veltra::DuctorW9MK2::Device>(0x2400, {1});
  expectCurrentReports<Veltra::HB6::Device>(0x2420, {1, 2});
  expectCurrentReports<Veltra::HB9::Device>(0x2430, {1, 2});
  expectCurrentReports<Ostra::DuctorU::Device>(0x1730, {1});
  expectCurrentReports<Ostra::DuctorHV::Device>(0x1860, {1});
  expectCurrentReports<Ostra::DuctorTQ5::Device>(0x1350, {1});
  expectCurrentReports<Ostra::DuctorTQ6::Device>(0x1610, {1});
  expectCurrentReports<Veltra::DuctorR16MK3::Device>(0x1710, {1, 2});
  expectCurrentReports<Veltra::DuctorR19::Device>(0x1900, {1, 2});
  expectCurrentReports<Veltra::DuctorR60MK3::Device>(0x1720, {1, 2});
  expectCurrentReports<PulsaJam::Device>(0x1500, {1});
  expectCurrentReports<PulsaMK3::Device>(0x1600, {1});
  expectCurrentReports<PulsaMintaMK3::Device>(0x1700, {1});
  expectCurrentReports<PulsaPlus::Device>(0x1820, {1});
}

TEST_F(OpenHooksTest, AFailedReadIsSkippedAndTheNextStillMade) {
  SimulatedController sim(0x2430);
  Traced<Veltra::HB9::Device> device;
  // Has to be set before opening, because the reads under test happen inside open().
  device.failing = 1;
  ASSERT_TRUE(sim.open(device));
  const auto reads = device.reads.entries();
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].id, 1);
  EXPECT_EQ(reads[1].id, 2);
  // Report 1 was asked for but its read returned false, so it must not reach the input path;
  // report 2 still does.
  EXPECT_EQ(device.processed.entries(), std::vector<int>{2});
}

TEST_F(OpenHooksTest, OpeningAndClosingRunTheirStepsInOrder) {
  // This product id stands for 88 keys. That differs from the 49 used for unknown ids, so the "88
  // keys" entry shows that the table was consulted before the displays were opened.
  SimulatedController sim(0x1410);
  Stepped<Ostra::DuctorTQ5::Device> device;
  ASSERT_TRUE(sim.open(device));
  device.close();
  EXPECT_EQ(device.steps.entries(), (std::vector<std::string>{"displays, 88 keys", "reset", "user data", "input",
                                                              "after open", "before close, open"}));
  EXPECT_FALSE(device.isOpen());
  // Closing must also give the bus handle back, not just change what isOpen() says.
  EXPECT_EQ(platform::device_bus().open_handles(sim.path()), 0u);
  device.close();
  // Six entries is the full list from the first open and close, so the second close added none.
  EXPECT_EQ(device.steps.entries().size(), 6u) << "closing a closed device runs nothing";
}

template <class D>
std::uint32_t keysAfterOpening(std::uint16_t productId) {
  SimulatedController sim(productId);
  D device{DeviceEventListener{}};
  // Zero matches none of the expected counts, so a failed open shows up as a wrong count in the
  // calling test.
  if (!sim.open(device)) return 0;
  return device.inputFlags().keyCount.load();
}

TEST_F(OpenHooksTest, TheKeyCountFollowsTheProductId) {
  EXPECT_EQ(keysAfterOpening<Ostra::DuctorU::Device>(0x1730), 25u);
  EXPECT_EQ(keysAfterOpening<Ostra::DuctorU::Device>(0x1740), 49u);
  EXPECT_EQ(keysAfterOpening<Ostra::DuctorU::Device>(0x1750), 61u);
  EXPECT_EQ(keysAfterOpening<Ostra::DuctorTQ5::Device>(0x1340), 25u);
  EXPECT_EQ(keysAfterOpening<Ostra::DuctorTQ5::Device>(0x1350), 49u);
  EXPECT_EQ(keysAfterOpening<Ostra::DuctorTQ5::Device>(0x1360), 61u);
  EXPECT_EQ(keysAfterOpening<Ostra::DuctorTQ5::Device>(0x1410), 88u);
  EXPECT_EQ(keysAfterOpening<Ostra::DuctorTQ6::Device>(0x1610), 49u);
  EXPECT_EQ(keysAfterOpening<Ostra::DuctorTQ6::Device>(0x1620), 61u);
  EXPECT_EQ(keysAfterOpening<Ostra::DuctorTQ6::Device>(0x1630), 88u);
  EXPECT_EQ(keysAfterOpening<Ostra::DuctorHV::Device>(0x1860), 32u);
  // A product id the table lacks.
  EXPECT_EQ(Models::keyCountOf(0x1234, {{0x1730, 25}}), 49u);
}

// The LED key report follows the key count that opening sets: three bytes
// a key on the TQ5, one on the TQ6, and 'Keys' reads the same count.
TEST_F(OpenHooksTest, TheLEDKeyReportFollowsTheKeyCountSetOnOpening) {
  struct Row {
    std::uint16_t productId;
    // Key data alone; the id byte is added where the size is compared.
    std::size_t keyReportBytes;
  };
  // `tag` carries the class only as a type. The callers pass a null pointer, which is fine because
  // it is never dereferenced.
  const auto expectKeyReport = [](auto* tag, const Row& row) {
    using D = std::remove_pointer_t<decltype(tag)>;
    SCOPED_TRACE(testing::Message() << std::hex << row.productId);
    SimulatedController sim(row.productId);
    model_kit::Recorded<D> device{DeviceEventListener{}};
    ASSERT_TRUE(sim.open(device));
    // Three ways to ask for the key count, the method, the input flag and the 'Keys' value, must
    // agree once the device is open.
    EXPECT_EQ(device.keyCount(), device.inputFlags().keyCount.load());
    std::uint32_t keys = 0;
    ASSERT_TRUE(device.getUnsignedValue(kValueKeys, keys));
    EXPECT_EQ(keys, device.keyCount());
    // Taken after opening, so that whatever opening itself wrote stays out of the comparison. The
    // tests below take their marks for the same reason.
    const std::size_t flushFrom = device.writes.entries().size();
    device.flush(true);
    const auto written = since(device.writes, flushFrom);
    ASSERT_FALSE(written.empty());
    // The key report is the last in the model's list and must also be the last one the flush
    // writes, which is why back() is used on both sides.
    EXPECT_EQ(written.back().bytes[0], D::traits.leds->reports.back().id) << "the key report (TQ5 0x82)";
    EXPECT_EQ(written.back().bytes.size(), 1 + row.keyReportBytes);
  };
  // Three bytes a key: 25 keys give 75, 49 give 147, 61 give 183 and 88 give 264. With the id byte
  // the 25-key report is 76 bytes long.
  for (const Row& row : {Row{0x1340, 75}, Row{0x1350, 147}, Row{0x1360, 183}, Row{0x1410, 264}})
    expectKeyReport(static_cast<Ostra::DuctorTQ5::Device*>(nullptr), row);
  // One byte a key, so these sizes equal the key counts of the product ids.
  for (const Row& row : {Row{0x1610, 49}, Row{0x1620, 61}, Row{0x1630, 88}})
    expectKeyReport(static_cast<Ostra::DuctorTQ6::Device*>(nullptr), row);
}

// The mode report of each class; other modes write nothing.
template <class D>
void expectModeReports(std::uint16_t productId, Bytes app, Bytes midi) {
  SCOPED_TRACE(testing::Message() << std::hex << productId);
  SimulatedController sim(productId);
  model_kit::Recorded<D> device{DeviceEventListener{}};
  ASSERT_TRUE(sim.open(device));
  const std::size_t modeFrom = device.writes.entries().size();
  device.setMode(kModeApp);
  device.setMode(kModeMIDI);
  // Neither this mode nor 0 may write: the whole list is compared below, so a third report would
  // fail the test.
  device.setMode(kModeStandalone);
  device.setMode(0);
  EXPECT_EQ(since(device.writes, modeFrom), (std::vector<Written>{{'O', app}, {'O', midi}}));
}

TEST_F(OpenHooksTest, ModeReportsPerClass) {
  // Both reports start with 0xA0; app and MIDI are told apart by the two bytes that follow, which
  // differ between the model families.
  expectModeReports<Veltra::DuctorN6MK3::Device>(0x2200, {0xA0, 0x00, 0xFF}, {0xA0, 0xFF, 0x00});
  expectModeReports<Veltra::DuctorW9MK2::Device>(0x2400, {0xA0, 0x00, 0xFF}, {0xA0, 0xFF, 0x00});
  expectModeReports<Veltra::HB6::Device>(0x2420, {0xA0, 0x00, 0xFF}, {0xA0, 0xFF, 0x00});
  expectModeReports<Veltra::HB9::Device>(0x2430, {0xA0, 0x00, 0xFF}, {0xA0, 0xFF, 0x00});
  expectModeReports<Ostra::DuctorU::Device>(0x1730, {0xA0, 0x03, 0x04}, {0xA0, 0x07, 0x00});
  expectModeReports<Ostra::DuctorHV::Device>(0x1860, {0xA0, 0x03, 0x04}, {0xA0, 0x07, 0x00});
  expectModeReports<Ostra::DuctorTQ5::Device>(0x1350, {0xA0, 0x00, 0x00}, {0xA0, 0xD9, 0x00});
  expectModeReports<Ostra::DuctorTQ6::Device>(0x1610, {0xA0, 0x00, 0x10}, {0xA0, 0x93, 0x00});
}

// Any mode on the TQ5, written or not, marks its LED shadow cache: the next
// flush writes every LED report though nothing changed.
TEST_F(OpenHooksTest, TQ5ModesMarkTheLEDShadowCache) {
  SimulatedController sim(0x1350);
  model_kit::Recorded<Ostra::DuctorTQ5::Device> tq5{DeviceEventListener{}};
  ASSERT_TRUE(sim.open(tq5));
  const std::size_t reports = Ostra::DuctorTQ5::kTraits.leds->reports.size();
  // Counts LED reports by their ids, 0x80 to 0x82, so other output that falls between two marks
  // does not disturb the result.
  const auto ledWrites = [&](std::size_t from) {
    std::size_t n = 0;
    for (const auto& w : since(tq5.writes, from)) n += w.bytes[0] >= 0x80 && w.bytes[0] <= 0x82 ? 1 : 0;
    return n;
  };
  std::size_t from = tq5.writes.entries().size();
  tq5.flush(true);
  ASSERT_EQ(ledWrites(from), reports) << "the first flush";
  from = tq5.writes.entries().size();
  tq5.flush(true);
  // Forcing alone does not resend what the shadow cache already holds. This is the baseline that
  // gives the loop below its meaning.
  ASSERT_EQ(ledWrites(from), 0u) << "unchanged, even forced";
  // Standalone and 0 write no mode report, yet they must mark the cache too. Each pass ends with a
  // flush that brings the cache up to date again, so the next full flush is owed to the next mode.
  for (std::uint32_t mode : {kModeApp, kModeMIDI, kModeStandalone, 0u}) {
    SCOPED_TRACE(testing::Message() << std::hex << mode);
    tq5.setMode(mode);
    from = tq5.writes.entries().size();
    tq5.flush(true);
    EXPECT_EQ(ledWrites(from), reports);
  }
}

TEST_F(OpenHooksTest, OtherDirectModelsKeepTheDefaultModeIdentityAndRevision) {
  SimulatedController sim(0x1900);
  model_kit::Recorded<Veltra::DuctorR19::Device> r19{DeviceEventListener{}};
  ASSERT_TRUE(sim.open(r19));
  const std::size_t r19From = r19.writes.entries().size();
  r19.setMode(kModeMIDI);
  EXPECT_TRUE(since(r19.writes, r19From).empty());
  // Starts at 7 so that the expected 0 can only come from the call.
  std::uint32_t revision = 7;
  EXPECT_TRUE(r19.getHardwareRevision(revision));
  EXPECT_EQ(revision, 0u);
  Veltra::DuctorW9MK2::Device w9{DeviceEventListener{}};
  std::uint8_t id = 0;
  EXPECT_FALSE(w9.getDeviceID(id));
  // The call returns false and still sets the id: it was 0 before and is 255 afterwards. The
  // device needs no opening for this.
  EXPECT_EQ(id, 255);
  // The TQ5 gives its hardware-revision byte (0 before any factory data).
  Ostra::DuctorTQ5::Device tq5{DeviceEventListener{}};
  revision = 7;
  EXPECT_TRUE(tq5.getHardwareRevision(revision));
  EXPECT_EQ(revision, tq5.inputFlags().hardwareRevision.load());
}

// Closing paints every screen black on the two models that do so.
template <class D>
void expectScreensPaintedOnClose(std::uint16_t productId, std::uint32_t displays) {
  SCOPED_TRACE(testing::Message() << std::hex << productId);
  SimulatedController sim(productId);
  answerDisplayProperties(sim, D::traits);
  model_kit::Recorded<D> device{DeviceEventListener{}};
  ASSERT_TRUE(sim.open(device));
  const std::size_t closeFrom = device.writes.entries().size();
  device.close();
  // One counter a display, so a screen that is left out is noticed even when another is written
  // several times.
  std::vector<int> painted(displays, 0);
  for (const auto& w : since(device.writes, closeFrom)) {
    ASSERT_EQ(w.kind, 'O');
    // Screen reports carry 0xE0 plus the display number: 0xE1 gives 1. Ids outside the range, such
    // as an LED report at 0x80, which gives -96, are left out by the check below.
    const int d = w.bytes[0] - 0xE0;
    if (d >= 0 && d < int(displays)) ++painted[std::size_t(d)];
  }
  // More than zero rather than an exact number, since one screen may take several reports.
  for (std::uint32_t d = 0; d < displays; ++d) EXPECT_GT(painted[d], 0) << "display " << d;
}

TEST_F(OpenHooksTest, ClosingPaintsTheScreensBlack) {
  expectScreensPaintedOnClose<Veltra::DuctorW9MK2::Device>(0x2400, Veltra::DuctorW9MK2::kTraits.displays);
  expectScreensPaintedOnClose<Veltra::HB9::Device>(0x2430, Veltra::HB9::kTraits.displays);
}

// Closing switches every LED off with a forced report, even when the LEDs
// are dark and already sent: after the screens on W9MK2 and HB9, alone on
// HB6.
template <class D>
void expectLEDsOffOnClose(std::uint16_t productId, bool screens) {
  SCOPED_TRACE(testing::Message() << std::hex << productId);
  SimulatedController sim(productId);
  answerDisplayProperties(sim, D::traits);
  model_kit::Recorded<D> device{DeviceEventListener{}};
  ASSERT_TRUE(sim.open(device));
  // Lights one LED, sends it, then darkens and sends again. The controller now has the dark state
  // and nothing is pending, so an LED report seen during close() must have been forced.
  device.setRaw(0, 0x7F);
  device.flush(false);
  device.allOff();
  device.flush(false);
  device.flush(false);
  // The precondition of the test: with changes still pending, an ordinary flush would also write
  // and prove nothing.
  ASSERT_FALSE(device.isDirty());
  const std::size_t closeFrom = device.writes.entries().size();
  device.close();
  const auto written = since(device.writes, closeFrom);
  ASSERT_FALSE(written.empty());
  const Bytes& last = written.back().bytes;
  EXPECT_EQ(written.back().kind, 'O');
  // With a single LED report, the last write covers all the LEDs of the model, so checking that
  // one is enough.
  ASSERT_EQ(D::traits.leds->reports.size(), 1u);
  EXPECT_EQ(last[0], D::traits.leds->reports[0].id);
  EXPECT_EQ(last.size(), 1 + D::traits.leds->reports[0].length);
  // Leaves out the id byte: all the remaining bytes must be zero, that is size - 1 of them.
  EXPECT_EQ(std::count(last.begin() + 1, last.end(), 0), std::ptrdiff_t(last.size() - 1)) << "all off";
  // Must be the only write where no screens are painted (HB6); elsewhere at least one other comes
  // first.
  EXPECT_EQ(written.size() > 1, screens) << "screen writes before it";
}

TEST_F(OpenHooksTest, ClosingSwitchesTheLEDsOffWithAForcedReport) {
  expectLEDsOffOnClose<Veltra::DuctorW9MK2::Device>(0x2400, true);
  expectLEDsOffOnClose<Veltra::HB9::Device>(0x2430, true);
  expectLEDsOffOnClose<Veltra::HB6::Device>(0x2420, false);
}

TEST_F(OpenHooksTest, TQ5CommandsAndTheSegmentPanel) {
  SimulatedController sim(0x1350);
  answerDisplayProperties(sim, Ostra::DuctorTQ5::kTraits);
  model_kit::Recorded<Ostra::DuctorTQ5::Device> tq5{DeviceEventListener{}};
  ASSERT_TRUE(sim.open(tq5));
  struct Row {
    std::uint8_t kind, value, mode;
    // Empty means the command must be refused: sendCommand() returns false and nothing is written.
    std::optional<Bytes> written;
  };
  // In the accepted rows the second byte is the kind with bit 0x10 set: 1 gives 0x11, while 21 is
  // 0x15 and stays so. Each refused row strays in one respect: an unlisted kind (2, 16), a value
  // above 1, or a mode other than 3.
  const Row rows[] = {
      {1, 1, 3, Bytes{0xF4, 0x11, 0x01}},
      {3, 0, 3, Bytes{0xF4, 0x13, 0x00}},
      {21, 1, 3, Bytes{0xF4, 0x15, 0x01}},
      {22, 0, 3, Bytes{0xF4, 0x16, 0x00}},
      {2, 0, 3, std::nullopt},
      {16, 0, 3, std::nullopt},
      {1, 2, 3, std::nullopt},
      {1, 1, 2, std::nullopt},
      {1, 1, 4, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << int(r.kind) << " " << int(r.value) << " " << int(r.mode));
    const std::size_t commandFrom = tq5.writes.entries().size();
    // The return value and the bytes are checked apart, so a command that reports success without
    // writing fails too.
    EXPECT_EQ(tq5.sendCommand(r.kind, r.value, r.mode), r.written.has_value());
    if (r.written) {
      EXPECT_EQ(since(tq5.writes, commandFrom), (std::vector<Written>{{'O', *r.written}}));
    } else {
      EXPECT_TRUE(since(tq5.writes, commandFrom).empty());
    }
  }
  // The cleared frame: 432 zero bytes over the panel's data reports, each
  // report's data followed by its 0xCD padding.
  const std::size_t panelFrom = tq5.writes.entries().size();
  EXPECT_TRUE(tq5.clearSegmentPanel());
  std::size_t data = 0;
  for (const auto& w : since(tq5.writes, panelFrom)) {
    ASSERT_EQ(w.bytes[0], 0xE0);
    ASSERT_GT(w.bytes.size(), 9u);
    // The first 9 bytes, id included, are the header. From there the zeros are counted up to the
    // first other byte, which finds the end of the data because the padding is not zero.
    std::size_t i = 9;
    while (i < w.bytes.size() && w.bytes[i] == 0) ++i;
    data += i - 9;
    for (; i < w.bytes.size(); ++i) EXPECT_EQ(w.bytes[i], 0xCD);
  }
  // The total over all reports must be exact: a report too few, or padding where data belongs,
  // changes the sum.
  EXPECT_EQ(data, 432u);
}

TEST_F(OpenHooksTest, TQ6VendorReportPollAndForward) {
  constexpr std::uint16_t kPid = 0x1610;
  SimulatedController sim(kPid);
  Traced<Ostra::DuctorTQ6::Device> tq6;
  hardware_test::CallRecord<Bytes> forwarded;
  // The span is only a view of the report, so the bytes are copied out for the comparison after
  // the call. The id byte is not part of what is handed on.
  tq6.setVendorReportForward([&](std::span<const std::uint8_t> p) { forwarded.add(Bytes(p.begin(), p.end())); });
  ASSERT_TRUE(sim.open(tq6));
  const std::uint32_t size = model_kit::reportSize(kPid, 'I', 0xAA);
  ASSERT_EQ(size, 50u);
  Bytes aa(1 + size, 0);
  aa[0] = 0xAA;
  // Counts 1 to 50 through the payload, so a shifted or shortened copy cannot match.
  for (std::size_t i = 1; i < aa.size(); ++i) aa[i] = std::uint8_t(i);
  // Answers the read that pollReportAA() makes; it is not pushed to the input thread.
  sim.device().set_input_report(aa);
  const std::size_t pollFrom = tq6.reads.entries().size();
  tq6.pollReportAA();
  EXPECT_EQ(since(tq6.reads, pollFrom), (std::vector<Read>{{0xAA, size}}));
  EXPECT_EQ(forwarded.entries(), std::vector<Bytes>{Bytes(aa.begin() + 1, aa.end())});
  // A failed read hands nothing on.
  tq6.failing = 0xAA;
  tq6.pollReportAA();
  // Still the one entry from the successful poll, although the second read was attempted.
  EXPECT_EQ(forwarded.entries().size(), 1u);
}

TEST_F(OpenHooksTest, TQ6FeatureStringAndCommands) {
  constexpr std::uint16_t kPid = 0x1610;
  SimulatedController sim(kPid);
  model_kit::Recorded<Ostra::DuctorTQ6::Device> tq6{DeviceEventListener{}};
  EXPECT_EQ(tq6.readFeatureD9String(), "") << "closed: the read fails";
  ASSERT_TRUE(sim.open(tq6));
  ASSERT_EQ(model_kit::reportSize(kPid, 'F', 0xD9), 32u);
  // The id byte and 32 bytes of payload; string character i therefore sits at d9[1 + i].
  Bytes d9(33, 0);
  d9[0] = 0xD9;
  const std::string text = "TQ6-";
  for (std::size_t i = 0; i < text.size(); ++i) d9[1 + i] = std::uint8_t(text[i]);
  d9[1 + 6] = 'x';   // behind a zero byte
  d9[1 + 24] = 'Z';  // the last one kept
  d9[1 + 25] = 'Q';  // beyond the string
  sim.device().set_feature_report(d9);
  const std::string got = tq6.readFeatureD9String();
  // The length is fixed at 25, characters 0 to 24. A zero byte does not end the string, so 'x' at
  // 6 and 'Z' at 24 are kept and 'Q' at 25 is dropped.
  ASSERT_EQ(got.size(), 25u);
  // The explicit length 7 keeps the two zeros inside the literal, where a plain C string would
  // stop at the first. 7 + 17 zeros + 'Z' makes 25.
  EXPECT_EQ(got, std::string("TQ6-\0\0x", 7) + std::string(17, '\0') + "Z");

  ASSERT_EQ(model_kit::reportSize(kPid, 'O', 0xF4), 32u);
  const std::size_t commandsFrom = tq6.writes.entries().size();
  EXPECT_TRUE(tq6.sendF4Command1());
  EXPECT_TRUE(tq6.sendF4Command2());
  // Both commands fill the whole report, id and 32 bytes, with zeros behind the set ones. They
  // differ only in byte 3, 0x01 against 0x02.
  Bytes one(33, 0), two(33, 0);
  one[0] = two[0] = 0xF4;
  one[1] = two[1] = 0x01;
  one[2] = two[2] = 0x40;
  one[3] = 0x01;
  two[3] = 0x02;
  EXPECT_EQ(since(tq6.writes, commandsFrom), (std::vector<Written>{{'O', one}, {'O', two}}));
}

TEST_F(OpenHooksTest, TQ6RawReportsTakeExactlyTheirLayoutsBytes) {
  constexpr std::uint16_t kPid = 0x1610;
  SimulatedController sim(kPid);
  model_kit::Recorded<Ostra::DuctorTQ6::Device> tq6{DeviceEventListener{}};
  ASSERT_TRUE(sim.open(tq6));
  using Writer = void (Ostra::DuctorTQ6::Device::*)(std::span<const std::uint8_t>);
  // Pointers to the member functions let one loop put all five writers through the same checks.
  const std::pair<std::uint8_t, Writer> writers[] = {
      {0xA1, &Ostra::DuctorTQ6::Device::sendReportA1}, {0xA2, &Ostra::DuctorTQ6::Device::sendReportA2},
      {0xA3, &Ostra::DuctorTQ6::Device::sendReportA3}, {0xA4, &Ostra::DuctorTQ6::Device::sendReportA4},
      {0xAF, &Ostra::DuctorTQ6::Device::sendReportAF},
  };
  for (auto [id, writer] : writers) {
    // Cast to int so that the trace shows a number and not a character.
    SCOPED_TRACE(int(id));
    const std::uint32_t size = model_kit::reportSize(kPid, 'O', id);
    ASSERT_NE(size, 0u);
    // Five bytes more than the report takes, to show that a longer source is accepted and its tail
    // left out.
    Bytes source(size + 5);
    for (std::size_t i = 0; i < source.size(); ++i) source[i] = std::uint8_t(i + 1);
    // Serves both calls: after the short source nothing may follow this mark, and after the long
    // one exactly one report.
    const std::size_t writerFrom = tq6.writes.entries().size();
    (tq6.*writer)(std::span(source).first(size - 1));
    EXPECT_TRUE(since(tq6.writes, writerFrom).empty()) << "one byte short";
    (tq6.*writer)(source);
    // The braces make a vector holding one byte, the id; parentheses would make one of `id` zero
    // bytes.
    Bytes want{id};
    want.insert(want.end(), source.begin(), source.begin() + size);
    EXPECT_EQ(since(tq6.writes, writerFrom), (std::vector<Written>{{'O', want}}));
  }
}

// The reports read right after opening take turns with the reports the
// input thread reads meanwhile (run under the sanitizers).
TEST_F(OpenHooksTest, CurrentReportsWhileReportsStream) {
  SimulatedController sim(0x2430);
  Bytes one(1 + model_kit::reportSize(0x2430, 'I', 1), 0), two(1 + model_kit::reportSize(0x2430, 'I', 2), 0);
  one[0] = 1;
  two[0] = 2;
  // These two answer the reads made right after opening; the pushed reports below are what the
  // input thread gets.
  sim.device().set_input_report(one);
  sim.device().set_input_report(two);
  constexpr int kPushed = 200;
  // Each round opens a fresh device on the same controller, giving the two paths more chances to
  // meet.
  for (int round = 0; round < 3; ++round) {
    Traced<Veltra::HB9::Device> device;
    // Holds the pusher back until just before open(), so that its reports fall around the opening
    // instead of being finished before it.
    std::atomic<bool> go{false};
    std::thread pusher([&] {
      while (!go.load()) std::this_thread::yield();
      // Even numbers push report 2 and odd ones report 1, 100 of each in a round.
      for (int i = 0; i < kPushed; ++i) sim.push(i % 2 ? one : two);
    });
    go = true;
    ASSERT_TRUE(sim.open(device));
    // After this all 200 are pushed, so the wait below is for processing only. Together with the
    // two reads of the opening, 202 reports must arrive, none lost and none doubled.
    pusher.join();
    // Two read right after opening, every pushed one by the input thread.
    EXPECT_EQ(device.processed.waitFor(2 + kPushed).size(), std::size_t(2 + kPushed));
    device.close();
  }
}

TEST(CopyWords, StaysInsideItsArray) {
  // Not opened and without a controller: copyWords() works on the device's own array.
  Ostra::DuctorTQ6::Device tq6{DeviceEventListener{}};
  constexpr std::size_t n = Ostra::DuctorTQ6::Device::kWordCount;
  const std::vector<std::uint32_t> three{7, 8, 9};
  // Fills the last three places exactly: offset n - 3 plus 3 words ends at n, which is still
  // allowed.
  EXPECT_TRUE(tq6.copyWords(n - 3, three));
  EXPECT_EQ(tq6.words()[n - 3], 7u);
  EXPECT_EQ(tq6.words()[n - 1], 9u);
  // One place further the copy would end at n + 1, so it is refused as a whole, not cut short.
  EXPECT_FALSE(tq6.copyWords(n - 2, three));
  // An offset beyond the end is refused even with nothing to copy, while offset n itself, next
  // line, is accepted for an empty source.
  EXPECT_FALSE(tq6.copyWords(n + 1, {}));
  EXPECT_TRUE(tq6.copyWords(n, {}));
  // The refused copy at n - 2 would have put 7 here; the 8 is from the first copy.
  EXPECT_EQ(tq6.words()[n - 2], 8u) << "a refused copy changes nothing";
  EXPECT_TRUE(tq6.copyWords(0, three));
  EXPECT_EQ(tq6.words()[0], 7u);
}

}  // namespace
}  // namespace YQ::Ember2
