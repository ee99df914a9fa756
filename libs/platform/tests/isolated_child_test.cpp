#include "platform/testing/isolated_child.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>

namespace {

using platform::testing::ChildOutcome;

// How each way of ending a child comes back to the parent: its result, its
// text, the signal and the wait status.
TEST(IsolatedChild, TellsHowTheChildEnded) {
  struct Case {
    const char* name;
    std::function<std::string()> body;
    ChildOutcome::Result result;
    std::string text;
    int signal;
    int exit_code;  // -1: ended by the signal
  };
  const Case cases[] = {
      {"checks held", [] { return std::string(); }, ChildOutcome::passed, "", 0, 0},
      {"a check failed", [] { return std::string("wrong"); }, ChildOutcome::failed, "wrong", 0, 1},
      {"skipped", [] { return std::string("skip: no kernel support"); }, ChildOutcome::skipped, "no kernel support", 0,
       1},
      {"threw", []() -> std::string { throw std::runtime_error("bad"); }, ChildOutcome::failed, "exception: bad", 0, 1},
      {"crashed",
       []() -> std::string {
         ::signal(SIGABRT, SIG_DFL);
         ::raise(SIGABRT);
         return "still running";
       },
       ChildOutcome::failed, "the child ended by signal " + std::to_string(SIGABRT), SIGABRT, -1},
  };
  for (const Case& c : cases) {
    const ChildOutcome outcome = platform::testing::run_in_child(c.body);
    EXPECT_EQ(outcome.result, c.result) << c.name;
    EXPECT_EQ(outcome.text, c.text) << c.name;
    EXPECT_EQ(outcome.signal, c.signal) << c.name;
    if (c.exit_code < 0) {
      EXPECT_TRUE(WIFSIGNALED(outcome.status) && WTERMSIG(outcome.status) == c.signal) << c.name;
    } else {
      EXPECT_TRUE(WIFEXITED(outcome.status) && WEXITSTATUS(outcome.status) == c.exit_code) << c.name;
    }
  }
}

// A child that never ends is killed at the limit; the outcome says so and
// has no status of its own. The body
// waits for a signal that never comes: the outcome does not depend on speed.
TEST(IsolatedChild, StuckChildIsKilledAndReported) {
  const ChildOutcome outcome = platform::testing::run_in_child(
      []() -> std::string {
        for (;;) ::pause();
      },
      std::chrono::seconds(1));
  EXPECT_EQ(outcome.result, ChildOutcome::failed);
  EXPECT_NE(outcome.text.find("did not end within 1 s and was killed (stuck)"), std::string::npos) << outcome.text;
  EXPECT_EQ(outcome.status, -1);
}

// A program started through fork and exec: its exit and its status come
// back, and one that never ends is killed at the limit.
TEST(IsolatedChild, WaitsForAProgramAtMostTheLimit) {
  const auto start = [](const char* program, const char* argument) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execlp(program, program, argument, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  };
  const ChildOutcome ok = platform::testing::wait_for_program(start("true", nullptr));
  EXPECT_EQ(ok.result, ChildOutcome::passed) << ok.text;
  EXPECT_TRUE(WIFEXITED(ok.status) && WEXITSTATUS(ok.status) == 0);

  const ChildOutcome refused = platform::testing::wait_for_program(start("false", nullptr));
  EXPECT_EQ(refused.result, ChildOutcome::failed);
  EXPECT_EQ(refused.text, "the child exited with status 1");
  EXPECT_TRUE(WIFEXITED(refused.status) && WEXITSTATUS(refused.status) == 1);

  const pid_t sleeper = start("sleep", "infinity");
  const ChildOutcome stuck = platform::testing::wait_for_program(sleeper, std::chrono::seconds(1));
  EXPECT_EQ(stuck.result, ChildOutcome::failed);
  EXPECT_NE(stuck.text.find("did not end within 1 s and was killed (stuck)"), std::string::npos) << stuck.text;
  EXPECT_EQ(stuck.status, -1);
  EXPECT_EQ(::waitpid(sleeper, nullptr, WNOHANG), -1) << "it was reaped";
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
