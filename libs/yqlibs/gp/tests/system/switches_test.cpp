/*
 * Checks a set of numbered switches against registry values that the tests put under the current
 * user's product key in a store of their own. Switches keeps one process-wide state: unset after
 * reset(), then either loaded by load() or open to scoped overrides after enableOverrides(). The
 * first of the two to run wins until the next reset(), and store() writes only in the loaded
 * state. For that reason the tests depend on the order of their calls, and the fixture resets the
 * state on both sides of each test.
 */
#include "yq/gp/system/Switches.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry_store.hpp"

namespace {

using namespace YQ::GP;
using platform::RegistryStore;
using platform::RegRoot;
using platform::RegValue;

const std::string kProduct = "Switch Test";
const std::string kKey = "Software\\Korvane\\" + kProduct;

class SwitchesTest : public ::testing::Test {
 protected:
  // Declared before `scoped`, which is initialized from it. Members are destroyed in reverse
  // order, so the scope ends while this pointer still holds the store.
  std::shared_ptr<RegistryStore> store = std::make_shared<RegistryStore>();
  platform::ScopedRegistryStore scoped{store};

  void SetUp() override { Switches::reset(); }
  void TearDown() override {
    Switches::reset();
    // The override function is dropped in a step of its own, so that one set by a test does not
    // answer for the next.
    Switches::setOverride({});
  }

