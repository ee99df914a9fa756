// Drives from a mount table: parsing, letters kept while mounted, the changes
// a watcher broadcasts, file-system names, and the provider over a fixture
// table.
#include "platform/drives.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/device_notify.hpp"
#include "platform/testing/scratch_dir.hpp"

// POSIX leaves this declaration to the program; run() reads it to build the child's environment.
extern char** environ;

namespace {

using namespace platform;

// Three of the six lines survive. A line is dropped for too few fields, for an escape that is not
// three octal digits (\09), or for a mount point that does not start with a slash. The last line
// shows that tabs separate fields too, and that four fields without a final newline are enough.
TEST(MountTable, ParsesFieldsAndEscapesAndSkipsBadLines) {
  const auto m = parse_mount_table(
      "/dev/sda2 / ext4 rw,relatime 0 0\n"
      "short line\n"
      "/dev/sdb1 /media/usb\\040stick vfat rw 0 0\n"
      "/dev/x /bad\\09 ext4 rw 0 0\n"
      "/dev/x relative ext4 rw 0 0\n"
      "\t/dev/y\t/ok\txfs\trw");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m[0].device, "/dev/sda2");
  EXPECT_EQ(m[0].options, "rw,relatime");
  // \040 is octal for 32, the space, which has to be escaped because spaces separate the fields.
  EXPECT_EQ(m[1].mount_point, "/media/usb stick");
  EXPECT_EQ(m[1].type, "vfat");
  EXPECT_EQ(m[2].mount_point, "/ok");
}

TEST(DriveLetters, RootIsCNewMountsTakeTheLowestFreeLetterAndKeepIt) {
  auto mounts = parse_mount_table(
      "/dev/sda2 / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "/dev/sdb1 /media/a vfat rw 0 0\n"
      "server:/x /mnt/nfs nfs4 rw 0 0\n"
      "/dev/sdc1 /media/b exfat rw 0 0\n");
  const auto first = assign_drive_letters(mounts, {});
  // Letters follow table order. proc and the tmpfs mount get none, while the network mount does,
  // although its source is no /dev path.
  EXPECT_EQ(first, (std::map<std::string, char>{{"/", 'C'}, {"/media/a", 'D'}, {"/mnt/nfs", 'E'}, {"/media/b", 'F'}}));

  // /media/a goes: the others keep their letters; a new mount takes D:.
  mounts.erase(mounts.begin() + 3);
  // Passing the previous result is what keeps the letters: assigned afresh, /media/b would move
  // from F: to E:.
  const auto second = assign_drive_letters(mounts, first);
  EXPECT_EQ(second.at("/media/b"), 'F');
  // Bit 0 is A:, so D: is bit 3, a mask of 8.
  EXPECT_EQ(letter_changes(first, second).removed, 1u << 3);
  EXPECT_EQ(letter_changes(first, second).arrived, 0u);
  mounts.push_back({"/dev/sdd1", "/media/c", "udf", "ro"});
  const auto third = assign_drive_letters(mounts, second);
  EXPECT_EQ(third.at("/media/c"), 'D');
  EXPECT_EQ(letter_changes(second, third).arrived, 1u << 3);
}

TEST(DriveLetters, MoreMountsThanLettersGoWithoutOne) {
  std::vector<MountEntry> mounts{{"/dev/r", "/", "ext4", ""}};
  for (int i = 0; i < 30; ++i) mounts.push_back({"/dev/x" + std::to_string(i), "/m/" + std::to_string(i), "ext4", ""});
  const auto letters = assign_drive_letters(mounts, {});
  // Root and 30 more make 31 mounts for 24 letters; the last seven are absent from the map.
  EXPECT_EQ(letters.size(), 24u);  // C: to Z:
}

TEST(FileSystemNames, WindowsNamesAndTheFatClusterRule) {
  EXPECT_EQ(file_system_display_name("exfat", 1), "exFAT");
  EXPECT_EQ(file_system_display_name("ntfs3", 1), "NTFS");
  EXPECT_EQ(file_system_display_name("ntfs", 1), "NTFS");
  EXPECT_EQ(file_system_display_name("udf", 1), "UDF");
  // The second argument is the cluster count, which only matters for vfat here: 65525 is the
  // smallest count named FAT32.
  EXPECT_EQ(file_system_display_name("vfat", 65525), "FAT32");
  EXPECT_EQ(file_system_display_name("vfat", 65524), "FAT");
  EXPECT_EQ(file_system_display_name("ext4", 1), "ext4");
}

