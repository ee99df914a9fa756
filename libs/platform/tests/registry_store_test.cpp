/*
 * Exercises a tree of keys and typed values, modelled on the Windows registry, that lives in
 * memory and may be backed by a JSON file. Keys are reached through handles that carry an access
 * right and a view, and the calls on them answer with an error code. The earlier tests use stores
 * without a file and cover paths, rights, deletion and enumeration. The later ones add a file and
 * cover reloading, damage, foreign folders, sharing between stores and processes, and failed
 * saves. A handle stays bound to the key it opened, so it answers key_deleted once that key is
 * gone, even if the path is created again.
 */
#include "platform/registry_store.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/testing/isolated_child.hpp"
#include "platform/win_time.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using Key = RegistryStore::Key;
constexpr WinError ok = win_error::success;

// Gives a test a folder of its own and removes it with all its contents when the scope ends. The
// stores in a test should be declared after it, so that they are destroyed before their folder
// goes.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the XXXXXX in place with characters that make the name unique, so the
    // pattern has to be a modifiable string.
    std::string pattern = (fs::temp_directory_path() / "regstore-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    // The error-code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The names in a folder, without the lock file.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename() != "registry.json.lock") names.insert(e.path().filename().string());
  return names;
}

// A check inside a forked child: the failure text, naming the line.
#define CHILD_CHECK(cond) \
  if (!(cond)) return "line " + std::to_string(__LINE__) + ": " #cond

// Returns the raw bytes. A file that cannot be opened reads as an empty string, just as an empty
// file does.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(RegistryStore, KeysAreFoundWithoutRegardToCaseAndKeepTheirCase) {
  RegistryStore store;
  Key k;
  bool created = false;
  // Missing parents are created along with the last key, which is why Software can be opened on
  // its own below.
  ASSERT_EQ(store.create_key(RegRoot::current_user, "Software\\Korvane\\DTQ7", k, RegView::view64, &created), ok);
  EXPECT_TRUE(created);
  ASSERT_EQ(store.create_key(RegRoot::current_user, "SOFTWARE\\korvane\\dtq7", k, RegView::view64, &created), ok);
  EXPECT_FALSE(created);

  Key software;
  ASSERT_EQ(store.open_key(RegRoot::current_user, "software", RegAccess::read, software), ok);
  std::string name;
  ASSERT_EQ(store.enum_key(software, 0, name), ok);
  // The spelling of the first creation stays: the second call, in lower case, found the same key
  // and did not rename it.
  EXPECT_EQ(name, "Korvane");
  EXPECT_EQ(store.enum_key(software, 1, name), win_error::no_more_items);

  Key other_root;
  // The two roots are separate trees, so a path made under one is not found under the other.
  EXPECT_EQ(store.open_key(RegRoot::local_machine, "Software\\Korvane", RegAccess::read, other_root),
            win_error::file_not_found);
}

TEST(RegistryStore, MalformedPathsAreRefused) {
  RegistryStore store;
  Key k;
  // A leading, doubled or trailing backslash is a bad path, while a single name that is too long
  // is an invalid parameter. The limit lies between the last two cases: 255 characters pass and
  // 256 do not.
  const struct {
    std::string path;
    WinError expected;
  } cases[] = {
      {"\\Software", win_error::bad_pathname},    {"Software\\\\Korvane", win_error::bad_pathname},
      {"Software\\", win_error::bad_pathname},    {"Software\\" + std::string(256, 'x'), win_error::invalid_parameter},
      {"Software\\" + std::string(255, 'x'), ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.substr(0, 40));
    EXPECT_EQ(store.create_key(RegRoot::current_user, c.path, k), c.expected);
  }
  Key root;
  // An empty path opens the root itself.
  ASSERT_EQ(store.open_key(RegRoot::current_user, "", RegAccess::read, root), ok);
  RegKeyInfo info;
  // Only direct children are counted, so the valid path adds one, Software, and not the long name
  // below it.
  ASSERT_EQ(store.query_info(root, info), ok);
  EXPECT_EQ(info.sub_keys, 1u);  // only the valid path was created
}

