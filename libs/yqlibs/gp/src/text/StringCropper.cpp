/*
 * Shortens text to a maximum display width, measured by functions the caller supplies. cropString
 * copies the text, builds a Crop for that one call and runs the method its mode selects. Text that
 * fits comes back unchanged, apart from folder aliases. The methods fall back on one another: path
 * to start, middle to end, substitute to abbreviate. The folder alias table is shared by all
 * croppers and filled at the first aliased path crop.
 */
#include "yq/gp/text/StringCropper.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "yq/gp/files/FileSystemHelpers.hpp"
#include "yq/gp/text/CaseMapping.hpp"
#include "yq/gp/text/Utf8Iterator.hpp"

namespace YQ::GP {

namespace DETAIL {
namespace {
std::mutex folderAliasMutex;
std::atomic<bool> folderAliasesReady{false};
}  // namespace

void initializeFolderAliases() {
  // The acquire load pairs with the release store at the end, so a thread that sees true also sees
  // the filled table and can skip the mutex.
  if (folderAliasesReady.load(std::memory_order_acquire)) return;
  std::lock_guard lock(folderAliasMutex);
  // Another thread may have filled the table while this one waited for the mutex, which already
  // gives the ordering needed.
  if (folderAliasesReady.load(std::memory_order_relaxed)) return;
  using Folder = std::filesystem::path (*)();
  static constexpr Folder folders[] = {&yq::filesystem::common_program_files_folder, &yq::filesystem::home_folder,
                                       &yq::filesystem::documents_folder, &yq::filesystem::music_folder,
                                       &yq::filesystem::pictures_folder};
  for (const Folder folder : folders) {
    std::string path = yq::filesystem::path_to_utf8(folder());
    // Without this a trailing separator would leave an empty name. "/home/u/Music/" becomes the
    // key "/home/u/Music" with the alias "[Music]".
    if (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    const std::size_t separator = path.find_last_of("\\/");
    // Also skips an empty path, such as "/" after its separator was removed.
    if (separator == std::string::npos) continue;
    pathDisplayCache[path] = "[" + path.substr(separator + 1) + "]";
  }
  folderAliasesReady.store(true, std::memory_order_release);
}

void resetFolderAliases() {
  std::lock_guard lock(folderAliasMutex);
  pathDisplayCache.clear();
  // The next initializeFolderAliases call then fills the table anew.
  folderAliasesReady.store(false, std::memory_order_release);
}
}  // namespace DETAIL

namespace {

constexpr std::size_t npos = std::string::npos;
constexpr const char* kSeparators = "\\/";

// One crop: the text's measures and the policy's shared steps.
class Crop {
 public:
  // Keeps references to the ellipsis and both functions, so a Crop must not outlive the call that
  // made it.
  Crop(const std::string& ellipsis, std::int32_t max, const StringCropper::WidthFunction& widthOf,
       const StringCropper::FitFunction& fitCount)
      : ellipsis_(ellipsis), max_(max), widthOf_(widthOf), fitCount_(fitCount) {}

  std::int32_t width(const std::string& s) const { return widthOf_(s.c_str()); }
  bool fits(const std::string& s, std::int32_t max) const { return width(s) <= max; }
  bool fits(const std::string& s) const { return fits(s, max_); }
  std::int32_t ellipsisWidth() const { return width(ellipsis_); }

  // fitCount clamped to the text.
  std::size_t fit(const std::string& s, std::int32_t width) const {
    const std::int32_t n = fitCount_(s.c_str(), width);
    return n <= 0 ? 0 : std::min(static_cast<std::size_t>(n), s.size());
  }
  // s cut to fitCount; a result beyond s raises.
  std::string cut(const std::string& s, std::int32_t width) const {
    const std::int32_t n = fitCount_(s.c_str(), width);
    if (n < 0 || static_cast<std::size_t>(n) > s.size())
      throw std::out_of_range("fit count beyond the end of the text");
    return s.substr(0, static_cast<std::size_t>(n));
  }

  std::string end(const std::string& text) const;
  std::string start(const std::string& text) const;
  std::string path(const std::string& text, bool aliased) const;
  std::string condense(const std::string& text) const;
  std::string abbreviate(const std::string& text) const;
  std::string substitute(const std::string& text, const std::vector<std::pair<std::string, std::string>>& list) const;
  std::string middle(const std::string& text) const;
  std::string balancedMiddle(const std::string& text) const;

