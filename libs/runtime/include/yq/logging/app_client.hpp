#pragma once
// The logging front-end: ties spdlog loggers to categories.
//
// An application fills a `config` with log-level providers and the loggers
// it wants (one per category, named after the category) and calls
// `initialize` once, at start-up, before other threads log. From then on
// every registered logger has the level the highest-priority provider gives
// for its category, and library code finds the logger of its category with
// `find_logger` and logs nothing when there is none. The front-end only sets
// levels: the application owns the loggers' sinks, patterns and files.
//
// find_logger and the operations built on it take no lock; `initialize` and
// `shutdown` must run while no other thread uses the front-end. Changing the
// level of a registered logger is safe from any thread.
#include <spdlog/logger.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "yq/logging/log_level_provider.hpp"
#include "yq/symbol.hpp"

namespace yq::logging::app_client {

struct config {
  struct provider_entry {
    std::int32_t priority = 0;
    std::shared_ptr<log_level_provider> provider;
  };

  // The known categories, for the caller's information (for instance to make
  // one logger per category); initialize does not read them.
  std::vector<yq::symbol> categories;
  // Asked in order of priority, highest first; entries of equal priority in
  // the order they were appended.
  std::vector<provider_entry> providers;
  std::vector<std::shared_ptr<spdlog::logger>> loggers;
  // The level of a category that no provider knows.
  spdlog::level::level_enum default_level = spdlog::level::warn;

  config();

  config& set_default_level(spdlog::level::level_enum level);
  // Gives the logger the default level at once and appends it. A null
  // logger is ignored.
  config& add_logger(std::shared_ptr<spdlog::logger> logger);
};

// Installs the record's providers (replacing those installed before), gives
// each of its loggers the level for its category and registers it under that
// category unless the category already has a logger. Leaves the record's
// providers, loggers and categories empty.
void initialize(config&& setup);

// Sets the level of `logger` from the installed providers (the first that
// knows `category` wins), or to `default_level`.
void apply_level(yq::symbol category, spdlog::logger& logger, spdlog::level::level_enum default_level);

// The logger registered for `category` (the registry keeps it alive until
// shutdown), or null before initialize, after shutdown and for a category
// without one.
spdlog::logger* find_logger(yq::symbol category) noexcept;

// These do nothing (level_of answers off) when find_logger gives no logger.
void set_level(yq::symbol category, spdlog::level::level_enum level);
spdlog::level::level_enum level_of(yq::symbol category);
void flush(yq::symbol category);
void flush_on(yq::symbol category, spdlog::level::level_enum level);

// For every registered logger.
void flush_all();
void flush_on_all(spdlog::level::level_enum level);

// Sets the levels that the variable `prefix` + "_logging_categories" names
// (see log_level_provider.hpp) on the registered loggers.
void apply_environment_levels(const std::string& prefix);

// Forgets the providers and the loggers; find_logger answers null again.
void shutdown();

}  // namespace yq::logging::app_client
