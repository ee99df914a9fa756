#pragma once
// The runtime library's task object: an owning handle to one callable of no
// arguments and no result. Schedulers take tasks as heap-allocated wrappers
// (function_wrapper*), run each once and free it (see run_task).
#include <concepts>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace yq {

class function_wrapper {
 public:
  // The interface of the held callable.
  struct callable {
    virtual ~callable() = default;
    virtual void run() = 0;
  };

  function_wrapper() noexcept = default;
  function_wrapper(std::nullptr_t) noexcept {}

  // Wraps a copy (or the moved value) of `f`. A null function pointer or an
  // empty std::function gives an empty wrapper.
  template <typename F>
  requires(!std::same_as<std::remove_cvref_t<F>, function_wrapper> && std::invocable<std::decay_t<F>&>)
      function_wrapper(F&& f) {
    if (!is_null_target(f)) impl_ = std::make_unique<holder<std::decay_t<F>>>(std::forward<F>(f));
  }

  function_wrapper(function_wrapper&&) noexcept = default;
  function_wrapper& operator=(function_wrapper&&) noexcept = default;
  function_wrapper(const function_wrapper&) = delete;
  function_wrapper& operator=(const function_wrapper&) = delete;
  ~function_wrapper() = default;

  // Runs the callable; an empty wrapper throws std::bad_function_call.
  void run() {
    if (!impl_) throw std::bad_function_call();
    impl_->run();
  }
  void operator()() { run(); }

  explicit operator bool() const noexcept { return impl_ != nullptr; }
  // Destroys the callable; the wrapper is empty afterwards.
  void reset() noexcept { impl_.reset(); }

  // A heap-allocated task for the schedulers.
  template <typename F>
  static function_wrapper* make_task(F&& f) {
    return new function_wrapper(std::forward<F>(f));
  }

  // For schedulers that would otherwise meet an empty task on a worker
  // thread: frees a null or empty task and throws std::bad_function_call;
  // does nothing for a task with a callable.
  static void refuse_empty(function_wrapper* task) {
    if (task && *task) return;
    delete task;
    throw std::bad_function_call();
  }

  // Takes ownership of a task, runs it once and frees it, also when the run
  // throws (the exception then propagates). A null task is only a
  // std::bad_function_call.
  static void run_task(function_wrapper* task) {
    std::unique_ptr<function_wrapper> owned(task);
    if (!owned) throw std::bad_function_call();
    owned->run();
  }

 private:
  template <typename F>
  struct holder final : callable {
    template <typename G>
    explicit holder(G&& g) : fn(std::forward<G>(g)) {}
    void run() override { std::invoke(fn); }
    F fn;
  };

  template <typename T>
  struct is_std_function : std::false_type {};
  template <typename Sig>
  struct is_std_function<std::function<Sig>> : std::true_type {};

  template <typename F>
  static bool is_null_target(const F& f) noexcept {
    using D = std::decay_t<F>;
    if constexpr (std::is_function_v<std::remove_reference_t<F>>) {
      return false;  // a function itself, never null
    } else if constexpr (std::is_pointer_v<D> || std::is_member_pointer_v<D>) {
      return f == nullptr;
    } else if constexpr (is_std_function<D>::value) {
      return !f;
    } else {
      return false;
    }
  }

  std::unique_ptr<callable> impl_;
};

}  // namespace yq
