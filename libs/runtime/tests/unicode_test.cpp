/*
 * Runs the UTF-8 and UTF-16 character iterators over tables of short texts in code-point, composed
 * and decomposed mode, then checks the functions for counting, comparing, mark detection,
 * normalising and conversion. Two walk helpers flatten an iterator into a vector of steps, so a
 * table row can state the whole expected walk. The tables pin down where the encodings differ:
 * UTF-8 drops a mark that does not compose and UTF-16 keeps it, and UTF-16 treats the halves of a
 * surrogate pair as separate characters. Further tests place text against an inaccessible page to
 * catch reads past the end, and count allocations during iteration.
 */
#include "yq/unicode.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "platform/testing/allocation_counter.hpp"
#include "platform/utf.hpp"

namespace {

using namespace yq::unicode;

constexpr auto code_point = character_mode::code_point;
constexpr auto composed = character_mode::composed;
constexpr auto decomposed = character_mode::decomposed;

// One character of a walk: its non-zero slots and the source it took (bytes
// for UTF-8, the resulting units' count for UTF-16).
template <typename Slot>
struct step_of {
  std::vector<Slot> slots;
  std::size_t size;
  // Lets whole walks be compared as vectors; both the slots and the size must match.
  friend bool operator==(const step_of&, const step_of&) = default;
};

// Used by the test framework to print a step when a comparison fails. The size is switched back to
// decimal, so {{0xE9}, 3} prints as {U+e9 | 3}.
template <typename Slot>
std::ostream& operator<<(std::ostream& os, const step_of<Slot>& s) {
  os << "{";
  for (Slot v : s.slots) os << std::hex << "U+" << static_cast<long>(v) << " ";
  return os << std::dec << "| " << s.size << "}";
}

// Copies up to the first zero, which ends the character: slots of 'e', 0x301, 0, 0, 0 give two
// values. Anything behind that zero is ignored.
template <typename Slots>
auto non_zero(const Slots& slots) {
  std::vector<typename Slots::value_type> out;
  for (auto v : slots) {
    if (v == 0) break;
    out.push_back(v);
  }
  return out;
}

// Walks the whole text; the last element is the first slot of the exhausted
// iterator (0 at the end of the text, -1 after invalid UTF-8).
struct utf8_walk {
  std::vector<step_of<std::int32_t>> characters;
  std::int32_t end_slot;
};

// A null end selects the constructor for NUL-terminated text, any other end the bounded one, so a
// single helper serves both kinds of walk.
utf8_walk walk(const char* text, const char* end, character_mode mode) {
  utf8_walk w;
  utf8_character_iterator it = end ? utf8_character_iterator(text, end, mode) : utf8_character_iterator(text, mode);
  // The limit of 64 steps ends the loop if an iterator never becomes exhausted; the test then
  // fails on the comparison instead of hanging.
  for (int guard = 0; !it.exhausted() && guard < 64; ++guard, ++it) {
    // The fifth slot must stay zero, so a character has at most four values and a reader can
    // always stop at a zero.
    EXPECT_EQ((*it)[4], 0);
    // step() counts source bytes, including marks that were taken but not kept, so start and step
    // together must land on the position.
    EXPECT_EQ(it.start() + it.step(), it.position());
    w.characters.push_back({non_zero(*it), it.step()});
  }
  // An exhausted iterator can still be dereferenced, and its first slot tells the end of the text
  // from invalid input.
  w.end_slot = (*it)[0];
  return w;
}

// Records length(), the number of resulting units, which can differ from the units read: e and
// acute compose to one unit from two. The optional taken therefore reports the distance covered in
// the source separately.
std::vector<step_of<char16_t>> walk16(const char16_t* text, const char16_t* end, character_mode mode,
                                      std::size_t* taken = nullptr) {
  std::vector<step_of<char16_t>> out;
  utf16_character_iterator it = end ? utf16_character_iterator(text, end, mode) : utf16_character_iterator(text, mode);
  for (int guard = 0; !it.exhausted() && guard < 64; ++guard, ++it) {
    EXPECT_EQ((*it)[4], 0);
    out.push_back({non_zero(*it), it.length()});
  }
  if (taken) *taken = static_cast<std::size_t>(it.position() - text);
  return out;
}

using c8 = step_of<std::int32_t>;
using c16 = step_of<char16_t>;

TEST(Utf8CharacterIterator, WalksByMode) {
  struct Case {
    const char* what;
    std::string text;
    character_mode mode;
    std::vector<c8> expected;
    std::int32_t end_slot;
  };
  // One byte for the letter and two for each of the five marks, 11 in all, which is the step
  // expected below.
  const std::string five_marks = "a\u0301\u0302\u0303\u0304\u0308";
  // Sizes count source bytes, so alpha with three marks takes 2 + 2 + 2 + 2 = 8 although it yields
  // one code point. The literal with \xFF is split because a following b would be read as another
  // hex digit. An incomplete sequence such as a lone \xCC ends the walk with -1, just like a byte
  // that can never be valid.
  const Case cases[] = {
      {"e + acute, composed", "e\u0301", composed, {{{0xE9}, 3}}, 0},
      {"e + acute, code points", "e\u0301", code_point, {{{'e'}, 1}, {{0x301}, 2}}, 0},
      {"e + acute, decomposed", "e\u0301", decomposed, {{{'e'}, 1}, {{0x301}, 2}}, 0},
      {"q + acute, composed: the mark is taken but not kept", "q\u0301", composed, {{{'q'}, 3}}, 0},
      {"a + five marks: all taken, three composed", five_marks, composed, {{{0xE1}, 11}}, 0},
      // The third mark takes part: two would give U+1F02, four would not fit.
      {"alpha + three marks: all three composed", "\u03B1\u0313\u0300\u0345", composed, {{{0x1F82}, 8}}, 0},
      {"alpha + four marks: the fourth taken, not composed",
       "\u03B1\u0313\u0300\u0345\u0301",
       composed,
       {{{0x1F82}, 10}},
       0},
      {"e acute, decomposed", "\u00E9", decomposed, {{{'e', 0x301}, 2}}, 0},
      {"ASCII, decomposed", "ab", decomposed, {{{'a'}, 1}, {{'b'}, 1}}, 0},
      {"four-way decomposition", "\u1F82", decomposed, {{{0x3B1, 0x313, 0x300, 0x345}, 3}}, 0},
      {"four-byte sequence", "\U0001F3B9z", composed, {{{0x1F3B9}, 4}, {{'z'}, 1}}, 0},
      {"mark outside the block is its own character", "e\u20DD", composed, {{{'e'}, 1}, {{0x20DD}, 3}}, 0},
      {"a leading mark is a base", "\u0301e", composed, {{{0x301}, 2}, {{'e'}, 1}}, 0},
      {"invalid byte ends the walk",
       "a\xFF"
       "b",
       composed,
       {{{'a'}, 1}},
       -1},
      {"invalid byte after a base ends the marks", "e\xCC", composed, {{{'e'}, 1}}, -1},
      {"empty", "", composed, {}, 0},
      {"unknown mode steps by code point", "e\u0301", static_cast<character_mode>(7), {{{'e'}, 1}, {{0x301}, 2}}, 0},
  };
  for (const auto& c : cases) {
    // NUL-terminated, then bounded by the view's end: the same walk.
    const auto open = walk(c.text.c_str(), nullptr, c.mode);
    EXPECT_EQ(open.characters, c.expected) << c.what;
    EXPECT_EQ(open.end_slot, c.end_slot) << c.what;
    // This end comes from the string's size, so the walk has to stop there without relying on the
    // terminator.
    const auto bounded = walk(c.text.data(), c.text.data() + c.text.size(), c.mode);
    EXPECT_EQ(bounded.characters, c.expected) << c.what << " (bounded)";
    EXPECT_EQ(bounded.end_slot, c.end_slot) << c.what << " (bounded)";
  }
}

TEST(Utf16CharacterIterator, WalksByMode) {
  struct Case {
    const char* what;
    std::u16string text;
    character_mode mode;
    std::vector<c16> expected;
    std::size_t taken;  // source units taken by the whole walk
  };
  // Here sizes count resulting units, and the last column counts source units. U+1F82 decomposes
  // to four units; a further mark would make five, more than a character can hold, so that walk
  // yields nothing although two source units were taken. U+1F3B9 is stored as D83C DFB9 and
  // appears as two characters even in composed mode.
  const Case cases[] = {
      {"e + acute, composed: one unit from two", u"e\u0301", composed, {{{0xE9}, 1}}, 2},
      {"alpha + three marks: all three composed", u"\u03B1\u0313\u0300\u0345", composed, {{{0x1F82}, 1}}, 4},
      {"alpha + four marks: the fourth taken, not composed",
       u"\u03B1\u0313\u0300\u0345\u0301",
       composed,
       {{{0x1F82}, 1}},
       5},
      {"e + acute, code units", u"e\u0301", code_point, {{{'e'}, 1}, {{0x301}, 1}}, 2},
      {"e + acute, decomposed", u"e\u0301", decomposed, {{{'e', 0x301}, 2}}, 2},
      {"q + acute, composed: the mark is kept", u"q\u0301", composed, {{{'q', 0x301}, 2}}, 2},
      {"surrogate pair, code units: two characters", u"\U0001F3B9", code_point, {{{0xD83C}, 1}, {{0xDFB9}, 1}}, 2},
      {"surrogate pair, composed", u"\U0001F3B9", composed, {{{0xD83C}, 1}, {{0xDFB9}, 1}}, 2},
      {"e acute, decomposed", u"\u00E9x", decomposed, {{{'e', 0x301}, 2}, {{'x'}, 1}}, 2},
      {"a + five marks: all taken, four folded",
       u"a\u0301\u0302\u0303\u0304\u0308",
       composed,
       {{{0xE1, 0x302, 0x303}, 3}},
       6},
      {"decomposition overflowing four units ends the walk", u"\u1F82\u0301z", decomposed, {}, 2},
      {"unpaired surrogate with a mark", u"\xDC00\u0301", composed, {{{0xDC00, 0x301}, 2}}, 2},
      {"empty", u"", composed, {}, 0},
  };
  for (const auto& c : cases) {
    std::size_t taken = 0;
    EXPECT_EQ(walk16(c.text.c_str(), nullptr, c.mode, &taken), c.expected) << c.what;
    // Checked apart from the steps, because the resulting lengths do not add up to the source
    // length once marks are composed or dropped.
    EXPECT_EQ(taken, c.taken) << c.what;
    EXPECT_EQ(walk16(c.text.data(), c.text.data() + c.text.size(), c.mode), c.expected) << c.what << " (bounded)";
  }
}

TEST(CharacterIterator, EqualityComparesStartsOrExhaustion) {
  const char text[] = "ab\u00E9";
  // Measuring a prefix: the end iterator at a byte length, in code-point mode.
  utf8_character_iterator it(text, composed);
  // Built in another mode than the iterator it is compared with. Equality looks at where the
  // current characters start, so the loop ends when the walk reaches byte 2.
  const utf8_character_iterator prefix_end(text + 2, code_point);
  std::size_t steps = 0;
  while (!(it == prefix_end)) {
    EXPECT_EQ(it.start(), text + steps);
    ++it;
    ++steps;
  }
  EXPECT_EQ(steps, 2u);
  // A default iterator stands for "the end, wherever it is".
  const utf8_character_iterator none;
  EXPECT_TRUE(none.exhausted());
  EXPECT_EQ(none.position(), nullptr);
  EXPECT_TRUE(none == utf8_character_iterator());
  // Steps over the last character, the two-byte e acute at byte 2, and so exhausts the iterator.
  // Only then does it equal a default one.
  ++it;
  EXPECT_TRUE(it == none);
  EXPECT_FALSE(utf8_character_iterator(text, composed) == none);

  const char16_t wide[] = u"e\u0301";
  utf16_character_iterator w(wide, composed);
  // Position is wide + 2 after both units were read, and the composed result has length 1, which
  // puts start at wide + 1 and not at the beginning of the text.
  EXPECT_EQ(w.start(), wide + 1) << "start is position minus the resulting length";
  EXPECT_FALSE(w == utf16_character_iterator());
  ++w;
  EXPECT_TRUE(w == utf16_character_iterator());
}

// Places `text` at the very end of a readable page that is followed by an
// inaccessible one, so that reading one unit past the view faults, also
// inside utf8proc, which the address sanitizer does not see into.
template <typename Char>
class guarded_copy {
 public:
  // Maps two pages and makes the second inaccessible. The text must fit into one page, as it is
  // written backwards from the boundary.
  explicit guarded_copy(std::basic_string_view<Char> text) {
    page_ = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* map = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Throwing here leaves nothing to release: no mapping exists, and the destructor does not run
    // for an object whose constructor threw.
    if (map == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<char*>(map);
    ::mprotect(base_ + page_, page_, PROT_NONE);
    // The subtraction counts in Char units, so the last unit ends exactly at the boundary. With a
    // page of 4096 bytes, a text of 3 bytes starts at offset 4093.
    auto* at = reinterpret_cast<Char*>(base_ + page_) - text.size();
    std::memcpy(at, text.data(), text.size() * sizeof(Char));
    view_ = std::basic_string_view<Char>(at, text.size());
  }
  ~guarded_copy() { ::munmap(base_, 2 * page_); }
  // A copy would unmap the same pages a second time in its destructor, so copying is ruled out.
  guarded_copy(const guarded_copy&) = delete;
  guarded_copy& operator=(const guarded_copy&) = delete;
  // The view points into the mapping and must not outlive this object.
  std::basic_string_view<Char> view() const { return view_; }

 private:
  std::size_t page_ = 0;
  char* base_ = nullptr;
  std::basic_string_view<Char> view_;
};

TEST(Unicode, ViewsWithoutTerminatorAreNeverReadPast) {
  struct Case {
    const char* what;
    std::string_view bytes;
    std::size_t count;
    bool precomposed;
  };
  // A cut sequence is neither counted nor taken for a combining mark, so "e" followed by a lone
  // \xCC counts as one character and still reports precomposed. Only the rows with a complete mark
  // report false.
  const Case cases[] = {
      {"mark at the very end", "e\xCC\x81", 1, false},         {"cut mark at the end", "e\xCC", 1, true},
      {"invalid byte at the end", "ab\xFF", 2, true},          {"cut four-byte sequence", "a\xF0\x9F\x8E", 1, true},
      {"uncomposable mark at the end", "q\xCC\x81", 1, false}, {"lone lead byte", "\xC3", 0, true},
  };
  for (const auto& c : cases) {
    const guarded_copy copy(c.bytes);
    const std::string_view view = copy.view();
    EXPECT_EQ(character_count(view), c.count) << c.what;
    // Comparing the view with itself finds no early difference, so both sides are read up to the
    // point where the walk ends.
    EXPECT_TRUE(equal_composed(view, view)) << c.what;
    EXPECT_EQ(is_precomposed(view), c.precomposed) << c.what;
    for (auto mode : {code_point, composed, decomposed}) {
      utf8_character_iterator it(view.data(), view.data() + view.size(), mode);
      std::size_t steps = 0;
      while (!it.exhausted() && steps < 16) ++it, ++steps;
      // Each step has to take at least one byte, so there can be no more steps than bytes.
      EXPECT_LE(steps, view.size()) << c.what;
      EXPECT_LE(it.position(), view.data() + view.size()) << c.what;
    }
  }

  // The three endings that tempt an iterator to read on: a mark that may be followed by others, a
  // high surrogate without its partner, and a decomposition that overflows the slots.
  const std::u16string_view wide[] = {u"e\u0301", u"\xD83C", u"\u1F82\u0301"};
  for (const auto w : wide) {
    const guarded_copy copy(w);
    const std::u16string_view view = copy.view();
    EXPECT_LE(character_count(view), w.size());
    for (auto mode : {code_point, composed, decomposed}) {
      utf16_character_iterator it(view.data(), view.data() + view.size(), mode);
      while (!it.exhausted()) ++it;
      EXPECT_LE(it.position(), view.data() + view.size());
    }
  }
}

TEST(Unicode, IteratingNeverAllocates) {
  const std::string text = "Cafe\u0301 q\u0301 \u1F82 a\u0301\u0302\u0303\u0304\u0308 \U0001F3B9 \xFF";
  const std::u16string wide = u"Cafe\u0301 q\u0301 \u1F82\u0301 a\u0301\u0302\u0303\u0304\u0308 \U0001F3B9";
  std::size_t characters = 0;
  // Starts after both texts have been built, so that their own buffers are not counted.
  platform::testing::AllocationCounter counter;
  for (auto mode : {code_point, composed, decomposed}) {
    for (utf8_character_iterator it(text.c_str(), mode); !it.exhausted(); ++it) ++characters;
    for (utf16_character_iterator it(wide.c_str(), mode); !it.exhausted(); ++it) ++characters;
  }
  characters += character_count(std::string_view(text)) + character_count(std::u16string_view(wide));
  // The result converts to 0 or 1 and is added so that the call is used.
  characters += equal_composed(std::string_view(text), std::string_view(text));
  EXPECT_EQ(counter.count(), 0u);
  // Guards against an empty success: without any characters visited, the allocation count would be
  // zero as well.
  EXPECT_GT(characters, 40u);
}

TEST(Unicode, CountsComposedCharacters) {
  struct Case {
    std::string text;
    std::size_t count;
  };
  // Counting stops at invalid input, so "a", \xFF, "bc" gives 1 and the valid letters behind the
  // bad byte are left out. Marks count with their base whether or not they compose, which gives q
  // with two marks and x a count of 2.
  const Case cases[] = {
      {"", 0},
      {"e\u0301", 1},
      {"ab", 2},
      {"\u00E9t\u00E9", 3},
      {"a\xFF"
       "bc",
       1},
      {"q\u0301\u0302x", 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(character_count(std::string_view(c.text)), c.count) << c.text;
    // Same count in UTF-16 wherever the text is valid.
    if (platform::utf::valid_utf8(c.text)) {
      EXPECT_EQ(character_count(std::u16string_view(platform::utf::utf8_to_utf16(c.text))), c.count) << c.text;
    }
  }
  // Code-unit halves of a pair are characters of their own in composed UTF-16.
  EXPECT_EQ(character_count(std::u16string_view(u"\U0001F3B9")), 2u);
  // The same character counts once here, since one UTF-8 sequence decodes to a whole code point.
  EXPECT_EQ(character_count(std::string_view("\U0001F3B9")), 1u);
}

TEST(Unicode, ComparesComposedCharacters) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // The rows "ab" and "abc" and those with an empty side check that a common prefix is not enough:
  // both texts have to end together.
  const Case cases[] = {
      {"", "", true},
      {"", "a", false},
      {"a", "", false},
      {"e\u0301", "\u00E9", true},
      {"caf\u00E9", "cafe\u0301", true},
      {"cafe", "caf\u00E9", false},
      {"ab", "abc", false},
      {"q\u0301", "q", true},  // UTF-8 drops a mark that does not compose
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equal_composed(std::string_view(c.a), std::string_view(c.b)), c.equal) << c.a << " / " << c.b;
    // Only the q row differs between the encodings. In UTF-16 the left side yields q and U+0301
    // and the right side q alone, so they are unequal.
    const bool wide_equal = c.a == "q\u0301" ? false : c.equal;  // UTF-16 keeps it
    EXPECT_EQ(equal_composed(std::u16string_view(platform::utf::utf8_to_utf16(c.a)),
                             std::u16string_view(platform::utf::utf8_to_utf16(c.b))),
              wide_equal)
        << c.a << " / " << c.b;
  }
}

TEST(Unicode, FindsCombiningMarks) {
  struct Case {
    std::string text;
    bool precomposed;
  };
  // The rows with U+02FF, U+036F and U+0370 mark out the edges of the combining range: U+036F
  // still counts as a mark, its neighbours outside do not. Empty text reports false although it
  // has no mark, while a lone \xCC reports true.
  const Case cases[] = {
      {"", false},       {"word", true},   {"e\u0301", false}, {"\u00E9", true}, {"x\u0345", false},
      {"\u036F", false}, {"\u0370", true}, {"\u02FF", true},   {"\xCC", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_precomposed(std::string_view(c.text)), c.precomposed) << c.text;
    if (platform::utf::valid_utf8(c.text)) {
      EXPECT_EQ(is_precomposed(std::u16string_view(platform::utf::utf8_to_utf16(c.text))), c.precomposed) << c.text;
    }
  }
}

TEST(Unicode, NormalisesToNfcAndNfd) {
  struct Case {
    std::string text, nfc, nfd;
  };
  // In the row with two marks, the one below the letter sorts before the one above, so NFD swaps
  // them and NFC can join e with U+0323 to U+1EB9. A text with an invalid byte comes back whole
  // and unchanged, even its valid part. The last row gives its lengths explicitly, because the
  // literal would otherwise end at the embedded NUL: 1 + 1 + 1 + 2 = 5 bytes, and 4 once composed.
  const Case cases[] = {
      {"", "", ""},
      {"plain ascii", "plain ascii", "plain ascii"},
      {"e\u0301", "\u00E9", "e\u0301"},
      {"\u00E9", "\u00E9", "e\u0301"},
      {"e\u0301\u0323", "\u1EB9\u0301", "e\u0323\u0301"},
      {"invalid \xFF e\u0301", "invalid \xFF e\u0301", "invalid \xFF e\u0301"},
      {std::string("a\0e\u0301", 5), std::string("a\0\u00E9", 4), std::string("a\0e\u0301", 5)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_nfc(c.text), c.nfc) << c.text;
    EXPECT_EQ(to_nfd(c.text), c.nfd) << c.text;
    // Composing the decomposed text must lead to the same result as composing the original,
    // including for the row that comes back unchanged.
    EXPECT_EQ(to_nfc(to_nfd(c.text)), c.nfc) << c.text;
  }
  // ASCII text is handed back, not copied.
  std::string ascii(100, 'x');
  // With 100 characters the text lives on the heap, where a move keeps its address. A short string
  // may be stored inside the object itself, and its address would then change even without a copy.
  const char* buffer = ascii.data();
  EXPECT_EQ(to_nfc(std::move(ascii)).data(), buffer);
}

TEST(Unicode, ConvertsUtf16ToUtf8) {
  struct Case {
    std::u16string text;
    std::string utf8;
  };
  // Each unpaired surrogate becomes U+FFFD, the bytes EF BF BD. A pair in the wrong order counts
  // as two unpaired halves and gives two of them. The literal is split after \xD83C because b is a
  // hex digit and would extend the escape.
  const Case cases[] = {
      {u"", ""},
      {u"A\u00E9\u20AC", "A\xC3\xA9\xE2\x82\xAC"},
      {u"\U0001F3B9", "\xF0\x9F\x8E\xB9"},
      {u"a\xD83C"
       u"b",
       "a\xEF\xBF\xBD"
       "b"},
      {u"\xDFB9\xD83C", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_utf8(c.text), c.utf8);
  std::u16string long_text;
  // Steps of 7 sample the one-, two-, three- and four-byte ranges of UTF-8 without visiting each
  // code point. Surrogate values are left out because they would turn into U+FFFD and could not
  // survive the round trip.
  for (char32_t cp = 1; cp < 0x30000; cp += 7)
    if (cp < 0xD800 || cp > 0xDFFF) platform::utf::append_utf16(long_text, cp);
  EXPECT_EQ(platform::utf::utf8_to_utf16(to_utf8(long_text)), long_text);
}

}  // namespace
