/*
 * Runs tasks on the thread that handles messages for a hidden window. post() queues a task under
 * the mutex and sends a message to the window; window_procedure() finds the dispatcher through the
 * window's user data and calls drain(), which empties the queue. One message may therefore run
 * several tasks, and later messages then find nothing to do.
 */
#include "yq/main_thread_dispatcher.hpp"

#include <cstring>
#include <memory>

#include "platform/guid.hpp"

namespace yq {

const std::u16string& dispatcher_window_class_name() {
  // Built once per process, so registration, creation and unregistration all use the same name:
  // the prefix followed by 32 hex digits.
  static const std::u16string name = [] {
    const platform::Guid uuid = platform::uuid_create();
    std::uint8_t bytes[16];
    std::memcpy(bytes, &uuid.data1, 4);
    std::memcpy(bytes + 4, &uuid.data2, 2);
    std::memcpy(bytes + 6, &uuid.data3, 2);
    std::memcpy(bytes + 8, uuid.data4.data(), 8);
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    std::u16string text = u"yq_concurrency_";
    for (std::uint8_t b : bytes) {
      text.push_back(digits[b >> 4]);
      text.push_back(digits[b & 0x0F]);
    }
    return text;
  }();
  return name;
}

namespace {

void register_dispatcher_window_class() {
  platform::register_window_class(dispatcher_window_class_name(), &main_thread_dispatcher::window_procedure);
}

}  // namespace

platform::WindowHandle create_dispatcher_window(main_thread_dispatcher* dispatcher) {
  register_dispatcher_window_class();
  const auto& name = dispatcher_window_class_name();
  const platform::WindowHandle window = platform::create_message_window(name, name);
  if (window) platform::set_window_user_data(window, reinterpret_cast<std::intptr_t>(dispatcher));
  return window;
}

void destroy_dispatcher_window(platform::WindowHandle window) {
  platform::destroy_window(window);
  platform::unregister_window_class(dispatcher_window_class_name());
}

main_thread_dispatcher::main_thread_dispatcher() { window_ = create_dispatcher_window(this); }

main_thread_dispatcher::~main_thread_dispatcher() {
  // The window goes first, so no message can reach the dispatcher while the leftover tasks are
  // deleted without being run.
  if (window_) destroy_dispatcher_window(window_);
  std::lock_guard lock(mutex_);
  for (function_wrapper* task : tasks_) delete task;
  tasks_.clear();
}

void main_thread_dispatcher::post(function_wrapper* task) {
  std::lock_guard lock(mutex_);
  // New tasks enter at the front and drain() takes from the back, so tasks start in the order they
  // were posted.
  tasks_.push_front(task);
  platform::post_message(window_, task_message, 0, 0);
}

void main_thread_dispatcher::drain() {
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return;
  }
  std::unique_lock lock(mutex_);
  while (!tasks_.empty()) {
    function_wrapper* task = tasks_.back();
    tasks_.pop_back();
    // The mutex is released while the task runs, so a task may itself call post(); the loop then
    // picks up the new task too.
    lock.unlock();
    function_wrapper::run_task(task);
    lock.lock();
  }
}

std::intptr_t main_thread_dispatcher::window_procedure(platform::WindowHandle window, std::uint32_t message,
                                                       std::uintptr_t wparam, std::intptr_t lparam) {
  if (message != task_message) return platform::default_window_procedure(window, message, wparam, lparam);
  if (auto* dispatcher = reinterpret_cast<main_thread_dispatcher*>(platform::get_window_user_data(window)))
    dispatcher->drain();
  return 1;
}

}  // namespace yq
