#pragma once
// Helpers of the input-thread tests: waiting through the process clock for
// what another thread does, and records of callback calls that a test can
// wait for.
#include <yq/ember2/testing/CallRecord.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/bus_device.hpp"
#include "platform/clock.hpp"
#include "platform/event.hpp"

namespace usb_test {

// Waits until `done()` holds, in steps of the process clock (so virtual time
// passes only while the waited-for threads wait on it too).
template <typename Pred>
void waitUntil(Pred done) {
  while (!done()) platform::clock()->sleep_for(std::chrono::milliseconds(1));
}

using hardware_test::CallRecord;

// Whether a thread of this process has the kernel name `name` (the first 15
// bytes of its description).
inline bool threadNamed(const std::string& name) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

// A simulated device whose reads (requests of one code) fail at once with
// an error the input threads do not know; it counts them.
template <typename Device>
class FailingReads : public Device {
 public:
  template <typename Config>
  FailingReads(std::uint32_t readCode, Config config) : Device(std::move(config)), readCode_(readCode) {}

  void io_control(platform::IoRequest& r) override {
    if (r.code() != readCode_) return Device::io_control(r);
    ++reads;
    r.fail(platform::win_error::gen_failure);
  }

  std::atomic<int> reads{0};

 private:
  const std::uint32_t readCode_;
};

// The time on the process clock from `start()` (which starts the reading
// thread) until `reads` reaches 4. The calling thread takes part in time
// meanwhile, so that none passes before it looks. A thread that pauses
// 500 ms after each failed read takes at least 1.5 s; one that retries at
// once takes next to none.
inline platform::Clock::duration timeOfFourReads(const std::atomic<int>& reads, const std::function<void()>& start) {
  platform::ClockParticipant me;
  const auto t0 = platform::clock()->now();
  start();
  waitUntil([&] { return reads.load() >= 4; });
  return platform::clock()->now() - t0;
}

// Rounds of starting and stopping an input thread while the device sends:
// every third round first waits for `settled(round)`, every tenth ends
// with `reopen` (close, then open) instead of `stop`; a last round waits
// until `delivered()` holds, so that data went through whatever the
// scheduling was. `reading` is true exactly while a thread may run, for the
// callbacks to check.
struct StartStopRounds {
  std::function<void()> start;
  std::function<bool(int round)> settled;
  std::function<void()> stop;
  std::function<void()> reopen;
  std::function<bool()> delivered;

  void run(std::atomic<bool>& reading, int rounds = 60) const {
    for (int round = 0; round <= rounds; ++round) {
      reading = true;
      start();
      if (round == rounds)
        waitUntil(delivered);
      else if (round % 3 == 0)
        waitUntil([&] { return settled(round); });
      if (round % 10 == 9)
        reopen();
      else
        stop();
      reading = false;
    }
  }
};

}  // namespace usb_test
