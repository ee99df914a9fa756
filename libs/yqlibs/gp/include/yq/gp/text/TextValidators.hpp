#pragma once
// Validators of whole texts. Each accepts exactly the texts that the
// ECMAScript regular expression given with it matches (classic-locale
// character classes), but walks the text once without recursion, so a text
// of any length answers.
#include <regex>
#include <string>

namespace YQ::GP {

// std::regex_match of the whole string with default flags.
bool regexMatches(const std::string& text, const std::regex& pattern);

// [[:alpha:]]*, [[:alnum:]]*, \d*: letters, letters and digits, decimal
// digits; the empty string passes.
bool isAlpha(const std::string& text);
bool isAlnum(const std::string& text);
bool isDigits(const std::string& text);
// ^A+(\.A+)*@([\-[:alnum:]]+\.)*[[:alpha:]]{2,10}$ with A the class
// [+\-_!#$%&'*/=?^`{\|}~[:alnum:]]: dot-separated atoms, '@', labels each
// followed by a dot, and a last label of 2 to 10 letters.
bool isEmail(const std::string& text);
// Without a ':' the whole text must be a host[:port][/path]; with one, the
// scheme before it decides: "http" and "https" take a host after it, "file"
// a path; any other scheme (an empty one too) is refused. A host is
// ^(//)?([\-[:alnum:]]+\.)*[\-[:alnum:]]+(:[[:digit:]]+)?(/[?&=#+\-_!$%*~.[:alnum:]]+)*$,
// a path ^(//)?([:?&=#+\-_!$%*~.[:alnum:]]+)?(/[:?&=#+\-_!$%*~.[:alnum:]]+)+$.
bool isUrl(const std::string& text);

}  // namespace YQ::GP
