/* A stand-in for the system's DPI libraries: it exports some of the
 * functions of User32 and Shcore (not GetDpiForWindow, not
 * SetProcessDpiAwareness) and keeps a DPI awareness context per thread. A
 * window handle is its own awareness context; the null window has none. */
#include <stdint.h>

#define EXPORT __attribute__((visibility("default")))

static _Thread_local void* thread_context = (void*)(intptr_t)-1; /* DPI_AWARENESS_CONTEXT_UNAWARE */

EXPORT uint32_t GetDpiForSystem(void) { return 144; }

EXPORT void* GetWindowDpiAwarenessContext(void* window) { return window; }

EXPORT void* GetThreadDpiAwarenessContext(void) { return thread_context; }

EXPORT void* SetThreadDpiAwarenessContext(void* context) {
  void* previous = thread_context;
  if (!context) return 0; /* refused: the thread keeps its context */
  thread_context = context;
  return previous;
}

EXPORT int32_t AreDpiAwarenessContextsEqual(void* a, void* b) { return a == b; }

EXPORT int32_t GetDpiForMonitor(void* monitor, int32_t type, uint32_t* x, uint32_t* y) {
  if (!monitor || !x || !y) return (int32_t)0x80070057; /* E_INVALIDARG */
  *x = 96;
  *y = 120;
  return 0;
}
