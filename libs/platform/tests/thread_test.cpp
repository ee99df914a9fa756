/*
 * Checks the thread layer: handles, descriptions, priorities, background mode and processor
 * affinity. Most work runs on short-lived threads, because names and nice values belong to one
 * thread and a lowered priority cannot always be raised again, so the test runner's own thread
 * stays as it was. Parked threads serve as targets for calls made from outside. Such calls depend
 * on whether the target has used the layer itself, since that is how its kernel ID becomes known.
 * Where the outcome depends on the right to raise priority, the tests ask for that right first and
 * check the matching result.
 */
#include "platform/thread.hpp"
#include "platform/testing/threads.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace {

using platform::ThreadHandle;
using platform::ThreadPriority;
namespace win_error = platform::win_error;

using platform::testing::may_raise_priority;
using platform::testing::on_new_thread;
using platform::testing::ParkedThread;

// Reads the name as the kernel has it, without going through the layer. The buffer starts as
// zeros, so a failed read gives an empty string besides the failed check.
std::string kernel_name_of(pthread_t t) {
  char buf[64] = {};
  EXPECT_EQ(pthread_getname_np(t, buf, sizeof buf), 0);
  return buf;
}

// --- Handles ---------------------------------------------------------------

TEST(PlatformThreadHandle, IdentifiesThreads) {
  const ThreadHandle none;
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(none.tid(), 0);

  const ThreadHandle self = ThreadHandle::current();
  EXPECT_TRUE(self.valid());
  // The ID is asked of the kernel directly, so the layer is not compared with itself.
  EXPECT_EQ(self.tid(), static_cast<pid_t>(::syscall(SYS_gettid)));
  EXPECT_EQ(self, ThreadHandle::of_native(pthread_self()));
  EXPECT_EQ(ThreadHandle::of_native(pthread_self()).tid(), self.tid());

  ThreadHandle other;
  pid_t other_tid = 0;
  on_new_thread([&] {
    other = ThreadHandle::current();
    other_tid = static_cast<pid_t>(::syscall(SYS_gettid));
  });
  EXPECT_EQ(other.tid(), other_tid);
  EXPECT_FALSE(other == self);

  // A std::thread that runs nothing has no thread to refer to, so its handle is not valid.
  std::thread not_started;
  EXPECT_FALSE(ThreadHandle::of(not_started).valid());
}

TEST(PlatformThreadHandle, KnowsTheKernelIdOfThreadsThatUsedTheLayer) {
  pid_t tid = 0;
  ParkedThread known([&] {
    // The call is made for its side effect: it lets the layer record the kernel ID of this thread.
    ThreadHandle::current();
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
  });
  EXPECT_EQ(ThreadHandle::of(known.thread()).tid(), tid);

  // This thread has not called the layer, so its handle is valid but its kernel ID is reported as
  // 0.
  ParkedThread unknown;
  EXPECT_TRUE(ThreadHandle::of(unknown.thread()).valid());
  EXPECT_EQ(ThreadHandle::of(unknown.thread()).tid(), 0);
}

// --- Descriptions ----------------------------------------------------------

TEST(PlatformThreadDescription, KernelNameTable) {
  struct Case {
    std::u16string description;
    std::string kernel;
  };
  // The kernel's limit is 15 bytes of UTF-8, and a character is kept whole or dropped. Eight times
  // U+00C4 would take 16 bytes, so seven remain with 14. Units from 0xFF80 to 0xFFFF are the
  // exception to UTF-8: they give one raw byte.
  const Case cases[] = {
      {u"", ""},
      {u"YQ::Ember", "YQ::Ember"},
      {u"exactly15bytes!", "exactly15bytes!"},
      {u"ControllerUpdater", "ControllerUpdat"},
      {u"Caf\xFFE9", "Caf\xE9"},  // a sign-extended byte becomes the byte again
      {u"\xFF80\xFFFF", "\x80\xFF"},
      {u"\u00C4\u00C4\u00C4\u00C4\u00C4\u00C4\u00C4\u00C4", "\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84\xC3\x84"},
      {u"abcdefghijklm\u20AC", "abcdefghijklm"},  // the euro sign (3 bytes) would not fit whole
      {u"\U0001F600x", "\xF0\x9F\x98\x80x"},
      {u"a\xD800"
       u"b",
       "a\xEF\xBF\xBD"
       "b"},  // a lone surrogate
      {std::u16string(u"ab\0cd", 5), "ab"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::kernel_thread_name(c.description), c.kernel);
    EXPECT_LE(platform::kernel_thread_name(c.description).size(), platform::kernel_thread_name_max);
  }
}

