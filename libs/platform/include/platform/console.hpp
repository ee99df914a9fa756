#pragma once
// Console control events and thread message queues.
//
// Console control: handlers are called, last added first, on a dispatch
// thread of their own, for each console control event until one answers
// true. On Linux the events come from signals: SIGINT is Ctrl+C (0),
// SIGQUIT is Ctrl+Break (1), SIGHUP is the console closing (2) and SIGTERM
// is a system shutdown (6). When no handler answers true the signal's
// default action runs (the process ends), as the default handler of a
// Windows console ends the process.
//
// Thread messages: every thread may own a queue of (message, wparam,
// lparam) records; get_message waits for the next one. A message posted to
// a thread without a queue is refused.
#include <cstdint>
#include <functional>

namespace platform {

// Console control event types by their Windows numbers.
inline constexpr std::uint32_t ctrl_c_event = 0;
inline constexpr std::uint32_t ctrl_break_event = 1;
inline constexpr std::uint32_t ctrl_close_event = 2;
inline constexpr std::uint32_t ctrl_logoff_event = 5;
inline constexpr std::uint32_t ctrl_shutdown_event = 6;

using ConsoleCtrlHandler = std::function<bool(std::uint32_t ctrl_type)>;
using ConsoleCtrlHandlerId = std::uint64_t;

// Adds a handler (SetConsoleCtrlHandler with TRUE). The first call starts
// catching SIGINT, SIGQUIT, SIGHUP and SIGTERM for the whole process.
ConsoleCtrlHandlerId add_console_ctrl_handler(ConsoleCtrlHandler handler);

// Removes a handler; false when the id is unknown.
bool remove_console_ctrl_handler(ConsoleCtrlHandlerId id);

// Runs the handlers for one event on the calling thread, last added first,
// until one answers true. Returns whether one did; the caller decides what a
// refused event means (the signal path then runs the default action).
bool dispatch_console_ctrl_event(std::uint32_t ctrl_type);

// The console control event a signal stands for; -1 for other signals.
int console_ctrl_event_of_signal(int signo);

// ---------------------------------------------------------------------------

inline constexpr std::uint32_t wm_quit = 0x0012;

struct ThreadMessage {
  std::uint32_t message = 0;
  std::uintptr_t wparam = 0;
  std::intptr_t lparam = 0;
};

// The calling thread's system-wide id (the kernel thread id).
std::uint32_t current_thread_id();

// Creates the calling thread's message queue if it has none yet. The queue
// lives until the thread ends.
void ensure_thread_message_queue();

// Appends a message to the queue of `thread_id`; false when that thread has
// no queue (it never asked for one, or it has ended).
bool post_thread_message(std::uint32_t thread_id, std::uint32_t message, std::uintptr_t wparam = 0,
                         std::intptr_t lparam = 0);

// Waits, without time limit, for the next message of the calling thread's
// queue (creating the queue first when needed). Returns 0 for wm_quit, 1
// for any other message.
int get_message(ThreadMessage& out);

}  // namespace platform
