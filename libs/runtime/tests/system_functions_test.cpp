/*
 * Exercises loading system libraries by name, the tables of function pointers looked up in them,
 * and the helper that runs a task in a window's DPI awareness context. A scoped map points the
 * Windows library names at a fake library; tables built while it is in force find some functions
 * there and hold null for the rest. The last tests switch a thread's context, so they work on new
 * threads and leave the test runner's own thread alone.
 */
#include "yq/system_functions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "platform/testing/threads.hpp"

namespace {

using platform::testing::on_new_thread;

const auto unaware = reinterpret_cast<yq::dpi_awareness_context>(static_cast<std::intptr_t>(-1));
const auto per_monitor = reinterpret_cast<yq::dpi_awareness_context>(static_cast<std::intptr_t>(-4));
// Carries the same number as per_monitor, and the tests below expect a task run for this window to
// see that context.
const auto window = reinterpret_cast<yq::window_handle>(static_cast<std::intptr_t>(-4));

// All three names lead to the same library, so a null entry in a table means that the library
// lacks the function, not that the name was unknown.
platform::LibraryMap fake_libraries() {
  return {
      {"User32.dll", YQ_FAKE_DPI_LIBRARY}, {"Shcore.dll", YQ_FAKE_DPI_LIBRARY}, {"Kernel32.dll", YQ_FAKE_DPI_LIBRARY}};
}

TEST(LoadedLibrary, LoadsByMappedNameAndMovesItsHandle) {
  platform::ScopedLibraryMap scope(fake_libraries());
  yq::loaded_library missing("Gdi32.dll", false);
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.address("GetDpiForSystem"), nullptr);

  // The case differs from the mapped User32.dll and the load still succeeds, so names match
  // without regard to case.
  yq::loaded_library user32("user32.DLL", false);
  ASSERT_TRUE(user32);
  EXPECT_NE(user32.address("GetDpiForSystem"), nullptr);
  EXPECT_EQ(user32.address("GetDpiForWindow"), nullptr);

  yq::loaded_library kept("User32.dll", true);
  yq::loaded_library moved(std::move(kept));
  // A move takes both the handle and the keep-loaded flag, so the source ends up empty with its
  // flag cleared.
  EXPECT_FALSE(kept);
  EXPECT_FALSE(kept.keep_loaded());
  EXPECT_TRUE(moved);
  EXPECT_TRUE(moved.keep_loaded());
  moved = std::move(user32);
  EXPECT_FALSE(user32);
  // Assignment replaces the flag along with the handle: moved held true and now has the false of
  // user32.
  EXPECT_FALSE(moved.keep_loaded());
  EXPECT_NE(moved.address("GetDpiForSystem"), nullptr);
}

TEST(DpiFunctionTables, AMissingFunctionIsNullWhileTheOthersWork) {
  platform::ScopedLibraryMap scope(fake_libraries());
  const yq::user32_dpi_functions user32(yq::loaded_library(yq::user32_dpi_functions::library_name, true));
  EXPECT_EQ(user32.get_dpi_for_window(), nullptr);
  ASSERT_NE(user32.get_dpi_for_system(), nullptr);
  EXPECT_EQ(user32.get_dpi_for_system()(), 144u);
  ASSERT_NE(user32.are_dpi_awareness_contexts_equal(), nullptr);
  EXPECT_TRUE(user32.are_dpi_awareness_contexts_equal()(unaware, unaware));
  EXPECT_NE(user32.get_window_dpi_awareness_context(), nullptr);
  EXPECT_NE(user32.get_thread_dpi_awareness_context(), nullptr);
  EXPECT_NE(user32.set_thread_dpi_awareness_context(), nullptr);
  EXPECT_EQ(user32.adjust_window_rect_ex_for_dpi(), nullptr);
  EXPECT_EQ(user32.get_window_dpi_hosting_behavior(), nullptr);

  const yq::shcore_dpi_functions shcore(yq::loaded_library(yq::shcore_dpi_functions::library_name, true));
  EXPECT_EQ(shcore.set_process_dpi_awareness(), nullptr);
  ASSERT_NE(shcore.get_dpi_for_monitor(), nullptr);
  // Starting at 0 and expecting two different values shows that both outputs are written and not
  // swapped.
  std::uint32_t x = 0, y = 0;
  EXPECT_EQ(shcore.get_dpi_for_monitor()(window, 0, &x, &y), platform::hresult::s_ok);
  EXPECT_EQ(x, 96u);
  EXPECT_EQ(y, 120u);

  const yq::kernel32_thread_description_functions kernel32(
      yq::loaded_library(yq::kernel32_thread_description_functions::library_name, true));
  EXPECT_TRUE(kernel32.library());
  EXPECT_EQ(kernel32.get_thread_description(), nullptr);
  EXPECT_EQ(kernel32.set_thread_description(), nullptr);
}