 private:
  const std::string& ellipsis_;
  std::int32_t max_;
  const StringCropper::WidthFunction& widthOf_;
  const StringCropper::FitFunction& fitCount_;
};

// The byte offsets at which the code points of s start.
std::vector<std::size_t> codePointStarts(const std::string& s) {
  std::vector<std::size_t> starts;
  for (Utf8Iterator it(s); !it.atEnd(); ++it) {
    (void)*it;
    starts.push_back(it.offset());
  }
  return starts;
}

// The number of code points that start before a byte offset.
std::size_t codePointsBefore(const std::vector<std::size_t>& starts, std::size_t offset) {
  // An offset inside a character counts that character as before it: with starts 0, 1, 3, offset 2
  // gives 2.
  return static_cast<std::size_t>(std::lower_bound(starts.begin(), starts.end(), offset) - starts.begin());
}

bool isAsciiAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Every byte of a multi-byte UTF-8 character fails the test, so such characters vanish whole and
// the later byte-wise steps cannot split one.
void keepAsciiAlnum(std::string& s) {
  std::erase_if(s, [](char c) { return !isAsciiAlnum(c); });
}

// Keeps one of each run of equal bytes, digits included: "Hello" becomes "Helo" and "100" becomes
// "10".
void collapseRuns(std::string& s) { s.erase(std::unique(s.begin(), s.end()), s.end()); }

// Removes every occurrence of `what` that starts at index 1 or later.
void removeAfterFirst(std::string& s, std::string_view what) {
  for (std::size_t i = 1; i < s.size();) {
    if (s.compare(i, what.size(), what) == 0)
      s.erase(i, what.size());
    else
      ++i;
  }
}

constexpr std::string_view kVowels[] = {"e", "a", "i", "o", "u"};

std::string Crop::end(const std::string& text) const {
  if (fits(text)) return text;
  // An ellipsis wider than the limit counts as width 0, and the text is then cut without one.
  const std::int32_t e = ellipsisWidth() <= max_ ? ellipsisWidth() : 0;
  Utf8Iterator p(text, fit(text, max_ - e));
  if (e == 0) return text.substr(0, p.offset());
  bool shrunk = false;
  // Measures the joined string, since its width need not be the sum of its parts, and steps back
  // by whole characters. At worst the ellipsis is left alone.
  while (p.offset() > 0 && !fits(text.substr(0, p.offset()) + ellipsis_)) {
    --p;
    shrunk = true;
  }
  // If the first guess fitted at once it may be too short, so characters are added while the
  // result fits. With one unit per byte, "abcdefgh" and limit 6, the guess "abc..." stays because
  // "abcd..." is 7 wide.
  if (!shrunk) {
    while (*p != 0) {
      Utf8Iterator next = p;
      ++next;
      if (!fits(text.substr(0, next.offset()) + ellipsis_)) break;
      p = next;
    }
  }
  return text.substr(0, p.offset()) + ellipsis_;
}

std::string Crop::start(const std::string& text) const {
  const std::int32_t w = width(text);
  if (w <= max_) return text;
  const std::int32_t e = ellipsisWidth() <= max_ ? ellipsisWidth() : 0;
  // A low estimate of what to drop, which the loop below corrects. With one unit per byte,
  // "abcdefgh", "..." and limit 6 it is 0, and the loop moves on to "...fgh".
  Utf8Iterator s(text, fit(text, std::max(w - e - max_, 0)));
  if (e == 0) return text.substr(s.offset());
  while (!fits(ellipsis_ + text.substr(s.offset()))) {
    ++s;
    // At the end of the text only the ellipsis remains, which is known to fit.
    if (*s == 0) break;
  }
  return ellipsis_ + text.substr(s.offset());
}

std::string Crop::path(const std::string& text, bool aliased) const {
  std::string s = text;
  if (aliased) {
    DETAIL::initializeFolderAliases();
    for (const auto& [key, alias] : DETAIL::pathDisplayCache) {
      // A key longer than the text cannot be its prefix, but a later key may be shorter, so the
      // search goes on.
      if (key.size() > text.size()) continue;
      const int order = text.compare(0, key.size(), key);
      if (order == 0) {
        s = alias + text.substr(key.size());
        break;
      }
      // Relies on the table being walked in ascending key order: no later key can match either.
      if (order < 0) break;  // the key is greater
    }
  }
  if (fits(s)) return s;
  if (ellipsisWidth() > max_) return start(s);
  std::size_t pos = s.find_first_of(kSeparators);
  std::size_t q = s.find_last_of(kSeparators);
  if (pos == q) return start(s);  // none, or only one
  // With a separator at the very end, the one before it is taken, so that the tail keeps the last
  // folder's name.
  if (q == s.size() - 1) {
    q = s.find_last_of(kSeparators, q - 1);
    if (q == pos) return start(s);
  }
  // Head up to the separator at pos, then the ellipsis, then the tail from the separator at q.
  // "/home/u/docs/a.txt" first gives "/.../a.txt".
  auto candidateOf = [&] { return s.substr(0, pos + 1) + ellipsis_ + s.substr(q); };
  std::string candidate = candidateOf();
  std::int32_t w = width(candidate);
  if (w > max_) return start(s);
  // Within 10 units of the limit is close enough, and the search ends. At one unit per byte and
  // limit 17, the 10 units of "/.../a.txt" are accepted.
  if (w >= max_ - 10) return candidate;
  // Adds one folder at a time, to the tail and the head in turn, and returns the last candidate
  // that fitted once the next is too wide.
  for (bool tailTurn = true;; tailTurn = !tailTurn) {
    const std::string remembered = candidate;
    if (tailTurn)
      q = s.find_last_of(kSeparators, q - 1);
    else
      pos = s.find_first_of(kSeparators, pos + 1);
    // Head and tail have met, so there is no folder left for the ellipsis to stand for.
    if (pos >= q) return remembered;
    candidate = candidateOf();
    w = width(candidate);
    if (w > max_) return remembered;
    if (w >= max_ - 10) return candidate;
  }
}

// Each step loses more of the text than the one before, so the width is tested after each and the
// first fit wins. With one unit per byte and limit 9, "Hello World" becomes "HelloWorld" (10),
// then "HeloWorld" (9), which is returned.
std::string Crop::condense(const std::string& text) const {
  if (max_ <= 0) return std::string();
  std::string s = text;
  if (fits(s)) return s;
  std::erase(s, ' ');
  if (fits(s)) return s;
  keepAsciiAlnum(s);
  if (fits(s)) return s;
  collapseRuns(s);
  if (fits(s)) return s;
  for (std::string_view digraph : {"ei", "ie", "ou", "ue"}) {
    removeAfterFirst(s, digraph);
    if (fits(s)) return s;
  }
  for (std::string_view vowel : kVowels) {
    removeAfterFirst(s, vowel);
    if (fits(s)) return s;
  }
  // Last resort: a plain cut without an ellipsis.
  return cut(s, max_);
}

std::string Crop::abbreviate(const std::string& text) const {
  const std::int32_t max = std::max(max_, 0);
  if (fits(text, max)) return text;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t space = text.find(' ', i);
    const std::size_t end = space == npos ? text.size() : space;
    // Runs of spaces yield no empty words.
    if (end > i) words.push_back(text.substr(i, end - i));
    i = end + 1;
  }
  auto joined = [&] {
    std::string all;
    for (const std::string& w : words) all += w;
    return all;
  };
  for (std::string& w : words) {
    keepAsciiAlnum(w);
    // The capital marks where a word begins once the spaces are gone: "my big file" becomes
    // "MyBigFile".
    if (!w.empty()) w[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
  }
  std::string all = joined();
  if (fits(all, max)) return all;
  for (std::string& w : words) collapseRuns(w);
  all = joined();
  if (fits(all, max)) return all;
  for (std::string& w : words)
    for (std::string_view vowel : kVowels) removeAfterFirst(w, vowel);
  all = joined();
  if (fits(all, max)) return all;
  // Shortens the words to 5, 4, 3 and then 2 letters, but leaves words with a digit whole so that
  // numbers stay readable. With one unit per byte and limit 9, "annual report 2024" is
  // "AnlRprt2024" before this loop and "AnRp2024" after it.
  for (std::size_t n = 5; n >= 2; --n) {
    for (std::string& w : words) {
      const bool hasDigit = std::any_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!hasDigit && w.size() > n) w.resize(n);
    }
    all = joined();
    if (fits(all, max)) return all;
  }
  return cut(all, max);
}

std::string Crop::substitute(const std::string& text,
                             const std::vector<std::pair<std::string, std::string>>& list) const {
  const std::int32_t max = std::max(max_, 0);
  if (fits(text, max)) return text;
  std::string s = text;
  for (const auto& [search, replacement] : list) {
    if (search.empty()) continue;  // would match everywhere, for ever
    // The search resumes behind the inserted text, so a replacement that contains its own search
    // text cannot loop for ever. The width is tested after each single replacement, which leaves
    // later matches alone once the text fits.
    for (std::size_t at = findCaseInsensitive(s, search, 0); at != npos && at < s.size();
         at = findCaseInsensitive(s, search, at + replacement.size())) {
      replaceAt(s, at, search.size(), replacement);
      if (fits(s, max)) return s;
    }
  }
  // Abbreviates the text with its substitutions made, not the original.
  return abbreviate(s);
}

std::string Crop::middle(const std::string& text) const {
  const std::int32_t w = width(text);
  if (w <= max_) return text;
  const std::int32_t e = ellipsisWidth();
  if (e > max_) return end(text);
  const std::string head = text.substr(0, fit(text, std::max(0, (max_ - e) / 2)));
  // The head is fixed at half the free width; the tail starts from a low estimate and the loop
  // shortens only the tail. At one unit per byte, "abcdefghij" with "..." and limit 7 has the head
  // "ab", a first tail "fghij" and the result "ab...ij".
  Utf8Iterator t(text, fit(text, std::max(0, w - (e + max_) / 2)));
  while (!fits(head + ellipsis_ + text.substr(t.offset()))) {
    ++t;
    if (*t == 0) break;
  }
  return head + ellipsis_ + text.substr(t.offset());
}

std::string Crop::balancedMiddle(const std::string& text) const {
  const std::int32_t max = std::max(max_, 0);
  const std::int32_t w = width(text);
  if (w <= max) return text;
  const std::vector<std::size_t> starts = codePointStarts(text);
  const std::size_t n = starts.size();
  const std::int32_t half = max / 2;
  const std::size_t headFit = codePointsBefore(starts, fit(text, std::max(half, 1)));
  const std::size_t tailFit = n - codePointsBefore(starts, fit(text, std::max(w - half, 1)));
  // j, l and k count the code points kept of head, tail and ellipsis. The tail claims at least 4
  // if the text has them, and l = n - j makes both parts cover the whole text at first, so the
  // loop below removes from the middle outwards.
  std::size_t j = std::min(headFit, n - std::min(std::max<std::size_t>(tailFit, 4), n));
  std::size_t l = n - j;
  const std::vector<std::size_t> ellipsisStarts = codePointStarts(ellipsis_);
  std::size_t k = ellipsisStarts.size();
  auto offsetOf = [](const std::vector<std::size_t>& s, std::size_t index, std::size_t size) {
    // The list has no entry for the end of the text, so an index equal to its size means that end.
    return index < s.size() ? s[index] : size;
  };
  auto head = [&] { return text.substr(0, offsetOf(starts, j, text.size())); };
  auto tail = [&] { return text.substr(offsetOf(starts, n - l, text.size())); };
  auto dots = [&] { return ellipsis_.substr(0, offsetOf(ellipsisStarts, k, ellipsis_.size())); };
  while (j + k + l > 0) {
    if (fits(head() + dots() + tail(), max)) break;
    const std::size_t z = j + l;
    // The ellipsis shrinks with the text: at most 2 of its characters below 8 kept, 1 below 4,
    // none below 3. Otherwise the longer side gives way, but the tail keeps 4 while the head has
    // any. At one unit per byte, "abcdefghij" with "..." and limit 7 goes from j 3, l 7 to j 1, k
    // 2, l 4: "a..ghij".
    if ((z < 8 && k > 2) || (z < 4 && k > 1) || (z < 3 && k > 0))
      --k;
    else if (j < l && (j < 1 || l > 4))
      --l;
    else
      --j;
  }
  std::string h = head();
  std::string t = tail();
  while (!h.empty() && h.back() == ' ') h.pop_back();
  // Spaces next to the ellipsis are dropped on both sides; a tail of spaces only becomes empty.
  t.erase(0, t.find_first_not_of(' ') == npos ? t.size() : t.find_first_not_of(' '));
  return h + dots() + t;
}

}  // namespace

void StringCropper::setSubstitutions(const std::map<std::string, std::string>& substitutions) {
  // Replaces the former list. Map order is kept, so substitute() tries the search texts in
  // ascending order.
  substitutions_.assign(substitutions.begin(), substitutions.end());
}

std::string StringCropper::cropString(CharSequence<char> text, std::int32_t maxWidth, const WidthFunction& widthOf,
                                      const FitFunction& fitCount) const {
  // A copy of the viewed bytes, up to an embedded NUL: the functions are
  // handed C strings, and the copy guarantees their terminator.
  std::string s(text.view());
  s.resize(std::strlen(s.c_str()));
  // Returns before either function is called, so the crop methods see at least one character.
  if (s.empty()) return s;
  const Crop crop(ellipsis_, maxWidth, widthOf, fitCount);
  switch (mode_) {
    case End:
      return crop.end(s);
    case Start:
      return crop.start(s);
    case Path:
      return crop.path(s, false);
    case AliasedPath:
      return crop.path(s, true);
    case Condense:
      return crop.condense(s);
    case Abbreviate:
      return crop.abbreviate(s);
    case Substitute:
      return crop.substitute(s, substitutions_);
    case Middle:
      return crop.middle(s);
    case BalancedMiddle:
      return crop.balancedMiddle(s);
    // Any other mode returns the text uncropped, whatever its width.
    default:
      return s;
  }
}

}  // namespace YQ::GP