TEST(PlatformThreadDescription, LongDescriptionIsKeptWholeAndKernelNameShortened) {
  on_new_thread([] {
    const std::u16string name = u"YQ::Ember (DUCTOR TQ7 88 with a long product string)";
    ASSERT_EQ(platform::set_thread_description(ThreadHandle::current(), name), win_error::success);
    std::u16string got;
    ASSERT_EQ(platform::get_thread_description(ThreadHandle::current(), got), win_error::success);
    EXPECT_EQ(got, name);
    // The first 15 bytes reach the kernel, while the layer returns the full text above.
    EXPECT_EQ(kernel_name_of(pthread_self()), "YQ::Ember (DUCT");
  });
}

TEST(PlatformThreadDescription, EndsAtTheFirstZeroCodeUnit) {
  on_new_thread([] {
    // The length is given explicitly, since a string made from the bare literal would end at the
    // zero and test nothing.
    ASSERT_EQ(platform::set_thread_description(ThreadHandle::current(), std::u16string(u"ab\0cd", 5)),
              win_error::success);
    std::u16string got;
    ASSERT_EQ(platform::get_thread_description(ThreadHandle::current(), got), win_error::success);
    EXPECT_EQ(got, u"ab");
  });
}

TEST(PlatformThreadDescription, EmptyDescriptionGivesTheProgramNameToTheKernel) {
  on_new_thread([] {
    // A name is set first, so that the empty description has something to replace.
    ASSERT_EQ(platform::set_thread_description(ThreadHandle::current(), u"named"), win_error::success);
    ASSERT_EQ(platform::set_thread_description(ThreadHandle::current(), u""), win_error::success);
    std::u16string got = u"x";
    ASSERT_EQ(platform::get_thread_description(ThreadHandle::current(), got), win_error::success);
    EXPECT_EQ(got, u"");
    std::string program = program_invocation_short_name;
    // The program's name is held to the same 15 bytes, so a longer one is cut before comparing.
    if (program.size() > platform::kernel_thread_name_max) program.resize(platform::kernel_thread_name_max);
    EXPECT_EQ(kernel_name_of(pthread_self()), program);
  });
}

TEST(PlatformThreadDescription, ReadAndSetFromAnotherThread) {
  ParkedThread named([] { platform::set_thread_description(ThreadHandle::current(), u"ControllerUpdater"); });
  std::u16string got;
  ASSERT_EQ(platform::get_thread_description(ThreadHandle::of(named.thread()), got), win_error::success);
  EXPECT_EQ(got, u"ControllerUpdater");

  // Naming from outside works here because the target has used the layer, and it replaces the name
  // the thread gave itself.
  ASSERT_EQ(platform::set_thread_description(ThreadHandle::of(named.thread()), u"renamed from outside"),
            win_error::success);
  ASSERT_EQ(platform::get_thread_description(ThreadHandle::of(named.thread()), got), win_error::success);
  EXPECT_EQ(got, u"renamed from outside");
  EXPECT_EQ(kernel_name_of(named.thread().native_handle()), "renamed from ou");
}

TEST(PlatformThreadDescription, ThreadsWithoutDescription) {
  ParkedThread unnamed;
  // Old text in the output shows that reading a missing description empties it and still succeeds.
  std::u16string got = u"stale";
  ASSERT_EQ(platform::get_thread_description(ThreadHandle::of(unnamed.thread()), got), win_error::success);
  EXPECT_EQ(got, u"");
  // A thread that never used this layer cannot be named from outside.
  EXPECT_EQ(platform::set_thread_description(ThreadHandle::of(unnamed.thread()), u"x"), win_error::invalid_handle);

  EXPECT_EQ(platform::get_thread_description(ThreadHandle(), got), win_error::invalid_handle);
  EXPECT_EQ(platform::set_thread_description(ThreadHandle(), u"x"), win_error::invalid_handle);
}

