// MIDI ports over the test program's private JACK server, with a simulated
// controller on the other end.
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/midi_controller.hpp"
#include "platform/testing/jack_server.hpp"
#include "yq/ember2/WinMIDIPort.hpp"

namespace {

using namespace YQ::Ember2;
using Bytes = std::vector<std::uint8_t>;

// The running test's simulated controller, through which waits ask the
// server whether it still answers: a server slowed by a busy machine
// stretches a wait, a server that is gone ends it.
platform::SimulatedMidiController* gController = nullptr;

// What an input port reported, in order.
struct Received {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<MIDI::Event> events;
  std::vector<MIDI::SysEx> sysExes;

  WinMIDIInPort::EventCallback onEvent() {
    return [this](const MIDI::Event& e) {
      std::lock_guard lock(mutex);
      events.push_back(e);
      cv.notify_all();
    };
  }
  WinMIDIInPort::SysExCallback onSysEx() {
    return [this](const MIDI::SysEx& s) {
      std::lock_guard lock(mutex);
      sysExes.push_back(s);
      cv.notify_all();
    };
  }
  bool wait(std::size_t eventCount, std::size_t sysExCount) {
    return gController && gController->wait_while_server_answers([&] {
      std::lock_guard lock(mutex);
      return events.size() >= eventCount && sysExes.size() >= sysExCount;
    });
  }
};

class WinMIDIPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(platform::testing::private_jack_server(why)) << why;
    controller_ = platform::SimulatedMidiController::start(
        {"Simulated controller", {"Ductor TQ7 MK2 MIDI"}, {"Ductor TQ7 MK2 MIDI In"}});
    ASSERT_NE(controller_, nullptr);
    gController = controller_.get();
    std::vector<std::shared_ptr<WinMIDIDevice>> devices;
    ASSERT_TRUE(WinMIDIDevice::enumerate(devices));
    ASSERT_EQ(devices.size(), 1u);
    device_ = devices[0];
  }

  void TearDown() override { gController = nullptr; }

  std::unique_ptr<platform::SimulatedMidiController> controller_;
  std::shared_ptr<WinMIDIDevice> device_;
};

TEST_F(WinMIDIPortTest, TheControllersPortsFormOneDevice) {
  EXPECT_EQ(device_->name(), "Ductor TQ7 MK2 MIDI");
  ASSERT_EQ(device_->inputs().size(), 1u);
  ASSERT_EQ(device_->outputs().size(), 1u);
  EXPECT_EQ(device_->inputs()[0]->label(), "In");
  EXPECT_EQ(device_->outputs()[0]->label(), "In");  // the rest of its name
  WinMIDIDevice byName("TQ7 MK2");
  EXPECT_EQ(byName.inputs().size(), 1u);
  EXPECT_EQ(byName.outputs().size(), 1u);
  EXPECT_FALSE(WinMIDIDevice("").enumerateInputs());
  std::vector<std::shared_ptr<WinMIDIInPort>> inputs;
  EXPECT_TRUE(WinMIDIDevice::enumerateInputPorts(inputs));
  EXPECT_EQ(inputs.size(), 1u);
}

// The system's capability record holds 31 units of a port's name: a longer
// name is listed cut.
TEST_F(WinMIDIPortTest, LongPortNamesAreListedCutTo31Units) {
  auto longNamed = platform::SimulatedMidiController::start(
      {"Long names", {"Ductor TQ7 MK2 Expansion Ports A"}, {"Ductor TQ7 MK2 Expansion Ports B"}});
  ASSERT_NE(longNamed, nullptr);
  auto names = [](const auto& ports) {
    std::vector<std::string> out;
    for (const auto& p : ports) out.push_back(p->fullName());
    std::sort(out.begin(), out.end());
    return out;
  };
  std::vector<std::shared_ptr<WinMIDIInPort>> inputs;
  ASSERT_TRUE(WinMIDIDevice::enumerateInputPorts(inputs));
  EXPECT_EQ(names(inputs), (std::vector<std::string>{"Ductor TQ7 MK2 Expansion Ports ", "Ductor TQ7 MK2 MIDI"}));
  std::vector<std::shared_ptr<WinMIDIOutPort>> outputs;
  ASSERT_TRUE(WinMIDIDevice::enumerateOutputPorts(outputs));
  EXPECT_EQ(names(outputs), (std::vector<std::string>{"Ductor TQ7 MK2 Expansion Ports ", "Ductor TQ7 MK2 MIDI In"}));
}

