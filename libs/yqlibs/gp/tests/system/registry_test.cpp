/*
 * Checks the registry module from outside against a simulated store and a simulated elevated
 * server. A test typically seeds the store directly, calls initialize so that the module opens its
 * keys, acts through the module's functions, and then looks into the store or the server's call
 * log for the effect. The order matters: rights are taken away before initialize, because how the
 * machine key was opened decides whether later writes go to it directly or through the server. The
 * module's state is global, so the fixture shuts it down after each test.
 */
#include "yq/gp/system/Registry.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com.hpp"
#include "platform/registry_store.hpp"
#include "platform/sim/elevated_registry.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace Registry = YQ::GP::Registry;
using Scope = Registry::Scope;
using platform::RegAccess;
using platform::RegRoot;
using platform::RegValue;
using platform::RegView;
using Method = platform::SimElevatedRegistry::Method;
using Key = platform::RegistryStore::Key;
constexpr platform::WinError ok = platform::win_error::success;

// Where the module keeps its values once initialized with "Prod". The paths are written out in
// full so that the tests check the paths the module builds instead of borrowing them from it.
constexpr const char* userPath = "Software\\Korvane\\Prod";
constexpr const char* machinePath = "SOFTWARE\\Korvane\\Prod";

// A store of the test's own, the simulated registry server, COM on the test
// thread; the registry module is shut down afterwards.
class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() { platform::co_initialize_ex(platform::ComModel::apartment_threaded); }
  // The body runs before the members are destroyed, so the module shuts down while the store and
  // the server are still installed and COM is still initialized on this thread.
  ~RegistryTest() override {
    Registry::shutdown();
    platform::co_uninitialize();
  }

  // Seeds a value behind the module's back. The root's read-only flag is lifted for the write and
  // then restored, so seeding works whatever rights the test simulates. The 64-bit view is the
  // default, as in get.
  void put(RegRoot root, const char* path, const char* name, const RegValue& value, RegView view = RegView::view64) {
    const bool readOnly = store_->read_only(root);
    store_->set_read_only(root, false);
    Key key;
    ASSERT_EQ(store_->create_key(root, path, key, view), ok);
    ASSERT_EQ(store_->set_value(key, name, value), ok);
    store_->set_read_only(root, readOnly);
  }

  // Reads the store directly, so a check does not depend on the module's own reading. A missing
  // key and a missing value both give nullopt, and comparing the RegValue checks the type as well
  // as the data.
  std::optional<RegValue> get(RegRoot root, const char* path, const char* name, RegView view = RegView::view64) {
    Key key;
    RegValue value;
    if (store_->open_key(root, path, RegAccess::read, key, view) != ok || store_->query_value(key, name, value) != ok)
      return std::nullopt;
    return value;
  }

  // A process without rights: the machine root is read-only.
  void withoutRights() { store_->set_read_only(RegRoot::local_machine, true); }

  // Declaration order counts here: each scope object is built from the pointer declared before it,
  // and both are in place before the constructor body runs.
  std::shared_ptr<platform::RegistryStore> store_ = std::make_shared<platform::RegistryStore>();
  platform::ScopedRegistryStore storeScope_{store_};
  std::shared_ptr<platform::SimElevatedRegistry> server_ = std::make_shared<platform::SimElevatedRegistry>();
  platform::ScopedElevatedRegistryServer serverScope_{server_};
};

