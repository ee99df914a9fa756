/*
 * Sends diagnostic text to an exchangeable output and finds out whether a debugger is attached.
 * The default output writes to descriptor 2 and detects a tracer by reading the process status
 * text, which a separate function parses. A capturing output instead keeps the texts in memory and
 * reports whatever presence it was told, with one mutex guarding both.
 */
#include "platform/debugger.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>

#include "platform/fd_write.hpp"

namespace platform {

namespace {

class SystemDebugOutput final : public DebugOutput {
 public:
  explicit SystemDebugOutput(int fd) : fd_(fd) {}

  // A status that cannot be read or parsed counts as no debugger, as does a tracer pid of 0.
  bool debugger_present() override {
    const std::optional<long> pid = tracer_pid();
    return pid && *pid != 0;
  }

  void write(std::string_view text) override {
    // One write per text as far as the descriptor allows, so texts of
    // concurrent writers interleave only at text boundaries. A failing
    // diagnostic channel has nowhere to report to.
    (void)write_all(fd_, text);
  }

 private:
  int fd_;
};

std::shared_ptr<DebugOutput> make_default_debug_output() { return make_system_debug_output(2); }

}  // namespace

Service<DebugOutput>& debug_output_service() {
  static Service<DebugOutput>& service = *new Service<DebugOutput>(&make_default_debug_output);
  return service;
}

std::shared_ptr<DebugOutput> debug_output() { return debug_output_service().get(); }

std::shared_ptr<DebugOutput> set_debug_output(std::shared_ptr<DebugOutput> out) {
  return debug_output_service().set(std::move(out));
}

std::shared_ptr<DebugOutput> make_system_debug_output(int fd) { return std::make_shared<SystemDebugOutput>(fd); }

// The first line with the key decides. "TracerPid:\t1234" gives 1234 and "TracerPid:\t0" gives 0,
// while an empty value, "12x" or a negative number gives nullopt.
std::optional<long> parse_tracer_pid(std::string_view text) {
  constexpr std::string_view key = "TracerPid:";
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.substr(0, key.size()) != key) continue;
    line.remove_prefix(key.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    long value = 0;
    const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
    // from_chars stops at the first character it cannot use and accepts a minus sign, so both the
    // end position and the sign need checking.
    if (ec != std::errc{} || ptr != line.data() + line.size() || line.empty() || value < 0) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

std::optional<long> tracer_pid() {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  // Read until end of file, since one read need not return the whole text.
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse_tracer_pid(text);
}

bool CapturingDebugOutput::debugger_present() {
  std::lock_guard g(m_);
  return present_;
}

void CapturingDebugOutput::write(std::string_view text) {
  std::lock_guard g(m_);
  texts_.emplace_back(text);
}

void CapturingDebugOutput::set_present(bool present) {
  std::lock_guard g(m_);
  present_ = present;
}

// Returns a copy, so the caller can go through it while other threads keep writing.
std::vector<std::string> CapturingDebugOutput::texts() const {
  std::lock_guard g(m_);
  return texts_;
}

void CapturingDebugOutput::clear() {
  std::lock_guard g(m_);
  texts_.clear();
}

}  // namespace platform