TEST(RegistryStore, TypedValuesRoundTrip) {
  RegistryStore store;
  Key k;
  ASSERT_EQ(store.create_key(RegRoot::current_user, "Software\\Test", k), ok);
  ASSERT_EQ(store.set_value(k, "Count", RegValue::dword(0xA1B2C3D4)), ok);
  ASSERT_EQ(store.set_value(k, "Big", RegValue::qword(0x0102030405060708ull)), ok);
  ASSERT_EQ(store.set_value(k, "Path", RegValue::string("C:\\Program Files\\\u00e9", RegType::expand_sz)), ok);
  ASSERT_EQ(store.set_value(k, "List", RegValue::multi_string({"one", "two"})), ok);
  // The empty name is the key's default value, set and read through the same calls as the named
  // ones.
  ASSERT_EQ(store.set_value(k, "", RegValue::string(u"default")), ok);

  RegValue v;
  ASSERT_EQ(store.query_value(k, "count", v), ok);
  EXPECT_EQ(v.type, RegType::dword);
  // Numbers are kept in little-endian order, so the low byte D4 comes first.
  EXPECT_EQ(v.data, (std::vector<std::uint8_t>{0xD4, 0xC3, 0xB2, 0xA1}));
  EXPECT_EQ(v.as_dword(), 0xA1B2C3D4u);
  // A typed read checks the stored type and yields nothing on a mismatch, rather than converting
  // the number to text.
  EXPECT_EQ(v.as_string(), std::nullopt);

  ASSERT_EQ(store.query_value(k, "Big", v), ok);
  EXPECT_EQ(v.as_qword(), 0x0102030405060708ull);
  EXPECT_EQ(v.as_dword(), std::nullopt);  // REG_QWORD is not a REG_DWORD

  ASSERT_EQ(store.query_value(k, "Path", v), ok);
  EXPECT_EQ(v.type, RegType::expand_sz);
  // The path has 18 units, the accented letter being one of them; with the zero that is 19 units
  // of two bytes, 38 in all.
  EXPECT_EQ(v.data.size(), (18u + 1u) * 2u);  // UTF-16 with its terminating zero
  EXPECT_EQ(v.as_string(), "C:\\Program Files\\\u00e9");

  ASSERT_EQ(store.query_value(k, "List", v), ok);
  EXPECT_EQ(v.as_string(), "one");  // the first string of a multi-string
  EXPECT_EQ(v.as_multi_string(), (std::vector<std::string>{"one", "two"}));

  ASSERT_EQ(store.query_value(k, "", v), ok);
  EXPECT_EQ(v.as_u16string(), u"default");

  EXPECT_EQ(store.query_value(k, "Missing", v), win_error::file_not_found);
}

TEST(RegistryStore, TypedReadsCheckTheBytes) {
  const std::uint8_t three[] = {1, 2, 3};
  // The type says dword, but a dword takes four bytes and there are three, so no number is made up
  // from them.
  EXPECT_EQ(RegValue::binary(three, RegType::dword).as_dword(), std::nullopt);
  // A text without its zero, and with an odd trailing byte.
  const std::uint8_t text[] = {'h', 0, 'i', 0, 'x'};
  // Five bytes give two whole units, h and i. The odd fifth byte is dropped, and the text ends
  // with the data when no zero is found.
  EXPECT_EQ(RegValue::binary(text, RegType::sz).as_string(), "hi");
  // An unpaired surrogate does not make invalid UTF-8.
  EXPECT_EQ(RegValue::string(std::u16string(u"a\xD800")).as_string(), "a\xEF\xBF\xBD");
  // Invalid UTF-8 input is skipped.
  EXPECT_EQ(RegValue::string(std::string("a\xFF"
                                         "b"))
                .as_string(),
            "ab");
}

TEST(RegistryStore, WritesNeedAWriteHandleAndAWritableRoot) {
  RegistryStore store;
  Key w;
  ASSERT_EQ(store.create_key(RegRoot::local_machine, "SYSTEM\\Test", w), ok);
  ASSERT_EQ(store.set_value(w, "A", RegValue::dword(1)), ok);

  Key r;
  ASSERT_EQ(store.open_key(RegRoot::local_machine, "SYSTEM\\Test", RegAccess::read, r), ok);
  // The right belongs to the handle, not the key: the same value was written through w just
  // before.
  EXPECT_EQ(store.set_value(r, "A", RegValue::dword(2)), win_error::access_denied);
  EXPECT_EQ(store.delete_value(r, "A"), win_error::access_denied);

  store.set_read_only(RegRoot::local_machine, true);
  Key k;
  // The key is already there and nothing would be created, yet the call is refused, since the
  // handle it gives out is one for writing.
  EXPECT_EQ(store.create_key(RegRoot::local_machine, "SYSTEM\\Test", k), win_error::access_denied);
  EXPECT_EQ(store.open_key(RegRoot::local_machine, "SYSTEM\\Test", RegAccess::read_write, k), win_error::access_denied);
  // The flag is checked at each change and not just on opening, so a handle that was writable
  // earlier gains nothing.
  EXPECT_EQ(store.set_value(w, "A", RegValue::dword(3)), win_error::access_denied);  // handle opened before
  // An empty sub-path names the handle's own key.
  EXPECT_EQ(store.delete_key(w, ""), win_error::access_denied);
  EXPECT_EQ(store.open_key(RegRoot::local_machine, "SYSTEM\\Test", RegAccess::read, k), ok);
  RegValue v;
  ASSERT_EQ(store.query_value(k, "A", v), ok);
  // Still the first value, so none of the refused writes left a trace.
  EXPECT_EQ(v.as_dword(), 1u);
  // The user root is not affected.
  EXPECT_EQ(store.create_key(RegRoot::current_user, "Software\\X", k), ok);
}

