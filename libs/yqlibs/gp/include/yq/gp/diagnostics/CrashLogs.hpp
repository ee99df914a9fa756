#pragma once
// Crash logs: everything a crash needs is prepared once, in ordinary program
// context (folder, file names, message text, the crash-dump writer and the
// calendar clock); the filter that runs when the process crashes only reads
// those fixed buffers and pointers, takes no lock, writes the dumps through
// the prepared writer and shows the crash box. Installing the filter
// (platform::install_crash_filter(&crashExceptionFilter)) is the
// application's business.
//
// Files: "<local date and time> - <application> (<version>)-<process id>-full.yqcrash"
// and "...-mini.yqcrash" (without " (<version>)" when the version is empty;
// the characters \ / : * ? " < > | of the date, name and version become '_'),
// in Documents/Korvane/<application>/Crashlogs, or, when there is no
// Documents folder, in the user's private state folder: $XDG_STATE_HOME (else
// ~/.local/state)/Korvane/<application>/Crashlogs. The dumps hold the
// process's memory, so the folders below the base are reached without
// following links, must belong to the user, and the Crashlogs folder is made
// 0700; each dump is a new file (never one that exists, never through a link)
// of mode 0600.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/crash.hpp"
#include "platform/service.hpp"

namespace YQ::GP {

// Bit 0: write the mini dump; bit 1: write the full dump.
enum CrashDumpFlags : int { CrashDumpMini = 1, CrashDumpFull = 2 };

// Prepares the crash logs when they are not prepared (a later call does
// nothing until disableCrashLogs). Always true. Preparing takes the
// crash-dump writer and the calendar clock in force: a crash uses those, also
// when their services are replaced later; a replacement counts for crashes
// once the crash logs are prepared again (disableCrashLogs, then
// initializeCrashLogs). Preparing while a crash is being written is not
// supported. A crash-log folder that
// cannot be made or is not the user's own leaves crash logs off (state 0)
// with one warning in the "gp" log; other set-up failures throw (the crash
// logs then stay half prepared).
bool initializeCrashLogs(std::string_view applicationName, std::string_view version, int dumpFlags);
bool initializeCrashLogs(std::string_view applicationName, int dumpFlags);
void disableCrashLogs();
std::u16string getCrashLogFolder();

void prepareCrashLogs(std::string_view applicationName, std::string_view version, int dumpFlags);

// The filter: writes the dumps of the first crash after set-up (not for
// STATUS_INVALID_HANDLE). Always 0. Async-signal-safe.
std::int32_t crashExceptionFilter(platform::ExceptionPointers* pointers);
// Writes the requested dumps (the mini dump first, then the full dump) and
// shows the crash box, which names only a dump that was written: the one the
// flags choose (the full dump for flags 2, else the mini dump), else the
// other one, else none ("No crashlog file could be created."). True when
// every requested dump was written. Async-signal-safe.
bool writeCrashDumps(platform::ExceptionPointers* pointers);
// One dump of kind 1 (mini) or 2 (full) at the path, through the writer taken
// at preparation and stamped with the prepared calendar clock's time; false
// when crash logs were never prepared. Takes no lock. Async-signal-safe.
bool writeMiniDump(const char16_t* path, int kind, platform::ExceptionPointers* pointers);
// Whether the dump writer includes a piece: modules (0), threads (1),
// extended threads (2), include-thread (3) and include-module (4) yes;
// extra memory (5) and anything else no.
bool crashDumpCallback(int callbackType);

// Writes one dump file. Implementations used at crash time must be
// async-signal-safe.
class CrashDumpWriter {
 public:
  virtual ~CrashDumpWriter() = default;
  // `path` is UTF-8. `include` tells which pieces to write. `time` (seconds
  // since 1970, UTC) is the crash's calendar time, stored in the dump.
  virtual bool write(const char* path, int kind, const platform::ExceptionPointers* pointers,
                     bool (*include)(int callbackType), std::int64_t time) = 0;
};
// Creates a new file (write-through, O_EXCL | O_NOFOLLOW, mode 0600) and
// writes the platform's crash-dump format; a dump that could not be written
// whole is removed. A file-size limit fails the write (SIGXFSZ is ignored
// while it lasts).
std::shared_ptr<CrashDumpWriter> makeFileCrashDumpWriter();
platform::Service<CrashDumpWriter>& crashDumpWriterService();

// Shows the crash box: by default "caption\n\ntext\n" written to standard
// error with write(2). Returns the previous writer (null: the default).
using CrashBoxWriter = void (*)(const char* caption, const char* text);
CrashBoxWriter setCrashBoxWriter(CrashBoxWriter writer);

namespace DETAIL {
// The prepared buffers (UTF-8 copies of what the crash box shows), for
// inspection.
std::u16string crashFullDumpPath();
std::u16string crashMiniDumpPath();
std::u16string crashMessageText();
int crashLogState();
}  // namespace DETAIL

}  // namespace YQ::GP
