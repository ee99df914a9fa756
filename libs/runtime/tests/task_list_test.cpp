/*
 * Exercises task lists that pass work from a producer to a consumer, with tasks on the heap or in
 * a fixed arena. A push puts a task on the pending stack, process() runs what is pending in push
 * order, and the processed tasks wait on a completed stack until a collection destroys them,
 * either during a push or through collect(). The tests count constructions, runs and destructions
 * to show that no task is lost, run twice or destroyed twice, and finish with a two-thread stress
 * run.
 */
#include "yq/task_list.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts constructions, runs and destructions of the tasks of one test.
struct Counters {
  // Atomic because the stress test builds tasks on one thread and runs them on another.
  std::atomic<int> constructed{0};
  std::atomic<int> ran{0};
  std::atomic<int> destroyed{0};
};

// Holds references into the test's locals, and its destructor writes to counters. The Counters
// object must therefore be declared before the list, so that it outlives the tasks the list
// destroys.
struct CountingTask : yq::task {
  CountingTask(Counters& c, std::string* log = nullptr, char name = 0) : counters(c), log(log), name(name) {
    ++counters.constructed;
  }
  ~CountingTask() override { ++counters.destroyed; }
  void run() override {
    ++counters.ran;
    if (log) log->push_back(name);
  }
  Counters& counters;
  std::string* log;
  char name;
};

TEST(TaskList, RunsTasksInPushOrder) {
  Counters c;
  std::string log;
  {
    yq::task_list heap(16);
    for (char n : std::string("ABC")) ASSERT_TRUE(heap.push(new CountingTask(c, &log, n)));
    EXPECT_EQ(heap.process(), 3u);
    EXPECT_EQ(log, "ABC");
    EXPECT_EQ(heap.process(), 0u);

    yq::arena_task_list arena(64 * 1024, 16);
    for (char n : std::string("abc")) ASSERT_TRUE(arena.push(arena.create<CountingTask>(c, &log, n)));
    EXPECT_EQ(arena.process(), 3u);
    EXPECT_EQ(log, "ABCabc");
  }
  // Checked after the block because processed tasks may stay on the completed stack until their
  // list is destroyed.
  EXPECT_EQ(c.ran, 6);
  EXPECT_EQ(c.destroyed, 6);
}

// The first collection happens at the push that brings the count to the
// threshold (every push when it is 0); it destroys the tasks processed before.
TEST(TaskList, CollectionThreshold) {
  struct Case {
    std::size_t capacity;
    std::uint32_t threshold;
  };
  // The expected thresholds fit a quarter of the capacity, rounded down and held to 128: 3 gives
  // 0, 8 gives 2, and 600 gives 150, which becomes 128.
  for (const Case& k : {Case{3, 0}, Case{8, 2}, Case{600, 128}}) {
    SCOPED_TRACE(k.capacity);
    Counters c;
    yq::task_list list(k.capacity);
    EXPECT_EQ(list.collect_threshold(), k.threshold);
    // For threshold 2, push 1 destroys nothing and push 2 destroys the one task processed before
    // it. For threshold 0, push 1 already collects but finds nothing to destroy.
    const int first_collecting_push = k.threshold == 0 ? 1 : static_cast<int>(k.threshold);
    for (int push = 1; push <= first_collecting_push; ++push) {
      ASSERT_TRUE(list.push(new CountingTask(c)));
      // Pushes before the threshold leave the processed tasks alone; the
      // collecting push destroys every task processed before it.
      EXPECT_EQ(c.destroyed, push == first_collecting_push ? push - 1 : 0) << push;
      list.process();
    }
    EXPECT_EQ(c.ran, first_collecting_push);
  }
}

TEST(TaskList, FullPendingStackRefusesAndKeepsItsTasks) {
  Counters c;
  std::string log;
  yq::task_list list(4);
  for (char n : std::string("ABCD")) ASSERT_TRUE(list.push(new CountingTask(c, &log, n)));
  CountingTask* extra = new CountingTask(c, &log, 'E');
  // Four tasks are pending and the capacity is 4. A refused task still belongs to the caller,
  // which is why the same pointer can be pushed again once process() has made room.
  EXPECT_FALSE(list.push(extra));
  EXPECT_EQ(list.process(), 4u);
  EXPECT_EQ(log, "ABCD");
  EXPECT_TRUE(list.push(extra));
  EXPECT_EQ(list.process(), 1u);
  EXPECT_EQ(log, "ABCDE");
}

