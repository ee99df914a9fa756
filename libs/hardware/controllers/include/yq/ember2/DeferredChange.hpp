// A change of something that running calls use (a listener, a callback, a
// converter), requested from inside such a call: a listener that replaces
// itself, a callback that removes itself. The change waits until the
// outermost call has returned, so that what runs stays alive to its end.
#pragma once

#include <functional>
#include <optional>
#include <utility>

namespace YQ::Ember2 {

// Each call that uses the thing holds a Call scope. request() outside every
// scope applies the change at once; inside one it keeps the change (a later
// request replaces a kept one) until the outermost scope ends, by a return
// or by an exception, and applies it then. A nested scope ending applies
// nothing. A change requested while another is being applied (by `apply`
// itself, or by a call it makes) is kept too and applied once `apply` has
// returned: the last request wins. Not locked: the owner guards every use
// with its own lock.
//
// `apply` runs from the outermost scope's destructor, where an exception
// ends the program: it stores the change and fails at most to allocate.
template <typename T>
class DeferredChange {
 public:
  using Apply = std::function<void(T)>;

  explicit DeferredChange(Apply apply) : apply_(std::move(apply)) {}
  DeferredChange(const DeferredChange&) = delete;
  DeferredChange& operator=(const DeferredChange&) = delete;

  // Whether a call is running.
  bool running() const { return depth_ > 0; }

  void request(T change) {
    pending_ = std::move(change);
    applyPending();
  }

  class Call {
   public:
    explicit Call(DeferredChange& owner) : owner_(owner) { ++owner_.depth_; }
    ~Call() {
      --owner_.depth_;
      owner_.applyPending();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    DeferredChange& owner_;
  };

 private:
  // Applies the kept change, and each one requested meanwhile, unless a
  // call runs or a change is being applied (that one's loop applies it).
  void applyPending() {
    if (depth_ > 0 || applying_) return;
    applying_ = true;
    struct Done {
      bool& applying;
      ~Done() { applying = false; }
    } done{applying_};
    while (pending_) {
      T change = std::move(*pending_);
      pending_.reset();
      apply_(std::move(change));
    }
  }

  Apply apply_;
  std::optional<T> pending_;
  unsigned depth_ = 0;
  bool applying_ = false;
};

}  // namespace YQ::Ember2
