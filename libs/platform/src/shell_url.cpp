#include "platform/shell_url.hpp"

#include <cctype>
#include <cstring>
#include <vector>

namespace platform {
namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

bool is_hex(unsigned char c) { return std::isxdigit(c) != 0; }

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

bool is_unsafe(unsigned char c) { return c <= 0x20 || c >= 0x7F || std::strchr("\"<>^`{|}", c) != nullptr; }

void append_escape(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(hex_digits[c >> 4]);
  out.push_back(hex_digits[c & 0x0F]);
}

HResult finish(std::string& out, std::string&& result, std::size_t capacity, HResult ok = hresult::s_ok) {
  if (result.size() + 1 > capacity) {
    out.clear();
    return hresult::e_pointer;
  }
  out = std::move(result);
  return ok;
}

HResult refuse(std::string& out) {
  out.clear();
  return hresult::e_invalidarg;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

// The length of the scheme before "://" or ":" (a letter, then letters,
// digits, "+", "-", "."), 0 when there is none. One letter is a drive.
std::size_t scheme_length(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() &&
         (std::isalnum(static_cast<unsigned char>(text[i])) != 0 || text[i] == '+' || text[i] == '-' || text[i] == '.'))
    ++i;
  if (i < 2 || i >= text.size() || text[i] != ':' || std::isalpha(static_cast<unsigned char>(text[0])) == 0) return 0;
  return i;
}

bool is_drive(std::string_view text) {
  return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) != 0 &&
         (text[1] == ':' || text[1] == '|') && (text.size() == 2 || text[2] == '/' || text[2] == '\\');
}

std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex(static_cast<unsigned char>(text[i + 1])) &&
        is_hex(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                      hex_value(static_cast<unsigned char>(text[i + 2]))));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

HResult url_escape(std::string_view url, std::string& out, unsigned flags, std::size_t capacity) {
  std::string result;
  result.reserve(url.size());
  bool extra = false;
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '?' || c == '#') extra = true;
    if (!extra && (is_unsafe(c) || ((flags & url_flags::escape_percent) != 0 && c == '%')))
      append_escape(result, c);
    else
      result.push_back(ch);
  }
  return finish(out, std::move(result), capacity);
}

HResult url_unescape(std::string_view url, std::string& out, unsigned /*flags*/, std::size_t capacity) {
  return finish(out, unescape(url), capacity);
}

HResult url_create_from_path(std::string_view path, std::string& out, std::size_t capacity) {
  if (path.empty()) return refuse(out);
  if (scheme_length(path) != 0) return finish(out, std::string(path), capacity, hresult::s_false);
  const bool windows = is_drive(path);
  if (!windows && path.front() != '/') return refuse(out);
  std::string result = windows ? "file:///" : "file://";
  // A native path whose first name reads as a drive ("/C:", "/x|/y") keeps
  // its separator escaped, so that the URL names this file and not the drive.
  const bool drive_like = !windows && is_drive(path.substr(1));
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    // A backslash separates a Windows-form path; in a native path it is part
    // of a file name and stays one through escaping.
    if (windows && c == '\\')
      result.push_back('/');
    else if (windows && i == 1)
      result.push_back(':');  // "C|" is the old spelling of the drive "C:"
    else if (is_unsafe(c) || c == '%' || c == '#' || c == '?' || c == '\\' || (drive_like && i == 2))
      append_escape(result, c);
    else
      result.push_back(path[i]);
  }
  return finish(out, std::move(result), capacity);
}

bool url_is_file_url(std::string_view url) { return starts_with_nocase(url, "file:"); }

HResult path_create_from_url(std::string_view url, std::string& out, std::size_t capacity) {
  if (!url_is_file_url(url)) return refuse(out);
  std::string_view rest = url.substr(5);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && (host.size() != 9 || !starts_with_nocase(host, "localhost"))) return refuse(out);
    if (slash == std::string_view::npos) return refuse(out);
    rest.remove_prefix(slash);
  }
  // Query and fragment are no part of the path.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest.front() != '/') return refuse(out);
  // The drive is read from the URL as written: an escaped ":" or "|" is part
  // of a native file name.
  const bool drive = is_drive(rest.substr(1));
  std::string path = unescape(rest);
  if (path.find('\0') != std::string::npos) return refuse(out);
  if (drive) {
    path.erase(0, 1);
    path[1] = ':';
    for (char& c : path)
      if (c == '/') c = '\\';
    if (path.size() == 2) path.push_back('\\');
  }
  if (utf16_units(path) + 1 > capacity) {
    out.clear();
    return hresult::e_pointer;
  }
  out = std::move(path);
  return hresult::s_ok;
}

HResult url_canonicalize(std::string_view url, std::string& out, unsigned flags, std::size_t capacity) {
  const std::size_t scheme = scheme_length(url);
  if (scheme == 0) return refuse(out);
  std::string result;
  for (std::size_t i = 0; i < scheme; ++i)
    result.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(url[i]))));
  result.push_back(':');
  std::string_view rest = url.substr(scheme + 1);
  const bool authority = rest.substr(0, 2) == "//";
  if (authority) {
    rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of("/?#");
    result += "//";
    for (const char c : rest.substr(0, end))
      result.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  // Resolve the dot segments of the path.
  const std::size_t pathEnd = rest.find_first_of("?#");
  const std::string_view path = rest.substr(0, pathEnd);
  const std::string_view extra = pathEnd == std::string_view::npos ? std::string_view() : rest.substr(pathEnd);
  std::vector<std::string_view> segments;
  std::size_t start = path.empty() || path.front() != '/' ? 0 : 1;
  const bool absolute = start == 1;
  bool trailing = false;
  while (start <= path.size() && !path.empty()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view segment = path.substr(start, slash - start);
    trailing = slash == path.size() && (segment == "." || segment == "..");
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (segment != ".") {
      segments.push_back(segment);
    }
    start = slash + 1;
  }
  std::string joined = absolute || authority ? "/" : "";
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i != 0) joined.push_back('/');
    joined += segments[i];
  }
  if (trailing && !segments.empty()) joined.push_back('/');
  // A path that begins with an empty name must not read as something else
  // once written: without an authority "//" would start one (its names a
  // host), and a relative path would become absolute. "/." and "./" keep
  // such a path what it was.
  if (!authority && absolute && joined.rfind("//", 0) == 0) joined.insert(0, "/.");
  if (!authority && !absolute && joined.rfind('/', 0) == 0) joined.insert(0, "./");
  joined += extra;
  for (std::size_t i = 0; i < joined.size(); ++i) {
    const auto c = static_cast<unsigned char>(joined[i]);
    // A "%" that already starts an escape stays, so that the canonical form
    // of a canonical URL is that URL.
    const bool escaped = c == '%' && i + 2 < joined.size() && is_hex(static_cast<unsigned char>(joined[i + 1])) &&
                         is_hex(static_cast<unsigned char>(joined[i + 2]));
    const bool escape = ((flags & url_flags::escape_unsafe) != 0 && is_unsafe(c) && c != '#') ||
                        ((flags & url_flags::escape_percent) != 0 && c == '%' && !escaped);
    if (escape)
      append_escape(result, c);
    else
      result.push_back(joined[i]);
  }
  return finish(out, std::move(result), capacity);
}

}  // namespace platform
