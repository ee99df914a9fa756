// The trace filter by mode and tag set, the trace line, and where it goes.
#include <yq/gp/diagnostics/DebugTrace.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/debugger.hpp"
#include "platform/trace_console.hpp"

namespace {

using namespace YQ::GP;

// Runs the trace functions against a capturing debugger output and a capturing console, which
// stand in for the real services while a test lives. Mode, tag set and open console outlive a
// test, so TearDown resets all three. The tests settle which tags pass, then how a line is written
// and which of the two outputs receives it.
class Trace : public ::testing::Test {
 protected:
  std::shared_ptr<platform::CapturingDebugOutput> debug = std::make_shared<platform::CapturingDebugOutput>();
  std::shared_ptr<platform::CapturingTraceConsole> console = std::make_shared<platform::CapturingTraceConsole>();
  platform::ScopedDebugOutput scopedDebug{debug};
  platform::ScopedTraceConsole scopedConsole{console};
  void TearDown() override {
    closeDebugTraceWindow();
    clearTraceTags();
    setTraceMode(0);
  }
};

TEST_F(Trace, ModesAndTags) {
  struct Case {
    int mode;
    const char* listed;  // null: nothing listed
    const char* tag;
    bool enabled;
  };
  // In mode 1 a listed tag covers itself and what follows it after a dot: "a" passes "a.b" but not
  // "ab", and "a.b" does not pass "a". In mode 2 only tags starting with "-" need such a listing.
  const Case cases[] = {
      {0, "a", "a", false},        {0, nullptr, "", true}, {0, nullptr, nullptr, true}, {0, nullptr, "+x", true},
      {0, "a", "-a", false},       {1, "a", "a", true},    {1, "a", "a.b", true},       {1, "a", "ab", false},
      {1, "a.b", "a", false},      {1, "a", "-a.b", true}, {1, nullptr, "a.b", false},  {2, nullptr, "a.b", true},
      {2, nullptr, "-a.b", false}, {2, "a", "-a.b", true}, {2, "a.b", "-a.b", true},    {2, "a.c", "-a.b", false},
      {2, nullptr, "-", false},    {2, "b", "-ab", false}, {3, "a", "a", false},        {-1, "a", "a", false},
  };
  for (const Case& c : cases) {
    // The tag set persists between rows: an "a" left from one row would enable "a.b" in the mode 1
    // row that lists nothing.
    clearTraceTags();
    setTraceMode(c.mode);
    if (c.listed) enableTraceTag(c.listed);
    EXPECT_EQ(isTraceEnabled(c.tag), c.enabled)
        << "mode " << c.mode << " listed " << (c.listed ? c.listed : "-") << " tag " << (c.tag ? c.tag : "null");
  }
}

TEST_F(Trace, TagSetIgnoresEmptyTagsAndKeepsOneOfEach) {
  setTraceMode(1);
  enableTraceTag(nullptr);
  enableTraceTag("");
  enableTraceTag("x");
  enableTraceTag("x");
  // One disable undoes both enables, so the tag was held once and not counted.
  disableTraceTag("x");
  EXPECT_FALSE(isTraceEnabled("x"));
  disableTraceTag(nullptr);
  enableTraceTag("y");
  clearTraceTags();
  EXPECT_FALSE(isTraceEnabled("y"));
}

TEST_F(Trace, LinesGoToTheDebuggerUntilTheConsoleOpens) {
  setTraceMode(2);
  printTrace("+x", "one");
  // A sign alone leaves no tag name, so the line has no "x: " style prefix.
  printTrace("+", "two");
  printTrace("-", "never");
  printTrace("decodeURI", "caf\xc3\xa9");
  EXPECT_EQ(debug->texts(), (std::vector<std::string>{"x: one\n", "two\n", "decodeURI: caf\xc3\xa9\n"}));

  DebugTraceWindow();
  DebugTraceWindow();
  EXPECT_EQ(console->titles(), std::vector<std::string>{"Debug Trace Window"});
  printTrace("-a", "hidden");
  // Listed without its sign, "a" lets "-a" through, and the printed line drops the sign too.
  enableTraceTag("a");
  printTrace("-a", "shown");
  EXPECT_EQ(console->texts(), std::vector<std::u16string>{u"a: shown\n"});
  closeDebugTraceWindow();
  closeDebugTraceWindow();
  EXPECT_EQ(console->closes(), 1);
  printTrace(nullptr, "back");
  EXPECT_EQ(debug->texts().back(), "back\n");
}

TEST_F(Trace, OutputDebugStringCutsAt511AndSkipsTheConsole) {
  DebugTraceWindow();
  // 600 characters go in and 511 come out, with no newline added, unlike printTrace.
  const std::string longText(600, 'k');
  outputDebugString("%s", longText.c_str());
  outputDebugString("%d-%s", 7, "x");
  ASSERT_EQ(debug->texts().size(), 2u);
  EXPECT_EQ(debug->texts()[0], std::string(511, 'k'));
  EXPECT_EQ(debug->texts()[1], "7-x");
  EXPECT_TRUE(console->texts().empty());
}

}  // namespace
