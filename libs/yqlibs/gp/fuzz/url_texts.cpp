// URL and number texts from outside (documents, settings, command lines):
// every reader ends with a clear answer, a number's end position stays inside
// the text, a file URL read as a path makes a URL that reads back as the same
// path, a native path made into a URL reads back as itself, and the canonical
// form of a canonical URL is that URL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/shell_url.hpp"
#include "yq/gp/text/NumberText.hpp"
#include "yq/gp/text/UriText.hpp"
#include "yq/gp/text/UrlHelpers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace YQ::GP;
  const std::string text(reinterpret_cast<const char*>(data), size);

  (void)isValidUri(text);
  (void)uriDecode(text);
  if (!isValidUri(uriEncode(text)) && text.find('\0') == std::string::npos) std::abort();
  std::string out;
  (void)escapeUrl(out, text, false);
  (void)escapeUrl(out, text, true);
  (void)canonicalizeHttpUrl(out, CharSequence<char>(text));
  (void)pathFromFileUrl(text);

  if (const auto path = fileUrlToPath(text); path && path->is_absolute()) {
    std::string url;
    if (fileUrlFromPath(url, *path)) {
      const auto again = fileUrlToPath(url);
      if (!again || *again != *path) std::abort();
    }
  }

  // Every native path (absolute, no NUL) goes to a URL and back unchanged.
  if (!text.empty() && text.front() == '/' && text.find('\0') == std::string::npos) {
    std::string url;
    std::string back;
    constexpr std::size_t unlimited = std::string::npos;
    if (platform::url_create_from_path(text, url, unlimited) != platform::hresult::s_ok ||
        platform::path_create_from_url(url, back, unlimited) != platform::hresult::s_ok || back != text)
      std::abort();
    if (fileUrlFromPath(url, text)) {
      const auto again = fileUrlToPath(url);
      if (again && again->string() != text) std::abort();
    }
  }

  // Canonicalising a canonical URL changes nothing, with any flags.
  for (const unsigned flags : {0u, platform::url_flags::escape_unsafe | platform::url_flags::escape_percent}) {
    std::string canonical;
    if (platform::url_canonicalize(text, canonical, flags) != platform::hresult::s_ok) continue;
    std::string again;
    if (platform::url_canonicalize(canonical, again, flags) != platform::hresult::s_ok || again != canonical)
      std::abort();
  }

  for (std::size_t start : {std::size_t{0}, size / 2}) {
    std::int64_t i64 = 0;
    std::uint64_t u64 = 0;
    double d = 0;
    int hex = 0;
    for (const std::int64_t end : {parseInt64(text, i64, start), parseUInt64(text, u64, start),
                                   parseDouble(text, d, start), parseHexUInt64(text, u64, start)})
      if (end > static_cast<std::int64_t>(size)) std::abort();
    if (start < size) (void)parseHexInt(text, hex, start);
  }
  return 0;
}
