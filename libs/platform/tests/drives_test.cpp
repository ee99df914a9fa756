// Drives from a mount table: parsing, letters kept while mounted, the changes
// a watcher broadcasts, file-system names, and the provider over a fixture
// table.
#include "platform/drives.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/scratch_dir.hpp"

namespace {

using namespace platform;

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
  EXPECT_EQ(first, (std::map<std::string, char>{{"/", 'C'}, {"/media/a", 'D'}, {"/mnt/nfs", 'E'}, {"/media/b", 'F'}}));

  // /media/a goes: the others keep their letters; a new mount takes D:.
  mounts.erase(mounts.begin() + 3);
  const auto second = assign_drive_letters(mounts, first);
  EXPECT_EQ(second.at("/media/b"), 'F');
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
  EXPECT_EQ(letters.size(), 24u);  // C: to Z:
}

TEST(FileSystemNames, WindowsNamesAndTheFatClusterRule) {
  EXPECT_EQ(file_system_display_name("exfat", 1), "exFAT");
  EXPECT_EQ(file_system_display_name("ntfs3", 1), "NTFS");
  EXPECT_EQ(file_system_display_name("ntfs", 1), "NTFS");
  EXPECT_EQ(file_system_display_name("udf", 1), "UDF");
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
  EXPECT_EQ(provider->logical_drive_strings(), std::u16string(u"C:\\\0D:\\\0\0", 9));
  EXPECT_EQ(provider->drive_type(u"D:\\"), drive_type::remote);
  EXPECT_EQ(provider->drive_type(u"Q:\\"), drive_type::no_root_dir);
  EXPECT_EQ(provider->media(u'C'), MediaState::cannot_open);
  const auto space = provider->disk_space(u"C:\\");
  ASSERT_TRUE(space);
  EXPECT_GT(space->total_bytes, 0u);
  EXPECT_LE(space->free_bytes, space->total_bytes);
  EXPECT_FALSE(provider->disk_space(u"Q:\\"));
  EXPECT_EQ(provider->file_system_name("/usr"), u"exFAT");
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
  EXPECT_TRUE(start_volume_broadcasts(table));
  stop_volume_broadcasts();
  stop_volume_broadcasts();
}

}  // namespace
