#include "yq/logging/app_client.hpp"

#include <algorithm>
#include <atomic>
#include <boost/container/flat_map.hpp>

namespace yq::logging::app_client {

namespace {

// False until initialize completes; set only after the registry is complete,
// so that a reader that sees it true sees the whole registry. Trivially
// destructible: it still answers after the state below is destroyed at exit.
constinit std::atomic<bool> ready{false};

struct front_end_state {
  // Highest priority first.
  std::vector<std::shared_ptr<log_level_provider>> providers;
  // At most one logger per category.
  boost::container::flat_map<yq::symbol, std::shared_ptr<spdlog::logger>, std::less<yq::symbol>> loggers;

  ~front_end_state() { ready.store(false); }
};

front_end_state& state() {
  static front_end_state s;
  return s;
}

}  // namespace

config::config() : categories(known_categories()) {}

config& config::set_default_level(spdlog::level::level_enum level) {
  default_level = level;
  return *this;
}

config& config::add_logger(std::shared_ptr<spdlog::logger> logger) {
  if (!logger) return *this;
  logger->set_level(default_level);
  loggers.push_back(std::move(logger));
  return *this;
}

void initialize(config&& setup) {
  std::stable_sort(
      setup.providers.begin(), setup.providers.end(),
      [](const config::provider_entry& a, const config::provider_entry& b) { return a.priority > b.priority; });
  std::vector<std::shared_ptr<log_level_provider>> providers;
  providers.reserve(setup.providers.size());
  for (const auto& entry : setup.providers)
    if (entry.provider) providers.push_back(entry.provider);

  front_end_state& s = state();
  s.providers = std::move(providers);
  for (const auto& logger : setup.loggers) {
    if (!logger) continue;
    const yq::symbol category = yq::symbol::intern(logger->name());
    apply_level(category, *logger, setup.default_level);
    s.loggers.emplace(category, logger);  // keeps a logger registered before
  }
  ready.store(true);

  setup.loggers = {};
  setup.providers = {};
  setup.categories = {};
}

void apply_level(yq::symbol category, spdlog::logger& logger, spdlog::level::level_enum default_level) {
  spdlog::level::level_enum level = default_level;
  for (const auto& provider : state().providers) {
    if (const auto answer = provider->level_for(category)) {
      level = *answer;
      break;
    }
  }
  logger.set_level(level);
}

spdlog::logger* find_logger(yq::symbol category) noexcept {
  if (!ready.load()) return nullptr;
  const auto& loggers = state().loggers;
  const auto it = loggers.find(category);
  return it != loggers.end() ? it->second.get() : nullptr;
}

void set_level(yq::symbol category, spdlog::level::level_enum level) {
  if (spdlog::logger* logger = find_logger(category)) logger->set_level(level);
}

spdlog::level::level_enum level_of(yq::symbol category) {
  const spdlog::logger* logger = find_logger(category);
  return logger != nullptr ? logger->level() : spdlog::level::off;
}

void flush(yq::symbol category) {
  if (spdlog::logger* logger = find_logger(category)) logger->flush();
}

void flush_on(yq::symbol category, spdlog::level::level_enum level) {
  if (spdlog::logger* logger = find_logger(category)) logger->flush_on(level);
}

// The registry is empty whenever the front-end is not ready; the check also
// keeps these away from the state once it is destroyed at exit.
void flush_all() {
  if (!ready.load()) return;
  for (const auto& entry : state().loggers) entry.second->flush();
}

void flush_on_all(spdlog::level::level_enum level) {
  if (!ready.load()) return;
  for (const auto& entry : state().loggers) entry.second->flush_on(level);
}

void apply_environment_levels(const std::string& prefix) {
  for (const auto& [category, level] : detail::levels_from_environment(prefix)) set_level(category, level);
}

void shutdown() {
  ready.store(false);
  front_end_state& s = state();
  s.providers.clear();
  s.loggers.clear();
}

}  // namespace yq::logging::app_client
