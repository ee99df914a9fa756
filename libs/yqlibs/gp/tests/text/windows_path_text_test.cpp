#include "yq/gp/text/WindowsPathText.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace YQ::GP;

TEST(WindowsPathTextTest, RootsFileNamesAndExtensions) {
  struct Case {
    const char* path;
    const char* rootName;
    const char* rootDirectory;
    bool absolute;
    const char* fileName;
    const char* extension;
  };
  const Case cases[] = {
      {"C:\\Samples\\kick.wav", "C:", "\\", true, "kick.wav", ".wav"},
      {"c:/a/b.tar.gz", "c:", "/", true, "b.tar.gz", ".gz"},
      {"C:kick.wav", "C:", "", false, "kick.wav", ".wav"},
      {"C:", "C:", "", false, "", ""},
      {"C:\\\\Samples\\", "C:", "\\\\", true, "", ""},
      {"\\Samples\\.profile", "", "\\", false, ".profile", ""},
      {"\\\\server\\share\\x.", "\\\\server", "\\", true, "x.", "."},
      {"//server", "//server", "", true, "", ""},
      {"\\\\\\x", "", "\\\\\\", false, "x", ""},
      {"1:\\x", "", "", false, "x", ""},
      {"a\\..", "", "", false, "..", ""},
      {"", "", "", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(windowsRootName(c.path), c.rootName);
    EXPECT_EQ(windowsRootDirectory(c.path), c.rootDirectory);
    EXPECT_EQ(isAbsoluteWindowsPath(c.path), c.absolute);
    EXPECT_EQ(windowsFileName(c.path), c.fileName);
    EXPECT_EQ(windowsExtension(c.path), c.extension);
  }
}

TEST(WindowsPathTextTest, AppendFollowsTheWindowsPathRules) {
  const char* const cases[][3] = {
      {"C:", "\\Samples", "C:\\Samples"},
      {"C:\\Samples", "kick", "C:\\Samples\\kick"},
      {"C:\\Samples\\", "kick", "C:\\Samples\\kick"},
      {"C:", "Samples", "C:Samples"},
      {"C:", "\\Samples\\", "C:\\Samples\\"},
      {"", "\\Samples", "\\Samples"},
      {"", "Samples", "Samples"},
      {"foo", "", "foo\\"},
      {"foo", "/bar", "/bar"},
      {"foo", "c:/bar", "c:/bar"},
      {"foo", "c:", "c:"},
      {"c:", "", "c:"},
      {"c:foo", "/bar", "c:/bar"},
      {"c:foo", "c:bar", "c:foo\\bar"},
      {"C:\\a", "D:b", "D:b"},
      {"//host", "foo", "//host\\foo"},
      {"//host/", "foo", "//host/foo"},
      {"C:\\a", "\\\\server\\x", "\\\\server\\x"},
  };
  for (const auto& [path, more, expected] : cases) {
    std::string text = path;
    appendWindowsPath(text, more);
    EXPECT_EQ(text, expected) << path << " + " << more;
  }
}

TEST(WindowsPathTextTest, ReplaceExtension) {
  const char* const cases[][3] = {
      {"C:\\foo\\bar.jpg", ".png", "C:\\foo\\bar.png"}, {"C:\\foo\\bar.jpg", "png", "C:\\foo\\bar.png"},
      {"C:\\foo\\bar.jpg", ".", "C:\\foo\\bar."},       {"C:\\foo\\bar.jpg", "", "C:\\foo\\bar"},
      {"C:\\foo\\bar", "png", "C:\\foo\\bar.png"},      {"C:\\foo\\.", ".png", "C:\\foo\\..png"},
      {"C:\\foo\\", ".png", "C:\\foo\\.png"},           {"C:\\foo\\.profile", "wav", "C:\\foo\\.profile.wav"},
      {"C:\\a.b\\c", "wav", "C:\\a.b\\c.wav"},
  };
  for (const auto& [path, extension, expected] : cases) {
    std::string text = path;
    replaceWindowsExtension(text, extension);
    EXPECT_EQ(text, expected) << path << " with " << extension;
  }
}

}  // namespace