TEST(RegistryStore, AdministratorWritesPastTheReadOnlyRoot) {
  RegistryStore store;
  // Set before anything exists, so the administrator's call has to create every key on the path
  // past the flag.
  store.set_read_only(RegRoot::local_machine, true);
  Key admin;
  ASSERT_EQ(store.create_key(RegRoot::local_machine, "SOFTWARE\\Korvane\\App", admin, RegView::view64, nullptr,
                             RegAccess::administrator),
            ok);
  EXPECT_EQ(admin.access(), RegAccess::administrator);
  ASSERT_EQ(store.set_value(admin, "V", RegValue::dword(7)), ok);
  // Keys made below an administrator's key are an administrator's too.
  Key child;
  // No access is passed here; the new handle takes it from the parent handle.
  ASSERT_EQ(store.create_key(admin, "Child", child), ok);
  EXPECT_EQ(child.access(), RegAccess::administrator);
  ASSERT_EQ(store.set_value(child, "W", RegValue::dword(8)), ok);
  ASSERT_EQ(store.delete_tree(admin, "Child"), ok);
  // A read handle is not something create_key can be asked for. The answer is invalid_parameter,
  // even on a read-only root where access_denied might be expected.
  EXPECT_EQ(store.create_key(RegRoot::local_machine, "SOFTWARE\\Korvane\\App", admin, RegView::view64, nullptr,
                             RegAccess::read),
            win_error::invalid_parameter);

  // Everyone else still meets the flag, and reads what the administrator wrote.
  Key user;
  EXPECT_EQ(store.open_key(RegRoot::local_machine, "SOFTWARE\\Korvane\\App", RegAccess::read_write, user),
            win_error::access_denied);
  ASSERT_EQ(store.open_key(RegRoot::local_machine, "SOFTWARE\\Korvane\\App", RegAccess::read, user), ok);
  RegValue v;
  ASSERT_EQ(store.query_value(user, "V", v), ok);
  EXPECT_EQ(v.as_dword(), 7u);
  EXPECT_EQ(store.delete_tree(user, ""), win_error::access_denied);
  Key opened;
  ASSERT_EQ(store.open_key(RegRoot::local_machine, "SOFTWARE\\Korvane\\App", RegAccess::administrator, opened), ok);
  ASSERT_EQ(store.delete_tree(opened, ""), ok);
}

TEST(RegistryStore, DeniedKeysRefuseChangesToEveryone) {
  RegistryStore store;
  Key parent, locked, inner, sibling;
  // The tree is P with Locked and Sibling below it, and Inner below Locked. Only Locked is denied,
  // so the checks can tell the key itself from its parent and its child.
  ASSERT_EQ(store.create_key(RegRoot::current_user, "Software\\P", parent), ok);
  ASSERT_EQ(store.create_key(parent, "Locked", locked), ok);
  ASSERT_EQ(store.create_key(locked, "Inner", inner), ok);
  ASSERT_EQ(store.create_key(parent, "Sibling", sibling), ok);
  ASSERT_EQ(store.set_value(locked, "v", RegValue::dword(1)), ok);
  ASSERT_EQ(store.deny_changes(locked, true), ok);

  Key k;
  // The handle was writable before the denial. The denial sits on the key, so handles already open
  // are bound by it too.
  EXPECT_EQ(store.set_value(locked, "v", RegValue::dword(2)), win_error::access_denied);
  EXPECT_EQ(store.delete_value(locked, "v"), win_error::access_denied);
  EXPECT_EQ(store.open_key(parent, "Locked", RegAccess::read_write, k), win_error::access_denied);
  // Administrator access gets past a read-only root but not past a denied key.
  EXPECT_EQ(store.open_key(parent, "Locked", RegAccess::administrator, k), win_error::access_denied);
  EXPECT_EQ(store.create_key(parent, "Locked", k), win_error::access_denied);
  // A new sub-key would change Locked itself, so it is refused, while opening the existing Inner
  // just below is not.
  EXPECT_EQ(store.create_key(parent, "Locked\\New", k), win_error::access_denied);
  // Keys below it keep their own rights; the trees that hold it cannot go.
  ASSERT_EQ(store.create_key(parent, "Locked\\Inner", k), ok);
  EXPECT_EQ(store.delete_tree(parent, "Locked"), win_error::access_denied);
  // Here the denied key is not the one named but lies beneath it, so the whole tree has to be
  // checked before anything is removed. The value read below is still there.
  EXPECT_EQ(store.delete_tree(parent, ""), win_error::access_denied);
  ASSERT_EQ(store.open_key(parent, "Locked", RegAccess::read, k), ok);
  RegValue v;
  ASSERT_EQ(store.query_value(k, "v", v), ok);
  EXPECT_EQ(v.as_dword(), 1u);

  // A denied key still accepts this call; otherwise a denial could not be lifted.
  ASSERT_EQ(store.deny_changes(locked, false), ok);
  ASSERT_EQ(store.delete_tree(parent, "Locked"), ok);
}

