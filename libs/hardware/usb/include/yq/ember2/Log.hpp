#pragma once
// The hardware layer's message log.
//
// Every message of the layer is one printf-style call whose first argument
// after the format is the channel tag ("%s: WinUsb_WritePipe failed (%s)\n"
// with "USBBulkDevice"). Levels: 1 information, 2 warning, 3 error. The
// global level (initially 2) filters: information needs the global level at
// most 1 and its tag in the set of enabled channels, a warning needs at most
// 2, an error at most 3; level 4 silences everything. The filter is checked
// by the log statements below before any argument is evaluated; logPrintf
// itself emits whatever it is given.
//
// A message goes to the output stream of the current global level (none at
// start), to the debugger while one is attached, and, for warnings and
// errors while no stream is set, to the system event log once an event
// source is registered.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace YQ::Ember2 {

// What setDebugLogOutput and setDefaultLogOutput install.
enum class LogOutput : std::uint32_t {
  None = 0,           // no stream
  StandardError = 1,  // std::cerr
  Stream = 2,         // the given stream
};

// Formats one message (at most 1023 characters, longer text is cut) and
// emits it. Does not compare `level` with the global level.
void logPrintf(std::uint8_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void vlogPrintf(std::uint8_t level, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// Whether `channel` is in the set of enabled channels (binary search).
bool logChannelEnabled(const std::string& channel);

// Stores min(level, 4) as the global level and returns it.
std::uint32_t setLogLevel(std::uint8_t level);
std::uint8_t logLevel();

// Sets the stream of all four levels (null: none).
void setLogStream(std::ostream* stream);
// Sets the streams of levels 0 and 1.
void setDebugLogOutput(LogOutput kind, std::ostream* stream = nullptr);
// Sets the streams of levels 2 and 3.
void setDefaultLogOutput(LogOutput kind, std::ostream* stream = nullptr);
// The kind of stream set for min(level, 3).
LogOutput logOutput(std::uint8_t level);

// The channel names of the layer's device classes.
inline constexpr const char* kLogChannels[] = {"DFUDevice", "Debug",      "FX2Device",    "HIDDevice",
                                               "IPC",       "MIDIParser", "Subscription", "USBBulkDevice",
                                               "USBDevice", "YQUCDevice"};

// Inserts the ten names of kLogChannels into the channel set.
void enableAllLogChannels();
// Empties the channel set.
void disableAllLogChannels();
// Inserts or removes one channel (the control handlers' channels such as
// "Button.Event" are enabled this way).
void enableLogChannel(const std::string& channel);
void disableLogChannel(const std::string& channel);
// The channel set, in its sorted order.
std::vector<std::string> enabledLogChannels();

// Registers `name` as the event source of the local computer. With
// `writeRegistry` it also writes the source's registration values under
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services\EventLog\Application\<name>.
// True when the source was registered and, when asked, every registration
// value was written.
bool setLogEventSource(std::string name, bool writeRegistry);
const std::string& logEventSourceName();

// Event ids of warnings and errors in the event log.
inline constexpr std::uint32_t kWarningEventId = 0xC0000102;
inline constexpr std::uint32_t kErrorEventId = 0xC0000103;

// Runs a message loop on the calling thread until Ctrl+C, Ctrl+Break or the
// console closing ends it; 0 then, -1 when the message queue fails.
int runConsoleMessageLoop();
// Waits without time limit for Ctrl+C, Ctrl+Break or the console closing.
bool waitForConsoleBreak();

// Writes the bytes as "0x.." numbers, 16 to a line, and one more line end.
std::ostream& writeHexDump(std::ostream& os, const std::vector<unsigned char>& bytes);
std::ostream& writeHexDump(std::ostream& os, const unsigned char* bytes, std::size_t length);

// Names of the layer's threads: the asynchronous-I/O thread of a bulk device
// and the input thread of a device with the given product string.
inline std::string ioThreadName() { return "YQ::Ember"; }
inline std::string inputThreadName(const std::string& product) { return "YQ::Ember (" + product + ")"; }

namespace detail {
inline const char* logTagText(const char* tag) { return tag; }
inline const char* logTagText(const std::string& tag) { return tag.c_str(); }
}  // namespace detail

}  // namespace YQ::Ember2

// The log statements. `format` is a printf format whose first field is the
// tag; `tag` (a C text or a std::string) is evaluated once; the remaining
// arguments are evaluated only when the message passes the filter.
#define YQ_EMBER_LOG_INFO(format, tag, ...)                                                                   \
  do {                                                                                                        \
    if (::YQ::Ember2::logLevel() <= 1) {                                                                      \
      const auto& yqEmberLogTag_ = (tag);                                                                     \
      if (::YQ::Ember2::logChannelEnabled(yqEmberLogTag_))                                                    \
        ::YQ::Ember2::logPrintf(1, format,                                                                    \
                                ::YQ::Ember2::detail::logTagText(yqEmberLogTag_) __VA_OPT__(, ) __VA_ARGS__); \
    }                                                                                                         \
  } while (0)

#define YQ_EMBER_LOG_WARNING(format, tag, ...)                                                              \
  do {                                                                                                      \
    if (::YQ::Ember2::logLevel() <= 2)                                                                      \
      ::YQ::Ember2::logPrintf(2, format, ::YQ::Ember2::detail::logTagText(tag) __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

#define YQ_EMBER_LOG_ERROR(format, tag, ...)                                                                \
  do {                                                                                                      \
    if (::YQ::Ember2::logLevel() <= 3)                                                                      \
      ::YQ::Ember2::logPrintf(3, format, ::YQ::Ember2::detail::logTagText(tag) __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)
