/*
 * Tests where log levels come from: an environment variable, a list given in code, or a JSON
 * configuration. Each source ends in a provider that maps categories to levels and answers nullopt
 * for a category it has no level for. Most tests run a table of inputs and compare the provider's
 * whole map, turned into text by by_name, so unexpected extra entries fail too. The JSON reader
 * returns either a provider or an error code, and only a failing existence check throws.
 */
#include "yq/logging/log_level_provider.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/testing/scratch_dir.hpp"

namespace {

using namespace yq::logging::app_client;
using spdlog::level::level_enum;
namespace level = spdlog::level;

// The levels of a provider by category text, for readable comparisons.
std::map<std::string, level_enum> by_name(const levels_map& levels) {
  // Categories are converted to text because a failed comparison then prints names, and the
  // expected maps can be written as plain strings.
  std::map<std::string, level_enum> out;
  for (const auto& [category, value] : levels) out.emplace(category.str(), value);
  return out;
}

TEST(KnownCategories, SplitsTheBuiltInList) {
  const auto categories = known_categories();
  ASSERT_EQ(categories.size(), 8u);
  // This checks the order that the symbol type itself defines. The names are sorted again as text
  // below, so the comparison doesn't depend on the two orders being the same.
  EXPECT_TRUE(std::is_sorted(categories.begin(), categories.end()));
  std::vector<std::string> names;
  for (auto c : categories) names.push_back(c.str());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ab", "gp", "gp.resource.tracker", "qwl", "qwl.stylesheet", "uia",
                                             "uia.hidpi", "yqxml"}));
  // The eight names have 57 characters together, and each is followed by a semicolon, the last one
  // included: 57 + 8 = 65.
  EXPECT_EQ(category_list_text().size(), 65u);
  EXPECT_EQ(category_list_text().back(), ';');
}

// Sets an environment variable for one test and removes it afterwards.
class scoped_env {
 public:
  scoped_env(std::string name, const char* value) : name_(std::move(name)) {
    // A null value means the variable must not exist, which is a different case from an empty one.
    // The last argument of setenv overwrites a value that is already there.
    if (value)
      ::setenv(name_.c_str(), value, 1);
    else
      ::unsetenv(name_.c_str());
  }
  // The variable is removed, not set back to an earlier value, so tests should use names that
  // nothing else in the process needs.
  ~scoped_env() { ::unsetenv(name_.c_str()); }

 private:
  std::string name_;
};

