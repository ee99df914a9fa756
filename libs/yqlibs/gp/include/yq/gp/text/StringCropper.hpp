#pragma once
// Shortening UTF-8 text to a display width. The cropper does not measure:
// the caller gives a function that measures a NUL-terminated text and one
// that tells how many bytes of a NUL-terminated text fit a width (a prefix
// at a code-point boundary), so one policy serves any font or display.
//
// Positions move a whole code point at a time with the strict Utf8Iterator:
// malformed UTF-8 met while stepping raises std::out_of_range. The text ends
// at an embedded NUL, as the measuring functions see it.
//
// Start-up object of this module (created by the library's start-up
// globals): the path display cache, which maps a folder's path text to its
// alias "[<last component>]"; AliasedPath fills it on first use.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "yq/gp/text/CharSequence.hpp"

namespace YQ::GP {

class StringCropper {
 public:
  enum CropMode : std::int32_t {
    None = 0,            // unchanged
    End = 1,             // keep the start, ellipsis at the end
    Start = 2,           // keep the end, ellipsis at the start
    Path = 3,            // first and last path components around the ellipsis
    AliasedPath = 4,     // Path after replacing a known folder by its alias
    Condense = 5,        // drop spaces, symbols, repeats, digraphs, vowels, then cut
    Abbreviate = 6,      // capitalised words joined, compacted, then cut
    Substitute = 7,      // the substitution list, then Abbreviate
    Middle = 8,          // fixed head, ellipsis, tail shortened from its start
    BalancedMiddle = 9,  // head and tail balanced, the ellipsis shortened last
  };
  // Modes outside 1-9 leave the text unchanged.

  // The width of a NUL-terminated text.
  using WidthFunction = std::function<std::int32_t(const char*)>;
  // The byte length of the longest prefix of a NUL-terminated text that fits
  // a width. Results outside [0, length] are clamped to it, except where a
  // mode cuts the text to the result (Condense and Abbreviate), which then
  // raises std::out_of_range.
  using FitFunction = std::function<std::int32_t(const char*, std::int32_t)>;

  StringCropper() = default;
  StringCropper(std::int32_t mode, CharSequence<char> ellipsis) : mode_(mode), ellipsis_(ellipsis.view()) {}

  std::int32_t mode() const noexcept { return mode_; }
  const std::string& ellipsis() const noexcept { return ellipsis_; }
  const std::vector<std::pair<std::string, std::string>>& substitutions() const noexcept { return substitutions_; }

  // Replaces the list of (search text, replacement) pairs that Substitute
  // applies, in the map's order. Pairs with an empty search text are
  // skipped when cropping.
  void setSubstitutions(const std::map<std::string, std::string>& substitutions);

  // The text fitted to maxWidth by the mode. An empty text gives an empty
  // result. AliasedPath raises the file-system module's error when a folder
  // cannot be found (the aliases are tried again on the next call); the
  // functions' own exceptions pass through.
  std::string cropString(CharSequence<char> text, std::int32_t maxWidth, const WidthFunction& widthOf,
                         const FitFunction& fitCount) const;

 private:
  std::int32_t mode_ = None;
  std::string ellipsis_;
  std::vector<std::pair<std::string, std::string>> substitutions_;
};

namespace DETAIL {
// The path display cache (ascending byte order of the path texts).
extern std::map<std::string, std::string> pathDisplayCache;
// Fills the cache with the aliases of the machine's common program files
// folder and the user's home, documents, music and pictures folders, once
// per process (guarded; a failure leaves it to the next call).
void initializeFolderAliases();
// Empties the cache and forgets that it was filled (for tests).
void resetFolderAliases();
}  // namespace DETAIL

}  // namespace YQ::GP
