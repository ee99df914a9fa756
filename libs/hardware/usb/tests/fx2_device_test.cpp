// The FX2 device on a simulated FX2: firmware information at open, the
// bytes of control data, channel values, RAM loads and streaming settings,
// the input thread (queued packets with the driver's ticks, single reads
// after a driver without queued reads, the dispatcher's table, malformed
// replies, failing reads, removal) and a stress of start and stop while the
// device sends.
#include <yq/ember2/FX2Device.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "platform/performance_counter.hpp"
#include "platform/sim/fx2_device.hpp"
#include "support/streaming_test_support.hpp"
#include "support/usb_test_support.hpp"

using namespace YQ::Ember2;
using usb_test::BusScope;
using Bytes = std::vector<std::uint8_t>;
namespace ioctl = platform::driver_ioctl;
namespace we = platform::win_error;

namespace {

struct Message {
  int callback;  // 0 type 3, 1 type 4, 2 type 2, 3 type 0xE0, 4 types 6/7
  std::uint8_t kind;
  Bytes payload;  // the first bytes of the payload
  std::int64_t ns;
};

struct FX2DeviceTest : ::testing::Test {
  BusScope scope;
  std::u16string path = usb_test::usbPath(u"5&fx2&0&1", 0x2E5C, 0x1700);
  std::shared_ptr<platform::SimulatedFx2Device> sim;
  FX2Device device;
  usb_test::CallRecord<Message> messages;

  void plugDevice(platform::Fx2DeviceConfig c = config()) {
    sim = usb_test::plug(platform::usb_device_interface_class, path,
                         std::make_shared<platform::SimulatedFx2Device>(std::move(c)));
  }
  static platform::Fx2DeviceConfig config() {
    platform::Fx2DeviceConfig c;
    c.usb = usb_test::usbConfig(0x2E5C, 0x1700, u"F1");
    c.usb.product = u"Ostra Mixer";
    c.firmware.firmware = 0x37;
    c.firmware.byte6 = 0x66;
    c.firmware.byte7 = 0x77;
    c.firmware.values = {0x1234, 0xABCD, 0x0102};
    return c;
  }
  void SetUp() override { plugDevice(); }
  bool open() { return device.open(USBDeviceOSHandle(path)); }

  // Records the first `n` payload bytes of every message.
  void recordAll(std::size_t n = 2) {
    auto slot = [this, n](int i) {
      return [this, n, i](const unsigned char* p, const Timestamp& t) {
        messages.add({i, 0, Bytes(p, p + n), t.nanoseconds()});
      };
    };
    device.setType3Callback(slot(0));
    device.setInputDataCallback(slot(1));
    device.setType2Callback(slot(2));
    device.setTypeE0Callback(slot(3));
    device.setType6And7Callback([this, n](std::uint8_t kind, const unsigned char* p, const Timestamp& t, bool flag) {
      EXPECT_TRUE(flag);
      messages.add({4, kind, Bytes(p, p + n), t.nanoseconds()});
    });
  }

