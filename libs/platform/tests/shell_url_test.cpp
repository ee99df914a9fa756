/*
 * Checks the conversions between file paths and file URLs, and the escaping, unescaping and
 * canonical form of URLs in general. The converting calls report through an hresult and write
 * their text to an output string, so the tests look at both, and several refusals must also leave
 * the output empty. The conversion tables run there and back: the URL made from a path must give
 * the same path again. The canonical form is checked in a similar way, by feeding a result in once
 * more and expecting no change.
 */
#include "platform/shell_url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace platform;

// A native path and a drive path take different forms. In a native path a backslash is an ordinary
// character and becomes %5C, while in a drive path it separates names and becomes a slash.
TEST(ShellUrlTest, PathsAndFileUrlsConvertIntoEachOther) {
  const std::pair<std::string, std::string> cases[] = {
      {"/home/me/a b", "file:///home/me/a%20b"},
      {"/home/me/caf\xc3\xa9", "file:///home/me/caf%C3%A9"},
      {"/x/100%#?", "file:///x/100%25%23%3F"},
      {"/x/a\\b", "file:///x/a%5Cb"},
      {"C:\\Samples\\kick.wav", "file:///C:/Samples/kick.wav"},
  };
  for (const auto& [path, url] : cases) {
    std::string out;
    EXPECT_EQ(url_create_from_path(path, out), hresult::s_ok) << path;
    EXPECT_EQ(out, url);
    EXPECT_TRUE(url_is_file_url(out));
    EXPECT_EQ(path_create_from_url(url, out), hresult::s_ok) << url;
    EXPECT_EQ(out, path);
  }
  std::string out;
  // The scheme is matched without regard to case, and the host "localhost" counts as no host.
  EXPECT_EQ(path_create_from_url("FILE://localhost/home/a%20b", out), hresult::s_ok);
  EXPECT_EQ(out, "/home/a b");
  // Text that is a URL already is passed through unchanged, and s_false tells the caller that
  // nothing was converted.
  EXPECT_EQ(url_create_from_path("http://x/y", out), hresult::s_false);
  EXPECT_EQ(out, "http://x/y");
}

// A first name of one letter and ":" or "|" would read as a drive on the way back, so that
// character is escaped when the name ends there or a slash or backslash follows. "/C:/Windows"
// therefore gives "C%3A", while "/Cd:/x" and "/C:x" cannot be mistaken and keep their colon.
TEST(ShellUrlTest, NativePathsWhoseFirstNameReadsAsADriveStayNative) {
  const std::pair<std::string, std::string> cases[] = {
      {"/C:", "file:///C%3A"}, {"/C:/Windows", "file:///C%3A/Windows"}, {"/x|/y", "file:///x%7C/y"},
      {"/x|", "file:///x%7C"}, {"/C:\\x", "file:///C%3A%5Cx"},          {"/Cd:/x", "file:///Cd:/x"},
      {"/C:x", "file:///C:x"},
  };
  for (const auto& [path, url] : cases) {
    std::string out;
    EXPECT_EQ(url_create_from_path(path, out), hresult::s_ok) << path;
    EXPECT_EQ(out, url);
    std::string back;
    EXPECT_EQ(path_create_from_url(out, back), hresult::s_ok) << url;
    EXPECT_EQ(back, path);
  }
  // A drive written in the URL is still a drive, in either spelling; the
  // old spelling of a Windows-form path is written as the drive it names.
  std::string out;
  EXPECT_EQ(path_create_from_url("file:///x|/y", out), hresult::s_ok);
  EXPECT_EQ(out, "x:\\y");
  EXPECT_EQ(url_create_from_path("C|\\a", out), hresult::s_ok);
  EXPECT_EQ(out, "file:///C:/a");
}

TEST(ShellUrlTest, RefusesWhatIsNoFileOrPath) {
  const char* urls[] = {"file://server/x", "file://localhostx/x", "http://x/y",
                        "file:relative",   "file:///a%00b",       "file://"};
  for (const char* url : urls) {
    // The old text shows that a refusal clears the output instead of leaving it untouched.
    std::string out = "old";
    EXPECT_NE(path_create_from_url(url, out), hresult::s_ok) << url;
    EXPECT_EQ(out, "");
  }
  std::string out = "old";
  EXPECT_EQ(url_create_from_path("relative/a", out), hresult::e_invalidarg);
  EXPECT_EQ(url_create_from_path("", out), hresult::e_invalidarg);
  EXPECT_FALSE(url_is_file_url("files:/x"));
}

