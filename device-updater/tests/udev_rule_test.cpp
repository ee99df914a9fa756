// The udev rule the page names for a keyboard the user may not open: where
// `cmake --install` puts it, how the program finds it, and a command on the
// page that installs it from whatever folder it is run in.
#include "UdevRule.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "UpdaterController.hpp"
#include "UpdaterProduct.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "support/FakeUpgradeLogic.hpp"
#include "support/ShellCommand.hpp"

namespace {

namespace fs = std::filesystem;
using platform::testing::ScratchDir;
using updater_test::shellOutput;

const std::string& ruleText() {
  static const std::string text = ScratchDir::contents(YQ_TEST_UDEV_RULE_SOURCE);
  return text;
}

// The shell reads each word back as the text it was made from; a path of
// only plain characters stays as it is.
TEST(UdevRule, AShellWordIsReadBackAsTheTextItWasMadeFrom) {
  struct Case {
    std::string text;
    bool plain;
  };
  const Case cases[] = {
      {"/usr/lib/udev/rules.d/70-korvane-usb.rules", true},
      {"/home/user/src/dtq7_updater-4.2+git/a,b:c@d%e", true},
      {"/home/user/My Projects/70-korvane-usb.rules", false},
      {"/it's/here", false},
      {"'", false},
      {"/$HOME/`id`/$(id)/*/?/[a]/~/x;y&z|w>v<u", false},
      {"back\\slash \"quoted\" tab\tnew\nline", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string word = YQ::UdevRule::shellWord(c.text);
    if (c.plain) {
      EXPECT_EQ(word, c.text);
    } else {
      EXPECT_NE(word, c.text);
    }
    int status = 0;
    EXPECT_EQ(shellOutput("printf '%s' " + word, status), c.text);
    EXPECT_EQ(status, 0);
  }
}

// `cmake --install` puts the rule where a package's udev rules go below the
// prefix, and a program installed under that prefix finds it there.
TEST(UdevRule, TheRuleInstalledWithTheProgramIsFoundFromTheProgramsFolder) {
  ScratchDir prefix;
  int status = 0;
  const std::string log =
      shellOutput(std::string("'") + YQ_TEST_CMAKE + "' --install '" + YQ_TEST_BUILD_DIR +
                      "' --component udev-rule --prefix " + YQ::UdevRule::shellWord(prefix.path().string()) + " 2>&1",
                  status);
  ASSERT_EQ(status, 0) << log;
  const fs::path installed = prefix / "lib/udev/rules.d/70-korvane-usb.rules";
  ASSERT_TRUE(fs::is_regular_file(installed)) << log;
  EXPECT_EQ(ScratchDir::contents(installed), ruleText());

  EXPECT_EQ(YQ::UdevRule::locate(prefix / "bin/DTQ7Updater"), installed);
}

// A program without an installed rule beside it (the build tree's) names
// the source tree's copy, by its absolute path.
TEST(UdevRule, WithoutAnInstalledRuleTheSourceTreesCopyIsNamed) {
  ScratchDir prefix;
  prefix.folder("bin");
  prefix.folder("lib/udev/rules.d");
  const fs::path found = YQ::UdevRule::locate(prefix / "bin/DTQ7Updater");
  EXPECT_EQ(found, fs::path(YQ_TEST_UDEV_RULE_SOURCE));
  EXPECT_TRUE(found.is_absolute());
  EXPECT_EQ(YQ::UdevRule::locate(fs::path()), found);

  // A folder in the rule's place is no rule.
  prefix.folder("lib/udev/rules.d/70-korvane-usb.rules");
  EXPECT_EQ(YQ::UdevRule::locate(prefix / "bin/DTQ7Updater"), found);
}

// The command on the page, run from another folder (without sudo, into a
// folder of its own in place of /etc/udev/rules.d/), installs the rule.
TEST(UdevRule, TheCommandOnThePageInstallsTheRuleFromAnyFolder) {
  FakeUpgradeLogic logic;
  logic.openFailure = UpdaterDeviceInfo::OpenFailure::accessDenied;
  logic.openError = 5;
  UpdaterController controller(logic, YQ::DTQ7Product::kDeviceName, YQ::DTQ7Product::kApplicationName,
                               YQ::DTQ7Product::kApplicationTitle, YQ::DTQ7Product::kYearNotice,
                               YQ::DTQ7Product::kProgramVersion);
  controller.init();
  const std::string text = controller.deviceProblemText().toStdString();
  const std::string head = "is installed: sudo install -m 0644 ";
  const std::string tail = " /etc/udev/rules.d/ && sudo udevadm control --reload && sudo udevadm trigger";
  const std::size_t from = text.find(head);
  ASSERT_NE(from, std::string::npos) << text;
  const std::size_t to = text.find(tail, from);
  ASSERT_NE(to, std::string::npos) << text;
  const std::string ruleWord = text.substr(from + head.size(), to - from - head.size());

  ScratchDir elsewhere;
  const fs::path rules = elsewhere.folder("rules.d");
  int status = 0;
  const std::string log =
      shellOutput("cd " + YQ::UdevRule::shellWord(elsewhere.path().string()) + " && install -m 0644 " + ruleWord + " " +
                      YQ::UdevRule::shellWord(rules.string() + "/") + " 2>&1",
                  status);
  ASSERT_EQ(status, 0) << log << "\n" << text;
  const fs::path copied = rules / "70-korvane-usb.rules";
  ASSERT_TRUE(fs::is_regular_file(copied)) << text;
  EXPECT_EQ(ScratchDir::contents(copied), ruleText());
  EXPECT_NE(ruleText().find("ATTR{idVendor}==\"2e5c\""), std::string::npos);
}

}  // namespace