TEST(RegistryStore, ThirtyTwoBitViewOfTheMachineSoftwareKey) {
  RegistryStore store;
  Key k;
  // In the 32-bit view, SOFTWARE under the machine root leads to SOFTWARE\\Wow6432Node, so this
  // key is stored there.
  ASSERT_EQ(store.create_key(RegRoot::local_machine, "SOFTWARE\\Korvane\\App", k, RegView::view32), ok);
  // The handle reports the path that was asked for, without the redirection.
  EXPECT_EQ(k.path(), "SOFTWARE\\Korvane\\App");
  ASSERT_EQ(store.set_value(k, "V", RegValue::dword(32)), ok);

  Key native;
  EXPECT_EQ(store.open_key(RegRoot::local_machine, "SOFTWARE\\Korvane\\App", RegAccess::read, native),
            win_error::file_not_found);
  // The same key reached through the default view by its real place, which shows where the 32-bit
  // write went.
  ASSERT_EQ(store.open_key(RegRoot::local_machine, "Software\\Wow6432Node\\Korvane\\App", RegAccess::read, native), ok);
  RegValue v;
  ASSERT_EQ(store.query_value(native, "V", v), ok);
  EXPECT_EQ(v.as_dword(), 32u);

  // Relative opens keep the view.
  Key software32, app;
  ASSERT_EQ(store.open_key(RegRoot::local_machine, "SOFTWARE", RegAccess::read, software32, RegView::view32), ok);
  // This path exists only below Wow6432Node, so the open would fail if the view were not taken
  // over from software32.
  ASSERT_EQ(store.open_key(software32, "Korvane\\App", RegAccess::read, app), ok);
  // Outside SOFTWARE, and under the user root, both views are one.
  ASSERT_EQ(store.create_key(RegRoot::current_user, "Software\\U", k, RegView::view32), ok);
  EXPECT_EQ(store.open_key(RegRoot::current_user, "Software\\U", RegAccess::read, k), ok);
}

TEST(RegistryStore, DeletionRules) {
  RegistryStore store;
  Key parent, child, grandchild;
  ASSERT_EQ(store.create_key(RegRoot::current_user, "Software\\P", parent), ok);
  ASSERT_EQ(store.create_key(parent, "C", child), ok);
  ASSERT_EQ(store.create_key(child, "G", grandchild), ok);
  ASSERT_EQ(store.set_value(grandchild, "x", RegValue::dword(1)), ok);

  EXPECT_EQ(store.delete_key(parent, "C"), win_error::access_denied);  // has a sub-key
  EXPECT_EQ(store.delete_key(parent, "Missing"), win_error::file_not_found);
  Key root;
  ASSERT_EQ(store.open_key(RegRoot::current_user, "", RegAccess::read, root), ok);
  EXPECT_EQ(store.delete_tree(root, ""), win_error::access_denied);  // a root stays

  // A read handle to the parent suffices, as in Windows.
  Key read_parent;
  ASSERT_EQ(store.open_key(RegRoot::current_user, "Software\\P", RegAccess::read, read_parent), ok);
  // The lower-case c matches C, and the tree goes as a whole: C and the G below it, both of which
  // still have open handles.
  ASSERT_EQ(store.delete_tree(read_parent, "c"), ok);

  RegValue v;
  EXPECT_EQ(store.query_value(grandchild, "x", v), win_error::key_deleted);
  EXPECT_EQ(store.set_value(child, "y", RegValue::dword(1)), win_error::key_deleted);
  Key again;
  // A relative open through a deleted key answers key_deleted and not file_not_found, so a caller
  // can tell a dead handle from a missing child.
  EXPECT_EQ(store.open_key(child, "G", RegAccess::read, again), win_error::key_deleted);
  // Re-creating the path does not revive the old handle.
  ASSERT_EQ(store.create_key(parent, "C", again), ok);
  EXPECT_EQ(store.set_value(child, "y", RegValue::dword(1)), win_error::key_deleted);
  // The re-created key has no sub-keys, so delete_key can remove it, here through its own handle.
  ASSERT_EQ(store.delete_key(again, ""), ok);
  Key probe;
  // The parent is still alive, so this time the missing child is reported as not found.
  EXPECT_EQ(store.open_key(parent, "C", RegAccess::read, probe), win_error::file_not_found);
}

TEST(RegistryStore, EnumerationAndInfo) {
  RegistryStore store;
  Key k, sub;
  ASSERT_EQ(store.create_key(RegRoot::current_user, "Software\\E", k), ok);
  for (const char* n : {"beta", "Alpha", "gamma"}) ASSERT_EQ(store.create_key(k, n, sub), ok);
  for (const char* n : {"z", "a", "Middle"}) ASSERT_EQ(store.set_value(k, n, RegValue::dword(0)), ok);
  // Value names ignore case as well. The value keeps its old name and its place, so the listing
  // below still shows a second and the count stays at three.
  ASSERT_EQ(store.set_value(k, "A", RegValue::dword(5)), ok);  // replaces "a" in place

  std::vector<std::string> keys, values;
  std::string name;
  // Indexes run from 0 until a call answers something other than ok.
  for (std::size_t i = 0; store.enum_key(k, i, name) == ok; ++i) keys.push_back(name);
  RegValue v;
  for (std::size_t i = 0; store.enum_value(k, i, name, &v) == ok; ++i) values.push_back(name);
  // Sub-keys are listed alphabetically although beta was created first; values are listed in the
  // order in which they were first set.
  EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "beta", "gamma"}));
  EXPECT_EQ(values, (std::vector<std::string>{"z", "a", "Middle"}));

  RegKeyInfo info;
  ASSERT_EQ(store.query_info(k, info), ok);
  EXPECT_EQ(info.sub_keys, 3u);
  EXPECT_EQ(info.values, 3u);
  // The longest sub-key names, Alpha and gamma, have 5 characters, and the longest value name,
  // Middle, has 6.
  EXPECT_EQ(info.max_sub_key_name, 5u);
  EXPECT_EQ(info.max_value_name, 6u);
  EXPECT_NE(info.last_write.time_since_epoch().count(), 0);
}