  std::vector<std::uint32_t> codes() {
    std::vector<std::uint32_t> out;
    for (const auto& r : sim->logged_requests()) out.push_back(r.code);
    return out;
  }
  std::vector<Bytes> inputsOf(std::uint32_t code) {
    std::vector<Bytes> out;
    for (const auto& r : sim->logged_requests())
      if (r.code == code) out.push_back(r.input);
    return out;
  }
};

TEST_F(FX2DeviceTest, OpenReadsTheFirmwareInformation) {
  EXPECT_EQ(device.deviceClass(), DeviceClass::FX2);
  ASSERT_TRUE(open());
  const FX2FirmwareInfo& info = device.firmwareInfo();
  EXPECT_EQ(info.firmware, 0x37);
  EXPECT_TRUE(info.settingAAvailable);
  EXPECT_TRUE(info.settingBAvailable);
  EXPECT_EQ(info.extra[0], 0x66);
  EXPECT_EQ(info.extra[1], 0x77);
  EXPECT_EQ(info.values[0], 0x1234);
  EXPECT_EQ(info.values[1], 0xABCD);
  EXPECT_EQ(info.values[2], 0x0102);
  EXPECT_EQ(inputsOf(ioctl::driver_request), (std::vector<Bytes>{{0x01, 0x00}}));
}

TEST_F(FX2DeviceTest, AFailedFirmwareReadKeepsTheInformationAndTheOpen) {
  platform::device_bus().inject_fault(path, platform::IoFault::failing(we::gen_failure, ioctl::driver_request));
  ASSERT_TRUE(open());
  EXPECT_EQ(device.firmwareInfo().firmware, 0);
  EXPECT_FALSE(device.firmwareInfo().settingAAvailable);
  EXPECT_EQ(device.firmwareInfo().settingA, 5);
  EXPECT_EQ(device.firmwareInfo().settingB, 2);
}

TEST_F(FX2DeviceTest, ControlDataOfAtMost512Bytes) {
  ASSERT_TRUE(open());
  sim->clear_logged_requests();
  Bytes data(513);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_FALSE(device.sendControlData(data.data(), 513));
  EXPECT_TRUE(sim->logged_requests().empty());
  ASSERT_TRUE(device.sendControlData(data.data(), 512));
  const auto sent = inputsOf(ioctl::driver_request);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 513u);
  EXPECT_EQ(sent[0][0], 0x05);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 512, sent[0].begin() + 1));
}

TEST_F(FX2DeviceTest, ChannelValuesAreTruncatedTowardZero) {
  ASSERT_TRUE(open());
  struct Case {
    float value;
    std::int32_t sent;
  } cases[] = {{-2.7f, -2},
               {2.7f, 2},
               {0.0f, 0},
               {std::numeric_limits<float>::quiet_NaN(), 0},
               {1e20f, std::numeric_limits<std::int32_t>::max()},
               {-1e20f, std::numeric_limits<std::int32_t>::min()}};
  for (const auto& c : cases) ASSERT_TRUE(device.sendChannelValue(3, c.value));
  EXPECT_EQ(inputsOf(ioctl::channel_value).at(0), (Bytes{0x03, 0xFE, 0xFF, 0xFF, 0xFF}));
  const auto values = sim->channel_values();
  ASSERT_EQ(values.size(), std::size(cases));
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], std::make_pair(std::uint8_t{3}, cases[i].sent));
}

TEST_F(FX2DeviceTest, WriteRamIsTheVendorRequestA0) {
  ASSERT_TRUE(open());
  sim->clear_logged_requests();
  const Bytes data{1, 2, 3, 4};
  EXPECT_FALSE(device.writeRam(0x10000, data.data(), 4));
  EXPECT_FALSE(device.writeRam(0, data.data(), 0x10000));
  EXPECT_TRUE(sim->logged_requests().empty());
  ASSERT_TRUE(device.writeRam(0xE600, data.data(), 4));
  const auto sent = inputsOf(ioctl::vendor_request);
  ASSERT_EQ(sent.size(), 1u);
  const auto header = platform::VendorRequestHeader::decode(sent[0]);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->bm_request_type(), 0x40);
  EXPECT_EQ(header->request, 0xA0);
  EXPECT_EQ(header->value, 0xE600);
  EXPECT_EQ(header->index, 0);
  EXPECT_EQ(header->length, 4);
  EXPECT_EQ(Bytes(sent[0].begin() + 16, sent[0].end()), data);
}

