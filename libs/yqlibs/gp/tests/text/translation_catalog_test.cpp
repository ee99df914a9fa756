// Translation catalogs read from MO resources built here.
#include "yq/gp/text/TranslationCatalog.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/environment.hpp"
#include "platform/module_resources.hpp"
#include "yq/gp/diagnostics/MessageBox.hpp"
#include "yq/gp/storage/ResourceStorage.hpp"

namespace {

using namespace YQ::GP;

// An MO catalog of the pairs (a header entry with an empty source first), in
// little-endian (or big-endian) byte order.
std::string buildMO(const std::vector<std::pair<std::string, std::string>>& pairs, bool bigEndian = false,
                    std::uint32_t revision = 0) {
  std::vector<std::pair<std::string, std::string>> all{{"", "Content-Type: text/plain; charset=UTF-8\n"}};
  all.insert(all.end(), pairs.begin(), pairs.end());
  const auto n = static_cast<std::uint32_t>(all.size());
  std::string out(20 + 16 * n, '\0');
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      const int shift = bigEndian ? 8 * (3 - i) : 8 * i;
      out[at + i] = static_cast<char>((v >> shift) & 0xFF);
    }
  };
  put(0, 0x950412DEu);
  put(4, revision);
  put(8, n);
  put(12, 20);
  put(16, 20 + 8 * n);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (int side = 0; side < 2; ++side) {
      const std::string& text = side == 0 ? all[i].first : all[i].second;
      const std::size_t table = side == 0 ? 20 : 20 + 8 * n;
      put(table + 8 * i, static_cast<std::uint32_t>(text.size()));
      put(table + 8 * i + 4, static_cast<std::uint32_t>(out.size()));
      out += text;
      out.push_back('\0');
    }
  }
  return out;
}

TranslationCatalog fromBytes(const std::string& bytes) {
  ResourceStream stream;
  EXPECT_TRUE(stream.resourceStorage().openMemory(bytes.data(), static_cast<std::uint32_t>(bytes.size())));
  TranslationCatalog catalog;
  catalog.readMO(stream);
  return catalog;
}

struct LanguageScope {
  std::string saved = currentLanguage();
  ~LanguageScope() { setLanguage(saved.empty() ? "ENG" : saved.c_str()); }
};

TEST(TranslationCatalogTest, LanguageFromTheLocale) {
  LanguageScope keep;
  struct Case {
    std::map<std::string, std::string> env;
    const char* expected;
  };
  const Case cases[] = {
      {{{"LANG", "de_DE.UTF-8"}}, "DEU"},
      {{{"LC_ALL", "fr_FR"}, {"LC_MESSAGES", "es_ES"}, {"LANG", "de_DE"}}, "FRA"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "es_ES"}, {"LANG", "de_DE"}}, "SPA"},
      {{{"LANG", "it"}}, "ITA"},
      {{{"LANG", "ja_JP.eucJP"}}, "JPN"},
      {{{"LANG", "C"}}, "ENG"},
      {{{"LANG", "pt_BR"}}, "ENG"},
      {{}, "ENG"},
  };
  for (const Case& c : cases) {
    platform::ScopedEnvironment env(std::make_shared<platform::FixedEnvironment>(c.env));
    setLanguage(nullptr);
    EXPECT_EQ(currentLanguage(), c.expected);
    setLanguage("");
    EXPECT_EQ(currentLanguage(), c.expected);
  }
  setLanguage("ABCDEFGHIJKLMNOPQRS");
  EXPECT_EQ(currentLanguage(), "ABCDEFGHIJKLMNO");
}

TEST(TranslationCatalogTest, CatalogsOfTheCurrentLanguageInBothByteOrders) {
  LanguageScope keep;
  const std::string deu = buildMO({{"Open", "Öffnen"}, {"Save", "Speichern"}}, false);
  const std::string fra = buildMO({{"Open", "Ouvrir"}}, true);
  const std::string names = buildMO({{"DEU", "Deutsch"}});
  platform::ScopedModuleResource r1("LOCA", "application_DEU", deu.data(), deu.size());
  platform::ScopedModuleResource r2("LOCA", "application_FRA", fra.data(), fra.size());
  platform::ScopedModuleResource r3("LOCA", "LanguageNames", names.data(), names.size());
  ASSERT_TRUE(r1.registered() && r2.registered() && r3.registered());

  setLanguage("DEU");
  TranslationCatalog german("application");
  EXPECT_EQ(german.lookup("Open"), "Öffnen");
  EXPECT_EQ(german.lookup("Save"), "Speichern");
  EXPECT_EQ(german.lookup("Close"), "Close");
  EXPECT_EQ(german.lookup(""), "");
  setLanguage("FRA");
  TranslationCatalog french("application");
  EXPECT_EQ(french.lookup("Open"), "Ouvrir");
  setLanguage("JPN");
  EXPECT_EQ(TranslationCatalog("application").size(), 0u);

  // The cache keeps the translation of each text address.
  setLanguage("DEU");
  CachedTranslationCatalog cached("application");
  static const char open[] = "Open";
  const std::string& first = cached.translate(open);
  EXPECT_EQ(first, "Öffnen");
  EXPECT_EQ(&cached.translate(open), &first);
  EXPECT_EQ(boost::str(translatedFormat(cached, "Save")), "Speichern");

  std::map<std::string, std::string> languages;
  availableLanguages(languages);
  EXPECT_EQ(languages, (std::map<std::string, std::string>{{"DEU", "Deutsch"}, {"FRA", "FRA"}}));
}