TEST(PlatformThreadDescription, EndsWithItsThread) {
  // A later thread (which may reuse the ended thread's pthread_t) starts
  // without a description.
  for (int i = 0; i < 3; ++i) {
    on_new_thread([] { platform::set_thread_description(ThreadHandle::current(), u"short-lived"); });
    on_new_thread([] {
      std::u16string got = u"stale";
      ASSERT_EQ(platform::get_thread_description(ThreadHandle::current(), got), win_error::success);
      // A description kept under the pthread_t alone would show up here when the value is reused.
      EXPECT_EQ(got, u"");
    });
  }
}

// --- Priorities ------------------------------------------------------------

TEST(PlatformThreadPriority, NiceValues) {
  // The five middle levels are 5 nice steps apart, from 10 to -10. The two outer ones go to the
  // ends of the range, 19 and -20, and a higher priority means a lower nice value.
  EXPECT_EQ(platform::nice_value(ThreadPriority::idle), 19);
  EXPECT_EQ(platform::nice_value(ThreadPriority::lowest), 10);
  EXPECT_EQ(platform::nice_value(ThreadPriority::below_normal), 5);
  EXPECT_EQ(platform::nice_value(ThreadPriority::normal), 0);
  EXPECT_EQ(platform::nice_value(ThreadPriority::above_normal), -5);
  EXPECT_EQ(platform::nice_value(ThreadPriority::highest), -10);
  EXPECT_EQ(platform::nice_value(ThreadPriority::time_critical), -20);
}

TEST(PlatformThreadPriority, LoweringWorksAndTouchesOnlyThatThread) {
  int runner_nice = 0;
  ASSERT_EQ(platform::get_thread_nice(ThreadHandle::current(), runner_nice), win_error::success);
  on_new_thread([] {
    int nice = 0;
    ASSERT_EQ(platform::set_thread_priority(ThreadHandle::current(), ThreadPriority::lowest), win_error::success);
    ASSERT_EQ(platform::get_thread_nice(ThreadHandle::current(), nice), win_error::success);
    EXPECT_EQ(nice, 10);
    // The plain number -15 is accepted as a level and gives the same nice value as idle. Both
    // steps, to 10 and then to 19, lower the priority, so the test needs no special right.
    ASSERT_EQ(platform::set_thread_priority(ThreadHandle::current(), -15), win_error::success);
    ASSERT_EQ(platform::get_thread_nice(ThreadHandle::current(), nice), win_error::success);
    EXPECT_EQ(nice, 19);
  });
  int after = 0;
  ASSERT_EQ(platform::get_thread_nice(ThreadHandle::current(), after), win_error::success);
  // Linux keeps a nice value for each thread, so the runner's must not have moved.
  EXPECT_EQ(after, runner_nice);
}

TEST(PlatformThreadPriority, SetFromAnotherThread) {
  // The target calls the layer once to make its kernel ID known. Without that the calls below
  // would have no thread to act on.
  ParkedThread target([] { ThreadHandle::current(); });
  ASSERT_EQ(platform::set_thread_priority(ThreadHandle::of(target.thread()), ThreadPriority::below_normal),
            win_error::success);
  int nice = 0;
  ASSERT_EQ(platform::get_thread_nice(ThreadHandle::of(target.thread()), nice), win_error::success);
  EXPECT_EQ(nice, 5);
}

TEST(PlatformThreadPriority, RaisingNeedsTheRight) {
  const bool allowed = may_raise_priority();
  on_new_thread([&] {
    int before = 0;
    ASSERT_EQ(platform::get_thread_nice(ThreadHandle::current(), before), win_error::success);
    const platform::WinError e = platform::set_thread_priority(ThreadHandle::current(), ThreadPriority::time_critical);
    // 99 lies outside the range of nice values, so a read that wrote nothing would be noticed.
    int nice = 99;
    ASSERT_EQ(platform::get_thread_nice(ThreadHandle::current(), nice), win_error::success);
    if (allowed) {
      EXPECT_EQ(e, win_error::success);
      EXPECT_EQ(nice, -20);
    } else {
      EXPECT_EQ(e, win_error::access_denied);
      EXPECT_EQ(nice, before) << "a refused raise leaves the thread as it was";
    }
  });
}

