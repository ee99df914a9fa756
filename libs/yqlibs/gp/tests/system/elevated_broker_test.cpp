/*
 * Exercises the elevated file functions on both of their ways: inside this process when the
 * registry policy leaves user account control off, and through a separate broker program when it
 * is on. BrokerTest puts its own registry, connector, launcher and COM runtime in force, which
 * count calls or refuse on demand. The library keeps its broker from one call to the next, so the
 * fixture resets it around each test. Further brokers report or send more bytes than were asked
 * for, to check that the caller's buffer is respected.
 */
#include "yq/gp/system/ElevatedBroker.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/com.hpp"
#include "platform/drives.hpp"
#include "platform/elevated_broker.hpp"
#include "platform/registry_store.hpp"
#include "platform/testing/file_broker.hpp"
#include "platform/testing/isolated_child.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "platform/utf.hpp"

namespace {

namespace fs = std::filesystem;
using namespace YQ::GP;

std::u16string u16(const fs::path& p) { return platform::utf::utf8_to_utf16(p.string()); }

// A file that cannot be opened gives an empty string, just as an empty file does, so the callers
// compare with text that is not empty.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

constexpr const char* policyKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

// Counts the broker calls of whatever broker it wraps.
class CountingBroker final : public platform::IElevatedBroker {
 public:
  explicit CountingBroker(std::shared_ptr<platform::IElevatedBroker> inner) : inner_(std::move(inner)) {}
  int calls = 0;
  // The comma operator counts the call before passing it on and returns the inner broker's result,
  // so failed calls are counted too.
  platform::HResult create_directory(std::u16string_view p) override { return ++calls, inner_->create_directory(p); }
  platform::HResult delete_folder(std::u16string_view p) override { return ++calls, inner_->delete_folder(p); }
  platform::HResult open_file(std::u16string_view p, std::int32_t m) override {
    return ++calls, inner_->open_file(p, m);
  }
  platform::HResult delete_file(std::u16string_view p) override { return ++calls, inner_->delete_file(p); }
  platform::HResult close_file() override { return ++calls, inner_->close_file(); }
  platform::HResult read(std::vector<std::uint8_t>& b, std::uint64_t& n) override {
    return ++calls, inner_->read(b, n);
  }
  platform::HResult write(const std::vector<std::uint8_t>& b) override { return ++calls, inner_->write(b); }

 private:
  std::shared_ptr<platform::IElevatedBroker> inner_;
};

// The real connector, counting connections and broker calls.
class CountingConnector final : public platform::ElevatedConnector {
 public:
  int connections = 0;
  // The broker handed out most recently, null until a connection succeeds. Tests read its call
  // count or call it directly, below the library's own functions.
  std::shared_ptr<CountingBroker> last;
  platform::HResult get_object(std::u16string_view moniker, std::shared_ptr<platform::IElevatedBroker>& out) override {
    // Counted before the attempt, so a refused connection is included.
    ++connections;
    std::shared_ptr<platform::IElevatedBroker> inner;
    const auto hr = real_->get_object(moniker, inner);
    // The caller gets the counting wrapper in place of the real broker, and on failure out is left
    // as it was.
    if (hr == platform::hresult::s_ok) out = last = std::make_shared<CountingBroker>(inner);
    return hr;
  }

 private:
  std::shared_ptr<platform::ElevatedConnector> real_ = platform::make_broker_connector();
};

// Starts the broker program directly, refuses when told to, remembers the pid.
class TestLauncher final : public platform::BrokerLauncher {
 public:
  bool refuse = false;
  pid_t pid = 0;
  bool launch(int socket, pid_t& out) override {
    // A refusal starts no process and leaves both out and pid untouched.
    if (refuse) return false;
    const bool ok = inner_->launch(socket, out);
    pid = out;
    return ok;
  }