// The same names are seeded with different numbers in each place, so the number that comes back
// tells which root and view answered.
TEST_F(RegistryTest, ReadOrderPerScope) {
  put(RegRoot::current_user, userPath, "both", RegValue::dword(1));
  put(RegRoot::local_machine, machinePath, "both", RegValue::dword(2));
  put(RegRoot::local_machine, machinePath, "machine", RegValue::dword(3));
  put(RegRoot::local_machine, machinePath, "machine", RegValue::dword(4), RegView::view32);
  put(RegRoot::local_machine, machinePath, "only32", RegValue::dword(5), RegView::view32);
  put(RegRoot::current_user, userPath, "text", RegValue::string("user"));
  put(RegRoot::local_machine, machinePath, "text", RegValue::string("machine"), RegView::view32);
  ASSERT_TRUE(Registry::initialize("Prod"));

  // The scope is a plain number so that 3, which finds nothing, can be listed too. Where found is
  // false, value is the default passed to the read.
  struct Case {
    const char* name;
    int scope;
    bool found;
    std::uint32_t value;
  };
  // "machine" holds 3 in the 64-bit view and 4 in the 32-bit one; scope 1 gives 3, so the 64-bit
  // view wins. "only32" gives 5, so the 32-bit view is the fallback. For "both", scope 2 gives the
  // user's 1 ahead of the machine's 2.
  const Case cases[] = {
      {"both", 0, true, 1},      {"both", 1, true, 2},    {"both", 2, true, 1},     {"both", 3, false, 99},
      {"machine", 0, false, 99}, {"machine", 1, true, 3}, {"machine", 2, true, 3},  {"only32", 0, false, 99},
      {"only32", 1, true, 5},    {"only32", 2, true, 5},  {"only32", 3, false, 99}, {"missing", 2, false, 99},
  };
  for (const Case& c : cases) {
    // Starts at 0, which no case expects, so a 99 proves that a failed read stores the default in
    // the output.
    std::uint32_t out = 0;
    EXPECT_EQ(Registry::readUInt(c.name, 99, out, static_cast<Scope>(c.scope)), c.found) << c.name << " " << c.scope;
    EXPECT_EQ(out, c.value) << c.name << " " << c.scope;
  }
  const std::pair<int, const char*> texts[] = {{0, "user"}, {1, "machine"}, {2, "user"}, {3, "default"}};
  for (const auto& [scope, expected] : texts) {
    std::string out;
    // The expected result is derived from the text: the read must report false exactly where the
    // default comes back, which is scope 3 alone.
    EXPECT_EQ(Registry::readString("text", "default", out, static_cast<Scope>(scope)),
              std::string(expected) != "default");
    EXPECT_EQ(out, expected) << scope;
  }
}

TEST_F(RegistryTest, ValueTypesOnReading) {
  put(RegRoot::current_user, userPath, "qword", RegValue::qword(7));
  put(RegRoot::current_user, userPath, "dword", RegValue::dword(7));
  // Two bytes, low byte first: 0x34 + 0x12 * 256 = 0x1234. The read below expects the missing
  // upper bytes to be zero, although number held 5 before.
  put(RegRoot::current_user, userPath, "short", RegValue::binary(std::vector<std::uint8_t>{0x34, 0x12}));
  put(RegRoot::current_user, userPath, "multi", RegValue::multi_string({"first", "second"}));
  put(RegRoot::current_user, userPath, "expand", RegValue::string("%HOME%", platform::RegType::expand_sz));
  ASSERT_TRUE(Registry::initialize("Prod"));

  std::uint32_t number = 0;
  EXPECT_FALSE(Registry::readUInt("qword", 5, number, Scope::User));  // longer than 4 bytes
  EXPECT_EQ(number, 5u);
  EXPECT_TRUE(Registry::readUInt("short", 5, number, Scope::User));  // the raw bytes, whatever the type
  EXPECT_EQ(number, 0x1234u);

  std::string text;
  // A number is not converted to text; the type mismatch counts as a failed read and yields the
  // default.
  EXPECT_FALSE(Registry::readString("dword", std::string("fallback"), text, Scope::User));
  EXPECT_EQ(text, "fallback");
  EXPECT_TRUE(Registry::readString("multi", "", text, Scope::User));
  EXPECT_EQ(text, "first");
  EXPECT_TRUE(Registry::readString("expand", "", text, Scope::User));
  EXPECT_EQ(text, "%HOME%");  // not expanded

  bool flag = true;
  // The stored 7 reads as true, so any check against exactly 1 would break this. The default is
  // false here, so the result can only come from the value.
  EXPECT_TRUE(Registry::readBool("dword", false, flag, Scope::User));
  EXPECT_TRUE(flag);
  EXPECT_FALSE(Registry::readBool("missing", true, flag, Scope::User));
  EXPECT_TRUE(flag);
}

