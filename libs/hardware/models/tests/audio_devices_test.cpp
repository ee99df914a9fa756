// The audio devices on the device bus: the binder's arrivals (with the audio
// driver's probe), removals and callback, the DJ interfaces' input, state
// command and channel factors, the control device's vendor requests and
// accessors, and plugging and unplugging while the owner sends.
#include "yq/ember2/models/AudioDevices.hpp"

#include <yq/ember2/DeviceClass.hpp>
#include <yq/ember2/DeviceModel.hpp>
#include <yq/ember2/testing/CallRecord.hpp>

#include <gtest/gtest.h>
#include <yq/gp/notification/DeviceNotification.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "platform/device_notify.hpp"
#include "platform/sim/fx2_device.hpp"
#include "platform/testing/bus.hpp"
#include "platform/thread.hpp"
#include "platform/usb_bus.hpp"
#include "platform/usb_driver.hpp"
#include "platform/usb_requests.hpp"

using namespace YQ::Ember2;
using Bytes = std::vector<std::uint8_t>;
using ChannelValues = std::vector<std::pair<std::uint8_t, std::int32_t>>;
namespace ioctl = platform::driver_ioctl;
namespace we = platform::win_error;

namespace {

constexpr std::uint16_t kDexel6 = 0x0839;
constexpr std::uint16_t kDexel12 = 0x1978;

// The lookup result is dereferenced unchecked, so pid must be one that findModelInterface knows as
// an FX2 device.
const USBDeviceFilter& recordOf(std::uint16_t pid) { return *findModelInterface(0x2E5C, pid, DeviceClass::FX2); }

// The same product id and instance give the same path, so a test can unplug a device or inject a
// fault by building the path again.
std::u16string pathOf(std::uint16_t pid, const std::u16string& instance) {
  platform::Guid guid;
  EXPECT_TRUE(recordOf(pid).interfaceGuid(guid));
  platform::DeviceInterfacePath p;
  p.vendor_id = 0x2E5C;
  p.product_id = pid;
  p.instance = instance;
  p.interface_class = guid;
  return platform::make_device_interface_path(p);
}

// Puts a simulated device on the bus and returns it for inspection. Binders already started hear
// of it only when the test dispatches messages. With answersProbe false the audio probe has no
// answer, which makes an AudioDevice refuse the device.
std::shared_ptr<platform::SimulatedFx2Device> plugFx2(std::uint16_t pid, const std::u16string& instance,
                                                      bool answersProbe = true) {
  platform::Fx2DeviceConfig c;
  c.usb.vendor_id = 0x2E5C;
  c.usb.product_id = pid;
  c.usb.manufacturer = u"Korvane";
  c.usb.product = u"Dexel";
  c.usb.serial_number = instance;
  // countOf and vendorRequests read this log.
  c.usb.log_requests = true;
  if (answersProbe) c.audio_probe = std::array<std::uint8_t, 32>{7};
  auto device = std::make_shared<platform::SimulatedFx2Device>(std::move(c));
  platform::Guid guid;
  recordOf(pid).interfaceGuid(guid);
  EXPECT_EQ(platform::device_bus().plug(guid, pathOf(pid, instance), device), we::success);
  return device;
}

// The general-purpose library's notification window on the test's thread.
struct NotificationScope {
  NotificationScope() { initialized = YQ::GP::initializeDeviceNotifications(); }
  ~NotificationScope() {
    // Delivers what is still queued before the notifications shut down.
    platform::dispatch_messages();
    YQ::GP::shutdownDeviceNotifications();
  }
  bool initialized = false;
};

int countOf(const platform::SimulatedFx2Device& sim, std::uint32_t code) {
  // Each comparison adds 0 or 1.
  int n = 0;
  for (const auto& r : sim.logged_requests()) n += r.code == code;
  return n;
}

// The vendor requests the device received, as their setup fields.
std::vector<platform::VendorRequestHeader> vendorRequests(const platform::SimulatedFx2Device& sim) {
  std::vector<platform::VendorRequestHeader> out;
  for (const auto& r : sim.logged_requests())
    if (r.code == ioctl::vendor_request) out.push_back(*platform::VendorRequestHeader::decode(r.input));
  return out;
}

struct AudioDeviceTest : ::testing::Test {
  // Declared first and so destroyed last: the window's final dispatch still has the bus scope
  // around it.
  bus_test::BusScope scope;
  // Before the devices of a test: the scanners stop listening while the
  // notifications still exist.
  std::optional<NotificationScope> window;
  // One entry per callback. The value is always 0, and the tests look at the number of entries.
  hardware_test::CallRecord<int> changes;
  std::function<void()> onChange = [this] { changes.add(0); };