TEST_F(FX2DeviceTest, StreamingSettingsFollowWhatTheFirmwareHas) {
  struct Case {
    bool available;
    Bytes sent;
  } cases[] = {{false, {0x0B, 0xFF, 0x02, 0x05}}, {true, {0x0B, 0xFF, 0x09, 0x07}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.available);
    platform::device_bus().unplug_all();
    auto conf = config();
    conf.firmware.setting_a_available = c.available;
    conf.firmware.setting_b_available = c.available;
    plugDevice(conf);
    FX2Device fx2;
    EXPECT_FALSE(fx2.startReading());  // closed
    ASSERT_TRUE(fx2.open(USBDeviceOSHandle(path)));
    fx2.setSettingA(7);
    fx2.setSettingB(9);
    sim->clear_logged_requests();
    ASSERT_TRUE(fx2.startReading());
    usb_test::waitUntil([&] { return sim->pending_reads() == 1; });
    fx2.stopReading();
    const auto log = sim->logged_requests();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0].code, ioctl::start_streaming);
    EXPECT_EQ(log[0].input, (Bytes{10, 0, 0, 0}));
    EXPECT_EQ(log[1].code, ioctl::driver_request);
    EXPECT_EQ(log[1].input, c.sent);
    EXPECT_EQ(log[2].code, ioctl::read_queued_messages);
  }
}

TEST_F(FX2DeviceTest, RefusedStreamingStartsNoThread) {
  ASSERT_TRUE(open());
  platform::device_bus().inject_fault(path, platform::IoFault::failing(we::gen_failure, ioctl::start_streaming));
  EXPECT_FALSE(device.startReading());
  platform::device_bus().inject_fault(path, platform::IoFault::failing(we::gen_failure, ioctl::driver_request));
  EXPECT_FALSE(device.startReading());
  for (auto code : codes()) EXPECT_NE(code, ioctl::read_queued_messages);
}

TEST_F(FX2DeviceTest, QueuedMessagesReachTheirCallbacksWithTheDriversTime) {
  ASSERT_TRUE(open());
  recordAll();
  ASSERT_TRUE(device.startReading());
  const std::int64_t t = platform::performance_counter_frequency * 3 + 1;  // 3 s and 100 ns
  sim->push_message({4, 0x11, 0x12}, t);
  sim->push_message({3, 0x21, 0x22}, t + 10);
  sim->push_message({2, 0x31, 0x32}, t + 20);
  sim->push_message({6, 0x41, 0x42}, t + 30);
  sim->push_message({7, 0x51, 0x52}, t + 40);
  sim->push_message({0x99, 0x61, 0x62}, t + 50);  // no callback for this type
  const auto got = messages.waitFor(5);
  device.stopReading();
  ASSERT_EQ(got.size(), 5u);
  const int callbacks[] = {1, 0, 2, 4, 4};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(got[i].callback, callbacks[i]);
    EXPECT_EQ(got[i].payload,
              (Bytes{static_cast<std::uint8_t>(0x11 + 0x10 * i), static_cast<std::uint8_t>(0x12 + 0x10 * i)}));
    EXPECT_EQ(got[i].ns, 3'000'000'100 + 1000 * i);
  }
  EXPECT_EQ(got[3].kind, 1);
  EXPECT_EQ(got[4].kind, 2);
}

TEST_F(FX2DeviceTest, TypeE0ReachesItsCallbackOnlyAt69Bytes) {
  ASSERT_TRUE(open());
  recordAll(1);
  ASSERT_TRUE(device.startReading());
  for (std::size_t length : {68, 69, 70}) {
    Bytes m(length, static_cast<std::uint8_t>(length));
    m[0] = 0xE0;
    sim->push_message(m);
  }
  sim->push_message({3, 0xFF});  // a marker behind them
  const auto got = messages.waitFor(2);
  device.stopReading();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].callback, 3);
  EXPECT_EQ(got[0].payload, Bytes{69});
  EXPECT_EQ(got[1].callback, 0);
}

