/*
 * Tests the process-wide registry that maps resource names, and pairs of type and number, to byte
 * ranges owned by the caller. Registration enters a resource under both keys and lookups hand back
 * the registered address and length without copying. Unknown keys and duplicates throw runtime
 * errors with fixed texts. Since entries stay for the life of the process, tests compare counts
 * with an earlier count and never reuse another test's keys. A death test looks at the start-up
 * content from a fresh process.
 */
#include <yq/gp/storage/ResourceRegistry.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <yq/logging/log_level_provider.hpp>

namespace {

using namespace YQ::GP;

// The registry is process-wide and keeps its entries, so every test uses
// names and type/number pairs of its own.

const char kAlpha[] = "alpha bytes";
const char kBeta[] = "beta";
// Prefixes of different lengths, i % 8, serve as distinguishable resources in the larger tests.
const unsigned char kGamma[] = {0, 1, 2, 3, 4, 5, 6, 7};

ResourceBytes bytesOf(const void* p, std::size_t n) { return {static_cast<const std::byte*>(p), n}; }

// Compares the address and not the content, so a registry that copied the bytes would fail here.
void expectSame(ResourceBytes actual, ResourceBytes expected) {
  EXPECT_EQ(actual.data(), expected.data());
  EXPECT_EQ(actual.size(), expected.size());
}

// Requires the exact message. An exception of another type is not caught here and fails the test
// through the framework.
template <typename F>
void expectRuntimeError(F&& f, const char* message) {
  try {
    f();
    ADD_FAILURE() << "no exception, expected \"" << message << "\"";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), message);
  }
}

// Demands exactly one occurrence, so a name listed twice also counts as wrong.
bool listed(yq::symbol name) {
  const auto names = registeredResourceNames();
  return std::count(names.begin(), names.end(), name) == 1;
}

TEST(ResourceRegistry, ResolvesByNameAndByTypeAndNumber) {
  // The terminating zero is left out of the range.
  const auto alpha = bytesOf(kAlpha, sizeof kAlpha - 1);
  const auto gamma = bytesOf(kGamma, sizeof kGamma);
  registerResource("rr1.txt", "rr1.alpha", 1, alpha);
  // Uses the overload with pointer and length, and a negative number, which is a valid key.
  registerResource("rr1.bin", "rr1.gamma", -7, kGamma, sizeof kGamma);
  expectSame(resolveResource("rr1.alpha"), alpha);
  expectSame(resolveResourceById("rr1.txt", 1), alpha);
  expectSame(resolveResource("rr1.gamma"), gamma);
  expectSame(resolveResourceById("rr1.bin", -7), gamma);
  EXPECT_TRUE(listed("rr1.alpha"));
  EXPECT_TRUE(listed("rr1.gamma"));
  // The bytes themselves are not copied.
  EXPECT_EQ(reinterpret_cast<const char*>(resolveResource("rr1.alpha").data()), kAlpha);
}

TEST(ResourceRegistry, KeysAreSymbolsNotTextsOfOtherKinds) {
  registerResource("rr2.type", "rr2.name", 5, bytesOf(kBeta, 4));
  // Symbols built from different string objects of the same text are the same key.
  const std::string type = std::string("rr2.") + "type";
  expectSame(resolveResourceById(yq::symbol(type), 5), bytesOf(kBeta, 4));
  // A near miss on either half of the pair fails: another number, or the type in another case. A
  // type is not a name either, so looking it up by name finds nothing.
  expectRuntimeError([] { resolveResourceById("rr2.type", 6); }, "resource not found");
  expectRuntimeError([] { resolveResourceById("rr2.TYPE", 5); }, "resource not found");
  expectRuntimeError([] { resolveResource("rr2.type"); }, "resource not found");
}

TEST(ResourceRegistry, DuplicateNameIsRefusedAndChangesNothing) {
  const auto first = bytesOf(kAlpha, 5);
  registerResource("rr3.txt", "rr3.name", 1, first);
  // Counted after the first registration, so that the refused ones below must leave it unchanged.
  const std::size_t count = registeredResourceNames().size();
  expectRuntimeError([] { registerResource("rr3.txt", "rr3.name", 2, bytesOf(kBeta, 4)); },
                     "resource already registered");
  // Same name under another type is refused too: names are unique across types.
  expectRuntimeError([] { registerResource("rr3.other", "rr3.name", 9, bytesOf(kBeta, 4)); },
                     "resource already registered");
  expectSame(resolveResource("rr3.name"), first);
  expectSame(resolveResourceById("rr3.txt", 1), first);
  // The refused calls brought new pairs with them; these must not have been entered either.
  expectRuntimeError([] { resolveResourceById("rr3.txt", 2); }, "resource not found");
  expectRuntimeError([] { resolveResourceById("rr3.other", 9); }, "resource not found");
  EXPECT_EQ(registeredResourceNames().size(), count);
}

TEST(ResourceRegistry, DuplicateTypeAndNumberIsRefusedButTheNameStays) {
  const auto first = bytesOf(kAlpha, 5);
  const auto second = bytesOf(kBeta, 4);
  registerResource("rr4.txt", "rr4.first", 1, first);
  const std::size_t count = registeredResourceNames().size();
  // Here the name is new and only the pair is taken. The name is entered before the pair is
  // refused, so despite the exception it resolves to the new bytes, while the pair keeps the first
  // ones. A caller that catches the error cannot retry with the same name.
  expectRuntimeError([&] { registerResource("rr4.txt", "rr4.second", 1, second); }, "resource already registered");
  expectSame(resolveResource("rr4.second"), second);
  expectSame(resolveResourceById("rr4.txt", 1), first);
  EXPECT_EQ(registeredResourceNames().size(), count + 1);
  EXPECT_TRUE(listed("rr4.second"));
}