  // Creates the product key on first use and opens it again later, so a test that never calls this
  // runs without the key. A failing ASSERT leaves only this helper, not the calling test.
  void put(const std::string& name, const RegValue& v) {
    RegistryStore::Key k;
    ASSERT_EQ(store->create_key(RegRoot::current_user, kKey, k), platform::win_error::success);
    ASSERT_EQ(store->set_value(k, name, v), platform::win_error::success);
  }
  // Both ends are included: states(-1, 7) gives nine answers, and the answer for index i stands at
  // position i - from.
  std::vector<bool> states(int from, int to) {
    std::vector<bool> out;
    for (int i = from; i <= to; ++i) out.push_back(Switches::isOn(i));
    return out;
  }
};

TEST_F(SwitchesTest, LoadReadsEachNamedDwordFromTheUsersProductKey) {
  put("a", RegValue::dword(1));
  put("b", RegValue::dword(0));
  put("d", RegValue::string(std::string("1")));  // a text is off
  put("e", RegValue::qword(1));                  // so is a 64-bit number
  put("f", RegValue::dword(0x100));              // any other number is on
  Switches::load(kProduct, std::vector<std::string>{"a", "b", "c", "d", "e", "f"});
  // The position in the name list is the switch index: "a" is 0 and "f" is 5, found here at
  // positions 1 and 6. "c" has no value, and -1, 6 and 7 lie outside the list; all of them read as
  // off.
  EXPECT_EQ(states(-1, 7), (std::vector<bool>{false, true, false, false, false, false, true, false, false}));
}

TEST_F(SwitchesTest, LoadIsOnceUntilReset) {
  put("a", RegValue::dword(1));
  Switches::load(kProduct, std::vector<std::string>{"a"});
  EXPECT_TRUE(Switches::isOn(0));
  put("a", RegValue::dword(0));
  Switches::load(kProduct, std::vector<std::string>{"a"});
  // Still on although the registry now holds 0: the second load does nothing, and isOn answers
  // from what the first load kept.
  EXPECT_TRUE(Switches::isOn(0));
  Switches::reset();
  EXPECT_FALSE(Switches::isOn(0));
  Switches::load(kProduct, std::vector<std::string>{"a"});
  EXPECT_FALSE(Switches::isOn(0));
}

TEST_F(SwitchesTest, LoadWithoutTheKeyLeavesEverySwitchOffButCountsAsLoaded) {
  Switches::load(kProduct, std::vector<std::string>{"a"});
  EXPECT_FALSE(Switches::isOn(0));
  put("a", RegValue::dword(1));
  Switches::enableOverrides();  // too late: loaded
  Switches::load(kProduct, std::vector<std::string>{"a"});
  EXPECT_FALSE(Switches::isOn(0));
  Switches::store(kProduct, "b", true);  // store works in the loaded state
  RegistryStore::Key k;
  ASSERT_EQ(store->open_key(RegRoot::current_user, kKey, platform::RegAccess::read, k), platform::win_error::success);
  RegValue v;
  ASSERT_EQ(store->query_value(k, "b", v), platform::win_error::success);
  EXPECT_EQ(v, RegValue::dword(1));
}

TEST_F(SwitchesTest, MapFormChecksTheIndexRange) {
  put("a", RegValue::dword(1));
  put("z", RegValue::dword(1));
  const struct {
    const char* label;
    std::map<int, std::string> names;
    // What load returns: 0 when the map is taken, otherwise its largest index. The negative case
    // therefore yields 5, not -3.
    std::int32_t result;
    bool loaded;
  } cases[] = {
      {"largest 1024", {{0, "a"}, {1024, "z"}}, 1024, false},
      {"negative", {{-3, "a"}, {5, "z"}}, 5, false},
      {"0 to 1023", {{0, "a"}, {1023, "z"}}, 0, true},
      {"empty", {}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Switches::reset();
    EXPECT_EQ(Switches::load(kProduct, c.names), c.result);
    if (c.names.size() == 2) {
      // In a refused map even the valid index 0 stays off, so nothing is loaded in part.
      EXPECT_EQ(Switches::isOn(0), c.loaded);
      EXPECT_EQ(Switches::isOn(1023), c.loaded);
      EXPECT_FALSE(Switches::isOn(1));
    }
    // Only a load enters the loaded state, in which overrides cannot be enabled.
    Switches::enableOverrides();
    Switches::ScopedOverride on({7});
    // No map names index 7, so only the scoped override can turn it on. It does so after a refused
    // map, which leaves the state unset, and not after a load.
    EXPECT_EQ(Switches::isOn(7), !c.loaded);
  }
}

// Indexes of a map without a name are no switches, even where the key has an
// unnamed default value.
TEST_F(SwitchesTest, GapsInTheMapStayOff) {
  put("", RegValue::dword(1));
  put("b", RegValue::dword(1));
  EXPECT_EQ(Switches::load(kProduct, std::map<int, std::string>{{3, "b"}}), 0);
  EXPECT_EQ(states(0, 3), (std::vector<bool>{false, false, false, true}));
}

TEST_F(SwitchesTest, StoreWritesTheRegistryButNotTheLoadedState) {
  put("a", RegValue::dword(0));
  Switches::store(kProduct, "a", true);  // not loaded: nothing
  Switches::load(kProduct, std::vector<std::string>{"a"});
  EXPECT_FALSE(Switches::isOn(0));
  Switches::store(kProduct, "a", true);
  EXPECT_FALSE(Switches::isOn(0));
  Switches::reset();
  Switches::load(kProduct, std::vector<std::string>{"a"});
  EXPECT_TRUE(Switches::isOn(0));
  Switches::store("Missing Product", "a", true);  // the key is not created
  RegistryStore::Key k;
  EXPECT_EQ(store->open_key(RegRoot::current_user, "Software\\Korvane\\Missing Product", platform::RegAccess::read, k),
            platform::win_error::file_not_found);
}

TEST_F(SwitchesTest, OverrideFunctionTurnsSwitchesOnOnlyOnceSetUp) {
  put("a", RegValue::dword(1));
  // The function is asked even about -1, an index that no load can fill, as the first answer below
  // shows.
  Switches::setOverride([](int i) { return i == 2 || i == -1; });
  EXPECT_FALSE(Switches::isOn(2));  // nothing loaded yet
  Switches::load(kProduct, std::vector<std::string>{"a", "b"});
  EXPECT_EQ(states(-1, 3), (std::vector<bool>{true, true, false, true, false}));
  Switches::setOverride([](int) { return false; });  // cannot hide a bit that is on
  EXPECT_TRUE(Switches::isOn(0));
  Switches::reset();
  EXPECT_FALSE(Switches::isOn(0));
}

TEST_F(SwitchesTest, ScopedOverridesTurnSwitchesOnForTheirLifetime) {
  Switches::enableOverrides();
  EXPECT_FALSE(Switches::isOn(5));
  {
    // Index 1024 is past the last switch, 1023, and is dropped without harm to the 5 beside it.
    Switches::ScopedOverride outer({5, -1, 1024});
    EXPECT_TRUE(Switches::isOn(5));
    EXPECT_FALSE(Switches::isOn(1024));
    {
      Switches::ScopedOverride inner({1});
      EXPECT_EQ(states(0, 6), (std::vector<bool>{false, true, false, false, false, true, false}));
    }
    // The end of `inner` takes back only its own index 1; the 5 of `outer` stays on.
    EXPECT_EQ(states(0, 6), (std::vector<bool>{false, false, false, false, false, true, false}));
  }
  EXPECT_FALSE(Switches::isOn(5));
  put("a", RegValue::dword(1));
  Switches::load(kProduct, std::vector<std::string>{"a"});  // not in the unset state: nothing
  EXPECT_FALSE(Switches::isOn(0));
  Switches::store(kProduct, "a", false);  // nor does store write
  Switches::reset();
  Switches::load(kProduct, std::vector<std::string>{"a"});
  // On, because the value is still the 1 put above: the store of false wrote nothing.
  EXPECT_TRUE(Switches::isOn(0));
  Switches::ScopedOverride ignored({3});  // loaded: changes nothing
  EXPECT_FALSE(Switches::isOn(3));
}

}  // namespace