TEST(PlatformThreadPriority, Refusals) {
  on_new_thread([] {
    int before = 0;
    ASSERT_EQ(platform::get_thread_nice(ThreadHandle::current(), before), win_error::success);
    // These values lie just outside the accepted levels or far from them. A level in a gap, such
    // as 3 or -3, is refused and not moved to the nearest valid one.
    for (int level : {3, -3, -1000, 16, 1000}) {
      EXPECT_EQ(platform::set_thread_priority(ThreadHandle::current(), level), win_error::invalid_parameter) << level;
    }
    int after = 0;
    ASSERT_EQ(platform::get_thread_nice(ThreadHandle::current(), after), win_error::success);
    EXPECT_EQ(after, before);
  });
  EXPECT_EQ(platform::set_thread_priority(ThreadHandle(), ThreadPriority::lowest), win_error::invalid_handle);
  // The handle is valid, but the kernel ID behind it is not known, which is refused in the same
  // way as an empty handle.
  ParkedThread unknown;
  EXPECT_EQ(platform::set_thread_priority(ThreadHandle::of(unknown.thread()), ThreadPriority::lowest),
            win_error::invalid_handle);
  int nice = 0;
  EXPECT_EQ(platform::get_thread_nice(ThreadHandle(), nice), win_error::invalid_handle);
}

// --- Background mode -------------------------------------------------------

int io_priority_of_current_thread() {
  return static_cast<int>(::syscall(SYS_ioprio_get, 1, static_cast<int>(::syscall(SYS_gettid))));
}

TEST(PlatformBackgroundMode, BeginTwiceAndEndOutsideFail) {
  const bool allowed = may_raise_priority();
  on_new_thread([&] {
    EXPECT_FALSE(platform::in_background_mode());
    // Ending a mode that was not begun is an error and changes nothing.
    EXPECT_EQ(platform::end_background_mode(), win_error::thread_mode_not_background);

    const int io_before = io_priority_of_current_thread();
    int nice_before = 0;
    ASSERT_EQ(platform::get_thread_nice(ThreadHandle::current(), nice_before), win_error::success);
    ASSERT_EQ(platform::begin_background_mode(), win_error::success);
    EXPECT_TRUE(platform::in_background_mode());
    int nice = 0;
    ASSERT_EQ(platform::get_thread_nice(ThreadHandle::current(), nice), win_error::success);
    EXPECT_EQ(nice, 19);
    // The I/O checks are left out where the system does not tell the I/O priority.
    if (io_before >= 0) {
      // The class sits above the lower 13 bits of the value, so 3 << 13 = 24576 reads as class 3.
      EXPECT_EQ(io_priority_of_current_thread() >> 13, 3) << "I/O class idle";
    }

    // The mode does not nest: a second begin is refused, so a single end leaves it.
    EXPECT_EQ(platform::begin_background_mode(), win_error::thread_mode_already_background);
    EXPECT_TRUE(platform::in_background_mode());

    // Leaving lifts the nice value from 19 back to the earlier one, which is a raise and so needs
    // the right.
    const platform::WinError end = platform::end_background_mode();
    if (allowed) {
      EXPECT_EQ(end, win_error::success);
      EXPECT_FALSE(platform::in_background_mode());
      ASSERT_EQ(platform::get_thread_nice(ThreadHandle::current(), nice), win_error::success);
      EXPECT_EQ(nice, nice_before);
      if (io_before >= 0) {
        EXPECT_EQ(io_priority_of_current_thread(), io_before);
      }
      EXPECT_EQ(platform::end_background_mode(), win_error::thread_mode_not_background);
    } else {
      EXPECT_EQ(end, win_error::access_denied);
      EXPECT_TRUE(platform::in_background_mode()) << "a refused end leaves the thread in background mode";
    }
  });
}

