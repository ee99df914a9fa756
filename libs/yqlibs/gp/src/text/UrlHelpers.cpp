/*
 * Converts between paths, typed text and escaped URLs through the platform's URL routines, turning
 * their result codes into false, an empty value or nullopt. The functions with an output argument
 * clear it first and fill it only on success, so the output must not be the same string as the
 * input. File URLs come in two forms, with "localhost" as host through escapeFileUrl and without a
 * host through escapeHighBytes. The URL class wraps these functions and shows failure as empty
 * text.
 */
#include "yq/gp/text/UrlHelpers.hpp"

#include <cctype>
#include <system_error>

#include "platform/shell_url.hpp"
#include "yq/gp/text/TextConversions.hpp"
#include "yq/gp/text/UriText.hpp"

namespace YQ::GP {
namespace {

// Used for creating file URLs, where s_false also counts as success; the other calls insist on
// s_ok.
bool succeeded(platform::HResult result) {
  return result == platform::hresult::s_ok || result == platform::hresult::s_false;
}

std::filesystem::path madeAbsolute(const std::filesystem::path& path) {
  // A Windows-form path with a drive ("C:\x") names a file of a Windows
  // machine and is absolute as it stands.
  const std::string text = path.string();
  const bool drive = text.size() >= 3 && std::isalpha(static_cast<unsigned char>(text[0])) != 0 && text[1] == ':' &&
                     (text[2] == '\\' || text[2] == '/');
  if (drive || path.has_root_directory()) return path;
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  // If the current directory cannot be read, the path goes on as given instead of raising an
  // error. Otherwise "a/b" in "/home/u" becomes "/home/u/a/b".
  return error ? path : current / path;
}

}  // namespace

bool escapeUrl(std::string& out, const std::string& url, bool decodeFirst) {
  out.clear();
  if (url.empty()) return false;
  std::string prepared;
  // Text that already holds escapes is unescaped first, or its percent signs could be escaped a
  // second time. Other text goes to Windows-1252, where é is the single byte 0xE9 and not the two
  // bytes of UTF-8.
  if (decodeFirst) {
    if (platform::url_unescape(url, prepared) != platform::hresult::s_ok) return false;
  } else {
    prepared = encodeText(url, TextEncoding::Windows1252);
  }
  std::string escaped;
  if (platform::url_escape(prepared, escaped) != platform::hresult::s_ok) return false;
  escapeFileUrl(escaped);
  out = std::move(escaped);
  return true;
}

// A relative path is passed on as it is; a caller that needs an absolute one converts it first, as
// fromPathWithHost does.
bool fileUrlFromPath(std::string& out, const std::filesystem::path& path) {
  out.clear();
  if (path.empty()) return false;
  std::string url;
  if (!succeeded(platform::url_create_from_path(path.string(), url))) return false;
  escapeFileUrl(url);
  out = std::move(url);
  return true;
}

void plainFileUrlFromPath(std::string& out, const std::filesystem::path& path) {
  out.clear();
  if (path.empty()) return;
  std::string url;
  if (!succeeded(platform::url_create_from_path(madeAbsolute(path).string(), url))) return;
  escapeHighBytes(url);
  out = std::move(url);
}

bool canonicalizeHttpUrl(std::string& out, CharSequence<char> url) {
  out.clear();
  std::string text(url.view());
  if (text.rfind("http://", 0) != 0 && text.rfind("https://", 0) != 0) text.insert(0, "http://");
  std::string canonical;
  if (platform::url_canonicalize(text, canonical,
                                 platform::url_flags::escape_unsafe | platform::url_flags::escape_percent) !=
      platform::hresult::s_ok)
    return false;
  out = std::move(canonical);
  return true;
}

// An empty path stands for failure here; fileUrlToPath tells failure apart with nullopt and passes
// a length limit to the path routine.
std::filesystem::path pathFromFileUrl(const std::string& url) {
  if (!platform::url_is_file_url(url)) return {};
  std::string path;
  if (platform::path_create_from_url(url, path) != platform::hresult::s_ok) return {};
  return std::filesystem::path(path);
}

std::optional<std::filesystem::path> fileUrlToPath(const std::string& url) {
  // The path routine undoes the escapes itself; undoing them here first as
  // well would read "%2520" as a space.
  if (!platform::url_is_file_url(url)) return std::nullopt;
  std::string path;
  if (platform::path_create_from_url(url, path, platform::max_url_length) != platform::hresult::s_ok)
    return std::nullopt;
  return std::filesystem::path(path);
}

// The result of escapeUrl is dropped because a failure already leaves the text empty.
URL::URL(const std::string& text, bool decodeFirst) { escapeUrl(m_text, text, decodeFirst); }

// An empty path becomes the current directory in madeAbsolute and so still gives a URL, whereas
// fromPath leaves the URL empty.
URL URL::fromPathWithHost(const std::filesystem::path& path) {
  URL url;
  fileUrlFromPath(url.m_text, madeAbsolute(path));
  return url;
}

URL URL::fromPath(const std::filesystem::path& path) {
  URL url;
  plainFileUrlFromPath(url.m_text, path);
  return url;
}

}  // namespace YQ::GP