// Processing a full pending stack and then one more task puts n + 1 tasks on
// the completed stack before the producer collects: none may be dropped.
TEST(TaskList, NoProcessedTaskIsLost) {
  for (std::size_t capacity : {std::size_t{8}, std::size_t{40}}) {
    Counters c;
    {
      yq::task_list list(capacity);
      const auto threshold = static_cast<int>(list.collect_threshold());
      // Fill pending so that the last push is a collecting one.
      int pushed = 0;
      while (pushed < static_cast<int>(capacity)) {
        ASSERT_TRUE(list.push(new CountingTask(c)));
        ++pushed;
      }
      list.process();
      // Up to threshold - 1 more pushes run without a collection.
      ASSERT_EQ(static_cast<int>(capacity) % threshold, 0);
      // With capacity 8 and threshold 2, this adds one task to the eight already processed, so
      // nine wait on the completed stack. With 40 and 10 it is 40 + 9 = 49.
      for (int i = 0; i < threshold - 1; ++i) {
        ASSERT_TRUE(list.push(new CountingTask(c)));
        list.process();
      }
      list.collect();
      EXPECT_EQ(c.destroyed, c.ran) << "a processed task was dropped";
    }
    EXPECT_EQ(c.destroyed, c.constructed);
  }
}

TEST(TaskList, CapacityTheStacksCannotHoldIsRefused) {
  EXPECT_THROW(yq::task_list(65536), std::runtime_error);
  // The completed stack needs room for the threshold as well.
  EXPECT_THROW(yq::task_list(65535), std::runtime_error);
  // 65500 alone would fit, but with a threshold of 128 the completed stack would need 65628
  // entries, more than 65535.
  EXPECT_THROW(yq::arena_task_list(64 * 1024, 65500), std::runtime_error);
  // The largest capacity that fits: 65407 + 128 = 65535.
  EXPECT_NO_THROW(yq::task_list(65535 - 128));
}

TEST(TaskList, DestroyingAHeapListDestroysItsTasksWithoutRunningThem) {
  Counters c;
  {
    yq::task_list list(16);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(list.push(new CountingTask(c)));
    list.process();                                                           // three on completed
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(list.push(new CountingTask(c)));  // two pending
  }
  EXPECT_EQ(c.ran, 3);
  // The three processed and the two pending tasks are all destroyed, whether a push collected some
  // of them earlier or the list's destructor did it.
  EXPECT_EQ(c.destroyed, 5);
}

TEST(ArenaTaskList, DestroyingDestroysPendingTasksWithoutRunningThem) {
  Counters c;
  {
    yq::arena_task_list list(64 * 1024, 16);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(list.push(list.create<CountingTask>(c)));
    list.process();
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(list.push(list.create<CountingTask>(c)));
  }
  // 3 + 4 tasks were built. The four pending ones get their destructors called although their
  // memory belongs to the arena.
  EXPECT_EQ(c.constructed, 7);
  EXPECT_EQ(c.ran, 3);
  EXPECT_EQ(c.destroyed, 7);
}

TEST(ArenaTaskList, CollectionReturnsMemoryToTheArena) {
  Counters c;
  constexpr std::size_t arena_bytes = 16 * 1024;
  yq::arena_task_list list(arena_bytes, 8);
  // Exhaust the arena, then check that collected tasks give the room back.
  std::vector<CountingTask*> built;
  while (CountingTask* t = list.create<CountingTask>(c)) built.push_back(t);
  // The loops below split the tasks at index 8, the list's capacity, so the arena has to hold more
  // than that.
  ASSERT_GT(built.size(), 8u);
  // Tasks that were created but never pushed go back through discard(), which destroys them and
  // frees their room.
  for (std::size_t i = 8; i < built.size(); ++i) list.discard(built[i]);
  for (std::size_t i = 0; i < 8; ++i) ASSERT_TRUE(list.push(built[i]));
  EXPECT_EQ(list.process(), 8u);
  list.collect();
  EXPECT_EQ(c.destroyed, c.constructed);
  std::vector<CountingTask*> again;
  while (CountingTask* t = list.create<CountingTask>(c)) again.push_back(t);
  // An equal count means that the room of both the discarded and the collected tasks can be used
  // again.
  EXPECT_EQ(again.size(), built.size()) << "collected memory did not come back";
  for (CountingTask* t : again) list.discard(t);
}

