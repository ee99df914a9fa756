/*
 * Filters tagged trace messages and sends those wanted to the trace console while it is open,
 * otherwise to the debugger output. The shared traceTags object holds all the state: its mutex
 * guards the tag set and the console flag, while the mode is loaded and stored without it.
 * printTrace asks isTraceEnabled first and formats the line only for a tag that passes.
 */
#include <yq/gp/diagnostics/DebugTrace.hpp>

#include <cstdarg>
#include <cstdio>

#include "platform/debugger.hpp"
#include "platform/trace_console.hpp"
#include "platform/utf.hpp"

namespace YQ::GP {

using DETAIL::traceTags;

void DebugTraceWindow() {
  std::lock_guard lock(traceTags.mutex);
  if (traceTags.consoleOpen) return;
  platform::trace_console()->open("Debug Trace Window");
  traceTags.consoleOpen = true;
}

void closeDebugTraceWindow() {
  std::lock_guard lock(traceTags.mutex);
  if (!traceTags.consoleOpen) return;
  platform::trace_console()->close();
  traceTags.consoleOpen = false;
}

void outputDebugString(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  // Longer text has been cut to 511 bytes by now; after a negative result the buffer's content
  // cannot be relied on.
  if (n < 0) buffer[0] = '\0';
  platform::debug_output()->write(buffer);
}

void setTraceMode(int mode) { traceTags.mode.store(mode); }
int getTraceMode() { return traceTags.mode.load(); }

void enableTraceTag(const char* tag) {
  if (tag == nullptr || *tag == '\0') return;
  std::lock_guard lock(traceTags.mutex);
  traceTags.tags.insert(tag);
}

void disableTraceTag(const char* tag) {
  if (tag == nullptr || *tag == '\0') return;
  std::lock_guard lock(traceTags.mutex);
  traceTags.tags.erase(tag);
}

void clearTraceTags() {
  std::lock_guard lock(traceTags.mutex);
  traceTags.tags.clear();
}

namespace {

bool listed(std::string_view tag) {
  std::lock_guard lock(traceTags.mutex);
  for (const std::string& entry : traceTags.tags) {
    // An entry also covers its dotted children: "net" matches "net" and "net.http" but not
    // "network".
    if (tag.substr(0, entry.size()) == entry && (tag.size() == entry.size() || tag[entry.size()] == '.')) return true;
  }
  return false;
}

}  // namespace

bool isTraceEnabled(const char* tag) {
  if (tag == nullptr || *tag == '\0' || *tag == '+') return true;
  std::string_view t(tag);
  // Mode 1 prints only listed tags, with or without a leading minus; mode 2 prints everything
  // except minus tags that are not listed.
  switch (traceTags.mode.load()) {
    case 1:
      if (t.front() == '-') t.remove_prefix(1);
      return listed(t);
    case 2:
      if (t.front() != '-') return true;
      return listed(t.substr(1));
    default:
      return false;
  }
}

void printTrace(const char* tag, std::string_view message) {
  if (!isTraceEnabled(tag)) return;
  std::string_view name = tag != nullptr ? tag : "";
  if (!name.empty() && (name.front() == '-' || name.front() == '+')) name.remove_prefix(1);
  std::u16string line;
  if (!name.empty()) {
    line = platform::utf::utf8_to_utf16(name);
    line += u": ";
  }
  line += platform::utf::utf8_to_utf16(message);
  line += u'\n';
  // Held through the write, so that closeDebugTraceWindow cannot close the console between the
  // test and the output.
  std::lock_guard lock(traceTags.mutex);
  if (traceTags.consoleOpen) {
    platform::trace_console()->write(line);
  } else {
    platform::debug_output()->write(platform::utf::utf16_to_utf8(line));
  }
}

}  // namespace YQ::GP
