/*
 * Tests two holders for callables: function_wrapper, which may be empty and then throws when run,
 * and nonnull_function, which refuses an empty target at construction. Lifetimes are observed from
 * outside, through counters that a Probe shares with the test or a weak pointer to something a
 * lambda captured. This shows whether a callable was run, moved or freed even after the wrapper
 * has taken it over.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "yq/function_wrapper.hpp"
#include "yq/nonnull_function.hpp"

namespace {

// Counts live copies of itself and calls of itself.
struct Probe {
  // The counters are shared, so the test can still read them after every Probe is gone.
  std::shared_ptr<int> calls;
  std::shared_ptr<int> alive;
  Probe(std::shared_ptr<int> c, std::shared_ptr<int> a) : calls(std::move(c)), alive(std::move(a)) { ++*alive; }
  Probe(const Probe& o) : calls(o.calls), alive(o.alive) { ++*alive; }
  // Copies the pointers instead of taking them, because the moved-from Probe is still destroyed
  // later and its destructor uses alive. Taking them would leave a null pointer there.
  Probe(Probe&& o) noexcept : calls(o.calls), alive(o.alive) { ++*alive; }
  ~Probe() { --*alive; }
  void operator()() const { ++*calls; }
};

void free_function_target() {}

// --- function_wrapper ------------------------------------------------------

TEST(FunctionWrapper, RunsItsCallableAndDestroysIt) {
  auto calls = std::make_shared<int>(0);
  auto alive = std::make_shared<int>(0);
  {
    // The temporary Probe dies at the end of this statement, so the count of 1 below is the
    // wrapper's own callable.
    yq::function_wrapper w(Probe(calls, alive));
    EXPECT_TRUE(static_cast<bool>(w));
    EXPECT_EQ(*alive, 1);
    w.run();
    w();
    EXPECT_EQ(*calls, 2);

    // Moving empties the source and leaves one live callable, now owned by the target.
    yq::function_wrapper moved(std::move(w));
    EXPECT_FALSE(static_cast<bool>(w));
    EXPECT_EQ(*alive, 1);
    moved.reset();
    EXPECT_EQ(*alive, 0);
  }
  // A callable destroyed twice would bring this count below zero.
  EXPECT_EQ(*alive, 0);
}

TEST(FunctionWrapper, EmptyWrappersThrowBadFunctionCall) {
  yq::function_wrapper empty;
  EXPECT_FALSE(static_cast<bool>(empty));
  EXPECT_THROW(empty.run(), std::bad_function_call);

  void (*null_pointer)() = nullptr;
  yq::function_wrapper from_null(null_pointer);
  EXPECT_FALSE(static_cast<bool>(from_null));
  EXPECT_THROW(from_null.run(), std::bad_function_call);

  // The braces are needed: with parentheses this line would declare a function.
  yq::function_wrapper from_empty_function{std::function<void()>()};
  EXPECT_FALSE(static_cast<bool>(from_empty_function));
  EXPECT_THROW(from_empty_function.run(), std::bad_function_call);

  yq::function_wrapper from_function(free_function_target);
  EXPECT_TRUE(static_cast<bool>(from_function));
  EXPECT_NO_THROW(from_function.run());
}

TEST(FunctionWrapper, HoldsMoveOnlyCallables) {
  auto value = std::make_unique<int>(41);
  int seen = 0;
  // Capturing a unique_ptr makes the lambda move-only, so std::function could not hold it.
  yq::function_wrapper w([v = std::move(value), &seen] { seen = *v + 1; });
  w.run();
  EXPECT_EQ(seen, 42);
}

TEST(FunctionWrapper, TaskIsRunOnceAndFreedAlsoWhenItThrows) {
  auto calls = std::make_shared<int>(0);
  auto alive = std::make_shared<int>(0);
  yq::function_wrapper::run_task(yq::function_wrapper::make_task(Probe(calls, alive)));
  EXPECT_EQ(*calls, 1);
  EXPECT_EQ(*alive, 0);

  auto guard = std::make_shared<int>(0);
  // The lambda becomes the only owner of the integer, so the weak pointer expires exactly when the
  // callable is destroyed.
  std::weak_ptr<int> watch = guard;
  yq::function_wrapper* throwing =
      yq::function_wrapper::make_task([g = std::move(guard)] { throw std::runtime_error("task failed"); });
  EXPECT_THROW(yq::function_wrapper::run_task(throwing), std::runtime_error);
  EXPECT_TRUE(watch.expired()) << "the task's callable was not freed";

  // run_task takes ownership of the heap object, so the test doesn't delete it. A null task is
  // reported with the same exception as an empty one.
  EXPECT_THROW(yq::function_wrapper::run_task(new yq::function_wrapper()), std::bad_function_call);
  EXPECT_THROW(yq::function_wrapper::run_task(nullptr), std::bad_function_call);
}

// --- nonnull_function ------------------------------------------------------

using ReadCompletion = yq::nonnull_function<void(std::error_code, std::span<const std::byte>)>;
using WriteCompletion = yq::nonnull_function<void(std::error_code, std::uint64_t)>;

TEST(NonnullFunction, RefusesEmptyTargets) {
  EXPECT_THROW(WriteCompletion(std::function<void(std::error_code, std::uint64_t)>()), std::invalid_argument);
  void (*null_pointer)(std::error_code, std::uint64_t) = nullptr;
  // Braces again, since WriteCompletion(null_pointer) as a statement would declare a variable.
  EXPECT_THROW(WriteCompletion{null_pointer}, std::invalid_argument);
  // An empty std::function of another, compatible signature is empty too.
  EXPECT_THROW(WriteCompletion(std::function<void(std::error_code, unsigned long long)>()), std::invalid_argument);
  // These cases are rejected at compile time, while an empty function object can only be detected
  // at run time.
  static_assert(!std::is_constructible_v<WriteCompletion, std::nullptr_t>);
  static_assert(!std::is_default_constructible_v<WriteCompletion>);
  static_assert(!std::is_constructible_v<WriteCompletion, int>);
}

TEST(NonnullFunction, CallsItsTargetWithTheArguments) {
  std::error_code seen_error;
  std::vector<std::byte> seen_bytes;
  ReadCompletion read([&](std::error_code ec, std::span<const std::byte> bytes) {
    seen_error = ec;
    // The bytes are copied because a span doesn't own what it refers to.
    seen_bytes.assign(bytes.begin(), bytes.end());
  });
  const std::byte data[] = {std::byte{1}, std::byte{2}, std::byte{3}};
  read(std::make_error_code(std::errc::timed_out), data);
  EXPECT_EQ(seen_error, std::make_error_code(std::errc::timed_out));
  EXPECT_EQ(seen_bytes, std::vector<std::byte>(std::begin(data), std::end(data)));

  yq::nonnull_function<int(int)> twice([](int x) { return 2 * x; });
  EXPECT_EQ(twice(21), 42);
}

TEST(NonnullFunction, StoredInAStdFunctionAndCalledOnce) {
  std::uint64_t written = 0;
  int calls = 0;
  WriteCompletion done([&](std::error_code ec, std::uint64_t n) {
    EXPECT_FALSE(ec);
    written = n;
    ++calls;
  });
  // The std::function gets a copy of done, whose lambda still refers to the same local counters.
  std::function<void(std::error_code, std::uint64_t)> pending = done;
  ASSERT_TRUE(static_cast<bool>(pending));
  pending(std::error_code(), 4096);
  EXPECT_EQ(written, 4096u);
  EXPECT_EQ(calls, 1);
}

TEST(NonnullFunction, NeverEmptyAfterMoves) {
  int calls = 0;
  WriteCompletion a([&](std::error_code, std::uint64_t) { ++calls; });
  WriteCompletion b(std::move(a));
  a(std::error_code(), 1);  // a moved-from object still holds its target
  b(std::error_code(), 2);
  // This target counts nothing, so the total of 4 also proves that the assignment replaced it: a,
  // b, b again and c each add one.
  WriteCompletion c([](std::error_code, std::uint64_t) {});
  c = std::move(b);
  b(std::error_code(), 3);
  c(std::error_code(), 4);
  EXPECT_EQ(calls, 4);
}

}  // namespace
