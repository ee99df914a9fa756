/*
 * Exercises the helpers that set and read thread names, priorities, background mode and processor
 * affinity, comparing them with what the platform layer and the kernel report. Tests that change a
 * thread do so on a new or parked one, so nothing carries over to the test runner's thread or the
 * next test. Apart from reading a name, which throws, the failures tested here are printed to
 * standard error, so the tests capture that stream and compare the exact text. Where raising a
 * priority needs a permission, both outcomes are accepted, depending on may_raise_priority().
 */
#include "yq/thread_utils.hpp"
#include "platform/testing/threads.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

using platform::testing::may_raise_priority;
using platform::testing::on_new_thread;
using platform::testing::ParkedThread;

// Reads the calling thread, so it has to be called on the thread under test. A failed read fails
// the test but still returns a number.
int current_nice() {
  int nice = 0;
  EXPECT_EQ(platform::get_thread_nice(yq::current_thread_handle(), nice), platform::win_error::success);
  return nice;
}

// --- Names -----------------------------------------------------------------

TEST(ThreadName, RoundTripsByteForByte) {
  // The literal is split before the final e because a hex escape takes in every hex digit that
  // follows it, and e is one.
  const std::string names[] = {
      "ControllerUpdater",
      "YQ::Ember",
      "YQ::Ember (" + std::string(300, 'P') + ")",  // far beyond the kernel's 15 bytes
      "Caf\xE9",                                    // a Latin-1 byte
      "Gr\xC3\xBC\xC3\x9F"
      "e",  // UTF-8 is kept as bytes, not decoded
      "\x80\xFF\x7F",
      "",
  };
  for (const std::string& name : names) {
    on_new_thread([&] {
      ASSERT_NO_THROW(yq::set_current_thread_name(name));
      EXPECT_EQ(yq::get_current_thread_name(), name);
      EXPECT_EQ(yq::get_thread_name(yq::current_thread_handle()), name);
    });
  }
}

TEST(ThreadName, BytesAreSignExtendedIntoTheDescription) {
  on_new_thread([] {
    yq::set_current_thread_name("Caf\xE9!");
    std::u16string description;
    // Reads the stored UTF-16 text directly, since a round trip through the byte functions would
    // hide how the bytes were widened.
    ASSERT_EQ(platform::get_thread_description(yq::current_thread_handle(), description), platform::win_error::success);
    EXPECT_EQ(description, std::u16string(u"Caf\xFFE9!"));
  });
  // Bytes are widened as signed values: 0x80 becomes 0xFF80 and 0xFF becomes 0xFFFF, while 0x7F
  // stays as it is.
  EXPECT_EQ(yq::detail::widen_thread_name("A\x80\xFF\x7F"), std::u16string(u"A\xFF80\xFFFF\x7F"));
}

TEST(ThreadName, KernelGetsTheFirstFifteenBytes) {
  on_new_thread([] {
    yq::set_current_thread_name("ControllerUpdater");
    char kernel[32] = {};
    ASSERT_EQ(pthread_getname_np(pthread_self(), kernel, sizeof kernel), 0);
    // The name has 17 characters and the kernel keeps 15, so the last two are missing here. The
    // full name still comes back below, so it cannot be read from the kernel's copy.
    EXPECT_STREQ(kernel, "ControllerUpdat");
    EXPECT_EQ(yq::get_current_thread_name(), "ControllerUpdater");
  });
}

TEST(ThreadName, EndsAtAnEmbeddedNul) {
  on_new_thread([] {
    // The explicit length 5 gets the bytes after the NUL into the string; without it the string
    // would already end at ab.
    yq::set_current_thread_name(std::string("ab\0cd", 5));
    EXPECT_EQ(yq::get_current_thread_name(), "ab");
  });
}

TEST(ThreadName, AnswersAtMost1023Bytes) {
  on_new_thread([] {
    const std::string name(1500, 'n');
    ASSERT_NO_THROW(yq::set_current_thread_name(name));
    // Setting 1500 bytes succeeds without an error, and the loss shows only when the name is read
    // back.
    EXPECT_EQ(yq::get_current_thread_name(), std::string(1023, 'n'));
  });
}

TEST(ThreadName, ThreadsWithoutNameAnswerEmpty) {
  on_new_thread([] { EXPECT_EQ(yq::get_current_thread_name(), ""); });
  ParkedThread unnamed;
  EXPECT_EQ(yq::get_thread_name(unnamed.thread()), "");
}

