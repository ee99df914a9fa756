/*
 * Checks the COM apartment state of a thread, the runtime that can be put in its place, and the
 * global interface table. Apartment state belongs to one thread, so each apartment test runs its
 * body through on_new_thread and starts with nothing initialised. The table is shared between
 * threads, so its test compares sizes with a starting value and revokes what it registers.
 */
#include "platform/com.hpp"

#include <gtest/gtest.h>

#include "platform/testing/threads.hpp"

namespace {

using platform::ComModel;
using platform::current_com_apartment;
using platform::testing::on_new_thread;
namespace hr = platform::hresult;

TEST(ComApartments, FirstInitialisationPicksTheModelAndLaterOnesCount) {
  on_new_thread([] {
    EXPECT_FALSE(current_com_apartment().initialized);
    EXPECT_EQ(platform::co_initialize_ex(ComModel::multithreaded), hr::s_ok);
    // s_false is still a success: it adds a reference and needs a co_uninitialize of its own.
    EXPECT_EQ(platform::co_initialize_ex(ComModel::multithreaded), hr::s_false);
    EXPECT_EQ(platform::co_initialize_ex(ComModel::apartment_threaded), hr::rpc_e_changed_mode);
    EXPECT_EQ(current_com_apartment().references, 2u);  // the refused call does not count
    EXPECT_EQ(current_com_apartment().model, ComModel::multithreaded);

    platform::co_uninitialize();
    // The count has gone from 2 to 1, so the apartment outlives the first call and ends with the
    // second.
    EXPECT_TRUE(current_com_apartment().initialized);
    platform::co_uninitialize();
    EXPECT_FALSE(current_com_apartment().initialized);
    platform::co_uninitialize();  // unbalanced: nothing happens
    EXPECT_FALSE(current_com_apartment().initialized);

    // Once uninitialised, the thread may pick the other model.
    EXPECT_EQ(platform::co_initialize_ex(ComModel::apartment_threaded), hr::s_ok);
    EXPECT_EQ(platform::co_initialize_ex(ComModel::multithreaded), hr::rpc_e_changed_mode);
    platform::co_uninitialize();
  });
}

TEST(ComApartments, EachThreadHasItsOwnApartment) {
  on_new_thread([] {
    ASSERT_EQ(platform::co_initialize_ex(ComModel::apartment_threaded), hr::s_ok);
    // The outer thread is still apartment-threaded here. If the two threads shared their state,
    // the inner request for the other model would give rpc_e_changed_mode.
    on_new_thread([] {
      EXPECT_FALSE(current_com_apartment().initialized);
      EXPECT_EQ(platform::co_initialize_ex(ComModel::multithreaded), hr::s_ok);
      platform::co_uninitialize();
    });
    EXPECT_EQ(current_com_apartment().model, ComModel::apartment_threaded);
    platform::co_uninitialize();
  });
}

TEST(ComApartments, AnInstalledRuntimeAnswersInsteadAndTheDefaultReturns) {
  struct Refusing final : platform::ComRuntime {
    platform::HResult initialize(ComModel) override { return hr::e_outofmemory; }
    void uninitialize() override { ++uninitialized; }
    int uninitialized = 0;
  };
  auto refusing = std::make_shared<Refusing>();
  on_new_thread([&] {
    {
      platform::ScopedComRuntime scope(refusing);
      EXPECT_EQ(platform::co_initialize_ex(ComModel::multithreaded), hr::e_outofmemory);
      // The initialisation failed, yet this call is still passed on: balancing the calls is left
      // to the installed runtime.
      platform::co_uninitialize();
      EXPECT_EQ(refusing->uninitialized, 1);
    }
    // s_ok rather than s_false shows that the refused call left no reference behind in the default
    // runtime.
    EXPECT_EQ(platform::co_initialize_ex(ComModel::multithreaded), hr::s_ok);
    platform::co_uninitialize();
  });
  EXPECT_TRUE(platform::failed(hr::rpc_e_changed_mode));
  EXPECT_TRUE(platform::succeeded(hr::s_false));
}

struct Shape {
  virtual ~Shape() = default;
};
struct Other {};

TEST(GlobalInterfaceTable, HandsTheRegisteredObjectToOtherThreadsUntilRevoked) {
  auto& table = platform::global_interface_table();
  const std::size_t before = table.size();
  auto shape = std::make_shared<Shape>();
  std::uint32_t a = 0, b = 0;
  ASSERT_EQ(table.register_interface(shape, a), hr::s_ok);
  // The same object registered twice gets two cookies, and each must be revoked separately.
  ASSERT_EQ(table.register_interface(shape, b), hr::s_ok);
  EXPECT_NE(a, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(table.size(), before + 2);

  on_new_thread([&] {
    std::shared_ptr<Shape> got;
    ASSERT_EQ(table.get_interface(a, got), hr::s_ok);
    EXPECT_EQ(got, shape);
    // The cookie is valid but the type is unrelated to Shape, so the error differs from the one
    // for a revoked cookie.
    std::shared_ptr<Other> wrong;
    EXPECT_EQ(table.get_interface(a, wrong), hr::e_nointerface);
    EXPECT_EQ(wrong, nullptr);
  });

  EXPECT_EQ(table.revoke_interface(a), hr::s_ok);
  EXPECT_EQ(table.revoke_interface(a), hr::e_invalidarg);
  std::shared_ptr<Shape> gone;
  EXPECT_EQ(table.get_interface(a, gone), hr::e_invalidarg);
  EXPECT_EQ(gone, nullptr);
  EXPECT_EQ(table.revoke_interface(b), hr::s_ok);
  EXPECT_EQ(table.size(), before);
  // The table held a share of the object until revoked.
  EXPECT_EQ(shape.use_count(), 1);
  // Starts at 7 so that the later check for 0 proves the refused call wrote to it.
  std::uint32_t none = 7;
  EXPECT_EQ(table.register_interface(std::shared_ptr<Shape>(), none), hr::e_invalidarg);
  EXPECT_EQ(none, 0u);
}

}  // namespace
