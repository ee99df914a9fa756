// `cmake --install` of the elevated file broker the program's library starts
// through pkexec: everything follows the prefix and DESTDIR given to the
// install, not the prefix the build was configured with. The broker lands
// below the install's prefix and is made root's, the polkit policy beside it
// names that broker, the program's library finds that broker from the
// install's bin folder, and nothing outside the install's folders changes: a
// file at the configured prefix's broker path keeps its owner. That path is
// covered, in a child's private mount namespace only, by a tmpfs holding a
// decoy owned by another user, so no real file is ever at stake.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "UdevRule.hpp"
#include "platform/elevated_broker.hpp"
#include "platform/testing/isolated_child.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "support/ShellCommand.hpp"

namespace {

namespace fs = std::filesystem;
using platform::testing::ChildOutcome;
using platform::testing::ScratchDir;
using updater_test::shellOutput;

constexpr uid_t kDecoyOwner = 4321;
constexpr char kPolicy[] = "share/polkit-1/actions/com.korvane.file-broker.policy";
constexpr char kBroker[] = "libexec/korvane/yq_file_broker";
constexpr char kProgram[] = "bin/DTQ7Updater";

// The deepest folder of `path`'s parents that exists.
fs::path existingFolderAbove(const fs::path& path) {
  fs::path folder = path.parent_path();
  std::error_code ec;
  while (!fs::is_directory(folder, ec) && folder.has_relative_path()) folder = folder.parent_path();
  return folder;
}

bool inside(const fs::path& path, const fs::path& folder) {
  const std::string p = path.lexically_normal().string() + "/";
  const std::string f = folder.lexically_normal().string();
  return p.compare(0, f.size() + 1, f + "/") == 0 || f == "/";
}

struct Case {
  const char* name;
  bool destdir;  // DESTDIR=<scratch>/stage with the prefix /opt/korvane-install-test
};

// In a child: the configured broker's path covered by a decoy of another
// owner, then the install; "" when everything held.
std::string installAndCheck(const Case& c, const fs::path& scratch) {
  const fs::path configured = YQ_TEST_CONFIGURED_FILE_BROKER;
  const fs::path cover = existingFolderAbove(configured);
  // The tmpfs hides what is below `cover` from this child: it must hold
  // neither the build, the scratch folder nor CMake.
  for (const fs::path& needed : {fs::path(YQ_TEST_BUILD_DIR), scratch, fs::path(YQ_TEST_CMAKE)})
    if (inside(needed, cover))
      return std::string(platform::testing::child_skip_prefix) + "the configured prefix covers " + needed.string();
  if (std::string refused = platform::testing::mount_private_tmpfs(cover, 1 << 20); !refused.empty()) return refused;
  std::error_code ec;
  fs::create_directories(configured.parent_path(), ec);
  std::ofstream(configured) << "decoy\n";
  if (::chown(configured.c_str(), kDecoyOwner, kDecoyOwner) != 0)
    return std::string(platform::testing::child_skip_prefix) + "cannot give the decoy another owner (not root)";
  if (::chmod(configured.c_str(), 0755) != 0) return "cannot make the decoy " + configured.string();

  const fs::path prefix = c.destdir ? fs::path("/opt/korvane-install-test") : scratch / "prefix";
  const fs::path root = c.destdir ? scratch / "stage" : fs::path();
  const std::string destdir = c.destdir ? "DESTDIR=" + YQ::UdevRule::shellWord(root.string()) + " " : "";
  int status = 0;
  const std::string log =
      shellOutput(destdir + "'" YQ_TEST_CMAKE "' --install '" YQ_TEST_BUILD_DIR "' --component file-broker --prefix " +
                      YQ::UdevRule::shellWord(prefix.string()) + " 2>&1",
                  status);
  if (status != 0) return "the install failed:\n" + log;

  std::string failures;
  struct stat decoy {};
  if (::stat(configured.c_str(), &decoy) != 0 || decoy.st_uid != kDecoyOwner || decoy.st_gid != kDecoyOwner)
    failures +=
        "the file at the configured prefix's broker path changed owner (" + std::to_string(decoy.st_uid) + ")\n";
  const fs::path broker = root.string() + (prefix / kBroker).string();
  struct stat installed {};
  if (::stat(broker.c_str(), &installed) != 0)
    failures += "no broker at " + broker.string() + "\n";
  else if (::geteuid() == 0 && (installed.st_uid != 0 || installed.st_gid != 0))
    failures += "the installed broker is not root's\n";
  if (::geteuid() == 0 && log.find("WARNING") != std::string::npos) failures += "a warning\n";
  const std::string policy = ScratchDir::contents(root.string() + (prefix / kPolicy).string());
  const std::string annotation =
      "<annotate key=\"org.freedesktop.policykit.exec.path\">" + (prefix / kBroker).string() + "</annotate>";
  if (policy.find(annotation) == std::string::npos) failures += "the policy does not name the installed broker\n";
  // The program, installed in the install's bin folder, finds that broker.
  const fs::path program = root.string() + (prefix / kProgram).string();
  if (const fs::path found = platform::file_broker_program_for(program); found != broker)
    failures += "a program at " + program.string() + " names " + found.string() + "\n";
  // Every path the install names in its log lies below its own folders.
  const fs::path top = c.destdir ? root : prefix;
  for (std::size_t at = 0; (at = log.find("Installing: ", at)) != std::string::npos;) {
    at += 12;
    const std::string path = log.substr(at, log.find('\n', at) - at);
    if (!inside(path, top)) failures += "installed outside " + top.string() + ": " + path + "\n";
  }
  return failures.empty() ? std::string() : failures + policy + log;
}

TEST(FileBrokerInstall, FollowsTheInstallsPrefixAndTouchesNothingOutsideIt) {
  const Case cases[] = {{"--prefix", false}, {"DESTDIR", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir scratch;
    const ChildOutcome outcome = platform::testing::run_in_child([&] { return installAndCheck(c, scratch.path()); });
    if (outcome.result == ChildOutcome::skipped) GTEST_SKIP() << outcome.text;
    EXPECT_EQ(outcome.result, ChildOutcome::passed) << outcome.text;
  }
}

}  // namespace
