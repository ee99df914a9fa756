/*
 * Reads MO translation tables from module resources into a map and answers lookups from it, giving
 * back the source text where no translation exists. The language code is process-wide state behind
 * a mutex, and a catalog built by name reads it once, on construction, so setLanguage has to run
 * first. The caching catalogs keep owned strings so that they can hand out references, and
 * translatedFormat keeps parsed formats on top of them. A missing resource or an unusable table
 * leaves the map as it was and raises no error.
 */
#include "yq/gp/text/TranslationCatalog.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/environment.hpp"
#include "platform/module_resources.hpp"
#include "yq/gp/diagnostics/MessageBox.hpp"
#include "yq/gp/storage/ResourceStorage.hpp"
#include "yq/gp/system/SystemInfo.hpp"

namespace YQ::GP {

namespace {

// The first word of the table tells its byte order: 0x950412DE with its four bytes reversed is
// 0xDE120495, which makes readMO switch order before it reads on.
constexpr std::uint32_t MoMagic = 0x950412DEu;
constexpr std::uint32_t MoMagicSwapped = 0xDE120495u;
constexpr const char* CatalogType = "LOCA";

// The mutex guards the code, which stays empty until setLanguage first runs.
struct Language {
  std::mutex m;
  std::string code;
};

// A function-local static is built on the first call, under the language's own guard against
// races, so other static initializers may use it too.
Language& language() {
  static Language l;
  return l;
}

// The first variable that is set decides alone, even if its language is not listed: LC_ALL=pt_BR
// with LANG=de_DE gives "ENG". Only the leading letters count, in lower case, so "de_DE.UTF-8"
// becomes "de" and then "DEU", while "C" falls through to "ENG".
std::string languageFromLocale() {
  std::optional<std::string> locale;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    locale = platform::non_empty_variable(name);
    if (locale) break;
  }
  std::string primary;
  if (locale) {
    for (char c : *locale) {
      if (!std::isalpha(static_cast<unsigned char>(c))) break;
      primary.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  if (primary == "de") return "DEU";
  if (primary == "es") return "SPA";
  if (primary == "fr") return "FRA";
  if (primary == "it") return "ITA";
  if (primary == "ja") return "JPN";
  return "ENG";
}

// Reads `length` bytes at `offset` when they lie inside the data.
std::optional<std::string> readText(Stream& stream, std::uint64_t size, std::uint32_t length, std::uint32_t offset) {
  // The sum is made in 64 bits because it could wrap in 32: offset 0xFFFFFFF0 plus length 0x20
  // would come out as 0x10 and pass.
  if (std::uint64_t{offset} + length > size) return std::nullopt;
  IStorage& storage = *stream.storage();
  storage.seek(offset, SeekFromBeginning);
  std::string text(length, '\0');
  if (length > 0 && storage.read(text.data(), length) != length) return std::nullopt;
  return text;
}

}  // namespace

// Null or empty means the language of the environment. The code is worked out before the lock is
// taken and cut to 15 characters; it is not checked against the known languages.
void setLanguage(const char* code) {
  std::string chosen = code == nullptr || *code == '\0' ? languageFromLocale() : std::string(code);
  if (chosen.size() > 15) chosen.resize(15);
  Language& l = language();
  std::lock_guard g(l.m);
  l.code = std::move(chosen);
}

// Returns a copy made under the lock, so a later setLanguage cannot change the string while the
// caller reads it.
std::string currentLanguage() {
  Language& l = language();
  std::lock_guard g(l.m);
  return l.code;
}

// With no language set yet, or a null name, nothing is loaded and lookup returns its argument.
TranslationCatalog::TranslationCatalog(const char* name) {
  const std::string lang = currentLanguage();
  if (!lang.empty() && name != nullptr) load(name, lang);
}

// "lib" with "DEU" opens the resource "lib_DEU"; an empty language opens the bare name, as
// availableLanguages does. Loading again adds to the map instead of clearing it.
void TranslationCatalog::load(const std::string& name, const std::string& language) {
  const std::string resource = language.empty() ? name : name + "_" + language;
  ResourceStream stream;
  if (!stream.open(SystemInfo::moduleHandle(), resource.c_str(), CatalogType)) return;
  readMO(stream);
  stream.close();
}

void TranslationCatalog::readMO(Stream& stream) {
  IStorage* storage = stream.storage();
  if (storage == nullptr || !storage->isOpen()) return;
  storage->seek(0, SeekFromEnd);
  const std::int64_t end = storage->tell();
  // The five 32-bit header fields take 20 bytes: magic, revision, entry count and the offsets of
  // the two tables.
  if (end < 20) return;
  const auto size = static_cast<std::uint64_t>(end);
  storage->seek(0, SeekFromBeginning);
  stream.setByteOrder(1);
  const std::uint32_t magic = stream.readUInt32();
  if (magic == MoMagicSwapped) {
    stream.setByteOrder(2);
  } else if (magic != MoMagic) {
    return;
  }
  if (stream.readUInt32() != 0) return;
  const std::uint32_t n = stream.readUInt32();
  const std::uint32_t sources = stream.readUInt32();
  const std::uint32_t translations = stream.readUInt32();
  if (n == 0) return;
  // Both tables must lie inside the data; an entry whose texts do not is
  // skipped.
  const std::uint64_t tableBytes = 8ull * n;
  if (std::uint64_t{sources} + tableBytes > size || std::uint64_t{translations} + tableBytes > size) return;
  for (std::uint32_t i = 0; i < n; ++i) {
    // Each table entry is a length and an offset, 8 bytes together. The position is set anew for
    // both tables because readText moves it to the texts.
    storage->seek(std::int64_t{sources} + 8ll * i, SeekFromBeginning);
    const std::uint32_t sourceLength = stream.readUInt32();
    const std::uint32_t sourceOffset = stream.readUInt32();
    // In an MO file the empty source text carries the catalog's own header, which must not become
    // the translation of "".
    if (sourceLength == 0) continue;
    storage->seek(std::int64_t{translations} + 8ll * i, SeekFromBeginning);
    const std::uint32_t targetLength = stream.readUInt32();
    const std::uint32_t targetOffset = stream.readUInt32();
    auto source = readText(stream, size, sourceLength, sourceOffset);
    auto target = readText(stream, size, targetLength, targetOffset);
    if (!source || !target) continue;
    // When a source text occurs twice, the later entry wins.
    m_map.insert_or_assign(std::move(*source), std::move(*target));
  }
}

// The view points into the map or, on a miss, at the caller's text, so it must not outlive either.
std::string_view TranslationCatalog::lookup(std::string_view text) const {
  const auto it = m_map.find(text);
  return it == m_map.end() ? text : std::string_view(it->second);
}

const std::string& CachedTranslationCatalog::translate(const char* text) {
  auto it = m_cache.find(text);
  if (it == m_cache.end()) {
    it = m_cache.emplace(text, std::string(m_catalog.lookup(text == nullptr ? "" : text))).first;
  }
  return it->second;
}

const std::string& TextCachedTranslationCatalog::translate(const std::string& text) {
  auto it = m_cache.find(text);
  if (it == m_cache.end()) it = m_cache.emplace(text, std::string(m_catalog.lookup(text))).first;
  return it->second;
}

CachedTranslationCatalog& applicationCatalog() {
  static CachedTranslationCatalog c("application");
  return c;
}

CachedTranslationCatalog& libraryCatalog() {
  static CachedTranslationCatalog c("lib");
  return c;
}

TextCachedTranslationCatalog& resourcesCatalog() {
  static TextCachedTranslationCatalog c("resources");
  return c;
}

// Each format is parsed once and kept under the address of the text, not its characters, so pass
// texts that stay in place unchanged, such as literals.
boost::format& translatedFormat(CachedTranslationCatalog& catalog, const char* text) {
  static std::mutex m;
  static std::map<const char*, boost::format> formats;
  std::lock_guard g(m);
  auto it = formats.find(text);
  if (it == formats.end()) it = formats.emplace(text, boost::format(catalog.translate(text))).first;
  return it->second;
}

std::string translateAfterException(const std::exception& error, const char* text) {
  static std::atomic<bool> shown{false};
  // exchange lets just the first failure show a box, even with several threads failing at once;
  // later ones go straight to the translation.
  if (!shown.exchange(true)) {
    const std::string message = std::string("Internationalization exception:\n") + error.what() + "\n( '" +
                                (text == nullptr ? "???" : text) + "' )";
    showMessageBox(message, MessageBoxButtonsOK, MessageBoxResultOK, MessageBoxIconNone, nullptr);
  }
  return text == nullptr ? std::string() : libraryCatalog().translate(text);
}

void availableLanguages(std::map<std::string, std::string>& out) {
  TranslationCatalog names;
  names.load("LanguageNames", std::string());
  for (const std::string& name : platform::module_resource_names(SystemInfo::moduleHandle(), CatalogType)) {
    // "lib_DEU" has its underscore fourth from the end and yields "DEU"; "_DEU" has no name before
    // it and is skipped. Several catalogs of one language write the same key.
    if (name.size() <= 4 || name[name.size() - 4] != '_') continue;
    const std::string code = name.substr(name.size() - 3);
    out[code] = std::string(names.lookup(code));
  }
}

}  // namespace YQ::GP
