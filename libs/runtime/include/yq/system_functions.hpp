#pragma once
// Optional system functions looked up by name at run time: per-monitor DPI
// functions of User32 and Shcore and the thread-description functions of
// Kernel32. Each process-wide table is built on its first use and kept (its
// library never freed); a function the system lacks is a null pointer, which
// callers test before calling. Libraries load through the platform's map of
// Windows library names (platform/dynamic_library.hpp).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/com.hpp"
#include "platform/dynamic_library.hpp"
#include "yq/function_wrapper.hpp"

namespace yq {

using window_handle = void*;          // HWND
using monitor_handle = void*;         // HMONITOR
using dpi_awareness_context = void*;  // DPI_AWARENESS_CONTEXT
using win_bool = std::int32_t;        // BOOL

struct win_rect {  // RECT
  std::int32_t left, top, right, bottom;
};

// An owned library handle (null when loading failed). Releasing it frees the
// library unless `keep_loaded` is set. Moving transfers both and clears the
// source.
class loaded_library {
 public:
  loaded_library() noexcept = default;
  loaded_library(std::string_view name, bool keep_loaded);
  ~loaded_library();
  loaded_library(loaded_library&& other) noexcept;
  loaded_library& operator=(loaded_library&& other) noexcept;
  loaded_library(const loaded_library&) = delete;
  loaded_library& operator=(const loaded_library&) = delete;

  platform::ModuleHandle handle() const noexcept { return handle_; }
  bool keep_loaded() const noexcept { return keep_loaded_; }
  explicit operator bool() const noexcept { return handle_ != nullptr; }

  // The exported function `name`, or null (also when nothing is loaded).
  void* address(const char* name) const noexcept { return platform::get_proc_address(handle_, name); }

 private:
  void release() noexcept;

  platform::ModuleHandle handle_ = nullptr;
  bool keep_loaded_ = false;
};

namespace detail {

// The addresses of the functions `names` in `library`, in that order.
template <std::size_t N>
class function_table {
 public:
  function_table(loaded_library library, const std::array<const char*, N>& names) : library_(std::move(library)) {
    for (std::size_t i = 0; i < N; ++i) addresses_[i] = library_.address(names[i]);
  }

  const loaded_library& library() const noexcept { return library_; }

 protected:
  template <typename Fn>
  Fn* function(std::size_t index) const noexcept {
    return reinterpret_cast<Fn*>(addresses_[index]);
  }

 private:
  loaded_library library_;
  std::array<void*, N> addresses_{};
};

}  // namespace detail

class user32_dpi_functions : public detail::function_table<15> {
 public:
  static constexpr const char* library_name = "User32.dll";
  static constexpr std::array<const char*, 15> names{
      "GetDpiForWindow",
      "GetDpiForSystem",
      "GetWindowDpiAwarenessContext",
      "GetThreadDpiAwarenessContext",
      "SetThreadDpiAwarenessContext",
      "GetAwarenessFromDpiAwarenessContext",
      "AreDpiAwarenessContextsEqual",
      "EnableNonClientDpiScaling",
      "AdjustWindowRectExForDpi",
      "GetSystemMetricsForDpi",
      "SystemParametersInfoForDpi",
      "SetProcessDpiAwarenessContext",
      "GetThreadDpiHostingBehavior",
      "SetThreadDpiHostingBehavior",
      "GetWindowDpiHostingBehavior",
  };

  using get_dpi_for_window_fn = std::uint32_t(window_handle);
  using get_dpi_for_system_fn = std::uint32_t();
  using get_window_dpi_awareness_context_fn = dpi_awareness_context(window_handle);
  using get_thread_dpi_awareness_context_fn = dpi_awareness_context();
  using set_thread_dpi_awareness_context_fn = dpi_awareness_context(dpi_awareness_context);
  using get_awareness_from_dpi_awareness_context_fn = std::int32_t(dpi_awareness_context);
  using are_dpi_awareness_contexts_equal_fn = win_bool(dpi_awareness_context, dpi_awareness_context);
  using enable_non_client_dpi_scaling_fn = win_bool(window_handle);
  using adjust_window_rect_ex_for_dpi_fn = win_bool(win_rect*, std::uint32_t style, win_bool menu,
                                                    std::uint32_t ex_style, std::uint32_t dpi);
  using get_system_metrics_for_dpi_fn = std::int32_t(std::int32_t index, std::uint32_t dpi);
  using system_parameters_info_for_dpi_fn = win_bool(std::uint32_t action, std::uint32_t param, void* value,
                                                     std::uint32_t win_ini, std::uint32_t dpi);
  using set_process_dpi_awareness_context_fn = win_bool(dpi_awareness_context);
  using get_thread_dpi_hosting_behavior_fn = std::int32_t();
  using set_thread_dpi_hosting_behavior_fn = std::int32_t(std::int32_t);
  using get_window_dpi_hosting_behavior_fn = std::int32_t(window_handle);

  explicit user32_dpi_functions(loaded_library library) : function_table(std::move(library), names) {}

