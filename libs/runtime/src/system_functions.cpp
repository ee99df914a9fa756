/*
 * Loads system libraries at run time and runs a task under the DPI awareness of a given window.
 * Each function table is built on the first get() and shared from then on. The tables ask for
 * keep_loaded, so the library stays mapped and its function pointers remain usable.
 */
#include "yq/system_functions.hpp"

#include <utility>

namespace yq {

loaded_library::loaded_library(std::string_view name, bool keep_loaded)
    : handle_(platform::load_library(name)), keep_loaded_(keep_loaded) {}

loaded_library::~loaded_library() { release(); }

loaded_library::loaded_library(loaded_library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), keep_loaded_(std::exchange(other.keep_loaded_, false)) {}

loaded_library& loaded_library::operator=(loaded_library&& other) noexcept {
  // Without this test a self-move would free the handle it is about to keep.
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, nullptr);
    keep_loaded_ = std::exchange(other.keep_loaded_, false);
  }
  return *this;
}

void loaded_library::release() noexcept {
  if (handle_ && !keep_loaded_) platform::free_library(handle_);
  // A kept library is merely forgotten here, not freed. Clearing the handle makes a second
  // release() harmless.
  handle_ = nullptr;
}

const user32_dpi_functions& user32_dpi_functions::get() {
  static const user32_dpi_functions table(loaded_library(library_name, true));
  return table;
}

const shcore_dpi_functions& shcore_dpi_functions::get() {
  static const shcore_dpi_functions table(loaded_library(library_name, true));
  return table;
}

const kernel32_thread_description_functions& kernel32_thread_description_functions::get() {
  static const kernel32_thread_description_functions table(loaded_library(library_name, true));
  return table;
}

void run_with_window_dpi_awareness(window_handle window, function_wrapper& task) {
  run_with_window_dpi_awareness(user32_dpi_functions::get(), window, task);
}

void run_with_window_dpi_awareness(const user32_dpi_functions& functions, window_handle window,
                                   function_wrapper& task) {
  const auto window_context = functions.get_window_dpi_awareness_context();
  const auto set_thread_context = functions.set_thread_dpi_awareness_context();
  dpi_awareness_context previous = nullptr;
  if (window_context && set_thread_context) {
    if (const dpi_awareness_context context = window_context(window)) previous = set_thread_context(context);
  }
  // Restores the thread's former context even when the task throws. If a function is absent, or
  // the window has no context, previous stays null: the task runs in the current context and
  // nothing is restored.
  struct restore {
    decltype(set_thread_context) set;
    dpi_awareness_context previous;
    ~restore() {
      if (previous) set(previous);
    }
  } guard{set_thread_context, previous};
  task.run();
}

}  // namespace yq