TEST(ShellUrlTest, LimitsCountTheTerminator) {
  std::string out;
  const std::string fits = "http://h/" + std::string(max_url_length - 1 - 9, 'a');
  EXPECT_EQ(url_escape(fits, out), hresult::s_ok);
  EXPECT_EQ(url_escape(fits + "a", out), hresult::e_pointer);
  EXPECT_EQ(out, "");
  // The slash and max_path_length - 2 letters make max_path_length - 1 units, the longest path
  // that still leaves room for the terminator.
  const std::string path = "/" + std::string(max_path_length - 2, 'a');
  std::string url;
  ASSERT_EQ(url_create_from_path(path, url), hresult::s_ok);
  EXPECT_EQ(path_create_from_url(url, out), hresult::s_ok);
  EXPECT_EQ(path_create_from_url(url + "a", out), hresult::e_pointer);
  // A character outside the basic plane takes two units of the wide buffer.
  ASSERT_EQ(url_create_from_path("/" + std::string(max_path_length - 3, 'a') + "\xf0\x9f\x8e\xb5", url), hresult::s_ok);
  // One slash, max_path_length - 3 letters and two units for the last character make
  // max_path_length units, which leaves no room for the terminator.
  EXPECT_EQ(path_create_from_url(url, out), hresult::e_pointer);
}

TEST(ShellUrlTest, EscapeUnescapeAndCanonicalForm) {
  std::string out;
  // Escaping stops at the "?", so the space in the query stays, and a "%" is left alone unless
  // escape_percent is given.
  EXPECT_EQ(url_escape("http://h/a b%?q=a b", out), hresult::s_ok);
  EXPECT_EQ(out, "http://h/a%20b%?q=a b");
  EXPECT_EQ(url_escape("http://h/a%", out, url_flags::escape_percent), hresult::s_ok);
  EXPECT_EQ(out, "http://h/a%25");
  // "%zz" has no hex digits and "%4" is cut short, so both stay as text and the call still
  // succeeds.
  EXPECT_EQ(url_unescape("a%20b%zz%4", out), hresult::s_ok);
  EXPECT_EQ(out, "a b%zz%4");
  const unsigned flags = url_flags::escape_unsafe | url_flags::escape_percent;
  const std::pair<std::string, std::string> cases[] = {
      {"http://host.tld/a b", "http://host.tld/a%20b"},
      {"HTTP://Host.TLD/x/./y/../z", "http://host.tld/x/z"},
      {"http://h", "http://h/"},
      {"http://h/a/..", "http://h/"},
      {"https://h/50%", "https://h/50%25"},
  };
  // Scheme and host become lower case, dot names are resolved, and an empty path becomes "/".
  for (const auto& [url, canonical] : cases) {
    EXPECT_EQ(url_canonicalize(url, out, flags), hresult::s_ok) << url;
    EXPECT_EQ(out, canonical);
  }
  EXPECT_EQ(url_canonicalize("no scheme", out, flags), hresult::e_invalidarg);
}

// Resolving dot names must not change what a URL points to. In "file:/a/..//etc/passwd" dropping
// "a/.." would leave "//etc/passwd", whose first name reads as a host, so "/." is kept in front of
// it.
TEST(ShellUrlTest, CanonicalFormNamesTheSameThingAndIsItsOwnCanonicalForm) {
  const unsigned flags = url_flags::escape_unsafe | url_flags::escape_percent;
  const std::pair<std::string, std::string> cases[] = {
      // Path names never become a host.
      {"file:.///etc/passwd", "file:.///etc/passwd"},
      {"file:/a/..//etc/passwd", "file:/.//etc/passwd"},
      {"file:x/..//y", "file:.//y"},
      {"file:/.//", "file:/.//"},
      {"file:/.//./.", "file:/.//"},
      {"file:.//.", "file:.//"},
      {"file:///etc/passwd", "file:///etc/passwd"},
      {"http://h//x", "http://h//x"},
      // An escape stays one; a lone "%" is escaped once.
      {"https://h/50%25", "https://h/50%25"},
      {"https://h/a%20b%", "https://h/a%20b%25"},
  };
  for (const auto& [url, canonical] : cases) {
    std::string out;
    EXPECT_EQ(url_canonicalize(url, out, flags), hresult::s_ok) << url;
    EXPECT_EQ(out, canonical) << url;
    // A second pass must change nothing, which fails if "%25" is escaped again or the guarding
    // "/." is dropped.
    std::string again;
    EXPECT_EQ(url_canonicalize(out, again, flags), hresult::s_ok) << out;
    EXPECT_EQ(again, out);
  }
}

}  // namespace