TEST_F(RegistryTest, NumbersRoundTripAsDWords) {
  ASSERT_TRUE(Registry::initialize("Prod"));
  const float floats[] = {0.0f,
                          -0.0f,
                          1.5f,
                          -3.25e-30f,
                          std::numeric_limits<float>::denorm_min(),
                          std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
  // Bits are compared instead of floats, because NaN is unequal to itself and -0.0 equals 0.0, so
  // a float comparison would fail on the one and miss a lost sign on the other.
  for (const float f : floats) {
    ASSERT_TRUE(Registry::writeFloat("f", f, Scope::User));
    EXPECT_EQ(get(RegRoot::current_user, userPath, "f"), RegValue::dword(std::bit_cast<std::uint32_t>(f)));
    float back = 0;
    ASSERT_TRUE(Registry::readFloat("f", 0, back, Scope::User));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back), std::bit_cast<std::uint32_t>(f));
  }
  // A negative number has to survive the unsigned 32-bit form: -2 is held as 0xFFFFFFFE and must
  // come back as -2.
  ASSERT_TRUE(Registry::writeInt("i", -2, Scope::User));
  std::int32_t i = 0;
  ASSERT_TRUE(Registry::readInt("i", 0, i, Scope::User));
  EXPECT_EQ(i, -2);
  ASSERT_TRUE(Registry::writeBool("b", true, Scope::User));
  EXPECT_EQ(get(RegRoot::current_user, userPath, "b"), RegValue::dword(1));
  ASSERT_TRUE(Registry::writeString("s", std::string("text"), Scope::User));
  EXPECT_EQ(get(RegRoot::current_user, userPath, "s"), RegValue::string("text"));
}

TEST_F(RegistryTest, UtfEightNamesAreOneNameInEveryForm) {
  // The literal is split because a hex escape takes in every hex digit that follows: without the
  // break, the "d" would become part of \xB6. Seeding also creates the machine product key before
  // the root turns read-only.
  put(RegRoot::local_machine,
      "SOFTWARE\\Korvane\\Pr\xC3\xB6"
      "d",
      "other", RegValue::dword(0));
  withoutRights();
  ASSERT_TRUE(
      Registry::initialize("Pr\xC3\xB6"
                           "d"));
  const char* name =
      "Gr\xC3\xB6\xC3\x9F"
      "e \xE2\x82\xAC";
  ASSERT_TRUE(Registry::writeUInt(name, 12, Scope::User));
  ASSERT_TRUE(Registry::writeString(name, "\xE6\x97\xA5\xE6\x9C\xAC", Scope::UserThenMachine));  // through the server
  EXPECT_EQ(get(RegRoot::current_user,
                "Software\\Korvane\\Pr\xC3\xB6"
                "d",
                name),
            RegValue::dword(12));
  // The string written as UTF-8 is stored as UTF-16: the bytes E6 97 A5 become U+65E5. It lands in
  // the machine key while the user key still holds 12 under the same name, so a UserThenMachine
  // write goes to the machine, unlike a read, which tries the user first.
  EXPECT_EQ(get(RegRoot::local_machine,
                "SOFTWARE\\Korvane\\Pr\xC3\xB6"
                "d",
                name),
            RegValue::string(u"\u65E5\u672C"));
  std::string text;
  ASSERT_TRUE(Registry::readString(name, "", text, Scope::Machine));
  EXPECT_EQ(text, "\xE6\x97\xA5\xE6\x9C\xAC");
  ASSERT_TRUE(Registry::deleteValue(name, Scope::User));
  EXPECT_FALSE(get(RegRoot::current_user,
                   "Software\\Korvane\\Pr\xC3\xB6"
                   "d",
                   name));
  // Only the one string write went through the server, and the product name reached it as the same
  // UTF-8 text given to initialize.
  const auto keyNames = server_->calls(Method::SetKeyName);
  ASSERT_EQ(keyNames.size(), 1u);
  EXPECT_EQ(keyNames[0].arguments, std::vector<std::string>{"Pr\xC3\xB6"
                                                            "d"});
}

