#pragma once
// The updater's window side under the thread sanitizer (the tsan preset).
// Qt is not built with the sanitizer: it hands its posted events, and the
// tasks of its own thread pool, from thread to thread under its futex-based
// locks and atomics, which the sanitizer cannot see. Its reports there are
// about Qt's own memory, or false ones about ours (the controller's worker
// hands its outcome to the GUI thread through a posted event), so the
// programs that drive Qt do not run under it; the upgrade logic's and the
// USB backend's tests, which do not use Qt, do.

#if defined(__SANITIZE_THREAD__)
#define UPDATER_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define UPDATER_TEST_TSAN 1
#endif
#endif

namespace updater_test {

#if defined(UPDATER_TEST_TSAN)
inline constexpr bool qtUnderThreadSanitizer = true;
#else
inline constexpr bool qtUnderThreadSanitizer = false;
#endif

inline constexpr char kQtUnderThreadSanitizer[] =
    "Qt is not built with ThreadSanitizer: it hands events and the tasks of its thread pool between threads "
    "under locks and atomics the sanitizer cannot see, so its tests do not run under the tsan preset";

}  // namespace updater_test