TEST_F(FX2DeviceTest, ADriverWithoutQueuedReadsIsReadMessageByMessage) {
  platform::device_bus().unplug_all();
  auto conf = config();
  conf.queued_reads = false;
  plugDevice(conf);
  ASSERT_TRUE(open());
  recordAll();
  sim->clear_logged_requests();
  ASSERT_TRUE(device.startReading());
  usb_test::waitUntil([&] { return sim->pending_reads() == 1; });
  // A second refusal, now of a single read, changes nothing.
  platform::device_bus().inject_fault(path, platform::IoFault::failing(we::driver_invalid_ioctl, ioctl::read_message));
  const std::int64_t before = platform::query_performance_counter();
  sim->push_message({4, 0xAB, 0xCD});
  auto got = messages.waitFor(1);
  sim->push_message({4, 0xEF, 0x01});
  got = messages.waitFor(2);
  device.stopReading();
  EXPECT_EQ(got[0].payload, (Bytes{0xAB, 0xCD}));
  EXPECT_EQ(got[1].payload, (Bytes{0xEF, 0x01}));
  // Single reads are stamped with the counter when they arrive.
  EXPECT_GE(got[0].ns, Timestamp::fromPerformanceCounter(before).nanoseconds());
  int queuedReads = 0, singleReads = 0;
  for (auto code : codes()) {
    queuedReads += code == ioctl::read_queued_messages;
    singleReads += code == ioctl::read_message;
  }
  EXPECT_EQ(queuedReads, 1);
  EXPECT_GE(singleReads, 2);
}

// The input-data form with the length: each type-4 message hands over its
// payload with the number of bytes after the type byte, whatever the earlier
// messages were; the two forms replace each other.
TEST_F(FX2DeviceTest, TheInputDataFormWithTheLengthGetsEachPayloadsLength) {
  ASSERT_TRUE(open());
  usb_test::CallRecord<Bytes> sized;
  usb_test::CallRecord<Bytes> plain;
  device.setInputDataCallback([&](const unsigned char* p, const Timestamp&) { plain.add(Bytes(p, p + 1)); });
  device.setInputDataCallbackWithLength(
      [&](const unsigned char* p, std::uint32_t length, const Timestamp&) { sized.add(Bytes(p, p + length)); });
  ASSERT_TRUE(device.startReading());
  Bytes longest(platform::fx2_max_message, 0x5A);
  longest[0] = 4;
  const std::vector<Bytes> sent = {{4}, {4, 1, 2, 3, 4, 5, 6, 7}, {4, 9}, longest};
  for (const auto& m : sent) sim->push_message(m);
  const auto got = sized.waitFor(sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(got[i], Bytes(sent[i].begin() + 1, sent[i].end())) << i;
  // The built form replaces the form with the length.
  device.setInputDataCallback([&](const unsigned char* p, const Timestamp&) { plain.add(Bytes(p, p + 1)); });
  sim->push_message({4, 0x77});
  EXPECT_EQ(plain.waitFor(1)[0], Bytes{0x77});
  device.stopReading();
  EXPECT_EQ(sized.entries().size(), sent.size());
}

TEST_F(FX2DeviceTest, MalformedRepliesAreWalkedWithinTheirBytes) {
  ASSERT_TRUE(open());
  recordAll(1);
  ASSERT_TRUE(device.startReading());
  // Count 1000, one whole packet, then a packet whose length runs past the reply.
  Bytes reply{0xE8, 0x03, 0, 0};
  auto packet = [&](std::uint32_t length, Bytes bytes) {
    for (int i = 0; i < 4; ++i) reply.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    reply.insert(reply.end(), 8, 0);
    reply.insert(reply.end(), bytes.begin(), bytes.end());
  };
  packet(2, {4, 0x5A});
  packet(0, {});  // empty: not even a type byte
  packet(500, {3, 0x77});
  sim->push_raw_reply(reply);
  sim->push_raw_reply({1, 0, 0});  // shorter than the count itself
  sim->push_message({2, 0x33});
  const auto got = messages.waitFor(2);
  device.stopReading();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].callback, 1);
  EXPECT_EQ(got[0].payload, Bytes{0x5A});
  EXPECT_EQ(got[1].callback, 2);
}