TEST_F(RegistryTest, SetReadOnlyRefusesMachineWritesAtOnce) {
  ASSERT_TRUE(Registry::initialize("Prod"));
  ASSERT_FALSE(Registry::backEnd()->isMachineKeyReadOnly());
  // Takes effect without reopening anything: writes with Scope::Machine are refused from here on,
  // but the key itself stays open for writing, which is why scope 3 still gets its 2 through
  // below.
  Registry::setReadOnly();
  EXPECT_FALSE(Registry::writeUInt("v", 1, Scope::Machine));
  EXPECT_FALSE(get(RegRoot::local_machine, machinePath, "v"));
  EXPECT_TRUE(Registry::writeUInt("v", 1, Scope::User));
  EXPECT_TRUE(Registry::writeUInt("v", 2, static_cast<Scope>(3)));  // other scopes still write the machine key
  EXPECT_EQ(get(RegRoot::local_machine, machinePath, "v"), RegValue::dword(2));
  // Reopened, the machine key is open for reading only.
  Registry::reopen("Prod");
  EXPECT_TRUE(Registry::backEnd()->isMachineKeyReadOnly());
  // The scope 3 write that succeeded before the reopen now fails, since the key handle itself no
  // longer permits it; the value stays 2.
  EXPECT_FALSE(Registry::writeUInt("v", 3, static_cast<Scope>(3)));
  EXPECT_EQ(get(RegRoot::local_machine, machinePath, "v"), RegValue::dword(2));
}

// Scope UserThenMachine without rights: the server is asked only for a change.
TEST_F(RegistryTest, MachineWritesWithoutRightsGoThroughTheServerOnlyWhenTheyChangeSomething) {
  // Each seeded value equals what the matching "same" write below passes, type included, so those
  // writes have nothing to change.
  put(RegRoot::local_machine, machinePath, "s", RegValue::string("same"));
  put(RegRoot::local_machine, machinePath, "u", RegValue::dword(7));
  put(RegRoot::local_machine, machinePath, "i", RegValue::dword(static_cast<std::uint32_t>(-7)));
  put(RegRoot::local_machine, machinePath, "f", RegValue::dword(std::bit_cast<std::uint32_t>(2.5f)));
  put(RegRoot::local_machine, machinePath, "b", RegValue::dword(1));
  withoutRights();
  ASSERT_TRUE(Registry::initialize("Prod"));
  ASSERT_TRUE(Registry::backEnd()->isMachineKeyReadOnly());

  // One row for each write function. The writes are wrapped in lambdas so that they run when the
  // test calls them, under the consent set at that moment, and not while the table is built.
  struct Case {
    const char* what;
    std::function<bool()> same;
    std::function<bool()> changed;
    const char* name;
    RegValue after;
  };
  const Case cases[] = {
      {"string", [] { return Registry::writeString("s", "same", Scope::UserThenMachine); },
       [] { return Registry::writeString("s", std::string("new"), Scope::UserThenMachine); }, "s",
       RegValue::string("new")},
      {"uint", [] { return Registry::writeUInt("u", 7, Scope::UserThenMachine); },
       [] { return Registry::writeUInt("u", 8, Scope::UserThenMachine); }, "u", RegValue::dword(8)},
      {"int", [] { return Registry::writeInt("i", -7, Scope::UserThenMachine); },
       [] { return Registry::writeInt("i", -8, Scope::UserThenMachine); }, "i",
       RegValue::dword(static_cast<std::uint32_t>(-8))},
      {"float", [] { return Registry::writeFloat("f", 2.5f, Scope::UserThenMachine); },
       [] { return Registry::writeFloat("f", -2.5f, Scope::UserThenMachine); }, "f",
       RegValue::dword(std::bit_cast<std::uint32_t>(-2.5f))},
      {"bool", [] { return Registry::writeBool("b", true, Scope::UserThenMachine); },
       [] { return Registry::writeBool("b", false, Scope::UserThenMachine); }, "b", RegValue::dword(0)},
  };
  // Writing an equal value counts as success even though the machine key is read-only.
  for (const Case& c : cases) {
    EXPECT_TRUE(c.same()) << c.what;
  }
  EXPECT_TRUE(server_->calls().empty());  // no server was started, nobody was asked
  EXPECT_FALSE(Registry::backEnd()->hasBroker());

  // A declined prompt fails the write and leaves no object behind...
  server_->set_consent(platform::SimElevatedRegistry::Consent::decline);
  // Row 1 is the uint write of 8 over 7. It is declined here, so the value stays 7, and the same
  // row succeeds in the loop below once consent is granted.
  EXPECT_FALSE(cases[1].changed());
  EXPECT_EQ(get(RegRoot::local_machine, machinePath, "u"), RegValue::dword(7));
  EXPECT_FALSE(Registry::backEnd()->hasBroker());
  // ...so the next write asks again.
  server_->set_consent(platform::SimElevatedRegistry::Consent::grant);
  for (const Case& c : cases) {
    EXPECT_TRUE(c.changed()) << c.what;
    EXPECT_EQ(get(RegRoot::local_machine, machinePath, c.name), c.after) << c.what;
  }
  // The back end keeps the server object after a granted start, so five writes need one start. The
  // key name, however, is sent with each of the five; the declined attempt never had an object to
  // send it to.
  EXPECT_EQ(server_->starts(), 2u);  // the declined one and one for all the rest
  EXPECT_EQ(server_->calls(Method::SetKeyName).size(), 5u);

  // A method the server fails is a failed write.
  server_->fail_method(Method::SetDWord);
  // The 9 has to differ from the stored 8, or the write would succeed without reaching the failing
  // method.
  EXPECT_FALSE(Registry::writeUInt("u", 9, Scope::UserThenMachine));
  EXPECT_EQ(get(RegRoot::local_machine, machinePath, "u"), RegValue::dword(8));
}

