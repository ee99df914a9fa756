/*
 * Formats a log message at most once and offers it to a stream, an attached debugger and, when
 * there is no stream, the event source. The level and the stream pointers are atomics, while the
 * channel list and the event source each have their own lock, so settings can change while other
 * threads log. Writing a message does not look at the channel list; logChannelEnabled answers that
 * question separately. Two further functions block a thread until a console break arrives, each
 * through one handler installed on first use, and the last two print bytes in hexadecimal.
 */
#include "yq/ember2/Log.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string_view>

#include "platform/console.hpp"
#include "platform/debugger.hpp"
#include "platform/event_log.hpp"
#include "platform/registry_store.hpp"

namespace YQ::Ember2 {

namespace {

// Levels 0 to 3 index gStreams; this one has no slot, so no stream is written. The debugger and
// the event source can still get messages.
constexpr std::uint32_t kSilentLevel = 4;
// Longer messages are cut by vsnprintf to 1023 characters and the terminator.
constexpr std::size_t kMessageBufferSize = 1024;

// Read on every log statement: atomics, so set-up from another thread is
// never a data race.
std::atomic<std::uint32_t> gLevel{2};
// One slot per level, null for no output. The streams are not owned: one must stay alive while it
// is set here or a message is being written to it.
std::atomic<std::ostream*> gStreams[4] = {nullptr, nullptr, nullptr, nullptr};

struct LogState {
  std::mutex outputMutex;  // serialises writes to the output streams

  std::shared_mutex channelsMutex;
  std::vector<std::string> channels;  // sorted, no duplicates

