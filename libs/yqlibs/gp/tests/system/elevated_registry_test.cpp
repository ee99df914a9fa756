/*
 * Checks how threads share the elevated registry broker: who starts the server object, who may
 * fetch it from the global interface table, and who takes the registration back. Each test calls
 * the init, acquire, release and deinit functions, then looks at the shared
 * `elevatedRegistryState` and at the simulated server's start count to see which road an acquire
 * took. The init thread keeps its registration until deinit, while another registering thread
 * gives it up with its last release. The last two tests cover the elevation flag and the user
 * account control check that depends on it.
 */
#include "yq/gp/system/ElevatedRegistry.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/com.hpp"
#include "platform/console.hpp"
#include "platform/process_identity.hpp"
#include "platform/registry_store.hpp"
#include "platform/sim/elevated_registry.hpp"
#include "platform/testing/threads.hpp"

namespace {

using namespace YQ::GP;
using platform::RegRoot;
using platform::RegValue;
using platform::testing::on_new_thread;

constexpr std::uint32_t userId = 1000;
constexpr const char* policyKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";

// Runs `fn` on a new thread that is in a COM apartment.
void onComThread(const std::function<void()>& fn) {
  on_new_thread([&] {
    ASSERT_EQ(platform::co_initialize_ex(platform::ComModel::apartment_threaded), platform::hresult::s_ok);
    // A failed ASSERT inside `fn` returns from `fn` only, so the apartment is still closed below.
    fn();
    platform::co_uninitialize();
  });
}

// A process of an ordinary user over a store and a server of the test's own.
// Every test gives back what it acquired and leaves the support
// uninitialised.
class ElevatedRegistryTest : public ::testing::Test {
 protected:
  // The body runs before the members are destroyed, so deinit still finds the test's store, server
  // and identity installed. An entry left in `threads` means that a test acquired more often than
  // it released.
  ~ElevatedRegistryTest() override {
    deinitElevatedRegistry();
    EXPECT_TRUE(DETAIL::elevatedRegistryState.threads.empty());
    // A registration no thread revoked is the test's own to clear.
    auto& s = DETAIL::elevatedRegistryState;
    if (s.cookie != 0) platform::global_interface_table().revoke_interface(s.cookie);
    // The state outlives the fixture object, so a cookie left here would make the next test's
    // acquire look up a revoked registration.
    s.cookie = 0;
    s.registeringThread = 0;
  }

  static std::uint32_t cookie() {
    std::lock_guard lock(brokerTableMutex());
    return DETAIL::elevatedRegistryState.cookie;
  }
  // No entry and a count of zero are different answers: a thread whose last use is released has
  // its entry removed, which reads as nullopt and not as 0.
  static std::optional<std::uint64_t> uses(std::uint32_t thread) {
    std::lock_guard lock(brokerTableMutex());
    const auto& threads = DETAIL::elevatedRegistryState.threads;
    const auto it = threads.find(thread);
    if (it == threads.end()) return std::nullopt;
    return it->second.uses;
  }

