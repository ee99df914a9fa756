#include "yq/gp/text/TextValidators.hpp"

#include <cstddef>
#include <cstring>
#include <string_view>

namespace YQ::GP {
namespace {

// The validators walk the text once, left to right, with no recursion and no
// backtracking, so any length answers. Character classes are those of the
// classic locale, as the patterns they implement read them.

bool isAsciiAlpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) noexcept { return c >= '0' && c <= '9'; }
bool isAsciiAlnum(char c) noexcept { return isAsciiAlpha(c) || isAsciiDigit(c); }
bool isOneOf(char c, const char* set) noexcept { return c != '\0' && std::strchr(set, c) != nullptr; }

template <typename Pred>
bool all(std::string_view text, Pred pred) noexcept {
  for (const char c : text)
    if (!pred(c)) return false;
  return true;
}

// Splits `text` at every `separator` and hands each piece, with whether it is
// the last, to `piece`; false as soon as a piece is refused.
template <typename Piece>
bool eachPiece(std::string_view text, char separator, Piece piece) noexcept {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    const bool last = end == std::string_view::npos;
    if (!piece(text.substr(start, last ? std::string_view::npos : end - start), last)) return false;
    if (last) return true;
    start = end + 1;
  }
}

// [+\-_!#$%&'*/=?^`{|}~[:alnum:]], an e-mail atom's character.
bool isAtomChar(char c) noexcept { return isAsciiAlnum(c) || isOneOf(c, "+-_!#$%&'*/=?^`{|}~"); }
// [\-[:alnum:]], a host label's character.
bool isLabelChar(char c) noexcept { return isAsciiAlnum(c) || c == '-'; }
// [?&=#+\-_!$%*~.[:alnum:]], a character of a path name after a host.
bool isHostPathChar(char c) noexcept { return isAsciiAlnum(c) || isOneOf(c, "?&=#+-_!$%*~."); }
// [:?&=#+\-_!$%*~.[:alnum:]], a character of a file URL's path name.
bool isFilePathChar(char c) noexcept { return isAsciiAlnum(c) || isOneOf(c, ":?&=#+-_!$%*~."); }

// ^(//)?([\-[:alnum:]]+\.)*[\-[:alnum:]]+(:[[:digit:]]+)?(/[?&=#+\-_!$%*~.[:alnum:]]+)*$
// No host character is "/", so a leading "//" can only be the prefix.
bool isHostText(std::string_view text) noexcept {
  if (text.substr(0, 2) == "//") text.remove_prefix(2);
  const std::size_t hostEnd = text.find_first_of(":/");
  const std::string_view host = text.substr(0, hostEnd);
  if (!eachPiece(host, '.', [](std::string_view label, bool) { return !label.empty() && all(label, isLabelChar); }))
    return false;
  std::string_view rest = hostEnd == std::string_view::npos ? std::string_view() : text.substr(hostEnd);
  if (!rest.empty() && rest.front() == ':') {
    const std::size_t portEnd = rest.find('/');
    const std::string_view port = rest.substr(1, portEnd == std::string_view::npos ? portEnd : portEnd - 1);
    if (port.empty() || !all(port, isAsciiDigit)) return false;
    rest = portEnd == std::string_view::npos ? std::string_view() : rest.substr(portEnd);
  }
  if (rest.empty()) return true;
  // Each name after a "/" is one or more path characters.
  return eachPiece(rest.substr(1), '/',
                   [](std::string_view name, bool) { return !name.empty() && all(name, isHostPathChar); });
}

// ^(//)?([:?&=#+\-_!$%*~.[:alnum:]]+)?(/[:?&=#+\-_!$%*~.[:alnum:]]+)+$
// No path character is "/": a leading "//" can only be the prefix, and what
// follows it is an optional first name and at least one "/" and a name.
bool isFilePathText(std::string_view text) noexcept {
  if (text.substr(0, 2) == "//") text.remove_prefix(2);
  bool first = true;
  bool any = false;
  const bool ok = eachPiece(text, '/', [&](std::string_view name, bool) {
    const bool wasFirst = first;
    first = false;
    if (wasFirst) return all(name, isFilePathChar);  // the optional first name
    any = true;
    return !name.empty() && all(name, isFilePathChar);
  });
  return ok && any;
}

// ^A+(\.A+)*@([\-[:alnum:]]+\.)*[[:alpha:]]{2,10}$ with A an atom character.
// Neither part holds "@", and no class holds "." or "@".
bool isEmailText(std::string_view text) noexcept {
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = text.substr(0, at);
  const std::string_view domain = text.substr(at + 1);
  if (!eachPiece(local, '.', [](std::string_view atom, bool) { return !atom.empty() && all(atom, isAtomChar); }))
    return false;
  return eachPiece(domain, '.', [](std::string_view label, bool last) {
    if (last) return label.size() >= 2 && label.size() <= 10 && all(label, isAsciiAlpha);
    return !label.empty() && all(label, isLabelChar);
  });
}

}  // namespace

bool regexMatches(const std::string& text, const std::regex& pattern) { return std::regex_match(text, pattern); }

bool isAlpha(const std::string& text) { return all(text, isAsciiAlpha); }

bool isAlnum(const std::string& text) { return all(text, isAsciiAlnum); }

bool isDigits(const std::string& text) { return all(text, isAsciiDigit); }

bool isEmail(const std::string& text) { return isEmailText(text); }

bool isUrl(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return isHostText(text);
  const std::string_view scheme = std::string_view(text).substr(0, colon);
  const std::string_view rest = std::string_view(text).substr(colon + 1);
  if (scheme == "http" || scheme == "https") return isHostText(rest);
  if (scheme == "file") return isFilePathText(rest);
  return false;
}

}  // namespace YQ::GP