TEST(EnvironmentLevels, ReadsKnownCategoriesFromTheVariable) {
  struct Case {
    const char* value;  // null: unset
    std::map<std::string, level_enum> expected;
  };
  // An unknown category leaves no entry, but an unknown level for a known category gives off.
  // Matching is case-sensitive, so GP:info is dropped, and both warn and warning mean level::warn.
  const Case cases[] = {
      {"gp:debug,uia:warn", {{"gp", level::debug}, {"uia", level::warn}}},
      {"gp:debug,gp:error", {{"gp", level::err}}},                     // the later piece wins
      {"gp:debug:x", {{"gp", level::off}}},                            // level text "debug:x"
      {"gp:verbose,uia:", {{"gp", level::off}, {"uia", level::off}}},  // unknown and empty level names
      {"gp,foo:debug, gp:info", {}},                                   // no colon, unknown, leading space
      {",,gp.resource.tracker:trace,,", {{"gp.resource.tracker", level::trace}}},
      {"qwl.stylesheet:warning,ab:critical,GP:info", {{"qwl.stylesheet", level::warn}, {"ab", level::critical}}},
      {"", {}},
      {nullptr, {}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each row gets a variable of its own, such as YQ_ENV_TEST_0_logging_categories, so no row can
    // see the value of another.
    const std::string prefix = "YQ_ENV_TEST_" + std::to_string(n++);
    // The object lives until the end of the round, so the variable is still set for both reads
    // below.
    scoped_env env(prefix + "_logging_categories", c.value);
    EXPECT_EQ(by_name(detail::levels_from_environment(prefix)), c.expected) << (c.value ? c.value : "(unset)");
    const auto provider = environment_log_level_provider::from_environment(prefix);
    EXPECT_EQ(by_name(provider->levels()), c.expected);
  }
}

TEST(EnvironmentLevels, ProviderAnswersOnlyForCategoriesItRead) {
  scoped_env env("YQ_ENV_PROVIDER_logging_categories", "gp:debug,uia:warn");
  const auto provider = environment_log_level_provider::from_environment("YQ_ENV_PROVIDER");
  EXPECT_EQ(provider->level_for("gp"), level::debug);
  EXPECT_EQ(provider->level_for("uia"), level::warn);
  // ab is a built-in category but is not in the variable, so the provider gives no answer instead
  // of a default level.
  EXPECT_EQ(provider->level_for("ab"), std::nullopt);
}

TEST(BasicProvider, HoldsTheGivenLevels) {
  EXPECT_EQ(basic_log_level_provider::create()->level_for("gp"), std::nullopt);
  // gp appears twice and the later level, critical, wins. custom.category is not a built-in name
  // but is kept, unlike in the environment variable.
  const std::pair<yq::symbol, level_enum> pairs[] = {
      {"gp", level::info}, {"custom.category", level::trace}, {"gp", level::critical}};
  const auto provider = basic_log_level_provider::from_levels(pairs);
  EXPECT_EQ(provider->level_for("gp"), level::critical);
  EXPECT_EQ(provider->level_for("custom.category"), level::trace);
  EXPECT_EQ(provider->level_for("uia"), std::nullopt);
  // The caller must be the only owner: the factory keeps no reference of its own.
  EXPECT_EQ(provider.use_count(), 1);
}

std::string describe(const config_file_log_level_provider::result& r) {
  if (r.has_value()) return "provider";
  return "error " + std::to_string(static_cast<int>(r.error()));
}

TEST(ConfigFile, ReadsVersionAndLevelsFromAStream) {
  struct Case {
    const char* what;
    std::string json;
    // Empty means that reading must succeed, and only then is the expected map compared.
    std::optional<config_file_error> error;
    std::map<std::string, level_enum> expected;
  };
  // The version is required and must be a JSON integer: -1, 0 and 1 are accepted, 2 is not, and
  // neither is 1.0. The value 4294967297 would become 1 if it were cut to 32 bits, so it checks
  // that the comparison uses the full number. An unknown level name is no error and gives off,
  // while a level that is not a string rejects the whole input.
  const Case cases[] = {
      {"version 1, no levels", R"({"version": 1})", {}, {}},
      {"levels",
       R"({"version": 1, "levels": {"gp": "debug", "uia": "warning"}, "other": [1]})",
       {},
       {{"gp", level::debug}, {"uia", level::warn}}},
      {"unknown category kept",
       R"({"version": 1, "levels": {"no.such.category": "err"}})",
       {},
       {{"no.such.category", level::err}}},
      {"unknown level name", R"({"version": 0, "levels": {"gp": "loud"}})", {}, {{"gp", level::off}}},
      {"version -1", R"({"version": -1})", {}, {}},
      {"version 0", R"({"version": 0})", {}, {}},
      {"version 2", R"({"version": 2})", config_file_error::unsupported_version, {}},
      {"version 1.0", R"({"version": 1.0})", config_file_error::unsupported_version, {}},
      {"version \"1\"", R"({"version": "1"})", config_file_error::unsupported_version, {}},
      {"version true", R"({"version": true})", config_file_error::unsupported_version, {}},
      {"version 2^32 + 1", R"({"version": 4294967297})", config_file_error::unsupported_version, {}},
      {"no version", R"({"levels": {}})", config_file_error::unsupported_version, {}},
      {"not an object", R"([{"version": 1}])", config_file_error::unsupported_version, {}},
      {"levels as an array", R"({"version": 1, "levels": ["gp"]})", config_file_error::invalid_levels, {}},
      {"level as a number",
       R"({"version": 1, "levels": {"gp": "info", "uia": 3}})",
       config_file_error::invalid_levels,
       {}},
      {"levels as a number", R"({"version": 1, "levels": 3})", config_file_error::invalid_levels, {}},
      {"comment", "{\"version\": 1 // one\n}", config_file_error::syntax_error, {}},
      {"block comment", R"({/* x */ "version": 1})", config_file_error::syntax_error, {}},
      {"not JSON", "version=1", config_file_error::syntax_error, {}},
      {"trailing text", R"({"version": 1} x)", config_file_error::syntax_error, {}},
      {"empty", "", config_file_error::syntax_error, {}},
      {"number out of range", R"({"version": 1, "x": 1e999})", config_file_error::syntax_error, {}},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.json);
    const auto result = config_file_log_level_provider::from_stream(in);
    if (c.error) {
      // This has to stop the test, because error() on the next line may only be asked for when
      // there is no value.
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error(), *c.error) << c.what;
    } else {
      ASSERT_TRUE(result.has_value()) << c.what << ": " << describe(result);
      EXPECT_EQ(by_name(result.value()->levels()), c.expected) << c.what;
      // Builds a new symbol from the text, so the lookup must work by name and not only with the
      // symbols the reader made.
      for (const auto& [name, value] : c.expected) EXPECT_EQ(result.value()->level_for(yq::symbol(name)), value);
    }
  }
}

