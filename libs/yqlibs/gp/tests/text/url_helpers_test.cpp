#include "yq/gp/text/UrlHelpers.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace YQ::GP;

TEST(UrlHelpersTest, EscapeUrl) {
  std::string out = "old";
  EXPECT_FALSE(escapeUrl(out, "", false));
  EXPECT_EQ(out, "");
  const struct {
    std::string url;
    bool decodeFirst;
    std::string escaped;
  } cases[] = {
      {"http://h/a b", false, "http://h/a%20b"},
      {"http://h/caf\xc3\xa9", false, "http://h/caf%E9"},
      {"http://h/caf\xc3\xa9", true, "http://h/caf%C3%A9"},
      {"http://h/a%20b", true, "http://h/a%20b"},
      {"http://h/\xe2\x82\xac\xe4\xb8\x80", false, "http://h/%80?"},
      {"file:///C:/a b", false, "file://localhost/C:/a%20b"},
      {"C:\\dir\\x", false, "C:/dir/x"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(escapeUrl(out, c.url, c.decodeFirst)) << c.url;
    EXPECT_EQ(out, c.escaped) << c.url;
    EXPECT_EQ(URL(c.url, c.decodeFirst).text(), c.escaped);
  }
  EXPECT_TRUE(URL("").empty());
  EXPECT_FALSE(escapeUrl(out, "http://h/" + std::string(2100, 'a'), false));
  EXPECT_EQ(out, "");
}

TEST(UrlHelpersTest, FileUrlsFromPaths) {
  std::string out;
  EXPECT_TRUE(fileUrlFromPath(out, "/home/me/a b"));
  EXPECT_EQ(out, "file://localhost/home/me/a%20b");
  EXPECT_TRUE(fileUrlFromPath(out, "C:\\Samples\\k\xc3\xa9.wav"));
  EXPECT_EQ(out, "file://localhost/C:/Samples/k%C3%A9.wav");
  // A backslash is part of a native file name: the URL names that file, not
  // a folder of the same name.
  EXPECT_TRUE(fileUrlFromPath(out, "/hom\\e"));
  EXPECT_EQ(out, "file://localhost/hom%5Ce");
  EXPECT_EQ(fileUrlToPath(out), std::filesystem::path("/hom\\e"));
  EXPECT_FALSE(fileUrlFromPath(out, ""));
  EXPECT_FALSE(fileUrlFromPath(out, "/" + std::string(2100, 'a')));
  EXPECT_EQ(out, "");

  plainFileUrlFromPath(out, "/home/me/caf\xc3\xa9");
  EXPECT_EQ(out, "file:///home/me/caf%C3%A9");
  std::string cwd;
  plainFileUrlFromPath(cwd, std::filesystem::current_path());
  plainFileUrlFromPath(out, "rel/x");
  EXPECT_EQ(out, cwd + "/rel/x");
  EXPECT_EQ(URL::fromPath("/a b").text(), "file:///a%20b");
  EXPECT_EQ(URL::fromPathWithHost("rel").text(), "file://localhost" + cwd.substr(7) + "/rel");
}

TEST(UrlHelpersTest, PathsFromFileUrls) {
  const std::pair<std::string, std::string> cases[] = {
      {"file:///home/me/a%20b", "/home/me/a b"},
      {"file://localhost/home/caf%C3%A9", "/home/caf\xc3\xa9"},
      {"file:///C:/Samples/kick.wav", "C:\\Samples\\kick.wav"},
  };
  for (const auto& [url, path] : cases) {
    EXPECT_EQ(pathFromFileUrl(url).string(), path);
    const auto converted = fileUrlToPath(url);
    ASSERT_TRUE(converted.has_value()) << url;
    EXPECT_EQ(converted->string(), path);
  }
  EXPECT_EQ(fileUrlToPath("file:///a%2520b")->string(), "/a%20b");
  for (const std::string bad : {"http://h/a", "file://server/share/a", "/home/me"}) {
    EXPECT_TRUE(pathFromFileUrl(bad).empty()) << bad;
    EXPECT_FALSE(fileUrlToPath(bad).has_value()) << bad;
  }
  // The path buffer holds 259 characters; the unescaped form, 2,083.
  const std::string longUrl = "file:///" + std::string(300, 'a');
  EXPECT_TRUE(pathFromFileUrl(longUrl).empty());
  EXPECT_TRUE(fileUrlToPath(longUrl).has_value());
}

TEST(UrlHelpersTest, CanonicalHttpUrls) {
  std::string out;
  EXPECT_TRUE(canonicalizeHttpUrl(out, "host.tld/a b"));
  EXPECT_EQ(out, "http://host.tld/a%20b");
  EXPECT_TRUE(canonicalizeHttpUrl(out, "https://h/x/../y"));
  EXPECT_EQ(out, "https://h/y");
  EXPECT_TRUE(canonicalizeHttpUrl(out, "HTTP://h/y"));
  EXPECT_EQ(out, "http://http://h/y");
  EXPECT_FALSE(canonicalizeHttpUrl(out, ("h/" + std::string(2100, 'a')).c_str()));
  EXPECT_EQ(out, "");
}

}  // namespace
