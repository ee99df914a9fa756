#pragma once
// Helpers of the upgrade-logic tests: virtual time with an emptied device
// bus, simulated keyboards, payloads registered as the program's resource,
// and a probe that looks at the world at fixed points of virtual time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DTQ7UpdaterUpgradeLogic.hpp"
#include "FirmwarePayload.hpp"
#include "platform/clock.hpp"
#include "platform/module_resources.hpp"
#include "platform/sim/keyboard.hpp"
#include "platform/usb_bus.hpp"

namespace logic_test {

using namespace std::chrono_literals;
using Duration = platform::Clock::duration;
using TimePoint = platform::Clock::time_point;

// Runs `fn` at every `interval` of virtual time from its construction, with
// the point's time, on whichever thread moves time to that point, until `fn`
// returns false or the probe goes. Two points are always pending, so time
// never passes a point without running `fn` there: `fn` sees the world as it
// is at exactly that virtual time. `fn` must only touch what is safe from any
// thread; calls may overlap when `fn` blocks while another thread moves
// time on. The destructor waits for running calls.
class ClockProbe {
 public:
  ClockProbe(platform::VirtualClock& clock, Duration interval, std::function<bool(TimePoint)> fn)
      : clock_(clock), interval_(interval), fn_(std::move(fn)) {
    std::lock_guard g(m_);
    const TimePoint start = clock_.now();
    armLocked(start + interval_);
    armLocked(start + 2 * interval_);
  }
  ~ClockProbe() {
    std::unique_lock lock(m_);
    stopped_ = true;
    for (const auto& [when, id] : pending_) clock_.cancel(id);
    cv_.wait(lock, [this] { return running_ == 0; });
  }
  ClockProbe(const ClockProbe&) = delete;
  ClockProbe& operator=(const ClockProbe&) = delete;

 private:
  void armLocked(TimePoint when) {
    pending_.emplace(when, clock_.call_at(when, [this, when] { fire(when); }));
  }
  void fire(TimePoint when) {
    {
      std::lock_guard g(m_);
      pending_.erase(when);
      if (stopped_) return;
      // The next point but one: one point stays pending meanwhile.
      armLocked(when + 2 * interval_);
      ++running_;
    }
    const bool again = fn_(when);
    std::lock_guard g(m_);
    --running_;
    if (!again) stopped_ = true;
    cv_.notify_all();
  }

  platform::VirtualClock& clock_;
  const Duration interval_;
  std::function<bool(TimePoint)> fn_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stopped_ = false;
  int running_ = 0;
  std::map<TimePoint, platform::Clock::TimerId> pending_;
};

// A payload of `size` pattern bytes, registered as the program's firmware
// resource for the life of the object.
class Payload {
 public:
  explicit Payload(std::size_t size) : bytes_(size) {
    for (std::size_t i = 0; i < size; ++i) bytes_[i] = static_cast<std::uint8_t>((i * 131 + i / 4096) & 0xFF);
    registration_ = std::make_unique<platform::ScopedModuleResource>(YQ::kFirmwarePayloadType, YQ::kFirmwarePayloadName,
                                                                     bytes_.data(), bytes_.size());
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  bool registered() const { return registration_->registered(); }

 private:
  std::vector<std::uint8_t> bytes_;
  std::unique_ptr<platform::ScopedModuleResource> registration_;
};

// Virtual time and an empty bus for the length of a test, and one logic.
// The size of the tests' payloads: every keyboard expects an image of it.
inline constexpr std::uint64_t kImageSize = 4096 * 3 + 1000;

class LogicTest : public ::testing::Test {
 protected:
  LogicTest() { platform::device_bus().unplug_all(); }
  ~LogicTest() override {
    logicOwner.reset();
    platform::device_bus().unplug_all();
  }

  static platform::KeyboardConfig keyboard(platform::KeyboardSize size = platform::KeyboardSize::keys61,
                                           std::uint16_t bcdDevice = 0x0200, std::u16string serial = u"TQ7A00017") {
    platform::KeyboardConfig c;
    c.size = size;
    c.bcd_device = bcdDevice;
    c.updated_bcd_device = 0x0213;
    c.serial_number = std::move(serial);
    c.product = u"DUCTOR TQ7";
    c.transfer_size = 4096;
    c.detach_timeout = 30;
    c.block_poll_time = 10ms;
    c.manifest_poll_time = 500ms;
    c.detach_delay = 200ms;
    c.reenumeration_delay = 1000ms;
    return c;
  }
  static platform::KeyboardConfig tolerantKeyboard() {
    auto c = keyboard();
    c.manifestation_tolerant = true;
    return c;
  }
  static std::shared_ptr<platform::SimulatedKeyboard> plug(platform::KeyboardConfig c) {
    auto kbd = std::make_shared<platform::SimulatedKeyboard>(std::move(c), kImageSize);
    EXPECT_EQ(kbd->plug(), platform::win_error::success);
    return kbd;
  }

  UpdaterDeviceInfo info() {
    UpdaterDeviceInfo i;
    logic.getDeviceInfo(i);
    return i;
  }
  Duration since(TimePoint t0) const { return clock->now() - t0; }

  // Scan, then into DFU mode, as the controller does.
  ::testing::AssertionResult intoUpdateMode() {
    if (!logic.scanForDevice()) return ::testing::AssertionFailure() << "no keyboard found";
    if (!logic.enterUpdateMode()) return ::testing::AssertionFailure() << "not in update mode";
    return ::testing::AssertionSuccess();
  }

  // The application's teardown loop: true once the thread has ended (within
  // an hour of virtual time). Each round moves virtual time by up to 500 ms
  // whatever the update thread is doing.
  bool waitForUpdateThread() {
    const TimePoint t0 = clock->now();
    while (logic.isUpdateRunning())
      if (since(t0) > std::chrono::hours(1)) return false;
    return true;
  }

  // Waits in real time, without moving virtual time, until the update thread
  // has stored its result, then until it has ended. The update thread alone
  // moves time meanwhile, so the keyboard's scheduled steps interleave with
  // its own exactly as on real time.
  ::testing::AssertionResult waitForResult() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (result.load(std::memory_order_acquire) == 0) {
      if (std::chrono::steady_clock::now() > deadline)
        return ::testing::AssertionFailure() << "no result after a minute";
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!waitForUpdateThread()) return ::testing::AssertionFailure() << "the thread did not end";
    return ::testing::AssertionSuccess();
  }

  // Starts the update and waits for its result: 1, the whole payload
  // received as it is, and one manifestation.
  void runTheWholeUpdate(const platform::SimulatedKeyboard& kbd, const Payload& payload) {
    ASSERT_TRUE(logic.startUpdate(result));
    ASSERT_TRUE(waitForResult());
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(kbd.bytes_received(), payload.bytes().size());
    EXPECT_EQ(kbd.digest(), platform::SimulatedKeyboard::digest_of(payload.bytes()));
    EXPECT_EQ(kbd.manifestations(), 1);
  }

  std::shared_ptr<platform::VirtualClock> clock = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scopedClock{clock};
  std::atomic<std::int32_t> result{42};
  std::unique_ptr<YQ::DTQ7UpdaterUpgradeLogic> logicOwner = std::make_unique<YQ::DTQ7UpdaterUpgradeLogic>();
  YQ::DTQ7UpdaterUpgradeLogic& logic = *logicOwner;
};

}  // namespace logic_test