TEST_F(FX2DeviceTest, FailingReadsPauseInsteadOfSpinning) {
  platform::device_bus().unplug_all();
  auto failing = usb_test::plug(
      platform::usb_device_interface_class, path,
      std::make_shared<usb_test::FailingReads<platform::SimulatedFx2Device>>(ioctl::read_queued_messages, config()));
  ASSERT_TRUE(open());
  const auto elapsed = usb_test::timeOfFourReads(failing->reads, [&] { EXPECT_TRUE(device.startReading()); });
  device.stopReading();
  EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
}

TEST_F(FX2DeviceTest, RemovalWhileStreamingPollsUntilStopped) {
  ASSERT_TRUE(open());
  recordAll();
  ASSERT_TRUE(device.startReading());
  usb_test::waitUntil([&] { return sim->pending_reads() == 1; });
  platform::device_bus().unplug(path);
  platform::clock()->sleep_for(std::chrono::seconds(2));
  device.stopReading();
  device.close();
  EXPECT_TRUE(messages.entries().empty());
}

// A callback that closes its own device, or drops the last reference to it:
// the thread ends when the callback returns, and the messages after it in
// the same reply reach no callback.
TEST_F(FX2DeviceTest, ACallbackMayCloseOrReleaseItsOwnDevice) {
  for (const bool release : {false, true}) {
    SCOPED_TRACE(release ? "released" : "closed");
    auto holder = std::make_shared<FX2Device>();
    ASSERT_TRUE(holder->open(USBDeviceOSHandle(path)));
    const std::weak_ptr<FX2Device> watch = holder;
    std::atomic<int> calls{0};
    holder->setInputDataCallback([&](const unsigned char*, const Timestamp&) {
      ++calls;
      if (release)
        holder.reset();
      else
        holder->close();
    });
    sim->push_message({4, 1});
    sim->push_message({4, 2});
    ASSERT_TRUE(holder->startReading());
    usb_test::waitUntil([&] { return calls.load() >= 1 && !usb_test::threadNamed("YQ::Ember (Ostr"); });
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(watch.expired(), release);
    holder.reset();
  }
}

TEST_F(FX2DeviceTest, CallbacksMayBeReplacedWhileStreaming) {
  ASSERT_TRUE(open());
  std::atomic<int> calls{0};
  ASSERT_TRUE(device.startReading());
  std::atomic<bool> done{false};
  std::thread sender([&] {
    while (!done.load()) {
      sim->push_message({4, 1, 2, 3});
      if (sim->pending_reads() == 0) platform::clock()->sleep_for(std::chrono::milliseconds(1));
    }
  });
  for (int i = 0; i < 200; ++i) {
    auto token = std::make_shared<int>(i);
    device.setInputDataCallback([token, &calls](const unsigned char* p, const Timestamp&) {
      if (*token >= 0 && p[0] == 1) ++calls;
    });
    if (i % 50 == 0) device.setInputDataCallback(nullptr);
  }
  usb_test::waitUntil([&] { return calls.load() > 0; });
  done = true;
  sender.join();
  device.stopReading();
}

TEST_F(FX2DeviceTest, StressStartAndStopWhileTheDeviceSends) {
  ASSERT_TRUE(open());
  std::atomic<bool> reading{false};
  std::atomic<int> late{0}, calls{0};
  device.setInputDataCallback([&](const unsigned char* p, const Timestamp&) {
    if (!reading.load() || p[0] != 0x42) ++late;
    ++calls;
  });
  std::atomic<bool> done{false};
  std::thread sender([&] {
    while (!done.load()) {
      sim->push_message({4, 0x42});
      platform::clock()->sleep_for(std::chrono::microseconds(200));
    }
  });
  usb_test::StartStopRounds{[&] { ASSERT_TRUE(device.startReading()); },
                            [&](int round) { return sim->pending_reads() > 0 || calls.load() > round; },
                            [&] { device.stopReading(); },
                            [&] {
                              device.close();
                              ASSERT_TRUE(open());
                            },
                            [&] { return calls.load() > 0; }}
      .run(reading);
  done = true;
  sender.join();
  device.close();
  EXPECT_EQ(late.load(), 0);
  EXPECT_GT(calls.load(), 0);
}

}  // namespace
