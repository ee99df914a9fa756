/*
 * Exercises a process-wide table of byte ranges keyed by type and name, filled through scoped,
 * static and plain registration calls. The tests share that one table, and some use the same type
 * and name, so entries have to be gone again when a test ends or a later registration would find
 * its name taken. Lookups take a type and a name, with or without a module handle in front.
 * Pointers are compared rather than contents, because the table hands back the caller's own bytes,
 * which must therefore outlive the entry.
 */
#include "platform/module_resources.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

// Namespace scope keeps this address fixed for the whole run, so an equal pointer proves that a
// lookup returned these very bytes.
const std::array<std::uint8_t, 5> kBytes{1, 2, 3, 4, 5};

TEST(ModuleResources, AModuleHandleNamesTheTableOfTheProcess) {
  ScopedModuleResource res("FONT", "7", kBytes.data(), kBytes.size());
  ASSERT_TRUE(res.registered());
  ASSERT_NE(current_module(), nullptr);
  EXPECT_EQ(current_module(), current_module());
  // The process's own handle and a null handle both lead to the same table.
  for (ModuleHandle module : {current_module(), ModuleHandle{nullptr}}) {
    const auto found = find_module_resource(module, "font", "7");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->data, kBytes.data());
  }
  // The address of a local serves as a handle that names no module; the lookup must fail although
  // the entry is registered.
  int elsewhere = 0;
  EXPECT_FALSE(find_module_resource(&elsewhere, "FONT", "7").has_value());
}

TEST(ModuleResources, FoundInPlaceWhateverTheLetterCase) {
  ScopedModuleResource res("FWPL", "payload", kBytes.data(), kBytes.size());
  ASSERT_TRUE(res.registered());
  for (const auto& [type, name] : std::vector<std::pair<std::string, std::string>>{
           {"FWPL", "payload"}, {"fwpl", "PAYLOAD"}, {"FwPl", "PayLoad"}}) {
    const auto found = find_module_resource(type, name);
    ASSERT_TRUE(found.has_value()) << type << "/" << name;
    EXPECT_EQ(found->data, kBytes.data()) << "the bytes are handed out in place, not copied";
    EXPECT_EQ(found->size, kBytes.size());
  }
  // Near misses: a longer name, a shorter type and an empty type show that whole strings are
  // matched, not prefixes.
  EXPECT_FALSE(find_module_resource("FWPL", "payload2").has_value());
  EXPECT_FALSE(find_module_resource("FWP", "payload").has_value());
  EXPECT_FALSE(find_module_resource("", "payload").has_value());
}

TEST(ModuleResources, NonAsciiBytesAreComparedExactly) {
  // Only ASCII letters fold; other bytes of a UTF-8 name stay as they are.
  ScopedModuleResource res("DATA", "\xC3\xA4pfel", kBytes.data(), kBytes.size());
  ASSERT_TRUE(res.registered());
  EXPECT_TRUE(find_module_resource("data", "\xC3\xA4PFEL").has_value());
  // The tail PFEL folds, but the byte A4 in the stored name and 84 here differ and are compared as
  // they stand.
  EXPECT_FALSE(find_module_resource("data", "\xC3\x84PFEL").has_value());
}

TEST(ModuleResources, InvalidOrTakenRegistrationsChangeNothing) {
  // Differs from kBytes in both content and size, so a replaced entry would show in the checks at
  // the end.
  const std::array<std::uint8_t, 2> other{9, 9};
  EXPECT_FALSE(register_module_resource("", "x", kBytes.data(), 1));
  EXPECT_FALSE(register_module_resource("T", "", kBytes.data(), 1));
  EXPECT_FALSE(register_module_resource("T", "x", nullptr, 1));
  EXPECT_FALSE(find_module_resource("T", "x").has_value());

  ScopedModuleResource first("T", "x", kBytes.data(), kBytes.size());
  ASSERT_TRUE(first.registered());
  {
    // A second registration of the same type and name (in any case) is
    // refused and, when its scope ends, leaves the first one alone.
    ScopedModuleResource second("t", "X", other.data(), other.size());
    EXPECT_FALSE(second.registered());
  }
  const auto found = find_module_resource("T", "x");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->data, kBytes.data());
  EXPECT_EQ(found->size, kBytes.size());
}

