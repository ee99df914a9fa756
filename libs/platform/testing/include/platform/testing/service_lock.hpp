#pragma once
// Holds a service's lock for as long as it lives: get() and set() on any
// thread wait meanwhile. Tests use it to show that a path that must not block
// (a crash handler, which may interrupt a thread inside get()) never takes
// the lock.
#include <mutex>

#include "platform/service.hpp"

namespace platform::testing {

template <class T>
class ServiceLock {
 public:
  explicit ServiceLock(Service<T>& service) : lock_(service.m_) {}
  ServiceLock(const ServiceLock&) = delete;
  ServiceLock& operator=(const ServiceLock&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
};

}  // namespace platform::testing
