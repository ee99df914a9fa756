#pragma once
// The debug trace: a console titled "Debug Trace Window", a debugger-output
// print, and tagged trace lines filtered by a trace mode and a tag set.
//
// Tags: a null or empty tag and a tag beginning with "+" are always traced.
// Mode 0 traces nothing else. Mode 1 traces a tag (a leading "-" skipped) that
// is listed. Mode 2 traces every tag without a leading "-", and a tag with one
// only when the rest is listed. A listed entry a covers the tags a and a.b, not
// ab.
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace YQ::GP {

// Opens the trace console (a second call does nothing); closes it.
void DebugTraceWindow();
void closeDebugTraceWindow();

// printf-style into 511 characters at most, passed to the debugger output.
void outputDebugString(const char* format, ...) __attribute__((format(printf, 1, 2)));

void setTraceMode(int mode);
int getTraceMode();
void enableTraceTag(const char* tag);
void disableTraceTag(const char* tag);
void clearTraceTags();

bool isTraceEnabled(const char* tag);
// Writes "tag: message\n" (the tag without a leading '+' or '-'; no prefix
// when that leaves it empty) to the open trace console, else to the debugger
// output, when the tag is enabled.
void printTrace(const char* tag, std::string_view message);

namespace DETAIL {

// The trace filter, a start-up object (system/StartupGlobals.cpp).
struct TraceTags {
  std::mutex mutex;
  std::set<std::string> tags;
  std::atomic<int> mode{0};
  bool consoleOpen = false;  // guarded by mutex
};
extern TraceTags traceTags;

}  // namespace DETAIL
}  // namespace YQ::GP
