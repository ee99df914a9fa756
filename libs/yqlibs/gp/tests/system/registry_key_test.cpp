/*
 * Tests RegistryKey against an in-memory store that stands in for the registry. The first fixture
 * covers keys that work on the store directly, either in one root and view or as a merged view
 * over three places. The second makes the machine root read-only and installs a simulated server,
 * so a machine write that succeeds there must have gone through the broker. The helpers reach the
 * store without RegistryKey, so what a key reports can be compared with what is really stored.
 * Forced elevation and the elevation flag are process-wide, and the fixtures reset them after each
 * test.
 */
#include "yq/gp/system/RegistryKey.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "platform/com.hpp"
#include "platform/elevated_registry.hpp"
#include "platform/process_identity.hpp"
#include "platform/registry_store.hpp"
#include "platform/sim/elevated_registry.hpp"
#include "yq/gp/system/ElevatedRegistry.hpp"

namespace {

using namespace YQ::GP;
using platform::RegistryStore;
using platform::RegRoot;
using platform::RegValue;
using platform::RegView;
using Key = RegistryKey;

// kRead and kWrite name no root, so each use adds User or Machine; kMerged already covers all the
// roots. kWrite includes Read, so keys opened with it can read back what they wrote.
constexpr std::uint32_t kRead = Key::Read;
constexpr std::uint32_t kWrite = Key::Read | Key::Write;
constexpr std::uint32_t kMerged = Key::Read | Key::AllRoots;

const std::string kPath = "Software\\Korvane\\Test";

// The three places of the merged view.
enum Place { UserPlace = 0, MachinePlace = 1, Machine32Place = 2 };

class RegistryKeyTest : public ::testing::Test {
 protected:
  // `scoped` installs this pointer, so it must be declared after it. A test that replaces `store`
  // has to install the new one as well, or the helpers and the keys work on different stores.
  std::shared_ptr<RegistryStore> store = std::make_shared<RegistryStore>();
  platform::ScopedRegistryStore scoped{store};

  // Key::forceElevation acts on the whole process; without this reset, later tests would have
  // their writable machine keys sent to the broker.
  void TearDown() override { DETAIL::resetForcedElevation(); }

