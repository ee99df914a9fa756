// The udev rule the page names for a keyboard the user may not open: where
// `cmake --install` puts it, how the program finds it, and a command on the
// page that installs it from whatever folder it is run in.
#include "UdevRule.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "UpdaterController.hpp"
#include "UpdaterProduct.hpp"
#include "platform/testing/file_access.hpp"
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

  const YQ::UdevRule::Location found = YQ::UdevRule::locate(prefix / "bin/DTQ7Updater", {}, YQ_TEST_UDEV_RULE_SOURCE);
  EXPECT_EQ(found.place, YQ::UdevRule::Location::Place::besideProgram);
  EXPECT_EQ(found.path, installed);
}

// A folder in the rule's place is no rule; a program of unknown place has
// no copy beside it.
TEST(UdevRule, OnlyARegularFileCountsAsTheRule) {
  ScratchDir scratch;
  const fs::path udev = scratch.folder("etc/udev/rules.d/70-korvane-usb.rules").parent_path();
  scratch.folder("prefix/lib/udev/rules.d/70-korvane-usb.rules");
  const fs::path source = scratch.file("src/70-korvane-usb.rules", ruleText());
  for (const fs::path& program : {scratch / "prefix/bin/DTQ7Updater", fs::path()}) {
    const YQ::UdevRule::Location found = YQ::UdevRule::locate(program, {udev}, source);
    EXPECT_EQ(found.place, YQ::UdevRule::Location::Place::sourceTree);
    EXPECT_EQ(found.path, source);
  }
}

// udev's folders, the system's and the administrator's: a rule in any of
// them is installed.
TEST(UdevRule, TheFoldersUdevReadsAreThoseOfDebiansUdev) {
  const std::vector<fs::path> expected{"/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d",
                                       "/usr/lib/udev/rules.d", "/lib/udev/rules.d"};
  EXPECT_EQ(YQ::UdevRule::udevRuleFolders(), expected);
}