  // Each scope is built from the pointer declared just before it, so the order of these members
  // matters.
  std::shared_ptr<platform::RegistryStore> store_ = std::make_shared<platform::RegistryStore>();
  platform::ScopedRegistryStore storeScope_{store_};
  std::shared_ptr<platform::SimElevatedRegistry> server_ = std::make_shared<platform::SimElevatedRegistry>();
  platform::ScopedElevatedRegistryServer serverScope_{server_};
  platform::ScopedProcessIdentity identity_{platform::make_fixed_identity(userId)};
};

TEST_F(ElevatedRegistryTest, UsesAreCountedPerThread) {
  ASSERT_TRUE(initElevatedRegistry());  // this thread is the init thread and has COM
  const std::uint32_t self = platform::current_thread_id();
  IElevatedRegistryBroker* first = acquireElevatedRegistry();
  ASSERT_NE(first, nullptr);
  // Both spellings of acquire add to the same count, and both spellings of release take from it: 2
  // after this line, then 1, then no entry.
  EXPECT_EQ(acquireElevatedRegistryBroker(), first);
  EXPECT_EQ(uses(self), 2u);
  EXPECT_NE(cookie(), 0u);

  // A release on a thread without an entry, or of another object, is ignored.
  on_new_thread([&] { releaseElevatedRegistry(first); });
  // An address that differs from the acquired object. No broker stands behind it, so release has
  // to turn it down without calling through it.
  int other = 0;
  releaseElevatedRegistry(reinterpret_cast<IElevatedRegistryBroker*>(&other));
  EXPECT_EQ(uses(self), 2u);

  releaseElevatedRegistry(first);
  EXPECT_EQ(uses(self), 1u);
  releaseElevatedRegistryBroker(first);
  EXPECT_EQ(uses(self), std::nullopt);
  // The init thread keeps the registration: the next acquire comes from the table.
  EXPECT_NE(cookie(), 0u);
  IElevatedRegistryBroker* again = acquireElevatedRegistry();
  EXPECT_EQ(again, first);
  // Still one start after three acquires: the entry was gone, but the registration was not, so no
  // second server was needed.
  EXPECT_EQ(server_->starts(), 1u);
  releaseElevatedRegistry(again);
}

TEST_F(ElevatedRegistryTest, ASecondThreadIsServedFromTheTable) {
  ASSERT_TRUE(initElevatedRegistry());
  IElevatedRegistryBroker* mine = acquireElevatedRegistry();
  ASSERT_NE(mine, nullptr);
  // Kept for the comparison after the other thread has ended; an equal cookie shows that its
  // release neither revoked nor replaced the registration.
  const std::uint32_t registered = cookie();
  onComThread([&] {
    IElevatedRegistryBroker* theirs = acquireElevatedRegistry();
    EXPECT_EQ(theirs, mine);  // in-process: the object itself
    EXPECT_EQ(uses(platform::current_thread_id()), 1u);
    releaseElevatedRegistry(theirs);
    EXPECT_EQ(uses(platform::current_thread_id()), std::nullopt);
  });
  // One connector call in all; the second thread never revokes.
  EXPECT_EQ(server_->starts(), 1u);
  EXPECT_EQ(cookie(), registered);
  releaseElevatedRegistry(mine);
}

TEST_F(ElevatedRegistryTest, ARegisteringThreadOtherThanTheInitThreadRevokesAtItsLastRelease) {
  ASSERT_TRUE(initElevatedRegistry());
  // The table is shared by the whole process, so the test compares sizes with this starting value
  // and does not assume an empty table.
  const std::size_t tableBefore = platform::global_interface_table().size();
  onComThread([&] {
    IElevatedRegistryBroker* object = acquireElevatedRegistry();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(platform::global_interface_table().size(), tableBefore + 1);
    EXPECT_EQ(acquireElevatedRegistry(), object);
    releaseElevatedRegistry(object);
    // Two acquires need two releases: the first takes the count from 2 to 1 and leaves the cookie,
    // the second reaches 0 and revokes it.
    EXPECT_NE(cookie(), 0u);
    releaseElevatedRegistry(object);
    EXPECT_EQ(cookie(), 0u);
    EXPECT_EQ(DETAIL::elevatedRegistryState.registeringThread, 0u);
  });
  EXPECT_EQ(platform::global_interface_table().size(), tableBefore);
  // The next thread starts a new object (and would see a new prompt).
  onComThread([&] {
    IElevatedRegistryBroker* object = acquireElevatedRegistry();
    ASSERT_NE(object, nullptr);
    releaseElevatedRegistry(object);
  });
  EXPECT_EQ(server_->starts(), 2u);
}

TEST_F(ElevatedRegistryTest, DeinitRevokesTheRegistrationButLeavesTheEntries) {
  ASSERT_TRUE(initElevatedRegistry());
  IElevatedRegistryBroker* object = acquireElevatedRegistry();
  ASSERT_NE(object, nullptr);
  // Called while this thread still holds one use, so the registration goes but the count of 1
  // stays.
  deinitElevatedRegistry();
  EXPECT_EQ(cookie(), 0u);
  EXPECT_EQ(DETAIL::elevatedRegistryState.initThread.load(), 0u);
  EXPECT_EQ(uses(platform::current_thread_id()), 1u);
  // This thread keeps its object; others start a new one.
  onComThread([&] {
    IElevatedRegistryBroker* other = acquireElevatedRegistry();
    EXPECT_NE(other, nullptr);
    releaseElevatedRegistry(other);
  });
  EXPECT_EQ(server_->starts(), 2u);
  // Release still works after deinit, and it is required here: the fixture's destructor expects no
  // entries.
  releaseElevatedRegistry(object);
  EXPECT_EQ(uses(platform::current_thread_id()), std::nullopt);
}

TEST_F(ElevatedRegistryTest, FailuresGiveNullAndTheNextAcquireTriesAgain) {
  // Without COM on the thread nothing is started.
  on_new_thread([] { EXPECT_EQ(acquireElevatedRegistry(), nullptr); });
  EXPECT_EQ(server_->starts(), 0u);
  onComThread([&] {
    for (auto consent :
         {platform::SimElevatedRegistry::Consent::decline, platform::SimElevatedRegistry::Consent::fail_to_start}) {
      server_->set_consent(consent);
      EXPECT_EQ(acquireElevatedRegistry(), nullptr);
      // A failed acquire leaves neither an entry nor a cookie, so the caller has nothing to
      // release.
      EXPECT_EQ(uses(platform::current_thread_id()), std::nullopt);
      EXPECT_EQ(cookie(), 0u);
    }
    server_->set_consent(platform::SimElevatedRegistry::Consent::grant);
    IElevatedRegistryBroker* object = acquireElevatedRegistry();
    ASSERT_NE(object, nullptr);
    releaseElevatedRegistry(object);
  });
  // One start for each consent setting: declined, failed to start and granted. Attempts that fail
  // are counted too.
  EXPECT_EQ(server_->starts(), 3u);
}

TEST_F(ElevatedRegistryTest, ASecondInitFailsButRefreshesTheElevationFlag) {
  on_new_thread([] {
    // This counts as the one initialisation, which is why both calls of initElevatedRegistry below
    // return false. A fresh thread is used so that the apartment can be checked at the end.
    ASSERT_TRUE(initializeComForElevation());
    EXPECT_FALSE(processIsElevated.load());
    {
      platform::ScopedProcessIdentity root(platform::make_fixed_identity(0));
      EXPECT_TRUE(checkProcessElevated());
      EXPECT_FALSE(initElevatedRegistry());
      EXPECT_TRUE(processIsElevated.load());
    }
    // The scope above has ended and user 1000 is back, so the refused call turns the flag from
    // true to false.
    EXPECT_FALSE(initElevatedRegistry());
    EXPECT_FALSE(processIsElevated.load());
    // Done once, undone once: the thread's apartment is balanced again.
    deinitElevatedRegistry();
    EXPECT_FALSE(platform::current_com_apartment().initialized);
    ASSERT_TRUE(initElevatedRegistry());
    deinitElevatedRegistry();
  });
}

TEST_F(ElevatedRegistryTest, UserAccountControlFollowsTheEffectiveUserAndThePolicy) {
  enum class Policy { noKey, noValue, zero, one, text };
  struct Case {
    std::uint32_t uid;
    Policy policy;
    bool enabled;
  };
  // User 0 gets false even with the policy at 1. For an ordinary user a missing key, a missing
  // value and 0 all mean off.
  const Case cases[] = {
      {0, Policy::one, false},          {0, Policy::noKey, false},     {userId, Policy::noKey, false},
      {userId, Policy::noValue, false}, {userId, Policy::zero, false}, {userId, Policy::one, true},
      {userId, Policy::text, true},  // a value that cannot be read as a number counts as on
  };
  for (const Case& c : cases) {
    auto store = std::make_shared<platform::RegistryStore>();
    if (c.policy != Policy::noKey) {
      platform::RegistryStore::Key key;
      ASSERT_EQ(store->create_key(RegRoot::local_machine, policyKey, key), platform::win_error::success);
      if (c.policy == Policy::zero) store->set_value(key, "EnableLUA", RegValue::dword(0));
      if (c.policy == Policy::one) store->set_value(key, "EnableLUA", RegValue::dword(1));
      if (c.policy == Policy::text) store->set_value(key, "EnableLUA", RegValue::string("1"));
    }
    // Set only after the policy has been written, since the root of an ordinary user refuses
    // writes from here on.
    store->set_read_only(RegRoot::local_machine, c.uid != 0);
    platform::ScopedRegistryStore storeScope(store);
    platform::ScopedProcessIdentity identity(platform::make_fixed_identity(c.uid));
    // Runs after the identity is installed because it sets `processIsElevated` from it; the deinit
    // at the end lets the next case start afresh.
    initElevatedRegistry();
    EXPECT_EQ(processIsElevated.load(), c.uid == 0);
    EXPECT_EQ(isUACEnabled(), c.enabled) << c.uid << " " << static_cast<int>(c.policy);
    deinitElevatedRegistry();
  }
}

}  // namespace
