#pragma once
// Debugger output: the place where a program's diagnostics go while a
// debugger watches it. On Linux a debugger is present when the process has a
// tracer (the "TracerPid:" line of /proc/self/status is not 0); the text then
// goes to standard error, where the debugger's console shows it. Tests
// install a CapturingDebugOutput to decide presence and read what was written.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service.hpp"

namespace platform {

class DebugOutput {
 public:
  virtual ~DebugOutput() = default;
  // Whether a debugger is attached right now.
  virtual bool debugger_present() = 0;
  // Hands one text to the debugger, unchanged (no line end is added).
  virtual void write(std::string_view text) = 0;
};

// The process-wide debugger output (the system one unless replaced).
Service<DebugOutput>& debug_output_service();
std::shared_ptr<DebugOutput> debug_output();

// Installs `out` as the process-wide debugger output (nullptr restores the
// system one). Returns the one installed before (null: the system one).
std::shared_ptr<DebugOutput> set_debug_output(std::shared_ptr<DebugOutput> out);

// The tracer check and a writer to the file descriptor `fd`.
std::shared_ptr<DebugOutput> make_system_debug_output(int fd = 2);

// The pid of the process tracing this one (0 when none), from
// /proc/self/status; nullopt when the file cannot be read or holds no
// well-formed TracerPid line.
std::optional<long> tracer_pid();

// The TracerPid value of a /proc/<pid>/status text; nullopt when the text
// has no well-formed "TracerPid:" line.
std::optional<long> parse_tracer_pid(std::string_view status_text);

// Debugger output for tests: presence is set by the test, texts are kept.
class CapturingDebugOutput final : public DebugOutput {
 public:
  explicit CapturingDebugOutput(bool present = true) : present_(present) {}

  bool debugger_present() override;
  void write(std::string_view text) override;

  void set_present(bool present);
  std::vector<std::string> texts() const;
  void clear();

 private:
  mutable std::mutex m_;
  bool present_;
  std::vector<std::string> texts_;
};

// Installs a debugger output for the current scope and restores the previous one.
class ScopedDebugOutput : public ScopedService<DebugOutput> {
 public:
  explicit ScopedDebugOutput(std::shared_ptr<DebugOutput> out)
      : ScopedService(debug_output_service(), std::move(out)) {}
};

}  // namespace platform