TEST(TranslationCatalogTest, TheExceptionBoxIsShownOnce) {
  std::vector<std::string> boxes;
  registerMessageBoxHandler([&](std::string_view text, MessageBoxButtons buttons, MessageBoxResult, MessageBoxIcon icon,
                                const char* caption) {
    EXPECT_EQ(buttons, MessageBoxButtonsOK);
    EXPECT_EQ(icon, MessageBoxIconNone);
    EXPECT_EQ(caption, nullptr);
    boxes.emplace_back(text);
    return MessageBoxResultOK;
  });
  const std::runtime_error error("bad catalog");
  EXPECT_EQ(translateAfterException(error, nullptr), "");
  EXPECT_EQ(translateAfterException(error, "Close"), "Close");
  EXPECT_EQ(translateAfterException(error, "Open"), "Open");
  clearMessageBoxHandler();
  EXPECT_EQ(boxes, std::vector<std::string>{"Internationalization exception:\nbad catalog\n( '?\?\?' )"});
}

TEST(TranslationCatalogTest, UnusableCatalogsAreEmpty) {
  EXPECT_EQ(fromBytes(buildMO({{"a", "b"}}, false, 1)).size(), 0u);
  EXPECT_EQ(fromBytes(buildMO({{"a", "b"}}, true, 1)).size(), 0u);
  std::string badMagic = buildMO({{"a", "b"}});
  badMagic[0] = 0;
  EXPECT_EQ(fromBytes(badMagic).size(), 0u);
  EXPECT_EQ(fromBytes(buildMO({{"a", "b"}}).substr(0, 12)).size(), 0u);
  EXPECT_EQ(fromBytes(buildMO({{"a", "b"}}, true)).lookup("a"), "b");
}

TEST(TranslationCatalogTest, LengthsAndOffsetsOutsideTheDataAreSkipped) {
  const std::string good = buildMO({{"one", "eins"}, {"two", "zwei"}, {"three", "drei"}});
  auto put = [](std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  const std::uint32_t n = 4;
  const std::size_t sources = 20;
  const std::size_t targets = 20 + 8 * n;
  struct Case {
    std::size_t at;
    std::uint32_t value;
    bool tableBroken;
  };
  const Case cases[] = {
      {sources + 8 * 2, 0xFFFFFFF0u, false},                                      // source length
      {sources + 8 * 2 + 4, 0xFFFFFFFFu, false},                                  // source offset
      {targets + 8 * 2, static_cast<std::uint32_t>(good.size()), false},          // target length
      {targets + 8 * 2 + 4, static_cast<std::uint32_t>(good.size()) - 1, false},  // target offset
      {12, static_cast<std::uint32_t>(good.size()) - 8, true},                    // source table
      {16, 0xFFFFFFF8u, true},                                                    // translation table
      {8, 0x20000000u, true},                                                     // entry count
  };
  for (const Case& c : cases) {
    std::string bad = good;
    put(bad, c.at, c.value);
    const TranslationCatalog catalog = fromBytes(bad);
    if (c.tableBroken) {
      EXPECT_EQ(catalog.size(), 0u) << c.at;
      continue;
    }
    EXPECT_EQ(catalog.size(), 2u) << c.at;
    EXPECT_EQ(catalog.lookup("one"), "eins");
    EXPECT_EQ(catalog.lookup("two"), "two");
    EXPECT_EQ(catalog.lookup("three"), "drei");
  }
}

TEST(TranslationCatalogTest, ATextMayEndExactlyAtTheEndOfTheData) {
  // Without the last terminator the last translation ends at the last byte;
  // one byte longer it would reach past the data.
  std::string bytes = buildMO({{"one", "eins"}, {"three", "drei"}});
  bytes.pop_back();
  EXPECT_EQ(fromBytes(bytes).lookup("three"), "drei");
  const std::size_t lastTarget = 20 + 8 * 3 + 8 * 2;
  bytes[lastTarget] = 5;
  const TranslationCatalog longer = fromBytes(bytes);
  EXPECT_EQ(longer.lookup("three"), "three");
  EXPECT_EQ(longer.lookup("one"), "eins");
}

}  // namespace
