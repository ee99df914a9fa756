#include "platform/service.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/clock.hpp"
#include "platform/debugger.hpp"
#include "platform/event_log.hpp"
#include "platform/testing/isolated_child.hpp"

namespace {

struct Greeter {
  explicit Greeter(std::string w) : word(std::move(w)) {}
  std::string word;
};

int g_defaults_made = 0;
std::shared_ptr<Greeter> make_default_greeter() {
  ++g_defaults_made;
  return std::make_shared<Greeter>("default");
}

TEST(Service, TheDefaultIsMadeOnceOnFirstUseAndKept) {
  g_defaults_made = 0;
  platform::Service<Greeter> service(&make_default_greeter);
  EXPECT_EQ(g_defaults_made, 0);
  EXPECT_EQ(service.get()->word, "default");
  const auto first = service.get();
  service.set(std::make_shared<Greeter>("other"));
  service.set(nullptr);
  EXPECT_EQ(service.get(), first) << "back to the same default object";
  EXPECT_EQ(g_defaults_made, 1);
  EXPECT_FALSE(service.replaced());
}

TEST(Service, SetReturnsWhatWasInstalledSoThatHandingItBackRestores) {
  platform::Service<Greeter> service(&make_default_greeter);
  auto a = std::make_shared<Greeter>("a");
  auto b = std::make_shared<Greeter>("b");
  EXPECT_EQ(service.set(a), nullptr);  // the default was in use
  EXPECT_TRUE(service.replaced());
  EXPECT_EQ(service.get(), a);
  EXPECT_EQ(service.set(b), a);
  EXPECT_EQ(service.get(), b);
  EXPECT_EQ(service.set(a), b);
  EXPECT_EQ(service.set(nullptr), a);
  EXPECT_EQ(service.get()->word, "default");
}

TEST(ScopedService, NestedScopesRestoreInReverseOrder) {
  platform::Service<Greeter> service(&make_default_greeter);
  {
    platform::ScopedService<Greeter> outer(service, std::make_shared<Greeter>("outer"));
    EXPECT_EQ(service.get()->word, "outer");
    {
      platform::ScopedService<Greeter> inner(service, std::make_shared<Greeter>("inner"));
      EXPECT_EQ(service.get()->word, "inner");
    }
    EXPECT_EQ(service.get()->word, "outer");
  }
  EXPECT_EQ(service.get()->word, "default");
  EXPECT_FALSE(service.replaced());
}

TEST(ScopedService, TheInstalledObjectLivesWhileItIsInstalled) {
  platform::Service<Greeter> service(&make_default_greeter);
  std::weak_ptr<Greeter> watch;
  {
    auto g = std::make_shared<Greeter>("scoped");
    watch = g;
    platform::ScopedService<Greeter> scope(service, std::move(g));
    EXPECT_FALSE(watch.expired());
  }
  EXPECT_TRUE(watch.expired()) << "the slot let go of it when the scope ended";
}

// The process-wide services outlive the exit handlers: an exit handler (or
// a thread the exit does not wait for) that still uses the clock while the
// process ends finds it alive, also when the service was first used after
// the handler was registered (its static would otherwise be destroyed before
// the handler runs).
std::weak_ptr<platform::Clock> g_clock_at_exit;
std::weak_ptr<platform::DebugOutput> g_debug_output_at_exit;
std::weak_ptr<platform::EventLog> g_event_log_at_exit;
int g_exit_report_fd = -1;

extern "C" void report_services_at_exit() {
  const bool alive = !g_clock_at_exit.expired() && !g_debug_output_at_exit.expired() && !g_event_log_at_exit.expired();
  // Used as a handler would: the clock still answers.
  platform::clock()->sleep_for(std::chrono::milliseconds(1));
  const char verdict = alive ? 'A' : 'D';
  (void)!::write(g_exit_report_fd, &verdict, 1);
}

// The child ends through exit(), the one child of the tests that does: the
// exit handlers and static destructors are what it looks at.
TEST(ProcessServices, OutliveTheExitHandlers) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const platform::testing::ChildOutcome outcome = platform::testing::run_in_child([&]() -> std::string {
    ::close(fds[0]);
    g_exit_report_fd = fds[1];
    std::atexit(report_services_at_exit);
    // First use after the handler: the services' slots come to life now.
    g_clock_at_exit = platform::clock_service().get();
    g_debug_output_at_exit = platform::debug_output_service().get();
    g_event_log_at_exit = platform::event_log_service().get();
    std::exit(0);
  });
  ::close(fds[1]);
  char verdict = 0;
  const bool reported = ::read(fds[0], &verdict, 1) == 1;
  ::close(fds[0]);
  EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;
  ASSERT_TRUE(reported) << "the exit handler did not run";
  EXPECT_EQ(verdict, 'A') << "a service was destroyed before an exit handler that uses it";
}

}  // namespace
