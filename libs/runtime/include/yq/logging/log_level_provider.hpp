#pragma once
// Log-level providers: where the logging front-end (app_client.hpp) gets the
// level of each category from.
//
// A provider answers, for a category, a level or nothing. It is filled once
// when it is made and never changes afterwards, so it may be asked from any
// thread. Three kinds exist: levels given in code, levels read from an
// environment variable, and levels read from a JSON configuration file.
//
// The environment variable is named by the caller's prefix followed by
// "_logging_categories" and holds comma-separated pieces "category:level",
// for instance "gp:debug,uia:warn"; unknown categories and malformed pieces
// are skipped, unknown level names mean "off".
//
// The configuration file is one JSON object (comments are not allowed):
//   { "version": 1, "levels": { "gp": "debug", "uia": "warning" } }
// "version" is required, an integer of at most 1; "levels" is optional, an
// object whose values are level names. Other members are ignored.
//
// Level names are spdlog's: "trace", "debug", "info", "warning" (or "warn"),
// "error" (or "err"), "critical" and "off", compared exactly.
#include <spdlog/common.h>

#include <boost/container/flat_map.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "yq/symbol.hpp"

namespace yq::logging::app_client {

// One level per category, ordered by the symbols' node addresses.
using levels_map = boost::container::flat_map<yq::symbol, spdlog::level::level_enum, std::less<yq::symbol>>;

class log_level_provider {
 public:
  virtual ~log_level_provider() = default;
  // The level for `category`, or nothing when the provider has none.
  virtual std::optional<spdlog::level::level_enum> level_for(yq::symbol category) const = 0;
};

namespace detail {

// The part shared by the three providers: a levels map searched by symbol.
class levels_provider : public log_level_provider {
 public:
  std::optional<spdlog::level::level_enum> level_for(yq::symbol category) const override;
  const levels_map& levels() const noexcept { return levels_; }

 protected:
  levels_provider() = default;
  explicit levels_provider(levels_map levels) : levels_(std::move(levels)) {}
  levels_map levels_;
};

// The levels that the variable `prefix` + "_logging_categories" sets for
// known categories; empty when the variable is unset or empty.
levels_map levels_from_environment(const std::string& prefix);

}  // namespace detail

// Levels given in code.
class basic_log_level_provider final : public detail::levels_provider {
 public:
  // A provider that knows no category.
  static std::shared_ptr<basic_log_level_provider> create();
  // A provider with the given levels; when a category comes twice, the later
  // pair holds.
  static std::shared_ptr<basic_log_level_provider> from_levels(
      std::span<const std::pair<yq::symbol, spdlog::level::level_enum>> levels);

 private:
  using levels_provider::levels_provider;
};

// Levels read once from the environment.
class environment_log_level_provider final : public detail::levels_provider {
 public:
  static std::shared_ptr<environment_log_level_provider> from_environment(std::string prefix);

 private:
  using levels_provider::levels_provider;
};

enum class config_file_error { no_file = 0, syntax_error = 1, unsupported_version = 2, invalid_levels = 3 };

// A provider, or the reason there is none.
template <typename Provider>
class provider_or_error {
 public:
  provider_or_error(std::shared_ptr<Provider> provider) : value_(std::move(provider)) {}
  provider_or_error(config_file_error error) : value_(error) {}

  bool has_value() const noexcept { return value_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }
  // Valid only with has_value() / without it.
  const std::shared_ptr<Provider>& value() const { return std::get<0>(value_); }
  config_file_error error() const { return std::get<1>(value_); }

 private:
  std::variant<std::shared_ptr<Provider>, config_file_error> value_;
};

// Levels read once from a JSON configuration file.
class config_file_log_level_provider final : public detail::levels_provider {
 public:
  using result = provider_or_error<config_file_log_level_provider>;

  // no_file when the path does not exist, is a folder or cannot be opened.
  // Throws std::filesystem::filesystem_error ("exists") when the existence
  // of the path cannot be checked.
  static result from_file(const std::filesystem::path& path);
  static result from_stream(std::istream& in);

 private:
  config_file_log_level_provider() = default;
};

// Whether the document is an object with an integer "version" of at most 1.
bool check_version(const nlohmann::json& document);
// Adds the document's "levels" to `levels`: true when there are none, or when
// "levels" is an object whose values are all strings; false (nothing added)
// otherwise. Any category name is accepted.
bool read_levels(const nlohmann::json& document, levels_map& levels);

// --- The category list -------------------------------------------------------

// The list of known categories as stored: every name followed by ';'.
std::string_view category_list_text() noexcept;

// Where a resource registry keeps the list: type "txt", this name, number 1.
inline constexpr std::string_view category_list_type = "txt";
inline constexpr std::string_view category_list_name = "yq_logging_categories";
inline constexpr std::int32_t category_list_number = 1;

using category_list_registrar = void (*)(yq::symbol type, yq::symbol name, std::int32_t number,
                                         std::span<const std::byte> bytes);
using category_list_lookup = std::span<const std::byte> (*)(yq::symbol name);

// Hands the list text to a resource registry through `registrar` (under the
// type, name and number above) and lets known_categories resolve the list by
// name through `lookup` from then on. The registry's start-up code calls it
// once, before any thread exists; the registrar's exceptions propagate and
// leave the lookup as it was.
void register_category_list(category_list_registrar registrar, category_list_lookup lookup);

// The known categories, unique, ordered by node address: the list resolved
// through the registered lookup, or the built-in text when none is
// registered. The lookup's exceptions propagate.
std::vector<yq::symbol> known_categories();

}  // namespace yq::logging::app_client
