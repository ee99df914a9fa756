#include "yq/ember2/ControllerUpdateThread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/clock.hpp"
#include "platform/thread.hpp"
#include "yq/ember2/LEDs.hpp"
#include "yq/thread_utils.hpp"

namespace YQ::Ember2 {
namespace {

using namespace std::chrono_literals;
using Clock = platform::Clock;

// A model whose LED flush is counted.
class CountingController : public Controller, public Interfaces::NumLEDs<4> {
 public:
  CountingController() : Controller(ControllerUIConfig{4}, 0x1234) {}
  Interfaces::LEDs* getLEDs() override { return this; }
  void flush(bool force) override {
    flushes.fetch_add(1);
    if (!force) unforced.fetch_add(1);
  }
  std::atomic<int> flushes{0};
  std::atomic<int> unforced{0};
};

// A controller without an LED part.
class BareController : public Controller {
 public:
  BareController() : Controller(0x1234) {}
};

// Records the worker's calls with their virtual times; waits through the
// process clock.
class Recorder : public ControllerUpdateThread {
 public:
  using ControllerUpdateThread::ControllerUpdateThread;
  ~Recorder() override { setRunning(false); }

  struct Pass {
    std::uint32_t bits;  // 0: no onValues in the pass
    Clock::time_point at;
    int flushesBefore;  // flushes of the counting controller when it ended
  };

  // Waits (virtual time may move meanwhile) until `n` passes ended.
  void waitPasses(std::size_t n) {
    std::unique_lock lock(m_);
    platform::clock()->wait_until(lock, cv_, Clock::time_point::max(), [&] { return passes_.size() >= n; });
  }
  std::vector<Pass> passes() const {
    std::lock_guard lock(m_);
    return passes_;
  }
  std::vector<std::uint32_t> values() const {
    std::lock_guard lock(m_);
    std::vector<std::uint32_t> v;
    for (const auto& p : passes_)
      if (p.bits != 0) v.push_back(p.bits);
    return v;
  }

  std::atomic<int> starts{0};
  std::string threadName;
  std::function<void(std::uint32_t)> valuesHook;
  CountingController* counting = nullptr;

 protected:
  void onThreadStart() override {
    threadName = yq::get_current_thread_name();
    starts.fetch_add(1);
  }
  void onValues(std::uint32_t bits) override {
    pending_ = bits;
    if (valuesHook) valuesHook(bits);
  }
  void afterUpdate() override {
    std::lock_guard lock(m_);
    passes_.push_back({pending_, platform::clock()->now(), counting ? counting->flushes.load() : 0});
    pending_ = 0;
    cv_.notify_all();
  }

 private:
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::vector<Pass> passes_;
  std::uint32_t pending_ = 0;  // worker only
};

class ControllerUpdateThreadTest : public ::testing::Test {
 protected:
  // Lets virtual time run for a second: every participant (the worker
  // included) must be waiting on the clock for it to move, so the worker
  // has done all it would do.
  void settle() { platform::clock()->sleep_for(1s); }