TEST_F(WinMIDIPortTest, ANoteAndASystemExclusiveMessageReachTheControllerByteExact) {
  WinMIDIOutPort& out = *device_->outputs()[0];
  EXPECT_FALSE(out.sendShortMessage({0x90, 0x3C, 0x64}));  // closed
  ASSERT_TRUE(out.open());
  EXPECT_TRUE(out.sendShortMessage({0x90, 0x3C, 0x64}));
  EXPECT_TRUE(out.sendShortMessages({0x403C80, 0x0AC1}));
  EXPECT_TRUE(out.sendLongMessage({0x00002021, {0x10, 0x01, 0x02}}));
  EXPECT_TRUE(out.sendLongMessage(MIDI::SysEx::identityReply(0x00410000, 1, 2, 3, 0x10)));
  const Bytes expected = {0x90, 0x3C, 0x64, 0x80, 0x3C, 0x40, 0xC1, 0x0A, 0xF0, 0x00, 0x20,
                          0x21, 0x10, 0x01, 0x02, 0xF7, 0xF0, 0x7E, 0x10, 0x06, 0x02, 0x41,
                          0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0xF7};
  ASSERT_TRUE(controller_->wait_received(0, expected.size()));
  EXPECT_EQ(controller_->received(0), expected);
  EXPECT_EQ(controller_->stray_bytes(0), 0u);
  out.close();
  EXPECT_FALSE(out.isOpen());
}

TEST_F(WinMIDIPortTest, SendDataSendsTheMessagesOfAMixedStream) {
  WinMIDIOutPort& out = *device_->outputs()[0];
  ASSERT_TRUE(out.open());
  EXPECT_FALSE(out.sendData(nullptr, 0));
  // Running status, a clock byte inside a note, a system-exclusive message,
  // a stray data byte and an unfinished message at the end.
  const Bytes stream = {0x90, 0x3C, 0x64, 0x3E, 0x64, 0xB0, 0x07, 0xF8, 0x7F, 0xF0,
                        0x7E, 0x7F, 0x06, 0x01, 0xF7, 0x55, 0xE0, 0x00, 0x40, 0xC2};
  ASSERT_TRUE(out.sendData(stream.data(), stream.size()));
  const Bytes expected = {0x90, 0x3C, 0x64, 0x90, 0x3E, 0x64, 0xF8, 0xB0, 0x07, 0x7F,
                          0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7, 0xE0, 0x00, 0x40};
  ASSERT_TRUE(controller_->wait_received(0, expected.size()));
  EXPECT_EQ(controller_->received(0), expected);
  out.close();
  EXPECT_FALSE(out.sendData(stream.data(), stream.size()));
}

