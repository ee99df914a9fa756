#pragma once
// A replaceable process-wide service: the one the process uses (a default,
// made on first use) unless a program or a test installed another one.
//
// Whoever uses the service holds a share of it for as long as the use lasts:
// get() hands out a std::shared_ptr, never a bare reference. A thread that
// is still inside a service (sleeping on a clock, say) when a test's scoped
// replacement ends keeps that object alive until it comes out; the next
// get() finds the restored one. So no scope, test or program can free a
// service under a running thread. Call sites take the share for one
// expression (`clock()->now()`) or hold it across a stretch of work.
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
//   std::shared_ptr<Clock> clock() { return clock_service().get(); }
//   std::shared_ptr<Clock> set_clock(std::shared_ptr<Clock> c) { return clock_service().set(std::move(c)); }
//   class ScopedClock : public ScopedService<Clock> { ... ScopedService(clock_service(), std::move(c)) ... };
#include <memory>
#include <mutex>
#include <utility>

namespace platform {

namespace testing {
template <class T>
class ServiceLock;
}  // namespace testing

template <class T>
class Service {
 public:
  using MakeDefault = std::shared_ptr<T> (*)();

  explicit Service(MakeDefault make_default) noexcept : make_default_(make_default) {}
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // The current service, shared: it stays alive while the share is held,
  // also when it is replaced meanwhile.
  std::shared_ptr<T> get() {
    std::lock_guard lock(m_);
    if (installed_) return installed_;
    if (!default_) default_ = make_default_();
    return default_;
  }

  // Installs `service` (null: back to the default). Returns the service
  // installed before, null when that was the default; handing it back to
  // set() restores the previous state. The object replaced is freed once the
  // last share of it goes, which may be on another thread.
  std::shared_ptr<T> set(std::shared_ptr<T> service) {
    std::lock_guard lock(m_);
    return std::exchange(installed_, std::move(service));
  }

  // Whether a service other than the default is installed.
  bool replaced() const {
    std::lock_guard lock(m_);
    return installed_ != nullptr;
  }

 private:
  // Tests hold the lock to show that a path (a crash handler) never takes it.
  friend class testing::ServiceLock<T>;

  MakeDefault make_default_;
  mutable std::mutex m_;
  std::shared_ptr<T> installed_;
  std::shared_ptr<T> default_;  // made once, kept for the life of the process
};

// Installs a service for the current scope and restores the previous one.
// Threads that still hold a share of the scoped service when the scope ends
// keep it until they let go.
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
