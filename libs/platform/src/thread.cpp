/*
 * Gives threads handles, descriptions, nice-based priorities, a background mode and processor
 * masks, reporting results as WinError codes. Priorities are set by kernel thread id, while names
 * and affinity go by pthread_t, so a registry maps one to the other and keeps descriptions and
 * saved background state. A thread enters the registry when it takes its own handle or first
 * changes its own description, priority or mode, and leaves it on ending. The registry mutex is
 * not recursive, so registration and id lookup must come before a function locks it.
 */
#include "platform/thread.hpp"

#include "platform/utf.hpp"

#include <errno.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace platform {
namespace {

static_assert(std::is_integral_v<pthread_t>, "threads are keyed by their pthread_t value");

// What this layer keeps about one thread while it runs.
struct ThreadRecord {
  pid_t tid = 0;
  std::u16string description;
  bool background = false;
  // The nice value that ending background mode restores; set_thread_priority overwrites it while
  // the mode is on.
  int saved_nice = 0;
  // True only when the I/O priority was really lowered, which tells the end of the mode whether to
  // restore saved_ioprio.
  bool ioprio_saved = false;
  int saved_ioprio = 0;
};

// Every thread that has used this layer, keyed by its pthread_t. A thread's
// record goes when the thread ends. The registry is built on first use and
// never destroyed, so threads that end during static destruction still find it.
struct Registry {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, ThreadRecord> threads;

  static Registry& get() {
    // Placement new into static storage registers no destructor for exit. The static pointer is
    // initialised once even when threads race to get here.
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* const registry = ::new (static_cast<void*>(storage)) Registry();
    return *registry;
  }

  // Call with the mutex held and keep it while using the result: the owning thread erases its
  // record when it ends.
  ThreadRecord* find(pthread_t t) {
    auto it = threads.find(static_cast<std::uintptr_t>(t));
    return it == threads.end() ? nullptr : &it->second;
  }
};

pid_t current_tid() noexcept { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Adds the calling thread to the registry on its first use of this layer and
// removes it when the thread ends.
struct Registration {
  pthread_t self;
  Registration() : self(pthread_self()) {
    Registry& r = Registry::get();
    std::lock_guard<std::mutex> lock(r.mutex);
    ThreadRecord rec;
    rec.tid = current_tid();
    // pthread_t values can be reused after a thread ends, so a record already under this key is
    // replaced, not kept.
    r.threads.insert_or_assign(static_cast<std::uintptr_t>(self), std::move(rec));
  }
  ~Registration() {
    Registry& r = Registry::get();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.threads.erase(static_cast<std::uintptr_t>(self));
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
};

void register_current_thread() {
  // Constructed on the thread's first pass through here; later calls find it built and take no
  // lock. Its destructor at thread end removes the record.
  static thread_local Registration registration;
  (void)registration;
}

bool is_current(const ThreadHandle& t) noexcept { return t.valid() && pthread_equal(t.native(), pthread_self()) != 0; }

WinError from_errno(int e) noexcept {
  switch (e) {
    case 0:
      return win_error::success;
    case EPERM:
    case EACCES:
      return win_error::access_denied;
    case ESRCH:
    case ENOENT:
      return win_error::invalid_handle;
    case EINVAL:
    case ERANGE:
      return win_error::invalid_parameter;
    case ENOMEM:
      return win_error::not_enough_memory;
    default:
      return win_error::gen_failure;
  }
}

// The kernel id of a thread, registering the calling thread when the handle
// names it; 0 when the thread is unknown.
pid_t resolve_tid(const ThreadHandle& t) {
  if (!t.valid()) return 0;
  if (is_current(t)) {
    register_current_thread();
    return current_tid();
  }
  return t.tid();
}

// I/O priority (ioprio_get/ioprio_set of one thread).
constexpr int ioprio_who_process = 1;
// The class sits above the low 13 bits of an I/O priority, so the idle class is 3 << 13 = 24576.
constexpr int ioprio_class_shift = 13;
constexpr int ioprio_class_idle = 3;

int get_ioprio(pid_t tid) { return static_cast<int>(::syscall(SYS_ioprio_get, ioprio_who_process, tid)); }
int set_ioprio(pid_t tid, int value) {
  return static_cast<int>(::syscall(SYS_ioprio_set, ioprio_who_process, tid, value));
}

WinError get_nice(pid_t tid, int& nice) {
  // -1 is a valid nice value as well as the error result, so errno is cleared first and then
  // decides which it was.
  errno = 0;
  const int v = ::getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (v == -1 && errno != 0) return from_errno(errno);
  nice = v;
  return win_error::success;
}

WinError set_nice(pid_t tid, int nice) {
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice) != 0) return from_errno(errno);
  return win_error::success;
}

using utf::append_utf8;

// The kernel name of a thread without a description: the program's own name,
// as the thread would show had nobody named it.
std::string unnamed_kernel_name() {
  std::string name = program_invocation_short_name != nullptr ? program_invocation_short_name : "";
  if (name.size() > kernel_thread_name_max) name.resize(kernel_thread_name_max);
  return name;
}

}  // namespace

