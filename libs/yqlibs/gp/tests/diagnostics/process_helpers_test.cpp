// Per-thread flags, the floating-point set-up in a fresh thread, executable
// memory that runs, and the debugger test through the platform's output.
#include <yq/gp/diagnostics/ProcessHelpers.hpp>

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>

#include "platform/debugger.hpp"

namespace {

using namespace YQ::GP;

TEST(ThreadFlags, PerThreadAndKindRules) {
  std::thread([] {
    EXPECT_FALSE(getThreadFlag(1));
    EXPECT_FALSE(getThreadFlag(2));
    // Kinds 1 and 2 are separate flags, so the value false must still set the first one; the
    // second is set with true and read back through its address.
    setThreadFlag(1, false);  // kind 1 is set whatever the value
    EXPECT_TRUE(getThreadFlag(1));
    setThreadFlag(2, true);
    EXPECT_TRUE(*secondThreadFlagAddress());
    clearThreadFlag();
    EXPECT_FALSE(getSecondThreadFlag());
    setSecondThreadFlag();
    // Kinds 0 and 3 must leave the second flag, set just above, as it is, and asking for kind 3
    // reads false.
    setThreadFlag(0, false);
    setThreadFlag(3, false);
    EXPECT_FALSE(getThreadFlag(3));
    EXPECT_TRUE(getSecondThreadFlag());
    EXPECT_TRUE(getFirstThreadFlag());
    // Started while both flags of the outer thread are set, so false here shows that a new thread
    // does not inherit them.
    std::thread([] {
      EXPECT_FALSE(getFirstThreadFlag());
      EXPECT_FALSE(getSecondThreadFlag());
      EXPECT_NE(firstThreadFlagAddress(), nullptr);
    }).join();
  }).join();
}

TEST(FloatingPoint, DivisionByZeroIsInfinityAndTinyResultsFlushToZero) {
  std::thread([] {
    InitializeFloatingPoint();
    // The volatile operands keep the compiler from folding the division, which would then not run
    // under this thread's floating-point settings.
    volatile double zero = 0.0;
    volatile double one = 1.0;
    EXPECT_TRUE(std::isinf(one / zero));
    volatile double tiny = DBL_MIN;
    // DBL_MIN is the smallest normal double, 2^-1022, so a quarter of it is the subnormal 2^-1024,
    // non-zero unless results are flushed.
    volatile double quarter = tiny / 4.0;
    EXPECT_EQ(quarter, 0.0);
  }).join();
}

TEST(ExecutableMemory, RunsARetAndIsGivenBackOnce) {
  void* p = allocateExecutableMemory(4096);
  ASSERT_NE(p, nullptr);
#if defined(__x86_64__)
  // mov eax, 42; ret
  const unsigned char code[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
  std::memcpy(p, code, sizeof code);
  auto fn = reinterpret_cast<int (*)()>(p);
  EXPECT_EQ(fn(), 42);
#endif
  EXPECT_TRUE(deallocateExecutableMemory(p));
  EXPECT_FALSE(deallocateExecutableMemory(p));
  int local = 0;
  EXPECT_FALSE(deallocateExecutableMemory(&local));
  EXPECT_EQ(allocateExecutableMemory(0), nullptr);
}

TEST(Debugger, PresenceComesFromThePlatformOutput) {
  auto out = std::make_shared<platform::CapturingDebugOutput>(true);
  platform::ScopedDebugOutput scoped(out);
  EXPECT_TRUE(debuggerPresent());
  // The same installed output changes its answer, so a result remembered from the first call would
  // fail here.
  out->set_present(false);
  EXPECT_FALSE(debuggerPresent());
}

}  // namespace
