#include "platform/elevated_broker.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/clock.hpp"
#include "platform/little_endian.hpp"
#include "platform/testing/file_broker.hpp"
#include "platform/testing/isolated_child.hpp"
#include "platform/testing/scratch_dir.hpp"
#include "platform/testing/table_known_folders.hpp"
#include "platform/utf.hpp"

namespace {

using namespace platform::broker_protocol;
namespace hr = platform::hresult;
namespace fs = std::filesystem;
using platform::testing::BrokerArea;
using platform::testing::ScratchDir;

constexpr uid_t other_uid = 65534;  // nobody

// Runs `fn` in a child process as another user (nobody); true when it
// returned true there. Everything `fn` uses is made before the fork.
bool as_other_user(const std::function<bool()>& fn) {
  const platform::testing::ChildOutcome outcome = platform::testing::run_in_child([&]() -> std::string {
    if (std::string refused = platform::testing::become_user(other_uid); !refused.empty()) return refused;
    return fn() ? "" : "false";
  });
  return outcome.result == platform::testing::ChildOutcome::passed;
}

// A broker served on a thread of this process (running as root, as the
// broker program does), talked to through its socket.
class InProcessBroker {
 public:
  explicit InProcessBroker(std::vector<fs::path> allowed) {
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_);
    server_ = std::thread([this, allowed = std::move(allowed)] { serve(fds_[1], allowed); });
  }
  ~InProcessBroker() {
    ::shutdown(fds_[0], SHUT_RDWR);
    server_.join();
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  platform::HResult call(Op op, const fs::path& path, std::int32_t mode = 0) {
    Request r;
    r.op = op;
    r.path = path.string();
    r.mode = mode;
    return call(r, nullptr);
  }
  platform::HResult call(const Request& r, std::vector<std::uint8_t>* data) {
    if (!send_message(fds_[0], encode_request(r))) return hr::rpc_e_disconnected;
    auto reply = receive_message(fds_[0]);
    if (!reply || reply->size() < 4) return hr::rpc_e_disconnected;
    if (data) data->assign(reply->begin() + 4, reply->end());
    return static_cast<platform::HResult>(platform::le::get32(reply->data()));
  }
  platform::HResult write(const std::string& text) {
    Request r;
    r.op = Op::write;
    r.data.assign(text.begin(), text.end());
    return call(r, nullptr);
  }
  std::string read_all() {
    Request r;
    r.op = Op::read;
    r.count = 4096;
    std::vector<std::uint8_t> data;
    if (call(r, &data) != platform::hresult::s_ok) return "<failed>";
    return std::string(data.begin(), data.end());
  }

 private:
  int fds_[2] = {-1, -1};
  std::thread server_;
};

std::string contents(const fs::path& p) { return ScratchDir::contents(p); }

TEST(BrokerProtocol, AcceptablePaths) {
  struct Case {
    const char* path;
    bool ok;
  };
  const Case cases[] = {
      {"/tmp/x", true},  {"/tmp/x/", true},  {"/a", true},           {"/", false},        {"//", false},
      {"", false},       {"tmp/x", false},   {"/tmp/../etc", false}, {"/tmp/./x", false}, {"/tmp/..", false},
      {"/tmp/.x", true}, {"/tmp/..x", true}, {"/tmp/\xff", false},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(acceptable_path(c.path), c.ok) << c.path;
  EXPECT_FALSE(acceptable_path(std::string_view("/tmp/a\0b", 8)));
}

TEST(BrokerProtocol, RequestsRoundTripAndMalformedOnesAreRefused) {
  Request open;
  open.op = Op::open_file;
  open.mode = 0x23;
  open.path = "/tmp/f";
  Request read;
  read.op = Op::read;
  read.count = 16;
  Request write;
  write.op = Op::write;
  write.data = {1, 2, 3};
  for (const Request& r : {open, read, write}) {
    const auto bytes = encode_request(r);
    const auto back = parse_request(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->op, r.op);
    EXPECT_EQ(back->path, r.path);
    EXPECT_EQ(back->mode, r.mode);
    EXPECT_EQ(back->count, r.count);
    EXPECT_EQ(back->data, r.data);
  }
  const std::vector<std::vector<std::uint8_t>> bad = {
      {},                              // nothing
      {8},                             // unknown operation
      {0, 1},                          // hello with a payload
      {3, 0x21, 0},                    // open without a whole mode
      {6, 1, 0, 0},                    // short read count
      {6, 0, 0, 0x20, 0, 0, 0, 0, 0},  // read beyond one transfer
  };
  for (const auto& b : bad) EXPECT_FALSE(parse_request(b));
}

TEST(BrokerProtocol, ServerAnswersMalformedRequestsAndEndsWhenTheSocketCloses) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  std::thread server([&] { serve(fds[1], {}); });
  ASSERT_TRUE(send_message(fds[0], {9}));
  auto reply = receive_message(fds[0]);
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->size(), 4u);
  EXPECT_EQ(static_cast<platform::HResult>(platform::le::get32(reply->data())), hr::e_invalidarg);
  // Reading without an open file.
  Request r;
  r.op = Op::read;
  r.count = 4;
  ASSERT_TRUE(send_message(fds[0], encode_request(r)));
  reply = receive_message(fds[0]);
  ASSERT_TRUE(reply);
  EXPECT_EQ(static_cast<platform::HResult>(platform::le::get32(reply->data())), hr::e_handle);
  // A length beyond any message ends the conversation.
  const std::uint8_t huge[4] = {0xFF, 0xFF, 0xFF, 0x7F};
  ASSERT_EQ(::send(fds[0], huge, 4, MSG_NOSIGNAL), 4);
  server.join();
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(BrokerConnector, OnlyTheBrokersElevationMoniker) {
  auto connector = platform::make_broker_connector();
  std::shared_ptr<platform::IElevatedBroker> broker;
  EXPECT_EQ(connector->get_object(u"new:{6D1F3C52-8E0B-4C8B-9A1E-3B5C7E2D9F41}", broker), hr::mk_e_syntax);
  EXPECT_EQ(connector->get_object(u"Elevation:Administrator!new:{00000000-0000-0000-0000-000000000000}", broker),
            hr::regdb_e_classnotreg);
  EXPECT_EQ(broker, nullptr);
}

namespace attacks {

// The broker's product folder with a folder opened to everyone (as
// grant_write_to_authenticated_users leaves it), a root-only folder outside
// the product folder, and what another user planted in the open folder.
struct BrokerAttacks : testing::Test {
  BrokerArea area;
  fs::path base = area.base().path();
  fs::path shared = area.folder("Shared");
  fs::path secret = area.base().folder("secret");
  fs::path secret_file = area.base().file("secret/file", "root only");
  fs::path secret_tree = area.base().file("secret/tree/x", "x").parent_path();

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(area.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
    const std::string s = shared.string(), target = secret_file.string(), folder = secret.string();
    const std::string file_link = s + "/file-link", dir_link = s + "/dir-link", fifo = s + "/fifo",
                      theirs = s + "/theirs";
    ASSERT_TRUE(as_other_user([&] {
      return ::symlink(target.c_str(), file_link.c_str()) == 0 && ::symlink(folder.c_str(), dir_link.c_str()) == 0 &&
             ::mkfifo(fifo.c_str(), 0666) == 0 && ::mkdir(theirs.c_str(), 0777) == 0;
    }));
    // A second name of the root-only file (what a system without
    // protected_hardlinks lets another user make).
    ASSERT_EQ(::link(secret_file.c_str(), (shared / "hard").c_str()), 0);
  }

