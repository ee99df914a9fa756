#pragma once
// The system event log. A program registers an event source by name and
// reports events through it (type, category, event id, text strings and raw
// data). On Linux the events go to syslog: the source name is the syslog
// identity and the event type chooses the priority. Tests install a
// CapturingEventLog to read what was reported.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service.hpp"

namespace platform {

// Event types by their Windows numbers (EVENTLOG_*_TYPE).
enum class EventType : std::uint16_t {
  success = 0x0000,
  error = 0x0001,
  warning = 0x0002,
  information = 0x0004,
  audit_success = 0x0008,
  audit_failure = 0x0010,
};

// One reported event.
struct EventRecord {
  std::string source;
  EventType type = EventType::information;
  std::uint16_t category = 0;
  std::uint32_t event_id = 0;
  std::vector<std::string> strings;
  std::vector<std::byte> data;
};

// A registered event source (what RegisterEventSource hands out). Releasing
// the last reference deregisters it.
class EventSource {
 public:
  virtual ~EventSource() = default;
  virtual const std::string& name() const = 0;
  // Reports one event; false when the log refused it.
  virtual bool report(EventType type, std::uint16_t category, std::uint32_t event_id,
                      std::span<const std::string_view> strings, std::span<const std::byte> data = {}) = 0;
};

class EventLog {
 public:
  virtual ~EventLog() = default;
  // Registers `name` as an event source of the local computer; null when the
  // log refuses the registration.
  virtual std::shared_ptr<EventSource> register_source(const std::string& name) = 0;
};

// The process-wide event log (syslog unless replaced).
Service<EventLog>& event_log_service();
std::shared_ptr<EventLog> event_log();

// Installs `log` as the process-wide event log (nullptr restores syslog).
// Sources registered before keep reporting to the log that made them.
// Returns the log installed before (null: syslog).
std::shared_ptr<EventLog> set_event_log(std::shared_ptr<EventLog> log);

// Where the syslog event log hands one line: priority (LOG_ERR, ...),
// identity and message text.
using SyslogWriter = std::function<void(int priority, std::string_view ident, std::string_view message)>;

// The syslog event log. The default writer passes the line to syslog(3) with
// facility LOG_USER and the source name as identity.
std::shared_ptr<EventLog> make_syslog_event_log(SyslogWriter writer = {});

// The syslog priority of an event type.
int syslog_priority(EventType type);

// The text of one event as the syslog event log writes it: the strings joined
// by a space, trailing line ends of each string removed, prefixed with the
// event id ("event 0xC0000103: USBDevice: open failed").
std::string syslog_event_text(std::uint32_t event_id, std::span<const std::string_view> strings);

// An event log for tests: keeps every event in memory; registrations can be
// made to fail.
class CapturingEventLog final : public EventLog, public std::enable_shared_from_this<CapturingEventLog> {
 public:
  std::shared_ptr<EventSource> register_source(const std::string& name) override;

  void set_refuse_registration(bool refuse);
  std::vector<EventRecord> records() const;
  std::vector<std::string> registered_sources() const;
  void clear();

 private:
  class Source;
  void add(EventRecord record);

  mutable std::mutex m_;
  bool refuse_ = false;
  std::vector<EventRecord> records_;
  std::vector<std::string> registered_;
};

// Installs an event log for the current scope and restores the previous one.
class ScopedEventLog : public ScopedService<EventLog> {
 public:
  explicit ScopedEventLog(std::shared_ptr<EventLog> log) : ScopedService(event_log_service(), std::move(log)) {}
};

}  // namespace platform