// Where the rule is decides what the page says: installed where udev reads
// it (only the reload, or plugging the keyboard in again, is left, in a
// local session), a copy to install by its absolute path (the one
// installed with the program, else the source tree's), or, with no copy
// left (a deleted clone, a program copied to another machine), a command
// that writes the rule's line itself. Each command, run from another folder
// (without sudo, into a folder of its own in place of /etc/udev/rules.d/),
// installs the rule.
TEST(UdevRule, EachPlaceOfTheRuleGetsAPageWhoseCommandWorks) {
  using Place = YQ::UdevRule::Location::Place;
  struct Case {
    const char* name;
    bool inUdevFolder;
    bool besideProgram;
    bool inSourceTree;
    Place place;
  };
  const Case cases[] = {
      {"read by udev", true, true, true, Place::udevReads},
      {"read by udev alone", true, false, false, Place::udevReads},
      {"installed with the program", false, true, true, Place::besideProgram},
      {"in the source tree", false, false, true, Place::sourceTree},
      {"nowhere", false, false, false, Place::nowhere},
  };
  const std::string head = "is installed: ";
  const std::string reload =
      " && sudo udevadm control --reload && sudo udevadm trigger (or plug the DUCTOR TQ7 in again)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const fs::path emptyUdevFolder = scratch.folder("usr/lib/udev/rules.d");
    const fs::path udevFolder = scratch.folder("etc/udev/rules.d");
    const fs::path program = scratch / "my prefix/bin/DTQ7Updater";
    scratch.folder("my prefix/lib/udev/rules.d");
    fs::path expected;
    if (c.inSourceTree) expected = scratch.file("it's a clone/libs/platform/udev/70-korvane-usb.rules", ruleText());
    if (c.besideProgram) expected = scratch.file("my prefix/lib/udev/rules.d/70-korvane-usb.rules", ruleText());
    if (c.inUdevFolder) expected = scratch.file("etc/udev/rules.d/70-korvane-usb.rules", ruleText());
    const YQ::UdevRule::Location found = YQ::UdevRule::locate(
        program, {emptyUdevFolder, udevFolder}, scratch / "it's a clone/libs/platform/udev/70-korvane-usb.rules");
    EXPECT_EQ(found.place, c.place);
    EXPECT_EQ(found.path, expected);
    const std::string text = YQ::UdevRule::advice(found, "DUCTOR TQ7");

    if (c.place == Place::udevReads) {
      EXPECT_EQ(text, "The udev rule that gives access to it is installed (" +
                          YQ::UdevRule::shellWord(expected.string()) + "); it applies after:" + reload.substr(3) +
                          ", and only to the user of a local session at the seat, not to a remote login.");
      continue;
    }
    const std::size_t from = text.find(head);
    ASSERT_NE(from, std::string::npos) << text;
    EXPECT_EQ(text.rfind("This user may not use its USB device until the udev rule 70-korvane-usb.rules ", 0), 0u)
        << text;
    const std::size_t to = text.find(reload, from);
    ASSERT_NE(to, std::string::npos) << text;
    EXPECT_EQ(text.substr(to), reload + ".");
    std::string command = text.substr(from + head.size(), to - from - head.size());
    // Without sudo, into a folder of the test's own.
    const fs::path rules = scratch.folder("out/rules.d");
    for (std::size_t at; (at = command.find("sudo ")) != std::string::npos;) command.erase(at, 5);
    const std::string etc = "/etc/udev/rules.d/";
    const std::size_t at = command.find(etc);
    ASSERT_NE(at, std::string::npos) << command;
    command.replace(at, etc.size(), YQ::UdevRule::shellWord(rules.string() + "/"));
    int status = 0;
    const std::string log = shellOutput(
        "cd " + YQ::UdevRule::shellWord(scratch.folder("elsewhere").string()) + " && " + command + " 2>&1", status);
    ASSERT_EQ(status, 0) << log << "\n" << text;
    const std::string written = ScratchDir::contents(rules / "70-korvane-usb.rules");
    if (c.place == Place::nowhere) {
      // The rule's line, as the rule file has it.
      EXPECT_EQ(written, YQ::UdevRule::ruleLine() + "\n");
      EXPECT_NE(ruleText().find("\n" + YQ::UdevRule::ruleLine() + "\n"), std::string::npos);
    } else {
      EXPECT_EQ(written, ruleText());
    }
  }
  EXPECT_NE(YQ::UdevRule::ruleLine().find("ATTR{idVendor}==\"2e5c\""), std::string::npos);
}