TEST(RegistryStore, ReadHandleOpensButDoesNotCreateBelowIt) {
  RegistryStore store;
  Key w, r, k;
  ASSERT_EQ(store.create_key(RegRoot::current_user, "Software\\R\\Existing", w), ok);
  ASSERT_EQ(store.open_key(RegRoot::current_user, "Software\\R", RegAccess::read, r), ok);
  // Nothing has to be made here, so create_key acts as an open and a read handle is enough.
  EXPECT_EQ(store.create_key(r, "Existing", k), ok);
  EXPECT_EQ(store.create_key(r, "New", k), win_error::access_denied);
}

TEST(RegistryStore, KeysBelongToTheirStore) {
  RegistryStore a, b;
  Key k;
  ASSERT_EQ(a.create_key(RegRoot::current_user, "Software\\A", k), ok);
  RegValue v;
  // The value x does not exist either, yet the answer is invalid_handle: the handle is checked
  // before the name is looked up.
  EXPECT_EQ(b.query_value(k, "x", v), win_error::invalid_handle);
  EXPECT_EQ(b.query_value(Key(), "x", v), win_error::invalid_handle);
}

TEST(RegistryStore, PersistsEveryChangeAndReloads) {
  TempDir dir;
  // The folder sub does not exist yet, so the store has to create it along with the file.
  const fs::path file = dir.path() / "sub" / "registry.json";
  // The byte FF never occurs in valid UTF-8, so this name shows that arbitrary bytes survive the
  // trip through the JSON text. The length counts 3 + 1 + 4 characters.
  const std::string odd_name("bad\xFFname", 8);
  const std::uint8_t blob[] = {0, 1, 0xFE, 0xFF};
  {
    RegistryStore store(file);
    // A file that is not there yet counts as an empty store and not as a load error.
    EXPECT_EQ(store.load_error(), "");
    Key k;
    ASSERT_EQ(store.create_key(RegRoot::local_machine, "SYSTEM\\Svc", k), ok);
    ASSERT_EQ(store.set_value(k, "Blob", RegValue::binary(blob)), ok);
    ASSERT_EQ(store.set_value(k, odd_name, RegValue::string("text")), ok);
    EXPECT_TRUE(fs::exists(file));  // written at once
  }
  // The first store is gone by now, so whatever this one finds was read from the file.
  RegistryStore again(file);
  EXPECT_EQ(again.load_error(), "");
  Key k;
  ASSERT_EQ(again.open_key(RegRoot::local_machine, "system\\svc", RegAccess::read, k), ok);
  RegValue v;
  ASSERT_EQ(again.query_value(k, "Blob", v), ok);
  EXPECT_EQ(v, RegValue::binary(blob));
  ASSERT_EQ(again.query_value(k, odd_name, v), ok);
  EXPECT_EQ(v.as_string(), "text");
  EXPECT_EQ(again.flush(), ok);
}

