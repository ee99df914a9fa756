#include "yq/gp/text/TextValidators.hpp"

namespace YQ::GP {
namespace {

bool matches(const std::string& text, const std::regex& pattern) noexcept {
  try {
    return regexMatches(text, pattern);
  } catch (const std::regex_error&) {
    // Matching a valid pattern fails only on resource limits (very long
    // texts): such a text is not accepted.
    return false;
  }
}

const std::regex& hostPattern() {
  static const std::regex pattern(
      R"(^(//)?([\-[:alnum:]]+\.)*[\-[:alnum:]]+(:[[:digit:]]+)?(/[?&=#+\-_!$%*~.[:alnum:]]+)*$)",
      std::regex::ECMAScript);
  return pattern;
}

const std::regex& pathPattern() {
  static const std::regex pattern(R"(^(//)?([:?&=#+\-_!$%*~.[:alnum:]]+)?(/[:?&=#+\-_!$%*~.[:alnum:]]+)+$)",
                                  std::regex::ECMAScript);
  return pattern;
}

}  // namespace

bool regexMatches(const std::string& text, const std::regex& pattern) { return std::regex_match(text, pattern); }

bool isAlpha(const std::string& text) {
  static const std::regex pattern("[[:alpha:]]*", std::regex::ECMAScript);
  return matches(text, pattern);
}

bool isAlnum(const std::string& text) {
  static const std::regex pattern("[[:alnum:]]*", std::regex::ECMAScript);
  return matches(text, pattern);
}

bool isDigits(const std::string& text) {
  static const std::regex pattern(R"(\d*)", std::regex::ECMAScript);
  return matches(text, pattern);
}

bool isEmail(const std::string& text) {
  static const std::regex pattern(
      R"(^[+\-_!#$%&'*/=?^`{\|}~[:alnum:]]+(\.[+\-_!#$%&'*/=?^`{\|}~[:alnum:]]+)*@([\-[:alnum:]]+\.)*[[:alpha:]]{2,10}$)",
      std::regex::ECMAScript);
  return matches(text, pattern);
}

bool isUrl(const std::string& text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return matches(text, hostPattern());
  const std::string scheme = text.substr(0, colon);
  const std::string rest = text.substr(colon + 1);
  if (scheme == "http" || scheme == "https") return matches(rest, hostPattern());
  if (scheme == "file") return matches(rest, pathPattern());
  return false;
}

}  // namespace YQ::GP