TEST(ArenaTaskList, TooSmallArenaFailsEveryAllocation) {
  ::testing::internal::CaptureStdout();
  // An arena this small does not make the constructor throw. The allocator prints its complaint to
  // standard output, and the list then exists without usable memory.
  yq::arena_task_list list(1024, 8);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "tlsf_add_pool: Memory size must be between 0x28 and 0x100000000 bytes.\n");
  EXPECT_EQ(list.allocate(8), nullptr);
  Counters c;
  // create() passes the failed allocation on as null, the same answer that ends the filling loops
  // in the test above.
  EXPECT_EQ(list.create<CountingTask>(c), nullptr);
}

TEST(DualTaskList, BothListsWorkSideBySide) {
  Counters c;
  std::string log;
  {
    yq::dual_task_list dual(32 * 1024, 8);
    ASSERT_TRUE(dual.arena_list.push(dual.arena_list.create<CountingTask>(c, &log, 'a')));
    ASSERT_TRUE(dual.heap_list.push(new CountingTask(c, &log, 'h')));
    EXPECT_EQ(dual.heap_list.process(), 1u);
    EXPECT_EQ(dual.arena_list.process(), 1u);
    ASSERT_TRUE(dual.heap_list.push(new CountingTask(c, &log, 'x')));
  }
  // The order follows the process() calls, not the pushes: h ran first although a was pushed
  // first. x was still pending, so it was destroyed without running.
  EXPECT_EQ(log, "ha");
  EXPECT_EQ(c.destroyed, 3);
}

// One producer and one consumer: every task is built once, run once, in push
// order, and destroyed once.
template <typename List, typename Make>
void stress(List& list, Make make, Counters& c, int total) {
  std::atomic<bool> producing{true};
  // Needs no lock: the consumer alone appends to it, and the producer reads it after the join.
  std::vector<int> order;
  order.reserve(total);
  struct Ordered : CountingTask {
    Ordered(Counters& c, std::vector<int>& order, int n) : CountingTask(c), order(order), n(n) {}
    void run() override {
      CountingTask::run();
      order.push_back(n);
    }
    std::vector<int>& order;
    int n;
  };
  std::thread consumer([&] {
    // Both conditions are needed. Leaving as soon as producing is false could strand tasks that
    // were pushed but not yet run.
    while (producing.load(std::memory_order_acquire) || c.ran.load() < total) {
      if (list.process() == 0) std::this_thread::yield();
    }
  });
  for (int i = 0; i < total; ++i) {
    yq::task* t = nullptr;
    // The null pointer carries nothing but its type, which lets make build an Ordered although
    // that struct is local to this function.
    while (!(t = make(static_cast<Ordered*>(nullptr), c, order, i))) {
      list.collect();  // arena full: give processed tasks back
      std::this_thread::yield();
    }
    while (!list.push(t)) std::this_thread::yield();
  }
  producing.store(false, std::memory_order_release);
  consumer.join();
  list.collect();
  ASSERT_EQ(static_cast<int>(order.size()), total);
  for (int i = 0; i < total; ++i) ASSERT_EQ(order[i], i);
}

TEST(TaskList, OneProducerOneConsumerStress) {
  constexpr int total = 20000;
  Counters heap_counters;
  {
    yq::task_list list(16);
    stress(
        list,
        [](auto* tag, Counters& c, std::vector<int>& order, int n) -> yq::task* {
          using T = std::remove_pointer_t<decltype(tag)>;
          return new T(c, order, n);
        },
        heap_counters, total);
  }
  EXPECT_EQ(heap_counters.constructed, total);
  EXPECT_EQ(heap_counters.ran, total);
  EXPECT_EQ(heap_counters.destroyed, total);

  Counters arena_counters;
  {
    // The arena is far too small for 20000 tasks at once, so the run can finish only if collected
    // memory is reused.
    yq::arena_task_list list(32 * 1024, 16);
    stress(
        list,
        [&list](auto* tag, Counters& c, std::vector<int>& order, int n) -> yq::task* {
          using T = std::remove_pointer_t<decltype(tag)>;
          return list.template create<T>(c, order, n);
        },
        arena_counters, total);
  }
  EXPECT_EQ(arena_counters.constructed, total);
  EXPECT_EQ(arena_counters.ran, total);
  EXPECT_EQ(arena_counters.destroyed, total);
}

}  // namespace
