/*
 * Turns a failed assertion into a thrown exception or into a message box followed by the end of
 * the process. HandleFailure drops unusable texts, then checks the throw switch; with it off, one
 * thread reports, running the failure callback before the box and the exit callback after it. The
 * settings are atomics, so other threads may change them meanwhile.
 */
#include <yq/gp/diagnostics/Assertion.hpp>

#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include <yq/gp/diagnostics/MessageBox.hpp>

namespace YQ::GP {

namespace {

std::atomic<bool> throwOnFailure{false};
std::atomic<Assertion::Callback> failureCallback{nullptr};
std::atomic<Assertion::Callback> exitCallback{nullptr};
std::atomic<int> reportsLeft{1};
std::atomic<int> parkedReports{0};

}  // namespace

// The terminator must lie within the limit: "ab" passes with 3 but fails with 2.
bool isPrintableAscii(const char* text, std::size_t limit) {
  if (text == nullptr) return false;
  for (std::size_t i = 0; i < limit; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == 0) return true;
    if (c >= 128) return false;
  }
  return false;
}

namespace Assertion {

exception::exception(const char* file, int line, const char* text)
    : file_(file != nullptr ? file : ""),
      text_(text != nullptr ? text : ""),
      hasFile_(file != nullptr),
      hasText_(text != nullptr),
      line_(line) {}

const char* exception::what() const noexcept {
  // One buffer per thread: the next what() on the same thread overwrites the text returned here.
  thread_local char buffer[1024];
  // glibc prints a null text argument as "(null)".
  const char* file = hasFile_ ? file_.c_str() : "(null)";
  if (hasText_) {
    std::snprintf(buffer, sizeof buffer, "Assertion in %s:%d %s", file, line_, text_.c_str());
  } else {
    std::snprintf(buffer, sizeof buffer, "Assertion in %s:%d", file, line_);
  }
  return buffer;
}

void HandleFailure(const char* file, int line, const char* text) {
  if (!isPrintableAscii(file, 1024)) file = nullptr;
  if (!isPrintableAscii(text, 1024)) text = nullptr;
  if (throwOnFailure.load()) throw exception(file, line, text);

  // The first caller reads 1 and leaves 0 for good; a second reads 0, restores the count and
  // parks.
  if (reportsLeft.fetch_sub(1) < 1) {
    reportsLeft.fetch_add(1);
    // Another report is running and will end the process: stop here for good.
    parkedReports.fetch_add(1);
    for (;;) ::pause();
  }

  if (Callback cb = failureCallback.load()) cb();

  char message[1024];
  const char* f = file != nullptr ? file : "(null)";
  if (text != nullptr) {
    std::snprintf(message, sizeof message, "Error %s:%d\n\n%s", f, line, text);
  } else {
    std::snprintf(message, sizeof message, "Error %s:%d", f, line);
  }
  showMessageBox(message, MessageBoxButtonsOK, static_cast<MessageBoxResult>(7), MessageBoxIconNone, nullptr);

  // _exit runs no atexit handlers or static destructors, so last clean-up belongs in this
  // callback.
  if (Callback cb = exitCallback.load()) cb();
  ::fcloseall();
  ::_exit(1);
}

void setThrowOnFailure(bool on) { throwOnFailure.store(on); }
// Returns the previous callback so that a caller can restore it; null turns the call off.
Callback setFailureCallback(Callback callback) { return failureCallback.exchange(callback); }
Callback setExitCallback(Callback callback) { return exitCallback.exchange(callback); }

}  // namespace Assertion

namespace DETAIL {
int parkedFailureReports() { return parkedReports.load(); }
}  // namespace DETAIL

}  // namespace YQ::GP
