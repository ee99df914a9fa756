// The per-thread overlapped store: one entry per thread, made once with the
// events its flags ask for, found again under the shared lock.
#include <yq/ember2/ThreadOverlappedMap.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using YQ::Ember2::OverlappedPair;
using YQ::Ember2::ThreadOverlappedMap;

// An id counts as a thread here: 7 and 8 are plain numbers handed to get(), so one test thread can
// play two threads.
TEST(ThreadOverlappedMap, EachThreadGetsOneEntryWithTheEventsItsFlagsAskFor) {
  struct Case {
    std::uint32_t flags;
    bool read, write;
  };
  // The last case passes 3, which must bring both events, as if the read and write flags were
  // combined.
  for (const Case c : {Case{0, false, false}, Case{OverlappedPair::ReadEvents, true, false},
                       Case{OverlappedPair::WriteEvents, false, true}, Case{3, true, true}}) {
    ThreadOverlappedMap map(c.flags);
    OverlappedPair& first = map.get(7);
    OverlappedPair& again = map.get(7);
    EXPECT_EQ(&first, &again);
    EXPECT_EQ(first.readEvent() != nullptr, c.read) << c.flags;
    EXPECT_EQ(first.writeEvent() != nullptr, c.write) << c.flags;
    // Each half of the pair must carry the same event the pair reports. Without the flag both
    // sides are null, and the comparison holds for that too.
    EXPECT_EQ(first.read().event(), first.readEvent());
    EXPECT_EQ(first.write().event(), first.writeEvent());
    if (c.write) {
      EXPECT_TRUE(first.writeEvent()->manual_reset());
      EXPECT_FALSE(first.writeEvent()->is_set());
    }
    OverlappedPair& other = map.get(8);
    EXPECT_NE(&other, &first);
    EXPECT_EQ(map.size(), 2u);
    // Three lookups were made, 7, 7 and 8, but the repeated 7 found its entry and so adds nothing
    // to the exclusive count.
    EXPECT_EQ(map.exclusiveLookups(), 2u);

    // Closing has to clear the pointer in the overlapped halves as well as in the pair, or a later
    // transfer would use a closed event.
    first.closeEvents();
    EXPECT_EQ(first.readEvent(), nullptr);
    EXPECT_EQ(first.write().event(), nullptr);
  }
}

TEST(ThreadOverlappedMap, ManyThreadsOnTheirFirstAndLaterLookupsEachGetTheirOwnEntry) {
  ThreadOverlappedMap map(OverlappedPair::WriteEvents);
  constexpr int kThreads = 16;
  std::vector<OverlappedPair*> seen(kThreads);
  std::vector<std::uint32_t> ids(kThreads);
  std::atomic<bool> go{false};
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  // The index is captured by value, since the loop variable changes while the threads run. Each
  // thread writes its own element of the two vectors, so they need no lock.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      ids[t] = ThreadOverlappedMap::currentThreadId();
      seen[t] = &map.get(ids[t]);
      for (int i = 0; i < 2000; ++i)
        if (&map.get(ids[t]) != seen[t]) ++mismatches;
    });
  }
  // The flag is raised after the last thread exists, so first lookups can overlap. It also keeps
  // early threads from ending before later ones start, when the system could hand out an id again.
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(std::set<OverlappedPair*>(seen.begin(), seen.end()).size(), std::size_t(kThreads));
  EXPECT_EQ(std::set<std::uint32_t>(ids.begin(), ids.end()).size(), std::size_t(kThreads));
  EXPECT_EQ(map.size(), std::size_t(kThreads));
  // Each thread makes 2001 lookups, 32016 together, of which 16 may be exclusive.
  EXPECT_EQ(map.exclusiveLookups(), std::size_t(kThreads)) << "only first lookups take the exclusive lock";
}

TEST(ThreadOverlappedMap, TheThreadIdIsStablePerThreadAndDiffersBetweenThreads) {
  const auto mine = ThreadOverlappedMap::currentThreadId();
  EXPECT_EQ(mine, ThreadOverlappedMap::currentThreadId());
  // Starting from the caller's own id makes the comparison below fail if the other thread never
  // stores anything.
  std::uint32_t theirs = mine;
  std::thread([&] { theirs = ThreadOverlappedMap::currentThreadId(); }).join();
  EXPECT_NE(theirs, mine);
  EXPECT_NE(mine, 0u);
}