TEST(MountTableDriveProvider, OverAFixtureTable) {
  platform::testing::ScratchDir scratch;
  const auto table = scratch.path() / "mounts";
  std::ofstream(table) << "/dev/nonexistent-root / exfat rw 0 0\n"
                       << "server:/x " << scratch.path().string() << " nfs rw 0 0\n"
                       << "none " << (scratch.path() / "disc").string() << " iso9660 ro 0 0\n"
                       << "tmpfs " << (scratch.path() / "ram").string() << " tmpfs rw 0 0\n";
  auto provider = make_mount_table_drive_provider(table);
  // The list ends each root with a NUL and the whole with one more: 4 + 4 + 1 = 9 units. The
  // length is given because the constructor would otherwise stop at the first NUL. The disc and
  // ram mounts have no letter.
  EXPECT_EQ(provider->logical_drive_strings(), std::u16string(u"C:\\\0D:\\\0\0", 9));
  EXPECT_EQ(provider->drive_type(u"D:\\"), drive_type::remote);
  EXPECT_EQ(provider->drive_type(u"Q:\\"), drive_type::no_root_dir);
  // The device named for C: does not exist, so there is nothing to open. Its disk space below is
  // still found, since that comes from the mount point, the real root.
  EXPECT_EQ(provider->media(u'C'), MediaState::cannot_open);
  const auto space = provider->disk_space(u"C:\\");
  ASSERT_TRUE(space);
  EXPECT_GT(space->total_bytes, 0u);
  EXPECT_LE(space->free_bytes, space->total_bytes);
  EXPECT_FALSE(provider->disk_space(u"Q:\\"));
  EXPECT_EQ(provider->file_system_name("/usr"), u"exFAT");
  // Neither a nor b exists. Both "/" and the scratch folder contain the path, and the deeper mount
  // point decides.
  EXPECT_EQ(provider->file_system_name(scratch.path() / "a" / "b"), u"nfs");
  // The kind of the volume holding a path, lettered or not.
  EXPECT_EQ(provider->drive_type_of_path("/usr/x"), drive_type::fixed);
  EXPECT_EQ(provider->drive_type_of_path(scratch.path() / "a" / "b"), drive_type::remote);
  EXPECT_EQ(provider->drive_type_of_path(scratch.path() / "disc" / "f"), drive_type::cdrom);
  EXPECT_EQ(provider->drive_type_of_path(scratch.path() / "ram"), drive_type::ramdisk);
  EXPECT_EQ(provider->drive_type_of_path("relative/path"), drive_type::no_root_dir);
}

TEST(VolumeBroadcasts, WatcherStartsAndStops) {
  platform::testing::ScratchDir scratch;
  const auto table = scratch.path() / "mounts";
  std::ofstream(table) << "/dev/r / ext4 rw 0 0\n";
  EXPECT_TRUE(start_volume_broadcasts(table));
  // Starting while already started succeeds, and the second stop below has nothing left to do.
  EXPECT_TRUE(start_volume_broadcasts(table));
  stop_volume_broadcasts();
  stop_volume_broadcasts();
}