TEST_F(RegistryTest, SelectElevatedMachineKeyChoosesTheView) {
  withoutRights();
  ASSERT_TRUE(Registry::initialize("Prod"));
  // True selects the 32-bit view, false the 64-bit one. The choice holds for later writes through
  // the server, as the checks in both views show.
  ASSERT_TRUE(Registry::selectElevatedMachineKey(true));
  ASSERT_TRUE(Registry::writeUInt("v", 32, Scope::UserThenMachine));
  EXPECT_EQ(get(RegRoot::local_machine, machinePath, "v", RegView::view32), RegValue::dword(32));
  EXPECT_FALSE(get(RegRoot::local_machine, machinePath, "v"));
  ASSERT_TRUE(Registry::selectElevatedMachineKey(false));
  ASSERT_TRUE(Registry::writeUInt("v", 64, Scope::UserThenMachine));
  EXPECT_EQ(get(RegRoot::local_machine, machinePath, "v"), RegValue::dword(64));

  // The view is chosen by the parent path alone: Wow6432Node is where Windows keeps the 32-bit
  // view of SOFTWARE.
  const auto parents = server_->calls(Method::SetParentPath);
  ASSERT_EQ(parents.size(), 2u);
  EXPECT_EQ(parents[0].arguments, std::vector<std::string>{"SOFTWARE\\Wow6432Node\\Korvane\\"});
  EXPECT_EQ(parents[1].arguments, std::vector<std::string>{"SOFTWARE\\Korvane\\"});

  // Without a server there is nothing to select.
  server_->set_consent(platform::SimElevatedRegistry::Consent::fail_to_start);
  // Initializing again replaces the back end and with it the server object it held, so the next
  // selection has to start a server and meets the failure.
  ASSERT_TRUE(Registry::initialize("Prod"));
  EXPECT_FALSE(Registry::selectElevatedMachineKey(true));
}

TEST_F(RegistryTest, KeyDeletionGoesDepthFirstAndStopsAtTheFirstFailure) {
  for (const char* sub : {"Tree\\A\\A1", "Tree\\B\\B1", "Tree\\C", "Whole\\X\\Y"}) {
    put(RegRoot::current_user, (std::string(userPath) + "\\" + sub).c_str(), "v", RegValue::dword(1));
  }
  // Locks the innermost key of the middle branch, so that one sibling comes before the failure and
  // one after it.
  Key locked;
  ASSERT_EQ(store_->open_key(RegRoot::current_user, std::string(userPath) + "\\Tree\\B\\B1", RegAccess::read, locked),
            ok);
  ASSERT_EQ(store_->deny_changes(locked, true), ok);
  ASSERT_TRUE(Registry::initialize("Prod"));

  // A1 and then A are removed, B1 refuses, and the deletion ends there: B1 with its parents, and
  // C, remain. A failed call may therefore leave the tree partly deleted.
  EXPECT_FALSE(Registry::deleteKey("Tree", Scope::User));
  const auto exists = [&](const char* sub) {
    Key k;
    return store_->open_key(RegRoot::current_user, std::string(userPath) + "\\" + sub, RegAccess::read, k) == ok;
  };
  EXPECT_FALSE(exists("Tree\\A"));  // deleted before the failure
  EXPECT_TRUE(exists("Tree\\B\\B1"));
  EXPECT_TRUE(exists("Tree\\C"));  // never reached
  EXPECT_TRUE(exists("Tree"));

  EXPECT_TRUE(Registry::deleteKey("Whole", Scope::User));
  EXPECT_FALSE(exists("Whole"));
  // Deleting a key that no longer exists is reported as a failure, not as success.
  EXPECT_FALSE(Registry::deleteKey("Whole", Scope::User));
  EXPECT_FALSE(Registry::deleteKey("", Scope::User));  // never the product key itself
  EXPECT_TRUE(exists("Tree"));
}

