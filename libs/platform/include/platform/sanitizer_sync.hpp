#pragma once
// Memory that a library orders between threads by means the thread sanitizer
// cannot see (its own futexes or shared memory, built without the sanitizer).
// Holding an ExternallyOrdered over the use of such memory tells the sanitizer
// that each holder's use comes after the previous holder's; outside the
// thread sanitizer it does nothing.
//
// JACK is the case here: a client's process callback fills an output port
// buffer that a connected client's callback reads later in the same cycle
// (libjack runs the two callbacks in graph order), and JACK's lock-free ring
// hands bytes between a process callback and an ordinary thread.

#if defined(__SANITIZE_THREAD__)
#define PLATFORM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PLATFORM_TSAN 1
#endif
#endif

#if defined(PLATFORM_TSAN)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace platform {

class ExternallyOrdered {
 public:
  explicit ExternallyOrdered([[maybe_unused]] const void* memory) {
#if defined(PLATFORM_TSAN)
    memory_ = const_cast<void*>(memory);
    if (memory_) __tsan_acquire(memory_);
#endif
  }
  ~ExternallyOrdered() {
#if defined(PLATFORM_TSAN)
    if (memory_) __tsan_release(memory_);
#endif
  }
  ExternallyOrdered(const ExternallyOrdered&) = delete;
  ExternallyOrdered& operator=(const ExternallyOrdered&) = delete;

 private:
#if defined(PLATFORM_TSAN)
  void* memory_ = nullptr;
#endif
};

}  // namespace platform