  // Creates missing parents too, and on a path that exists it just opens the key. `put` relies on
  // this when it stores several values at one path. Both machine places use the same root and
  // differ only in the view.
  RegistryStore::Key create(Place place, const std::string& path) {
    RegistryStore::Key k;
    const RegRoot root = place == UserPlace ? RegRoot::current_user : RegRoot::local_machine;
    const RegView view = place == Machine32Place ? RegView::view32 : RegView::view64;
    EXPECT_EQ(store->create_key(root, path, k, view), platform::win_error::success);
    return k;
  }
  void put(Place place, const std::string& path, const std::string& name, const RegValue& v) {
    EXPECT_EQ(store->set_value(create(place, path), name, v), platform::win_error::success);
  }
  // A missing key and a missing value both give nullopt. The key is opened for reading only, so
  // this also works while the machine root is read-only.
  std::optional<RegValue> stored(Place place, const std::string& path, const std::string& name) {
    RegistryStore::Key k;
    const RegRoot root = place == UserPlace ? RegRoot::current_user : RegRoot::local_machine;
    const RegView view = place == Machine32Place ? RegView::view32 : RegView::view64;
    if (store->open_key(root, path, platform::RegAccess::read, k, view) != platform::win_error::success)
      return std::nullopt;
    RegValue v;
    if (store->query_value(k, name, v) != platform::win_error::success) return std::nullopt;
    return v;
  }
  // Writes a value of each kind through `key` (at kPath), checks where they
  // landed and reads each back.
  void writeAndReadEveryKind(Key& key, Place place) {
    // The ASSERTs leave this helper only, not the calling test, which goes on with its own checks.
    ASSERT_TRUE(key.setInt("int", -5));
    ASSERT_TRUE(key.setUInt("uint", 0xDEADBEEF));
    ASSERT_TRUE(key.setFloat("float", 3.25f));
    ASSERT_TRUE(key.setBool("bool", true));
    ASSERT_TRUE(key.setString("text", "line one\nline two"));
    // Numbers are stored by their bits: -5 becomes the dword 0xFFFFFFFB and 3.25f becomes
    // 0x40500000, not a rounded 3.
    EXPECT_EQ(stored(place, kPath, "int"), RegValue::dword(static_cast<std::uint32_t>(-5)));
    EXPECT_EQ(stored(place, kPath, "float"), RegValue::dword(std::bit_cast<std::uint32_t>(3.25f)));
    EXPECT_EQ(stored(place, kPath, "bool"), RegValue::dword(1));
    EXPECT_EQ(stored(place, kPath, "text"), RegValue::string(std::string("line one\nline two")));

    // Each start value differs from the one written, so a getter that returned true without
    // filling its output would be noticed.
    std::int32_t i = 0;
    std::uint32_t u = 0;
    float f = 0;
    bool b = false;
    std::string s;
    EXPECT_TRUE(key.getInt("int", i));
    EXPECT_TRUE(key.getUInt("uint", u));
    EXPECT_TRUE(key.getFloat("float", f));
    EXPECT_TRUE(key.getBool("bool", b));
    EXPECT_TRUE(key.getString("text", s));
    EXPECT_EQ(i, -5);
    EXPECT_EQ(u, 0xDEADBEEF);
    EXPECT_EQ(f, 3.25f);
    EXPECT_TRUE(b);
    EXPECT_EQ(s, "line one\nline two");
  }
  bool exists(Place place, const std::string& path) {
    RegistryStore::Key k;
    const RegRoot root = place == UserPlace ? RegRoot::current_user : RegRoot::local_machine;
    const RegView view = place == Machine32Place ? RegView::view32 : RegView::view64;
    return store->open_key(root, path, platform::RegAccess::read, k, view) == platform::win_error::success;
  }
};

// A merged view reads each value from the first place that holds it: the
// user root, the machine root, its 32-bit view (the user root left out with
// NoUser).
TEST_F(RegistryKeyTest, MergedViewReadsTheFirstPlaceThatHoldsTheValue) {
  const struct {
    const char* label;
    std::vector<Place> places;  // places that hold "v" = place index + 1
    std::uint32_t extraFlags;
    std::int32_t expected;  // 0: not found, the key does not open
  } cases[] = {
      {"all three", {UserPlace, MachinePlace, Machine32Place}, 0, 1},
      {"machine places", {MachinePlace, Machine32Place}, 0, 2},
      {"32-bit view only", {Machine32Place}, 0, 3},
      {"user and 32-bit", {UserPlace, Machine32Place}, 0, 1},
      {"NoUser skips the user root", {UserPlace, Machine32Place}, Key::NoUser, 3},
      {"NoUser with only the user root", {UserPlace}, Key::NoUser, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // `put` writes through the member `store` while the key reads the installed one, so each case
    // replaces both. Otherwise values of an earlier case would still be found.
    store = std::make_shared<RegistryStore>();
    platform::ScopedRegistryStore s(store);
    // The places hold 1, 2 and 3, so the number read names the place it came from and 0 is free to
    // mean that nothing opens.
    for (Place p : c.places) put(p, kPath, "v", RegValue::dword(static_cast<std::uint32_t>(p) + 1));

    Key key;
    const bool opened = key.open(kPath, kMerged | c.extraFlags);
    ASSERT_EQ(opened, c.expected != 0);
    if (!opened) continue;
    // A merged key has no single origin, so its source is None even when only one place could be
    // opened.
    EXPECT_EQ(key.source(), Key::Source::None);
    std::int32_t v = 0;
    ASSERT_TRUE(key.getInt("v", v));
    EXPECT_EQ(v, c.expected);
    // Every opened place is listed with its index.
    std::vector<RegistryValueInfo> values;
    // Unlike getInt, the listing does not stop at the first hit: with all three places filled, "v"
    // appears three times, with the sources 0, 1 and 2.
    ASSERT_TRUE(key.getValues(values));
    std::vector<std::int32_t> sources;
    for (const auto& info : values) sources.push_back(info.source);
    std::vector<std::int32_t> expectedSources;
    // Builds the expected list from the same places. With the user and 32-bit places and NoUser,
    // only 2 is left.
    for (Place p : c.places)
      if (!(c.extraFlags & Key::NoUser) || p != UserPlace) expectedSources.push_back(p);
    EXPECT_EQ(sources, expectedSources);
  }
}

TEST_F(RegistryKeyTest, MergedViewSkipsPlacesWhoseValueIsMissingOrOfAnotherType) {
  // The user root does hold "s", but as a number, so getString passes over it and takes the
  // machine root's text. "n" is found only at the third place.
  put(UserPlace, kPath, "s", RegValue::dword(7));
  put(MachinePlace, kPath, "s", RegValue::string(std::string("machine")));
  put(Machine32Place, kPath, "n", RegValue::dword(32));
  Key key;
  ASSERT_TRUE(key.open(kPath, kMerged));
  std::string s;
  ASSERT_TRUE(key.getString("s", s));
  EXPECT_EQ(s, "machine");
  std::uint32_t n = 0;
  ASSERT_TRUE(key.getUInt("n", n));
  EXPECT_EQ(n, 32u);
  EXPECT_TRUE(key.hasValue("n"));
  EXPECT_FALSE(key.hasValue("missing"));
}

TEST_F(RegistryKeyTest, MergedViewListsTheSubKeysOfEveryPlace) {
  for (const char* name : {"a", "b", "c"}) create(UserPlace, kPath + "\\" + name);
  for (const char* name : {"a", "d"}) create(MachinePlace, kPath + "\\" + name);
  Key key;
  ASSERT_TRUE(key.open(kPath, kMerged));
  // Starts with an entry to show that getSubKeyNames appends to the vector and does not clear it.
  std::vector<std::string> names{"kept"};
  ASSERT_TRUE(key.getSubKeyNames(names));
  // Names follow the order of the places and are not merged: "a" exists under the user and the
  // machine root and is listed twice.
  EXPECT_EQ(names, (std::vector<std::string>{"kept", "a", "b", "c", "a", "d"}));
}

TEST_F(RegistryKeyTest, MergedViewRefusesWritesAndCannotBeDeleted) {
  put(UserPlace, kPath, "v", RegValue::dword(1));
  Key key;
  ASSERT_TRUE(key.open(kPath, kMerged));
  // The user root itself is writable here, so the refusal comes from the merged view and not from
  // missing rights.
  EXPECT_FALSE(key.setInt("v", 2));
  EXPECT_FALSE(key.setString("t", "x"));
  EXPECT_FALSE(key.deleteKey(true));
  EXPECT_FALSE(key.deleteKey(false));
  EXPECT_TRUE(exists(UserPlace, kPath));
  EXPECT_EQ(stored(UserPlace, kPath, "v"), RegValue::dword(1));
}

TEST_F(RegistryKeyTest, SingleKeysOpenInTheirRootAndView) {
  create(UserPlace, kPath);
  create(MachinePlace, kPath);
  create(Machine32Place, kPath);
  // Each case writes its own label. The first two land in the same value, so a write that failed
  // to arrive would leave the other label behind.
  const struct {
    const char* label;
    std::uint32_t flags;
    Key::Source source;
    Place written;
  } cases[] = {
      {"user", kWrite | Key::User, Key::Source::User, UserPlace},
      {"user wins over machine", kWrite | Key::User | Key::Machine, Key::Source::User, UserPlace},
      {"machine", kWrite | Key::Machine, Key::Source::Machine, MachinePlace},
      {"machine 32-bit view", kWrite | Key::Machine | Key::View32, Key::Source::Machine32, Machine32Place},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Key key;
    ASSERT_TRUE(key.open(kPath, c.flags));
    EXPECT_EQ(key.source(), c.source);
    // The flags are kept as given, including the Machine flag that lost to User.
    EXPECT_EQ(key.flags(), c.flags);
    ASSERT_TRUE(key.setString("where", c.label));
    EXPECT_EQ(stored(c.written, kPath, "where"), RegValue::string(std::string(c.label)));
  }
  // The 32-bit view is the machine root's WOW6432Node.
  EXPECT_TRUE(exists(MachinePlace, "Software\\WOW6432Node\\Korvane\\Test"));
}

TEST_F(RegistryKeyTest, OpenWithoutCreateNeedsTheKeyAndCreateMakesIt) {
  Key key;
  EXPECT_FALSE(key.open(kPath, kWrite | Key::User));
  EXPECT_FALSE(key.isOpen());
  // A failed open leaves a plain closed key, with no flags and no path. An elevated key differs:
  // it keeps its path when consent is declined.
  EXPECT_EQ(key.flags(), 0u);
  EXPECT_EQ(key.path(), "");
  EXPECT_FALSE(key.open(kPath, Key::Read | Key::Create));  // no root
  EXPECT_FALSE(exists(UserPlace, kPath));
  // Create and a root are enough, without Read or Write. The same object is then opened again on
  // another root with no close in between.
  ASSERT_TRUE(key.open(kPath, Key::Create | Key::User));
  EXPECT_TRUE(exists(UserPlace, kPath));
  ASSERT_TRUE(key.open(kPath, Key::Create | Key::Machine | Key::View32));
  EXPECT_EQ(key.source(), Key::Source::Machine32);
  EXPECT_TRUE(exists(Machine32Place, kPath));
  // The key made in the 32-bit view must not show up at the same path in the 64-bit view.
  EXPECT_FALSE(exists(MachinePlace, kPath));
}

// A read-only machine root stands for a process without rights.
TEST_F(RegistryKeyTest, ReadOnlyMachineRootRefusesWritableKeys) {
  // Must come before the root is made read-only, after which the store would refuse it.
  create(MachinePlace, kPath);
  store->set_read_only(RegRoot::local_machine, true);
  Key key;
  EXPECT_FALSE(key.open(kPath, kWrite | Key::Machine));
  EXPECT_FALSE(key.open(kPath + "\\New", Key::Create | Key::Machine));
  EXPECT_FALSE(exists(MachinePlace, kPath + "\\New"));
  ASSERT_TRUE(key.open(kPath, Key::Read | Key::Machine));
  EXPECT_FALSE(key.setInt("v", 1));
}

TEST_F(RegistryKeyTest, KeyExistsAndValueExistsNeverCreate) {
  // The Create flag is passed on purpose: both static checks must ignore it, and the store is
  // inspected afterwards to show that no key was made.
  EXPECT_FALSE(Key::keyExists(kPath, Key::Create | Key::User));
  EXPECT_FALSE(Key::valueExists(kPath, Key::Create | Key::User, "v"));
  EXPECT_FALSE(exists(UserPlace, kPath));
  put(UserPlace, kPath, "v", RegValue::dword(1));
  EXPECT_TRUE(Key::keyExists(kPath, Key::Create | Key::User));
  EXPECT_TRUE(Key::valueExists(kPath, kRead | Key::User, "v"));
  EXPECT_FALSE(Key::valueExists(kPath, kRead | Key::User, "w"));
  // The key exists in the user root only, so asking for the machine root finds nothing.
  EXPECT_FALSE(Key::keyExists(kPath, kRead | Key::Machine));
}

TEST_F(RegistryKeyTest, ReadsTakeOnlyTheirValueTypes) {
  // Read as a signed number, 0xFFFFFFFE is -2.
  put(UserPlace, kPath, "dword", RegValue::dword(0xFFFFFFFE));
  put(UserPlace, kPath, "qword", RegValue::qword(5));
  // A value typed as a dword but only two bytes long: hasValue accepts it by its type, while
  // getInt refuses it because of its size.
  put(UserPlace, kPath, "short", RegValue::binary(std::vector<std::uint8_t>{1, 0}, platform::RegType::dword));
  put(UserPlace, kPath, "binary", RegValue::binary(std::vector<std::uint8_t>{1, 0, 0, 0}));
  put(UserPlace, kPath, "text", RegValue::string(std::string("hello")));
  // The text comes back as stored, with %TEMP% left in place.
  put(UserPlace, kPath, "expand", RegValue::string(std::string("%TEMP%\\x"), platform::RegType::expand_sz));
  put(UserPlace, kPath, "multi", RegValue::multi_string({"first", "second"}));
  put(UserPlace, kPath, "empty", RegValue::binary({}, platform::RegType::sz));
  // The bytes are UTF-16 little endian for "ab" without a closing zero, and the reader must end
  // the text itself.
  put(UserPlace, kPath, "unterminated",
      RegValue::binary(std::vector<std::uint8_t>{'a', 0, 'b', 0}, platform::RegType::sz));

  Key key;
  ASSERT_TRUE(key.open(kPath, kRead | Key::User));
  // hasValue and the getters do not agree on every value: "empty" reads as an empty text although
  // hasValue says no, and "short" is the other way round.
  const struct {
    const char* name;
    bool hasValue;
    std::optional<std::int32_t> number;
    std::optional<std::string> text;
  } cases[] = {
      {"dword", true, -2, std::nullopt},           {"qword", false, std::nullopt, std::nullopt},
      {"short", true, std::nullopt, std::nullopt}, {"binary", false, std::nullopt, std::nullopt},
      {"text", true, std::nullopt, "hello"},       {"expand", true, std::nullopt, "%TEMP%\\x"},
      {"multi", true, std::nullopt, "first"},      {"empty", false, std::nullopt, ""},
      {"unterminated", true, std::nullopt, "ab"},  {"missing", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(key.hasValue(c.name), c.hasValue);
    // 99 and "kept" are markers: a read that fails must leave the caller's variable as it was.
    std::int32_t n = 99;
    EXPECT_EQ(key.getInt(c.name, n), c.number.has_value());
    EXPECT_EQ(n, c.number.value_or(99));  // a failed read keeps the output
    std::string s = "kept";
    EXPECT_EQ(key.getString(c.name, s), c.text.has_value());
    EXPECT_EQ(s, c.text.value_or("kept"));
  }
  bool b = false;
  // Any bits other than zero count as true; the stored dword is 0xFFFFFFFE, not 1.
  ASSERT_TRUE(key.getBool("dword", b));
  EXPECT_TRUE(b);
}

TEST_F(RegistryKeyTest, ValuesAreListedAsNumbersOrTexts) {
  put(UserPlace, kPath, "d1", RegValue::dword(1));
  put(UserPlace, kPath, "d2", RegValue::dword(2));
  put(UserPlace, kPath, "s", RegValue::string(std::string("x")));
  put(UserPlace, kPath, "bin", RegValue::binary(std::vector<std::uint8_t>{1}));
  put(UserPlace, kPath, "q", RegValue::qword(1));
  Key key;
  ASSERT_TRUE(key.open(kPath, kRead | Key::User));
  std::vector<RegistryValueInfo> values;
  ASSERT_TRUE(key.getValues(values));
  // Five values are stored and four listed: the binary one is left out, while the qword counts as
  // a number although getInt refuses it.
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[2].name, "s");
  EXPECT_EQ(values[2].kind, RegistryValueKind::Text);
  EXPECT_EQ(values[3].name, "q");
  EXPECT_EQ(values[3].kind, RegistryValueKind::Number);
  for (const auto& v : values) EXPECT_EQ(v.source, static_cast<std::int32_t>(Key::Source::User));

  // `create` opens the key that is already there and gives the store handle needed to remove a
  // value behind the back of `key`.
  RegistryStore::Key raw = create(UserPlace, kPath);
  store->delete_value(raw, "q");
  EXPECT_EQ(key.valueCount(), 3u);  // two numbers and a text; the binary value is not counted
  Key empty;
  ASSERT_TRUE(empty.open(kPath + "\\Empty", Key::Create | Key::User));
  EXPECT_EQ(empty.valueCount(), 0u);
}

TEST_F(RegistryKeyTest, NumbersAndTextsRoundTrip) {
  Key key;
  ASSERT_TRUE(key.open(kPath, Key::Create | Key::User));
  writeAndReadEveryKind(key, UserPlace);

  Key readOnly;
  ASSERT_TRUE(readOnly.open(kPath, kRead | Key::User));
  // Refused because this second key has no Write flag; the read below still finds the -5 stored
  // through the first one.
  EXPECT_FALSE(readOnly.setInt("int", 1));
  std::int32_t i = 0;
  EXPECT_TRUE(readOnly.getInt("int", i));
  EXPECT_EQ(i, -5);
}

// Every form of every call addresses the one value of a UTF-8 name.
TEST_F(RegistryKeyTest, NonAsciiNamesRoundTripThroughEveryForm) {
  // The final "e" is written as \x65 because a plain e is a hex digit and would be read as part of
  // the \x9F escape before it.
  const std::string keyName = "Gr\xC3\xBC\xC3\x9F\x65 \xE2\x82\xAC";  // "Grüße €"
  const std::string name = "Z\xC3\xA4hler \xF0\x9F\x8E\xB9";          // "Zähler 🎹"
  const std::string text = "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";    // "Café 日本"
  Key key;
  ASSERT_TRUE(key.open(kPath + "\\" + keyName, Key::Create | Key::User));
  EXPECT_TRUE(exists(UserPlace, kPath + "\\" + keyName));

  // Reads the number stored under `name` and the text under `name` plus "s" through both the
  // std::string and the C string overloads, then returns them so that the caller can compare them
  // with what it has just written.
  const auto check = [&](const char* form) {
    SCOPED_TRACE(form);
    std::int32_t i = 0;
    std::uint32_t u = 0;
    std::string s;
    EXPECT_TRUE(key.getUInt(name, u));
    EXPECT_TRUE(key.getUInt(name.c_str(), u));
    EXPECT_TRUE(key.getInt(name.c_str(), i));
    EXPECT_EQ(i, static_cast<std::int32_t>(u));
    EXPECT_TRUE(key.getString(name + "s", s));
    std::string s2;
    EXPECT_TRUE(key.getString((name + "s").c_str(), s2));
    EXPECT_EQ(s, s2);
    EXPECT_TRUE(key.hasValue(name.c_str()));
    std::vector<RegistryValueInfo> values;
    EXPECT_TRUE(key.getValues(values));
    std::vector<std::string> names;
    for (const auto& v : values) names.push_back(v.name);
    // If one overload converted the name differently, its write would have made a further value
    // and the list would be longer than two.
    EXPECT_EQ(names, (std::vector<std::string>{name, name + "s"}));  // one name, one value
    return std::pair(u, s);
  };

  // Every round writes a number and mixes the overloads in a new way. The number changes each time
  // (1, 2, 3, 0, then the bits of 1.0f), so a write that went to another name would show up as an
  // old number.
  ASSERT_TRUE(key.setInt(name, 1));
  ASSERT_TRUE(key.setString(name + "s", text));
  EXPECT_EQ(check("std::string"), std::pair(1u, text));
  ASSERT_TRUE(key.setInt(name.c_str(), 2));
  ASSERT_TRUE(key.setString((name + "s").c_str(), text + "2"));
  EXPECT_EQ(check("C text"), std::pair(2u, text + "2"));
  ASSERT_TRUE(key.setUInt(name.c_str(), 3));
  ASSERT_TRUE(key.setString(name + "s", (text + "3").c_str()));
  EXPECT_EQ(check("mixed"), std::pair(3u, text + "3"));
  ASSERT_TRUE(key.setBool(name.c_str(), false));
  ASSERT_TRUE(key.setString((name + "s").c_str(), std::string(text)));
  EXPECT_EQ(check("bool"), std::pair(0u, text));
  ASSERT_TRUE(key.setFloat(name.c_str(), 1.0f));
  EXPECT_EQ(check("float").first, std::bit_cast<std::uint32_t>(1.0f));

  Key parent;
  ASSERT_TRUE(parent.open(kPath, kRead | Key::User));
  std::vector<std::string> names;
  ASSERT_TRUE(parent.getSubKeyNames(names));
  EXPECT_EQ(names, std::vector<std::string>{keyName});
  EXPECT_TRUE(parent.hasSubKey(keyName, false));
  EXPECT_TRUE(key.deleteValue(name));
  EXPECT_FALSE(key.hasValue(name.c_str()));
}

TEST_F(RegistryKeyTest, NamesEndAtTheirFirstNulAndSkipInvalidUtf8) {
  Key key;
  ASSERT_TRUE(key.open(kPath, Key::Create | Key::User));
  // The length is given because a string built from the literal alone would already end at the
  // zero byte, before the key could see it.
  ASSERT_TRUE(key.setInt(std::string("a\0b", 3), 1));
  // 0xFF cannot occur in UTF-8 and is dropped, so the value is stored as "cd". The d is written as
  // \x64 to keep it out of the escape before it.
  ASSERT_TRUE(key.setInt(std::string("c\xFF\x64"), 2));
  std::int32_t v = 0;
  EXPECT_TRUE(key.getInt("a", v));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(key.getInt("cd", v));
  EXPECT_EQ(v, 2);
  EXPECT_EQ(key.valueCount(), 2u);
}

TEST_F(RegistryKeyTest, SubKeysAreFoundDirectlyOrAnywhereBelow) {
  // One call makes One, Two and Deep, each below the last.
  create(UserPlace, kPath + "\\One\\Two\\Deep");
  create(UserPlace, kPath + "\\Other");
  Key key;
  ASSERT_TRUE(key.open(kPath, kRead | Key::User));
  // The direct lookup accepts a path and ignores case, so "one" finds "One". The recursive search
  // compares names exactly, so "deep" does not find "Deep".
  const struct {
    const char* name;
    bool recursive;
    bool expected;
  } cases[] = {
      {"One", false, true}, {"one", false, true},  {"One\\Two", false, true}, {"Deep", false, false},
      {"Deep", true, true}, {"deep", true, false}, {"Two", true, true},       {"Missing", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(key.hasSubKey(c.name, c.recursive), c.expected);
  }
  Key closed;
  EXPECT_FALSE(closed.hasSubKey("One", false));
  std::vector<std::string> names;
  EXPECT_FALSE(closed.getSubKeyNames(names));
}

TEST_F(RegistryKeyTest, ChildAndSubKeyOpenBelowTheKeyWithItsFlags) {
  create(UserPlace, kPath + "\\Child");
  Key parent;
  ASSERT_TRUE(parent.open(kPath, kWrite | Key::User));
  Key child;
  ASSERT_TRUE(child.openChild(parent, "Child"));
  EXPECT_EQ(child.path(), kPath + "\\Child");
  EXPECT_EQ(child.flags(), parent.flags());
  // The parent was opened without Create, so a missing sub-key is not made. The failed call also
  // closes `child`, which was open before.
  EXPECT_FALSE(parent.openSubKey(child, "New"));
  EXPECT_FALSE(child.isOpen());
  ASSERT_TRUE(parent.createSubKey(child, "New"));
  // createSubKey hands down the parent's flags with Create added, and the child keeps that flag.
  EXPECT_EQ(child.flags(), parent.flags() | Key::Create);
  EXPECT_TRUE(exists(UserPlace, kPath + "\\New"));
  // Source and target are the same object here, so openChild has to take the path and flags from
  // it before it replaces them.
  ASSERT_TRUE(parent.openChild(parent, "Child"));  // a key may open its own child
  EXPECT_EQ(parent.path(), kPath + "\\Child");
  Key product;
  // The caller gives only the last part of the path; openProductKey puts it below the same prefix
  // that kPath has.
  ASSERT_TRUE(product.openProductKey("Test", kRead | Key::User));
  EXPECT_EQ(product.path(), kPath);
}

TEST_F(RegistryKeyTest, CloseLeavesEveryKindOfKeyClosed) {
  create(UserPlace, kPath);
  create(MachinePlace, kPath);
  // Covers a direct key in each root and both merged forms. The machine key created above is
  // needed for the last one, which leaves the user root out.
  for (std::uint32_t flags : {kRead | Key::User, kWrite | Key::Machine, kMerged, kMerged | Key::NoUser}) {
    SCOPED_TRACE(flags);
    Key key;
    ASSERT_TRUE(key.open(kPath, flags));
    EXPECT_TRUE(key.isOpen());
    key.close();
    EXPECT_FALSE(key.isOpen());
    EXPECT_EQ(key.flags(), 0u);
    EXPECT_EQ(key.source(), Key::Source::None);
    // Left without a value because the read has to fail; it is not looked at afterwards.
    std::int32_t v;
    EXPECT_FALSE(key.getInt("v", v));
    EXPECT_EQ(key.valueCount(), 0u);
  }
}

TEST_F(RegistryKeyTest, DeletesValuesSubKeysAndTheKeyItself) {
  put(UserPlace, kPath + "\\Leaf", "v", RegValue::dword(1));
  put(UserPlace, kPath + "\\Tree\\Inner", "v", RegValue::dword(1));
  Key key;
  ASSERT_TRUE(key.open(kPath, kWrite | Key::User));
  EXPECT_FALSE(key.deleteValue("missing"));
  // Without the recursive flag a key that still has sub-keys is refused, and the next check shows
  // that nothing below it was touched.
  EXPECT_FALSE(key.deleteSubKey("Tree", false));  // has sub-keys
  EXPECT_TRUE(exists(UserPlace, kPath + "\\Tree\\Inner"));
  EXPECT_TRUE(key.deleteSubKey("Tree", true));
  EXPECT_FALSE(exists(UserPlace, kPath + "\\Tree"));
  EXPECT_TRUE(key.deleteSubKey("Leaf", false));
  EXPECT_FALSE(key.deleteSubKey("Leaf", false));

  Key leaf;
  // Opened only to make both levels in one call; the next line moves the same object up to
  // "Again", which now has a sub-key.
  ASSERT_TRUE(leaf.open(kPath + "\\Again\\Below", Key::Create | Key::User));
  ASSERT_TRUE(leaf.open(kPath + "\\Again", kWrite | Key::User));
  EXPECT_FALSE(leaf.deleteKey(false));  // has a sub-key; the key is closed all the same
  EXPECT_FALSE(leaf.isOpen());
  // deleteKey closes the key but leaves its source, whereas close() sets the source back to None.
  EXPECT_EQ(leaf.source(), Key::Source::User);
  // The failed deletion closed the key, so it must be opened again before the recursive try.
  ASSERT_TRUE(leaf.open(kPath + "\\Again", kWrite | Key::User));
  EXPECT_TRUE(leaf.deleteKey(true));
  EXPECT_FALSE(leaf.isOpen());
  EXPECT_FALSE(exists(UserPlace, kPath + "\\Again"));
  EXPECT_FALSE(leaf.deleteKey(true));  // nothing left

  ASSERT_TRUE(leaf.open(kPath + "\\Single", Key::Create | Key::Machine | Key::View32));
  // The deletion has to use the 32-bit view as well; in the default view there is no such key.
  EXPECT_TRUE(leaf.deleteKey(false));  // in the view it was opened in
  EXPECT_FALSE(exists(Machine32Place, kPath + "\\Single"));
  EXPECT_EQ(leaf.source(), Key::Source::Machine32);
}

TEST_F(RegistryKeyTest, LastWriteTimeFollowsChanges) {
  Key key;
  boost::posix_time::ptime t;
  EXPECT_FALSE(key.getLastWriteTime(t));
  // Taken before the key exists and again after the time is read, so the stored time must lie
  // between the two. The bounds are inclusive because a coarse clock may give equal values.
  const auto before = boost::posix_time::microsec_clock::universal_time();
  ASSERT_TRUE(key.open(kPath, Key::Create | Key::User));
  ASSERT_TRUE(key.setInt("v", 1));
  ASSERT_TRUE(key.getLastWriteTime(t));
  const auto after = boost::posix_time::microsec_clock::universal_time();
  EXPECT_LE(before, t);
  EXPECT_LE(t, after);
}

TEST_F(RegistryKeyTest, EnumerationsEndAtANameTooLongForTheirBuffer) {
  Key key;
  ASSERT_TRUE(key.open(kPath, Key::Create | Key::User));
  ASSERT_TRUE(key.setInt("first", 1));
  // Storing a name of 255 characters works; it is the listing that has no room for it and stops
  // there.
  ASSERT_TRUE(key.setInt(std::string(255, 'x'), 2));
  ASSERT_TRUE(key.setInt("last", 3));
  create(UserPlace, kPath + "\\a");
  create(UserPlace, kPath + "\\" + std::string(255, 'b'));
  create(UserPlace, kPath + "\\c");
  std::vector<RegistryValueInfo> values;
  ASSERT_TRUE(key.getValues(values));
  // getValues still returns true, so success does not mean that the list is complete: "last" comes
  // after the long name and is missing. Sub-key names behave the same way.
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "first");
  std::vector<std::string> names;
  ASSERT_TRUE(key.getSubKeyNames(names));
  EXPECT_EQ(names, std::vector<std::string>{"a"});
}

// A process without rights: the machine root is read-only, the simulated
// server writes it as an administrator would. The test thread initialises
// the elevation support, so the server object, once started, is shared
// until the end of the test.
class ElevatedRegistryKeyTest : public RegistryKeyTest {
 protected:
  using Sim = platform::SimElevatedRegistry;
  using Method = Sim::Method;

  // The identity and the server are members, so they are in place before SetUp initialises the
  // elevation support.
  platform::ScopedProcessIdentity user{platform::make_fixed_identity(1000)};
  std::shared_ptr<Sim> server = std::make_shared<Sim>();
  platform::ScopedElevatedRegistryServer installed{server};

  void SetUp() override {
    store->set_read_only(RegRoot::local_machine, true);
    ASSERT_TRUE(initElevatedRegistry());
    // A condition for these tests: in an elevated process the Elevated flag is dropped and the
    // server would not be used.
    ASSERT_FALSE(processIsElevated.load());
  }
  void TearDown() override {
    deinitElevatedRegistry();
    // One test sets this flag by hand, so it is cleared here. The base class is called last to
    // undo forced elevation too.
    processIsElevated.store(false);
    RegistryKeyTest::TearDown();
  }

  // Gives one inner list per recorded call, in the order of the calls. An empty result means that
  // the method was not called at all.
  std::vector<std::vector<std::string>> arguments(Method m) const {
    std::vector<std::vector<std::string>> out;
    for (const auto& c : server->calls(m)) out.push_back(c.arguments);
    return out;
  }
};

TEST_F(ElevatedRegistryKeyTest, ElevatedFlagIsDroppedInAnElevatedProcess) {
  // The write is expected to go straight to the store, so the machine root must accept it.
  store->set_read_only(RegRoot::local_machine, false);
  processIsElevated.store(true);
  Key key;
  ASSERT_TRUE(key.open(kPath, Key::Create | Key::Write | Key::Machine | Key::Elevated));
  // The Elevated flag is gone from the kept flags, so later writes also go directly, and the
  // server is not started.
  EXPECT_EQ(key.flags(), Key::Create | Key::Write | Key::Machine);
  ASSERT_TRUE(key.setInt("v", 1));
  EXPECT_EQ(server->starts(), 0u);
  EXPECT_EQ(stored(MachinePlace, kPath, "v"), RegValue::dword(1));
}

// The server is told the parent path and the key's own name; in the 32-bit
// view a path that begins with "Software\" (in any case) goes to its real
// place below "Software\Wow6432Node\".
TEST_F(ElevatedRegistryKeyTest, BrokerIsToldTheParentPathAndTheLeafName) {
  // A path with no backslash has no parent, so SetParentPath is not called for "Single".
  // "Softwares\Test" stays as it is because the backslash must follow "Software" at once, and a
  // path already below Wow6432Node is not moved a second time.
  const struct {
    std::string path;
    std::uint32_t flags;
    std::vector<std::vector<std::string>> parents;
    std::string leaf;
    std::string keptPath;
  } cases[] = {
      {"SOFTWARE\\Korvane\\Test",
       Key::View32,
       {{"Software\\Wow6432Node\\Korvane"}},
       "Test",
       "Software\\Wow6432Node\\Korvane\\Test"},
      {"software\\Test", Key::View32, {{"Software\\Wow6432Node"}}, "Test", "Software\\Wow6432Node\\Test"},
      {"Software\\Wow6432Node\\Korvane\\Test",
       Key::View32,
       {{"Software\\Wow6432Node\\Korvane"}},
       "Test",
       "Software\\Wow6432Node\\Korvane\\Test"},
      {"Softwares\\Test", Key::View32, {{"Softwares"}}, "Test", "Softwares\\Test"},
      {"SOFTWARE\\Korvane\\Test", 0, {{"SOFTWARE\\Korvane"}}, "Test", "SOFTWARE\\Korvane\\Test"},
      {"Single", Key::View32, {}, "Single", "Single"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    server->clear_calls();
    Key key;
    // No case puts its key into the store first, yet the open succeeds: an elevated key can be
    // open without its path being there.
    ASSERT_TRUE(key.open(c.path, Key::Read | Key::Machine | Key::Elevated | c.flags));
    EXPECT_TRUE(key.isOpen());
    EXPECT_EQ(key.source(), c.flags ? Key::Source::Machine32 : Key::Source::Machine);
    EXPECT_EQ(key.path(), c.keptPath);
    EXPECT_EQ(arguments(Method::SetParentPath), c.parents);
    EXPECT_EQ(arguments(Method::SetKeyName), (std::vector<std::vector<std::string>>{{c.leaf}}));
  }
}

TEST_F(ElevatedRegistryKeyTest, ValuesAreWrittenReadAndDeletedThroughTheBroker) {
  Key key;
  ASSERT_TRUE(key.open(kPath, Key::Create | Key::Machine | Key::Elevated));
  EXPECT_EQ(key.source(), Key::Source::Machine);
  writeAndReadEveryKind(key, MachinePlace);
  EXPECT_TRUE(key.hasValue("int"));
  EXPECT_TRUE(key.hasValue("text"));  // after GetDWord refuses the text
  EXPECT_FALSE(key.hasValue("missing"));
  std::string t = "kept";
  // The value is a number, so reading it as text fails and leaves the output alone, as it does
  // with direct keys.
  EXPECT_FALSE(key.getString("int", t));
  EXPECT_EQ(t, "kept");

  // Listing opens the key for the moment; sub-keys are not listed.
  std::vector<RegistryValueInfo> values;
  ASSERT_TRUE(key.getValues(values));
  // Five is the number of values that writeAndReadEveryKind stores.
  EXPECT_EQ(values.size(), 5u);
  std::vector<std::string> names;
  EXPECT_TRUE(key.getSubKeyNames(names));
  EXPECT_TRUE(names.empty());
  boost::posix_time::ptime written;
  EXPECT_TRUE(key.getLastWriteTime(written));

  EXPECT_TRUE(key.deleteValue("int"));
  EXPECT_FALSE(key.deleteValue("int"));
  EXPECT_FALSE(stored(MachinePlace, kPath, "int"));

  EXPECT_EQ(server->starts(), 1u);  // one server for all of it
}

TEST_F(ElevatedRegistryKeyTest, SubKeysAndTheKeyAreDeletedThroughTheBroker) {
  Key key;
  ASSERT_TRUE(key.open(kPath, Key::Write | Key::Machine | Key::Elevated));
  // The key was opened without Create and nothing had made it in the store; a write through the
  // server is enough to put it there.
  ASSERT_TRUE(key.setInt("v", 1));
  {
    Key child;
    ASSERT_TRUE(key.createSubKey(child, "Child"));
    ASSERT_TRUE(child.setInt("v", 1));
  }
  EXPECT_TRUE(exists(MachinePlace, kPath + "\\Child"));
  EXPECT_TRUE(key.deleteSubKey("Child", false));
  EXPECT_FALSE(exists(MachinePlace, kPath + "\\Child"));
  // The server gets only the child's own name, in a single call.
  EXPECT_EQ(arguments(Method::DeleteSubKey), (std::vector<std::vector<std::string>>{{"Child"}}));
  EXPECT_TRUE(key.deleteKey(false));
  EXPECT_FALSE(exists(MachinePlace, kPath));
  // A direct key is closed by deleteKey, but an elevated one stays open. The second deletion below
  // fails because the key is gone, not because the object is closed.
  EXPECT_TRUE(key.isOpen());  // the key keeps its fields
  EXPECT_EQ(key.path(), kPath);
  EXPECT_FALSE(key.deleteKey(false));
}

TEST_F(ElevatedRegistryKeyTest, ThirtyTwoBitViewLandsInItsRealPlace) {
  Key key;
  ASSERT_TRUE(key.open(kPath, Key::Write | Key::Machine | Key::Elevated | Key::View32));
  ASSERT_TRUE(key.setInt("v", 32));
  EXPECT_EQ(stored(Machine32Place, kPath, "v"), RegValue::dword(32));
  // The server writes to the path below Wow6432Node, so the same path in the 64-bit view must stay
  // without the value.
  EXPECT_FALSE(stored(MachinePlace, kPath, "v"));
  std::vector<RegistryValueInfo> values;
  ASSERT_TRUE(key.getValues(values));
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].source, static_cast<std::int32_t>(Key::Source::Machine32));
}

TEST_F(ElevatedRegistryKeyTest, DeclinedConsentFailsAndTheNextOperationAsksAgain) {
  server->set_consent(Sim::Consent::decline);
  Key key;
  EXPECT_FALSE(key.open(kPath, Key::Write | Key::Machine | Key::Elevated));
  EXPECT_FALSE(key.isOpen());
  EXPECT_EQ(key.path(), kPath);  // kept until the next close
  // The kept path lets the write try again on a key that is not open. It asks for a second
  // consent, hence two starts, and the same call succeeds once consent is granted.
  EXPECT_FALSE(key.setInt("v", 1));
  EXPECT_EQ(server->starts(), 2u);
  server->set_consent(Sim::Consent::grant);
  EXPECT_TRUE(key.setInt("v", 1));
  EXPECT_EQ(stored(MachinePlace, kPath, "v"), RegValue::dword(1));
  // Makes a step before the write fail. The value must still be 1, which shows that the write is
  // given up when the server does not accept the key's name.
  server->fail_method(Method::SetKeyName);
  EXPECT_FALSE(key.setInt("v", 2));
  EXPECT_EQ(stored(MachinePlace, kPath, "v"), RegValue::dword(1));
  key.close();
  std::int32_t v = 0;
  EXPECT_FALSE(key.getInt("v", v));
}

TEST_F(ElevatedRegistryKeyTest, ForcedElevationRoutesWritableMachineKeys) {
  // The root is opened up for a moment so that the key can be put in place, then closed again for
  // the rest of the test.
  store->set_read_only(RegRoot::local_machine, false);
  create(MachinePlace, kPath);
  store->set_read_only(RegRoot::local_machine, true);
  Key::forceElevation();
  Key reader;
  // Forced elevation reaches only machine keys opened for writing. This reader works on the store
  // directly, which is why its setInt fails below.
  ASSERT_TRUE(reader.open(kPath, Key::Read | Key::Machine));
  Key writer;
  ASSERT_TRUE(writer.open(kPath, Key::Write | Key::Machine));
  Key user;
  // The Elevated flag has no effect on a key in the user root, so this open starts no server.
  ASSERT_TRUE(user.open(kPath, Key::Create | Key::User | Key::Elevated));
  EXPECT_EQ(server->starts(), 1u);  // the writer only
  EXPECT_FALSE(reader.setInt("v", 1));
  EXPECT_TRUE(writer.setInt("v", 1));
  EXPECT_EQ(stored(MachinePlace, kPath, "v"), RegValue::dword(1));
  // Deleting a value follows the key's road, whatever its flags say.
  EXPECT_TRUE(writer.deleteValue("v"));
  ASSERT_TRUE(user.setInt("u", 1));
  EXPECT_TRUE(user.deleteValue("u"));
  EXPECT_FALSE(stored(UserPlace, kPath, "u"));
}

TEST_F(ElevatedRegistryKeyTest, NonAsciiNamesReachTheBrokerAsTheirUtf8Forms) {
  const std::string name = "Z\xC3\xA4hler";  // "Zähler"
  const std::string text = "\xE6\x97\xA5\xE6\x9C\xAC";
  Key key;
  ASSERT_TRUE(key.open(kPath + "\\Gr\xC3\xBC\xC3\x9F\x65", Key::Write | Key::Machine | Key::Elevated));
  ASSERT_TRUE(key.setInt(name.c_str(), 1));
  ASSERT_TRUE(key.setUInt(name, 2));
  ASSERT_TRUE(key.setBool(name.c_str(), true));
  // Replaces the number stored under the same name by the calls above; the text is what the later
  // checks expect to find.
  ASSERT_TRUE(key.setString(name.c_str(), text.c_str()));
  ASSERT_TRUE(key.setString(name + "2", text));
  for (const auto& c : server->calls()) {
    if (c.method == Method::SetDWord || c.method == Method::SetString) {
      ASSERT_FALSE(c.arguments.empty());
      // Only the start is compared, because the last write uses the name with "2" added.
      EXPECT_EQ(c.arguments[0].substr(0, name.size()), name);
    }
  }
  std::string read;
  EXPECT_TRUE(key.getString(name, read));
  EXPECT_EQ(read, text);
  EXPECT_EQ(stored(MachinePlace, kPath + "\\Gr\xC3\xBC\xC3\x9F\x65", name), RegValue::string(text));
  EXPECT_TRUE(key.deleteValue(name));
  EXPECT_FALSE(key.hasValue(name.c_str()));
}

}  // namespace