  void expect_outside_untouched() {
    EXPECT_EQ(contents(secret_file), "root only");
    EXPECT_TRUE(fs::exists(secret_tree / "x"));
    EXPECT_FALSE(fs::exists(secret / "new"));
    EXPECT_FALSE(fs::exists(base / "elsewhere"));
    EXPECT_FALSE(fs::exists(base / "Korvane2"));
    struct stat st {};
    ASSERT_EQ(::stat(secret_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_nlink, 2u) << "the hard link stays, nothing else was linked";
  }
};

TEST_F(BrokerAttacks, EveryPlantedLinkFifoAndPathOutsideIsRefused) {
  InProcessBroker broker({area.path()});
  struct Case {
    const char* what;
    Op op;
    fs::path path;
    std::int32_t mode;
  };
  const Case cases[] = {
      {"read through a file link", Op::open_file, shared / "file-link", 0x21},
      {"write through a file link", Op::open_file, shared / "file-link", 0x22},
      {"read-write through a file link", Op::open_file, shared / "file-link", 0x23},
      {"read a FIFO", Op::open_file, shared / "fifo", 0x21},
      {"write a FIFO", Op::open_file, shared / "fifo", 0x22},
      {"read-write a FIFO", Op::open_file, shared / "fifo", 0x23},
      {"read a hard link", Op::open_file, shared / "hard", 0x21},
      {"write a hard link", Op::open_file, shared / "hard", 0x22},
      {"folder through a folder link", Op::create_directory, shared / "dir-link/new", 0},
      {"tree through a folder link", Op::delete_folder, shared / "dir-link/tree", 0},
      {"file through a folder link", Op::delete_file, shared / "dir-link/file", 0},
      {"write through a folder link", Op::open_file, shared / "dir-link/file", 0x22},
      {"folder in another user's folder", Op::create_directory, shared / "theirs/x", 0},
      {"file in another user's folder", Op::open_file, shared / "theirs/f", 0x22},
      {"folder outside", Op::create_directory, base / "elsewhere", 0},
      {"folder beside, same prefix", Op::create_directory, base / "Korvane2", 0},
      {"read outside", Op::open_file, secret_file, 0x21},
      {"write outside", Op::open_file, secret_file, 0x22},
      {"delete a file outside", Op::delete_file, secret_file, 0},
      {"delete a tree outside", Op::delete_folder, secret, 0},
      {"the root-only folder itself", Op::create_directory, "/yq-broker-test-never", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(broker.call(c.op, c.path, c.mode), hr::e_accessdenied);
  }
  expect_outside_untouched();
  EXPECT_FALSE(fs::exists("/yq-broker-test-never"));
  struct stat st {};
  EXPECT_EQ(::lstat((shared / "fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  // Links go as links, and a removal never follows one out.
  EXPECT_EQ(broker.call(Op::delete_folder, shared / "dir-link"), hr::s_ok);
  EXPECT_EQ(broker.call(Op::delete_file, shared / "file-link"), hr::s_ok);
  ASSERT_EQ(::symlink(secret.c_str(), (area.folder("tree/inner") / "out").c_str()), 0);
  EXPECT_EQ(broker.call(Op::delete_folder, area.path() / "tree"), hr::s_ok);
  EXPECT_FALSE(fs::exists(area.path() / "tree"));
  expect_outside_untouched();
}

// Another user swaps a folder of the product for a link between requests:
// the next request is refused, not followed.
TEST_F(BrokerAttacks, AFolderSwappedForALinkIsRefused) {
  InProcessBroker broker({area.path()});
  const fs::path mine = shared / "mine";
  ASSERT_EQ(broker.call(Op::create_directory, mine), hr::s_ok);
  const std::string m = mine.string(), aside = (shared / "aside").string(), folder = secret.string();
  // The folder is root's in a sticky folder: the other user cannot move it.
  EXPECT_FALSE(as_other_user([&] { return ::rename(m.c_str(), aside.c_str()) == 0; }));
  // Root moves it away (as a careless tool might); the other user plants a link.
  ASSERT_EQ(::rename(m.c_str(), aside.c_str()), 0);
  ASSERT_TRUE(as_other_user([&] { return ::symlink(folder.c_str(), m.c_str()) == 0; }));
  EXPECT_EQ(broker.call(Op::open_file, mine / "file", 0x22), hr::e_accessdenied);
  EXPECT_EQ(broker.call(Op::delete_folder, mine / "tree"), hr::e_accessdenied);
  expect_outside_untouched();
}

TEST_F(BrokerAttacks, FoldersOthersMayWriteOnlyWithTheStickyBit) {
  InProcessBroker broker({area.path()});
  struct Case {
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool served;
  };
  const Case cases[] = {
      {0755, 0, 0, true},           {0775, 0, 0, true},  // root's group
      {0775, 0, other_uid, false},                       // another group may write
      {0777, 0, 0, false},                               // everyone may write
      {01777, 0, 0, true},                               // ... with the sticky bit
      {01775, 0, other_uid, true},                       // another group, sticky
      {0755, other_uid, 0, false},                       // another user's folder
      {01777, other_uid, 0, false},                      // another user's, sticky or not
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(index);
    const fs::path folder = area.folder("f" + std::to_string(index++));
    ASSERT_EQ(::chown(folder.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    EXPECT_EQ(broker.call(Op::create_directory, folder / "x"), c.served ? hr::s_ok : hr::e_accessdenied);
    EXPECT_EQ(fs::exists(folder / "x"), c.served);
  }
  // A folder on the way above the product folder counts too.
  ASSERT_EQ(::chmod(base.c_str(), 0777), 0);
  EXPECT_EQ(broker.call(Op::create_directory, area.path() / "y"), hr::e_accessdenied);
  ASSERT_EQ(::chmod(base.c_str(), 01777), 0);
  EXPECT_EQ(broker.call(Op::create_directory, area.path() / "y"), hr::s_ok);
}

TEST_F(BrokerAttacks, WhatTheBrokerStillDoes) {
  InProcessBroker broker({area.path()});
  // The product folder itself may be made.
  fs::remove_all(area.path());
  EXPECT_EQ(broker.call(Op::create_directory, area.path()), hr::s_ok);
  EXPECT_EQ(broker.call(Op::create_directory, area.path()), platform::HResult(0x80070000u | EEXIST));
  const fs::path file = area.path() / "data.bin";
  ASSERT_EQ(broker.call(Op::open_file, file, 0x22), hr::s_ok);  // made anew
  EXPECT_EQ(broker.write("hello, world"), hr::s_ok);
  EXPECT_EQ(broker.call(Request{Op::close_file, {}, 0, 0, {}}, nullptr), hr::s_ok);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 022, 0u) << "nobody else may write a new file";
  ASSERT_EQ(broker.call(Op::open_file, file, 0x22), hr::s_ok);  // truncated
  EXPECT_EQ(broker.write("new"), hr::s_ok);
  ASSERT_EQ(broker.call(Op::open_file, file, 0x21), hr::s_ok);
  EXPECT_EQ(broker.read_all(), "new");
  ASSERT_EQ(broker.call(Op::open_file, file, 0x23), hr::s_ok);
  EXPECT_EQ(broker.write("N"), hr::s_ok);
  EXPECT_EQ(broker.call(Request{Op::close_file, {}, 0, 0, {}}, nullptr), hr::s_ok);
  EXPECT_EQ(contents(file), "New");
  EXPECT_EQ(broker.call(Op::open_file, area.path() / "missing", 0x21), platform::HResult(0x80070000u | ENOENT));
  EXPECT_EQ(broker.call(Op::open_file, area.path(), 0x21), hr::e_accessdenied);  // a folder
  EXPECT_EQ(broker.call(Op::delete_file, area.path()), hr::e_accessdenied);
  EXPECT_EQ(broker.call(Op::delete_file, file), hr::s_ok);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(BrokerAttacks, RemovalDepthIsBounded) {
  InProcessBroker broker({area.path()});
  // The folder and max_removal_depth - 1 levels below it: removed.
  const auto chain = [&](const std::string& top, std::size_t nested) {
    std::string rel = top;
    for (std::size_t i = 0; i < nested; ++i) rel += "/d";
    return area.folder(rel);
  };
  chain("deep", max_removal_depth - 1);
  EXPECT_EQ(broker.call(Op::delete_folder, area.path() / "deep"), hr::s_ok);
  EXPECT_FALSE(fs::exists(area.path() / "deep"));
  chain("deeper", max_removal_depth);
  EXPECT_EQ(broker.call(Op::delete_folder, area.path() / "deeper"), platform::HResult(0x80070000u | ELOOP));
  EXPECT_TRUE(fs::exists(area.path() / "deeper"));
}

}  // namespace attacks

TEST(BrokerAllowList, TheProductFoldersOfTheMachineWideKnownFolders) {
  platform::testing::TableKnownFolders folders;
  folders.folders[platform::known_folder::program_data] = "/var/lib";
  folders.folders[platform::known_folder::public_documents] = "/srv/public";
  folders.folders[platform::known_folder::program_files] = "relative/opt";   // left out
  folders.folders[platform::known_folder::documents] = "/home/u/Documents";  // not machine-wide
  EXPECT_EQ(allowed_folders(folders), (std::vector<fs::path>{"/var/lib/Korvane", "/srv/public/Korvane"}));
}

// The folders of this build's install below a prefix; none where the build
// lays them outside it.
struct InstallLayout {
  fs::path bindir = YQ_TEST_INSTALL_BINDIR;
  fs::path libexecdir = YQ_TEST_INSTALL_LIBEXECDIR;
  bool below_prefix() const { return !bindir.is_absolute() && !libexecdir.is_absolute(); }
  // The broker installed below `prefix` (a copy of the build's), with the
  // bin folder beside it; its path.
  fs::path install_broker(const fs::path& prefix) const {
    const fs::path broker = prefix / libexecdir / "korvane" / "yq_file_broker";
    fs::create_directories(prefix / bindir);
    fs::create_directories(broker.parent_path());
    fs::copy_file(platform::testing::test_file_broker_program(), broker);
    return broker;
  }
};

// An installed program names the broker of the install it lies in, found
// from its own path; any other program the configured prefix's.
TEST(BrokerLookup, AProgramInAnInstallsBinFolderNamesThatInstallsBroker) {
  const InstallLayout layout;
  if (!layout.below_prefix()) GTEST_SKIP() << "this build installs outside its prefix";
  const fs::path configured = YQ_TEST_CONFIGURED_FILE_BROKER;
  ScratchDir dir;
  const fs::path prefix = dir.path() / "prefix";
  const fs::path broker = layout.install_broker(prefix);
  const fs::path program = prefix / layout.bindir / "DTQ7Updater";
  // An install without its broker, and one whose broker is a dangling link
  // (found: the launcher's trust check refuses it).
  const fs::path bare = dir.path() / "bare";
  fs::create_directories(bare / layout.bindir);
  const fs::path linked = dir.path() / "linked";
  const fs::path link = layout.install_broker(linked);
  fs::remove(link);
  fs::create_symlink(dir.path() / "missing", link);
  // A folder whose name only ends like the bin folder's, with the
  // prefix's broker at the same relative path.
  const fs::path lookalike = prefix / ("x" + layout.bindir.filename().string());
  fs::create_directories(lookalike);

  struct Case {
    const char* what;
    fs::path exe;
    fs::path expected;
  };
  const Case cases[] = {
      {"in the install's bin folder", program, broker},
      {"in the install's prefix", prefix / "DTQ7Updater", configured},
      {"in a folder below the bin folder", prefix / layout.bindir / "tools" / "DTQ7Updater", configured},
      {"in a folder named like the bin folder", lookalike / "DTQ7Updater", configured},
      {"in an install without a broker", bare / layout.bindir / "DTQ7Updater", configured},
      {"beside a broker that is a dangling link", linked / layout.bindir / "DTQ7Updater", link},
      {"by a relative path", program.relative_path(), configured},
      {"unknown", fs::path(), configured},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::file_broker_program_for(c.exe), c.expected) << c.exe;
  }
  // This test program lies in the build tree, in no install.
  EXPECT_EQ(platform::file_broker_program(), configured);
}

// The broker program itself, started as the tests start it, with the
// product folder of the environment it inherits.
TEST(BrokerProgram, ServesTheProductFolderAndRefusesTheRest) {
  BrokerArea area;
  platform::ScopedBrokerLauncher launcher(
      platform::make_program_launcher(platform::testing::test_file_broker_program()));
  std::shared_ptr<platform::IElevatedBroker> broker;
  ASSERT_EQ(platform::make_broker_connector()->get_object(
                u"Elevation:Administrator!new:{6D1F3C52-8E0B-4C8B-9A1E-3B5C7E2D9F41}", broker),
            hr::s_ok);
  const auto u16 = [](const fs::path& p) { return platform::utf::utf8_to_utf16(p.string()); };
  EXPECT_EQ(broker->create_directory(u16(area.path() / "made")), hr::s_ok);
  EXPECT_TRUE(fs::is_directory(area.path() / "made"));
  EXPECT_EQ(broker->create_directory(u16(area.base().path() / "outside")), hr::e_accessdenied);
  EXPECT_FALSE(fs::exists(area.base().path() / "outside"));
  const fs::path target = area.base().file("target", "kept");
  fs::create_symlink(target, area.path() / "link");
  EXPECT_EQ(broker->open_file(u16(area.path() / "link"), 0x22), hr::e_accessdenied);
  EXPECT_EQ(contents(target), "kept");
}

// A broker that does not answer within the call deadline is ended, and the
// connection fails; on virtual time, at the deadline to the second.
TEST(BrokerProgram, ABrokerThatMissesTheDeadlineIsEnded) {
  ScratchDir dir;
  const fs::path mute = dir.file("mute", "#!/bin/sh\nexec sleep 100000\n");
  fs::permissions(mute, fs::perms::owner_all);
  struct Recording final : platform::BrokerLauncher {
    std::shared_ptr<platform::BrokerLauncher> inner;
    pid_t pid = 0;
    bool launch(int socket, pid_t& out) override { return inner->launch(socket, out) && (pid = out) > 0; }
  };
  auto recording = std::make_shared<Recording>();
  recording->inner = platform::make_program_launcher(mute);
  platform::ScopedBrokerLauncher launcher(recording);
  auto vc = std::make_shared<platform::VirtualClock>();
  platform::ScopedClock clock(vc);
  // Time stands until the call waits on its deadline (the clock's one
  // timer); then it goes to a moment before the deadline and to the deadline.
  const auto start = vc->now();
  std::atomic<bool> done{false};
  bool answered_early = true;
  std::thread mover([&] {
    while (vc->pending_timers() == 0 && !done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    vc->advance(call_deadline - std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    answered_early = done;
    vc->advance(std::chrono::milliseconds(1));
  });
  std::shared_ptr<platform::IElevatedBroker> broker;
  const auto result = platform::make_broker_connector()->get_object(
      u"Elevation:Administrator!new:{6D1F3C52-8E0B-4C8B-9A1E-3B5C7E2D9F41}", broker);
  const auto waited = vc->now() - start;
  done = true;
  mover.join();
  EXPECT_EQ(result, hr::cancelled);
  EXPECT_EQ(broker, nullptr);
  EXPECT_FALSE(answered_early);
  EXPECT_EQ(waited, call_deadline);
  ASSERT_GT(recording->pid, 0);
  EXPECT_NE(::kill(recording->pid, 0), 0) << "the mute broker was ended and reaped";
}

// Which program gets elevated: only a root-owned broker that nobody else
// may replace, through an elevating program named by its full path.
struct BrokerLaunch : testing::Test {
  ScratchDir dir;
  fs::path bin = dir.folder("bin");
  fs::path broker = bin / "yq_file_broker";
  fs::path out = dir.path() / "elevator-ran";
  fs::path elevator = dir.folder("sbin") / "pkexec";

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "a root-owned broker needs root";
    fs::copy_file(platform::testing::test_file_broker_program(), broker);
    ASSERT_EQ(::chmod(broker.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(bin.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    std::ofstream(elevator) << "#!/bin/sh\necho \"$@\" > " << out.string() << "\n";
    ASSERT_EQ(::chmod(elevator.c_str(), 0755), 0);
  }

  // Launches through the fake elevator; true when it ran (and waited for).
  bool launched(const fs::path& program, const fs::path& through) {
    auto launcher = platform::make_pkexec_launcher(program, through);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    pid_t pid = 0;
    const bool ok = launcher->launch(fds[1], pid);
    if (ok) {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    return ok;
  }
};

TEST_F(BrokerLaunch, OnlyATrustedBrokerIsElevated) {
  EXPECT_TRUE(platform::trusted_root_program(broker));
  ASSERT_TRUE(launched(broker, elevator));
  EXPECT_EQ(contents(out), broker.string() + "\n");
  fs::remove(out);

  struct Case {
    const char* what;
    std::function<void()> change;
    std::function<void()> undo;
  };
  const fs::path link = dir.path() / "link-to-broker";
  const Case cases[] = {
      {"owned by another user", [&] { ::chown(broker.c_str(), other_uid, 0); }, [&] { ::chown(broker.c_str(), 0, 0); }},
      {"writable by everyone", [&] { ::chmod(broker.c_str(), 0757); }, [&] { ::chmod(broker.c_str(), 0755); }},
      {"writable by another group", [&] { ::chown(broker.c_str(), 0, other_uid), ::chmod(broker.c_str(), 0775); },
       [&] { ::chown(broker.c_str(), 0, 0), ::chmod(broker.c_str(), 0755); }},
      {"in a folder everyone may write", [&] { ::chmod(bin.c_str(), 0777); }, [&] { ::chmod(bin.c_str(), 0755); }},
      {"in a sticky folder everyone may write", [&] { ::chmod(bin.c_str(), 01777); },
       [&] { ::chmod(bin.c_str(), 0755); }},
      {"in another user's folder", [&] { ::chown(bin.c_str(), other_uid, 0); }, [&] { ::chown(bin.c_str(), 0, 0); }},
      {"below a folder everyone may write", [&] { ::chmod(dir.path().c_str(), 0777); },
       [&] { ::chmod(dir.path().c_str(), 0755); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    EXPECT_FALSE(platform::trusted_root_program(broker));
    EXPECT_FALSE(launched(broker, elevator));
    EXPECT_FALSE(fs::exists(out)) << "nothing ran";
    c.undo();
  }
  // A link to the trusted broker, a relative name, a missing program.
  fs::create_symlink(broker, link);
  for (const fs::path& p : {link, fs::path("yq_file_broker"), bin / "missing"}) {
    EXPECT_FALSE(platform::trusted_root_program(p)) << p;
    EXPECT_FALSE(launched(p, elevator)) << p;
  }
  EXPECT_TRUE(platform::trusted_root_program(broker));
}

// A program copied into another user's folder names the "broker" that user
// put beside it: the launcher refuses it. The same install made root's is
// elevated.
TEST_F(BrokerLaunch, TheBrokerBesideAProgramIsElevatedOnlyWhileTrusted) {
  const InstallLayout layout;
  if (!layout.below_prefix()) GTEST_SKIP() << "this build installs outside its prefix";
  const fs::path home = dir.folder("home");
  const fs::path theirs = layout.install_broker(home);
  const fs::path program = home / layout.bindir / "DTQ7Updater";
  const auto give_to = [&](uid_t owner) {
    ASSERT_EQ(::chown(home.c_str(), owner, owner), 0);
    for (const auto& entry : fs::recursive_directory_iterator(home))
      ASSERT_EQ(::chown(entry.path().c_str(), owner, owner), 0) << entry.path();
  };
  ASSERT_EQ(platform::file_broker_program_for(program), theirs);

  give_to(other_uid);
  EXPECT_FALSE(launched(platform::file_broker_program_for(program), elevator));
  EXPECT_FALSE(fs::exists(out)) << "nothing ran";

  give_to(0);
  ASSERT_TRUE(launched(platform::file_broker_program_for(program), elevator));
  EXPECT_EQ(contents(out), theirs.string() + "\n");
}

TEST_F(BrokerLaunch, TheElevatorIsNeverLookedUpInPath) {
  const char* old = ::getenv("PATH");
  const std::string previous = old ? old : "";
  ::setenv("PATH", elevator.parent_path().c_str(), 1);
  const bool ran = launched(broker, "pkexec");
  ::setenv("PATH", previous.c_str(), 1);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