// Numbers need to be unique only within their type.
TEST(ResourceRegistry, SameNumberUnderDifferentTypesIsFine) {
  const auto a = bytesOf(kAlpha, 3);
  const auto b = bytesOf(kBeta, 2);
  registerResource("rr5.a", "rr5.one", 42, a);
  registerResource("rr5.b", "rr5.two", 42, b);
  expectSame(resolveResourceById("rr5.a", 42), a);
  expectSame(resolveResourceById("rr5.b", 42), b);
}

TEST(ResourceRegistry, NothingRegisteredIsNotFound) {
  expectRuntimeError([] { resolveResource("rr6.never"); }, "resource not found");
  expectRuntimeError([] { resolveResourceById("rr6.never", 0); }, "resource not found");
  // A default-constructed symbol is an ordinary miss, not a special case.
  expectRuntimeError([] { resolveResource(yq::symbol()); }, "resource not found");
}

TEST(ResourceRegistry, EmptyByteRangesAreKeptAsGiven) {
  // An empty range keeps its address: the lookup must return kAlpha with length 0, not a null
  // pointer.
  registerResource("rr7.txt", "rr7.empty", 1, bytesOf(kAlpha, 0));
  registerResource("rr7.txt", "rr7.null", 2, ResourceBytes{});
  registerResource("rr7.txt", "rr7.rawnull", 3, nullptr, 0);
  expectSame(resolveResource("rr7.empty"), bytesOf(kAlpha, 0));
  expectSame(resolveResourceById("rr7.txt", 2), ResourceBytes{});
  expectSame(resolveResource("rr7.rawnull"), ResourceBytes{});
}

TEST(ResourceRegistry, MissingBytesWithALengthAreRefused) {
  // A null pointer is accepted only with length 0. This exception is no runtime_error, hence the
  // different check, and it comes before either key is entered.
  EXPECT_THROW(registerResource("rr8.txt", "rr8.bad", 1, nullptr, 10), std::invalid_argument);
  expectRuntimeError([] { resolveResource("rr8.bad"); }, "resource not found");
  expectRuntimeError([] { resolveResourceById("rr8.txt", 1); }, "resource not found");
}

TEST(ResourceRegistry, ListingCountsEveryRegisteredName) {
  // Other tests may already have registered names in this process, so only the difference of 50 is
  // meaningful.
  const std::size_t before = registeredResourceNames().size();
  for (int i = 0; i < 50; ++i)
    registerResource("rr9.txt", yq::symbol("rr9.name." + std::to_string(i)), i, bytesOf(kGamma, i % 8));
  const auto names = registeredResourceNames();
  EXPECT_EQ(names.size(), before + 50);
  for (int i = 0; i < 50; ++i) {
    const yq::symbol name("rr9.name." + std::to_string(i));
    EXPECT_EQ(std::count(names.begin(), names.end(), name), 1);
    expectSame(resolveResourceById("rr9.txt", i), bytesOf(kGamma, i % 8));
  }
}

TEST(ResourceRegistry, ConcurrentLookupsAfterRegistration) {
  for (int i = 0; i < 64; ++i)
    registerResource("rr10.txt", yq::symbol("rr10." + std::to_string(i)), i, bytesOf(kGamma, i % 8));
  // Registration is finished before the first thread starts, so the threads do nothing but look
  // up. They add mismatches to this counter, which is checked after they are joined.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round)
        for (int i = 0; i < 64; ++i) {
          const auto expected = bytesOf(kGamma, i % 8);
          const auto byName = resolveResource(yq::symbol("rr10." + std::to_string(i)));
          const auto byId = resolveResourceById("rr10.txt", i);
          if (byName.data() != expected.data() || byName.size() != expected.size() || byId.data() != expected.data() ||
              byId.size() != expected.size())
            wrong.fetch_add(1);
        }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Runs in a fresh process, so that it sees the registry as the program starts:
// it holds only the logging category list that the library's start-up adds.
TEST(ResourceRegistryDeathTest, StartsWithTheLoggingCategoryListOnly) {
  // This style runs the test program anew for the child instead of only forking, so registrations
  // made by earlier tests are absent there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto startsWithListOnly = [] {
    const auto names = registeredResourceNames();
    return names.size() == 1 && names.front() == yq::symbol("yq_logging_categories");
  };
  // The child can report back only through its exit code, so 0 stands for the expected content.
  EXPECT_EXIT(std::exit(startsWithListOnly() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(ResourceRegistry, HoldsTheLoggingCategoryListFromStartUp) {
  namespace app_client = yq::logging::app_client;
  const std::string_view text = app_client::category_list_text();
  // The same entry is reached by its name and by its pair of type and number, and both must give
  // the same bytes.
  for (const ResourceBytes bytes : {resolveResource("yq_logging_categories"), resolveResourceById("txt", 1)}) {
    EXPECT_EQ(reinterpret_cast<const char*>(bytes.data()), text.data()) << "registered without a copy";
    EXPECT_EQ(bytes.size(), 65u);
  }
  // Registered once already: a second registration is refused.
  expectRuntimeError([] { DETAIL::registerLoggingCategoryList(); }, "resource already registered");
  const auto categories = app_client::known_categories();
  EXPECT_EQ(categories.size(), 8u);
  EXPECT_NE(std::find(categories.begin(), categories.end(), yq::symbol("qwl.stylesheet")), categories.end());
}

}  // namespace
