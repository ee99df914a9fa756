#pragma once
// The updater's Qt side under the thread sanitizer (the tsan preset), for
// its tests and tools. Qt is not built with the sanitizer: it hands the tasks
// of its thread pool, and its posted events, from thread to thread under its
// futex-based locks, which the sanitizer cannot see, so it reports those
// hand-overs as races. A test or tool that meets one skips under the
// sanitizer with the reason below; the others run. The upgrade logic's and
// the USB backend's tests, which drive the controller without QML, run whole.
#include "platform/sanitizer_sync.hpp"

namespace updater_test {

#if defined(PLATFORM_TSAN)
inline constexpr bool underThreadSanitizer = true;
#else
inline constexpr bool underThreadSanitizer = false;
#endif

// QML, Qt Quick and QIcon load on Qt's thread pool: the sanitizer reports
// a task's delete on a pooled thread against its allocation in
// QThreadPoolPrivate::enqueueTask, and the pooled threads' QArrayData.
inline constexpr char kQtThreadPoolUnderThreadSanitizer[] =
    "skipped under ThreadSanitizer: Qt, not built with it, hands the tasks of its thread pool to the pooled "
    "threads under futex-based locks the sanitizer cannot see, and it reports a task's delete on a pooled thread "
    "as racing with its allocation in QThreadPoolPrivate::enqueueTask";

// The controller's worker (UpdaterController::startDeviceWork) hands its
// outcome to the GUI thread as a queued call: the sanitizer reports the
// call's read of what the worker built as a race.
inline constexpr char kPostedEventUnderThreadSanitizer[] =
    "skipped under ThreadSanitizer: the controller's worker hands its outcome to the GUI thread as a Qt queued "
    "call, through Qt's event queue under futex-based locks the sanitizer cannot see, and it reports the call's "
    "read of what the worker built as a race with its construction on the worker";

}  // namespace updater_test