// Runs `argv` with `extra` added to the environment; its exit status, or -1.
int run(const std::vector<std::string>& argv, const std::string& extra = {}) {
  // The pointers borrow from argv and extra, which outlive the spawn; both arrays must end in a
  // null pointer.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  if (!extra.empty()) env.push_back(const_cast<char*>(extra.c_str()));
  env.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawnp searches PATH and returns an error number instead of setting errno.
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal has no exit status and counts as -1, so it cannot pass for success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Whether another thread of this process waits in poll on two descriptors
// with no timeout: the watcher, having read the table it starts from.
bool watcherPolls() {
  const std::string self = std::to_string(::gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    // For a blocked thread this file holds the system call number, then its arguments in hex. A
    // running thread shows a word instead: extraction fails, count stays empty and the thread is
    // passed over.
    std::ifstream in(task.path() / "syscall");
    long number = -1;
    std::string fds, count;
    in >> number >> fds >> count;
    // The second argument of poll is the number of descriptors, hence 0x2.
    if ((number == SYS_poll || number == SYS_ppoll) && count == "0x2") return true;
  }
  return false;
}

// Set only for the inner run, so that it does the mounting instead of starting itself yet again.
constexpr const char* inPrivateNamespace = "YQ_TEST_IN_PRIVATE_MOUNT_NAMESPACE";

// The watcher wakes for a mount and an unmount of this process's mount
// table. Mounting needs a mount namespace of its own: the test runs itself
// again under "unshare -m" (as a user namespace's root where only that is
// allowed) and mounts a tmpfs there, which no other process sees.
TEST(VolumeBroadcasts, AMountAndAnUnmountWakeTheWatcher) {
  if (std::getenv(inPrivateNamespace) == nullptr) {
    std::vector<std::string> unshare{"unshare", "-m"};
    // Trying the harmless "true" first tells a refused namespace, which skips the test, from a
    // failure of the inner run.
    if (run({"unshare", "-m", "true"}) != 0) {
      unshare = {"unshare", "-U", "-r", "-m"};
      if (run({"unshare", "-U", "-r", "-m", "true"}) != 0)
        GTEST_SKIP() << "the kernel refuses a private mount namespace here";
    }
    // The link is resolved here because within unshare /proc/self/exe would name unshare itself.
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    unshare.push_back(exe);
    unshare.push_back("--gtest_filter=VolumeBroadcasts.AMountAndAnUnmountWakeTheWatcher");
    EXPECT_EQ(run(unshare, std::string(inPrivateNamespace) + "=1"), 0);
    return;
  }

  std::vector<std::pair<std::uint32_t, std::uint32_t>> volumes;  // event, unit mask
  ASSERT_NE(register_window_class(u"MountWatchTest",
                                  [&](WindowHandle, std::uint32_t message, std::uintptr_t wp, std::intptr_t lp) {
                                    const auto* h = reinterpret_cast<const DeviceBroadcastHeader*>(lp);
                                    // lp is read as a device header only once the message is known
                                    // to be a device change, and as a volume only once the header
                                    // says so.
                                    if (message == wm_devicechange && h->device_type == dbt::devtyp_volume)
                                      volumes.emplace_back(static_cast<std::uint32_t>(wp),
                                                           reinterpret_cast<const VolumeBroadcast*>(h)->unit_mask);
                                    return std::intptr_t{1};
                                  }),
            0);
  const WindowHandle window = create_window(u"MountWatchTest", u"");
  ASSERT_NE(window, 0u);
  platform::testing::ScratchDir scratch;
  const std::filesystem::path point = scratch.folder("point");

  // The mount must wait until the watcher polls: one made earlier could already be in its starting
  // table and would broadcast nothing.
  ASSERT_TRUE(start_volume_broadcasts("/proc/self/mounts"));
  while (!watcherPolls()) std::this_thread::yield();
  // A device path gives the tmpfs a drive letter.
  ASSERT_EQ(::mount("/dev/yq-test-volume", point.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
  // Returns early if a minute passes without a message; the size check after each call then fails.
  const auto waitFor = [&](std::size_t n) {
    while (volumes.size() < n && wait_for_messages(std::chrono::minutes(1))) dispatch_messages();
  };
  waitFor(1);
  ASSERT_EQ(volumes.size(), 1u);
  EXPECT_EQ(volumes[0].first, dbt::device_arrival);
  const std::uint32_t letter = volumes[0].second;
  // Which letter it is depends on the machine's other mounts, so only a single bit is required,
  // and the removal must carry the same one.
  EXPECT_EQ(std::popcount(letter), 1);

  ASSERT_EQ(::umount(point.c_str()), 0) << std::strerror(errno);
  waitFor(2);
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[1].first, dbt::device_remove_complete);
  EXPECT_EQ(volumes[1].second, letter);

  // The handler holds volumes by reference, so broadcasts, window and class all go before the
  // vector does.
  stop_volume_broadcasts();
  destroy_window(window);
  unregister_window_class(u"MountWatchTest");
}

}  // namespace
