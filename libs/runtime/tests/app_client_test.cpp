/*
 * Tests the registry of loggers by category: which level a logger gets at initialize, which logger
 * a category keeps, and how level and flush calls reach the registered ones. The registry is
 * shared state behind free functions, so the fixture shuts it down after each test. Most tests
 * fill a config, move it into initialize and then compare the logger itself with what the lookup
 * functions report.
 */
#include "yq/logging/app_client.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/null_sink.h>

#include <cstdlib>
#include <mutex>

namespace {

using namespace yq::logging::app_client;
namespace level = spdlog::level;

// The sink drops all output, so these loggers serve only for their name and level.
std::shared_ptr<spdlog::logger> null_logger(const std::string& name) {
  return std::make_shared<spdlog::logger>(name, std::make_shared<spdlog::sinks::null_sink_mt>());
}

// Counts flushes, to see flush_all reach every logger.
class flush_counting_sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  int flushes = 0;

 protected:
  void sink_it_(const spdlog::details::log_msg&) override {}
  // base_sink calls this once for each flush of a logger that owns the sink.
  void flush_() override { ++flushes; }
};

std::shared_ptr<log_level_provider> provider_of(std::initializer_list<std::pair<yq::symbol, level::level_enum>> l) {
  const std::vector<std::pair<yq::symbol, level::level_enum>> pairs(l);
  return basic_log_level_provider::from_levels(pairs);
}

class AppClient : public ::testing::Test {
 protected:
  // Runs even when an ASSERT ends a test early, so no logger stays registered for the next test.
  void TearDown() override { shutdown(); }
};

TEST_F(AppClient, NothingAnswersBeforeInitialize) {
  EXPECT_EQ(find_logger("gp"), nullptr);
  EXPECT_EQ(level_of("gp"), level::off);
  // Changes nothing and does not crash.
  set_level("gp", level::trace);
  flush("gp");
  flush_on("gp", level::err);
  flush_all();
  flush_on_all(level::err);
  // Looking again shows that none of the calls above created a logger as a side effect.
  EXPECT_EQ(find_logger("gp"), nullptr);
}

TEST_F(AppClient, ConfigStartsWithTheKnownCategoriesAndWarn) {
  config setup;
  EXPECT_EQ(setup.categories, known_categories());
  EXPECT_TRUE(setup.providers.empty());
  EXPECT_TRUE(setup.loggers.empty());
  EXPECT_EQ(setup.default_level, level::warn);
}

TEST_F(AppClient, AddLoggerSetsTheDefaultLevelAtOnce) {
  config setup;
  const auto logger = null_logger("gp");
  // Starting at trace, the logger can reach err only through add_logger.
  logger->set_level(level::trace);
  // The default level is set before the logger is added, since adding applies it. The null logger
  // is dropped, which leaves the size at 1.
  setup.set_default_level(level::err).add_logger(logger).add_logger(nullptr);
  EXPECT_EQ(logger->level(), level::err);
  EXPECT_EQ(setup.loggers.size(), 1u);
  EXPECT_EQ(find_logger("gp"), nullptr) << "not registered before initialize";
}

TEST_F(AppClient, HighestPriorityProviderWins) {
  struct Case {
    const char* what;
    std::vector<config::provider_entry> providers;
    level::level_enum expected;
  };
  const auto debug = provider_of({{"gp", level::debug}});
  const auto error = provider_of({{"gp", level::err}});
  const auto other = provider_of({{"uia", level::trace}});
  // Each entry pairs a priority with a provider. The larger number wins wherever it stands in the
  // list, a tie goes to the entry appended first, and a provider without the category is passed
  // over.
  const Case cases[] = {
      {"10 before 5", {{10, debug}, {5, error}}, level::debug},
      {"5 appended first", {{5, error}, {10, debug}}, level::debug},
      {"equal priority: first appended", {{7, error}, {7, debug}}, level::err},
      {"equal priority, other order", {{7, debug}, {7, error}}, level::debug},
      {"higher provider without the category", {{20, other}, {1, error}}, level::err},
      {"no provider knows it: default", {{3, other}}, level::warn},
  };
  for (const auto& c : cases) {
    config setup;
    setup.providers = c.providers;
    const auto logger = null_logger("gp");
    // Filling the list directly bypasses add_logger, so the level checked below comes from
    // initialize alone.
    setup.loggers.push_back(logger);
    initialize(std::move(setup));
    // Reading the config after the move is intended: initialize is expected to leave all three
    // lists empty.
    EXPECT_TRUE(setup.providers.empty() && setup.loggers.empty() && setup.categories.empty()) << c.what;
    EXPECT_EQ(logger->level(), c.expected) << c.what;
    EXPECT_EQ(level_of("gp"), c.expected) << c.what;
    // A registered logger survives another initialize, so without this the first case's "gp" would
    // stay in place for the later cases.
    shutdown();
  }
}