// A close the system refuses leaves the handle registered: its callback
// finds no port from then on (the port may be gone), the port counts as
// closed, and a later open gets a handle of its own.
TEST_F(WinMIDIPortTest, AnInputPortWhoseCloseFailsLeavesItsHandleToNothing) {
  auto port = std::make_unique<WinMIDIInPort>(device_->inputs()[0]->deviceNumber(), "refused close");
  Received first;
  ASSERT_TRUE(port->open(first.onEvent(), first.onSysEx()));
  controller_->send(0, {0x90, 0x3C, 0x64});
  ASSERT_TRUE(first.wait(1, 0));
  platform::midi_in_close_fails(platform::midi_error::still_playing);
  port->close();
  EXPECT_FALSE(port->isOpen());
  controller_->send(0, {0x90, 0x3D, 0x64});
  ASSERT_TRUE(controller_->wait_sent());
  // Open again: a handle of its own, and only the new callbacks are called.
  Received second;
  ASSERT_TRUE(port->open(second.onEvent(), second.onSysEx()));
  controller_->send(0, {0x90, 0x3E, 0x64});
  ASSERT_TRUE(second.wait(1, 0));
  port->close();
  port.reset();
  controller_->send(0, {0x90, 0x3F, 0x64});
  ASSERT_TRUE(controller_->wait_sent());
  {
    std::lock_guard lock(first.mutex);
    ASSERT_EQ(first.events.size(), 1u);
    EXPECT_EQ(first.events[0].word(), 0x643C90u);
  }
  // The refused handle is still open, and closes now: its last message finds
  // no port, and the JACK session (and its thread) is no longer held open.
  const auto refused = platform::take_refused_midi_in_closes();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(platform::midi_in_close(refused[0]), platform::midi_error::success);
  std::lock_guard lock(first.mutex);
  EXPECT_EQ(first.events.size(), 1u);
}

TEST_F(WinMIDIPortTest, InputDeliversEventsDropsActiveSensingAndCollectsLongMessages) {
  WinMIDIInPort& in = *device_->inputs()[0];
  Received received;
  ASSERT_TRUE(in.open(received.onEvent(), received.onSysEx()));
  Bytes script = {0x90, 0x3C, 0x64, 0x3C, 0x00, 0xFE, 0xF8, 0xB0, 0x40, 0x7F, 0xFE, 0xF0, 0x00, 0x20, 0x21};
  Bytes data;
  for (int i = 0; i < 10000; ++i) data.push_back(i % 0x80);  // more than two 4096-byte buffers
  script.insert(script.end(), data.begin(), data.end());
  script.insert(script.end(), {0xF7, 0xE0, 0x00, 0x40});
  controller_->send(0, script, 700);
  ASSERT_TRUE(received.wait(5, 1));
  std::lock_guard lock(received.mutex);
  EXPECT_EQ(received.events,
            (std::vector<MIDI::Event>{
                {0x90, 0x3C, 0x64}, {0x90, 0x3C, 0x00}, {0xF8}, {0xB0, 0x40, 0x7F}, {0xE0, 0x00, 0x40}}));
  ASSERT_EQ(received.sysExes.size(), 1u);
  EXPECT_EQ(received.sysExes[0], (MIDI::SysEx{0x00002021, data}));
}

TEST_F(WinMIDIPortTest, CloseWhileInputFlowsEndsTheCallbacks) {
  WinMIDIInPort& in = *device_->inputs()[0];
  std::mutex mutex;
  bool closed = false, calledAfterClose = false;
  std::size_t calls = 0;
  std::condition_variable cv;
  auto note = [&](const auto&) {
    std::lock_guard lock(mutex);
    calledAfterClose = calledAfterClose || closed;
    ++calls;
    cv.notify_all();
  };
  ASSERT_TRUE(in.open(note, note));
  Bytes stream;
  for (int i = 0; i < 3000; ++i) stream.insert(stream.end(), {0x90, 0x3C, 0x64, 0xF0, 0x7E, 0x01, 0x02, 0xF7});
  controller_->send(0, stream, 100);
  ASSERT_TRUE(controller_->wait_while_server_answers([&] {
    std::lock_guard lock(mutex);
    return calls >= 20;
  }));
  in.close();
  EXPECT_FALSE(in.isOpen());
  {
    std::lock_guard lock(mutex);
    closed = true;
  }
  ASSERT_TRUE(controller_->wait_sent());
  // Open again: the port works as before.
  Received received;
  ASSERT_TRUE(in.open(received.onEvent(), received.onSysEx()));
  controller_->send(0, {0x91, 0x10, 0x20});
  ASSERT_TRUE(received.wait(1, 0));
  in.close();
  std::lock_guard lock(mutex);
  EXPECT_FALSE(calledAfterClose);
}

}  // namespace