// udev reads, of the entries of one name in its folders, only that of the
// first folder: a link to /dev/null there (the way a rule is masked), an
// empty file or a link to nothing hides every copy after it, and so does a
// file that holds no rule for the keyboard (a comment only). The page says
// that the rule is masked, or hidden by such a file, and where; its command
// removes every mask and every such file and installs the rule where no
// copy is left for udev, after which the rule is where udev reads it, with
// nothing hiding it. The command is run as the user would (from another
// folder, without sudo, into the test's own /etc/udev/rules.d/).
TEST(UdevRule, AMaskedOrHiddenRuleIsSaidToBeSoAndTheCommandRemovesWhatHidesIt) {
  using Place = YQ::UdevRule::Location::Place;
  enum class Kind { none, rule, devNull, empty, dangling, comment };
  struct Case {
    const char* name;
    Kind etc, run, lib;  // the entry of the rule's name in each udev folder
    bool besideProgram;
    bool inSourceTree;
    Place place;
    std::vector<std::string> masks;        // of "etc", "run", "lib"
    std::vector<std::string> withoutRule;  // the same
  };
  const Case cases[] = {
      {"masked in /etc over the package's copy",
       Kind::devNull,
       Kind::none,
       Kind::rule,
       true,
       true,
       Place::udevReads,
       {"etc"},
       {}},
      {"masked in /run over the package's copy",
       Kind::none,
       Kind::devNull,
       Kind::rule,
       false,
       true,
       Place::udevReads,
       {"run"},
       {}},
      {"masked twice, installed with the program",
       Kind::devNull,
       Kind::devNull,
       Kind::none,
       true,
       true,
       Place::besideProgram,
       {"etc", "run"},
       {}},
      {"masked by an empty file, in the source tree",
       Kind::empty,
       Kind::none,
       Kind::none,
       false,
       true,
       Place::sourceTree,
       {"etc"},
       {}},
      {"masked by a link to nothing, no copy",
       Kind::dangling,
       Kind::none,
       Kind::none,
       false,
       false,
       Place::nowhere,
       {"etc"},
       {}},
      {"a mask below the copy udev reads",
       Kind::rule,
       Kind::devNull,
       Kind::rule,
       false,
       false,
       Place::udevReads,
       {},
       {}},
      {"hidden in /etc by a comment over the package's copy",
       Kind::comment,
       Kind::none,
       Kind::rule,
       true,
       true,
       Place::udevReads,
       {},
       {"etc"}},
      {"hidden in /etc and masked in /run, installed with the program",
       Kind::comment,
       Kind::devNull,
       Kind::none,
       true,
       true,
       Place::besideProgram,
       {"run"},
       {"etc"}},
      {"hidden in /etc and /run, no copy",
       Kind::comment,
       Kind::comment,
       Kind::none,
       false,
       false,
       Place::nowhere,
       {},
       {"etc", "run"}},
      {"a file without the rule below the copy udev reads",
       Kind::rule,
       Kind::comment,
       Kind::rule,
       false,
       false,
       Place::udevReads,
       {},
       {}},
  };
  const std::string reload =
      " && sudo udevadm control --reload && sudo udevadm trigger (or plug the DUCTOR TQ7 in again)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const std::map<std::string, fs::path> folders{{"etc", scratch.folder("root's/etc/udev/rules.d")},
                                                  {"run", scratch.folder("root's/run/udev/rules.d")},
                                                  {"lib", scratch.folder("root's/usr/lib/udev/rules.d")}};
    const std::vector<fs::path> udevFolders{folders.at("etc"), folders.at("run"), folders.at("lib")};
    fs::path udevCopy;
    for (const auto& [folder, kind] : {std::pair{"etc", c.etc}, std::pair{"run", c.run}, std::pair{"lib", c.lib}}) {
      const fs::path entry = folders.at(folder) / "70-korvane-usb.rules";
      switch (kind) {
        case Kind::none:
          break;
        case Kind::rule:
          if (udevCopy.empty()) udevCopy = entry;
          scratch.file(fs::relative(entry, scratch.path()).string(), ruleText());
          break;
        case Kind::devNull:
          fs::create_symlink("/dev/null", entry);
          break;
        case Kind::empty:
          scratch.file(fs::relative(entry, scratch.path()).string(), "");
          break;
        case Kind::dangling:
          fs::create_symlink(scratch / "gone", entry);
          break;
        case Kind::comment:
          scratch.file(fs::relative(entry, scratch.path()).string(), "# The keyboard's rule is not wanted here.\n");
          break;
      }
    }
    const fs::path program = scratch / "prefix/bin/DTQ7Updater";
    const fs::path source = scratch / "clone/libs/platform/udev/70-korvane-usb.rules";
    const fs::path installed = scratch / "prefix/lib/udev/rules.d/70-korvane-usb.rules";
    if (c.besideProgram) scratch.file("prefix/lib/udev/rules.d/70-korvane-usb.rules", ruleText());
    if (c.inSourceTree) scratch.file("clone/libs/platform/udev/70-korvane-usb.rules", ruleText());
    const fs::path expected = !udevCopy.empty() ? udevCopy
                              : c.besideProgram ? installed
                              : c.inSourceTree  ? source
                                                : fs::path();

    const YQ::UdevRule::Location found = YQ::UdevRule::locate(program, udevFolders, source);
    EXPECT_EQ(found.place, c.place);
    EXPECT_EQ(found.path, expected);
    const auto entries = [&folders](const std::vector<std::string>& names) {
      std::vector<fs::path> paths;
      for (const std::string& n : names) paths.push_back(folders.at(n) / "70-korvane-usb.rules");
      return paths;
    };
    const std::vector<fs::path> masks = entries(c.masks);
    const std::vector<fs::path> withoutRule = entries(c.withoutRule);
    EXPECT_EQ(found.masks, masks);
    EXPECT_EQ(found.withoutRule, withoutRule);
    const std::string text = YQ::UdevRule::advice(found, "DUCTOR TQ7");
    if (masks.empty() && withoutRule.empty()) {
      EXPECT_EQ(text.rfind("The udev rule that gives access to it is installed (", 0), 0u) << text;
      continue;
    }

    const auto list = [](const std::vector<fs::path>& paths) {
      std::string l;
      for (const fs::path& p : paths) l += (l.empty() ? "" : ", ") + YQ::UdevRule::shellWord(p.string());
      return l;
    };
    std::string words;
    for (const fs::path& p : masks) words += " " + YQ::UdevRule::shellWord(p.string());
    for (const fs::path& p : withoutRule) words += " " + YQ::UdevRule::shellWord(p.string());
    std::string hidden = "The udev rule that gives access to it is ";
    std::string what = "the mask";
    if (withoutRule.empty()) {
      hidden += "masked (" + list(masks) + ")";
    } else {
      hidden += "hidden by " + list(withoutRule) + (withoutRule.size() == 1 ? ", which holds" : ", which hold") +
                " no rule for it" + (masks.empty() ? "" : ", and masked (" + list(masks) + ")");
      what = "what hides it";
    }
    const std::string head = (c.place == Place::udevReads ? ". To remove " + what + ": "
                                                          : ". To remove " + what + " and install the rule: ");
    if (c.place == Place::udevReads) {
      EXPECT_EQ(text, hidden + ", so udev does not read its copy (" + YQ::UdevRule::shellWord(expected.string()) +
                          "). To remove " + what + ": sudo rm" + words + reload +
                          "; the rule applies only to the user of a local session at the seat, not to a remote "
                          "login.");
    } else {
      EXPECT_EQ(text.rfind(hidden + head + "sudo rm" + words + " && ", 0), 0u) << text;
      EXPECT_EQ(text.substr(text.size() - reload.size() - 1), reload + ".") << text;
    }
    const std::size_t from = text.find(head);
    const std::size_t to = text.find(reload);
    ASSERT_NE(from, std::string::npos) << text;
    ASSERT_NE(to, std::string::npos) << text;
    std::string command = text.substr(from + head.size(), to - from - head.size());
    for (std::size_t at; (at = command.find("sudo ")) != std::string::npos;) command.erase(at, 5);
    const std::string etc = " /etc/udev/rules.d/";
    if (const std::size_t at = command.find(etc); at != std::string::npos)
      command.replace(at, etc.size(), " " + YQ::UdevRule::shellWord(folders.at("etc").string() + "/"));
    int status = 0;
    const std::string log = shellOutput(
        "cd " + YQ::UdevRule::shellWord(scratch.folder("elsewhere").string()) + " && " + command + " 2>&1", status);
    ASSERT_EQ(status, 0) << log << "\n" << command;

    const YQ::UdevRule::Location after = YQ::UdevRule::locate(program, udevFolders, source);
    EXPECT_EQ(after.place, Place::udevReads);
    EXPECT_TRUE(after.masks.empty());
    EXPECT_TRUE(after.withoutRule.empty());
    EXPECT_EQ(ScratchDir::contents(after.path),
              c.place == Place::nowhere ? YQ::UdevRule::ruleLine() + "\n" : ruleText());
  }
}