// A file that does not hold a registry (a zero-length file after a crash, a
// damaged or foreign one) is set aside under a name of its own, once, and a
// fresh store starts and is saved.
TEST(RegistryStore, DamagedFileIsSetAsideAndAFreshStoreStarts) {
  TempDir dir;
  // 2026-12-14 23:05:09 UTC
  ScopedCalendarClock clock(std::make_shared<FixedCalendarClock>(1797289509));
  // The name carries the UTC time of the fixed clock, which makes it predictable.
  const fs::path aside = dir.path() / "registry.json.damaged-20261214T230509Z";
  // The first two contents are not complete JSON. The others parse but break a rule of the format:
  // its number, the hex data, names that differ only in case, or times that fit neither the clock
  // nor a signed 64-bit number.
  const struct {
    const char* name;
    const char* content;
  } cases[] = {
      {"empty", ""},
      {"truncated", "{\"format\": 1, \"HKEY_CURRENT_USER\": {"},
      {"wrong format", "{\"format\": 99, \"HKEY_CURRENT_USER\": {}, \"HKEY_LOCAL_MACHINE\": {}}"},
      {"bad hex",
       "{\"format\":1,\"HKEY_CURRENT_USER\":{\"name\":\"\",\"values\":[{\"name\":\"v\",\"type\":4,\"data\":\"zz\"}],"
       "\"keys\":[]},\"HKEY_LOCAL_MACHINE\":{\"name\":\"\",\"values\":[],\"keys\":[]}}"},
      {"duplicate keys",
       "{\"format\":1,\"HKEY_CURRENT_USER\":{\"name\":\"\",\"values\":[],\"keys\":["
       "{\"name\":\"A\",\"values\":[],\"keys\":[]},{\"name\":\"a\",\"values\":[],\"keys\":[]}]},"
       "\"HKEY_LOCAL_MACHINE\":{\"name\":\"\",\"values\":[],\"keys\":[]}}"},
      {"time past what the clock holds",
       "{\"format\":1,\"HKEY_CURRENT_USER\":{\"name\":\"\",\"modified\":9223372036854775807,\"values\":[],"
       "\"keys\":[]},\"HKEY_LOCAL_MACHINE\":{\"name\":\"\",\"values\":[],\"keys\":[]}}"},
      {"time before what the clock holds",
       "{\"format\":1,\"HKEY_CURRENT_USER\":{\"name\":\"\",\"modified\":-9223372036854775807,\"values\":[],"
       "\"keys\":[]},\"HKEY_LOCAL_MACHINE\":{\"name\":\"\",\"values\":[],\"keys\":[]}}"},
      {"time past 64 bits",
       "{\"format\":1,\"HKEY_CURRENT_USER\":{\"name\":\"\",\"modified\":18446744073709551615,\"values\":[],"
       "\"keys\":[]},\"HKEY_LOCAL_MACHINE\":{\"name\":\"\",\"values\":[],\"keys\":[]}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.path() / "registry.json";
    // The clock stands still, so each case is set aside under the same name. Without this removal
    // the next case would find it taken and get a suffix.
    fs::remove(aside);
    { std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content; }
    ::testing::internal::CaptureStderr();
    // Loading and setting aside happen in the constructor, so stderr has to be captured around it.
    RegistryStore store(file);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(store.load_error().find("; kept as " + aside.string()), std::string::npos) << store.load_error();
    // One newline means one logged line for each damaged file.
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_NE(logged.find(aside.string()), std::string::npos) << logged;
    EXPECT_EQ(read_file(aside), c.content);  // byte for byte
    // The damaged file was moved and not copied; registry.json comes back only with the first save
    // below.
    EXPECT_FALSE(fs::exists(file));
    Key k;
    ASSERT_EQ(store.create_key(RegRoot::current_user, "Software\\New", k), ok);
    RegistryStore again(file);
    EXPECT_EQ(again.load_error(), "");
    EXPECT_EQ(again.open_key(RegRoot::current_user, "Software\\New", RegAccess::read, k), ok);
  }
  // Damaged again in the same second: the first one set aside stays as it is.
  { std::ofstream(dir.path() / "registry.json", std::ios::binary | std::ios::trunc) << "second"; }
  // The last case above left its file under this second's name, so the new one gets the suffix -2
  // instead of replacing it.
  RegistryStore store(dir.path() / "registry.json");
  EXPECT_EQ(read_file(fs::path(aside.string() + "-2")), "second");
  EXPECT_NE(read_file(aside), "second");
}

TEST(RegistryStore, DefaultFileFollowsXdgConfigHome) {
  const char* old = std::getenv("XDG_CONFIG_HOME");
  // Copied before setenv runs, because the pointer from getenv may no longer be valid after the
  // environment changes.
  const std::string saved = old ? old : "";
  ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
  EXPECT_EQ(RegistryStore::default_file(), fs::path("/tmp/xdg-test/Korvane/registry.json"));
  ::setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: ignored
  // A relative value falls back to the .config folder, as if the variable were not set.
  EXPECT_NE(RegistryStore::default_file().string().find(".config/Korvane/registry.json"), std::string::npos);
  if (old)
    ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(RegistryStore, WithoutHomeTheStoreIsInThePasswordEntrysHome) {
  const char* names[] = {"XDG_CONFIG_HOME", "HOME"};
  // The optional tells an unset variable from an empty one, so that each is put back as it was.
  std::optional<std::string> saved[2];
  for (int i = 0; i < 2; ++i) {
    if (const char* v = std::getenv(names[i])) saved[i] = v;
    ::unsetenv(names[i]);
  }
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(RegistryStore::default_file(), fs::path(entry->pw_dir) / ".config/Korvane/registry.json");
  for (int i = 0; i < 2; ++i)
    if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
}

// What another local user could do to a victim's store, each refused.
TEST(RegistryStore, AnotherUserCannotSupplyOrOverwrite) {
  TempDir dir;
  // A link planted where a temporary named after the process would go: the
  // store's temporary is a new file, so the victim's file stays.
  const fs::path victim = dir.path() / "victim";
  { std::ofstream(victim) << "mine"; }
  const fs::path file = dir.path() / "registry.json";
  fs::create_symlink(victim, dir.path() / ("registry.json.tmp" + std::to_string(::getpid())));
  RegistryStore store(file);
  Key k;
  ASSERT_EQ(store.create_key(RegRoot::current_user, "Software\\A", k), ok);
  EXPECT_EQ(read_file(victim), "mine");
  // The planted link is still there, and no temporary of the store's own is left beside the saved
  // file.
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"registry.json", "victim", "registry.json.tmp" + std::to_string(::getpid())}));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The saved file can be read and written by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A folder that belongs to another user, or that others may write: no
  // value read from it, no change written to it.
  for (const bool other_owner : {true, false}) {
    const fs::path shared = dir.path() / (other_owner ? "theirs" : "open");
    fs::create_directory(shared);
    if (other_owner) {
      // Giving a folder to another user takes privilege, so without it the test ends here and the
      // second case does not run.
      ASSERT_EQ(::chown(shared.c_str(), 4242, 4242), 0);
    } else {
      fs::permissions(shared, fs::perms::all);
    }
    RegistryStore there(shared / "registry.json");
    EXPECT_EQ(there.create_key(RegRoot::current_user, "Software\\A", k), win_error::access_denied);
    // The refused change is not kept in memory either, so the key cannot be found even in the
    // store that tried to create it.
    EXPECT_EQ(there.open_key(RegRoot::current_user, "Software\\A", RegAccess::read, k), win_error::file_not_found);
    // Not even a lock file was created in the folder.
    EXPECT_TRUE(fs::is_empty(shared));
    // A store planted there supplies nothing.
    fs::copy_file(file, shared / "registry.json");
    // The copied file is a valid store that does hold Software\\A, so only the owner or mode of
    // its folder can keep the key from being found.
    RegistryStore planted(shared / "registry.json");
    EXPECT_EQ(planted.open_key(RegRoot::current_user, "Software\\A", RegAccess::read, k), win_error::file_not_found);
    EXPECT_NE(planted.load_error(), "");
  }
}

