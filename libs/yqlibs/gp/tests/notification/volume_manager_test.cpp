// The volume manager over a fake drive provider: the scan's types and
// availability test, list and listener rules, space queries, file-system
// types, and volume broadcasts end to end through the notification window.
#include <yq/gp/notification/VolumeManager.hpp>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/device_notify.hpp"
#include "platform/drives.hpp"

namespace {

using namespace YQ::GP;

// Runs the static VolumeManager against an in-memory set of drives, so a test decides which
// letters exist, whether their media answers and how big they are. The fixture installs the fake
// before the test body and shuts the manager down afterwards, because the volume list is static
// and would outlive the test. Tests edit the drive map, then trigger a rescan, report a change or
// post a broadcast. They compare two text records: the volumes the manager lists and the calls its
// listeners received. The last test uses no fake and reads the system's drives.
class FakeDrives final : public platform::DriveProvider {
 public:
  struct Drive {
    std::uint32_t type;
    platform::MediaState media;
    std::uint64_t freeBytes = 0;
    std::uint64_t totalBytes = 0;
  };
  // Ordered by letter, so the drive strings, and with them the expected lists below, come out
  // alphabetically.
  std::map<char16_t, Drive> drives;
  std::map<std::string, std::u16string> fileSystems;  // path -> name
  int mediaCalls = 0;
  // Counted before the lookup, so a refused query shows up here too.
  int spaceCalls = 0;

  // Builds the list form of nul-terminated roots closed by one extra nul. The fixture's three
  // drives give 3 * 4 + 1 = 13 characters, and an empty map gives a single nul.
  std::u16string logical_drive_strings() override {
    std::u16string out;
    for (const auto& [letter, d] : drives) {
      out += letter;
      out += u":\\";
      out += u'\0';
    }
    return out + u'\0';
  }
  // Looks only at the first character, so root must not be empty. A letter missing from the map
  // answers no_root_dir.
  std::uint32_t drive_type(std::u16string_view root) override {
    const auto it = drives.find(root[0]);
    return it == drives.end() ? platform::drive_type::no_root_dir : it->second.type;
  }
  platform::MediaState media(char16_t letter) override {
    ++mediaCalls;
    const auto it = drives.find(letter);
    return it == drives.end() ? platform::MediaState::cannot_open : it->second.media;
  }
  std::uint32_t drive_type_of_path(const std::filesystem::path&) override { return platform::drive_type::unknown; }
  // Accepts nothing but a letter followed by ":\", so a volume named "C:" gets an answer only if
  // the query completes its root first.
  std::optional<platform::DiskSpace> disk_space(std::u16string_view root) override {
    ++spaceCalls;
    const auto it = drives.find(root[0]);
    if (it == drives.end() || root.substr(1) != u":\\") return std::nullopt;
    return platform::DiskSpace{it->second.freeBytes, it->second.totalBytes};
  }
  std::optional<std::u16string> file_system_name(const std::filesystem::path& path) override {
    const auto it = fileSystems.find(path.string());
    if (it == fileSystems.end()) return std::nullopt;
    return it->second;
  }
};

// Turns each call into one string: "all-E:/8" is the listener "all" told of the removal of E: with
// type 8, and "+" marks an arrival. Several recorders share one vector, which makes the order
// between listeners visible.
struct Recorder : VolumeListener {
  std::string tag;
  std::vector<std::string>* calls;
  // Runs inside the manager's walk over its listeners, so a test can change the registrations
  // midway.
  std::function<void()> during;
  Recorder(std::string t, std::vector<std::string>* c) : tag(std::move(t)), calls(c) {}
  void onVolumeChange(bool removed, const Volume& v) override {
    calls->push_back(tag + (removed ? "-" : "+") + v.name + "/" + std::to_string(v.type));
    if (during) during();
  }
};

using platform::MediaState;
namespace dt = platform::drive_type;

class VolumeManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    drives->drives = {{u'C', {dt::fixed, MediaState::present, 5 << 20, 9 << 20}},
                      {u'D', {dt::cdrom, MediaState::absent}},
                      {u'E', {dt::removable, MediaState::present, 3000, 4000}}};
  }
  void TearDown() override { VolumeManager::shutdown(); }

  // Relies on getVolume returning false for the first index past the end.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    Volume v;
    for (std::uint32_t i = 0; VolumeManager::getVolume(i, v); ++i) out.push_back(v.name + "/" + std::to_string(v.type));
    return out;
  }

  // Must be declared before scope, whose initializer uses it. TearDown runs before either member
  // is destroyed, so the manager shuts down with the fake still installed.
  std::shared_ptr<FakeDrives> drives = std::make_shared<FakeDrives>();
  platform::ScopedDriveProvider scope{drives};
  std::vector<std::string> calls;
};

