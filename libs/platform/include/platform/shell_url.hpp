#pragma once
// URL routines of the shell: escaping and unescaping URL texts, file URLs made
// from paths and paths from file URLs, and the canonical form of a URL.
// Texts are UTF-8. Results are S_OK, S_FALSE (the path was already a URL),
// E_POINTER (the result does not fit the caller's capacity, which counts the
// terminating NUL as the Windows buffers do) or E_INVALIDARG (not a URL or
// path these routines take). On failure the output is empty.
//
// Paths follow the native rules: "/home/me/a b" and "file:///home/me/a%20b"
// convert into each other. A file URL with a drive letter
// ("file:///C:/Samples/kick.wav") names a file of a Windows machine and gives
// the Windows-form text "C:\Samples\kick.wav"; a host other than empty or
// "localhost" is refused.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/com.hpp"

namespace platform {

// The Windows maximum URL length plus the terminator, and the path limit.
inline constexpr std::size_t max_url_length = 2084;
inline constexpr std::size_t max_path_length = 260;

namespace url_flags {
inline constexpr unsigned escape_unsafe = 0x20000000;     // URL_ESCAPE_UNSAFE
inline constexpr unsigned escape_percent = 0x00001000;    // URL_ESCAPE_PERCENT
inline constexpr unsigned unescape_inplace = 0x00100000;  // URL_UNESCAPE_INPLACE
}  // namespace url_flags

// Escapes the unsafe bytes (controls, space, bytes from 0x80 on and
// "\"<>^`{|}") before the first "?" or "#"; with escape_percent also "%".
HResult url_escape(std::string_view url, std::string& out, unsigned flags = 0, std::size_t capacity = max_url_length);
// Every "%" with two hexadecimal digits becomes its byte; others stay.
HResult url_unescape(std::string_view url, std::string& out, unsigned flags = 0, std::size_t capacity = max_url_length);
// "file:///" and the absolute path, its unsafe bytes escaped and, for a
// Windows-form path, "\" as "/". A text that is already a URL is copied
// (S_FALSE); a relative path is refused.
HResult url_create_from_path(std::string_view path, std::string& out, std::size_t capacity = max_url_length);
// The path a file URL names; capacity counts UTF-16 units, as the wide buffer.
HResult path_create_from_url(std::string_view url, std::string& out, std::size_t capacity = max_path_length);
// Whether the text is a file URL (its scheme "file", any case).
bool url_is_file_url(std::string_view url);
// "scheme://host/path": scheme and host lower-cased, "." and ".." segments of
// the path resolved, and the flags' escapes applied. A text with no scheme is
// refused.
HResult url_canonicalize(std::string_view url, std::string& out, unsigned flags = 0,
                         std::size_t capacity = max_url_length);

}  // namespace platform