// Two stores of one file see each other's changes: values, new keys, and
// deleted keys (whose open handles then answer key_deleted).
TEST(RegistryStore, StoresOfOneFileSeeEachOthersChanges) {
  TempDir dir;
  const fs::path file = dir.path() / "registry.json";
  // Both stores are built before the file exists, so b finds the keys made by a only if it reads
  // the file again.
  RegistryStore a(file), b(file);
  Key ka, kb, kept;
  ASSERT_EQ(a.create_key(RegRoot::current_user, "Software\\Shared\\Gone", ka), ok);
  ASSERT_EQ(a.create_key(RegRoot::current_user, "Software\\Shared", kept), ok);
  ASSERT_EQ(a.set_value(kept, "from-a", RegValue::dword(1)), ok);
  ASSERT_EQ(b.open_key(RegRoot::current_user, "Software\\Shared\\Gone", RegAccess::read_write, kb), ok);
  Key shared_b;
  ASSERT_EQ(b.open_key(RegRoot::current_user, "Software\\Shared", RegAccess::read_write, shared_b), ok);
  // If b saved just what it had read earlier, this write would wipe out changes made by a since
  // then; the reads below check both directions.
  ASSERT_EQ(b.set_value(shared_b, "from-b", RegValue::dword(2)), ok);
  // a's earlier value survives b's save, and a sees b's.
  RegValue v;
  EXPECT_EQ(a.query_value(kept, "from-b", v), ok);
  EXPECT_EQ(v.as_dword(), 2u);
  EXPECT_EQ(b.query_value(shared_b, "from-a", v), ok);
  ASSERT_EQ(b.delete_key(shared_b, "Gone"), ok);
  // The key was opened in a and deleted through b. The write must report that, and must not bring
  // the key back.
  EXPECT_EQ(a.set_value(ka, "x", RegValue::dword(3)), win_error::key_deleted);
  EXPECT_EQ(a.query_value(kept, "from-a", v), ok);  // an open key the file still holds stays open
  std::string name;
  EXPECT_EQ(a.enum_key(kept, 0, name), win_error::no_more_items);
}

// Two processes writing different values in a loop, each through its own
// lock description (the child's store was made before the fork): every
// value of both ends up in the file.
TEST(RegistryStore, TwoProcessesWritingAtOnceLoseNothing) {
  TempDir dir;
  const fs::path file = dir.path() / "registry.json";
  RegistryStore store(file);
  constexpr int rounds = 60;
  // Runs on both sides of the fork, so it reports through its return value: an empty string for
  // success, or else the text of the failed check.
  auto write_all_values = [&](const char* who) -> std::string {
    Key k;
    for (int i = 0; i < rounds; ++i) {
      // After the first round this opens the key made earlier.
      CHILD_CHECK(store.create_key(RegRoot::current_user, std::string("Software\\") + who, k) == ok);
      CHILD_CHECK(store.set_value(k, std::to_string(i), RegValue::dword(static_cast<std::uint32_t>(i))) == ok);
    }
    return {};
  };
  platform::testing::ChildProcess child([&] { return write_all_values("child"); });
  // The parent writes before it waits for the child, so that the two loops can overlap.
  EXPECT_EQ(write_all_values("parent"), "");
  const platform::testing::ChildOutcome outcome = child.wait();
  EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;
  // The store that took part must have picked up the child's values, and a fresh one shows what
  // the file alone holds.
  for (RegistryStore* s : {&store, new RegistryStore(file)}) {
    for (const char* who : {"parent", "child"}) {
      Key k;
      ASSERT_EQ(s->open_key(RegRoot::current_user, std::string("Software\\") + who, RegAccess::read, k), ok);
      RegKeyInfo info;
      ASSERT_EQ(s->query_info(k, info), ok);
      // A save that overwrote the other process's work would leave fewer than 60 values under one
      // of the two keys.
      EXPECT_EQ(info.values, static_cast<std::size_t>(rounds)) << who;
    }
    if (s != &store) delete s;
  }
}