TEST(PlatformBackgroundMode, IsPerThread) {
  on_new_thread([] {
    ASSERT_EQ(platform::begin_background_mode(), win_error::success);
    // The inner thread is started from one in background mode but must begin outside it, so its
    // own begin succeeds. Its end must not touch the outer thread's mode.
    on_new_thread([] {
      EXPECT_FALSE(platform::in_background_mode());
      EXPECT_EQ(platform::begin_background_mode(), win_error::success);
    });
    EXPECT_TRUE(platform::in_background_mode());
  });
  EXPECT_FALSE(platform::in_background_mode());
}

TEST(PlatformBackgroundMode, PriorityLevelSetMeanwhileAppliesAtTheEnd) {
  if (!may_raise_priority()) GTEST_SKIP() << "leaving background mode needs the right to raise priority";
  on_new_thread([] {
    ASSERT_EQ(platform::begin_background_mode(), win_error::success);
    // The level is kept for later: the nice value stays at 19 for now and becomes 10 at the end,
    // not the value from before the mode.
    ASSERT_EQ(platform::set_thread_priority(ThreadHandle::current(), ThreadPriority::lowest), win_error::success);
    int nice = 0;
    ASSERT_EQ(platform::get_thread_nice(ThreadHandle::current(), nice), win_error::success);
    EXPECT_EQ(nice, 19) << "background mode holds the thread low";
    ASSERT_EQ(platform::end_background_mode(), win_error::success);
    ASSERT_EQ(platform::get_thread_nice(ThreadHandle::current(), nice), win_error::success);
    EXPECT_EQ(nice, 10);
  });
}

// --- Affinity --------------------------------------------------------------

// The lowest processor this process may run on.
int first_allowed_cpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  // The search stops at 64 because the layer describes processors by a 64-bit mask. The result is
  // -1 when no processor below that is allowed.
  for (int cpu = 0; cpu < 64; ++cpu)
    if (CPU_ISSET(cpu, &set)) return cpu;
  return -1;
}

TEST(PlatformThreadAffinity, SetAndReadBack) {
  // A process may be confined to some processors, so the test picks one that is surely allowed
  // instead of assuming processor 0.
  const int cpu = first_allowed_cpu();
  ASSERT_GE(cpu, 0);
  on_new_thread([&] {
    std::uint64_t before = 0;
    ASSERT_EQ(platform::get_thread_affinity(ThreadHandle::current(), before), win_error::success);
    // The mask has one bit for a processor, so processor 3 would be 1 << 3 = 8.
    ASSERT_EQ(platform::set_thread_affinity(ThreadHandle::current(), std::uint64_t{1} << cpu), win_error::success);
    std::uint64_t mask = 0;
    ASSERT_EQ(platform::get_thread_affinity(ThreadHandle::current(), mask), win_error::success);
    EXPECT_EQ(mask, std::uint64_t{1} << cpu);
    // With one processor allowed, the thread must already be running there when the call returns.
    EXPECT_EQ(sched_getcpu(), cpu);
    ASSERT_EQ(platform::set_thread_affinity(ThreadHandle::current(), before), win_error::success);
  });
}

TEST(PlatformThreadAffinity, Refusals) {
  on_new_thread([] {
    std::uint64_t before = 0;
    ASSERT_EQ(platform::get_thread_affinity(ThreadHandle::current(), before), win_error::success);
    // An empty mask would leave the thread nowhere to run. It is refused, and the old mask stays
    // in force.
    EXPECT_EQ(platform::set_thread_affinity(ThreadHandle::current(), 0), win_error::invalid_parameter);
    std::uint64_t after = 0;
    ASSERT_EQ(platform::get_thread_affinity(ThreadHandle::current(), after), win_error::success);
    EXPECT_EQ(after, before);
  });
  std::uint64_t mask = 0;
  EXPECT_EQ(platform::set_thread_affinity(ThreadHandle(), 1), win_error::invalid_handle);
  EXPECT_EQ(platform::get_thread_affinity(ThreadHandle(), mask), win_error::invalid_handle);
}

}  // namespace
