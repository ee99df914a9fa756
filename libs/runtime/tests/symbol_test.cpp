/*
 * Checks that interning equal texts gives one yq::symbol node with a fixed text and hash, from
 * static initialisation until after static destruction, and from several threads at once. The
 * symbol table is shared by the whole process, so tests compare count() with a value read just
 * before instead of expecting totals, and use texts of their own where they need new nodes. Cases
 * that need a fresh process or a real exit run as death tests.
 */
#include "yq/symbol.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <unistd.h>
#include <vector>

#include "yq/cityhash.hpp"

namespace {

// --- Use before main and after the end of static destruction --------------
//
// The exit check is registered before anything in this program interns a
// text, so it runs after every static object made later has been destroyed
// (the symbol table included, were it an ordinary static). It fails the
// process with exit code 86 when symbols no longer work by then.
void check_symbols_at_exit();
// The comma expression registers the handler while this constant is initialised. It must stay
// above the symbols below: objects in one file are initialised in order, and exit handlers and
// static destructors run in reverse order of registration.
const bool exit_check_registered = (std::atexit(check_symbols_at_exit), true);

// Interned during static initialisation: this makes the table.
const char static_init_text[] = "symbol interned during static initialisation";
// Made by the copying constructor, so the table has to work before main is entered.
const yq::symbol interned_before_main(static_init_text);
// Borrowing is allowed here because a string literal lives as long as the process.
const yq::symbol interned_static_before_main = yq::symbol::intern_static("symbol borrowed before main");

// Uses _exit because calling exit again from an exit handler is undefined. _exit runs no further
// handlers and flushes no streams, hence the flush by hand.
void fail_at_exit(const char* what) {
  std::fprintf(stderr, "symbols after static destruction: %s\n", what);
  std::fflush(stderr);
  ::_exit(86);
}

void check_symbols_at_exit() {
  if (!exit_check_registered) fail_at_exit("exit check not registered");
  // A new text first: were the table gone, its node would take the memory of
  // an old one, and the old texts below would get new nodes.
  const std::size_t before = yq::symbol::count();
  const yq::symbol late = yq::symbol::intern("symbol interned at exit, long enough to need arena memory of its own");
  if (yq::symbol::count() != before + 1) fail_at_exit("count did not grow by one");
  if (interned_before_main.view() != static_init_text) fail_at_exit("text of an old symbol changed");
  if (yq::symbol::intern(static_init_text) != interned_before_main) fail_at_exit("old text got a new node");
  // Interned by copy this time, yet the lookup must return the node that was made by borrowing.
  if (yq::symbol::intern("symbol borrowed before main") != interned_static_before_main)
    fail_at_exit("borrowed text got a new node");
  // Shows that the table can still find what it inserted this late, not only what was there
  // before.
  if (yq::symbol::intern(late.view()) != late) fail_at_exit("late symbol not found again");
  if (late.hash() != yq::city::CityHash64(late.view())) fail_at_exit("hash of a late symbol");
  if (yq::symbol() != yq::symbol::empty_symbol()) fail_at_exit("empty symbol");
}

TEST(SymbolLifetime, UsableDuringStaticInitialisation) {
  EXPECT_EQ(interned_before_main.view(), static_init_text);
  // intern and the constructors copy the text; only intern_static borrows it.
  EXPECT_FALSE(interned_before_main.is_borrowed());
  EXPECT_EQ(yq::symbol(static_init_text), interned_before_main);
  EXPECT_TRUE(interned_static_before_main.is_borrowed());
}

TEST(SymbolLifetimeDeathTest, UsableAfterStaticDestruction) {
  // A child process runs the exit check above; it exits with 86 when the
  // check fails, with 0 when symbols still work after static destruction.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In the "threadsafe" style the child starts the program anew, so static initialisation and the
  // registration of the exit check happen there too.
  EXPECT_EXIT(
      {
        // A static made now is destroyed before the exit check runs; it uses
        // symbols in its destructor as well.
        struct UsesSymbolsWhenDestroyed {
          // The object is constructed after the exit check was registered, so this destructor runs
          // before the check, in the middle of static destruction.
          ~UsesSymbolsWhenDestroyed() {
            if (yq::symbol("interned by a static destructor").view() != "interned by a static destructor")
              fail_at_exit("static destructor");
          }
        };
        static UsesSymbolsWhenDestroyed user;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// --- Identity --------------------------------------------------------------

static_assert(sizeof(yq::symbol) == sizeof(void*), "a symbol is one pointer");
// Copying a symbol copies one pointer and nothing else, so copies are not counted and cannot
// decide how long a node lives.
static_assert(std::is_trivially_copyable_v<yq::symbol>);

TEST(Symbol, EqualTextsShareOneNode) {
  // Another test may have interned "gp" already, so the count is read only after this call.
  const yq::symbol a = yq::symbol::intern("gp");
  const std::size_t count = yq::symbol::count();
  const yq::symbol b = yq::symbol::intern("gp");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.node(), b.node());
  EXPECT_EQ(yq::symbol::count(), count) << "the second intern made a node";

  // Every constructor form reaches the same node.
  const std::string text = "gp";
  EXPECT_EQ(yq::symbol("gp"), a);
  EXPECT_EQ(yq::symbol(text), a);
  EXPECT_EQ(yq::symbol(std::string_view(text)), a);
  // The text is already known, so intern_static returns the existing node and does not borrow this
  // literal.
  EXPECT_EQ(yq::symbol::intern_static("gp"), a);

  EXPECT_NE(yq::symbol("gp.resource.tracker"), a);
  EXPECT_NE(yq::symbol("GP"), a);
}

// A default symbol, a null C string, an empty string and a view without data must all lead to the
// same node.
TEST(Symbol, EmptyFormsAreOneBorrowedNode) {
  const yq::symbol e = yq::symbol::empty_symbol();
  const char* null_text = nullptr;
  EXPECT_EQ(yq::symbol(), e);
  EXPECT_EQ(yq::symbol(null_text), e);
  EXPECT_EQ(yq::symbol(""), e);
  EXPECT_EQ(yq::symbol(std::string()), e);
  EXPECT_EQ(yq::symbol::intern(std::string_view()), e);
  EXPECT_EQ(yq::symbol::intern(""), e);
  EXPECT_EQ(yq::symbol::intern_static(std::string_view()), e);
  EXPECT_TRUE(e.is_borrowed());
  EXPECT_TRUE(e.empty());
  EXPECT_EQ(e.size(), 0u);
  // Holds even for the forms made from a null pointer: callers get a readable, terminated string.
  ASSERT_NE(e.c_str(), nullptr);
  EXPECT_STREQ(e.c_str(), "");
  EXPECT_EQ(e.hash(), 0x9ae16a3b2f90404fULL);
}

TEST(Symbol, HashIsCityHash64OfTheText) {
  // Values from an independent CityHash v1.1 implementation.
  EXPECT_EQ(yq::symbol("gp").hash(), 0x2524453a0fb2c77cULL);
  EXPECT_EQ(yq::symbol("gp.resource.tracker").hash(), 0xae45201eefd0ab60ULL);
  EXPECT_EQ(yq::symbol("yq_logging_categories").hash(), 0x8db9b4cdeef97b7dULL);
  EXPECT_EQ(yq::symbol("The quick brown fox jumps over the lazy dog").hash(), 0xc268724928feca7dULL);

  // CityHash64 uses different methods for up to 16, up to 32, up to 64 and more bytes. These
  // lengths reach all four and touch the edges at 16/17 and 64/65.
  for (std::size_t len : {1u, 5u, 16u, 17u, 33u, 64u, 65u, 200u, 5000u}) {
    std::string text(len, 'x');
    // Letters depend on position and length, so each length gets a text of its own: for length 5
    // the first two are (0 + 5) % 26 = 5, 'f', and (7 + 5) % 26 = 12, 'm'.
    for (std::size_t i = 0; i < len; ++i) text[i] = static_cast<char>('a' + (i * 7 + len) % 26);
    const yq::symbol s(text);
    EXPECT_EQ(s.hash(), yq::city::CityHash64(text)) << len;
    // Both hash functors return the symbol's own hash, so hashed containers agree with hash().
    EXPECT_EQ(std::hash<yq::symbol>()(s), static_cast<std::size_t>(s.hash()));
    EXPECT_EQ(yq::symbol_hash()(s), static_cast<std::size_t>(s.hash()));
  }
}

TEST(Symbol, ViewAndCStrOfOwnedText) {
  std::string source = "owned text that outlives nothing of the caller's";
  const yq::symbol s(source);
  // The same length fits the string's present buffer, so a symbol that only pointed into it would
  // now read '#' characters.
  source.assign(source.size(), '#');  // the symbol keeps its own copy
  EXPECT_EQ(s.view(), "owned text that outlives nothing of the caller's");
  EXPECT_STREQ(s.c_str(), "owned text that outlives nothing of the caller's");
  EXPECT_FALSE(s.is_borrowed());
  EXPECT_EQ(s.str(), std::string(s.view()));
}

// --- Owned and borrowed nodes ----------------------------------------------

TEST(Symbol, InternThenInternStaticKeepsTheOwnedNode) {
  // Static, because intern_static may keep a pointer to these characters for the rest of the
  // process.
  static const char text[] = "first interned as a copy";
  const yq::symbol owned = yq::symbol::intern(std::string(text));
  const yq::symbol again = yq::symbol::intern_static(text);
  EXPECT_EQ(owned, again);
  // How a node holds its text is settled when it is made. A later intern_static finds the owned
  // node and leaves it as it is.
  EXPECT_FALSE(again.is_borrowed());
  EXPECT_NE(again.c_str(), text);
}

TEST(Symbol, InternStaticThenInternKeepsTheBorrowedNode) {
  static const char text[] = "first interned as a borrowed view";
  const std::size_t count = yq::symbol::count();
  const yq::symbol borrowed = yq::symbol::intern_static(text);
  EXPECT_EQ(yq::symbol::count(), count + 1);
  EXPECT_TRUE(borrowed.is_borrowed());
  EXPECT_EQ(borrowed.c_str(), text) << "a borrowed symbol points at the caller's characters";
  // The temporary string has a buffer of its own. That c_str() still equals `text` shows that no
  // copy was taken from it.
  const yq::symbol again = yq::symbol::intern(std::string(text));
  EXPECT_EQ(again, borrowed);
  EXPECT_EQ(again.c_str(), text);
  EXPECT_EQ(yq::symbol::count(), count + 1);
}

// --- Texts with NUL bytes and comparison with C strings ---------------------

TEST(Symbol, EmbeddedNulBytesAreText) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the full length of 5. Passed as a C string, the text would end at the NUL
  // and become "ab".
  const yq::symbol a = yq::symbol::intern("ab\0cd"sv);
  const yq::symbol b = yq::symbol::intern("ab\0ce"sv);
  // Equal to the first two bytes of `a`, so a comparison that stopped at the NUL would confuse the
  // two.
  const yq::symbol c = yq::symbol::intern("ab"sv);
  EXPECT_NE(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a.view(), "ab\0cd"sv);
  EXPECT_EQ(a.size(), 5u);
  EXPECT_EQ(std::strlen(a.c_str()), 2u) << "c_str shows the text up to the NUL";
  EXPECT_EQ(yq::symbol::intern("ab\0cd"sv), a);
}

TEST(Symbol, EqualityWithCStrings) {
  const yq::symbol gp("gp");
  EXPECT_TRUE(gp == "gp");
  EXPECT_TRUE("gp" == gp);
  EXPECT_FALSE(gp == "gp.resource.tracker");
  EXPECT_FALSE(yq::symbol("gp.resource.tracker") == "gp");
  // A proper prefix must not match, in either direction; the two checks above cover the longer
  // text.
  EXPECT_FALSE(gp == "g");
  EXPECT_FALSE(gp == "gP");
  EXPECT_TRUE(yq::symbol() == "");
  // A null C string counts as the empty text in comparisons too.
  EXPECT_TRUE(yq::symbol() == static_cast<const char*>(nullptr));
  EXPECT_FALSE(gp == static_cast<const char*>(nullptr));
  // A C string ends at its NUL; the symbol's text does not.
  using namespace std::string_view_literals;
  // The bytes agree up to the C string's end, so only a check of the symbol's length tells them
  // apart.
  EXPECT_FALSE(yq::symbol::intern("ab\0cd"sv) == "ab");
}

// --- Buckets ---------------------------------------------------------------

// Pairs of texts whose hashes agree in their low 12 bits (the bucket), the
// texts of each pair of equal length or of different lengths.
std::vector<std::pair<std::string, std::string>> bucket_mates(bool equal_length, std::size_t wanted) {
  // Remembers the texts tried so far by bucket, so each new text is compared only with those that
  // share its bucket.
  std::unordered_map<std::uint64_t, std::vector<std::string>> by_bucket;
  std::vector<std::pair<std::string, std::string>> pairs;
  // The upper bound ends the search if too few pairs turn up; the caller checks how many it got.
  // It also keeps i within six digits, which "%06d" needs to give texts of one length.
  for (int i = 0; pairs.size() < wanted && i < 1000000; ++i) {
    char text[32];
    if (equal_length) {
      std::snprintf(text, sizeof text, "bucket-mate-%06d", i);
    } else {
      // Odd and even numbers use prefixes of different length, so texts in one bucket often differ
      // in length.
      std::snprintf(text, sizeof text, i % 2 ? "bm%d" : "bucket-mate-of-%d", i);
    }
    // 4095 is 0xFFF, the low 12 bits, which gives 4096 buckets.
    auto& mates = by_bucket[yq::city::CityHash64(text) & 4095];
    for (const std::string& m : mates) {
      // Compares two truth values: with equal_length true it takes a mate of the same size, with
      // false only one of another size.
      if ((m.size() == std::strlen(text)) == equal_length) {
        pairs.emplace_back(m, text);
        break;
      }
    }
    // Added after the search, so a text is never paired with itself.
    mates.emplace_back(text);
  }
  return pairs;
}

TEST(Symbol, TextsSharingABucketStayApart) {
  for (bool equal_length : {true, false}) {
    // With equal lengths only the hash or the characters can tell two bucket mates apart; the
    // other round covers mates that differ in length as well.
    const auto pairs = bucket_mates(equal_length, 3);
    ASSERT_EQ(pairs.size(), 3u);
    for (const auto& [first, second] : pairs) {
      ASSERT_EQ(first.size() == second.size(), equal_length);
      const yq::symbol a(first);
      const yq::symbol b(second);
      // Guards the test itself: if the symbols' hashes did not share the low bits, the checks
      // below would prove nothing about buckets.
      ASSERT_EQ(a.hash() & 4095, b.hash() & 4095);
      EXPECT_NE(a, b);
      EXPECT_EQ(a.view(), first);
      EXPECT_EQ(b.view(), second);
      // Looked up again once both are in the table, so a search that stopped at the first node of
      // the bucket would fail for one of them.
      EXPECT_EQ(yq::symbol(first), a);
      EXPECT_EQ(yq::symbol(second), b);
    }
  }
}

// --- Counting --------------------------------------------------------------

TEST(Symbol, CountGrowsByDistinctNewTexts) {
  const std::size_t before = yq::symbol::count();
  // Six texts, three of them distinct, so the count grows by 3.
  const std::vector<std::string> texts = {"count-a", "count-b", "count-a", "count-c", "count-b", "count-a"};
  for (const std::string& t : texts) yq::symbol s(t);
  EXPECT_EQ(yq::symbol::count(), before + 3);
  // Passes literals and not `t`, whose characters are freed with the vector. Both texts are known
  // by now, so no node is added.
  for (const std::string& t : texts) yq::symbol::intern_static(t == "count-a" ? "count-a" : "count-b");
  EXPECT_EQ(yq::symbol::count(), before + 3);
}

TEST(SymbolDeathTest, CountIncludesTheEmptyTextOnceUsed) {
  // A fresh process, in which nothing has used the empty text yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The parent sees only the exit status, so the child does the comparing and prints the counts
  // for a reader. std::_Exit skips the exit handlers, the exit check above among them, so the
  // status comes from this comparison alone.
  EXPECT_EXIT(
      {
        const std::size_t unused = yq::symbol::count();
        const yq::symbol e;
        const std::size_t used = yq::symbol::count();
        const yq::symbol again("");
        const yq::symbol null_text(static_cast<const char*>(nullptr));
        const std::size_t still = yq::symbol::count();
        std::fprintf(stderr, "%zu %zu %zu\n", unused, used, still);
        std::_Exit(used == unused + 1 && still == used ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// --- Ordering and output ---------------------------------------------------

TEST(Symbol, OrderedContainersKeyByIdentity) {
  std::set<yq::symbol> set;
  std::map<yq::symbol, int> map;
  // "order-a" appears twice: the set keeps three entries and the map counts that text to 2.
  const char* texts[] = {"order-c", "order-a", "order-b", "order-a"};
  for (const char* t : texts) {
    set.insert(yq::symbol(t));
    ++map[yq::symbol(t)];
  }
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(map[yq::symbol("order-a")], 2);
  EXPECT_EQ(map[yq::symbol("order-b")], 1);
  const yq::symbol a("order-a");
  const yq::symbol b("order-b");
  // Symbols are ordered by node address, not by text, so the test may only ask that exactly one
  // direction holds. Iteration order is not alphabetical and can differ between runs.
  EXPECT_NE(a < b, b < a);
  // std::less gives a total order over unrelated pointers, which the built-in < does not promise.
  EXPECT_EQ(a < b, std::less<const void*>()(a.node(), b.node()));
  EXPECT_FALSE(a < a);
}

TEST(Symbol, StreamOutputHonoursWidthAndFill) {
  std::ostringstream os;
  // A width applies to the next item only, while fill and alignment stay set: width 6 turns "gp"
  // into "****gp", and width 5 with left alignment turns "ab" into "ab***". The last symbol is
  // empty and has no width, so it adds nothing.
  os << yq::symbol("gp") << '|' << std::setw(6) << std::setfill('*') << yq::symbol("gp") << '|' << std::left
     << std::setw(5) << yq::symbol("ab") << '|' << yq::symbol();
  EXPECT_EQ(os.str(), "gp|****gp|ab***|");
  using namespace std::string_view_literals;
  std::ostringstream with_nul;
  // Output goes by the symbol's length, so the NUL and the character after it are written too.
  with_nul << yq::symbol::intern("x\0y"sv);
  EXPECT_EQ(with_nul.str(), "x\0y"sv);
}

// --- Threads ---------------------------------------------------------------

TEST(Symbol, ConcurrentInterningMakesOneNodePerText) {
  constexpr int thread_count = 8;
  constexpr int text_count = 600;
  // Borrowed texts must live as long as the process: never freed.
  static const std::vector<std::string>& texts = *[] {
    auto* v = new std::vector<std::string>();
    // The vector is complete before a symbol borrows from it. Growing it later could move the
    // strings, and short texts are usually stored inside the string objects themselves.
    for (int i = 0; i < text_count; ++i) v->push_back("concurrent-" + std::to_string(i * 7919));
    return v;
  }();
  const std::size_t before = yq::symbol::count();

  // One row per thread, sized in advance. Each thread writes only its own row, so no lock is
  // needed.
  std::vector<std::vector<const yq::detail::symbol_node*>> seen(
      thread_count, std::vector<const yq::detail::symbol_node*>(text_count));
  // Lets the threads start interning together: each one reports in and then yields until all eight
  // have, so that their calls overlap.
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      std::vector<int> order(text_count);
      for (int i = 0; i < text_count; ++i) order[i] = i;
      // Seeded with the thread's number: the orders differ between threads but are the same in
      // each run.
      std::shuffle(order.begin(), order.end(), std::mt19937(static_cast<unsigned>(t)));
      ready.fetch_add(1);
      while (ready.load() < thread_count) std::this_thread::yield();
      for (int i : order) {
        // Half the threads borrow, half copy: either way one node per text.
        const yq::symbol s = t % 2 ? yq::symbol::intern(texts[i]) : yq::symbol::intern_static(texts[i]);
        seen[t][i] = s.node();
      }
    });
  }
  for (std::thread& th : threads) th.join();

  // Eight threads make 8 * 600 = 4800 calls, but only the 600 distinct texts may add a node.
  EXPECT_EQ(yq::symbol::count(), before + text_count);
  for (int i = 0; i < text_count; ++i) {
    // Thread 0 serves as the reference; if all others match it, all threads got the same node for
    // this text.
    for (int t = 1; t < thread_count; ++t) ASSERT_EQ(seen[t][i], seen[0][i]) << texts[i];
    EXPECT_EQ(yq::symbol(texts[i]).node(), seen[0][i]);
    EXPECT_EQ(yq::symbol(texts[i]).view(), texts[i]);
  }
}

// Interns several texts of different length in a row, so that alignment has to hold after a short
// text as well as for a long one, and not by chance for a single node.
TEST(Symbol, NodesAreCacheLineAligned) {
  for (const char* t : {"align-1", "align-2", "align-3 with a longer text than fits in a small string"}) {
    const auto address = reinterpret_cast<std::uintptr_t>(yq::symbol(t).node());
    EXPECT_EQ(address % 64, 0u) << t;
  }
}

}  // namespace
