/*
 * Delivers console control events and per-thread messages on POSIX. Adding a handler starts signal
 * catching: the signal handler writes the signal number to a pipe, a detached thread reads it,
 * maps it to a control event and offers it to the handlers, newest first. An event that no handler
 * takes falls back to the signal's default action. Separately, a thread can own a message queue,
 * listed by thread id in a registry so that other threads can post to it. The handler list and the
 * registry have their own mutexes, and neither is held while handlers run or a thread waits.
 */
#include "platform/console.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

// ---------------------------------------------------------------------------
// Console control handlers

struct HandlerList {
  std::mutex m;
  std::vector<std::pair<ConsoleCtrlHandlerId, std::shared_ptr<ConsoleCtrlHandler>>> handlers;
  // Incremented before use, so the first id handed out is 1.
  ConsoleCtrlHandlerId next_id = 0;
};

HandlerList& handler_list() {
  static auto* list = new HandlerList;  // lives to the very end of the process
  return *list;
}

constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

int g_signal_pipe[2] = {-1, -1};
// Entry i belongs to kSignals[i] and is filled before on_signal is installed for that signal, so
// run_default_action finds it set.
struct sigaction g_previous[std::size(kSignals)];

// Runs in signal context, so it calls only write, which is async-signal-safe, and restores errno
// for the code it interrupted. The write end is non-blocking: when the pipe is full the byte is
// dropped instead of hanging the interrupted thread.
void on_signal(int signo) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] const ssize_t n = ::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

void run_default_action(int signo) {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] != signo) continue;
    if (g_previous[i].sa_handler != SIG_DFL) return;  // someone else's handling was in place: keep quiet
    // The action is reset before the raise, or on_signal would just queue the signal again. The
    // unblocking is needed because the dispatch thread was started with these signals blocked, and
    // raise would leave the signal pending.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(signo, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signo);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signo);
    return;
  }
}

void dispatch_signals() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(g_signal_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    const int signo = byte;
    const int type = console_ctrl_event_of_signal(signo);
    if (type < 0) continue;
    if (!dispatch_console_ctrl_event(static_cast<std::uint32_t>(type))) run_default_action(signo);
  }
}

void start_catching_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;
    ::fcntl(g_signal_pipe[1], F_SETFL, ::fcntl(g_signal_pipe[1], F_GETFL) | O_NONBLOCK);
    // The dispatch thread must not take the signals itself while it runs
    // handlers; block them for it and let the other threads receive them.
    sigset_t block, old;
    sigemptyset(&block);
    for (int s : kSignals) sigaddset(&block, s);
    ::pthread_sigmask(SIG_BLOCK, &block, &old);
    // A new thread inherits its creator's signal mask, so the caller's own mask can be restored as
    // soon as the thread exists.
    std::thread(dispatch_signals).detach();
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
      ::sigaction(kSignals[i], nullptr, &g_previous[i]);
      if (g_previous[i].sa_handler == SIG_IGN) continue;  // started with the signal ignored (nohup): keep it so
      struct sigaction sa {};
      sa.sa_handler = on_signal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      ::sigaction(kSignals[i], &sa, nullptr);
    }
  });
}

// ---------------------------------------------------------------------------
// Thread message queues

struct Queue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<ThreadMessage> messages;
};

struct QueueRegistry {
  std::mutex m;
  std::map<std::uint32_t, std::shared_ptr<Queue>> queues;
};

QueueRegistry& queue_registry() {
  static auto* registry = new QueueRegistry;  // lives to the very end of the process
  return *registry;
}

struct ThreadQueue {
  std::shared_ptr<Queue> queue;
  std::uint32_t id = 0;

  // Runs at thread exit. The entry is erased only while it still maps to this queue, so a queue
  // registered later under the same id stays listed.
  ~ThreadQueue() {
    if (!queue) return;
    QueueRegistry& r = queue_registry();
    std::lock_guard g(r.m);
    auto it = r.queues.find(id);
    if (it != r.queues.end() && it->second == queue) r.queues.erase(it);
  }
};

thread_local ThreadQueue t_queue;

Queue& own_queue() {
  if (!t_queue.queue) {
    auto q = std::make_shared<Queue>();
    const std::uint32_t id = current_thread_id();
    {
      QueueRegistry& r = queue_registry();
      std::lock_guard g(r.m);
      r.queues[id] = q;
    }
    t_queue.id = id;
    t_queue.queue = std::move(q);
  }
  return *t_queue.queue;
}

}  // namespace

ConsoleCtrlHandlerId add_console_ctrl_handler(ConsoleCtrlHandler handler) {
  HandlerList& list = handler_list();
  ConsoleCtrlHandlerId id;
  {
    std::lock_guard g(list.m);
    id = ++list.next_id;
    list.handlers.emplace_back(id, std::make_shared<ConsoleCtrlHandler>(std::move(handler)));
  }
  // The handler is already listed here, so the first caught signal finds it.
  start_catching_signals();
  return id;
}

bool remove_console_ctrl_handler(ConsoleCtrlHandlerId id) {
  HandlerList& list = handler_list();
  std::lock_guard g(list.m);
  auto it = std::find_if(list.handlers.begin(), list.handlers.end(), [id](const auto& e) { return e.first == id; });
  if (it == list.handlers.end()) return false;
  list.handlers.erase(it);
  return true;
}

bool dispatch_console_ctrl_event(std::uint32_t ctrl_type) {
  // The handlers are copied under the lock and called without it, so a handler may add or remove
  // handlers. With handlers 1, 2 and 3 the calls go 3, 2, 1, and a true from 2 keeps 1 from being
  // asked.
  std::vector<std::shared_ptr<ConsoleCtrlHandler>> handlers;
  {
    HandlerList& list = handler_list();
    std::lock_guard g(list.m);
    for (auto it = list.handlers.rbegin(); it != list.handlers.rend(); ++it) handlers.push_back(it->second);
  }
  for (const auto& h : handlers)
    if (*h && (*h)(ctrl_type)) return true;
  return false;
}

int console_ctrl_event_of_signal(int signo) {
  switch (signo) {
    case SIGINT:
      return static_cast<int>(ctrl_c_event);
    case SIGQUIT:
      return static_cast<int>(ctrl_break_event);
    case SIGHUP:
      return static_cast<int>(ctrl_close_event);
    case SIGTERM:
      return static_cast<int>(ctrl_shutdown_event);
    default:
      return -1;
  }
}

std::uint32_t current_thread_id() { return static_cast<std::uint32_t>(::gettid()); }

void ensure_thread_message_queue() { own_queue(); }

// Fails until the target thread has created its queue through ensure_thread_message_queue or
// get_message. The shared pointer keeps the queue alive if that thread exits after the registry
// lock is released.
bool post_thread_message(std::uint32_t thread_id, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  std::shared_ptr<Queue> q;
  {
    QueueRegistry& r = queue_registry();
    std::lock_guard g(r.m);
    auto it = r.queues.find(thread_id);
    if (it == r.queues.end()) return false;
    q = it->second;
  }
  {
    std::lock_guard g(q->m);
    q->messages.push_back(ThreadMessage{message, wparam, lparam});
  }
  q->cv.notify_all();
  return true;
}

// Returns 0 for wm_quit and 1 for other messages; out is filled in both cases.
int get_message(ThreadMessage& out) {
  Queue& q = own_queue();
  std::unique_lock lock(q.m);
  // A message loop waits without time limit; no clock is involved.
  q.cv.wait(lock, [&] { return !q.messages.empty(); });
  out = q.messages.front();
  q.messages.pop_front();
  return out.message == wm_quit ? 0 : 1;
}

}  // namespace platform
