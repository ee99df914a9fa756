/*
 * Writes trace text as UTF-8 to a file descriptor, or records it in memory so that it can be read
 * back. The service is given make_default, which yields a console on descriptor 2.
 */
#include "platform/trace_console.hpp"

#include <unistd.h>

#include <cerrno>

#include "platform/fd_write.hpp"
#include "platform/utf.hpp"

namespace platform {

namespace {

class StderrTraceConsole final : public TraceConsole {
 public:
  // The descriptor is borrowed: neither close nor destruction closes it.
  explicit StderrTraceConsole(int fd) : fd_(fd) {}
  void open(std::string_view) override {}
  void close() override {}
  void write(std::u16string_view text) override {
    std::string out = utf::utf16_to_utf8(text);
    (void)write_all(fd_, out);
  }

 private:
  int fd_;
};

std::shared_ptr<TraceConsole> make_default() { return make_stderr_trace_console(2); }

}  // namespace

std::shared_ptr<TraceConsole> make_stderr_trace_console(int fd) { return std::make_shared<StderrTraceConsole>(fd); }

Service<TraceConsole>& trace_console_service() {
  // Allocated and never deleted, so the service stays usable during static destruction.
  static Service<TraceConsole>& service = *new Service<TraceConsole>(&make_default);
  return service;
}

void CapturingTraceConsole::open(std::string_view title) {
  std::lock_guard lock(m_);
  titles_.emplace_back(title);
}
void CapturingTraceConsole::close() {
  std::lock_guard lock(m_);
  // Closing is only counted; titles and texts recorded earlier stay.
  ++closes_;
}
void CapturingTraceConsole::write(std::u16string_view text) {
  std::lock_guard lock(m_);
  texts_.emplace_back(text);
}
std::vector<std::u16string> CapturingTraceConsole::texts() const {
  // The result is a copy, so the caller can read it while other threads keep writing.
  std::lock_guard lock(m_);
  return texts_;
}
std::vector<std::string> CapturingTraceConsole::titles() const {
  std::lock_guard lock(m_);
  return titles_;
}
int CapturingTraceConsole::closes() const {
  std::lock_guard lock(m_);
  return closes_;
}

}  // namespace platform