TEST_F(AppClient, DefaultLevelForCategoriesNoProviderKnows) {
  config setup;
  setup.providers.push_back({1, provider_of({{"gp", level::info}})});
  setup.set_default_level(level::critical);
  const auto uia = null_logger("uia");
  const auto app = null_logger("my.app");
  setup.loggers = {uia, app};
  initialize(std::move(setup));
  EXPECT_EQ(uia->level(), level::critical);
  EXPECT_EQ(find_logger("uia"), uia.get());
  EXPECT_EQ(find_logger("my.app"), app.get()) << "any logger name is a category";
  // A provider knowing a category is not enough; it takes a logger to register one.
  EXPECT_EQ(find_logger("gp"), nullptr);
}

// Registration and levels are separate: only the first logger of a category can be found by name,
// but every logger in the config gets its level.
TEST_F(AppClient, FirstLoggerOfACategoryIsRegistered) {
  config setup;
  setup.providers.push_back({0, provider_of({{"gp", level::info}})});
  const auto first = null_logger("gp");
  const auto second = null_logger("gp");
  setup.loggers = {first, second};
  initialize(std::move(setup));
  EXPECT_EQ(find_logger("gp"), first.get());
  EXPECT_EQ(first->level(), level::info);
  EXPECT_EQ(second->level(), level::info) << "the second still gets its level";

  // Initialising again replaces the providers and keeps registered loggers.
  config again;
  again.providers.push_back({0, provider_of({{"gp", level::trace}, {"ab", level::debug}})});
  const auto third = null_logger("gp");
  const auto ab = null_logger("ab");
  again.loggers = {third, ab};
  initialize(std::move(again));
  EXPECT_EQ(find_logger("gp"), first.get());
  // The third logger takes trace from the new provider although the first keeps the registration.
  EXPECT_EQ(third->level(), level::trace);
  EXPECT_EQ(find_logger("ab"), ab.get());
  EXPECT_EQ(ab->level(), level::debug);
}

// Nothing is logged here, so each counted flush comes from an explicit call: flush("gp") brings
// sink_a to 1, then flush_all brings it to 2 and sink_b to 1.
TEST_F(AppClient, LevelsAndFlushingOfRegisteredLoggers) {
  const auto sink_a = std::make_shared<flush_counting_sink>();
  const auto sink_b = std::make_shared<flush_counting_sink>();
  const auto gp = std::make_shared<spdlog::logger>("gp", sink_a);
  const auto uia = std::make_shared<spdlog::logger>("uia", sink_b);
  config setup;
  setup.loggers = {gp, uia};
  initialize(std::move(setup));

  set_level("gp", level::debug);
  EXPECT_EQ(gp->level(), level::debug);
  EXPECT_EQ(level_of("gp"), level::debug);
  flush_on("gp", level::info);
  EXPECT_EQ(gp->flush_level(), level::info);
  flush("gp");
  EXPECT_EQ(sink_a->flushes, 1);
  flush_all();
  EXPECT_EQ(sink_a->flushes, 2);
  EXPECT_EQ(sink_b->flushes, 1);
  flush_on_all(level::critical);
  EXPECT_EQ(gp->flush_level(), level::critical);
  EXPECT_EQ(uia->flush_level(), level::critical);

  shutdown();
  EXPECT_EQ(find_logger("gp"), nullptr);
  EXPECT_EQ(level_of("gp"), level::off);
  flush_all();
  EXPECT_EQ(sink_a->flushes, 2) << "nothing left to flush after shutdown";
  set_level("gp", level::trace);
  // The test still owns the logger, but after shutdown the registry no longer reaches it, so it
  // keeps debug.
  EXPECT_EQ(gp->level(), level::debug);
}

TEST_F(AppClient, EnvironmentLevels) {
  const auto gp = null_logger("gp");
  const auto uia = null_logger("uia");
  config setup;
  setup.loggers = {gp, uia};
  initialize(std::move(setup));
  // Pins the starting level, so that the later checks show what the environment changed.
  ASSERT_EQ(gp->level(), level::warn);

  ::unsetenv("YQ_APP_CLIENT_UNSET_logging_categories");
  // The variable's name is the given prefix followed by "_logging_categories". With it unset, the
  // levels stay as they are.
  apply_environment_levels("YQ_APP_CLIENT_UNSET");
  EXPECT_EQ(gp->level(), level::warn);
  EXPECT_EQ(uia->level(), level::warn);

  ::setenv("YQ_APP_CLIENT_logging_categories", "gp:trace,ab:debug,uia:nonsense", 1);
  // The value lists category:level pairs. A level name that is not known turns the logger off, as
  // uia shows, and a category without a logger is ignored. The variable is removed right after the
  // call so that it cannot affect other tests.
  apply_environment_levels("YQ_APP_CLIENT");
  ::unsetenv("YQ_APP_CLIENT_logging_categories");
  EXPECT_EQ(gp->level(), level::trace);
  EXPECT_EQ(uia->level(), level::off);
  EXPECT_EQ(find_logger("ab"), nullptr) << "a category without a logger stays without";
}

}  // namespace