TEST_F(VolumeManagerTest, ScanListsAvailableDrivesWithTheirTypes) {
  EXPECT_TRUE(VolumeManager::initialize());
  // D: is left out because its media is absent.
  EXPECT_EQ(listed(), (std::vector<std::string>{"C:/1", "E:/8"}));
  EXPECT_EQ(VolumeManager::getNumVolumes(), 2u);

  // F:, G: and H: are listed despite absent media, so these types are taken without a probe. I:
  // has a type number with no match and is probed: cannot_open still counts as available, while
  // the absent J: drops out.
  drives->drives = {{u'A', {dt::removable, MediaState::absent}}, {u'F', {dt::remote, MediaState::absent}},
                    {u'G', {dt::ramdisk, MediaState::absent}},   {u'H', {dt::no_root_dir, MediaState::absent}},
                    {u'I', {9, MediaState::cannot_open}},        {u'J', {dt::unknown, MediaState::absent}}};
  drives->mediaCalls = 0;
  EXPECT_TRUE(VolumeManager::rescan());
  EXPECT_EQ(listed(), (std::vector<std::string>{"A:/4", "F:/16", "G:/1", "H:/1", "I:/0"}));
  EXPECT_EQ(drives->mediaCalls, 2);  // I: and J:; A: is not probed

  drives->drives.clear();
  EXPECT_FALSE(VolumeManager::rescan());
  // A failed getVolume must leave the caller's volume untouched, which the odd values here reveal.
  Volume keep{"Z:", 5};
  EXPECT_FALSE(VolumeManager::getVolume(0, keep));
  EXPECT_EQ(keep.name, "Z:");
  EXPECT_EQ(keep.type, 5);
}

TEST_F(VolumeManagerTest, ListenersFiltersAndOrder) {
  VolumeManager::initialize();
  // The listener filtered on "e:" is called in none of the steps below, although comparing two
  // volumes ignores case.
  Recorder all("all", &calls), upper("E", &calls), lowerCase("e", &calls);
  VolumeManager::addListener(&all);
  VolumeManager::addListener(&upper, Volume{"E:", Unknown});
  VolumeManager::addListener(&lowerCase, Volume{"e:", Any});
  VolumeManager::addListener(nullptr);

  // Listeners get the listed entry, "E:" with type 8, instead of the volume passed in, and the
  // latest registration is called first. The fake still holds E:, so its absence from the list
  // shows that a removal does not rescan.
  VolumeManager::onVolumeChange(true, Volume{"e:", Unknown});  // finds the listed E:
  EXPECT_EQ(calls, (std::vector<std::string>{"E-E:/8", "all-E:/8"}));
  EXPECT_EQ(listed(), (std::vector<std::string>{"C:/1"}));

  calls.clear();
  VolumeManager::onVolumeChange(true, Volume{"Q:", Unknown});  // never listed
  EXPECT_EQ(calls, (std::vector<std::string>{"all-Q:/0"}));

  calls.clear();
  VolumeManager::onVolumeChange(false, Volume{"E:", Unknown});  // arrival rescans
  EXPECT_EQ(calls, (std::vector<std::string>{"E+E:/8", "all+E:/8"}));
  calls.clear();
  // The rescan does not list D:, so the volume is reported just as it was passed, with type 0.
  VolumeManager::onVolumeChange(false, Volume{"D:", Unknown});  // no media: not listed
  EXPECT_EQ(calls, (std::vector<std::string>{"all+D:/0"}));
  EXPECT_EQ(listed(), (std::vector<std::string>{"C:/1", "E:/8"}));

  VolumeManager::removeListener(&upper);
  // Removing a listener that is already gone must do nothing.
  VolumeManager::removeListener(&upper);
  calls.clear();
  VolumeManager::onVolumeChange(true, Volume{"E:", Unknown});
  EXPECT_EQ(calls, (std::vector<std::string>{"all-E:/8"}));
}