// A save that fails (a full disk, a file-size limit) fails the call with
// disk_full and takes the change back; the file stays as it was and no
// temporary is left. Each case runs in a child with a small private tmpfs.
TEST(RegistryStore, FailedSavesFailTheCallAndTakeTheChangeBack) {
  TempDir dir;
  const fs::path mount = dir.path() / "small";
  fs::create_directory(mount);
  const platform::testing::ChildOutcome outcome = platform::testing::run_in_child([&]() -> std::string {
    // The 64 KiB have room for at most 16 of the filler's 4096-byte blocks, so the disk is full
    // after a few writes.
    if (std::string e = platform::testing::mount_private_tmpfs(mount, 64 * 1024); !e.empty()) return e;
    const fs::path file = mount / "registry.json";
    RegistryStore store(file);
    Key k, gone;
    CHILD_CHECK(store.create_key(RegRoot::current_user, "Software\\Full", k) == ok);
    CHILD_CHECK(store.create_key(RegRoot::current_user, "Software\\Full\\Gone", gone) == ok);
    CHILD_CHECK(store.set_value(k, "kept", RegValue::dword(7)) == ok);
    // Fill the disk; then every save fails, whatever the change.
    {
      std::ofstream filler(mount / "filler", std::ios::binary);
      const std::string block(4096, 'x');
      // The stream tests false as soon as a write fails, which ends the loop.
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
      }
    }
    // Taken once the disk is full, to be compared with the file after all the failed calls.
    const std::string before = read_file(file);
    CHILD_CHECK(store.set_value(k, "new", RegValue::dword(1)) == win_error::disk_full);
    // Even replacing a number by another of the same size fails, because a save writes a new
    // temporary file and needs room for it.
    CHILD_CHECK(store.set_value(k, "kept", RegValue::dword(8)) == win_error::disk_full);
    CHILD_CHECK(store.delete_value(k, "kept") == win_error::disk_full);
    Key made;
    bool created = true;
    CHILD_CHECK(store.create_key(RegRoot::current_user, "Software\\Full\\New\\Deeper", made, RegView::view64,
                                 &created) == win_error::disk_full);
    // A failed creation must not leave a usable handle to a key that was taken back.
    CHILD_CHECK(!made.is_open());
    CHILD_CHECK(store.delete_key(k, "Gone") == win_error::disk_full);
    // There is no change waiting at this point, yet flush still tries to save and reports the
    // failure.
    CHILD_CHECK(store.flush() == win_error::disk_full);
    CHILD_CHECK(!store.save_error().empty());
    // Memory holds what the file holds.
    RegValue v;
    CHILD_CHECK(store.query_value(k, "new", v) == win_error::file_not_found);
    CHILD_CHECK(store.query_value(k, "kept", v) == ok && v.as_dword() == 7u);
    CHILD_CHECK(store.open_key(RegRoot::current_user, "Software\\Full\\New", RegAccess::read, made) ==
                win_error::file_not_found);
    // The key has no default value, hence file_not_found. After a rollback that lost the link to
    // open handles, the answer would be key_deleted instead.
    CHILD_CHECK(store.query_value(gone, "", v) == win_error::file_not_found);  // open, not deleted
    CHILD_CHECK(read_file(file) == before);
    CHILD_CHECK(names_in(mount) == (std::set<std::string>{"filler", "registry.json"}));
    // Room again: the same change goes through.
    fs::remove(mount / "filler");
    // The store has to recover without being reopened once there is room.
    CHILD_CHECK(store.set_value(k, "new", RegValue::dword(1)) == ok);
    CHILD_CHECK(store.delete_key(k, "Gone") == ok);
    CHILD_CHECK(store.query_value(gone, "", v) == win_error::key_deleted);

    // A file-size limit below the store's size: the same.
    ::signal(SIGXFSZ, SIG_IGN);
    // The limit is 64 bytes, far less than the store needs. With SIGXFSZ ignored, a write past it
    // fails with an error; by default the signal would end the process.
    const rlimit limit{64, 64};
    CHILD_CHECK(::setrlimit(RLIMIT_FSIZE, &limit) == 0);
    CHILD_CHECK(store.set_value(k, "limited", RegValue::dword(2)) == win_error::disk_full);
    CHILD_CHECK(store.query_value(k, "limited", v) == win_error::file_not_found);
    CHILD_CHECK(names_in(mount) == (std::set<std::string>{"registry.json"}));
    // The limit applies to writing only, so a fresh store can still read the file and show that
    // the last good save is intact.
    RegistryStore again(file);
    Key reread;
    CHILD_CHECK(again.open_key(RegRoot::current_user, "Software\\Full", RegAccess::read, reread) == ok);
    CHILD_CHECK(again.query_value(reread, "new", v) == ok);
    CHILD_CHECK(again.query_value(reread, "limited", v) == win_error::file_not_found);
    return {};
  });
  // A child that could not run the case is passed on as a skip with its reason, not as a failure.
  if (outcome.result == platform::testing::ChildOutcome::skipped) GTEST_SKIP() << outcome.text;
  EXPECT_EQ(outcome.result, platform::testing::ChildOutcome::passed) << outcome.text;
}

TEST(RegistryStore, ScopedProcessStore) {
  auto outer = std::make_shared<RegistryStore>();
  auto inner = std::make_shared<RegistryStore>();
  ScopedRegistryStore outer_scope(outer);
  {
    ScopedRegistryStore scope(inner);
    EXPECT_EQ(registry_store(), inner);
  }
  // Scopes nest: the end of the inner one brings back the store that was installed before it.
  EXPECT_EQ(registry_store(), outer);
}

}  // namespace
}  // namespace platform