TEST(ConfigFile, ReadLevelsAddsNothingWhenAValueIsWrong) {
  levels_map levels;
  // gp is valid and only uia is wrong, so a reader that stored entries as it went would leave gp
  // behind in the map.
  EXPECT_FALSE(read_levels(nlohmann::json::parse(R"({"levels": {"gp": "info", "uia": 3}})"), levels));
  EXPECT_TRUE(levels.empty());
  // A missing levels member counts as success and also adds nothing.
  EXPECT_TRUE(read_levels(nlohmann::json::parse(R"({"version": 1})"), levels));
  EXPECT_TRUE(levels.empty());
}

class ConfigFileOnDisk : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& text) {
    const auto path = dir_ / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a test reads it.
    std::ofstream(path) << text;
    return path;
  }
  platform::testing::ScratchDir scratch_;
  // Must stay below scratch_, because members are initialised in the order of their declaration
  // and this one takes its path from it.
  const std::filesystem::path dir_ = scratch_.path();
};

TEST_F(ConfigFileOnDisk, ReadsAFile) {
  const auto result =
      config_file_log_level_provider::from_file(write("logging.json", R"({"version": 1, "levels": {"gp": "trace"}})"));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result.value()->level_for("gp"), level::trace);
  EXPECT_EQ(config_file_log_level_provider::from_file(write("bad.json", "{")).error(), config_file_error::syntax_error);
}

TEST_F(ConfigFileOnDisk, MissingFilesAreNoFile) {
  // The content is valid JSON, so the error for the path below this file comes from the path
  // alone. The directory itself is tested as well: it exists, but it also counts as no file.
  const auto file = write("regular", "{}");
  // On Linux a path below a regular file does not exist (ENOTDIR), like a
  // missing one.
  for (const auto& path : {dir_ / "missing.json", file / "below.json", dir_})
    EXPECT_EQ(config_file_log_level_provider::from_file(path).error(), config_file_error::no_file) << path;
}

TEST_F(ConfigFileOnDisk, AnExistenceCheckThatFailsThrows) {
  // A symbolic-link loop cannot be resolved: the check fails with ELOOP.
  std::filesystem::create_symlink(dir_ / "loop_b", dir_ / "loop_a");
  // The first link was made while its target did not exist yet, which is allowed. This one closes
  // the loop.
  std::filesystem::create_symlink(dir_ / "loop_a", dir_ / "loop_b");
  try {
    config_file_log_level_provider::from_file(dir_ / "loop_a");
    // Reached only when the call above returns normally, which would mean the failed check was
    // mistaken for a missing file.
    ADD_FAILURE() << "no exception";
  } catch (const std::filesystem::filesystem_error& e) {
    // The message must name the operation that failed, which shows that the exception comes from
    // the existence check and not from opening the file.
    EXPECT_NE(std::string(e.what()).find("exists"), std::string::npos) << e.what();
    EXPECT_EQ(e.code(), std::errc::too_many_symbolic_link_levels);
    EXPECT_EQ(e.path1(), dir_ / "loop_a");
  }
}

}  // namespace