  // The process-wide table.
  static const user32_dpi_functions& get();

  get_dpi_for_window_fn* get_dpi_for_window() const noexcept { return function<get_dpi_for_window_fn>(0); }
  get_dpi_for_system_fn* get_dpi_for_system() const noexcept { return function<get_dpi_for_system_fn>(1); }
  get_window_dpi_awareness_context_fn* get_window_dpi_awareness_context() const noexcept {
    return function<get_window_dpi_awareness_context_fn>(2);
  }
  get_thread_dpi_awareness_context_fn* get_thread_dpi_awareness_context() const noexcept {
    return function<get_thread_dpi_awareness_context_fn>(3);
  }
  set_thread_dpi_awareness_context_fn* set_thread_dpi_awareness_context() const noexcept {
    return function<set_thread_dpi_awareness_context_fn>(4);
  }
  get_awareness_from_dpi_awareness_context_fn* get_awareness_from_dpi_awareness_context() const noexcept {
    return function<get_awareness_from_dpi_awareness_context_fn>(5);
  }
  are_dpi_awareness_contexts_equal_fn* are_dpi_awareness_contexts_equal() const noexcept {
    return function<are_dpi_awareness_contexts_equal_fn>(6);
  }
  enable_non_client_dpi_scaling_fn* enable_non_client_dpi_scaling() const noexcept {
    return function<enable_non_client_dpi_scaling_fn>(7);
  }
  adjust_window_rect_ex_for_dpi_fn* adjust_window_rect_ex_for_dpi() const noexcept {
    return function<adjust_window_rect_ex_for_dpi_fn>(8);
  }
  get_system_metrics_for_dpi_fn* get_system_metrics_for_dpi() const noexcept {
    return function<get_system_metrics_for_dpi_fn>(9);
  }
  system_parameters_info_for_dpi_fn* system_parameters_info_for_dpi() const noexcept {
    return function<system_parameters_info_for_dpi_fn>(10);
  }
  set_process_dpi_awareness_context_fn* set_process_dpi_awareness_context() const noexcept {
    return function<set_process_dpi_awareness_context_fn>(11);
  }
  get_thread_dpi_hosting_behavior_fn* get_thread_dpi_hosting_behavior() const noexcept {
    return function<get_thread_dpi_hosting_behavior_fn>(12);
  }
  set_thread_dpi_hosting_behavior_fn* set_thread_dpi_hosting_behavior() const noexcept {
    return function<set_thread_dpi_hosting_behavior_fn>(13);
  }
  get_window_dpi_hosting_behavior_fn* get_window_dpi_hosting_behavior() const noexcept {
    return function<get_window_dpi_hosting_behavior_fn>(14);
  }
};

class shcore_dpi_functions : public detail::function_table<2> {
 public:
  static constexpr const char* library_name = "Shcore.dll";
  static constexpr std::array<const char*, 2> names{"GetDpiForMonitor", "SetProcessDpiAwareness"};

  using get_dpi_for_monitor_fn = platform::HResult(monitor_handle, std::int32_t dpi_type, std::uint32_t* dpi_x,
                                                   std::uint32_t* dpi_y);
  using set_process_dpi_awareness_fn = platform::HResult(std::int32_t awareness);

  explicit shcore_dpi_functions(loaded_library library) : function_table(std::move(library), names) {}

  static const shcore_dpi_functions& get();

  get_dpi_for_monitor_fn* get_dpi_for_monitor() const noexcept { return function<get_dpi_for_monitor_fn>(0); }
  set_process_dpi_awareness_fn* set_process_dpi_awareness() const noexcept {
    return function<set_process_dpi_awareness_fn>(1);
  }
};

class kernel32_thread_description_functions : public detail::function_table<2> {
 public:
  static constexpr const char* library_name = "Kernel32.dll";
  static constexpr std::array<const char*, 2> names{"GetThreadDescription", "SetThreadDescription"};

  using get_thread_description_fn = platform::HResult(void* thread, char16_t** description);
  using set_thread_description_fn = platform::HResult(void* thread, const char16_t* description);

  explicit kernel32_thread_description_functions(loaded_library library) : function_table(std::move(library), names) {}

  static const kernel32_thread_description_functions& get();

  get_thread_description_fn* get_thread_description() const noexcept { return function<get_thread_description_fn>(0); }
  set_thread_description_fn* set_thread_description() const noexcept { return function<set_thread_description_fn>(1); }
};

// Runs `task` with the calling thread's DPI awareness set to the window's,
// and restores the thread's previous awareness afterwards, also when the task
// throws. Without the DPI functions (or a context for the window) the task
// just runs. An empty task throws std::bad_function_call. The task is not
// consumed.
void run_with_window_dpi_awareness(window_handle window, function_wrapper& task);
// The same with the functions of `functions` instead of the process-wide table.
void run_with_window_dpi_awareness(const user32_dpi_functions& functions, window_handle window, function_wrapper& task);

}  // namespace yq
