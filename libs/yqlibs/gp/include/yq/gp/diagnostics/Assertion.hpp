#pragma once
// Failed assertions and fatal library errors.
//
// HandleFailure reports the failure in a message box and ends the process
// with exit code 1, or throws Assertion::exception when throwing is switched
// on. Of several threads failing at once only one shows a box and ends the
// process; the others stop where they are.
#include <cstddef>
#include <exception>
#include <string>

namespace YQ::GP {

// True when the text is not null, holds a NUL within its first `limit` bytes
// and no byte of 128 or more before it.
bool isPrintableAscii(const char* text, std::size_t limit);

namespace Assertion {

class exception : public std::exception {
 public:
  // Keeps copies of the texts (null stays null).
  exception(const char* file, int line, const char* text);

  // "Assertion in FILE:LINE TEXT" (or without " TEXT" when there is none), at
  // most 1023 characters, in a buffer of the calling thread that the next
  // what() call on that thread overwrites.
  const char* what() const noexcept override;

  const char* file() const noexcept { return hasFile_ ? file_.c_str() : nullptr; }
  int line() const noexcept { return line_; }
  const char* text() const noexcept { return hasText_ ? text_.c_str() : nullptr; }

 private:
  std::string file_;
  std::string text_;
  bool hasFile_;
  bool hasText_;
  int line_;
};

using Callback = void (*)();

[[noreturn]] void HandleFailure(const char* file, int line, const char* text);

void setThrowOnFailure(bool on);
// Return the previous callback; null removes it.
Callback setFailureCallback(Callback callback);
Callback setExitCallback(Callback callback);

}  // namespace Assertion

namespace DETAIL {
// Reports that found another report running and stopped their thread.
int parkedFailureReports();
}  // namespace DETAIL

}  // namespace YQ::GP