ThreadHandle ThreadHandle::current() noexcept {
  ThreadHandle h;
  try {
    register_current_thread();
  } catch (...) {
    // Without a record the thread still has a usable handle; only its
    // description cannot be kept.
  }
  h.thread_ = pthread_self();
  h.tid_ = current_tid();
  h.valid_ = true;
  return h;
}

ThreadHandle ThreadHandle::of(std::thread& t) noexcept {
  if (!t.joinable()) return ThreadHandle();
  return of_native(t.native_handle());
}

ThreadHandle ThreadHandle::of_native(pthread_t t) noexcept {
  ThreadHandle h;
  h.thread_ = t;
  h.valid_ = true;
  // The id of another thread cannot be asked for here, so tid() looks it up in the registry when
  // it is needed.
  if (pthread_equal(t, pthread_self()) != 0) h.tid_ = current_tid();
  return h;
}

// Prefers the id stored in the handle and falls back to the registry; 0 means an invalid handle or
// a thread without a record. The fallback locks the registry, so do not call this with the mutex
// held.
pid_t ThreadHandle::tid() const noexcept {
  if (!valid_) return 0;
  if (tid_ != 0) return tid_;
  Registry& r = Registry::get();
  std::lock_guard<std::mutex> lock(r.mutex);
  const ThreadRecord* rec = r.find(thread_);
  return rec != nullptr ? rec->tid : 0;
}

std::string kernel_thread_name(std::u16string_view description) {
  std::string out;
  for (std::size_t i = 0; i < description.size(); ++i) {
    const char16_t u = description[i];
    if (u == 0) break;
    std::string piece;
    if (u < 0x80) {
      piece += static_cast<char>(u);
    } else if (u >= 0xFF80) {
      // Units from 0xFF80 up become one raw byte each: 0xFFC3 is written as 0xC3.
      piece += static_cast<char>(u & 0xFF);
    } else {
      char32_t c;
      // A unit that does not decode, such as an unpaired surrogate, is replaced by U+FFFD.
      append_utf8(piece, utf::decode_utf16(description, i, c) ? c : U'\uFFFD');
      --i;  // the loop steps past the last unit read
    }
    // The limit counts bytes, not characters. A piece that does not fit is left out whole, so an
    // encoded character is not split.
    if (out.size() + piece.size() > kernel_thread_name_max) break;
    out += piece;
  }
  return out;
}

WinError set_thread_description(const ThreadHandle& thread, std::u16string_view description) {
  if (!thread.valid()) return win_error::invalid_handle;
  if (is_current(thread)) register_current_thread();
  const std::size_t end = description.find(u'\0');
  if (end != std::u16string_view::npos) description = description.substr(0, end);

  // Both strings are built before the lock and before anything changes, so a failed allocation
  // leaves the thread's name and record as they were.
  std::string kernel_name = description.empty() ? unnamed_kernel_name() : kernel_thread_name(description);
  std::u16string copy(description);

  Registry& r = Registry::get();
  std::lock_guard<std::mutex> lock(r.mutex);
  ThreadRecord* rec = r.find(thread.native());
  if (rec == nullptr) return win_error::invalid_handle;
  // A record found under the lock means the thread has not finished, which keeps its pthread_t
  // usable for this call. The description is stored only after the name was accepted, so a failure
  // changes neither.
  const int rc = pthread_setname_np(thread.native(), kernel_name.c_str());
  if (rc != 0) return from_errno(rc);
  rec->description = std::move(copy);
  return win_error::success;
}

WinError get_thread_description(const ThreadHandle& thread, std::u16string& description) {
  if (!thread.valid()) return win_error::invalid_handle;
  Registry& r = Registry::get();
  std::lock_guard<std::mutex> lock(r.mutex);
  const ThreadRecord* rec = r.find(thread.native());
  if (rec == nullptr) {
    // A thread without a record reads as one with an empty description, not as an error.
    description.clear();
  } else {
    description = rec->description;
  }
  return win_error::success;
}

int nice_value(ThreadPriority priority) noexcept {
  switch (priority) {
    case ThreadPriority::idle:
      return 19;
    case ThreadPriority::lowest:
      return 10;
    case ThreadPriority::below_normal:
      return 5;
    case ThreadPriority::normal:
      return 0;
    case ThreadPriority::above_normal:
      return -5;
    case ThreadPriority::highest:
      return -10;
    case ThreadPriority::time_critical:
      return -20;
  }
  return 0;
}