  void SetUp() override {
    window.emplace();
    ASSERT_TRUE(window->initialized);
    // Clears messages left over from setting up, so they cannot count as arrivals in a test.
    platform::dispatch_messages();
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// The binder

TEST_F(AudioDeviceTest, StartBeforeSetFilterFailsAndKeepsNoCallback) {
  AudioDevice audio;
  plugFx2(kDexel6, u"a");
  // The callback holds a copy of the token, so a use count of 1 after start shows that the
  // callback was dropped, not stored.
  auto token = std::make_shared<int>(0);
  EXPECT_FALSE(audio.start([token] {}));
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_FALSE(audio.isOpen());
  // No device to read (mend): an empty record, no version.
  EXPECT_EQ(audio.getDeviceInfo(), USBDeviceInfo{});
  EXPECT_EQ(audio.driverVersionText(), "n/a");
  // A record whose kind no device class serves creates nothing.
  USBDeviceFilter unknownKind = recordOf(kDexel6);
  unknownKind.deviceClass = 9;
  EXPECT_FALSE(audio.setFilter(unknownKind));
  EXPECT_FALSE(audio.start(onChange));
}

TEST_F(AudioDeviceTest, AnArrivalIsOpenedProbedAndReported) {
  AudioDevice audio;
  ASSERT_TRUE(audio.setFilter(recordOf(kDexel6)));
  // Nothing present yet.
  EXPECT_FALSE(audio.start(onChange));
  // Plugging only queues the arrival; the open, the probe and the callback happen in the dispatch.
  auto sim = plugFx2(kDexel6, u"a");
  platform::dispatch_messages();
  ASSERT_TRUE(audio.isOpen());
  EXPECT_EQ(changes.entries().size(), 1u);
  // One probe, with no input and a 32-byte output.
  int probes = 0;
  for (const auto& r : sim->logged_requests()) {
    if (r.code != ioctl::audio_driver_values) continue;
    ++probes;
    EXPECT_TRUE(r.input.empty());
    EXPECT_EQ(r.output_size, 32u);
  }
  EXPECT_EQ(probes, 1);
  const USBDeviceInfo info = audio.getDeviceInfo();
  EXPECT_EQ(info.vendorId, 0x2E5C);
  EXPECT_EQ(info.productId, kDexel6);
  EXPECT_EQ(info.serialNumber, "a");
  // plugFx2 sets no version, so this text is the simulated driver's own.
  EXPECT_EQ(audio.driverVersionText(), "4.2.1");
  // A second interface of the same kind is left alone while one is bound.
  auto other = plugFx2(kDexel6, u"b");
  platform::dispatch_messages();
  // No probe reached the second device, which shows it was never tried rather than opened and
  // closed again.
  EXPECT_EQ(countOf(*other, ioctl::audio_driver_values), 0);
  EXPECT_EQ(changes.entries().size(), 1u);
}

TEST_F(AudioDeviceTest, AnInterfaceAlreadyPresentArrivesDuringStart) {
  plugFx2(kDexel6, u"a");
  // Uses up the arrival message before a binder exists, so start has to find the device by its own
  // scan.
  platform::dispatch_messages();
  AudioDevice audio;
  ASSERT_TRUE(audio.setFilter(recordOf(kDexel6)));
  EXPECT_TRUE(audio.start(onChange));
  EXPECT_EQ(changes.entries().size(), 1u);
}

TEST_F(AudioDeviceTest, ARefusedProbeClosesTheDeviceWithoutACallback) {
  AudioDevice audio;
  ASSERT_TRUE(audio.setFilter(recordOf(kDexel6)));
  // Nothing is present yet, so the result of start is of no interest here.
  audio.start(onChange);
  auto sim = plugFx2(kDexel6, u"a", false);
  platform::dispatch_messages();
  // The probe was sent and refused: the device was opened first, and it is closed without the
  // owner hearing of it.
  EXPECT_EQ(countOf(*sim, ioctl::audio_driver_values), 1);
  EXPECT_FALSE(audio.isOpen());
  EXPECT_TRUE(changes.entries().empty());
}

TEST_F(AudioDeviceTest, OnlyTheRemovalOfTheOpenInterfaceClosesAndCallsBack) {
  AudioDevice audio;
  ASSERT_TRUE(audio.setFilter(recordOf(kDexel6)));
  audio.start(onChange);
  // The first one plugged is the one that gets bound, which makes the removal of b below the case
  // to be ignored.
  plugFx2(kDexel6, u"a");
  plugFx2(kDexel6, u"b");
  platform::dispatch_messages();
  ASSERT_TRUE(audio.isOpen());
  ASSERT_EQ(changes.entries().size(), 1u);
  platform::device_bus().unplug(pathOf(kDexel6, u"b"));
  platform::dispatch_messages();
  EXPECT_TRUE(audio.isOpen());
  EXPECT_EQ(changes.entries().size(), 1u);
  platform::device_bus().unplug(pathOf(kDexel6, u"a"));
  platform::dispatch_messages();
  EXPECT_FALSE(audio.isOpen());
  // One call for the arrival of a and one for its removal; b added none.
  EXPECT_EQ(changes.entries().size(), 2u);
  // After stopAndClose nothing arrives any more.
  audio.stopAndClose();
  // A new instance, so the silence comes from the stopped binder and not from a path seen before.
  plugFx2(kDexel6, u"c");
  platform::dispatch_messages();
  EXPECT_FALSE(audio.isOpen());
  EXPECT_EQ(changes.entries().size(), 2u);
}

// ---------------------------------------------------------------------------
// The DJ interfaces

TEST_F(AudioDeviceTest, ADJDeviceReadsItsInputAndReadsAgainAfterItComesBack) {
  Dexel6DJ dj(false);
  EXPECT_EQ(dj.getDeviceInfo(), USBDeviceInfo{});
  // The wish is remembered and takes effect at each later arrival until stopReading withdraws it.
  dj.startReading();  // a wish while nothing is open
  EXPECT_FALSE(dj.start(onChange));
  auto sim = plugFx2(kDexel6, u"a", false);  // the DJ devices send no probe
  platform::dispatch_messages();
  ASSERT_TRUE(dj.isOpen());
  EXPECT_EQ(changes.entries().size(), 1u);
  EXPECT_EQ(countOf(*sim, ioctl::audio_driver_values), 0);
  ASSERT_TRUE(sim->streaming());
  // A type byte of 4, seven state bytes and one extra. The state keeps 9 to 7 and drops the
  // trailing 8; its first byte, 9, is the mode.
  sim->push_message({4, 9, 2, 3, 4, 5, 6, 7, 8});
  // Input is handled on the reading thread, so the test waits: call 1 was the arrival, call 2 is
  // this input.
  changes.waitFor(2);
  EXPECT_EQ(dj.state(), (Bytes{9, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(dj.mode(), 9u);

  platform::device_bus().unplug(pathOf(kDexel6, u"a"));
  platform::dispatch_messages();
  EXPECT_FALSE(dj.isOpen());
  EXPECT_EQ(changes.entries().size(), 3u);

  // The same path again, as when a device is plugged back in; reading resumes without another
  // startReading.
  auto again = plugFx2(kDexel6, u"a");
  platform::dispatch_messages();
  ASSERT_TRUE(dj.isOpen());
  EXPECT_TRUE(again->streaming());
  again->push_message({4, 1, 1, 1, 1, 1, 1, 1});
  // Three calls so far, then the second arrival makes four and this input five.
  changes.waitFor(5);
  EXPECT_EQ(dj.mode(), 1u);

  // Without the wish, an arrival does not read.
  dj.stopReading();
  platform::device_bus().unplug(pathOf(kDexel6, u"a"));
  platform::dispatch_messages();
  auto third = plugFx2(kDexel6, u"a");
  platform::dispatch_messages();
  ASSERT_TRUE(dj.isOpen());
  EXPECT_FALSE(third->streaming());
}

// The change callback on the reading thread may stop the reading: nothing
// joins itself, later input is ignored, and a removal ends the thread.
TEST_F(AudioDeviceTest, TheChangeCallbackMayStopTheReadingOnTheReadingThread) {
  Dexel6DJ dj(false);
  std::atomic<bool> stopInCallback{false};
  hardware_test::CallRecord<int> calls;
  // Asked for before start, so the device found by the scan is read at once.
  dj.startReading();
  auto sim = plugFx2(kDexel6, u"a");
  platform::dispatch_messages();  // its arrival went by before the scan
  ASSERT_TRUE(dj.start([&] {
    // The exchange makes the stop happen once. It comes before calls.add, so when waitFor(2)
    // returns the reading has already been stopped.
    if (stopInCallback.exchange(false)) dj.stopReading();
    calls.add(0);
  }));
  stopInCallback = true;
  // This input sets mode 5, and its callback stops the reading.
  sim->push_message({4, 5, 0, 0, 0, 0, 0, 0});
  calls.waitFor(2);
  sim->push_message({4, 6, 0, 0, 0, 0, 0, 0});
  // Restarting from the owner takes the input again, on the same thread.
  sim->push_message({4, 7, 0, 0, 0, 0, 0, 0});
  // Both taken once the next read pends.
  while (sim->pending_reads() != 1) platform::clock()->sleep_for(std::chrono::milliseconds(1));
  // The messages with 6 and 7 were read from the device but ignored, so the mode is still 5.
  EXPECT_EQ(dj.mode(), 5u);
  dj.startReading();
  sim->push_message({4, 8, 0, 0, 0, 0, 0, 0});
  calls.waitFor(3);
  EXPECT_EQ(dj.mode(), 8u);
  platform::device_bus().unplug(pathOf(kDexel6, u"a"));
  platform::dispatch_messages();
  EXPECT_FALSE(dj.isOpen());
  // Four calls: the arrival, the inputs 5 and 8, and the removal.
  EXPECT_EQ(calls.entries().size(), 4u);
}

// The state command: 0x05 and the state bytes, byte 0 the mode, byte 3
// zero, the rest as last received (Dexel12: byte 5 the flag).
TEST_F(AudioDeviceTest, TheStateCommandCarriesTheReceivedBytesWithModeAndFlag) {
  {
    Dexel12DJ dj(false);
    auto sim = plugFx2(kDexel12, u"x");
    dj.startReading();
    ASSERT_TRUE(dj.start(onChange));
    // Six state bytes follow the type byte. The last, 0x40, is the flag: any value but 0 counts as
    // set, and it goes back out as 0x01.
    sim->push_message({4, 0x11, 0x22, 0x33, 0x44, 0x55, 0x40});
    changes.waitFor(2);
    EXPECT_TRUE(dj.flag());
    EXPECT_EQ(dj.mode(), 0u);  // Dexel12's input sets the flag, not the mode
    dj.sendState();
    // Only the low byte fits the command: 0x1203 is sent as 0x03.
    dj.setMode(0x1203);
    dj.setModeAndFlag(4, false);
    const auto sent = sim->control_data();
    // One command from sendState and one from each setter, so a setter needs no sendState after
    // it.
    ASSERT_EQ(sent.size(), 3u);
    // Of the received bytes 0x22, 0x33 and 0x55 return as they came. 0x11 gives way to mode 0 and
    // 0x44 to the fixed zero.
    EXPECT_EQ(sent[0], (Bytes{0x00, 0x22, 0x33, 0x00, 0x55, 0x01}));
    EXPECT_EQ(sent[1], (Bytes{0x03, 0x22, 0x33, 0x00, 0x55, 0x01}));
    EXPECT_EQ(sent[2], (Bytes{0x04, 0x22, 0x33, 0x00, 0x55, 0x00}));
  }
  {
    Dexel6DJ dj(false);
    auto sim = plugFx2(kDexel6, u"y");
    dj.startReading();
    ASSERT_TRUE(dj.start(onChange));
    sim->push_message({4, 0x02, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
    // The record goes on from the two calls of the first block, so the arrival and the input here
    // make four.
    changes.waitFor(4);
    // The call still sends a command, but all the bytes after byte 3 are as received.
    dj.setFlag(true);  // Dexel6 has no flag byte
    const auto sent = sim->control_data();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Bytes{0x02, 0x22, 0x33, 0x00, 0x55, 0x66, 0x77}));
  }
}

TEST_F(AudioDeviceTest, AShortInputBlockIsIgnored) {
  struct Case {
    bool twelve;
    // The length of the state without the type byte: 7 for Dexel6 and 6 for Dexel12.
    std::size_t shortest;  // the whole state
  };
  for (const Case c : {Case{false, 7}, Case{true, 6}}) {
    const std::uint16_t pid = c.twelve ? kDexel12 : kDexel6;
    std::unique_ptr<AudioDJDevice> dj;
    if (c.twelve)
      dj = std::make_unique<Dexel12DJ>(false);
    else
      dj = std::make_unique<Dexel6DJ>(false);
    hardware_test::CallRecord<int> calls;
    auto sim = plugFx2(pid, c.twelve ? u"s12" : u"s6");
    dj->startReading();
    ASSERT_TRUE(dj->start([&] { calls.add(0); }));
    // The fill differs from that of the whole block, so a short block taken by mistake would show
    // up in the state as well as in the count.
    Bytes shorter(c.shortest, 0x5A);  // the type byte and one byte too few
    shorter[0] = 4;
    Bytes whole(c.shortest + 1, 0x21);
    whole[0] = 4;
    // Pushed first, so once the whole block has called back the short one has been dealt with.
    sim->push_message(shorter);
    sim->push_message(whole);
    calls.waitFor(2);  // the arrival and the whole block
    dj->stopReading();
    EXPECT_EQ(calls.entries().size(), 2u) << c.shortest;
    EXPECT_EQ(dj->state(), Bytes(c.shortest, 0x21)) << c.shortest;
  }
}

TEST_F(AudioDeviceTest, ChannelFactorsGoPerDeckOnlyInMode2) {
  Dexel6DJ dj(false);
  auto sim = plugFx2(kDexel6, u"a");
  ASSERT_TRUE(dj.start(onChange));
  dj.setMode(2);
  dj.setChannelFactors(1, 3);
  // Channels 0 and 1 belong to deck 0, channels 2 and 3 to deck 1. Code 1 gives 2 and code 3 gives
  // 8. There are just four values, so setMode sent none itself.
  EXPECT_EQ(sim->channel_values(), (ChannelValues{{0, 2}, {1, 2}, {2, 8}, {3, 8}}));
  // Every code: 1 gives 2, 2 gives 4, 3 gives 8, anything else 1.
  const std::pair<std::uint32_t, std::int32_t> codes[] = {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 1}, {0xFFFFFFFF, 1}};
  for (const auto& [code, factor] : codes) {
    // The log keeps growing, so each step looks at what was added after this point. Changing one
    // deck sends the values of both.
    const auto before = sim->channel_values().size();
    dj.setChannelFactor(1, code);
    const auto values = sim->channel_values();
    ASSERT_EQ(values.size(), before + 4);
    EXPECT_EQ(values[before + 0].second, 2) << code;  // deck 0 keeps code 1
    EXPECT_EQ(values[before + 2].second, factor) << code;
    EXPECT_EQ(values[before + 3].second, factor) << code;
  }
  // Only decks 0 and 1 exist: another deck changes and sends nothing.
  const auto before = sim->channel_values().size();
  dj.setChannelFactor(2, 3);
  dj.setChannelFactor(-1, 3);
  EXPECT_EQ(sim->channel_values().size(), before);
  // In every mode but 2 all four channels get 1, although deck 0 still holds code 1, which would
  // give 2.
  for (std::uint32_t mode : {0u, 1u, 3u}) {
    dj.setMode(mode);
    const auto before = sim->channel_values().size();
    dj.applyChannelFactors();
    const auto values = sim->channel_values();
    ASSERT_EQ(values.size(), before + 4);
    EXPECT_EQ(ChannelValues(values.begin() + before, values.end()), (ChannelValues{{0, 1}, {1, 1}, {2, 1}, {3, 1}}))
        << mode;
  }
}

TEST_F(AudioDeviceTest, InputWithAutoApplySendsTheChannelFactors) {
  // The argument true turns on auto-apply: each input taken sends the channel factors without a
  // call from the owner.
  Dexel6DJ dj(true);
  auto sim = plugFx2(kDexel6, u"a");
  dj.startReading();
  ASSERT_TRUE(dj.start(onChange));
  dj.setChannelFactors(2, 1);  // mode 0: ones
  // The input sets mode 2, in which the stored codes 2 and 1 count: 4 for deck 0 and 2 for deck 1.
  sim->push_message({4, 2, 0, 0, 0, 0, 0, 0});
  changes.waitFor(2);
  dj.stopReading();
  const auto values = sim->channel_values();
  // Four ones from setChannelFactors in mode 0, then four from the input; the check looks at the
  // second group.
  ASSERT_EQ(values.size(), 8u);
  EXPECT_EQ(ChannelValues(values.begin() + 4, values.end()), (ChannelValues{{0, 4}, {1, 4}, {2, 2}, {3, 2}}));
}

TEST_F(AudioDeviceTest, ResetClearsTheFieldsAndSendsOnlyWhileOpen) {
  Dexel12DJ dj(false);
  // Setters work on a closed device too: the fields change, and nothing is sent.
  dj.setModeAndFlag(2, true);
  dj.setChannelFactors(3, 3);
  dj.reset();  // closed: nothing to send to
  EXPECT_EQ(dj.mode(), 0u);
  EXPECT_FALSE(dj.flag());
  auto sim = plugFx2(kDexel12, u"a");
  ASSERT_TRUE(dj.start(onChange));
  // Opening does not send the state or the factors by itself, even after the setters used while
  // closed.
  EXPECT_TRUE(sim->control_data().empty());
  EXPECT_TRUE(sim->channel_values().empty());
  dj.setModeAndFlag(2, true);
  dj.setChannelFactors(3, 3);
  dj.reset();
  const auto sent = sim->control_data();
  // The first command is from setModeAndFlag, the second from reset with every byte zero.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], (Bytes{0, 0, 0, 0, 0, 0}));
  const auto values = sim->channel_values();
  ASSERT_EQ(values.size(), 8u);
  // The second group of four is from reset. With the mode back at 0, each channel gets 1.
  EXPECT_EQ(ChannelValues(values.begin() + 4, values.end()), (ChannelValues{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
}

// ---------------------------------------------------------------------------
// The control device's requests and the accessors

TEST_F(AudioDeviceTest, RequestThreeWaitsForAVersionAboveOne) {
  AudioControlDevice control;
  ASSERT_TRUE(control.setFilter(recordOf(kDexel6)));
  auto sim = plugFx2(kDexel6, u"a");
  ASSERT_TRUE(control.start(onChange));
  // Drops the requests made while opening, so the counts below cover the control calls alone.
  sim->clear_logged_requests();
  // 0xB3 refused: version 1, and request 3 sends nothing either way.
  std::uint8_t version = 0;
  // The simulator has no answer for 0xB3 yet, so the request is refused and the version falls back
  // to 1.
  control.readVersion(version);
  EXPECT_EQ(version, 1);
  ASSERT_EQ(vendorRequests(*sim).size(), 1u);
  const auto b3 = vendorRequests(*sim)[0];
  // 0xC0 marks a vendor request to the device that reads data; the writes below use 0x40.
  EXPECT_EQ(b3.bm_request_type(), 0xC0);
  EXPECT_EQ(b3.request, 0xB3);
  EXPECT_EQ(b3.index, 2);
  EXPECT_EQ(b3.value, 0);
  EXPECT_EQ(b3.length, 1);
  sim->clear_logged_requests();
  // An answer of 1 stands ready, so a false value below proves that the version held the request
  // back, not that the device refused it. The index 0x0102 is the first argument in the high byte
  // and the second in the low byte.
  sim->set_vendor_data(0xC0, 3, 0, 0x0102, {1});
  // Starts as true, so the false expected below has to be written by the call.
  bool value = true;
  control.readVendorRequest3(1, 2, value);
  EXPECT_FALSE(value);
  control.sendVendorRequest3(1, 2, 3);
  EXPECT_TRUE(vendorRequests(*sim).empty());

  // An answer of 2 lets request 3 read and send.
  sim->set_vendor_data(0xC0, 0xB3, 0, 2, {2});
  control.readVersion(version);
  EXPECT_EQ(version, 2);
  EXPECT_EQ(control.version(), 2);
  sim->clear_logged_requests();
  control.readVendorRequest3(1, 2, value);
  EXPECT_TRUE(value);
  control.sendVendorRequest3(1, 2, 3);
  const auto sent = vendorRequests(*sim);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bm_request_type(), 0xC0);
  EXPECT_EQ(sent[0].request, 3);
  EXPECT_EQ(sent[0].index, 0x0102);
  EXPECT_EQ(sent[1].bm_request_type(), 0x40);
  EXPECT_EQ(sent[1].request, 3);
  EXPECT_EQ(sent[1].index, 0x0102);
  EXPECT_EQ(sent[1].value, 3);
  // The value travels in the setup fields, so the write has no data stage.
  EXPECT_EQ(sent[1].length, 0);
  // Refused again: back to 1.
  platform::device_bus().inject_fault(pathOf(kDexel6, u"a"),
                                      platform::IoFault::failing(we::gen_failure, ioctl::vendor_request));
  control.readVersion(version);
  EXPECT_EQ(version, 1);
}

TEST_F(AudioDeviceTest, VendorReadsGiveTheirBitsOrTheirFailureValues) {
  AudioControlDevice control;
  ASSERT_TRUE(control.setFilter(recordOf(kDexel6)));
  auto sim = plugFx2(kDexel6, u"a");
  ASSERT_TRUE(control.start(onChange));
  // Request 2 gives bit 0 of the answer, request 1 whether the answer is not zero. 0xFE tells them
  // apart: 0 for request 2, true for request 1.
  struct Case {
    std::optional<std::uint8_t> answer;  // none: refused
    std::int32_t request2;
    bool request1;
  };
  for (const Case c : {Case{0xFE, 0, true}, Case{0x03, 1, true}, Case{0x01, 1, true}, Case{0x00, 0, false},
                       Case{std::nullopt, 0, false}}) {
    sim->clear_logged_requests();
    if (c.answer) {
      sim->set_vendor_data(0xC0, 1, 0, 0x0A0B, {*c.answer});
      sim->set_vendor_data(0xC0, 2, 0, 0x0A0B, {*c.answer});
    } else {
      // Answers set by earlier cases remain, so the refusal has to come from a fault.
      platform::device_bus().inject_fault(pathOf(kDexel6, u"a"),
                                          platform::IoFault::failing(we::gen_failure, ioctl::vendor_request));
    }
    // 77 and the inverted start value of out1 cannot pass for results, so the outputs must be
    // written even when the request is refused.
    std::int32_t out2 = 77;
    // The return value equals the bit read, so a refusal and a bit of 0 look the same to the
    // caller.
    EXPECT_EQ(control.readVendorRequest2(0x0A, 0x0B, out2), c.request2 != 0);
    EXPECT_EQ(out2, c.request2);
    bool out1 = !c.request1;
    EXPECT_EQ(control.readVendorRequest1(0x0A, 0x0B, out1), c.request1);
    EXPECT_EQ(out1, c.request1);
    platform::device_bus().clear_faults(pathOf(kDexel6, u"a"));
  }
}

TEST_F(AudioDeviceTest, VendorWritesCarryIndexAndValue) {
  AudioControlDevice control;
  ASSERT_TRUE(control.setFilter(recordOf(kDexel6)));
  // Closed: the requests fail in the device layer.
  EXPECT_FALSE(control.sendVendorRequest1(1, 2, 5));
  EXPECT_FALSE(control.sendVendorRequest2(1, 2, 5));
  EXPECT_FALSE(control.sendVendorRequest16());
  auto sim = plugFx2(kDexel6, u"a");
  ASSERT_TRUE(control.start(onChange));
  sim->clear_logged_requests();
  EXPECT_TRUE(control.sendVendorRequest1(1, 2, 5));
  // 0xFF and 0x80 have their top bits set, which shows that neither is sign-extended on the way
  // into the index 0xFF80.
  EXPECT_TRUE(control.sendVendorRequest2(0xFF, 0x80, 0xC3));
  EXPECT_TRUE(control.sendVendorRequest16());
  const auto sent = vendorRequests(*sim);
  ASSERT_EQ(sent.size(), 3u);
  struct Expected {
    std::uint8_t request;
    std::uint16_t index, value;
  };
  // Request 16 takes no arguments and goes out with index and value 0.
  const Expected expected[] = {{1, 0x0102, 5}, {2, 0xFF80, 0xC3}, {16, 0, 0}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sent[i].bm_request_type(), 0x40) << i;
    EXPECT_EQ(sent[i].request, expected[i].request) << i;
    EXPECT_EQ(sent[i].index, expected[i].index) << i;
    EXPECT_EQ(sent[i].value, expected[i].value) << i;
    EXPECT_EQ(sent[i].length, 0) << i;
  }
}

TEST_F(AudioDeviceTest, TheDriverVersionIsNaWhenItCannotBeRead) {
  AudioDevice audio;
  ASSERT_TRUE(audio.setFilter(recordOf(kDexel6)));
  plugFx2(kDexel6, u"a");
  // Only the version request fails, so the device still opens and start returns true.
  platform::device_bus().inject_fault(pathOf(kDexel6, u"a"),
                                      platform::IoFault::failing(we::gen_failure, ioctl::driver_version));
  ASSERT_TRUE(audio.start(onChange));
  EXPECT_EQ(audio.driverVersionText(), "n/a");
}

// ---------------------------------------------------------------------------
// Plugging and unplugging while the owner sends

TEST(AudioDeviceStress, PlugAndUnplugWhileTheOwnerSends) {
  // Declared before the devices, so it outlives them.
  bus_test::BusScope scope;
  // With auto-apply on, the reading thread sends channel factors of its own while the owner sends.
  Dexel12DJ dj(true);
  AudioControlDevice control;
  ASSERT_TRUE(control.setFilter(recordOf(kDexel12)));
  // Atomic because callbacks come from the notification thread and from the reading thread.
  std::atomic<int> changes{0};
  std::atomic<bool> done{false};
  constexpr int kRounds = 40;
  // The notification thread: it initialises the notifications, starts the
  // binders, plugs, delivers, unplugs and stops them.
  std::thread notifications = platform::start_thread([&] {
    // Lives on this thread, the one that dispatches, and outlasts both stopAndClose calls.
    NotificationScope window;
    EXPECT_TRUE(window.initialized);
    dj.startReading();
    dj.start([&] { ++changes; });
    control.start([&] { ++changes; });
    for (int i = 0; i < kRounds; ++i) {
      auto sim = plugFx2(kDexel12, u"p");
      platform::dispatch_messages();
      // Nobody waits for this input, so the unplug may come before, during or after its handling.
      // The last byte switches the flag on and off from round to round.
      sim->push_message({4, 1, 2, 3, 4, 5, static_cast<std::uint8_t>(i & 1)});
      platform::device_bus().unplug(pathOf(kDexel12, u"p"));
      platform::dispatch_messages();
    }
    dj.stopAndClose();
    control.stopAndClose();
    // Set last, so the owner goes on sending while the binders stop.
    done = true;
  });
  int round = 0;
  while (!done) {
    // Modes repeat every 3 rounds and the factor codes below every 4, so all 12 pairs come up when
    // the loop runs long enough.
    dj.setModeAndFlag(static_cast<std::uint32_t>(round % 3), round & 1);
    dj.setChannelFactors(round % 4, 3);
    dj.sendState();
    if (round % 7 == 0) dj.reset();
    (void)dj.isOpen();
    (void)dj.getDeviceInfo();
    (void)dj.driverVersionText();
    (void)dj.state();
    // The result is not checked, since the device may be unplugged at any moment.
    control.sendVendorRequest2(1, 2, static_cast<std::uint8_t>(round));
    std::uint8_t version = 0;
    control.readVersion(version);
    bool value = false;
    control.readVendorRequest3(1, 2, value);
    ++round;
  }
  platform::join_thread(notifications);
  EXPECT_FALSE(dj.isOpen());
  EXPECT_FALSE(control.isOpen());
  // Every arrival and every removal of both binders called back.
  EXPECT_GE(changes.load(), 4 * kRounds);
}
