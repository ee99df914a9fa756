#pragma once
// A callable wrapper over a call signature that always holds a target.
// Construction from a null function pointer, a null member pointer or an
// empty std::function is refused with std::invalid_argument, and a literal
// nullptr does not compile. Copies share nothing with the original; a "moved"
// nonnull_function is copied, so no object of this type is ever empty.
#include <concepts>
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace yq {

template <typename Signature>
class nonnull_function;

template <typename R, typename... Args>
class nonnull_function<R(Args...)> {
 public:
  using result_type = R;

  template <typename F>
  requires(!std::same_as<std::remove_cvref_t<F>, nonnull_function> &&
           std::is_invocable_r_v<R, std::decay_t<F>&, Args...>) nonnull_function(F&& f)
      : fn_(std::forward<F>(f)) {
    if (!fn_) throw std::invalid_argument("nonnull_function: the target is empty");
  }

  nonnull_function(std::nullptr_t) = delete;

  // Copying keeps the target; there are deliberately no move operations (a
  // moved-from std::function would be empty), so rvalues are copied.
  nonnull_function(const nonnull_function&) = default;
  nonnull_function& operator=(const nonnull_function&) = default;
  ~nonnull_function() = default;

  R operator()(Args... args) const { return fn_(std::forward<Args>(args)...); }

  // Always true; present so that code written for std::function reads the same.
  explicit operator bool() const noexcept { return true; }

  const std::function<R(Args...)>& function() const noexcept { return fn_; }

 private:
  std::function<R(Args...)> fn_;
};

}  // namespace yq
