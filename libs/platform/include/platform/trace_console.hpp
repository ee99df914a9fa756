#pragma once
// The debug trace console in place of AllocConsole and WriteConsoleW: a sink
// that is opened with a title, takes lines and is closed again. The default
// sink writes the lines to standard error as UTF-8. Tests install a
// CapturingTraceConsole.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service.hpp"

namespace platform {

class TraceConsole {
 public:
  virtual ~TraceConsole() = default;
  virtual void open(std::string_view title) = 0;
  virtual void close() = 0;
  virtual void write(std::u16string_view text) = 0;
};

std::shared_ptr<TraceConsole> make_stderr_trace_console(int fd = 2);

Service<TraceConsole>& trace_console_service();
inline std::shared_ptr<TraceConsole> trace_console() { return trace_console_service().get(); }

class CapturingTraceConsole final : public TraceConsole {
 public:
  void open(std::string_view title) override;
  void close() override;
  void write(std::u16string_view text) override;
  std::vector<std::u16string> texts() const;
  std::vector<std::string> titles() const;
  int closes() const;

 private:
  mutable std::mutex m_;
  std::vector<std::u16string> texts_;
  std::vector<std::string> titles_;
  int closes_ = 0;
};

class ScopedTraceConsole : public ScopedService<TraceConsole> {
 public:
  explicit ScopedTraceConsole(std::shared_ptr<TraceConsole> c) : ScopedService(trace_console_service(), std::move(c)) {}
};

}  // namespace platform
