// The model test kit: descriptors generated from the layouts read back
// through the platform's HID parser, direct models opening and closing on
// their simulated controllers, a model destroyed while open, the recording
// wrapper, and service clients on the simulated hardware service.
#include "support/model_kit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/hid.hpp"
#include "platform/usb_bus.hpp"
#include "support/model_classes.hpp"
#include "yq/ember2/DeviceModel.hpp"
#include "yq/ember2/MessageCode.hpp"
#include "yq/ember2/testing/CallRecord.hpp"
#include "yq/ember2/models/AudioDuctorV5.hpp"
#include "yq/ember2/models/Ostra.hpp"
#include "yq/ember2/models/Veltra.hpp"

namespace YQ::Ember2 {
namespace {

using model_kit::Bytes;
using model_kit::SimulatedController;

TEST(ModelKit, GeneratedDescriptorsGiveBackEachLayoutsLongestReports) {
  std::size_t checked = 0;
  for (const auto& model : deviceModels) {
    if (model.productId == 0 || model.reportLayout == nullptr) continue;
    SCOPED_TRACE(model.names[0]);
    const auto* layouts = model_kit::layoutOf(model.productId);
    ASSERT_NE(layouts, nullptr);
    platform::HidPreparsedData data{model_kit::descriptorFor(*layouts)};
    platform::HidCaps caps;
    ASSERT_EQ(platform::hidp_get_caps(data, caps), platform::hidp_status_success);
    // A HID caps length counts the report id byte, which longestReport leaves out, so one is
    // added: a longest report of 32 bytes reads back as 33. A type without reports has length 0,
    // not 1.
    auto withId = [](std::uint32_t n) { return n == 0 ? 0u : n + 1; };
    EXPECT_EQ(caps.input_report_byte_length, withId(model_kit::longestReport(*layouts, 'I')));
    EXPECT_EQ(caps.output_report_byte_length, withId(model_kit::longestReport(*layouts, 'O')));
    EXPECT_EQ(caps.feature_report_byte_length, withId(model_kit::longestReport(*layouts, 'F')));
    EXPECT_EQ(caps.usage_page, 0xFF00);
    ++checked;
  }
  // The loop skips models without a product id or a layout, so this count keeps the test from
  // passing because almost nothing was checked.
  EXPECT_GT(checked, 40u);
}

TEST(ModelKit, LayoutOracleSizesAndTheUnlaidReports) {
  // Report sizes by type and id: TQ5-49 data report 0xE0 is 8 + 240 bytes,
  // its feature 0xD0 4 + 28.
  EXPECT_EQ(model_kit::reportSize(0x1350, 'O', 0xE0), 248u);
  EXPECT_EQ(model_kit::reportSize(0x1350, 'F', 0xD0), 32u);
  EXPECT_EQ(model_kit::reportSize(0x1350, 'I', 0xD0), 0u);
  EXPECT_EQ(model_kit::reportSize(0xBAFF, 'O', 0x80), 0u) << "no layout";
  // The reports the drivers send that the layouts lack.
  for (const auto& u : model_kit::kUnlaidReports) {
    const auto* layouts = model_kit::layoutOf(u.productId);
    ASSERT_NE(layouts, nullptr);
    // The layout lacks the report, yet reportSize must still give its size, so that lookup has to
    // consult more than the layout.
    EXPECT_EQ(findReport(*layouts, u.type, u.id), nullptr);
    EXPECT_EQ(model_kit::reportSize(u.productId, u.type, u.id), u.size);
  }
  EXPECT_EQ(model_kit::reportSize(0x1900, 'O', 0xF4), ControllerDevice::kCommandPayloadLength);
}

// The bus is shared state behind a global function, so it is emptied before and after each test; a
// device left plugged in would otherwise be visible to the next one.
struct DirectKitTest : ::testing::Test {
  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scopedClock{clock};
  void SetUp() override { platform::device_bus().unplug_all(); }
  void TearDown() override { platform::device_bus().unplug_all(); }
};

TEST_F(DirectKitTest, EveryDirectModelOpensOnItsSimulatedControllerAndClosesAgain) {
  for (const auto& c : model_kit::modelClasses()) {
    if (!c.direct) continue;
    for (std::uint16_t id : c.traits->productIds) {
      if (id == 0) continue;
      SCOPED_TRACE(c.name + " " + std::to_string(id));
      // The serial is S and the last decimal digit of the id: 0x1900 is 6400 and gives S0. Set as
      // UTF-16 here, it must come back from getSerialNumber as a narrow string.
      SimulatedController sim(id, u"S" + std::u16string(1, char16_t('0' + id % 10)), 0x0213);
      auto object = c.make();
      // The cast to a reference throws std::bad_cast when a class marked direct is not a
      // ControllerDevice, which fails the test at this point.
      auto& device = dynamic_cast<ControllerDevice&>(*object);
      ASSERT_TRUE(sim.open(device));
      EXPECT_TRUE(device.isOpen());
      std::uint32_t version = 0;
      EXPECT_TRUE(device.getFirmwareVersion(version));
      EXPECT_EQ(version, 0x0213u);
      std::string serial;
      EXPECT_TRUE(device.getSerialNumber(serial));
      EXPECT_EQ(serial, "S" + std::string(1, char('0' + id % 10)));
      device.close();
      EXPECT_FALSE(device.isOpen());
      // isOpen gives the model's own view; the count on the bus shows that the handle was released
      // too.
      EXPECT_EQ(platform::device_bus().open_handles(sim.path()), 0u);
    }
  }
}

// The output reports among a driver's recorded report operations.
std::vector<model_kit::Written> outputsOf(const std::vector<model_kit::Written>& all) {
  std::vector<model_kit::Written> out;
  for (const auto& w : all)
    if (w.kind == 'O') out.push_back(w);
  return out;
}

TEST_F(DirectKitTest, RecordsReportsAsBuiltAndAsTheyReachedTheDevice) {
  SimulatedController sim(0x1900);
  model_kit::Recorded<Veltra::DuctorR19::Device> r19{DeviceEventListener{}};
  ASSERT_TRUE(sim.open(r19));
  ASSERT_TRUE(r19.sendCommand(2, 0x11, 0x22));
  // The report is the id 0xF4 and 32 more bytes. The first argument, 2, appears as 0x12, the other
  // two follow unchanged, and the rest stays zero.
  Bytes expected(33, 0);
  expected[0] = 0xF4;
  expected[1] = 0x12;
  expected[2] = 0x11;
  expected[3] = 0x22;
  // Opening read the current input reports; the command is the one output.
  const auto writes = outputsOf(r19.writes.entries());
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0], (model_kit::Written{'O', expected}));
  // On the device: padded to the longest output report.
  Bytes reached = expected;
  // One byte for the id plus the longest output report. The max with 32 keeps the command whole if
  // the layout's longest output report is shorter, since resize would then cut it.
  reached.resize(1 + std::max(model_kit::longestReport(*model_kit::layoutOf(0x1900), 'O'), 32u), 0);
  EXPECT_EQ(sim.outputs(), std::vector<Bytes>{reached});
}

