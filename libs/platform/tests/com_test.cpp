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
    EXPECT_EQ(platform::co_initialize_ex(ComModel::multithreaded), hr::s_false);
    EXPECT_EQ(platform::co_initialize_ex(ComModel::apartment_threaded), hr::rpc_e_changed_mode);
    EXPECT_EQ(current_com_apartment().references, 2u);  // the refused call does not count
    EXPECT_EQ(current_com_apartment().model, ComModel::multithreaded);

    platform::co_uninitialize();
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
      platform::co_uninitialize();
      EXPECT_EQ(refusing->uninitialized, 1);
    }
    EXPECT_EQ(platform::co_initialize_ex(ComModel::multithreaded), hr::s_ok);
    platform::co_uninitialize();
  });
  EXPECT_TRUE(platform::failed(hr::rpc_e_changed_mode));
  EXPECT_TRUE(platform::succeeded(hr::s_false));
}

}  // namespace