TEST_F(VolumeManagerTest, AListenerRemovingUnvisitedRegistrationsEndsTheWalkSafely) {
  VolumeManager::initialize();
  Recorder a("a", &calls), b("b", &calls), c("c", &calls);
  VolumeManager::addListener(&a);
  VolumeManager::addListener(&b);
  VolumeManager::addListener(&c);
  // c was registered last and is visited first, so a and b are both still ahead of the walk when
  // it removes them.
  c.during = [&] {
    VolumeManager::removeListener(&a);
    VolumeManager::removeListener(&b);
    VolumeManager::addListener(&a);  // added during the walk: not visited
  };
  VolumeManager::onVolumeChange(true, Volume{"C:", Unknown});
  EXPECT_EQ(calls, (std::vector<std::string>{"c-C:/1"}));
}

TEST_F(VolumeManagerTest, InactiveManagerIgnoresChanges) {
  Recorder all("all", &calls);
  VolumeManager::addListener(&all);
  // Without initialize, a registered listener hears nothing.
  VolumeManager::onVolumeChange(true, Volume{"C:", Unknown});
  EXPECT_TRUE(calls.empty());
  VolumeManager::removeListener(&all);
}

TEST_F(VolumeManagerTest, SpaceQueries) {
  EXPECT_EQ(Volume({"C:", Fixed}).getFreeSpaceInBytes(), 5u << 20);
  // Counted in KiB: 5 << 20 bytes divided by 1024 is 5 << 10.
  EXPECT_EQ(Volume({"C:", Fixed}).getFreeSpace(), 5u << 10);
  EXPECT_EQ(Volume({"C:\\", Fixed}).getTotalSpace(), 9u << 10);
  EXPECT_EQ(Volume({"E:", Removable}).getFreeSpace(), 2u);  // 3000 bytes: 2 KiB
  // From this reset on, the five queries must return 0 without asking the provider: free space for
  // optical, network and type 32 volumes, and both queries for an empty name.
  drives->spaceCalls = 0;
  EXPECT_EQ(Volume({"C:", Optical}).getFreeSpaceInBytes(), 0u);
  EXPECT_EQ(Volume({"C:", Network}).getFreeSpaceInBytes(), 0u);
  EXPECT_EQ(Volume({"C:", 32}).getFreeSpaceInBytes(), 0u);
  EXPECT_EQ(Volume({"", Fixed}).getFreeSpaceInBytes(), 0u);
  EXPECT_EQ(Volume({"", Fixed}).getTotalSpaceInBytes(), 0u);
  EXPECT_EQ(drives->spaceCalls, 0);
  // Total space, unlike free space, is asked for on an optical volume.
  EXPECT_EQ(Volume({"C:", Optical}).getTotalSpaceInBytes(), 9u << 20);
  EXPECT_EQ(Volume({"Q:", Fixed}).getTotalSpaceInBytes(), 0u);
}