// Checks the number against the known levels before the cast, so other values give
// invalid_parameter instead of reaching nice_value, which would turn them into 0.
WinError set_thread_priority(const ThreadHandle& thread, int priority) {
  switch (priority) {
    case static_cast<int>(ThreadPriority::idle):
    case static_cast<int>(ThreadPriority::lowest):
    case static_cast<int>(ThreadPriority::below_normal):
    case static_cast<int>(ThreadPriority::normal):
    case static_cast<int>(ThreadPriority::above_normal):
    case static_cast<int>(ThreadPriority::highest):
    case static_cast<int>(ThreadPriority::time_critical):
      return set_thread_priority(thread, static_cast<ThreadPriority>(priority));
    default:
      return win_error::invalid_parameter;
  }
}

WinError set_thread_priority(const ThreadHandle& thread, ThreadPriority priority) {
  // Resolved before the lock below, because resolve_tid may take the same mutex.
  const pid_t tid = resolve_tid(thread);
  if (tid == 0) return win_error::invalid_handle;
  const int nice = nice_value(priority);

  Registry& r = Registry::get();
  std::lock_guard<std::mutex> lock(r.mutex);
  ThreadRecord* rec = r.find(thread.native());
  if (rec != nullptr && rec->background) {
    // Background mode holds the thread low while it lasts; the new level is
    // what ending the mode restores (and ending fails if it may not).
    rec->saved_nice = nice;
    return win_error::success;
  }
  return set_nice(tid, nice);
}

WinError get_thread_nice(const ThreadHandle& thread, int& nice) {
  const pid_t tid = resolve_tid(thread);
  if (tid == 0) return win_error::invalid_handle;
  return get_nice(tid, nice);
}

WinError begin_background_mode() {
  register_current_thread();
  const pid_t tid = current_tid();
  Registry& r = Registry::get();
  std::lock_guard<std::mutex> lock(r.mutex);
  ThreadRecord* rec = r.find(pthread_self());
  if (rec == nullptr) return win_error::not_enough_memory;
  if (rec->background) return win_error::thread_mode_already_background;

  int nice = 0;
  if (WinError e = get_nice(tid, nice); e != win_error::success) return e;
  // The CPU side comes first: if it fails, the record is still untouched and the mode stays off.
  if (WinError e = set_nice(tid, 19); e != win_error::success) return e;
  // The I/O class is lowered where the kernel allows it; a kernel or sandbox
  // that refuses I/O priorities leaves background mode to the CPU alone.
  const int ioprio = get_ioprio(tid);
  rec->ioprio_saved = ioprio >= 0 && set_ioprio(tid, ioprio_class_idle << ioprio_class_shift) == 0;
  rec->saved_ioprio = ioprio;
  rec->saved_nice = nice;
  rec->background = true;
  return win_error::success;
}

WinError end_background_mode() {
  register_current_thread();
  const pid_t tid = current_tid();
  Registry& r = Registry::get();
  std::lock_guard<std::mutex> lock(r.mutex);
  ThreadRecord* rec = r.find(pthread_self());
  if (rec == nullptr || !rec->background) return win_error::thread_mode_not_background;
  // Going back from 19 to, say, 0 raises the priority, which an unprivileged process may be
  // refused. The mode then stays on with its saved values intact, so the call can be repeated.
  if (WinError e = set_nice(tid, rec->saved_nice); e != win_error::success) return e;
  if (rec->ioprio_saved) set_ioprio(tid, rec->saved_ioprio);
  rec->background = false;
  rec->ioprio_saved = false;
  return win_error::success;
}

// Does not register the caller; a thread without a record is simply not in background mode.
bool in_background_mode() {
  Registry& r = Registry::get();
  std::lock_guard<std::mutex> lock(r.mutex);
  const ThreadRecord* rec = r.find(pthread_self());
  return rec != nullptr && rec->background;
}

// Bit n stands for processor n, so mask 0x5 allows processors 0 and 2. The call works on the
// pthread_t directly and needs no registry record.
WinError set_thread_affinity(const ThreadHandle& thread, std::uint64_t mask) {
  if (!thread.valid()) return win_error::invalid_handle;
  if (mask == 0) return win_error::invalid_parameter;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int cpu = 0; cpu < 64; ++cpu)
    if ((mask >> cpu) & 1U) CPU_SET(cpu, &set);
  const int rc = pthread_setaffinity_np(thread.native(), sizeof set, &set);
  return from_errno(rc);
}

WinError get_thread_affinity(const ThreadHandle& thread, std::uint64_t& mask) {
  if (!thread.valid()) return win_error::invalid_handle;
  cpu_set_t set;
  CPU_ZERO(&set);
  const int rc = pthread_getaffinity_np(thread.native(), sizeof set, &set);
  if (rc != 0) return from_errno(rc);
  // Written only after the query succeeded, so an error leaves the caller's value alone.
  // Processors numbered 64 and up have no bit here and are left out.
  mask = 0;
  for (int cpu = 0; cpu < 64; ++cpu)
    if (CPU_ISSET(cpu, &set)) mask |= std::uint64_t{1} << cpu;
  return win_error::success;
}

}  // namespace platform