  std::shared_ptr<platform::VirtualClock> vc_ = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock scoped_{vc_};
  // The test's thread takes part in time too: time moves only while it
  // waits on the clock as well.
  platform::ClockParticipant participant_;
  CountingController controller_;
};

TEST_F(ControllerUpdateThreadTest, FirstPassFlushesAndSendsBitOne) {
  Recorder r(&controller_);
  r.counting = &controller_;
  r.setRunning(true);
  ASSERT_TRUE(r.isRunning());
  settle();
  EXPECT_EQ(r.starts.load(), 1);
  EXPECT_TRUE(r.passes().empty()) << "no pass before the first wake";
  r.wake();
  r.waitPasses(1);
  EXPECT_EQ(r.threadName, "ControllerUpdater") << "the whole name, past the kernel's 15 bytes";
  EXPECT_EQ(r.values(), std::vector<std::uint32_t>{1});
  EXPECT_EQ(controller_.flushes.load(), 1);
  EXPECT_EQ(controller_.unforced.load(), 0) << "the update flushes with force";
  EXPECT_EQ(r.passes()[0].flushesBefore, 1);
  // A wake with nothing posted: a pass without flush or values.
  r.wake();
  r.waitPasses(2);
  EXPECT_EQ(r.values(), std::vector<std::uint32_t>{1});
  EXPECT_EQ(controller_.flushes.load(), 1);
  r.setRunning(false);
  EXPECT_FALSE(r.isRunning());
}

TEST_F(ControllerUpdateThreadTest, PostedBitsGatherIntoOnePass) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> posts;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {"0 stands for all bits", {0}, 0xFFFFFFFF},
      {"two posts, one pass", {0x2, 0x8}, 0xA},
      {"repeated bits", {0x4, 0x4, 0x1}, 0x5},
      {"0 among others", {0x2, 0}, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r(&controller_);
    r.setRunning(true);
    r.wake();
    r.waitPasses(1);
    for (auto bits : c.posts) r.postValue(bits);
    r.wake();
    r.waitPasses(2);
    settle();
    EXPECT_EQ(r.values(), (std::vector<std::uint32_t>{1, c.bits}));
    EXPECT_EQ(r.passes().size(), 2u);
  }
}

TEST_F(ControllerUpdateThreadTest, UpdatesAndFullUpdates) {
  Recorder r(&controller_);
  r.setRunning(true);
  r.wake();
  r.waitPasses(1);
  ASSERT_EQ(controller_.flushes.load(), 1);
  // requestUpdate alone does not wake; wakeIfPending does.
  r.requestUpdate();
  settle();
  EXPECT_EQ(r.passes().size(), 1u);
  r.wakeIfPending();
  r.waitPasses(2);
  EXPECT_EQ(controller_.flushes.load(), 2);
  EXPECT_EQ(r.values(), std::vector<std::uint32_t>{1});
  // A posted value makes a wake pending too.
  r.postValue(0x10);
  r.wakeIfPending();
  r.waitPasses(3);
  EXPECT_EQ(r.values(), (std::vector<std::uint32_t>{1, 0x10}));
  EXPECT_EQ(controller_.flushes.load(), 2);
  // Nothing pending: no pass.
  r.wakeIfPending();
  settle();
  EXPECT_EQ(r.passes().size(), 3u);
  // A full update flushes and sends all bits, and wakes by itself.
  r.requestFullUpdate();
  r.waitPasses(4);
  EXPECT_EQ(r.values(), (std::vector<std::uint32_t>{1, 0x10, 0xFFFFFFFF}));
  EXPECT_EQ(controller_.flushes.load(), 3);
}

TEST_F(ControllerUpdateThreadTest, DelayIsSleptOffAndExtended) {
  Recorder r(&controller_);
  r.setRunning(true);
  r.wake();
  r.waitPasses(1);

  auto t0 = platform::clock()->now();
  r.setDelay(50);
  settle();
  EXPECT_EQ(r.passes().size(), 1u) << "a delay does not wake";
  t0 = platform::clock()->now();
  r.postValue(4);
  r.wake();
  r.waitPasses(2);
  EXPECT_EQ(r.passes()[1].at - t0, 50ms);
  EXPECT_EQ(r.values().back(), 4u);

  // A delay posted during the sleep is slept off too.
  // (Time moves only while both threads wait on the clock: the test's
  // sleep ends 30 ms into the worker's.)
  r.setDelay(50);
  t0 = platform::clock()->now();
  r.wake();
  platform::clock()->sleep_for(30ms);
  ASSERT_EQ(r.passes().size(), 2u);
  r.setDelay(20);
  r.waitPasses(3);
  EXPECT_EQ(r.passes()[2].at - t0, 70ms);

  // The delay is taken once: the next pass runs at once.
  t0 = platform::clock()->now();
  r.wake();
  r.waitPasses(4);
  EXPECT_EQ(r.passes()[3].at - t0, 0ms);
}

TEST_F(ControllerUpdateThreadTest, StoppedThreadIgnoresWakesAndStartsFresh) {
  Recorder r(&controller_);
  r.setRunning(false);  // stopped already: returns at once
  r.wake();
  r.requestFullUpdate();
  r.wakeIfPending();
  r.postValue(0x40);
  r.requestUpdate();
  r.setDelay(500);
  EXPECT_FALSE(r.isRunning());
  // Starting replaces what was posted and does not wake.
  r.setRunning(true);
  r.setRunning(true);
  settle();
  EXPECT_EQ(r.starts.load(), 1) << "one thread";
  EXPECT_TRUE(r.passes().empty());
  const auto t0 = platform::clock()->now();
  r.wake();
  r.waitPasses(1);
  EXPECT_EQ(r.values(), std::vector<std::uint32_t>{1});
  EXPECT_EQ(r.passes()[0].at - t0, 0ms) << "the delay was replaced";
  r.setRunning(false);
  r.setRunning(false);
  // A second run: a new thread, the first pass again.
  r.setRunning(true);
  r.wake();
  r.waitPasses(2);
  EXPECT_EQ(r.starts.load(), 2);
  EXPECT_EQ(r.values(), (std::vector<std::uint32_t>{1, 1}));
}

TEST_F(ControllerUpdateThreadTest, StopWaitsForThePassInProgress) {
  Recorder r(&controller_);
  r.setRunning(true);
  r.wake();
  r.waitPasses(1);
  r.setDelay(200);
  r.postValue(2);
  r.wake();
  // The stop comes while the worker sleeps off the delay; the pass ends
  // first.
  platform::clock()->sleep_for(100ms);
  r.setRunning(false);
  EXPECT_EQ(r.values(), (std::vector<std::uint32_t>{1, 2}));
}

// Mended: a controller without an LED part (or none) is skipped by the
// update.
TEST_F(ControllerUpdateThreadTest, UpdateSkipsAMissingLEDPart) {
  BareController bare;
  Recorder r(&bare);
  r.setRunning(true);
  r.wake();
  r.waitPasses(1);
  EXPECT_EQ(r.values(), std::vector<std::uint32_t>{1});
  r.setController(nullptr);
  r.requestFullUpdate();
  r.waitPasses(2);
  r.setController(&controller_);
  r.requestFullUpdate();
  r.waitPasses(3);
  EXPECT_EQ(controller_.flushes.load(), 1);
  EXPECT_EQ(r.values(), (std::vector<std::uint32_t>{1, 0xFFFFFFFF, 0xFFFFFFFF}));
}

// Mended: a thread that cannot start leaves the object stopped, so a later
// stop does not join a thread that never ran.
TEST_F(ControllerUpdateThreadTest, FailedStartLeavesItStopped) {
  Recorder r(&controller_);
  pthread_attr_t saved, huge;
  ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
  ASSERT_EQ(pthread_attr_init(&huge), 0);
  // A stack no address space holds: thread creation fails.
  ASSERT_EQ(pthread_attr_setstacksize(&huge, std::size_t(1) << 62), 0);
  ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
  bool threw = false;
  try {
    r.setRunning(true);
  } catch (const std::system_error& e) {
    threw = true;
    EXPECT_EQ(e.code(), std::make_error_code(std::errc::resource_unavailable_try_again));
  }
  ASSERT_EQ(pthread_setattr_default_np(&saved), 0);
  pthread_attr_destroy(&huge);
  pthread_attr_destroy(&saved);
  EXPECT_TRUE(threw);
  EXPECT_FALSE(r.isRunning());
  r.wake();
  r.setRunning(false);
  // It starts afterwards.
  r.setRunning(true);
  r.wake();
  r.waitPasses(1);
  EXPECT_EQ(r.values(), std::vector<std::uint32_t>{1});
}

// Stopping or destroying the object from its own worker neither joins the
// worker nor ends the process.
TEST_F(ControllerUpdateThreadTest, StopFromItsOwnWorker) {
  Recorder r(&controller_);
  r.valuesHook = [&](std::uint32_t bits) {
    if (bits == 2) r.setRunning(false);
  };
  r.setRunning(true);
  r.wake();
  r.waitPasses(1);
  r.postValue(2);
  r.wake();
  r.waitPasses(2);
  EXPECT_FALSE(r.isRunning());
  settle();
  r.postValue(4);
  r.wake();
  settle();
  EXPECT_EQ(r.values(), (std::vector<std::uint32_t>{1, 2}));
  // It starts again (the stopped worker is joined then).
  r.setRunning(true);
  r.wake();
  r.waitPasses(3);
  EXPECT_EQ(r.values(), (std::vector<std::uint32_t>{1, 2, 1}));
  EXPECT_EQ(r.starts.load(), 2);
}

TEST_F(ControllerUpdateThreadTest, DestroyedFromItsOwnWorker) {
  struct Gone {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto gone = std::make_shared<Gone>();
  struct SelfDeleting : Recorder {
    using Recorder::Recorder;
    ~SelfDeleting() override {
      setRunning(false);
      std::lock_guard lock(gone->m);
      gone->done = true;
      gone->cv.notify_all();
    }
    std::shared_ptr<Gone> gone;
  };
  auto* r = new SelfDeleting(&controller_);
  r->gone = gone;
  r->valuesHook = [r](std::uint32_t bits) {
    if (bits == 2) delete r;
  };
  r->setRunning(true);
  r->wake();
  r->waitPasses(1);
  r->postValue(2);
  r->wake();
  std::unique_lock lock(gone->m);
  platform::clock()->wait_until(lock, gone->cv, Clock::time_point::max(), [&] { return gone->done; });
  EXPECT_TRUE(gone->done);
}

// Several threads post and wake at once: each posted bit reaches an onValues
// call made after its post, and nothing is lost or invented.
TEST_F(ControllerUpdateThreadTest, ConcurrentPostersLoseAndInventNothing) {
  constexpr int kPosters = 6;
  constexpr int kRounds = 300;
  struct Tally {
    std::mutex m;
    std::condition_variable cv;
    std::array<int, kPosters> delivered{};
    std::uint32_t stray = 0;
  } tally;
  Recorder r(&controller_);
  r.valuesHook = [&](std::uint32_t bits) {
    std::lock_guard lock(tally.m);
    for (int t = 0; t < kPosters; ++t)
      if (bits & (2u << t)) ++tally.delivered[std::size_t(t)];
    tally.stray |= bits & ~(((2u << kPosters) - 1) & ~1u);
    tally.cv.notify_all();
  };
  r.setRunning(true);
  r.wake();
  r.waitPasses(1);
  {
    std::lock_guard lock(tally.m);
    tally.stray = 0;  // the first pass's bit 1
  }
  std::vector<std::thread> posters;
  for (int t = 0; t < kPosters; ++t) {
    posters.push_back(platform::start_thread([&, t] {
      for (int round = 1; round <= kRounds; ++round) {
        r.postValue(2u << t);
        if (round % 2 == 0)
          r.wakeIfPending();
        else
          r.wake();
        // Waits for the delivery of this post before the next one.
        std::unique_lock lock(tally.m);
        platform::clock()->wait_until(lock, tally.cv, Clock::time_point::max(),
                                      [&] { return tally.delivered[std::size_t(t)] >= round; });
      }
    }));
  }
  for (auto& p : posters) platform::join_thread(p);
  r.setRunning(false);
  std::lock_guard lock(tally.m);
  for (int t = 0; t < kPosters; ++t) EXPECT_EQ(tally.delivered[std::size_t(t)], kRounds) << "poster " << t;
  EXPECT_EQ(tally.stray, 0u) << "bits nobody posted";
}

// A clock whose endless waits fail at once, as a failed wait of the event
// would, and counts them; nothing else of it is used.
class FailingWaitClock : public Clock {
 public:
  time_point now() const override { return time_point{}; }
  void sleep_for(duration) override {}
  bool wait_until(std::unique_lock<std::mutex>&, std::condition_variable&, time_point deadline,
                  const std::function<bool()>& pred) override {
    const bool result = pred();
    if (deadline == time_point::max() && !result) {
      std::lock_guard lock(m_);
      ++failed_;
      cv_.notify_all();
    }
    return result;
  }
  TimerId call_at(time_point, std::function<void()>) override { return 0; }
  bool cancel(TimerId) override { return false; }

  void waitForFailures(int n) {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return failed_ >= n; });
  }
  int failures() {
    std::lock_guard lock(m_);
    return failed_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int failed_ = 0;
};

// A failed wait ends the worker quietly: no exception leaves it (one would
// end the process), it waits no more, later wakes run no pass, and
// stopping joins it.
TEST(ControllerUpdateThreadFailedWaitTest, EndsTheWorkerQuietly) {
  auto failing = std::make_shared<FailingWaitClock>();
  platform::ScopedClock scoped{failing};
  CountingController controller;
  Recorder r(&controller);
  r.setRunning(true);
  failing->waitForFailures(1);
  r.wake();
  r.requestFullUpdate();
  r.setRunning(false);
  EXPECT_EQ(failing->failures(), 1);
  EXPECT_EQ(r.starts.load(), 1);
  EXPECT_TRUE(r.passes().empty());
  EXPECT_EQ(controller.flushes.load(), 0);
}

}  // namespace
}  // namespace YQ::Ember2