TEST(ModuleResources, EmptyResourcesAreFoundAndScopesUnregister) {
  {
    // Null data is accepted with size 0, whereas null with size 1 is refused.
    ScopedModuleResource empty("FWPL", "empty", nullptr, 0);
    ASSERT_TRUE(empty.registered());
    const auto found = find_module_resource("FWPL", "empty");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->size, 0u);
  }
  EXPECT_FALSE(find_module_resource("FWPL", "empty").has_value());
  // The scope has already removed the entry, so removing it once more reports false.
  EXPECT_FALSE(unregister_module_resource("FWPL", "empty"));
}

TEST(ModuleResources, StaticRegistrationTakesTheRangeBetweenItsBounds) {
  static const std::uint8_t blob[] = {'a', 'b', 'c', 'd'};
  // The end bound is exclusive: blob + 4 less blob gives a size of 4.
  const ModuleResourceRegistration reg("BLOB", "range", blob, blob + sizeof blob);
  ASSERT_TRUE(reg.registered());
  const auto found = find_module_resource("blob", "RANGE");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->data, blob);
  EXPECT_EQ(found->size, sizeof blob);

  const ModuleResourceRegistration again("BLOB", "range", blob, blob + 1);
  EXPECT_FALSE(again.registered());
  // An end before the start is refused; taken as an unsigned size, the difference of -2 would be
  // enormous.
  const ModuleResourceRegistration backwards("BLOB", "backwards", blob + 2, blob);
  EXPECT_FALSE(backwards.registered());
  EXPECT_FALSE(find_module_resource("BLOB", "backwards").has_value());
  const ModuleResourceRegistration nameless("BLOB", nullptr, blob, blob + 1);
  EXPECT_FALSE(nameless.registered());
  EXPECT_TRUE(unregister_module_resource("BLOB", "range"));
}

TEST(ModuleResources, LookupsAndRegistrationsFromManyThreads) {
  ScopedModuleResource fixed("FWPL", "payload", kBytes.data(), kBytes.size());
  // Threads only count failures here; a single assertion reports the total after the joins.
  std::atomic<int> misses{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &misses] {
      // A name per thread keeps the registrations from colliding, so a refusal in any of the 500
      // rounds counts as a miss.
      const std::string name = "n" + std::to_string(t);
      for (int i = 0; i < 500; ++i) {
        if (!register_module_resource("TMP", name, kBytes.data(), 1)) ++misses;
        const auto f = find_module_resource("fwpl", "payload");
        if (!f || f->data != kBytes.data()) ++misses;
        if (!unregister_module_resource("tmp", name)) ++misses;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(misses.load(), 0);
}

TEST(ModuleResources, NamesOfOneTypeAreListedInOrder) {
  static const char data[] = "x";
  // Registered in reverse order, so the sorted result cannot come from insertion order. The names
  // come back in upper case, and LOC and LOCB, the neighbours of LOCA on either side, must not
  // leak into its list.
  ScopedModuleResource b("loca", "b_deu", data, 1);
  ScopedModuleResource a("LOCA", "a", data, 1);
  ScopedModuleResource other("LOCB", "c", data, 1);
  ScopedModuleResource before("LOC", "d", data, 1);
  EXPECT_EQ(module_resource_names(current_module(), "Loca"), (std::vector<std::string>{"A", "B_DEU"}));
  EXPECT_EQ(module_resource_names(nullptr, "LOCA").size(), 2u);
  int elsewhere = 0;
  EXPECT_TRUE(module_resource_names(&elsewhere, "LOCA").empty());
  EXPECT_TRUE(module_resource_names(current_module(), "NONE").empty());
}

}  // namespace
}  // namespace platform
