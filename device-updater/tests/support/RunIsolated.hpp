#pragma once
// Qt supports one GUI application per process (its animation timers outlive
// the first), so tests that build an application run it in a child process
// of their own and report back whether their checks held.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace updater_test {

// Runs `body` in a forked child; its failed checks fail the calling test.
// `what` names the child in the messages ("application", "program").
inline void runIsolated(const std::function<void()>& body, const char* what) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    body();
    const char verdict = ::testing::Test::HasFailure() ? 'F' : 'P';
    std::fflush(stdout);
    std::fflush(stderr);
    (void)!::write(fds[1], &verdict, 1);
    ::_exit(0);
  }
  ::close(fds[1]);
  char verdict = 0;
  const ssize_t n = ::read(fds[0], &verdict, 1);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_EQ(n, 1) << "the " << what << " process ended early (status " << status << ")";
  EXPECT_EQ(verdict, 'P') << "checks in the " << what << " process failed (see above)";
}

}  // namespace updater_test
