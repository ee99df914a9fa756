#pragma once
// The Windows thread pool as far as this system uses it: the process's default
// pool (created on first use), private pools with fixed thread counts, cleanup
// groups whose closing waits for their callbacks, callback environments and
// TrySubmitThreadpoolCallback. Callbacks run on std::threads of this layer.
#include <cstdint>

namespace platform {

struct ThreadPool;
struct CleanupGroup;
struct CallbackInstance;

enum class CallbackPriority { high, normal, low };

// TP_CALLBACK_ENVIRON (version 3): where callbacks go. A null pool means the
// process's default pool.
struct CallbackEnviron {
  std::uint32_t version = 3;
  ThreadPool* pool = nullptr;
  CleanupGroup* cleanup_group = nullptr;
  void (*cleanup_group_cancel_callback)(void* object_context, void* cleanup_context) = nullptr;
  CallbackPriority priority = CallbackPriority::normal;
};

// InitializeThreadpoolEnvironment, SetThreadpoolCallbackPool,
// SetThreadpoolCallbackCleanupGroup.
inline void initialize_threadpool_environment(CallbackEnviron& env) { env = CallbackEnviron{}; }
inline void set_threadpool_callback_pool(CallbackEnviron& env, ThreadPool* pool) { env.pool = pool; }
inline void set_threadpool_callback_cleanup_group(CallbackEnviron& env, CleanupGroup* group,
                                                  void (*cancel)(void*, void*)) {
  env.cleanup_group = group;
  env.cleanup_group_cancel_callback = cancel;
}

// The kernel name of every pool thread (as top and /proc show it), given
// before the call that starts the thread returns. Callbacks may rename their
// thread.
inline constexpr char pool_thread_name[] = "pool worker";

// CreateThreadpool: a private pool (maximum 512 threads, minimum 0 until set).
ThreadPool* create_threadpool();
// SetThreadpoolThreadMaximum / SetThreadpoolThreadMinimum (the minimum's
// threads start at once; false when they cannot be started). A maximum below
// the minimum raises the minimum, and the other way round.
void set_threadpool_thread_maximum(ThreadPool* pool, std::uint32_t maximum);
bool set_threadpool_thread_minimum(ThreadPool* pool, std::uint32_t minimum);
// CloseThreadpool: callbacks already queued still run; the pool's threads end
// after them. Called on one of the pool's own threads, that thread ends when
// its callback returns.
void close_threadpool(ThreadPool* pool);

// CreateThreadpoolCleanupGroup, CloseThreadpoolCleanupGroupMembers (waits
// until every callback submitted with the group has returned; with
// `cancel_pending` the callbacks not yet started are dropped instead and the
// environment's cancel callback is called for each), CloseThreadpoolCleanupGroup.
CleanupGroup* create_threadpool_cleanup_group();
void close_threadpool_cleanup_group_members(CleanupGroup* group, bool cancel_pending, void* cleanup_context);
void close_threadpool_cleanup_group(CleanupGroup* group);

using SimpleCallback = void (*)(CallbackInstance* instance, void* context);

// TrySubmitThreadpoolCallback: queues `callback(instance, context)` on the
// environment's pool (the default pool without one). False when refused.
bool try_submit_threadpool_callback(SimpleCallback callback, void* context, const CallbackEnviron* env);

namespace testing {
// While set, every try_submit_threadpool_callback is refused.
void refuse_threadpool_submissions(bool refuse);
}  // namespace testing

}  // namespace platform