 private:
  std::shared_ptr<platform::BrokerLauncher> inner_ =
      platform::make_program_launcher(platform::testing::test_file_broker_program());
};

class CountingCom final : public platform::ComRuntime {
 public:
  // A test compares the two, since each initialisation must be matched by one uninitialize.
  int inits = 0, uninits = 0;
  platform::HResult initialize(platform::ComModel) override { return ++inits, platform::hresult::s_ok; }
  void uninitialize() override { ++uninits; }
};

// Every path lies on a volume of one kind.
class OneKindOfDrive final : public platform::DriveProvider {
 public:
  // May be changed while the provider is in force, so one test can go through several kinds of
  // volume.
  std::uint32_t kind = platform::drive_type::fixed;
  std::uint32_t drive_type_of_path(const fs::path&) override { return kind; }
  // A lone terminator is an empty list of drives. Only drive_type_of_path answers according to
  // kind; the other queries report that nothing is there.
  std::u16string logical_drive_strings() override { return std::u16string(1, u'\0'); }
  std::uint32_t drive_type(std::u16string_view) override { return platform::drive_type::no_root_dir; }
  platform::MediaState media(char16_t) override { return platform::MediaState::cannot_open; }
  std::optional<platform::DiskSpace> disk_space(std::u16string_view) override { return std::nullopt; }
  std::optional<std::u16string> file_system_name(const fs::path&) override { return std::nullopt; }
};

struct BrokerTest : testing::Test {
  // The order of the members matters: each object is declared before the scope that puts it in
  // force, and destruction runs in reverse, so a scope ends before the fixture lets go of its
  // object.
  std::shared_ptr<platform::RegistryStore> store = std::make_shared<platform::RegistryStore>();
  platform::ScopedRegistryStore storeScope{store};
  std::shared_ptr<CountingConnector> connector = std::make_shared<CountingConnector>();
  platform::ScopedElevatedConnector connectorScope{connector};
  std::shared_ptr<TestLauncher> launcher = std::make_shared<TestLauncher>();
  platform::ScopedBrokerLauncher launcherScope{launcher};
  std::shared_ptr<CountingCom> com = std::make_shared<CountingCom>();
  platform::ScopedComRuntime comScope{com};
  // The broker program serves only the product folders.
  platform::testing::BrokerArea dir;

  // The constructor body runs once the scopes are in place, and the destructor body before they
  // end, so both resets happen with the test's own connector, launcher and COM runtime in force.
  BrokerTest() { detail::resetElevatedBroker(); }
  ~BrokerTest() override { detail::resetElevatedBroker(); }