TEST_F(DirectKitTest, AControllerPulledOffTheBusFailsTheDriversWrites) {
  SimulatedController sim(0x1900);
  model_kit::Recorded<Veltra::DuctorR19::Device> r19{DeviceEventListener{}};
  ASSERT_TRUE(sim.open(r19));
  sim.unplug();
  EXPECT_FALSE(r19.sendCommand(1, 0, 0));
  ASSERT_EQ(outputsOf(r19.writes.entries()).size(), 1u) << "built, then refused";
  EXPECT_TRUE(sim.outputs().empty());
}

TEST_F(DirectKitTest, ADeviceDestroyedWhileOpenStopsReadingAndCallsNothingAfterwards) {
  SimulatedController sim(0x1730);
  // Declared before the device, whose listener holds a reference to it: locals are destroyed in
  // reverse order, so the record outlives the device even when an ASSERT leaves the test early.
  hardware_test::CallRecord<int> events;
  auto device = std::make_unique<model_kit::Recorded<Ostra::DuctorU::Device>>([&events](const DeviceEvent& e) {
    // The device's own events of report 1: its brackets and the raw report.
    if (e.kind == DeviceEvent::RawReport || ((e.kind == 1 || e.kind == 2) && e.number == 1)) events.add(int(e.kind));
  });
  ASSERT_TRUE(sim.open(*device));
  Bytes report(1 + model_kit::reportSize(0x1730, 'I', 1), 0);
  report[0] = 1;
  sim.push(report);
  // Report begin, raw report, report end of the report read right after
  // opening, then of the pushed one: the input thread is running.
  ASSERT_EQ(events.waitFor(6).size(), 6u);
  // There is no close() first: destruction itself has to end the pending read and give up the
  // handle, which the next two checks confirm.
  device.reset();
  EXPECT_EQ(sim.device().pending_reads(), 0u);
  EXPECT_EQ(platform::device_bus().open_handles(sim.path()), 0u);
  // Counted after the destruction, so a read issued by a leftover thread would raise it. The
  // report pushed next must stay queued, and no seventh event may appear.
  const auto requests = sim.device().requests().size();
  sim.push(report);
  EXPECT_EQ(sim.device().requests().size(), requests);
  EXPECT_EQ(sim.device().queued_input_reports(), 1u);
  EXPECT_EQ(events.entries().size(), 6u);
}

