#pragma once
// Translations of user-visible texts.
//
// A catalog named N in language L is the "LOCA" resource "N_L" of the
// library's module, holding a GNU gettext MO catalog. A process-wide language
// code ("ENG", "DEU", "FRA", "SPA", "ITA", "JPN") chooses the resources.
#include <boost/format.hpp>
#include <exception>
#include <map>
#include <string>
#include <string_view>

#include "yq/gp/storage/Stream.hpp"

namespace YQ::GP {

// Sets the current language (at most 15 characters are kept). A null or
// empty code chooses from the user's locale (LC_ALL, then LC_MESSAGES, then
// LANG): de DEU, es SPA, fr FRA, it ITA, ja JPN, anything else ENG.
void setLanguage(const char* code);
// The current language; empty until set.
std::string currentLanguage();

class TranslationCatalog {
 public:
  TranslationCatalog() = default;
  // Loads the catalog in the current language when one is set.
  explicit TranslationCatalog(const char* name);
  // Reads the resource `name` (or `name`_`language`); a missing resource
  // leaves the catalog as it was.
  void load(const std::string& name, const std::string& language);
  // Adds the translations of an MO catalog. Entries whose texts lie outside
  // the stream's data are skipped.
  void readMO(Stream& stream);
  // The translation, or the text itself.
  std::string_view lookup(std::string_view text) const;
  std::size_t size() const { return m_map.size(); }

 private:
  std::map<std::string, std::string, std::less<>> m_map;
};

// A catalog with a cache keyed by the address of the source text: pass texts
// that stay in place, such as string literals.
class CachedTranslationCatalog {
 public:
  explicit CachedTranslationCatalog(const char* name) : m_catalog(name) {}
  const std::string& translate(const char* text);
  TranslationCatalog& catalog() { return m_catalog; }

 private:
  std::map<const char*, std::string> m_cache;
  TranslationCatalog m_catalog;
};

// A catalog with a cache keyed by the text.
class TextCachedTranslationCatalog {
 public:
  explicit TextCachedTranslationCatalog(const char* name) : m_catalog(name) {}
  const std::string& translate(const std::string& text);
  TranslationCatalog& catalog() { return m_catalog; }

 private:
  std::map<std::string, std::string, std::less<>> m_cache;
  TranslationCatalog m_catalog;
};

// The process-wide catalogs "application", "lib" and "resources", created on
// first use.
CachedTranslationCatalog& applicationCatalog();
CachedTranslationCatalog& libraryCatalog();
TextCachedTranslationCatalog& resourcesCatalog();

// A format object of the text's translation, kept per text address.
boost::format& translatedFormat(CachedTranslationCatalog& catalog, const char* text);

// The "lib" catalog's translation of the text. The first call in the process
// also shows a message box that names the exception and the text.
std::string translateAfterException(const std::exception& error, const char* text);

// Language code -> its name in the catalog "LanguageNames", for every
// language that some "LOCA" resource is written in.
void availableLanguages(std::map<std::string, std::string>& out);

}  // namespace YQ::GP
