/*
 * Supplies log levels per category from three sources: pairs given in code, an environment
 * variable and a JSON document. Each source is reduced to a levels_map that level_for searches; a
 * category without an entry yields nullopt, which leaves the fallback to the caller. The
 * environment path accepts just the names from known_categories(), while the JSON path interns
 * whatever names it reads. Known names come from the built-in text until register_category_list
 * publishes a lookup, after which the bytes that lookup returns are used.
 */
#include "yq/logging/log_level_provider.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>

namespace yq::logging::app_client {

namespace {

// The list of known categories, each name followed by ';'.
constexpr char builtin_category_list[] = "gp;gp.resource.tracker;yqxml;uia;uia.hidpi;ab;qwl;qwl.stylesheet;";

// Set once by the resource registry's start-up code; null without one.
constinit std::atomic<category_list_lookup> registered_lookup{nullptr};

// spdlog's from_str answers off for a name it does not know, so a misspelled level silences its
// category and raises no error.
spdlog::level::level_enum level_from_name(std::string_view name) { return spdlog::level::from_str(std::string(name)); }

}  // namespace

namespace detail {

std::optional<spdlog::level::level_enum> levels_provider::level_for(yq::symbol category) const {
  const auto it = levels_.find(category);
  if (it == levels_.end()) return std::nullopt;
  return it->second;
}

levels_map levels_from_environment(const std::string& prefix) {
  const std::string variable = prefix + "_logging_categories";
  const char* value = std::getenv(variable.c_str());
  levels_map levels;
  if (value == nullptr) return levels;
  const std::vector<yq::symbol> known = known_categories();
  levels.reserve(known.size());

  const std::string_view text(value);
  // For "gp:debug,uia:err" the first comma is at 8, so the next piece starts at 9; the last piece
  // ends at 16 and begin becomes 17, past the size, which ends the loop. A trailing comma yields
  // an empty piece, skipped for want of a colon.
  for (std::size_t begin = 0; begin <= text.size();) {
    std::size_t comma = text.find(',', begin);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view piece = text.substr(begin, comma - begin);
    begin = comma + 1;

    const std::size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = piece.substr(0, colon);
    // The name is matched against the known texts, never interned.
    for (const yq::symbol category : known) {
      if (category.view() == name) {
        // A repeated category keeps its last level: "ab:info,ab:err" leaves err. Names are
        // compared without trimming, so a space after a comma makes the name unknown and the entry
        // is ignored.
        levels.insert_or_assign(category, level_from_name(piece.substr(colon + 1)));
        break;
      }
    }
  }
  return levels;
}

}  // namespace detail

std::shared_ptr<basic_log_level_provider> basic_log_level_provider::create() {
  return std::shared_ptr<basic_log_level_provider>(new basic_log_level_provider());
}

std::shared_ptr<basic_log_level_provider> basic_log_level_provider::from_levels(
    std::span<const std::pair<yq::symbol, spdlog::level::level_enum>> levels) {
  levels_map map;
  map.reserve(levels.size());
  for (const auto& [category, level] : levels) map.insert_or_assign(category, level);
  return std::shared_ptr<basic_log_level_provider>(new basic_log_level_provider(std::move(map)));
}

std::shared_ptr<environment_log_level_provider> environment_log_level_provider::from_environment(std::string prefix) {
  return std::shared_ptr<environment_log_level_provider>(
      new environment_log_level_provider(detail::levels_from_environment(prefix)));
}

config_file_log_level_provider::result config_file_log_level_provider::from_file(const std::filesystem::path& path) {
  std::error_code ec;
  // A missing file does not set ec; only a failed query, such as a denied directory, does. That
  // failure is thrown, while absence is reported as no_file.
  const bool exists = std::filesystem::exists(path, ec);
  if (ec) throw std::filesystem::filesystem_error("exists", path, ec);
  // A directory is ruled out here because on some platforms an ifstream opens one successfully,
  // and it would then surface as a syntax error.
  if (!exists || std::filesystem::is_directory(path, ec)) return config_file_error::no_file;
  std::ifstream in(path);
  if (!in.is_open()) return config_file_error::no_file;
  return from_stream(in);
}

config_file_log_level_provider::result config_file_log_level_provider::from_stream(std::istream& in) {
  std::shared_ptr<config_file_log_level_provider> provider(new config_file_log_level_provider());
  provider->levels_.reserve(known_categories().size());
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(in, nullptr, true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::parse_error&) {
    return config_file_error::syntax_error;
  } catch (const nlohmann::json::out_of_range&) {
    // A number too large for a double ("1e999") is bad input like any other.
    return config_file_error::syntax_error;
  }
  if (!check_version(document)) return config_file_error::unsupported_version;
  if (!read_levels(document, provider->levels_)) return config_file_error::invalid_levels;
  return provider;
}

// Requires an integer member "version" no greater than 1. The values 2, 1.0 and "1" are refused,
// as is a document that is not an object.
bool check_version(const nlohmann::json& document) {
  if (!document.is_object()) return false;
  const auto version = document.find("version");
  if (version == document.end() || !version->is_number_integer()) return false;
  // Compared in full: a huge number is not read as its low 32 bits.
  if (version->is_number_unsigned()) return version->get<std::uint64_t>() <= 1;
  return version->get<std::int64_t>() <= 1;
}

bool read_levels(const nlohmann::json& document, levels_map& levels) {
  if (!document.is_object()) return true;
  const auto member = document.find("levels");
  if (member == document.end()) return true;
  if (!member->is_object()) return false;
  // All values are checked before the first insertion, so a false result leaves the caller's map
  // as it was.
  for (const auto& entry : member->items())
    if (!entry.value().is_string()) return false;
  for (const auto& entry : member->items())
    levels.insert_or_assign(yq::symbol::intern(entry.key()),
                            level_from_name(entry.value().get_ref<const std::string&>()));
  return true;
}

std::string_view category_list_text() noexcept {
  return std::string_view(builtin_category_list, sizeof builtin_category_list - 1);
}

void register_category_list(category_list_registrar registrar, category_list_lookup lookup) {
  const std::string_view text = category_list_text();
  registrar(yq::symbol::intern_static(category_list_type), yq::symbol::intern_static(category_list_name),
            category_list_number, std::as_bytes(std::span<const char>(text.data(), text.size())));
  // The release store pairs with the acquire load in known_categories(): a thread that sees the
  // lookup also sees the registration done before it.
  registered_lookup.store(lookup, std::memory_order_release);
}

std::vector<yq::symbol> known_categories() {
  std::string_view text = category_list_text();
  if (const category_list_lookup lookup = registered_lookup.load(std::memory_order_acquire)) {
    const std::span<const std::byte> bytes = lookup(yq::symbol::intern_static(category_list_name));
    text = std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // The set drops duplicate names. Interning copies the text, so the symbols do not depend on the
  // looked-up bytes staying in place.
  std::set<yq::symbol> unique;
  // Every name ends at a ';' or at the end of the bytes; empty names are
  // skipped.
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find(';', begin);
    if (end == std::string_view::npos) end = text.size();
    if (end > begin) unique.insert(yq::symbol::intern(text.substr(begin, end - begin)));
    begin = end + 1;
  }
  return std::vector<yq::symbol>(unique.begin(), unique.end());
}

}  // namespace yq::logging::app_client