  std::mutex eventSourceMutex;
  std::string eventSourceName;
  std::shared_ptr<platform::EventSource> eventSource;
};

// Built on first use, so logging also works from the constructors of other static objects.
LogState& state() {
  static LogState s;
  return s;
}

// Returns a shared copy, so the report runs without the lock and the source lives until it ends,
// even when setLogEventSource replaces it meanwhile.
std::shared_ptr<platform::EventSource> currentEventSource() {
  LogState& s = state();
  std::lock_guard g(s.eventSourceMutex);
  return s.eventSource;
}

// Keeps the list sorted and free of duplicates, which the binary searches below rely on. The
// caller holds channelsMutex exclusively.
void insertChannel(std::vector<std::string>& channels, const std::string& name) {
  auto it = std::lower_bound(channels.begin(), channels.end(), name);
  if (it == channels.end() || *it != name) channels.insert(it, name);
}

// Null is a proper result for None, so `valid` is needed to tell it from an unknown kind, for
// which the callers leave their slots unchanged.
std::ostream* streamFor(LogOutput kind, std::ostream* stream, bool& valid) {
  valid = true;
  switch (kind) {
    case LogOutput::None:
      return nullptr;
    case LogOutput::StandardError:
      return &std::cerr;
    case LogOutput::Stream:
      return stream;
  }
  valid = false;
  return nullptr;
}

const std::string kEventSourceKeyPrefix = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

bool writeEventSourceRegistration(const std::string& name) {
  using platform::RegValue;
  const std::shared_ptr<platform::RegistryStore> store = platform::registry_store();
  platform::RegistryStore::Key key;
  if (store->create_key(platform::RegRoot::local_machine, kEventSourceKeyPrefix + name, key) !=
      platform::win_error::success)
    return false;

  std::error_code ec;
  // The running executable is entered as the message file. When its path cannot be read, the
  // registration fails after CategoryCount is written.
  const std::filesystem::path module = std::filesystem::read_symlink("/proc/self/exe", ec);
  const bool haveModule = !ec && !module.empty();

  // Written in this order; the first failure ends the registration and what
  // was written before stays.
  auto set = [&](const char* valueName, const RegValue& value) {
    return store->set_value(key, valueName, value) == platform::win_error::success;
  };
  return set("CategoryCount", RegValue::dword(1)) && haveModule &&
         set("CategoryMessageFile", RegValue::string(module.string(), platform::RegType::expand_sz)) &&
         set("EventMessageFile", RegValue::string(module.string(), platform::RegType::expand_sz)) &&
         set("TypesSupported", RegValue::dword(4)) && set("MsgDefVersion", RegValue::dword(1));
}

// --- console ---

std::atomic<std::uint32_t> gConsoleThreadId{0};

// Each wait makes its own event. Shared ownership lets the handler finish signalling it even when
// the waiting thread has already returned.
struct BreakEvent {
  std::mutex m;
  std::condition_variable cv;
  bool signalled = false;  // auto-reset: a wait consumes it
};

std::mutex gBreakEventMutex;
std::shared_ptr<BreakEvent> gBreakEvent;  // the event waitForConsoleBreak waits for; null when none

bool isBreakType(std::uint32_t type) {
  return type == platform::ctrl_c_event || type == platform::ctrl_break_event || type == platform::ctrl_close_event;
}

}  // namespace

// ---------------------------------------------------------------------------

void vlogPrintf(std::uint8_t level, const char* format, va_list args) {
  if (!format) return;
  const std::uint32_t global = gLevel.load(std::memory_order_relaxed);
  // The slot follows the global level, not the level of the message: with global level 1, a
  // message of level 3 goes to slot 1.
  std::ostream* const stream = global < kSilentLevel ? gStreams[global].load(std::memory_order_acquire) : nullptr;

  char buffer[kMessageBufferSize];
  bool formatted = false;
  // `args` can be walked only once, so the first output that needs the text formats it and the
  // others reuse the buffer.
  auto format_once = [&] {
    if (formatted) return;
    if (std::vsnprintf(buffer, sizeof buffer, format, args) < 0) buffer[0] = '\0';
    formatted = true;
  };

  if (stream) {
    format_once();
    // Keeps messages of different threads from mixing; the formatting is done before the lock is
    // taken.
    std::lock_guard g(state().outputMutex);
    *stream << buffer << std::flush;
  }

  const std::shared_ptr<platform::DebugOutput> debugger = platform::debug_output();
  if (debugger->debugger_present()) {
    format_once();
    debugger->write(buffer);
  }

  // The event source stands in only when no stream took the message, and only for levels 2 and 3.
  // Both are reported with the error type and differ in the event id.
  if (!stream && (level == 2 || level == 3)) {
    if (const std::shared_ptr<platform::EventSource> source = currentEventSource()) {
      format_once();
      const std::string_view strings[] = {buffer};
      source->report(platform::EventType::error, 0, level == 2 ? kWarningEventId : kErrorEventId, strings);
    }
  }
}

void logPrintf(std::uint8_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlogPrintf(level, format, args);
  va_end(args);
}

bool logChannelEnabled(const std::string& channel) {
  LogState& s = state();
  std::shared_lock g(s.channelsMutex);
  auto it = std::lower_bound(s.channels.begin(), s.channels.end(), channel);
  return it != s.channels.end() && *it == channel;
}

// Returns the level really stored: 9 becomes 4.
std::uint32_t setLogLevel(std::uint8_t level) {
  const std::uint32_t stored = std::min<std::uint32_t>(level, kSilentLevel);
  gLevel.store(stored, std::memory_order_relaxed);
  return stored;
}

std::uint8_t logLevel() { return static_cast<std::uint8_t>(gLevel.load(std::memory_order_relaxed)); }

void setLogStream(std::ostream* stream) {
  // The release store pairs with the acquire load in vlogPrintf, so a logging thread sees a stream
  // that was fully set up before this call.
  for (auto& slot : gStreams) slot.store(stream, std::memory_order_release);
}

void setDebugLogOutput(LogOutput kind, std::ostream* stream) {
  bool valid;
  std::ostream* s = streamFor(kind, stream, valid);
  if (!valid) return;
  gStreams[0].store(s, std::memory_order_release);
  gStreams[1].store(s, std::memory_order_release);
}

void setDefaultLogOutput(LogOutput kind, std::ostream* stream) {
  bool valid;
  std::ostream* s = streamFor(kind, stream, valid);
  if (!valid) return;
  gStreams[2].store(s, std::memory_order_release);
  gStreams[3].store(s, std::memory_order_release);
}

// Reports what the slot holds, not how it was set: a null stream reads back as None, and std::cerr
// passed as a stream as StandardError. Levels above 3 read slot 3.
LogOutput logOutput(std::uint8_t level) {
  const std::ostream* s = gStreams[std::min<std::uint8_t>(level, 3)].load(std::memory_order_acquire);
  if (!s) return LogOutput::None;
  return s == &std::cerr ? LogOutput::StandardError : LogOutput::Stream;
}

// Adds to the list; channels enabled by name before stay enabled.
void enableAllLogChannels() {
  LogState& s = state();
  std::unique_lock g(s.channelsMutex);
  for (const char* name : kLogChannels) insertChannel(s.channels, name);
}

void disableAllLogChannels() {
  LogState& s = state();
  std::unique_lock g(s.channelsMutex);
  s.channels.clear();
}

// Any name is accepted, whether or not it is in kLogChannels, and a repeated one changes nothing.
void enableLogChannel(const std::string& channel) {
  LogState& s = state();
  std::unique_lock g(s.channelsMutex);
  insertChannel(s.channels, channel);
}

void disableLogChannel(const std::string& channel) {
  LogState& s = state();
  std::unique_lock g(s.channelsMutex);
  auto it = std::lower_bound(s.channels.begin(), s.channels.end(), channel);
  if (it != s.channels.end() && *it == channel) s.channels.erase(it);
}

std::vector<std::string> enabledLogChannels() {
  LogState& s = state();
  std::shared_lock g(s.channelsMutex);
  return s.channels;
}

// A failed registration stores null and so also drops the source that was set before.
bool setLogEventSource(std::string name, bool writeRegistry) {
  LogState& s = state();
  std::shared_ptr<platform::EventSource> source = platform::event_log()->register_source(name);
  // Taken here because `source` is moved from below.
  const bool registered = source != nullptr;
  {
    std::lock_guard g(s.eventSourceMutex);
    s.eventSourceName = std::move(name);
    s.eventSource = std::move(source);
  }
  if (!writeRegistry) return registered;
  // A source that could not be registered reports nothing, so the call
  // fails even when the registration values were written.
  const bool written = writeEventSourceRegistration(logEventSourceName());
  return registered && written;
}

const std::string& logEventSourceName() { return state().eventSourceName; }

// ---------------------------------------------------------------------------

int runConsoleMessageLoop() {
  // The queue must exist before the thread id is published, or a break arriving in between could
  // not be posted to this thread.
  platform::ensure_thread_message_queue();
  gConsoleThreadId.store(platform::current_thread_id());
  // One handler serves every loop: it wakes the thread that ran a loop last.
  // When that thread has no queue any more it lets the event pass on.
  static std::once_flag installed;
  std::call_once(installed, [] {
    platform::add_console_ctrl_handler([](std::uint32_t type) {
      return isBreakType(type) && platform::post_thread_message(gConsoleThreadId.load(), platform::wm_quit);
    });
  });
  platform::ThreadMessage msg;
  for (;;) {
    // 0 means the quit message, which the handler posts on a break; -1 is an error; any other
    // message just continues the loop.
    const int result = platform::get_message(msg);
    if (result == 0) return 0;
    if (result == -1) {
      std::cerr << "GetMessage() failed with error " << result << std::endl;
      return -1;
    }
    // Thread messages have no window to go to: nothing to dispatch.
  }
}

bool waitForConsoleBreak() {
  auto event = std::make_shared<BreakEvent>();
  {
    // The event is in place before the handler is installed, so even an immediate break finds it.
    std::lock_guard g(gBreakEventMutex);
    gBreakEvent = event;
  }
  // One handler serves every wait: it sets the event of the wait in
  // progress, and lets the event pass on to the next handler (in the end,
  // the default action) when no wait is in progress.
  static std::once_flag installed;
  std::call_once(installed, [] {
    platform::add_console_ctrl_handler([](std::uint32_t type) {
      if (!isBreakType(type)) return false;
      std::shared_ptr<BreakEvent> e;
      {
        // The global lock covers only the copy and is released before the event's own lock is
        // taken, so the two are never held together here.
        std::lock_guard g(gBreakEventMutex);
        e = gBreakEvent;
      }
      if (!e) return false;
      {
        // Set under the waiter's mutex, so the change cannot fall between its check of the flag
        // and its going to sleep, where the notification would be lost.
        std::lock_guard g(e->m);
        e->signalled = true;
      }
      e->cv.notify_all();
      return true;
    });
  });
  {
    std::unique_lock lock(event->m);
    // Waits without time limit for the console event; no clock is involved.
    event->cv.wait(lock, [&] { return event->signalled; });
    event->signalled = false;
  }
  std::lock_guard g(gBreakEventMutex);
  // Clears only its own event, as another wait may have put a newer one in its place.
  if (gBreakEvent == event) gBreakEvent.reset();
  return true;
}

// ---------------------------------------------------------------------------

std::ostream& writeHexDump(std::ostream& os, const unsigned char* bytes, std::size_t length) {
  if (!bytes) length = 0;
  for (std::size_t i = 0; i < length; ++i) {
    // The width holds for one output only and is set again for each byte; the cast makes the
    // stream print a number instead of a character.
    os << "0x" << std::hex << std::setw(2) << std::setfill('0') << static_cast<unsigned>(bytes[i]);
    if ((i + 1) % 16 != 0)
      os << " ";
    else
      os << std::endl;
  }
  // Restores decimal output and the blank fill. The line end is written in any case, so 16 bytes
  // are followed by an empty line and null data gives just a line end.
  os << std::dec << std::setfill(' ') << std::setw(0) << std::endl;
  return os;
}

std::ostream& writeHexDump(std::ostream& os, const std::vector<unsigned char>& bytes) {
  return writeHexDump(os, bytes.data(), bytes.size());
}

}  // namespace YQ::Ember2