TEST(ThreadName, ReadFromAnotherThreadAndKeptPerThread) {
  // Both threads are alive at once and each names itself, so a name kept per process instead of
  // per thread would show up here.
  ParkedThread first([] { yq::set_current_thread_name("YQ::Ember (DUCTOR TQ7 61)"); });
  ParkedThread second([] { yq::set_current_thread_name("YQ::Ember"); });
  EXPECT_EQ(yq::get_thread_name(first.thread()), "YQ::Ember (DUCTOR TQ7 61)");
  EXPECT_EQ(yq::get_thread_name(second.thread()), "YQ::Ember");
  EXPECT_EQ(yq::get_thread_name(yq::thread_handle::of(first.thread())), "YQ::Ember (DUCTOR TQ7 61)");
}

TEST(ThreadName, ReadingWithoutAThreadThrows) {
  std::thread none;
  try {
    yq::get_thread_name(none);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Call to GetThreadDescription failed for unknown reason.");
  }
  EXPECT_THROW(yq::get_thread_name(yq::thread_handle()), std::runtime_error);
}

TEST(ThreadName, DescriptionsOfOtherOriginNarrowToUtf8) {
  EXPECT_EQ(yq::detail::narrow_thread_description(u"Gr\u00FC\u00DFe \u20AC"),
            "Gr\xC3\xBC\xC3\x9F"
            "e \xE2\x82\xAC");
  // A surrogate pair is joined into one code point and gives four UTF-8 bytes.
  EXPECT_EQ(yq::detail::narrow_thread_description(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // A lone surrogate becomes U+FFFD, whose UTF-8 form is EF BF BD, and the characters around it
  // survive.
  EXPECT_EQ(yq::detail::narrow_thread_description(u"x\xDC00y"), "x\xEF\xBF\xBDy");
  // Units that look like sign-extended bytes turn back into single bytes, 0xFFE9 into 0xE9, and
  // are not encoded as UTF-8. This is what makes names set as bytes round-trip.
  EXPECT_EQ(yq::detail::narrow_thread_description(u"\xFFE9\xFF80"), "\xE9\x80");
}

// --- Priorities and background mode ----------------------------------------

TEST(ThreadPriority, LoweringLevels) {
  on_new_thread([] {
    CaptureStderr();
    yq::set_thread_priority_lowest(yq::current_thread_handle());
    const int lowest = current_nice();
    // Idle has to come after lowest: going from nice 10 to 19 lowers the priority further, while
    // the way back would need permission to raise it.
    yq::set_thread_priority_idle(yq::current_thread_handle());
    const int idle = current_nice();
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(lowest, 10);
    EXPECT_EQ(idle, 19);
  });
}

TEST(ThreadPriority, TimeCriticalOrAReportedRefusal) {
  const bool allowed = may_raise_priority();
  on_new_thread([&] {
    const int before = current_nice();
    CaptureStderr();
    yq::set_thread_priority_time_critical(yq::current_thread_handle());
    const std::string printed = GetCapturedStderr();
    if (allowed) {
      EXPECT_EQ(printed, "");
      EXPECT_EQ(current_nice(), -20);
    } else {
      EXPECT_EQ(printed, "Could not set thread priority! error: 5\n");
      // A refused change must leave the old priority in place.
      EXPECT_EQ(current_nice(), before);
    }
  });
}

TEST(ThreadPriority, FailuresPrintAndDoNotThrow) {
  CaptureStderr();
  // A default handle names no thread, and the helper reports that without throwing.
  EXPECT_NO_THROW(yq::set_thread_priority_lowest(yq::thread_handle()));
  EXPECT_EQ(GetCapturedStderr(), "Could not set thread priority! error: 6\n");

  ParkedThread unknown;  // never used the thread layer: its kernel id is unknown
  CaptureStderr();
  yq::set_thread_priority_idle(yq::thread_handle::of(unknown.thread()));
  EXPECT_EQ(GetCapturedStderr(), "Could not set thread priority! error: 6\n");
}

TEST(BackgroundMode, SecondBeginFailsAndPrints) {
  const bool allowed = may_raise_priority();
  on_new_thread([&] {
    const int before = current_nice();
    CaptureStderr();
    yq::begin_background_mode();
    const int during = current_nice();
    yq::begin_background_mode();
    // The capture spans both begin calls, so finding a single message also shows that the first
    // call printed nothing.
    const std::string second = GetCapturedStderr();
    EXPECT_EQ(during, 19);
    EXPECT_EQ(second, "Could not start background mode! error: 400\n");

    CaptureStderr();
    // Ending the mode brings the nice value back down from 19, which counts as raising the
    // priority. Without permission the thread therefore stays at 19.
    yq::end_background_mode();
    const std::string end = GetCapturedStderr();
    if (allowed) {
      EXPECT_EQ(end, "");
      EXPECT_EQ(current_nice(), before);
    } else {
      EXPECT_EQ(end, "Could not end background mode! error: 5\n");
      EXPECT_EQ(current_nice(), 19);
    }
  });
}

TEST(BackgroundMode, EndWithoutBeginPrints) {
  on_new_thread([] {
    CaptureStderr();
    yq::end_background_mode();
    EXPECT_EQ(GetCapturedStderr(), "Could not end background mode! error: 401\n");
  });
}

// --- Affinity --------------------------------------------------------------

TEST(ThreadAffinity, MaskFromProcessorNumbers) {
  struct Case {
    std::vector<std::int32_t> processors;
    std::int32_t usable;
    std::uint64_t mask;
  };
  // Processor n sets bit n if it is at least 0 and below both usable and 64. So {0, 2} gives 1 + 4
  // = 0x5, the repeated 3 in {3, 3, 1} counts once for 8 + 2 = 0xA, and {4} with 4 usable
  // processors gives 0.
  const Case cases[] = {
      {{0, 2}, 4, 0x5},
      {{4}, 4, 0},
      {{-1}, 4, 0},
      {{}, 4, 0},
      {{3, 3, 1}, 4, 0xA},
      {{-5, 0, 7}, 8, 0x81},
      {{63, 64, 100}, 64, std::uint64_t{1} << 63},
      {{63, 64, 100}, 128, std::uint64_t{1} << 63},  // numbers from 64 up never count
      {{0}, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(yq::detail::affinity_mask(c.processors, c.usable), c.mask);
}

TEST(ThreadAffinity, UsableConcurrencyIsCappedAt64) {
  const unsigned hw = std::thread::hardware_concurrency();
  // hardware_concurrency() may answer 0 when the count is unknown, and 0 is then expected here
  // too.
  EXPECT_EQ(yq::usable_hardware_concurrency(), static_cast<std::int32_t>(hw < 64 ? hw : 64));
}

TEST(ThreadAffinity, PinsTheCallingThread) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int cpu = -1;
  for (int n = 0; n < yq::usable_hardware_concurrency(); ++n) {
    // Takes the first processor this process may use, since a restricted environment can exclude
    // processor 0 and pinning to it would then fail.
    if (CPU_ISSET(n, &allowed)) {
      cpu = n;
      break;
    }
  }
  ASSERT_GE(cpu, 0);
  on_new_thread([&] {
    CaptureStderr();
    // -3 and 1000 are out of range and drop out of the mask without a message, leaving the one bit
    // of cpu.
    yq::set_current_thread_affinity({cpu, -3, 1000});
    EXPECT_EQ(GetCapturedStderr(), "");
    std::uint64_t mask = 0;
    ASSERT_EQ(platform::get_thread_affinity(yq::current_thread_handle(), mask), platform::win_error::success);
    EXPECT_EQ(mask, std::uint64_t{1} << cpu);
  });
}

TEST(ThreadAffinity, EmptyMaskIsPassedOnAndTheFailurePrinted) {
  // Each list gives mask 0: no entries, a negative number, the first number past the usable range,
  // and one past the 64 bits of the mask.
  const std::vector<std::vector<std::int32_t>> lists = {{}, {-1}, {yq::usable_hardware_concurrency()}, {64}};
  for (const auto& list : lists) {
    on_new_thread([&] {
      std::uint64_t before = 0;
      ASSERT_EQ(platform::get_thread_affinity(yq::current_thread_handle(), before), platform::win_error::success);
      CaptureStderr();
      yq::set_current_thread_affinity(list);
      EXPECT_EQ(GetCapturedStderr(), "set_affinity: SetThreadAffinityMask failed with 87\n");
      std::uint64_t after = 0;
      ASSERT_EQ(platform::get_thread_affinity(yq::current_thread_handle(), after), platform::win_error::success);
      // The failed call leaves the affinity as it was, so a list without a usable processor does
      // not pin the thread anywhere.
      EXPECT_EQ(after, before);
    });
  }
}

}  // namespace