// A file of the rule's name in udev's first folder is the rule only when it
// holds the rule's line as udev reads it; else it hides the copy after it
// (a package's, in /usr/lib/udev/rules.d) as a mask does. A file this user
// may not read cannot be told apart and counts as the rule.
TEST(UdevRule, AFileOfTheRulesNameIsTheRuleOnlyWhenItHoldsTheRulesLine) {
  const std::string line = YQ::UdevRule::ruleLine();
  // The line with blanks around its keys, as udev reads it all the same.
  std::string spaced = "  ";
  for (const char c : line) spaced += c == ',' ? std::string(" ,\t") : std::string(1, c);
  spaced += " ";
  // A quoted value with a blank more is another value.
  std::string blankInValue = line;
  blankInValue.insert(blankInValue.find('"') + 1, " ");
  const std::size_t cut = line.find(", ") + 2;
  std::string withoutLine = ruleText();
  withoutLine.erase(withoutLine.find(line), line.size() + 1);
  struct Case {
    const char* name;
    std::string text;
    bool holds;
    bool unreadable = false;
  };
  const Case cases[] = {
      {"the rule file", ruleText(), true},
      {"only a comment", "# Keyboards of this maker are not opened by the seat's user here.\n", false},
      {"an edited copy without the keyboard's line", withoutLine, false},
      {"an edited copy with another device's line",
       withoutLine + "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"1d50\", TAG+=\"uaccess\"\n", false},
      {"the keyboard's line commented out", "#" + line + "\n", false},
      {"the keyboard's line commented out after blanks", " \t# " + line + "\n", false},
      {"blank lines", "\n \n\t\n", false},
      {"the rule's line alone, without an end of line", line, true},
      {"the rule's line with blanks around its keys, among others, with CRLF",
       "# edited\r\n" + spaced + "\r\nKERNEL==\"ttyACM*\", MODE=\"0660\"\r\n", true},
      {"a quoted value with a blank more", blankInValue + "\n", false},
      {"the rule's line on two lines joined by a backslash", line.substr(0, cut) + "\\\n" + line.substr(cut) + "\n",
       true},
      {"the rule's line joined to the next line by a backslash", line + "\\\nKERNEL==\"ttyACM*\"\n", false},
      {"the rule's line joined to nothing at the end of the file", line + "\\\n", false},
      {"a file this user may not read", "# not the rule\n", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const fs::path etc = scratch.folder("etc/udev/rules.d");
    const fs::path lib = scratch.folder("usr/lib/udev/rules.d");
    const fs::path file = scratch.file("etc/udev/rules.d/70-korvane-usb.rules", c.text);
    const fs::path copy = scratch.file("usr/lib/udev/rules.d/70-korvane-usb.rules", ruleText());
    std::optional<platform::testing::WithoutFileAccessOverride> asUser;
    if (c.unreadable) {
      fs::permissions(file, fs::perms::none);
      asUser.emplace();
      ASSERT_TRUE(asUser->dropped());
    }
    const YQ::UdevRule::Location found = YQ::UdevRule::locate(scratch / "prefix/bin/DTQ7Updater", {etc, lib}, {});
    EXPECT_EQ(found.place, YQ::UdevRule::Location::Place::udevReads);
    EXPECT_EQ(found.path, c.holds ? file : copy);
    EXPECT_EQ(found.withoutRule, c.holds ? std::vector<fs::path>{} : std::vector<fs::path>{file});
    EXPECT_TRUE(found.masks.empty());
  }
}

// The command on the page, run from another folder (without sudo, into a
// folder of its own in place of /etc/udev/rules.d/), installs the rule.
TEST(UdevRule, TheCommandOnThePageInstallsTheRuleFromAnyFolder) {
  if (YQ::UdevRule::locateForThisProgram().place == YQ::UdevRule::Location::Place::udevReads)
    GTEST_SKIP() << "udev reads a copy of the rule on this machine: the page gives no install command";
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