struct ServiceKitTest : ::testing::Test {
  model_kit::SimulatedService service;
};

TEST_F(ServiceKitTest, AModelsControllerFlushesItsLEDsOnceClaimed) {
  Veltra::DuctorN6MK3::Controller n6;
  model_kit::ClaimRecorder listener;
  ASSERT_TRUE(service.connect(n6, listener));
  n6.flush(false);  // not claimed: nothing
  ASSERT_TRUE(service.notifyClaim(true));
  // The claim arrives in its own time, so the test waits for it; a flush made too early would send
  // nothing, like the one above.
  ASSERT_EQ(listener.claims.waitFor(1), std::vector<bool>{true});
  n6.flush(false);
  EXPECT_FALSE(n6.isDirty());
  ASSERT_TRUE(service.sync(n6));
  const auto sent = service.records("lu");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].word(16), 49u);
  // The wire starts with the code and the count, 4 bytes each, so the 49 LED bytes begin at 8. The
  // test sets no LED; 0x7C is what each holds by itself.
  EXPECT_EQ(Bytes(sent[0].wire.begin() + 8, sent[0].wire.end()), Bytes(49, 0x7C));
  ASSERT_TRUE(service.notifyClaim(false));
  EXPECT_EQ(listener.claims.waitFor(2), (std::vector<bool>{true, false}));
  n6.disconnect();
}

TEST_F(ServiceKitTest, AudioDuctorV5FlushNeverReadsPastItsFourByteStore) {
  AudioDuctorV5 adv5;
  model_kit::ClaimRecorder listener;
  ASSERT_TRUE(service.connect(adv5, listener));
  ASSERT_TRUE(service.notifyClaim(true));
  ASSERT_EQ(listener.claims.waitFor(1), std::vector<bool>{true});
  EXPECT_EQ(adv5.getLEDs()->numLEDs(), 4u);
  adv5.getLEDs()->setRaw(3, 0x40);
  adv5.flush(true);
  ASSERT_TRUE(service.sync(adv5));
  // Its own flush sends its four bytes and nothing beyond them.
  const auto sent = service.records("lu");
  ASSERT_EQ(sent.size(), 1u);
  // The code word travels lowest byte first: 0 for the absent third letter, 0x75 for u, 0x6C for
  // l, then version 3. The count 4 follows, then the LED bytes, the last being LED 3 with its
  // 0x40.
  EXPECT_EQ(sent[0].wire, (Bytes{0x00, 0x75, 0x6C, 0x03, 4, 0, 0, 0, 0, 0, 0, 0x40}));
  EXPECT_FALSE(adv5.isDirty());
  adv5.disconnect();
}

TEST_F(ServiceKitTest, ScriptedRepliesReachTheModelsDisplayPart) {
  Veltra::DuctorR69::Controller r69;
  model_kit::ClaimRecorder listener;
  ASSERT_TRUE(service.connect(r69, listener));
  auto le = [](std::uint32_t w) {
    return Bytes{std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(w >> 16), std::uint8_t(w >> 24)};
  };
  service.setReply("dgB", platform::SimReply{platform::SimReply::Kind::value, le(42)});
  auto* display = r69.getLCDDisplay();
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display->getBacklight(1), 42u);
  // A short reply carries no data; the getter then gives 0 and not the 42 it read before.
  service.setReply("dgB", platform::SimReply{platform::SimReply::Kind::short_, {}});
  EXPECT_EQ(display->getBacklight(1), 0u);
  const auto asked = service.records("dgB");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].word(16), 1u);
  r69.disconnect();
}

TEST(ModelKitHostPort, HostModelsConnectToTheServiceOnTheHostPort) {
  // A plain TEST, because the ServiceKitTest fixture starts its service without this port name,
  // and host models connect to the port named here.
  model_kit::SimulatedService host(hostIntegrationPortName());
  Ostra::DuctorU::Controller u;
  model_kit::ClaimRecorder listener;
  ASSERT_TRUE(host.connect(u, listener));
  EXPECT_TRUE(u.isConnected());
  ASSERT_TRUE(host.sync(u));
  u.disconnect();
}

}  // namespace
}  // namespace YQ::Ember2