  // Writes to whichever registry store holds at the moment. Without a value only the key is
  // created, which is a case of its own. A failed ASSERT leaves this function alone; the calling
  // test goes on.
  void setPolicy(std::optional<platform::RegValue> value) {
    platform::RegistryStore::Key key;
    ASSERT_EQ(store->create_key(platform::RegRoot::local_machine, policyKey, key), platform::win_error::success);
    if (value) {
      ASSERT_EQ(store->set_value(key, "EnableLUA", *value), platform::win_error::success);
    }
  }
  void uacOn() { setPolicy(platform::RegValue::dword(1)); }
};

TEST_F(BrokerTest, UserAccountControlDecidesTheWay) {
  struct Case {
    const char* what;
    bool key;
    std::optional<platform::RegValue> value;
    bool elevated;
  };
  // Only a missing value or a DWORD of 0 keeps the work in this process. A value of another type
  // counts as switched on, even the string "0".
  const Case cases[] = {
      {"no policies key", false, std::nullopt, false},
      {"no EnableLUA value", true, std::nullopt, false},
      {"EnableLUA 0", true, platform::RegValue::dword(0), false},
      {"EnableLUA 1", true, platform::RegValue::dword(1), true},
      {"EnableLUA of another type", true, platform::RegValue::string("0"), true},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ++index;
    // A fresh store for each row, put in force over the fixture's own, so no key from an earlier
    // row remains. setPolicy writes to the member, which is why the member itself is replaced.
    store = std::make_shared<platform::RegistryStore>();
    platform::ScopedRegistryStore scope(store);
    if (c.key) setPolicy(c.value);
    // Done after the policy is written, so that nothing kept from the row before decides this one.
    detail::resetElevatedBroker();
    connector->connections = 0;
    // Creating a folder that exists fails, so each row uses a name of its own.
    EXPECT_TRUE(createElevatedDirectory(u16(dir.path() / ("d" + std::to_string(index)))));
    EXPECT_EQ(connector->connections, c.elevated ? 1 : 0);
    EXPECT_EQ(elevatedBrokerInProcess(), !c.elevated);
  }
}

TEST_F(BrokerTest, InProcessOpenReadWriteClose) {
  const fs::path file = dir.path() / "data.bin";
  EXPECT_TRUE(closeElevatedFile());              // nothing open
  EXPECT_FALSE(openElevatedFile(u16(file), 0));  // reading a missing file
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(writeToElevatedBroker("x", 1));         // no stream
  EXPECT_FALSE(openElevatedFile(u16(dir.path()), 1));  // a directory, any mode
  EXPECT_TRUE(openElevatedFile(u16(file), 0x101));     // only the low byte: write, creates
  EXPECT_TRUE(writeToElevatedBroker("hello, world", 12));
  EXPECT_TRUE(closeElevatedFile());
  EXPECT_EQ(slurp(file), "hello, world");
  EXPECT_EQ(connector->connections, 0);

  ASSERT_TRUE(openElevatedFile(u16(file), 0));
  char buf[8];
  // The count goes in as the number wanted and comes back as the number read. The file has 12
  // bytes: the first read takes 5, and the second asks for 8 but gets the 7 that are left.
  std::uint64_t n = 5;
  ASSERT_TRUE(readFromElevatedBroker(buf, &n));
  EXPECT_EQ(std::string(buf, n), "hello");
  n = 8;
  ASSERT_TRUE(readFromElevatedBroker(buf, &n));
  EXPECT_EQ(std::string(buf, n), ", world");
  // Writing to a file open for reading fails and says so.
  EXPECT_FALSE(writeToElevatedBroker("x", 1));
  // Ends the open stream as well, so the read that follows has nothing to read from.
  deinitElevatedBroker();
  n = 8;
  EXPECT_FALSE(readFromElevatedBroker(buf, &n));
}

TEST_F(BrokerTest, InProcessRemovals) {
  const fs::path ro = dir.file("ro.txt", "x");
  // Leaves the file without write permission, which must not stop its removal.
  fs::permissions(ro, fs::perms::owner_read);
  EXPECT_TRUE(removeElevatedFile(u16(ro)));
  EXPECT_FALSE(fs::exists(ro));
  EXPECT_FALSE(removeElevatedFile(u16(dir.folder("sub"))));  // a directory
  EXPECT_FALSE(removeElevatedFile(u16(dir.path() / "missing")));
  dir.file("tree/a/b.txt", "b");
  EXPECT_TRUE(removeElevatedFolder(u16(dir.path() / "tree")));
  EXPECT_FALSE(fs::exists(dir.path() / "tree"));
  EXPECT_FALSE(removeElevatedFolder(u16(dir.path() / "tree")));
  EXPECT_TRUE(createElevatedDirectory(u16(dir.path() / "new")));
  EXPECT_TRUE(fs::is_directory(dir.path() / "new"));
  EXPECT_FALSE(createElevatedDirectory(u16(dir.path() / "new")));  // exists
}

TEST_F(BrokerTest, VolumeCheck) {
  auto drives = std::make_shared<OneKindOfDrive>();
  platform::ScopedDriveProvider scope(drives);
  EXPECT_FALSE(checkVolumeOfPath(u"/ab"));  // three characters
  EXPECT_FALSE(checkVolumeOfPath(u"relative/path"));
  EXPECT_TRUE(checkVolumeOfPath(u16(dir.path())));
  // The refused kinds. The two Local functions make the same check before they act, so folder x
  // must never appear and file y must survive.
  for (auto kind : {platform::drive_type::cdrom, platform::drive_type::remote, platform::drive_type::no_root_dir,
                    platform::drive_type::unknown}) {
    drives->kind = kind;
    EXPECT_FALSE(checkVolumeOfPath(u16(dir.path())));
    EXPECT_FALSE(createDirectoryLocal(u16(dir.path() / "x")));
    // The helper writes y itself, without the volume check, so there is a file to delete in each
    // round.
    EXPECT_FALSE(deleteFileLocal(u16(dir.file("y", "y"))));
  }
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
  EXPECT_TRUE(fs::exists(dir.path() / "y"));
  for (auto kind : {platform::drive_type::removable, platform::drive_type::ramdisk}) {
    drives->kind = kind;
    EXPECT_TRUE(checkVolumeOfPath(u16(dir.path())));
  }
  // The system's drives know the scratch folder's volume.
  EXPECT_NE(platform::make_mount_table_drive_provider()->drive_type_of_path(dir.path()),
            platform::drive_type::no_root_dir);
}

TEST_F(BrokerTest, ThroughTheBrokerProgram) {
  uacOn();
  const fs::path file = dir.path() / "out.bin";
  EXPECT_TRUE(closeElevatedFile());  // nothing open: no broker at all
  EXPECT_EQ(connector->connections, 0);

  std::string payload(40, 'q');
  // Makes the first byte differ from the rest, so a read from the wrong position would show.
  payload[0] = 'A';
  ASSERT_TRUE(openElevatedFile(u16(file), 1));
  EXPECT_EQ(connector->connections, 1);
  EXPECT_TRUE(writeToElevatedBroker(payload.data(), payload.size()));
  EXPECT_TRUE(closeElevatedFile());
  EXPECT_EQ(slurp(file), payload);

  ASSERT_TRUE(openElevatedFile(u16(file), 0));
  // Larger than the request and filled with zeros, so byte 16 reveals a read that writes past the
  // 16 bytes asked for.
  char buf[32] = {};
  std::uint64_t n = 16;
  ASSERT_TRUE(readFromElevatedBroker(buf, &n));
  EXPECT_EQ(n, 16u);
  EXPECT_EQ(std::string(buf, 16), payload.substr(0, 16));
  EXPECT_EQ(buf[16], '\0');
  EXPECT_TRUE(closeElevatedFile());
  // Taken after the file was closed, so the equal count below proves that a second close never
  // reaches the broker.
  const int before = connector->last->calls;
  EXPECT_TRUE(closeElevatedFile());  // closed: no call
  EXPECT_EQ(connector->last->calls, before);

  EXPECT_TRUE(createElevatedDirectory(u16(dir.path() / "made")));
  dir.file("made/inner/f", "f");
  // Removing the link must not reach into the folder it points to, so the file inside that folder
  // is checked afterwards.
  fs::create_directory_symlink(dir.path() / "made", dir.path() / "link");
  EXPECT_TRUE(removeElevatedFolder(u16(dir.path() / "link")));  // the link only
  EXPECT_TRUE(fs::exists(dir.path() / "made/inner/f"));
  EXPECT_TRUE(removeElevatedFolder(u16(dir.path() / "made")));
  EXPECT_FALSE(fs::exists(dir.path() / "made"));
  EXPECT_TRUE(removeElevatedFile(u16(file)));
  EXPECT_FALSE(removeElevatedFile(u16(dir.folder("d"))));

  // Paths the broker refuses.
  for (const std::u16string& bad : std::vector<std::u16string>{u"/", u"relative", u16(dir.path() / "a/../b"),
                                                               u16(dir.path() / "./b"), std::u16string()})
    EXPECT_FALSE(createElevatedDirectory(bad)) << platform::utf::utf16_to_utf8(bad);
  // Nothing outside the product folders, and no link followed.
  EXPECT_FALSE(createElevatedDirectory(u16(dir.base().path() / "outside")));
  EXPECT_FALSE(fs::exists(dir.base().path() / "outside"));
  // Lies outside the product folders, while the link to it lies inside. Opening the link for
  // writing must fail, and the unchanged content shows that nothing was written or cut through it.
  const fs::path kept = dir.base().file("kept", "kept");
  fs::create_symlink(kept, dir.path() / "to-kept");
  EXPECT_FALSE(openElevatedFile(u16(dir.path() / "to-kept"), 1));
  EXPECT_EQ(slurp(kept), "kept");
  // One connection served the whole test, including the refused paths: an error from the broker
  // does not drop it.
  EXPECT_EQ(connector->connections, 1);
  deinitElevatedBroker();
  EXPECT_EQ(com->inits, com->uninits);
}

TEST_F(BrokerTest, RefusedPromptThenRetry) {
  uacOn();
  launcher->refuse = true;
  EXPECT_FALSE(createElevatedDirectory(u16(dir.path() / "a")));
  EXPECT_EQ(com->inits, 1);
  EXPECT_EQ(com->uninits, 1);  // the failed creation's initialisation is balanced
  launcher->refuse = false;
  EXPECT_TRUE(createElevatedDirectory(u16(dir.path() / "a")));
  // The refused attempt counts as a connection, and the retry makes the second. A refusal is
  // therefore not remembered.
  EXPECT_EQ(connector->connections, 2);
}

TEST_F(BrokerTest, AProgramThatEndsAtOnceIsARefusal) {
  uacOn();
  // This program starts normally but exits without answering a request, so the failure has to be
  // noticed from the ended conversation. The scope takes the place of the fixture's launcher for
  // this test.
  platform::ScopedBrokerLauncher scope(platform::make_program_launcher("/bin/true"));
  EXPECT_FALSE(createElevatedDirectory(u16(dir.path() / "a")));
  EXPECT_FALSE(fs::exists(dir.path() / "a"));
}

TEST_F(BrokerTest, AKilledBrokerFailsAndTheNextCallStartsAnew) {
  uacOn();
  ASSERT_TRUE(createElevatedDirectory(u16(dir.path() / "a")));
  ASSERT_GT(launcher->pid, 0);
  const pid_t first = launcher->pid;
  ::kill(first, SIGKILL);
  // The call that meets the dead broker fails and does not repeat its request. The next one
  // connects again, hence the two connections in all and the new process id.
  EXPECT_FALSE(createElevatedDirectory(u16(dir.path() / "b")));
  EXPECT_TRUE(createElevatedDirectory(u16(dir.path() / "b")));
  EXPECT_NE(launcher->pid, first);
  EXPECT_EQ(connector->connections, 2);
}

// A broker that claims more than it was asked for: it grows the caller's
// array and reports more bytes than even that holds.
class OverReportingBroker final : public platform::IElevatedBroker {
 public:
  platform::HResult create_directory(std::u16string_view) override { return platform::hresult::s_ok; }
  platform::HResult delete_folder(std::u16string_view) override { return platform::hresult::s_ok; }
  platform::HResult open_file(std::u16string_view, std::int32_t) override { return platform::hresult::s_ok; }
  platform::HResult delete_file(std::u16string_view) override { return platform::hresult::s_ok; }
  platform::HResult close_file() override { return platform::hresult::s_ok; }
  platform::HResult read(std::vector<std::uint8_t>& bytes, std::uint64_t& count) override {
    // For an array of 16 bytes this leaves 32 bytes of 0x5A and a count of 132, so neither the
    // array's size nor the count can be relied on by the caller.
    bytes.assign(bytes.size() + 16, 0x5A);
    count = bytes.size() + 100;
    return platform::hresult::s_ok;
  }
  platform::HResult write(const std::vector<std::uint8_t>&) override { return platform::hresult::s_ok; }
};

class OverReportingConnector final : public platform::ElevatedConnector {
 public:
  platform::HResult get_object(std::u16string_view, std::shared_ptr<platform::IElevatedBroker>& out) override {
    out = std::make_shared<OverReportingBroker>();
    return platform::hresult::s_ok;
  }
};

TEST_F(BrokerTest, AReadNeverPlacesMoreThanAskedWhateverTheBrokerReports) {
  uacOn();
  platform::ScopedElevatedConnector scope(std::make_shared<OverReportingConnector>());
  ASSERT_TRUE(openElevatedFile(u16(dir.path() / "f"), 0));
  char buf[32] = {};
  std::uint64_t n = 16;
  ASSERT_TRUE(readFromElevatedBroker(buf, &n));
  // The count must come back as the 16 asked for, not the 132 reported, and the zero at buf[16]
  // shows that the copy stopped there.
  EXPECT_EQ(n, 16u);
  EXPECT_EQ(std::string(buf, 16), std::string(16, '\x5A'));
  EXPECT_EQ(buf[16], '\0');
  EXPECT_TRUE(closeElevatedFile());
}

// Starts a broker process that answers every read with more bytes than it
// was asked for, and ends after answering the request to close the file
// (or when the conversation ends). The test waits for it, with the time
// limit of every forked child; the connector's own wait then finds it gone.
class OverSendingPeerLauncher final : public platform::BrokerLauncher {
 public:
  bool launch(int socket, pid_t& pid) override {
    // The function runs in the child process and talks over the socket the connector gave to
    // launch(). An empty result means success; a text says what went wrong and reaches the test
    // through wait().
    peer_ = std::make_unique<platform::testing::ChildProcess>([socket]() -> std::string {
      using namespace platform::broker_protocol;
      while (auto body = receive_message(socket)) {
        std::vector<std::uint8_t> reply(4, 0);  // S_OK
        const auto request = parse_request(*body);
        // A request for 10 bytes gets a reply of 21: four of status, the 10 asked for and 7 too
        // many. The status bytes stay zero, as resize fills only the new ones.
        if (request && request->op == Op::read) reply.resize(4 + request->count + 7, 0x5A);
        if (!send_message(socket, reply)) return "the reply could not be sent";
        // Checked after sending, so the close is still answered before the child ends.
        if (request && request->op == Op::close_file) return "";
      }
      return "the conversation ended before the file was closed";
    });
    // Gives the connector the child's process id, which it needs for its own wait.
    pid = peer_->pid();
    return pid > 0;
  }
  platform::testing::ChildOutcome wait() { return peer_->wait(); }

