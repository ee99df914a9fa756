#pragma once
// A replaceable process-wide service: the one the process uses (a default,
// made on first use) unless a program or a test installed another one.
//
// A service keeps its slot in a function-local static of its own source
// file and gives the usual three calls on top of it. The slot is made on the
// heap and never destroyed: threads that still run while the process ends
// (an exit handler waiting for a device, a thread the exit does not wait
// for) go on using the service and the object it holds, so the exit
// handlers must not free them under those threads:
//
//   Service<Clock>& clock_service() {
//     static Service<Clock>& service = *new Service<Clock>(&make_real_clock);
//     return service;
//   }
//   Clock& clock() { return clock_service().ref(); }
//   std::shared_ptr<Clock> set_clock(std::shared_ptr<Clock> c) { return clock_service().set(std::move(c)); }
//   class ScopedClock : public ScopedService<Clock> { ... ScopedService(clock_service(), std::move(c)) ... };
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>

namespace platform {

template <class T>
class Service {
 public:
  using MakeDefault = std::shared_ptr<T> (*)();

  explicit Service(MakeDefault make_default) noexcept : make_default_(make_default) {}
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The current service, shared.
  std::shared_ptr<T> get() {
    std::lock_guard lock(m_);
    return current_locked();
  }

  // The current service without taking a share of it: for hot paths. The
  // object stays alive until it is replaced.
  T& ref() {
    if (T* p = current_.load(std::memory_order_acquire)) return *p;
    std::lock_guard lock(m_);
    return *current_locked();
  }

  // Installs `service` (null: back to the default). Returns the service
  // installed before, null when that was the default; handing it back to
  // set() restores the previous state.
  std::shared_ptr<T> set(std::shared_ptr<T> service) {
    std::lock_guard lock(m_);
    std::shared_ptr<T> previous = std::exchange(installed_, std::move(service));
    current_.store(installed_ ? installed_.get() : (default_ ? default_.get() : nullptr), std::memory_order_release);
    return previous;
  }

  // Whether a service other than the default is installed.
  bool replaced() const {
    std::lock_guard lock(m_);
    return installed_ != nullptr;
  }

 private:
  const std::shared_ptr<T>& current_locked() {
    if (installed_) return installed_;
    if (!default_) {
      default_ = make_default_();
      current_.store(default_.get(), std::memory_order_release);
    }
    return default_;
  }

  MakeDefault make_default_;
  mutable std::mutex m_;
  std::shared_ptr<T> installed_;
  std::shared_ptr<T> default_;  // made once, kept for the life of the process
  std::atomic<T*> current_{nullptr};
};

// Installs a service for the current scope and restores the previous one.
template <class T>
class ScopedService {
 public:
  ScopedService(Service<T>& service, std::shared_ptr<T> replacement)
      : service_(service), previous_(service.set(std::move(replacement))) {}
  ~ScopedService() { service_.set(std::move(previous_)); }
  ScopedService(const ScopedService&) = delete;
  ScopedService& operator=(const ScopedService&) = delete;

 private:
  Service<T>& service_;
  std::shared_ptr<T> previous_;
};

}  // namespace platform