TEST_F(RegistryTest, QueryScopeStateIsFalse) {
  ASSERT_TRUE(Registry::initialize("Prod"));
  // Holds for numbers beyond the named scopes too, here 3 and -1.
  for (int scope : {0, 1, 2, 3, -1}) EXPECT_FALSE(Registry::queryScopeState(static_cast<Scope>(scope)));
}

TEST_F(RegistryTest, FlushAndASecondInitializeWriteAFileBoundStore) {
  platform::testing::ScratchDir dir;
  const fs::path file = dir.path() / "registry.json";
  auto bound = std::make_shared<platform::RegistryStore>(file);
  // Takes the place of the fixture's store for this test, so put and get, which use store_, would
  // not see what the module writes here.
  platform::ScopedRegistryStore scope(bound);
  ASSERT_TRUE(Registry::initialize("Prod"));
  ASSERT_TRUE(Registry::writeUInt("v", 1, Scope::User));
  // Asserting the removal also proves that the file existed before the flush. With it gone, only
  // flush can account for its return.
  ASSERT_TRUE(fs::remove(file));
  Registry::flush();
  EXPECT_TRUE(fs::exists(file));

  // A second initialize flushes the old back end before it goes.
  ASSERT_TRUE(fs::remove(file));
  // With two names given, the second is the one productKeyName reports, and the user scope reads
  // under it: the "v" written under "Prod" is not found.
  ASSERT_TRUE(Registry::initialize("Other", "OtherUser"));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(Registry::productKeyName(), "OtherUser");
  std::uint32_t v = 0;
  EXPECT_FALSE(Registry::readUInt("v", 0, v, Scope::User));  // the new keys
  // A separate store loaded from the file shows what really reached the disk, not what the bound
  // store holds in memory. The value is still under the old "Prod" path.
  platform::RegistryStore reloaded(file);
  Key key;
  RegValue value;
  ASSERT_EQ(reloaded.open_key(RegRoot::current_user, userPath, RegAccess::read, key), ok);
  ASSERT_EQ(reloaded.query_value(key, "v", value), ok);
  EXPECT_EQ(value, RegValue::dword(1));
}

// Calls without a back end must be harmless: reads still fill the output with the default, and
// writes, deletions and selections report false.
TEST_F(RegistryTest, WithoutABackEndReadsGiveTheirDefaultAndWritesFail) {
  Registry::shutdown();
  EXPECT_FALSE(Registry::isInitialized());
  std::uint32_t u = 0;
  EXPECT_FALSE(Registry::readUInt("v", 4, u, Scope::User));
  EXPECT_EQ(u, 4u);
  std::string s;
  EXPECT_FALSE(Registry::readString("v", "d", s, Scope::User));
  EXPECT_EQ(s, "d");
  EXPECT_FALSE(Registry::writeUInt("v", 1, Scope::User));
  EXPECT_FALSE(Registry::deleteKey("k", Scope::User));
  EXPECT_FALSE(Registry::selectElevatedMachineKey(false));
  // These two return nothing to check; the point is that they can be called in this state.
  // Shutting down again still reports success, which the fixture's destructor relies on, as it
  // shuts down once more.
  Registry::flush();
  Registry::setReadOnly();
  EXPECT_TRUE(Registry::shutdown());
}

}  // namespace
