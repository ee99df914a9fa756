/*
 * Checks how a tracer is read from the text of /proc/self/status, and how debug output is written
 * and replaced. The parser gets literal texts, the system output writes into a pipe, and a
 * capturing output is installed for the length of a scope.
 */
#include "platform/debugger.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

namespace platform {
namespace {

TEST(Debugger, ParsesTracerPid) {
  const struct {
    const char* text;
    // 0 means the line was read and no tracer is there, while nullopt means it is missing or
    // malformed. The field name must start its line, and only blanks may surround the number: "
    // 17   " gives 17, but "12x" gives nothing.
    std::optional<long> expected;
  } cases[] = {
      {"Name:\tx\nState:\tR\nTracerPid:\t0\nUid:\t0\n", 0},
      {"Name:\tx\nTracerPid:\t4321\n", 4321},
      {"TracerPid:   17   \n", 17},
      {"TracerPid:\t12", 12},
      {"Name:\tx\n", std::nullopt},
      {"TracerPid:\n", std::nullopt},
      {"TracerPid:\tabc\n", std::nullopt},
      {"TracerPid:\t12x\n", std::nullopt},
      {"TracerPid:\t-3\n", std::nullopt},
      {"XTracerPid:\t5\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_tracer_pid(c.text), c.expected);
  }
}

TEST(Debugger, ReadsOwnStatus) {
  // /proc/self/status always has the line; whether a tracer is there depends
  // on how the test runs, so only the reading is checked.
  const std::optional<long> pid = tracer_pid();
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(make_system_debug_output()->debugger_present(), *pid != 0);
}

TEST(Debugger, SystemOutputWritesTextUnchanged) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Both short texts fit into the pipe's buffer, so the writes finish before anyone reads. The
  // write end is closed before the read loop, which would otherwise wait forever for the end of
  // the data.
  auto out = make_system_debug_output(fds[1]);
  out->write("first\n");
  out->write("no line end");
  ::close(fds[1]);
  std::string got;
  char buf[64];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(got, "first\nno line end");
}

TEST(Debugger, ScopedOutputReplacesAndRestores) {
  const auto before = debug_output();
  auto capture = std::make_shared<CapturingDebugOutput>(false);
  {
    ScopedDebugOutput scope(capture);
    EXPECT_EQ(debug_output(), capture);
    EXPECT_FALSE(debug_output()->debugger_present());
    capture->set_present(true);
    EXPECT_TRUE(debug_output()->debugger_present());
    debug_output()->write("x");
    EXPECT_EQ(capture->texts(), std::vector<std::string>{"x"});
  }
  // The scope brings back the very object that was installed before, not merely an equivalent one.
  EXPECT_EQ(debug_output(), before);
  set_debug_output(nullptr);  // back to the system one
  EXPECT_NE(debug_output(), nullptr);
}

}  // namespace
}  // namespace platform
