/*
 * Checks reading variables from the real process environment and from a fixed map that stands in
 * for it during a scope. A variable that is set but empty must stay distinct from one that is
 * missing.
 */
#include "platform/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace platform;

TEST(EnvironmentTest, ProcessEnvironmentReadsTheRealVariables) {
  ::setenv("YQ_ENVIRONMENT_TEST", "", 1);
  auto env = make_process_environment();
  EXPECT_EQ(env->get("YQ_ENVIRONMENT_TEST"), std::string());
  ::unsetenv("YQ_ENVIRONMENT_TEST");
  // The same reader sees the removal, so it must not keep values from its creation.
  EXPECT_EQ(env->get("YQ_ENVIRONMENT_TEST"), std::nullopt);
}

TEST(EnvironmentTest, ScopedFixedEnvironmentReplacesAndRestores) {
  ::setenv("YQ_ENVIRONMENT_TEST", "real", 1);
  {
    ScopedEnvironment scope(
        std::make_shared<FixedEnvironment>(std::map<std::string, std::string>{{"A", "1"}, {"EMPTY", ""}}));
    EXPECT_EQ(environment()->get("A"), "1");
    // The map replaces the real variables and is not laid over them.
    EXPECT_EQ(environment()->get("YQ_ENVIRONMENT_TEST"), std::nullopt);
    EXPECT_EQ(environment()->get("EMPTY"), std::string());
    EXPECT_EQ(non_empty_variable("EMPTY"), std::nullopt);
    EXPECT_EQ(non_empty_variable("A"), "1");
  }
  EXPECT_EQ(environment()->get("YQ_ENVIRONMENT_TEST"), "real");
  ::unsetenv("YQ_ENVIRONMENT_TEST");
}

}  // namespace