TEST(DpiFunctionTables, ProcessTablesFindNoLibraryWithTheDefaultMap) {
  // get() hands out one object for the whole process, so no fake map may be in force when it is
  // asked here.
  ASSERT_TRUE(platform::library_map().empty());
  const auto& user32 = yq::user32_dpi_functions::get();
  EXPECT_EQ(&user32, &yq::user32_dpi_functions::get());
  EXPECT_FALSE(user32.library());
  EXPECT_TRUE(user32.library().keep_loaded());
  EXPECT_EQ(user32.get_dpi_for_window(), nullptr);
  EXPECT_EQ(user32.get_dpi_for_system(), nullptr);
  EXPECT_EQ(user32.set_thread_dpi_awareness_context(), nullptr);
  EXPECT_EQ(yq::shcore_dpi_functions::get().get_dpi_for_monitor(), nullptr);
  EXPECT_EQ(yq::kernel32_thread_description_functions::get().set_thread_description(), nullptr);

  // Without the functions the task just runs.
  int runs = 0;
  yq::function_wrapper task([&] { ++runs; });
  yq::run_with_window_dpi_awareness(window, task);
  EXPECT_EQ(runs, 1);
}

class RunWithWindowDpiAwareness : public testing::Test {
 protected:
  // Must stay declared before user32_: members are built in this order, and user32_ finds its
  // library through the map.
  platform::ScopedLibraryMap scope_{fake_libraries()};
  yq::user32_dpi_functions user32_{yq::loaded_library(yq::user32_dpi_functions::library_name, false)};

  yq::dpi_awareness_context thread_context() const { return user32_.get_thread_dpi_awareness_context()(); }
};

TEST_F(RunWithWindowDpiAwareness, TheTaskRunsInTheWindowsContextWhichIsThenRestored) {
  on_new_thread([&] {
    ASSERT_EQ(thread_context(), unaware);
    yq::dpi_awareness_context inside = nullptr;
    yq::function_wrapper task([&] { inside = thread_context(); });
    yq::run_with_window_dpi_awareness(user32_, window, task);
    EXPECT_EQ(inside, per_monitor);
    EXPECT_EQ(thread_context(), unaware);
    EXPECT_TRUE(task);  // not consumed
    yq::run_with_window_dpi_awareness(user32_, window, task);
    EXPECT_EQ(inside, per_monitor);

    // A window without a context leaves the thread's context alone.
    yq::run_with_window_dpi_awareness(user32_, nullptr, task);
    // inside still held per_monitor from the run before, so this value also proves that the task
    // ran.
    EXPECT_EQ(inside, unaware);
  });
}

TEST_F(RunWithWindowDpiAwareness, TheContextIsRestoredWhenTheTaskThrows) {
  on_new_thread([&] {
    yq::function_wrapper throwing([&] {
      // Without this check the restore test below would pass even if the context had never been
      // switched.
      EXPECT_EQ(thread_context(), per_monitor);
      throw std::runtime_error("task failed");
    });
    EXPECT_THROW(yq::run_with_window_dpi_awareness(user32_, window, throwing), std::runtime_error);
    EXPECT_EQ(thread_context(), unaware);

    yq::function_wrapper empty;
    EXPECT_THROW(yq::run_with_window_dpi_awareness(user32_, window, empty), std::bad_function_call);
    EXPECT_EQ(thread_context(), unaware);
  });
}

}  // namespace