 private:
  std::unique_ptr<platform::testing::ChildProcess> peer_;
};

TEST_F(BrokerTest, TheConnectorTakesNoMoreThanItAskedOfThePeer) {
  uacOn();
  auto peer = std::make_shared<OverSendingPeerLauncher>();
  platform::ScopedBrokerLauncher scope(peer);
  ASSERT_TRUE(openElevatedFile(u16(dir.path() / "f"), 0));
  // The broker is used directly below, so the test must stop here if no connection was made.
  ASSERT_NE(connector->last, nullptr);
  std::vector<std::uint8_t> bytes(10, 0);
  std::uint64_t count = 0;
  // Goes straight to the connector's broker, without the library function that limits the count as
  // well. The peer sends 17 bytes of data for these 10, so the connector itself has to drop the 7
  // extra.
  EXPECT_EQ(connector->last->read(bytes, count), platform::hresult::s_ok);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(bytes, std::vector<std::uint8_t>(10, 0x5A));
  char buf[32] = {};
  std::uint64_t n = 16;
  ASSERT_TRUE(readFromElevatedBroker(buf, &n));
  EXPECT_EQ(n, 16u);
  EXPECT_EQ(buf[16], '\0');
  // Must come before the wait, because the peer ends successfully only once it has answered the
  // request to close.
  EXPECT_TRUE(closeElevatedFile());
  const platform::testing::ChildOutcome outcome = peer->wait();
  EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;
}

}  // namespace
