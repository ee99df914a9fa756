#pragma once
// URL texts from texts and paths, and paths from file URLs, through the
// platform layer's shell URL routines (platform/shell_url.hpp). URLs longer
// than 2,083 characters and paths longer than 259 fail.
#include <filesystem>
#include <optional>
#include <string>

#include "yq/gp/text/CharSequence.hpp"

namespace YQ::GP {

// The URL escaped, then through escapeFileUrl. With `decodeFirst` the text is
// unescaped first (so its escapes are not escaped again); without it, it is
// first put into code page 1252 (characters that page lacks become '?').
// False, with an empty output, for an empty text or a failure.
bool escapeUrl(std::string& out, const std::string& url, bool decodeFirst);
// "file://localhost/" and the path; false, with an empty output, on failure.
bool fileUrlFromPath(std::string& out, const std::filesystem::path& path);
// "file:///" and the path made absolute (joined to the working directory when
// it has no root directory), its high bytes escaped; empty on failure.
void plainFileUrlFromPath(std::string& out, const std::filesystem::path& path);
// The canonical form of the text, with "http://" in front when it begins
// with neither "http://" nor "https://"; unsafe characters and "%" escaped.
bool canonicalizeHttpUrl(std::string& out, CharSequence<char> url);
// The path a file URL names, or an empty path.
std::filesystem::path pathFromFileUrl(const std::string& url);
// The path a file URL names, its escapes undone first; no value on failure.
std::optional<std::filesystem::path> fileUrlToPath(const std::string& url);

// One escaped URL text; empty when the construction failed.
class URL {
 public:
  URL() = default;
  explicit URL(const std::string& text, bool decodeFirst = false);

  static URL fromPathWithHost(const std::filesystem::path& path);
  static URL fromPath(const std::filesystem::path& path);

  const std::string& text() const { return m_text; }
  bool empty() const { return m_text.empty(); }

 private:
  std::string m_text;
};

}  // namespace YQ::GP