TEST_F(VolumeManagerTest, VolumeEquality) {
  // Equality ignores the type and the letter's case, but a trailing backslash makes a different
  // name.
  EXPECT_TRUE((Volume{"E:", 1} == Volume{"e:", 8}));
  EXPECT_FALSE((Volume{"E:", 1} == Volume{"E:\\", 1}));
  EXPECT_FALSE((Volume{"E:", 1} == Volume{"F:", 1}));
}

TEST_F(VolumeManagerTest, FileSystemTypesFromTheNameMap) {
  drives->fileSystems = {{"/media/fat16", u"FAT"},
                         {"/media/x", u"exFAT"},
                         {"/media/n", u"NTFS"},
                         {"/media/nl", u"ntfs"},
                         {"/media/u", u"UDF"},
                         {"/media/f", u"FAT32"},
                         {"/media/z", std::u16string(u"UDF\0junk", 8)}};
  EXPECT_EQ(getFileSystemType("/media/fat16"), 0);
  EXPECT_EQ(getFileSystemType("/media/x"), 2);
  EXPECT_EQ(getFileSystemType("/media/n"), 4);
  EXPECT_EQ(getFileSystemType("/media/nl"), 0);
  EXPECT_EQ(getFileSystemType("/media/u"), 6);
  EXPECT_EQ(getFileSystemType("/media/f"), 7);
  // The stored name has eight characters: UDF, a nul and four more. Only the part before the nul
  // counts.
  EXPECT_EQ(getFileSystemType("/media/z"), 6);
  EXPECT_EQ(getFileSystemType("/nowhere"), 0);
  // Looking up names the map lacks, such as "ntfs", must not add entries to it.
  EXPECT_EQ(DETAIL::fileSystemNames.size(), 4u);
}

TEST_F(VolumeManagerTest, BroadcastsThroughTheNotificationWindow) {
  ASSERT_TRUE(initializeDeviceNotifications());
  VolumeManager::initialize();
  Recorder all("all", &calls);
  VolumeManager::addListener(&all);

  drives->drives[u'F'] = {dt::removable, MediaState::present};
  platform::VolumeBroadcast arrival;
  // Bit n stands for the letter n places after A. One broadcast gives one change per set bit,
  // lowest first.
  arrival.unit_mask = (1u << 3) | (1u << 5);  // D: and F:
  platform::post_device_change(platform::dbt::device_arrival, arrival.header);
  platform::dispatch_messages();
  EXPECT_EQ(calls, (std::vector<std::string>{"all+D:/0", "all+F:/8"}));
  EXPECT_EQ(listed(), (std::vector<std::string>{"C:/1", "E:/8", "F:/8"}));

  calls.clear();
  platform::VolumeBroadcast removal;
  // Bit 4 is E:.
  removal.unit_mask = 1u << 4;
  platform::post_device_change(platform::dbt::device_remove_complete, removal.header);
  platform::dispatch_messages();
  EXPECT_EQ(calls, (std::vector<std::string>{"all-E:/8"}));
  EXPECT_EQ(listed(), (std::vector<std::string>{"C:/1", "F:/8"}));

  // The notification window stays up here, so the next broadcast tests that a manager already shut
  // down ignores it.
  VolumeManager::shutdown();
  calls.clear();
  platform::post_device_change(platform::dbt::device_remove_complete, removal.header);
  platform::dispatch_messages();
  EXPECT_TRUE(calls.empty());
  shutdownDeviceNotifications();
}

TEST(VolumeManagerSystemDrives, RootIsListedAsAFixedC) {
  // The system's drives: "/" is always mounted.
  ASSERT_TRUE(VolumeManager::initialize());
  Volume c;
  ASSERT_TRUE(VolumeManager::getVolume(0, c));
  EXPECT_EQ(c.name, "C:");
  EXPECT_EQ(c.type, Fixed);
  EXPECT_GT(c.getTotalSpaceInBytes(), 0u);
  // No fixture cleans up after this test, so it shuts the manager down itself.
  VolumeManager::shutdown();
  EXPECT_EQ(VolumeManager::getNumVolumes(), 0u);
}

}  // namespace
