#pragma once
// Qt supports one GUI application per process (its animation timers outlive
// the first), so tests that build an application run it in a child process
// of their own and report back whether their checks held.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/testing/isolated_child.hpp"

namespace updater_test {

// Runs `body` in a forked child; its failed checks fail the calling test, and
// so does a child that dies or is stuck. `what` names the child in the
// messages ("application", "program").
inline void runIsolated(const std::function<void()>& body, const char* what) {
  // What the parent has written is out before the child copies the buffers.
  std::fflush(stdout);
  std::fflush(stderr);
  const platform::testing::ChildOutcome outcome = platform::testing::run_in_child([&]() -> std::string {
    body();
    // The child ends with _exit, which writes out no buffer: its checks'
    // messages go out here.
    std::fflush(stdout);
    std::fflush(stderr);
    return ::testing::Test::HasFailure() ? "checks failed (see above)" : "";
  });
  EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << "the " << what << " process: " << outcome.text;
}

}  // namespace updater_test
