#pragma once
// Hands tasks from any thread to the program's main thread. A dispatcher keeps
// a list of tasks under a mutex and owns a hidden message-only window; posting
// appends a task and posts a window message, and the owning thread's message
// loop (platform::dispatch_messages) delivers it to the window procedure, which
// runs the listed tasks in posting order.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "platform/device_notify.hpp"
#include "yq/function_wrapper.hpp"

namespace yq {

class main_thread_dispatcher;

// The window message that asks a dispatcher to drain its list.
inline constexpr std::uint32_t task_message = 0x500;

// "yq_concurrency_" followed by the 32 upper-case hexadecimal digits of a
// random UUID's 16 bytes in memory order; made once per process.
const std::u16string& dispatcher_window_class_name();

// Registers the class (a failure, such as an existing registration, is
// ignored), creates a message-only window of it owned by the calling thread
// and stores `dispatcher` in its user data. 0 when creation fails.
platform::WindowHandle create_dispatcher_window(main_thread_dispatcher* dispatcher);
// Destroys the window and tries to unregister the class (results ignored).
void destroy_dispatcher_window(platform::WindowHandle window);

class main_thread_dispatcher {
 public:
  // Creates the window, owned by the calling thread: that thread must
  // dispatch its window messages for tasks to run.
  main_thread_dispatcher();
  // On the owning thread: destroys the window, then destroys the tasks still
  // listed without running them.
  ~main_thread_dispatcher();
  main_thread_dispatcher(const main_thread_dispatcher&) = delete;
  main_thread_dispatcher& operator=(const main_thread_dispatcher&) = delete;

  // From any thread: takes ownership of `task` and lists it.
  void post(function_wrapper* task);
  // Runs listed tasks, oldest first, until the list is empty, including tasks
  // posted meanwhile. The mutex is free while a task runs. A task that throws
  // (an empty wrapper throws std::bad_function_call) is freed and the
  // exception leaves; the remaining tasks stay listed.
  void drain();

  static std::intptr_t window_procedure(platform::WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                                        std::intptr_t lparam);

  // Null when creation failed; posted tasks are then never run.
  platform::WindowHandle window() const noexcept { return window_; }

 private:
  // Newest at the front; the next task to run at the back.
  std::deque<function_wrapper*> tasks_;
  std::mutex mutex_;
  platform::WindowHandle window_ = 0;
};

}  // namespace yq
